// The drawing state of the page: pen, brush, text colour, mix and clip
// records, and the caches of what the raster engine was last told so that
// unchanged state is not sent again.
#include <algorithm>
#include <cstring>
#include <vector>

#include "pagemodule/dspl.h"
#include "pagemodule/dspl_draw_shared.h"
#include "platform/base/kvendian.h"

namespace {

// Record colour (red in the low byte) as the engine's three bytes.
void Rgb(DWORD color, BYTE out[3]) {
  // Red goes first: 0x00332211 becomes the bytes 11, 22, 33 in hex.
  out[0] = BYTE(color);
  out[1] = BYTE(color >> 8);
  out[2] = BYTE(color >> 16);
}

}  // namespace

namespace kvdspl {

// Slot 0 is the main colour and any other value of which selects the second one. The cache changes
// only after the engine accepts the colour, so a refused one is sent again next time.
bool SetColor(DsplTable* t, DWORD color, DWORD which) {
  DWORD& cached = which ? t->cache.second : t->cache.color;
  if (cached == color) return true;
  BYTE rgb[3];
  Rgb(color, rgb);
  if (!EngineOk(t->rx.color(rgb, which, t->page))) return false;
  cached = color;
  return true;
}
bool SetRop(DsplTable* t, DWORD rop) {
  if (t->cache.rop == rop) return true;
  if (!EngineOk(t->rx.rop(rop, t->page))) return false;
  t->cache.rop = rop;
  return true;
}
// Makes the engine paint in plain colour again after a hatch, a pattern or a brush stroke. The
// cached kind becomes unknown, so the next ApplyBrush sends its pattern again.
bool PlainColour(DsplTable* t) {
  if (t->cache.brushOnPen != 1 && t->cache.brushKind != 2 && t->cache.brushKind != 3) return true;
  if (!EngineOk(t->rx.pattern(nullptr, 1, t->page))) return false;
  t->cache.brushOnPen = 0;
  t->cache.brushKind = kUnknown;
  return true;
}

// Sends the pen settings that differ from the cache. Returns 1 when the pen is ready, 0 for code
// 5, which has nothing to draw, and -1 when the engine refuses a call. With background set it
// prepares the gap pass of a styled pen.
int ApplyPen(DsplTable* t, bool background) {
  const WORD code = PenCode(t);
  // Code 7 is sent each time, because its lengths can change while the code stays the same.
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
      PtnRequest q{t->modelHigh, t->modelLow, t->xres, t->yres, t->pen.width, kPtnLineStyle, code, values};
      // Codes 1 to 4 get their lengths for this resolution from the pattern module. At most the 10
      // that values can hold are used, and a count of 0 leaves the line solid.
      count = std::min<DWORD>(t->getPattern(&q), 10);
      array = count ? values : nullptr;
    }
    std::vector<DWORD> framed;
    // A zero on each side swaps dashes and gaps: 4, 2 becomes 0, 4, 2, 0, which is an empty dash,
    // a gap of 4, then a dash of 2. The gap pass thereby paints just what the dash pass leaves
    // out.
    if (array && count && ((t->pen.styleFlags & 0x80) || background)) {
      framed.reserve(count + 2);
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
  // A width of 1 is sent as 0; other widths go as they are.
  DWORD width = t->pen.width == 1 ? 0 : t->pen.width;
  if (t->cache.width != width) {
    if (!EngineOk(t->rx.width(width, t->page))) return -1;
    t->cache.width = width;
  }
  const WORD caps = t->pen.styleFlags & 0x0F00, joins = t->pen.styleFlags & 0xF000;
  // The bits are those of the Windows pen styles: square caps (0x100) give 2, flat ones (0x200) 0,
  // and round ones, with neither bit, 1. Joins below follow the same scheme: bevel 1, miter 2,
  // round 0.
  DWORD cap = caps & 0x100 ? 2 : caps & 0x200 ? 0 : 1;
  if (t->cache.cap != cap) {
    if (!EngineOk(t->rx.cap(cap, t->page))) return -1;
    t->cache.cap = cap;
  }
  DWORD join = joins & 0x1000 ? 1 : joins & 0x2000 ? 2 : 0;
  if (t->cache.join != join) {
    if (!EngineOk(t->rx.join(join, t->page))) return -1;
    t->cache.join = join;
  }
  // The limit matters only for miter joins, and a limit of 0 leaves the engine's own in place.
  if (join == 2 && t->pen.miter && t->cache.miter != t->pen.miter) {
    if (!EngineOk(t->rx.miter(t->pen.miter, t->page))) return -1;
    t->cache.miter = t->pen.miter;
  }
  if (!SetColor(t, background ? t->pen.second : t->pen.color, 0)) return -1;
  return 1;
}

// Loads the brush into the engine and tells the caller what it found: 0 for a plain colour, 1 for
// the null brush, 2 for a hatch, 3 for a bitmap pattern, and -1 when the engine refuses a call.
// sameRop selects mode 1, in which the second colour is sent as well.
int ApplyBrush(DsplTable* t, bool sameRop) {
  int result = 0;
  DsplBrush& b = t->brush;
  DWORD mode = sameRop ? 1 : 0;
  DWORD color = b.color, second = b.second;
  // A bitmap brush is rebuilt on each call, since the cache holds only kind, hatch and mode and
  // cannot tell two bitmaps apart.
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
      // The first call, without a buffer, returns the size with the width in the high half:
      // 0x00200010 is 32 by 16. The second call fills the buffer.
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
      // Header, colour table and bits must all fit in the bytes DsplSetBrush copied; otherwise no
      // pattern is used and the brush paints its plain colour.
      if (b.patternBytes >= 24 && ReadBmp(b.pattern, bm) && 24 + uint64_t(bm.tableBytes) + bm.bitsBytes <= b.patternBytes) {
        const LONG rows = RowsPresent(bm);
        if (bm.format == 0) {
          pixels = Repack1(bm.bits, bm.rowBytes, rows, LONG(std::min<uint64_t>(bm.width, uint64_t(bm.rowBytes) * 8)), 0, 0,
                           bm.width, bm.height);
          img = RastImage{pixels.data(), bm.width, bm.height, (bm.width + 7) / 8, 1, nullptr, 0};
          pattern = &img;
          // A one-bit pattern takes both colours from its own table instead of the brush, and mode
          // 1 makes sure the second one is sent below.
          color = FromDevice(TableEntry(bm, 1));
          second = FromDevice(TableEntry(bm, 0));
          mode = 1;
          result = 3;
        } else if (bm.format == 1 || bm.format == 2 || bm.format == 5 || bm.format == 6 || bm.format == 7) {
          // Zero-filled, so rows and pixels that the bitmap's data does not reach stay 0.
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
                  // Two pixels share a byte, the left one in the high half: x 5 reads the low half
                  // of byte 2.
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
                  // Format 6 already has red first; the others here store blue first and are
                  // turned round.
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
      // A null pattern is sent too: it clears the previous one for a plain colour. img points into
      // pixels, which must therefore outlive this call.
      if (!EngineOk(t->rx.pattern(pattern, mode, t->page))) return -1;
      t->cache.brushOnPen = 0;
    }
    t->cache.brushKind = b.kind;
    t->cache.hatch = b.hatch;
    t->cache.brushMode = mode;
  } else {
    result = b.kind == 1 ? 1 : b.kind == 2 ? 2 : 0;
  }
  if (!SetColor(t, color, 0)) return -1;
  if (mode == 1 && !SetColor(t, second, 1)) return -1;
  return result;
}

}  // namespace kvdspl

using namespace kvdspl;

// Only stores the record; the engine hears of it when ApplyPen runs for a drawing. A user style,
// low four bits 7, has its count at byte 16 and its lengths from byte 20.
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
    if (n > 16) {
      // Up to 16 lengths fit inline; more go to a buffer that only grows. The old buffer is freed
      // after the new one is obtained, so a failed allocation leaves it intact with styleCount at
      // 0.
      if (n > p.styleCapacity) {
        auto* grown = static_cast<DWORD*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, n * sizeof(DWORD)));
        if (!grown) return FALSE;
        if (p.styleBuffer) GlobalFree(p.styleBuffer);
        p.styleBuffer = grown;
        p.styleCapacity = n;
      }
      dst = p.styleBuffer;
    }
    const bool geometric = rec[2] & 0x70;
    // Unless one of the 0x70 bits is set, lengths are scaled by the whole-number quotient: at 600
    // dpi the factor is 8, so 3 becomes 24.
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
  // The brush owns its copy of the pattern. The old one is freed and the pointer cleared before
  // anything can fail, so an early return leaves no stale pointer.
  if (b.pattern) GlobalFree(b.pattern);
  b.pattern = nullptr;
  b.patternBytes = 0;
  if (b.kind == 3) {
    DWORD n = kv::LoadLE32(rec + 12);
    if (n > 0x10000000) return FALSE;
    // An empty pattern still gets one byte, so the null test means only a failed allocation.
    // ApplyBrush later turns it down, having fewer than 24 bytes.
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

extern "C" BOOL DsplSetMix(JobContext* c, const BYTE* rec) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  t->mix = kv::LoadLE16(rec + 2);
  // The low byte is the foreground mix and the high byte the background mix: 0x0D07 gives 07 and
  // 0D.
  t->rop3Fore = DsplRop3FromRop2(BYTE(t->mix));
  t->rop3Back = DsplRop3FromRop2(BYTE(t->mix >> 8));
  return TRUE;
}

// With bit 0 set, clips to the record's rectangle, given in 32-bit or 16-bit coordinates; without
// it, returns to the clip saved by DsplEndPath.
extern "C" BOOL DsplClip(JobContext* c, const BYTE* rec) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  if (rec[1] & 0x01) {
    RECT r;
    if (rec[1] & 0x80)
      r = RECT{kv::LoadLES32(rec + 4), kv::LoadLES32(rec + 8), kv::LoadLES32(rec + 12), kv::LoadLES32(rec + 16)};
    else
      r = RECT{kv::LoadLES16(rec + 4), kv::LoadLES16(rec + 6), kv::LoadLES16(rec + 8), kv::LoadLES16(rec + 10)};
    if (!r.left && !r.top && !r.right && !r.bottom) return TRUE;
    // The same rectangle is not sent twice, but only while state 1 says that it is still the clip
    // in force.
    if (t->clipState == 1 && t->clipRectValid && std::memcmp(&r, &t->clipRect, sizeof r) == 0) return TRUE;
    LONG w = Extent(r.left, r.right), h = Extent(r.top, r.bottom);
    if (w && h) {
      if (!EngineOk(t->rx.rect(r.left, r.top, w, h, t->page))) return FALSE;
    } else {
      // A rectangle with no width or height becomes a closed path at a single point, so that
      // clipPath still has a path to work on.
      POINT q{r.left, r.top};
      if (!EngineOk(t->rx.moveTo(r.left, r.top, t->page)) || !EngineOk(t->rx.lineTo(&q, 1, t->page)) ||
          !EngineOk(t->rx.closeFigure(t->page)))
        return FALSE;
    }
    // The clip path has moved the engine's point, so the next record must not be joined to the old
    // one.
    t->lastKind = 0;
    if (!EngineOk(t->rx.clipPath(0, t->page))) return FALSE;
    t->clipState = 1;
    t->clipRect = r;
    t->clipRectValid = TRUE;
    return TRUE;
  }
  if (t->savedDepth > 0) {
    // Restoring uses up the saved state, so it is saved again at once and savedDepth stays
    // correct. The restore also undoes pen and brush settings, hence the cache reset.
    if (!EngineOk(t->rx.restore(t->page)) || !EngineOk(t->rx.save(t->page))) return FALSE;
    DsplInvalidateCaches(t);
    t->clipState = 3;
  }
  return TRUE;
}
