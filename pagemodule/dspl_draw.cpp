// Drawing translation: journal records into raster-engine calls, with the
// pen, brush, text colour and mix kept here and what the engine was last
// told cached so that unchanged state is not sent again.
#include <algorithm>
#include <cstring>
#include <vector>

#include "pagemodule/dspl.h"
#include "pagemodule/dspl_pixels.h"
#include "platform/base/kvendian.h"
#include "platform/memory/kvmemory.h"

namespace {

// Record colour (red in the low byte) as the engine's three bytes.
void Rgb(DWORD color, BYTE out[3]) {
  out[0] = BYTE(color);
  out[1] = BYTE(color >> 8);
  out[2] = BYTE(color >> 16);
}
// A colour-table entry (blue first) in the record colour form.
DWORD FromDevice(DWORD entry) { return ((entry >> 16) & 0xFF) | (entry & 0xFF00) | ((entry & 0xFF) << 16); }

// Selector 0 is the main colour, any other value the second one. The cache is written after the
// engine accepts the colour, so a failed call is tried again next time.
bool SetColor(DsplTable* t, DWORD color, DWORD which) {
  DWORD& cached = which ? t->cache.second : t->cache.color;
  if (cached == color) return true;
  BYTE rgb[3];
  Rgb(color, rgb);
  if (!EngineOk(t->rx.color(rgb, which, t->page))) return false;
  cached = color;
  return true;
}
// Follows the same rule as SetColor: the cached value changes only once the engine has taken the
// new one.
bool SetRop(DsplTable* t, DWORD rop) {
  if (t->cache.rop == rop) return true;
  if (!EngineOk(t->rx.rop(rop, t->page))) return false;
  t->cache.rop = rop;
  return true;
}
// Pens, text and pixels draw in plain colour: a pattern that a fill or a
// brush stroke left in the engine is taken off first.
bool PlainColour(DsplTable* t) {
  if (t->cache.brushOnPen != 1 && t->cache.brushKind != 2 && t->cache.brushKind != 3) return true;
  if (!EngineOk(t->rx.pattern(nullptr, 1, t->page))) return false;
  t->cache.brushOnPen = 0;
  // The engine no longer holds the brush's pattern, so the unknown kind forces the next ApplyBrush
  // to send it again.
  t->cache.brushKind = kUnknown;
  return true;
}

// The low four bits choose the line: 5 is the null pen, 7 brings its own dash array, 8 alternates
// single units, 1 to 4 get their array from the pattern module, and the rest are solid.
WORD PenCode(const DsplTable* t) { return t->pen.styleFlags & 0x0F; }
bool PenIsNull(const DsplTable* t) { return PenCode(t) == 5; }
// These are the pens whose gaps DrawFigure may paint in a pass of their own. Code 8 has gaps too
// but is not among them.
bool PenStyled(const DsplTable* t) {
  WORD c = PenCode(t);
  return (c >= 1 && c <= 4) || c == 7;
}

// Applies the pen before a stroke: 1 applied, 0 null pen, -1 failure.
int ApplyPen(DsplTable* t, bool background) {
  const WORD code = PenCode(t);
  // Code 7 is sent each time because two pens with that code can carry different arrays. Code 5
  // returns before the cache is written, so it never equals the cached style and a null pen always
  // reaches the test below.
  if (code == 7 || code != t->cache.lineStyle || background) {
    if (code == 5) return 0;
    DWORD values[10];
    const DWORD* array = nullptr;
    DWORD count = 0;
    if (code == 7) {
      array = t->pen.Styles();
      count = t->pen.styleCount;
    } else if (code == 8) {
      values[0] = values[1] = 1;
      array = values;
      count = 2;
    } else if (code >= 1 && code <= 4) {
      // The module writes the dash lengths into the ten-entry array and returns their number,
      // which is capped to the array's size. A count of 0 leaves a solid line.
      PtnRequest q{t->modelHigh, t->modelLow, t->xres, t->yres, t->pen.width, kPtnLineStyle, code, values};
      count = std::min<DWORD>(t->getPattern(&q), 10);
      array = count ? values : nullptr;
    }
    // Declared outside the block because the array pointer may refer to it until the style call
    // has been made.
    std::vector<DWORD> framed;
    if (array && count && ((t->pen.styleFlags & 0x80) || background)) {
      framed.reserve(count + 2);
      // A zero at each end swaps dashes and gaps: {6, 2} becomes {0, 6, 2, 0}, which draws
      // nothing, skips 6, draws 2 and skips nothing. That is how the background pass reaches
      // exactly the gaps.
      framed.push_back(0);
      framed.insert(framed.end(), array, array + count);
      framed.push_back(0);
      array = framed.data();
      count += 2;
    }
    if (!array) count = 0;
    if (!EngineOk(t->rx.style(array, count, 0, t->page))) return -1;
    // The gap pass leaves the engine with the shifted array: the dash pass
    // must send its own again.
    t->cache.lineStyle = background ? kUnknown : code;
  }
  if (!PlainColour(t)) return -1;
  // Width 1 is sent as 0, and the cache holds the value as sent, so pens of width 0 and 1 share
  // one setting.
  DWORD width = t->pen.width == 1 ? 0 : t->pen.width;
  if (t->cache.width != width) {
    if (!EngineOk(t->rx.width(width, t->page))) return -1;
    t->cache.width = width;
  }
  const WORD caps = t->pen.styleFlags & 0x0F00, joins = t->pen.styleFlags & 0xF000;
  // The bits are those of a GDI pen style: square caps 0x100, flat caps 0x200, round neither. They
  // go out as 2, 0 and 1.
  DWORD cap = caps & 0x100 ? 2 : caps & 0x200 ? 0 : 1;
  if (t->cache.cap != cap) {
    if (!EngineOk(t->rx.cap(cap, t->page))) return -1;
    t->cache.cap = cap;
  }
  // Likewise bevel 0x1000 goes out as 1, miter 0x2000 as 2 and round as 0.
  DWORD join = joins & 0x1000 ? 1 : joins & 0x2000 ? 2 : 0;
  if (t->cache.join != join) {
    if (!EngineOk(t->rx.join(join, t->page))) return -1;
    t->cache.join = join;
  }
  // The limit matters for mitred joins alone, and a limit of 0 is not sent, which leaves the
  // engine's last one in force.
  if (join == 2 && t->pen.miter && t->cache.miter != t->pen.miter) {
    if (!EngineOk(t->rx.miter(t->pen.miter, t->page))) return -1;
    t->cache.miter = t->pen.miter;
  }
  // The gap pass paints with the pen's second colour, the ordinary pass with its main one.
  if (!SetColor(t, background ? t->pen.second : t->pen.color, 0)) return -1;
  return 1;
}

// Rows of a bitmap block, each `stride` bytes, from the header's rows.
struct Bmp {
  WORD format, sub;
  LONG width, height;
  DWORD rowBytes, tableBytes, bitsBytes;
  // Both pointers lead into the caller's block and nothing is copied, so the block must outlive
  // this structure.
  const BYTE* table;
  const BYTE* bits;
};
// Decodes the 24-byte little-endian header; the colour table follows it and the bits follow the
// table. The function gets no length, so the block must hold all three parts. The limit of
// 0x100000 on each side keeps products such as width * 4 within a LONG.
bool ReadBmp(const BYTE* p, Bmp& b) {
  if (!p) return false;
  b.format = kv::LoadLE16(p);
  b.sub = kv::LoadLE16(p + 2);
  b.width = kv::LoadLES32(p + 4);
  b.height = kv::LoadLES32(p + 8);
  b.rowBytes = kv::LoadLE32(p + 12);
  b.tableBytes = kv::LoadLE32(p + 16);
  b.bitsBytes = kv::LoadLE32(p + 20);
  b.table = p + 24;
  b.bits = p + 24 + b.tableBytes;
  return b.width > 0 && b.height > 0 && b.width <= 0x100000 && b.height <= 0x100000;
}
// Rows of the bits that are really there.
LONG RowsPresent(const Bmp& b) {
  if (b.rowBytes == 0) return 0;
  // A height of 100 with 300-byte rows but only 24000 bytes of bits gives 80 rows. Callers leave
  // the missing ones 0.
  return LONG(std::min<uint64_t>(uint64_t(b.height), b.bitsBytes / b.rowBytes));
}
// Entries past the end of the table read as 0: a table of 8 bytes has entries 0 and 1, and entry 2
// would need 12.
DWORD TableEntry(const Bmp& b, DWORD i) { return (i + 1) * 4 <= b.tableBytes ? kv::LoadLE32(b.table + i * 4) : 0; }

// Picks columns [x0, x0 + w) and rows [y0, y0 + h) of a 1-bit picture into
// rows of (w + 7) / 8 bytes; rows beyond `rowsPresent` stay 0.
std::vector<BYTE> Repack1(const BYTE* bits, DWORD stride, LONG rowsPresent, LONG widthPresent, LONG x0, LONG y0, LONG w,
                          LONG h) {
  const size_t out = size_t((w + 7) / 8);
  std::vector<BYTE> v(out * size_t(h), 0);
  for (LONG y = 0; y < h; ++y) {
    LONG sy = y0 + y;
    if (sy < 0 || sy >= rowsPresent) continue;
    const BYTE* row = bits + uint64_t(sy) * stride;
    for (LONG x = 0; x < w; ++x) {
      LONG sx = x0 + x;
      if (sx < 0 || sx >= widthPresent) continue;
      // Pixels run from the high bit down. With x0 = 3, output pixel 0 comes from mask 0x10 of the
      // first byte and lands on mask 0x80, so the window starts at a byte boundary whatever its
      // left edge.
      if (row[sx >> 3] & (0x80 >> (sx & 7))) v[size_t(y) * out + size_t(x >> 3)] |= BYTE(0x80 >> (x & 7));
    }
  }
  return v;
}

}  // namespace

// Decodes BMP run-length data (8 or 4 bits) into `rows` rows of `stride`
// bytes, the first encoded line at the top. Runs, literals and deltas are
// cut at the bitmap's edges; skipped pixels stay 0.
void DsplDecodeRle(const BYTE* data, DWORD size, bool four, LONG width, LONG rows, DWORD stride, BYTE* out) {
  LONG x = 0, y = 0;
  // Writes one pixel after checking it against both the bitmap's size and the row's bytes, so the
  // decoding below need not guard its writes. For 4 bits an even column takes the high half of the
  // byte and an odd one the low half, and the other half is kept.
  auto put = [&](LONG px, BYTE v) {
    if (px < 0 || px >= width || y < 0 || y >= rows) return;
    BYTE* row = out + uint64_t(y) * stride;
    if (four) {
      if (uint64_t(px / 2) >= stride) return;
      BYTE& b = row[px / 2];
      b = (px & 1) ? BYTE((b & 0xF0) | (v & 0x0F)) : BYTE((b & 0x0F) | (v << 4));
    } else {
      if (uint64_t(px) >= stride) return;
      row[px] = v;
    }
  };
  DWORD i = 0;
  // A code takes two bytes, so a single byte left over ends the decoding, as does passing the last
  // row.
  while (i + 1 < size && y < rows) {
    BYTE n = data[i], v = data[i + 1];
    i += 2;
    if (n) {
      // A 4-bit run alternates the two halves of its byte: count 3 with 0x5A writes 5, 10, 5. A
      // run that reaches the right edge is cut and does not wrap to the next row.
      for (LONG k = 0; k < n && x < width; ++k, ++x) put(x, four ? ((k & 1) ? v & 0x0F : v >> 4) : v);
      continue;
    }
    if (v == 0) {
      x = 0;
      ++y;
    } else if (v == 1) {
      break;
    } else if (v == 2) {
      if (i + 1 >= size) break;
      // The delta moves right and down without writing. A jump below the last row ends the loop by
      // its condition.
      x += data[i];
      y += data[i + 1];
      i += 2;
      if (x > width) x = width;
    } else {
      // Literal data is padded to an even number of bytes: 5 pixels of 4 bits take 3 bytes and
      // occupy 4. Without the padding the next code would be read from the wrong place.
      DWORD bytes = four ? (DWORD(v) + 1) / 2 : v;
      DWORD padded = (bytes + 1) & ~1u;
      // Stops at the end of the data, so a literal cut short writes just the pixels that are
      // there.
      for (LONG k = 0; k < v && i + DWORD(four ? k / 2 : k) < size; ++k) {
        BYTE b = data[i + DWORD(four ? k / 2 : k)];
        if (x < width) put(x, four ? ((k & 1) ? b & 0x0F : b >> 4) : b);
        ++x;
      }
      if (x > width) x = width;
      i += padded;
    }
  }
}

namespace {

// Applies the brush before a fill: 0 solid, 1 hollow, 2 hatch, 3 pattern,
// -1 failure.
int ApplyBrush(DsplTable* t, bool sameRop) {
  int result = 0;
  DsplBrush& b = t->brush;
  // In mode 1 the second colour is sent as well, so that the pattern's background is painted; in
  // mode 0 it is not. Callers choose it by whether the foreground and background mixes agree.
  DWORD mode = sameRop ? 1 : 0;
  DWORD color = b.color, second = b.second;
  // A pattern brush is sent again on each call, because the cache remembers its kind but not its
  // pixels.
  if (b.kind != t->cache.brushKind || b.hatch != t->cache.hatch || mode != t->cache.brushMode || b.kind == 3) {
    const RastImage* pattern = nullptr;
    RastImage img{};
    std::vector<BYTE> pixels;
    bool send = true;
    if (b.kind == 0) {
      result = 0;
    } else if (b.kind == 1) {
      result = 1;
      mode = 0;
    } else if (b.kind == 2 && b.hatch <= 5) {
      PtnRequest q{t->modelHigh, t->modelLow, t->xres, t->yres, 0, kPtnHatch, b.hatch, nullptr};
      // The first call has no buffer and returns the size, width in the high word and height in
      // the low one: 0x00200020 is 32 by 32. The second call, with the buffer in place, fills in
      // the bits.
      DWORD size = t->getPattern(&q);
      DWORD w = size >> 16, h = size & 0xFFFF;
      if (w && h) {
        pixels.assign(size_t(w) * h, 0);
        q.buffer = pixels.data();
        t->getPattern(&q);
        img = RastImage{pixels.data(), LONG(w), LONG(h), LONG((w + 7) / 8), 1, nullptr, 0};
        pattern = &img;
        result = 2;
      }
    } else if (b.kind == 3 && b.pattern) {
      Bmp bm{};
      // The header is read only if 24 bytes are there, and the sum is taken in 64 bits so that
      // large table or bit sizes cannot wrap round the comparison.
      if (b.patternBytes >= 24 && ReadBmp(b.pattern, bm) && 24 + uint64_t(bm.tableBytes) + bm.bitsBytes <= b.patternBytes) {
        const LONG rows = RowsPresent(bm);
        if (bm.format == 0) {
          pixels = Repack1(bm.bits, bm.rowBytes, rows, LONG(std::min<uint64_t>(bm.width, uint64_t(bm.rowBytes) * 8)), 0, 0,
                           bm.width, bm.height);
          img = RastImage{pixels.data(), bm.width, bm.height, (bm.width + 7) / 8, 1, nullptr, 0};
          pattern = &img;
          // A 1-bit pattern brings its own two colours, entry 1 for set bits and entry 0 for clear
          // ones. They replace the brush's colours, and mode 1 makes sure both are sent.
          color = FromDevice(TableEntry(bm, 1));
          second = FromDevice(TableEntry(bm, 0));
          mode = 1;
          result = 3;
        } else if (bm.format == 1 || bm.format == 2 || bm.format == 5 || bm.format == 6 || bm.format == 7) {
          // Coloured patterns are widened to four bytes a pixel, red first with the fourth byte 0.
          // Pixels the stored rows do not reach keep the 0 set here.
          pixels.assign(size_t(bm.width) * bm.height * 4, 0);
          for (LONG y = 0; y < rows; ++y) {
            const BYTE* row = bm.bits + uint64_t(y) * bm.rowBytes;
            for (LONG x = 0; x < bm.width; ++x) {
              BYTE* o = &pixels[(size_t(y) * bm.width + x) * 4];
              DWORD idx;
              uint64_t need;
              switch (bm.format) {
                case 1:
                  need = uint64_t(x) / 2 + 1;
                  if (need > bm.rowBytes) continue;
                  // Two pixels share a byte, the even column in its high half: column 3 is the low
                  // half of byte 1.
                  idx = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF;
                  break;
                case 2:
                  if (uint64_t(x) + 1 > bm.rowBytes) continue;
                  idx = row[x];
                  break;
                default: {
                  DWORD px = bm.format == 7 ? 4 : 3;
                  if (uint64_t(x) * px + px > bm.rowBytes) continue;
                  const BYTE* s = row + uint64_t(x) * px;
                  // Format 6 already stores red first and is copied straight; the other direct
                  // formats store blue first and are turned round.
                  if (bm.format == 6) {
                    o[0] = s[0]; o[1] = s[1]; o[2] = s[2];
                  } else {
                    o[0] = s[2]; o[1] = s[1]; o[2] = s[0];
                  }
                  continue;
                }
              }
              DWORD e = TableEntry(bm, idx);
              o[0] = BYTE(e >> 16);
              o[1] = BYTE(e >> 8);
              o[2] = BYTE(e);
            }
          }
          img = RastImage{pixels.data(), bm.width, bm.height, bm.width * 4, 24, nullptr, 0};
          pattern = &img;
          result = 3;
        } else {
          send = false;
          result = 0;
        }
      } else {
        result = 0;
      }
    } else {
      result = 0;
    }
    if (send) {
      if (!EngineOk(t->rx.pattern(pattern, mode, t->page))) return -1;
      t->cache.brushOnPen = 0;
    }
    t->cache.brushKind = b.kind;
    t->cache.hatch = b.hatch;
    t->cache.brushMode = mode;
  } else {
    // Kind 3 does not come this way, since its pattern is always sent above.
    result = b.kind == 1 ? 1 : b.kind == 2 ? 2 : 0;
  }
  if (!SetColor(t, color, 0)) return -1;
  if (mode == 1 && !SetColor(t, second, 1)) return -1;
  return result;
}

// Draws the figure whose path is complete.
bool DrawFigure(DsplTable* t, BYTE flags, DWORD fillMode) {
  // The engine's path is used up by a fill or a stroke, so each painting step that has another one
  // after it must ask for the path to be kept. The order is fill, pen stroke over it, then brush
  // stroke.
  const bool strokePen = flags & 0x04, fill = flags & 0x08, strokeBrush = flags & 0x20;
  const bool penStroke = strokePen && !PenIsNull(t);
  bool consumed = false;
  if (fill) {
    int r = ApplyBrush(t, t->rop3Fore == t->rop3Back);
    if (r < 0) return false;
    // A hollow brush paints nothing, so the path is still there and consumed stays false.
    if (r != 1) {
      if (penStroke || strokeBrush) {
        if (!EngineOk(t->rx.keepPath(t->page))) return false;
      }
      if (!SetRop(t, t->rop3Fore)) return false;
      if (!EngineOk(t->rx.fill(fillMode, t->page))) return false;
      consumed = !(penStroke || strokeBrush);
    }
  }
  if (!penStroke && !strokeBrush) {
    // A path that nothing painted must be dropped here, or it would run into the next figure.
    if (!consumed && !EngineOk(t->rx.discardPath(t->page))) return false;
    return true;
  }
  if (penStroke) {
    // Operation 0xAA leaves the destination as it is, so painting the gaps would have no effect.
    // Otherwise a dashed line takes two strokes: its gaps with the second colour and background
    // operation, then its dashes with the main ones.
    if (t->rop3Back != 0xAA && PenStyled(t)) {
      int p = ApplyPen(t, true);
      if (p < 0) return false;
      if (!SetRop(t, t->rop3Back)) return false;
      if (!EngineOk(t->rx.keepPath(t->page))) return false;
      if (!EngineOk(t->rx.stroke(t->page))) return false;
    }
    int p = ApplyPen(t, false);
    if (p < 0) return false;
    if (strokeBrush && !EngineOk(t->rx.keepPath(t->page))) return false;
    if (!SetRop(t, t->rop3Fore)) return false;
    if (!EngineOk(t->rx.stroke(t->page))) return false;
  }
  if (strokeBrush) {
    int p = ApplyPen(t, false);
    if (p < 0) return false;
    // The brush comes after the pen because ApplyPen calls PlainColour, which would take the
    // pattern off again.
    if (ApplyBrush(t, t->rop3Fore == t->rop3Back) < 0) return false;
    // Records that strokes now carry the brush, so that PlainColour removes it before the next
    // plain pen, text or pixel.
    t->cache.brushOnPen = 1;
    if (!SetRop(t, t->rop3Fore)) return false;
    if (!EngineOk(t->rx.stroke(t->page))) return false;
  }
  return true;
}

// A view of a record's points, stored as pairs of 32-bit or 16-bit values. Point 2 lies at byte 16
// in the long form and at byte 8 in the short one. The points are not copied, so the record must
// stay valid while the view is used.
struct Pts {
  const BYTE* p;
  bool isLong;
  POINT At(DWORD i) const {
    if (isLong) return POINT{kv::LoadLES32(p + i * 8), kv::LoadLES32(p + i * 8 + 4)};
    return POINT{kv::LoadLES16(p + i * 4), kv::LoadLES16(p + i * 4 + 2)};
  }
  const void* Ptr(DWORD i) const { return p + i * (isLong ? 8 : 4); }
};

// The point is remembered as well as sent, because SameAsCurrent later decides by it whether a
// record repeats its starting point.
bool MoveTo(DsplTable* t, const Pts& pts, DWORD i) {
  POINT q = pts.At(i);
  t->current = q;
  t->currentValid = TRUE;
  if (pts.isLong) return EngineOk(t->rx.moveTo(q.x, q.y, t->page));
  return EngineOk(t->rx.moveTo16(SHORT(q.x), SHORT(q.y), t->page));
}
// An empty run succeeds without touching the engine. The record's bytes are passed on as they lie,
// which relies on their layout matching the engine's point types; only the last point is decoded,
// to become the current one.
bool LinesTo(DsplTable* t, const Pts& pts, DWORD i, DWORD n) {
  if (!n) return true;
  t->current = pts.At(i + n - 1);
  t->currentValid = TRUE;
  if (pts.isLong) return EngineOk(t->rx.lineTo(static_cast<const POINT*>(pts.Ptr(i)), n, t->page));
  return EngineOk(t->rx.lineTo16(static_cast<const RastPoint16*>(pts.Ptr(i)), n, t->page));
}
// Takes the three points from i on; the third, the end of the curve, becomes the current point.
bool BezierTo(DsplTable* t, const Pts& pts, DWORD i) {
  t->current = pts.At(i + 2);
  t->currentValid = TRUE;
  if (pts.isLong) return EngineOk(t->rx.bezierTo(static_cast<const POINT*>(pts.Ptr(i)), t->page));
  return EngineOk(t->rx.bezierTo16(static_cast<const RastPoint16*>(pts.Ptr(i)), t->page));
}
// Long copies of up to five points.
const POINT* Widen(DsplTable* t, const Pts& pts, DWORD n) {
  // The copies live in the table's single scratch array, so the next call overwrites them.
  for (DWORD i = 0; i < n && i < 5; ++i) t->scratch[i] = pts.At(i);
  return t->scratch;
}
// The remembered point counts only if the last record was of kind 1 or 18. Other kinds can move
// the engine without updating it, and comparing with an old point might drop a needed line.
bool SameAsCurrent(const DsplTable* t, POINT q) {
  return t->currentValid && (t->lastKind == 1 || t->lastKind == 18) && q.x == t->current.x && q.y == t->current.y;
}

// With shrink the right and bottom edges lose one pixel: 10 to 20 becomes 9 wide. A rectangle that
// is or becomes empty is skipped and counts as success.
bool Rectangle(DsplTable* t, LONG l, LONG tp, LONG r, LONG b, bool shrink) {
  LONG w = r - l, h = b - tp;
  if (shrink) {
    --w;
    --h;
  }
  if (w <= 0 || h <= 0) return true;
  return EngineOk(t->rx.rect(l, tp, w, h, t->page));
}

// A span fill is a sequence: kind 80 opens it and stores its flags, kinds 4 and 5 add spans to the
// engine's path, and kind 81 paints or drops what was gathered.
bool Spans(DsplTable* t, BYTE flags, WORD kind, DWORD count, const BYTE* pts, bool isLong) {
  if (kind == 80) {
    t->spanFill = TRUE;
    t->spanHas = FALSE;
    t->spanFlags = flags;
    return true;
  }
  if (kind == 4) {
    // The first point is a head that carries the row, so a record of count points holds count - 1
    // spans.
    if (count < 2) return true;
    if (isLong) {
      LONG row = LONG(kv::LoadLES32(pts + 4) & 0xFFFF);
      if (!EngineOk(t->rx.spans(reinterpret_cast<const LONG*>(pts + 8), row, count - 1, t->page))) return false;
    } else {
      LONG row = kv::LoadLES16(pts + 2);
      if (!EngineOk(t->rx.spans16(reinterpret_cast<const SHORT*>(pts + 4), row, count - 1, t->page))) return false;
    }
    t->spanHas = TRUE;
    return true;
  }
  if (kind == 5) {
    const BYTE* g = pts;
    for (DWORD k = 0; k < count && k < 0x10000; ++k) {
      int16_t v = kv::LoadLES16(g);
      int16_t first = kv::LoadLES16(g + 2), end = kv::LoadLES16(g + 4);
      DWORD pairs = v > 0 ? DWORD(v / 2) : 0;
      if (pairs >= 1) {
        for (LONG row = first; row < end; ++row)
          if (!EngineOk(t->rx.spans16(reinterpret_cast<const SHORT*>(g + 6), row, pairs, t->page))) return false;
      }
      // A group is three 16-bit values (count, first row, end row), then its span values and one
      // more 16-bit value. With a count of 4 that is 8 + 8 = 16 bytes, and its 2 spans are
      // repeated for each row from first up to but not including end.
      g += 8 + 2 * DWORD(v > 0 ? v : 0);
    }
    t->spanHas = TRUE;
    return true;
  }
  // 81: the span fill ends.
  bool ok = true;
  // The flags tested are those of the opening record, not of the record that ends the fill.
  if (t->spanHas && (t->spanFlags & 0x08)) {
    int r = ApplyBrush(t, t->rop3Fore == t->rop3Back);
    if (r < 0) return false;
    if (r != 1) {
      // Spans are painted by stroking them with a solid line of width 0 in the brush's colours.
      // Both calls bypass ApplyPen, so the cache is set by hand to match and the next pen is sent
      // again where it differs.
      ok = EngineOk(t->rx.style(nullptr, 0, 0, t->page)) && EngineOk(t->rx.width(0, t->page));
      t->cache.lineStyle = 0;
      t->cache.width = 0;
      ok = ok && SetRop(t, t->rop3Fore) && EngineOk(t->rx.stroke(t->page));
    } else {
      ok = EngineOk(t->rx.discardPath(t->page));
    }
  } else if (t->spanFlags & 0x04) {
    ok = DrawFigure(t, 0x04, 0);
  } else {
    ok = EngineOk(t->rx.discardPath(t->page));
  }
  t->spanFill = t->spanHas = FALSE;
  return ok;
}

}  // namespace

// Just stores the pen; the engine hears of it when ApplyPen runs before a stroke.
extern "C" BOOL DsplSetPen(JobContext* c, const BYTE* rec) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  DsplPen& p = t->pen;
  p.styleFlags = kv::LoadLE16(rec + 2);
  p.miter = kv::LoadLE16(rec + 4);
  p.width = kv::LoadLE16(rec + 6);
  p.color = kv::LoadLE32(rec + 8);
  p.second = kv::LoadLE32(rec + 12);
  p.styleCount = 0;
  if ((rec[2] & 0x0F) == 7) {
    DWORD n = std::min<DWORD>(kv::LoadLE32(rec + 16), 0x10000);
    DWORD* dst = p.styleInline;
    // Up to 16 entries use the array inside the pen. Longer lists go to a buffer that only grows
    // and is reused by later pens.
    if (n > 16) {
      if (n > p.styleCapacity) {
        // The new buffer is obtained before the old one is freed, so on failure the pen still owns
        // a valid buffer, with a style count of 0.
        auto* grown = static_cast<DWORD*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, n * sizeof(DWORD)));
        if (!grown) return FALSE;
        if (p.styleBuffer) GlobalFree(p.styleBuffer);
        p.styleBuffer = grown;
        p.styleCapacity = n;
      }
      dst = p.styleBuffer;
    }
    const bool geometric = rec[2] & 0x70;
    // Pens without any of the bits 0x70 have their lengths scaled to the device: at 600 dpi the
    // factor is 600 / 72 = 8, so 3 becomes 24.
    const DWORD factor = t->xres / 72;
    for (DWORD i = 0; i < n; ++i) {
      DWORD v = kv::LoadLE32(rec + 20 + i * 4);
      dst[i] = geometric ? v : v * factor;
    }
    p.styleCount = n;
  }
  return TRUE;
}

extern "C" BOOL DsplSetBrush(JobContext* c, const BYTE* rec) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  DsplBrush& b = t->brush;
  b.kind = rec[2];
  b.hatch = rec[3];
  b.color = kv::LoadLE32(rec + 4);
  b.second = kv::LoadLE32(rec + 8);
  // The old pattern is released whatever the new kind, so changing to a solid brush gives the
  // memory back too.
  if (b.pattern) GlobalFree(b.pattern);
  b.pattern = nullptr;
  b.patternBytes = 0;
  if (b.kind == 3) {
    DWORD n = kv::LoadLE32(rec + 12);
    if (n > 0x10000000) return FALSE;
    // The pattern is copied because it is not used until a later ApplyBrush. A length of 0 still
    // gets one byte, so null can only mean a failed allocation.
    b.pattern = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, n ? n : 1));
    if (!b.pattern) return FALSE;
    std::memcpy(b.pattern, rec + 16, n);
    b.patternBytes = n;
  }
  return TRUE;
}

extern "C" BOOL DsplSetTextColor(JobContext* c, const BYTE* rec) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  t->textColor = DWORD(rec[1]) | DWORD(rec[2]) << 8 | DWORD(rec[3]) << 16;
  return TRUE;
}

// The low byte is the foreground mix and the high byte the background mix. For 0x0B0D the
// foreground becomes 0xF0 and the background 0xAA, with which DrawFigure leaves the gaps of a
// dashed line alone.
extern "C" BOOL DsplSetMix(JobContext* c, const BYTE* rec) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  t->mix = kv::LoadLE16(rec + 2);
  t->rop3Fore = DsplRop3FromRop2(BYTE(t->mix));
  t->rop3Back = DsplRop3FromRop2(BYTE(t->mix >> 8));
  return TRUE;
}

extern "C" BOOL DsplClip(JobContext* c, const BYTE* rec) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  if (rec[1] & 0x01) {
    RECT r;
    if (rec[1] & 0x80)
      r = RECT{kv::LoadLES32(rec + 4), kv::LoadLES32(rec + 8), kv::LoadLES32(rec + 12), kv::LoadLES32(rec + 16)};
    else
      r = RECT{kv::LoadLES16(rec + 4), kv::LoadLES16(rec + 6), kv::LoadLES16(rec + 8), kv::LoadLES16(rec + 10)};
    // An all-zero rectangle is accepted and leaves the clip unchanged.
    if (!r.left && !r.top && !r.right && !r.bottom) return TRUE;
    if (t->clipState == 1 && t->clipRectValid && std::memcmp(&r, &t->clipRect, sizeof r) == 0) return TRUE;
    LONG w = r.right - r.left, h = r.bottom - r.top;
    if (w && h) {
      if (!EngineOk(t->rx.rect(r.left, r.top, w, h, t->page))) return FALSE;
    } else {
      // A rectangle without area still has to produce a clip, so a closed figure of one single
      // point takes its place.
      POINT q{r.left, r.top};
      if (!EngineOk(t->rx.moveTo(r.left, r.top, t->page)) || !EngineOk(t->rx.lineTo(&q, 1, t->page)) ||
          !EngineOk(t->rx.closeFigure(t->page)))
        return FALSE;
    }
    // The calls above moved the engine's position, so the remembered current point must no longer
    // be trusted.
    t->lastKind = 0;
    if (!EngineOk(t->rx.clipPath(0, t->page))) return FALSE;
    t->clipState = 1;
    t->clipRect = r;
    t->clipRectValid = TRUE;
    return TRUE;
  }
  if (t->savedDepth > 0) {
    // Restoring drops whatever rectangle was clipped since the clip path was set, and saving at
    // once puts the state back on the stack, so the depth stays the same.
    if (!EngineOk(t->rx.restore(t->page)) || !EngineOk(t->rx.save(t->page))) return FALSE;
    // The restore brought back older colours, widths and patterns as well, so the cached values no
    // longer hold.
    DsplInvalidateCaches(t);
    t->clipState = 3;
  }
  return TRUE;
}

extern "C" BOOL DsplBeginPath(JobContext* c, const BYTE* rec) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  // Bit 0x40 asks for the path to start without any clip, so every saved state is popped first.
  if (rec[1] & 0x40) {
    if (!DsplRestoreAll(t)) return FALSE;
    DsplInvalidateCaches(t);
    t->clipState = 3;
    t->clipRectValid = FALSE;
    t->currentValid = FALSE;
  }
  // A path left open is thrown away, since its figures would otherwise join the new one.
  if (t->openFigures && !EngineOk(t->rx.discardPath(t->page))) return FALSE;
  // A count above 0 tells DsplDrawOutput to collect figures rather than paint them.
  t->openFigures = 1;
  t->figureRecords = 0;
  return TRUE;
}

extern "C" BOOL DsplEndPath(JobContext* c, const BYTE* rec) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  DWORD fillMode = (rec[1] & 0x01) ? 0 : 1;
  bool ok;
  // 0x2C covers the pen, fill and brush-stroke bits that DrawFigure reads. A path with none of
  // them becomes the clip.
  if (rec[1] & 0x2C) {
    ok = DrawFigure(t, rec[1], fillMode);
  } else {
    // The state is saved with the new clip in it, so that DsplClip can come back to this clip
    // after a rectangle has narrowed it.
    ok = EngineOk(t->rx.clipPath(fillMode, t->page)) && EngineOk(t->rx.save(t->page));
    if (ok) {
      ++t->savedDepth;
      t->clipState = 2;
      t->clipRectValid = FALSE;
    }
  }
  t->openFigures = 0;
  t->figureRecords = 0;
  return ok;
}

// Turns one record into engine path calls according to its kind. Outside a path the figure is
// painted at once by DrawFigure; between DsplBeginPath and DsplEndPath it is only gathered.
extern "C" BOOL DsplDrawOutput(JobContext* c, const BYTE* rec, const BYTE* points) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  const BYTE flags = rec[1];
  const WORD kind = kv::LoadLE16(rec + 2);
  const DWORD count = kv::LoadLE32(rec + 4);
  const bool isLong = flags & 0x80;
  // Without a separate array the points follow the record's 8-byte head.
  if (!points) points = rec + 8;
  if (kind == 4 || kind == 5 || kind == 80 || kind == 81) return Spans(t, flags, kind, count, points, isLong);
  const bool inPath = t->openFigures > 0;
  if (inPath) {
    // Bit 0x01 starts a new figure inside the path. Clearing the record count makes its first
    // point a move and not a line from the figure before.
    if (flags & 0x01) {
      ++t->openFigures;
      t->figureRecords = 0;
    }
  }
  Pts pts{points, isLong};
  if (!inPath && kind == 256) {
    // A single pixel carries its colour right after its point and does not use the pen.
    POINT q = pts.At(0);
    DWORD color = kv::LoadLE32(points + (isLong ? 8 : 4));
    if (!PlainColour(t) || !SetColor(t, color, 0) || !SetRop(t, t->rop3Fore)) return FALSE;
    return EngineOk(t->rx.setPixel(q.x, q.y, t->page));
  }
  const bool firstOfFigure = !inPath || t->figureRecords == 0;
  DWORD fillMode = 0;
  bool ok = true;
  switch (kind) {
    case 1: {
      DWORD i = 0;
      if (count == 0) break;
      if (firstOfFigure) {
        ok = MoveTo(t, pts, 0);
        i = 1;
      } else if (count % 3) {
        if (!SameAsCurrent(t, pts.At(0))) ok = LinesTo(t, pts, 0, 1);
        i = 1;
      }
      // With 9 points at the start of a figure, point 0 is the move, the curves begin at points 1
      // and 4, and the last two points are drawn as lines.
      for (; ok && i + 3 <= count; i += 3) ok = BezierTo(t, pts, i);
      if (ok && i < count) ok = LinesTo(t, pts, i, count - i);
      break;
    }
    case 3:
      // This engine entry is given long points in either case, so short ones go through the
      // scratch array.
      ok = EngineOk(t->rx.fig1203(isLong ? static_cast<const POINT*>(pts.Ptr(0)) : Widen(t, pts, 5), t->page));
      break;
    case 6: {
      // Without an outline, a rectangle drawn outside a path leaves out its right and bottom edge.
      bool shrink = !inPath && (flags & 0x04) && PenIsNull(t);
      for (DWORD i = 0; ok && i + 1 < count; i += 2) {
        POINT a = pts.At(i), b = pts.At(i + 1);
        ok = Rectangle(t, a.x, a.y, b.x, b.y, shrink);
      }
      break;
    }
    case 7:
      ok = EngineOk(t->rx.fig1208(isLong ? static_cast<const POINT*>(pts.Ptr(0)) : Widen(t, pts, 2), t->page));
      break;
    case 18: {
      if (count == 0) break;
      DWORD i = 0;
      if (firstOfFigure) {
        ok = MoveTo(t, pts, 0);
        i = 1;
      } else if (SameAsCurrent(t, pts.At(0))) {
        i = 1;
      }
      if (ok) ok = LinesTo(t, pts, i, count - i);
      break;
    }
    case 20:
    case 22: {
      // Only the low 16 bits are the number of points for these kinds.
      DWORD n = count & 0xFFFF;
      if (n == 0) break;
      ok = MoveTo(t, pts, 0) && LinesTo(t, pts, 1, n - 1) && EngineOk(t->rx.closeFigure(t->page));
      fillMode = kind == 20 ? 1 : 0;
      break;
    }
    case 23:
      ok = EngineOk(t->rx.fig1209(isLong ? static_cast<const POINT*>(pts.Ptr(0)) : Widen(t, pts, 5), t->page));
      break;
    case 39:
      ok = EngineOk(t->rx.fig1210(isLong ? static_cast<const POINT*>(pts.Ptr(0)) : Widen(t, pts, 5), t->page));
      break;
    case 72: {
      POINT a = pts.At(0), b = pts.At(1), r = pts.At(2);
      LONG w = b.x - a.x, h = b.y - a.y;
      if (!inPath && (flags & 0x04) && PenIsNull(t)) {
        --w;
        --h;
      }
      if (w <= 0 || h <= 0) break;
      // The third point holds the corner's full width and height. The radii are half of that and
      // at most half the rectangle: width 100 with a corner of 300 gives 50. If either comes out
      // as 0, a plain rectangle is drawn.
      LONG rx = std::min(r.x / 2, w / 2), ry = std::min(r.y / 2, h / 2);
      if (rx <= 0 || ry <= 0)
        ok = EngineOk(t->rx.rect(a.x, a.y, w, h, t->page));
      else
        ok = EngineOk(t->rx.roundRect(a.x, a.y, w, h, rx, ry, t->page));
      break;
    }
    case 16404:
    case 16406: {
      DWORD n = std::min<DWORD>(count, 0x10000);
      // The point counts of the polygons come first, four bytes each, and the points of all
      // polygons follow in one run, so at moves on by each polygon's count.
      Pts body{points + 4 * n, isLong};
      DWORD at = 0;
      for (DWORD k = 0; ok && k < n; ++k) {
        DWORD m = std::min<DWORD>(kv::LoadLE32(points + 4 * k), 0x1000000);
        if (m == 0) continue;
        ok = MoveTo(t, body, at) && LinesTo(t, body, at + 1, m - 1);
        at += m;
      }
      if (ok && n) ok = EngineOk(t->rx.closeFigure(t->page));
      fillMode = kind == 16404 ? 1 : 0;
      break;
    }
    default:
      break;
  }
  // Points that close their figure (a rectangle, a polygon drawn as a path)
  // end with the closing edge; without it the last side would be left out.
  if (ok && (kind == 1 || kind == 18) && (flags & 0x10) && count) {
    ok = EngineOk(t->rx.closeFigure(t->page));
    t->currentValid = FALSE;
  }
  if (!ok) return FALSE;
  if (inPath) {
    ++t->figureRecords;
    // The count does not fall below 1 while the path is open, as 0 would make the next record
    // paint at once.
    if ((flags & 0x02) && t->openFigures > 1) --t->openFigures;
  } else {
    if (!DrawFigure(t, flags, fillMode)) return FALSE;
    t->figureRecords = 0;
  }
  // Reached only on success, so after a failure SameAsCurrent still judges by the kind of the last
  // good record.
  t->lastKind = kind;
  return TRUE;
}

// Fills the background box behind a text. No box, or an empty one, is a success with nothing
// drawn.
static BOOL TextRect(JobContext* c, const BYTE* opaque, bool isLong) {
  DsplTable* t = Dspl(c);
  if (!t) return FALSE;
  if (!opaque) return TRUE;
  RECT r;
  DWORD color;
  if (isLong) {
    r = RECT{kv::LoadLES32(opaque), kv::LoadLES32(opaque + 4), kv::LoadLES32(opaque + 8), kv::LoadLES32(opaque + 12)};
    color = kv::LoadLE32(opaque + 16);
  } else {
    r = RECT{kv::LoadLES16(opaque), kv::LoadLES16(opaque + 2), kv::LoadLES16(opaque + 4), kv::LoadLES16(opaque + 6)};
    color = kv::LoadLE32(opaque + 8);
  }
  LONG w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return TRUE;
  if (!PlainColour(t) || !SetColor(t, color, 0)) return FALSE;
  if (!EngineOk(t->rx.rect(r.left, r.top, w, h, t->page))) return FALSE;
  // The box is always copied in plainly, whatever mix is set, and the cached operation follows, so
  // the next figure sends its own.
  if (!SetRop(t, 0xF0)) return FALSE;
  return EngineOk(t->rx.fill(0, t->page));
}
extern "C" BOOL DsplTextRect16(JobContext* c, const BYTE*, const BYTE*, const BYTE* opaque, const BYTE*) {
  return TextRect(c, opaque, false);
}
extern "C" BOOL DsplTextRect32(JobContext* c, const BYTE*, const BYTE*, const BYTE* opaque, const BYTE*) {
  return TextRect(c, opaque, true);
}

// Slot 0 draws the bits directly without storing them. Otherwise the low 15 bits are a slot
// counted from 1, and the top bit says the engine already has the glyph: 0x0005 stores and draws
// index 4, while 0x8005 only draws it.
static BOOL Glyph(JobContext* c, LONG x, LONG y, const BYTE* g, bool isLong) {
  DsplTable* t = Dspl(c);
  if (!t || !g) return FALSE;
  WORD slot = kv::LoadLE16(g);
  DWORD bytes;
  LONG w, h;
  const BYTE* bits;
  if (isLong) {
    bytes = kv::LoadLE32(g + 4);
    w = kv::LoadLES32(g + 8);
    h = kv::LoadLES32(g + 12);
    bits = g + 16;
  } else {
    bytes = kv::LoadLE16(g + 2);
    w = kv::LoadLES16(g + 4);
    h = kv::LoadLES16(g + 6);
    bits = g + 8;
  }
  if (!PlainColour(t) || !SetColor(t, t->textColor, 0)) return FALSE;
  if (slot == 0) {
    if (w <= 0 || h <= 0) return TRUE;
    // The bytes per row are derived from the total: 64 bytes over 16 rows give 4, enough for 32
    // pixels.
    RastImage img{const_cast<BYTE*>(bits), w, h, LONG(bytes / DWORD(h)), 1, nullptr, 0};
    if (uint64_t(img.stride) * 8 < uint64_t(w)) return TRUE;  // fewer bits than the glyph needs
    return EngineOk(t->rx.bitmap1(&img, x, y, 0, t->page));
  }
  DWORD index = DWORD(slot & 0x7FFF) - 1;
  if ((slot & 0x7FFF) == 0) return TRUE;
  if (!(slot & 0x8000)) {
    // Width and height go out in one byte each, which the limits of 248 set in DsplFillSlots fit
    // into.
    if (!EngineOk(t->rx.glyphAdd(0, DWORD(w) & 0xFF, DWORD(h) & 0xFF, bytes, bits, index, t->page))) return FALSE;
  }
  return EngineOk(t->rx.glyphDraw(x, y, index, t->page));
}
extern "C" BOOL DsplGlyph16(JobContext* c, const BYTE* rec, BYTE* glyph) {
  if (!rec) return FALSE;
  return Glyph(c, kv::LoadLES16(rec + 4), kv::LoadLES16(rec + 6), glyph, false);
}
extern "C" BOOL DsplGlyph32(JobContext* c, const BYTE* rec, BYTE* glyph) {
  if (!rec) return FALSE;
  return Glyph(c, kv::LoadLES32(rec + 8), kv::LoadLES32(rec + 12), glyph, true);
}
// Slots count from 1 here as in the glyph records, so 0 names none and is refused.
extern "C" BOOL DsplFreeGlyph(JobContext* c, const BYTE*, DWORD slot) {
  DsplTable* t = Dspl(c);
  if (!t || slot == 0) return FALSE;
  return EngineOk(t->rx.glyphDrop(slot - 1, t->page));
}

// Rewrites the 16-bit form of an image record as the 32-bit one and leaves all the work to
// DsplImageB, so the drawing rules exist once.
extern "C" BOOL DsplImageA(JobContext* c, const BYTE* rec, const BYTE* source, const BYTE* sourceRect, const BYTE* mask,
                           const BYTE* maskOrigin) {
  if (!rec) return FALSE;
  BYTE wide[4 + 16];
  std::memcpy(wide, rec, 4);
  for (int i = 0; i < 4; ++i) {
    // Going through a signed value keeps negative coordinates: 0xFFFF becomes -1, not 65535.
    int32_t v = kv::LoadLES16(rec + 4 + 2 * i);
    std::memcpy(wide + 4 + 4 * i, &v, 4);
  }
  BYTE src[16], org[8];
  if (sourceRect)
    for (int i = 0; i < 4; ++i) {
      int32_t v = kv::LoadLES16(sourceRect + 2 * i);
      std::memcpy(src + 4 * i, &v, 4);
    }
  if (maskOrigin)
    for (int i = 0; i < 2; ++i) {
      int32_t v = kv::LoadLES16(maskOrigin + 2 * i);
      std::memcpy(org + 4 * i, &v, 4);
    }
  // Absent rectangles and origins stay null, so the defaults of DsplImageB apply to them.
  return DsplImageB(c, wide, source, sourceRect ? src : nullptr, mask, maskOrigin ? org : nullptr);
}

namespace {

// Rounds down where C++ division rounds towards zero: -7 by 2 gives -4, not -3. BandSourceRows
// needs this when a band begins above the picture.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Bytes of picture rows copied in one call.
constexpr size_t kStageBytes = size_t(1) << 19;

}  // namespace

// Rows [from, end) of a picture window into `out` ({r, g, b, 0} pixels, W a
// row): the `inside` pixels of each row that the stored row holds, the rest
// (and rows past the `rows` present) 0. The bytes of a block of rows are
// copied by the system into the staging buffer first and widened from there:
// a picture usually lies in the mapping of the page file, whose pages this
// process would otherwise read for the first time here, a page at a time,
// at a cost well above that of the copy. Where the staging buffer or the
// copy fails the rows are widened from the picture itself.
void WidenWindowRows(DsplTable* t, const BYTE* bits, DWORD stride, LONG rows, LONG top, LONG left, int64_t inside,
                     LONG W, bool swap, BYTE* out, LONG from, LONG end) {
  const size_t rowOut = size_t(W) * 4, rowIn = size_t(inside) * 3;
  for (LONG y = from; y < end;) {
    BYTE* o = out + size_t(y - from) * rowOut;
    const LONG sy = top + y;
    // This test also guards the division by stride below: a stride of 0 means RowsPresent gave 0
    // rows, so such a picture ends here.
    if (sy >= rows || inside == 0) {
      std::memset(o, 0, rowOut);
      ++y;
      continue;
    }
    // Present rows whose bytes, `stride` apart, fit in the staging buffer.
    const int64_t fit = rowIn >= kStageBytes ? 1 : int64_t((kStageBytes - rowIn) / stride) + 1;
    // With rows of 3000 bytes and a stride of 3000, 174 rows fit in the 524288 bytes. The block
    // also ends where the window or the stored rows end.
    const LONG k = LONG(std::min<int64_t>({int64_t(end) - y, int64_t(rows) - sy, fit}));
    // The last row counts with its pixels alone and not its full stride, so the copy does not run
    // past the end of the stored bits.
    const size_t span = size_t(k - 1) * stride + rowIn;
    const BYTE* src = bits + uint64_t(sy) * stride + uint64_t(left) * 3;
    if (span > t->imageStageBytes) {
      if (t->imageStage) GlobalFree(t->imageStage);
      // A single row longer than the usual block makes the buffer grow to that row's size.
      t->imageStage = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, std::max(span, kStageBytes)));
      t->imageStageBytes = t->imageStage ? std::max(span, kStageBytes) : 0;
    }
    SIZE_T got = 0;
    const BYTE* in =
        t->imageStage && ReadProcessMemory(GetCurrentProcess(), src, t->imageStage, span, &got) ? t->imageStage : src;
    for (LONG j = 0; j < k; ++j, o += rowOut) {
      kvdspl::WidenPixels(in + size_t(j) * stride, o, size_t(inside), swap);
      std::memset(o + inside * 4, 0, size_t(W - inside) * 4);
    }
    y += k;
  }
}

// Produces the same pixels as WidenWindowRows by a plain loop over the picture, with no staging
// buffer. A row past the stored ones widens 0 pixels and is then cleared in full.
void WidenWindowRowsReference(const BYTE* bits, DWORD stride, LONG rows, LONG top, LONG left, int64_t inside, LONG W,
                              bool swap, BYTE* out, LONG from, LONG end) {
  const size_t rowOut = size_t(W) * 4;
  for (LONG y = from; y < end; ++y) {
    BYTE* o = out + size_t(y - from) * rowOut;
    const LONG sy = top + y;
    const int64_t n = sy < rows ? inside : 0;
    const BYTE* in = bits + uint64_t(sy < rows ? sy : 0) * stride + uint64_t(left) * 3;
    kvdspl::WidenPixels(in, o, size_t(n), swap);
    std::memset(o + n * 4, 0, size_t(W - n) * 4);
  }
}

void BandSourceRows(const DsplTable* t, LONG top, LONG height, LONG rows, LONG* first, LONG* end) {
  *first = 0;
  *end = rows;
  // Narrowing is worked out only for upright pages in an open band and without preview. In the
  // other cases all rows are kept, which costs time but loses nothing.
  if (!t->bandWalked || t->preview || t->previewScaled || t->orientCode != 1 || height <= 0 || rows <= 0) return;
  // The engine's open band is this band on the engine page, but for the
  // first band, which also holds the overlap above the page, and the last,
  // whose units may reach a unit below it and after which the engine paints
  // the rows that remain (the overlap below the page) with the same drawing.
  // A row more on each side for the rounding.
  const int64_t edge = int64_t(t->overlap) + kBandUnitRows + 1;
  const int64_t above = t->band.top <= 0 ? edge : 1, below = t->bandState == 3 ? edge : 1;
  // Page rows beyond the picture's own sample its edge rows, or none.
  const int64_t from = std::clamp<int64_t>(int64_t(t->band.top) - t->bandOrigin.y - above - top, -1, int64_t(height) + 1);
  const int64_t to = std::clamp<int64_t>(int64_t(t->band.bottom) - t->bandOrigin.y + below - top, -1, int64_t(height) + 1);
  // Page rows are scaled to picture rows with a margin. A 500-row picture drawn 1000 high from row
  // 0, with a middle band of 248 to 504 and origin 0, has from 247 and to 505, which gives rows
  // 122 up to 254.
  const int64_t lo = FloorDiv(from * rows, height) - 1, hi = FloorDiv(to * rows, height) + 2;
  *first = LONG(std::clamp<int64_t>(lo, 0, rows - 1));
  *end = LONG(std::clamp<int64_t>(hi, *first + 1, rows));
}

// Without a source this fills the target with the brush. With one it converts the chosen part of
// the bitmap into a form the engine takes, sends a palette where there is one, and draws it
// through the mask or plainly.
extern "C" BOOL DsplImageB(JobContext* c, const BYTE* rec, const BYTE* source, const BYTE* sourceRect, const BYTE* mask,
                           const BYTE* maskOrigin) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  const BYTE fore = rec[2], back = rec[3];
  RECT d{kv::LoadLES32(rec + 4), kv::LoadLES32(rec + 8), kv::LoadLES32(rec + 12), kv::LoadLES32(rec + 16)};
  const LONG dw = d.right - d.left, dh = d.bottom - d.top;
  int brush = ApplyBrush(t, mask != nullptr || back != 0xAA);
  if (brush < 0) return FALSE;
  if (!source) {
    // A hollow brush draws nothing, except with 0x00 and 0xFF, which set black or white without
    // looking at the brush.
    if (brush == 1 && fore != 0x00 && fore != 0xFF) return TRUE;
    if (dw == 0 || dh == 0) return TRUE;
    return EngineOk(t->rx.rect(d.left, d.top, dw, dh, t->page)) && SetRop(t, fore) &&
           EngineOk(t->rx.fill(0, t->page));
  }
  Bmp s{};
  if (!ReadBmp(source, s)) return FALSE;
  RECT sr = sourceRect ? RECT{kv::LoadLES32(sourceRect), kv::LoadLES32(sourceRect + 4), kv::LoadLES32(sourceRect + 8), kv::LoadLES32(sourceRect + 12)}
                       : RECT{0, 0, s.width, s.height};
  // The source rectangle inside the bitmap.
  sr.left = std::clamp<LONG>(sr.left, 0, s.width);
  sr.right = std::clamp<LONG>(sr.right, 0, s.width);
  sr.top = std::clamp<LONG>(sr.top, 0, s.height);
  sr.bottom = std::clamp<LONG>(sr.bottom, 0, s.height);
  const LONG W = sr.right - sr.left, H = sr.bottom - sr.top;
  if (W <= 0 || H <= 0 || dw <= 0 || dh <= 0) return TRUE;
  std::vector<BYTE> pixels, palette, decoded;
  BYTE* out = nullptr;  // the 24-bit conversion, in the table's buffer
  RastImage img{nullptr, W, H, 0, 0, nullptr, 0};
  DWORD entries = 0;
  const BYTE* bits = s.bits;
  DWORD stride = s.rowBytes;
  LONG rows = RowsPresent(s);
  if ((s.format == 1 && s.sub == 2) || (s.format == 2 && s.sub == 1)) {
    // Run-length data is expanded to full rows first, so the cases below can treat it as plain. An
    // empty result or one over 2 GB is refused before anything is allocated.
    uint64_t total = uint64_t(s.rowBytes) * uint64_t(s.height);
    if (total == 0 || total > (uint64_t(1) << 31)) return FALSE;
    decoded.assign(size_t(total), 0);
    DsplDecodeRle(s.bits, s.bitsBytes, s.format == 1, s.width, s.height, s.rowBytes, decoded.data());
    bits = decoded.data();
    // The decoded buffer has every row, however little data there was, so the count of stored rows
    // no longer applies.
    rows = s.height;
  }
  switch (s.format) {
    case 0: {
      entries = 2;
      pixels = Repack1(bits, stride, rows, LONG(std::min<uint64_t>(s.width, uint64_t(stride) * 8)), sr.left, sr.top, W, H);
      img.stride = (W + 7) / 8;
      img.bitsPerPixel = 1;
      break;
    }
    case 1: {
      entries = 16;
      img.stride = (W + 1) / 2;
      pixels.assign(size_t(img.stride) * H, 0);
      for (LONG y = 0; y < H; ++y) {
        LONG sy = sr.top + y;
        if (sy >= rows) break;
        const BYTE* row = bits + uint64_t(sy) * stride;
        for (LONG x = 0; x < W; ++x) {
          LONG sx = sr.left + x;
          if (uint64_t(sx / 2) >= stride) break;
          // Pixels are moved one by one because the window may start in the middle of a byte: with
          // left 3, the low half of byte 1 becomes the high half of output byte 0.
          BYTE v = (row[sx / 2] >> ((sx & 1) ? 0 : 4)) & 0xF;
          BYTE& o = pixels[size_t(y) * img.stride + size_t(x / 2)];
          o |= (x & 1) ? v : BYTE(v << 4);
        }
      }
      img.bitsPerPixel = 4;
      break;
    }
    case 2: {
      entries = 256;
      img.stride = W;
      pixels.assign(size_t(W) * H, 0);
      for (LONG y = 0; y < H; ++y) {
        LONG sy = sr.top + y;
        if (sy >= rows) break;
        const BYTE* row = bits + uint64_t(sy) * stride;
        // Only the bytes the stored row has are copied: stride 100, left 90 and width 20 give 10,
        // and the other 10 stay 0.
        LONG n = LONG(std::min<int64_t>(W, int64_t(stride) - sr.left));
        if (n > 0) std::memcpy(&pixels[size_t(y) * W], row + sr.left, size_t(n));
      }
      img.bitsPerPixel = 8;
      break;
    }
    case 5:
    case 6: {
      img.stride = W * 4;
      // Only the rows the open band samples are converted.
      LONG first = 0, end = H;
      BandSourceRows(t, d.top, dh, H, &first, &end);
      // The image keeps its full height, while these two fields tell the engine which of its rows
      // the buffer really holds.
      img.firstRow = first;
      img.windowRows = end - first;
      const size_t rowOut = size_t(W) * 4, bytes = rowOut * size_t(end - first);
      if (bytes > t->imageScratchBytes) {
        // The held rows are about to be freed with the old buffer, so the record goes first and is
        // not left behind if the allocation fails.
        t->imageHeld.bits = nullptr;
        if (t->imageScratch) GlobalFree(t->imageScratch);
        t->imageScratch = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, bytes));
        t->imageScratchBytes = t->imageScratch ? bytes : 0;
        if (!t->imageScratch) return FALSE;
      }
      out = t->imageScratch;
      // The pixels of a row that lie inside the stored row; the rest is 0.
      const int64_t inside = std::clamp<int64_t>(int64_t(stride / 3) - sr.left, 0, W);
      const bool swap = s.format == 5;  // blue first in the bitmap
      // Rows the buffer holds from this band or the one before, of the same
      // picture, are moved to their place in this window.
      auto& held = t->imageHeld;
      LONG from = first;
      // Rows are reused only if address, stride, window and byte order all match, the serial is
      // from this band or the one before, and the new window starts inside the held one. Decoded
      // run-length data is ruled out, as its buffer is temporary.
      if (t->bandWalked && held.bits && held.bits == bits && bits == s.bits && held.stride == stride &&
          held.left == sr.left && held.top == sr.top && held.width == W && held.rowsPresent == rows &&
          held.swap == BOOL(swap) && t->bandSerial - held.band <= 1 && held.first <= first && first < held.end) {
        // If rows 122 to 254 are held and 250 to 382 are wanted, rows 250 to 253 move to the front
        // and widening starts at 254. Source and target can overlap, hence memmove. If all wanted
        // rows are held, nothing is widened.
        from = std::min(end, held.end);
        std::memmove(out, out + size_t(first - held.first) * rowOut, size_t(from - first) * rowOut);
      }
      WidenWindowRows(t, bits, stride, rows, sr.top, sr.left, inside, W, swap, out + size_t(from - first) * rowOut,
                      from, end);
      // Describes what the buffer now holds, for the next band's call.
      held = {bits, stride, sr.left, sr.top, W, rows, BOOL(swap), first, end, t->bandSerial};
      img.bitsPerPixel = 24;
      break;
    }
    default:
      return FALSE;
  }
  img.bits = out ? out : pixels.data();
  if (entries) {
    // Table entries are stored blue first and go to the engine red first. Those missing from a
    // short table come out as black.
    palette.assign(size_t(entries) * 4, 0);
    for (DWORD i = 0; i < entries; ++i) {
      DWORD e = TableEntry(s, i);
      palette[i * 4] = BYTE(e >> 16);
      palette[i * 4 + 1] = BYTE(e >> 8);
      palette[i * 4 + 2] = BYTE(e);
    }
    if (!EngineOk(t->rx.palette(entries, palette.data(), &img, t->page))) return FALSE;
  }
  Bmp m{};
  // The mask chooses between two operations for each pixel, so it is pointless when both are the
  // same, and the picture is then drawn plainly. A mask that is not 1-bit is passed over as well.
  if (mask && fore != back && ReadBmp(mask, m) && m.format == 0) {
    LONG mx = maskOrigin ? kv::LoadLES32(maskOrigin) : 0, my = maskOrigin ? kv::LoadLES32(maskOrigin + 4) : 0;
    mx = std::clamp<LONG>(mx, 0, m.width);
    my = std::clamp<LONG>(my, 0, m.height);
    LONG mw = m.width - mx, mh = m.height - my;
    if (mw <= 0 || mh <= 0) return TRUE;
    // The operation for the masked-out pixels has no cache entry and is therefore sent each time.
    if (!SetRop(t, fore) || !EngineOk(t->rx.backRop(back, t->page))) return FALSE;
    // The mask is cut at its origin and realigned, so its first wanted pixel becomes the top bit
    // of the first byte.
    std::vector<BYTE> mbits = Repack1(m.bits, m.rowBytes, RowsPresent(m),
                                      LONG(std::min<uint64_t>(m.width, uint64_t(m.rowBytes) * 8)), mx, my, mw, mh);
    RastImage mimg{mbits.data(), mw, mh, (mw + 7) / 8, 1, nullptr, 0};
    return EngineOk(t->rx.masked(&mimg, &img, d.left, d.top, dw, dh, t->page));
  }
  if (!SetRop(t, fore)) return FALSE;
  return EngineOk(t->rx.image(&img, d.left, d.top, dw, dh, t->page));
}
