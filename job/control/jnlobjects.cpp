// Journal object classes: record lengths, bounds, payloads and the play of
// every record into the bound page module.
#include "job/control/jnlobjects.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "job/control/glyphs.h"
#include "job/control/imagegroup.h"
#include "job/control/pagejournal.h"
#include "platform/base/kvendian.h"

namespace {

// A coordinate of the short (16-bit) or long (32-bit) form.
inline LONG Coord(const BYTE* p, bool isLong, int index) {
  return isLong ? kv::LoadLES32(p + 4 * index) : kv::LoadLES16(p + 2 * index);
}
void PutCoord(BYTE* p, bool isLong, int index, LONG v) {
  if (isLong)
    kv::StoreLE32(p + 4 * index, static_cast<uint32_t>(v));
  else
    kv::StoreLE16(p + 2 * index, static_cast<uint16_t>(v));
}
DWORD Pad4(uint64_t n) { return static_cast<DWORD>((n + 3) & ~uint64_t{3}); }
bool jnlFits(int64_t v) { return v >= -0x7FFF && v <= 0x7FFF; }

bool Intersect(RECT* out, const RECT& a, const RECT& b) {
  out->left = std::max(a.left, b.left);
  out->top = std::max(a.top, b.top);
  out->right = std::min(a.right, b.right);
  out->bottom = std::min(a.bottom, b.bottom);
  if (out->left >= out->right || out->top >= out->bottom) {
    *out = RECT{0, 0, 0, 0};
    return false;
  }
  return true;
}
bool Meets(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
inline void GrowBox(RECT* r, LONG x, LONG y, bool* first) {
  if (*first) {
    *r = RECT{x, y, x, y};
    *first = false;
    return;
  }
  r->left = std::min(r->left, x);
  r->top = std::min(r->top, y);
  r->right = std::max(r->right, x);
  r->bottom = std::max(r->bottom, y);
}

PageModuleTable* Table(JobContext* c) { return JcTable(c); }

inline LONG Sat(int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// Grows a rectangle by g on every side, saturating.
void Grow(RECT* r, LONG g) {
  r->left = Sat(static_cast<int64_t>(r->left) - g);
  r->top = Sat(static_cast<int64_t>(r->top) - g);
  r->right = Sat(static_cast<int64_t>(r->right) + g);
  r->bottom = Sat(static_cast<int64_t>(r->bottom) + g);
}
bool Poster(const JobContext* c) { return (c->renderFlags & JCR_POSTER) != 0; }

// The offset of the poster tile being played, which the page coordinates of
// a record lose while it plays; false when there is none.
bool TileShift(const JobContext* c, const PageJournal* j, POINT* offset) {
  if (!Poster(c) || !j || (!j->tileOffset.x && !j->tileOffset.y)) return false;
  *offset = j->tileOffset;
  return true;
}

// Coordinate pairs moved by minus a tile offset, kept within the record's
// form: a point pushed beyond 16 bits stays as far off the sheet as the
// form reaches.
LONG FitForm(int64_t v, bool isLong) {
  return isLong ? Sat(v) : static_cast<LONG>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}
void MovePoints(BYTE* p, bool isLong, DWORD points, const POINT& by) {
  for (DWORD i = 0; i < points; ++i) {
    const int k = static_cast<int>(2 * i);
    PutCoord(p, isLong, k, FitForm(static_cast<int64_t>(Coord(p, isLong, k)) - by.x, isLong));
    PutCoord(p, isLong, k + 1, FitForm(static_cast<int64_t>(Coord(p, isLong, k + 1)) - by.y, isLong));
  }
}

// Bits per pixel of a bitmap format (the real depth of 16- and 32-bit ones).
DWORD FormatBits(WORD format) {
  switch (format) {
    case 0: return 1;
    case 1: return 4;
    case 2: case 3: return 8;
    case 4: return 16;
    case 5: case 6: return 24;
    case 7: return 32;
    default: return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Bitmaps

DWORD JcCheckBitmap(const BYTE* p, uint64_t length) {
  if (!p || length < 24) return 0;
  WORD format = kv::LoadLE16(p), sub = kv::LoadLE16(p + 2);
  LONG width = kv::LoadLES32(p + 4), height = kv::LoadLES32(p + 8);
  uint64_t rowBytes = kv::LoadLE32(p + 12), table = kv::LoadLE32(p + 16), bits = kv::LoadLE32(p + 20);
  DWORD bpp = FormatBits(format);
  if (!bpp || width < 0 || height < 0) return 0;
  if (24 + table + bits > length) return 0;
  if (sub == 1 || sub == 2) return bpp;  // run-length data: the module reads it by its length
  if (rowBytes * 8 < static_cast<uint64_t>(width) * bpp) return 0;
  if (rowBytes * static_cast<uint64_t>(height) > bits) return 0;
  if (sub == 3 && table < 12) return bpp;  // left unconverted, still readable
  return bpp;
}

namespace {

// Converts 16- or 32-bit pixels to 24-bit rows through masks (red, green,
// blue): each channel's field scaled to 0..255 (field x 255 / field's
// maximum). Writes header + pixels into `out`, the rows' padding zeroed.
void ConvertMasked(const BYTE* src, BYTE* out, DWORD bpp, const DWORD masks[3], DWORD outRow) {
  LONG width = kv::LoadLES32(src + 4), height = kv::LoadLES32(src + 8);
  DWORD rowBytes = kv::LoadLE32(src + 12), table = kv::LoadLE32(src + 16);
  const BYTE* pixels = src + 24 + table;
  std::memcpy(out, src, 24);
  kv::StoreLE16(out, static_cast<uint16_t>(5));
  kv::StoreLE16(out + 2, static_cast<uint16_t>(0));
  kv::StoreLE32(out + 12, static_cast<uint32_t>(static_cast<LONG>(outRow)));
  kv::StoreLE32(out + 16, static_cast<uint32_t>(0));
  kv::StoreLE32(out + 20, static_cast<uint32_t>(static_cast<LONG>(outRow * static_cast<DWORD>(height))));
  int shift[3];
  DWORD max[3];
  for (int k = 0; k < 3; ++k) {
    DWORD m = masks[k];
    shift[k] = 0;
    while (m && !(m & 1)) {
      m >>= 1;
      ++shift[k];
    }
    max[k] = m;
  }
  const size_t pixelBytes = 3 * static_cast<size_t>(width);
  BYTE* dst = out + 24;
  auto rowOf = [&](LONG y) { return pixels + static_cast<size_t>(y) * rowBytes; };
  auto outOf = [&](LONG y) {
    BYTE* o = dst + static_cast<size_t>(y) * outRow;
    std::memset(o + pixelBytes, 0, outRow - pixelBytes);
    return o;
  };
  if (bpp == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF) {
    // Eight-bit fields in blue, green, red order: the scale is 1, the
    // pixels' first three bytes are the 24-bit pixel.
    for (LONG y = 0; y < height; ++y) {
      const BYTE* row = rowOf(y);
      BYTE* o = outOf(y);
      LONG x = 0;
      if constexpr (std::endian::native == std::endian::little) {
        for (; x + 4 <= width; x += 4) {
          // Four pixels' twelve bytes in three words.
          uint32_t p[4], w[3];
          std::memcpy(p, row + 4 * x, sizeof p);
          w[0] = (p[0] & 0xFFFFFFu) | (p[1] << 24);
          w[1] = ((p[1] >> 8) & 0xFFFFu) | (p[2] << 16);
          w[2] = ((p[2] >> 16) & 0xFFu) | (p[3] << 8);
          std::memcpy(o + 3 * x, w, sizeof w);
        }
      }
      for (; x < width; ++x) {
        o[3 * x] = row[4 * x];
        o[3 * x + 1] = row[4 * x + 1];
        o[3 * x + 2] = row[4 * x + 2];
      }
    }
    return;
  }
  constexpr DWORD kLevelsMax = 1024;
  if (max[0] < kLevelsMax && max[1] < kLevelsMax && max[2] < kLevelsMax) {
    // Fields of up to ten bits: each field value's scaled level from a table.
    BYTE level[3][kLevelsMax];
    for (int k = 0; k < 3; ++k)
      for (DWORD i = 0; i <= max[k]; ++i) level[k][i] = max[k] ? static_cast<BYTE>(i * 255 / max[k]) : 0;
    for (LONG y = 0; y < height; ++y) {
      const BYTE* row = rowOf(y);
      BYTE* o = outOf(y);
      for (LONG x = 0; x < width; ++x) {
        DWORD v = bpp == 16 ? kv::LoadLE16(row + 2 * x) : kv::LoadLE32(row + 4 * x);
        o[3 * x] = level[2][(v >> shift[2]) & max[2]];      // blue
        o[3 * x + 1] = level[1][(v >> shift[1]) & max[1]];  // green
        o[3 * x + 2] = level[0][(v >> shift[0]) & max[0]];  // red
      }
    }
    return;
  }
  for (LONG y = 0; y < height; ++y) {
    const BYTE* row = rowOf(y);
    BYTE* o = outOf(y);
    for (LONG x = 0; x < width; ++x) {
      DWORD v = bpp == 16 ? kv::LoadLE16(row + 2 * x) : kv::LoadLE32(row + 4 * x);
      BYTE ch[3];
      for (int k = 0; k < 3; ++k) ch[k] = max[k] ? static_cast<BYTE>(((v >> shift[k]) & max[k]) * 255 / max[k]) : 0;
      o[3 * x] = ch[2];      // blue
      o[3 * x + 1] = ch[1];  // green
      o[3 * x + 2] = ch[0];  // red
    }
  }
}

}  // namespace

BOOL JcLoadBitmap(JobContext* c, BitmapData* d, uintptr_t payload, BYTE** baseCell, DWORD length, BOOL expand) {
  *d = BitmapData{};
  d->payload = payload;
  d->baseCell = baseCell;
  const BYTE* p = d->Bytes();
  DWORD bpp = JcCheckBitmap(p, length);
  if (!bpp) return FALSE;
  WORD format = kv::LoadLE16(p), sub = kv::LoadLE16(p + 2);
  LONG width = kv::LoadLES32(p + 4), height = kv::LoadLES32(p + 8);
  DWORD table = kv::LoadLE32(p + 16), bits = kv::LoadLE32(p + 20);
  d->size = 24 + table + bits;
  if ((format == 4 || format == 7) && (sub == 0 || (sub == 3 && table >= 12))) {
    DWORD masks[3];
    if (sub == 0) {
      // Plain 16- and 32-bit pixels hold blue in their low bits (5-5-5 and
      // 8-8-8), as format 5 holds blue in its first byte.
      if (format == 4) { masks[0] = 0x7C00; masks[1] = 0x3E0; masks[2] = 0x1F; }
      else { masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF; }
    } else {
      for (int k = 0; k < 3; ++k) masks[k] = kv::LoadLE32(p + 24 + 4 * k);
    }
    uint64_t outRow = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
    uint64_t total = 24 + outRow * static_cast<uint64_t>(height);
    if (total > 0x7FFFFFFF) return FALSE;
    // Every byte is written: the header, the pixels and the rows' padding.
    BYTE* out = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(total)));
    if (!out) {
      c->errorBits |= JCE_MEMORY;
      return FALSE;
    }
    ConvertMasked(p, out, bpp, masks, static_cast<DWORD>(outRow));
    d->payload = reinterpret_cast<uintptr_t>(out);
    d->baseCell = nullptr;
    d->size = static_cast<DWORD>(total);
    d->flags |= BMD_PRIVATE;
    return TRUE;
  }
  if (format == 2 && sub == 0 && expand) {
    uint64_t outRow = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
    uint64_t total = 24 + outRow * static_cast<uint64_t>(height);
    if (total > 0x7FFFFFFF) return FALSE;
    BYTE* out = static_cast<BYTE*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(total)));
    if (!out) {
      c->errorBits |= JCE_MEMORY;
      return FALSE;
    }
    std::memcpy(out, p, 24);
    kv::StoreLE16(out, static_cast<uint16_t>(5));
    kv::StoreLE16(out + 2, static_cast<uint16_t>(0));
    kv::StoreLE32(out + 12, static_cast<uint32_t>(static_cast<LONG>(outRow)));
    kv::StoreLE32(out + 16, static_cast<uint32_t>(0));
    kv::StoreLE32(out + 20, static_cast<uint32_t>(static_cast<LONG>(outRow * static_cast<uint64_t>(height))));
    const BYTE* palette = p + 24;
    const BYTE* pixels = p + 24 + table;
    DWORD rowBytes = kv::LoadLE32(p + 12);
    DWORD entries = table / 4;
    for (LONG y = 0; y < height; ++y) {
      const BYTE* row = pixels + static_cast<size_t>(y) * rowBytes;
      BYTE* o = out + 24 + static_cast<size_t>(y) * outRow;
      for (LONG x = 0; x < width; ++x) {
        DWORD i = row[x];
        if (i < entries) std::memcpy(o + 3 * x, palette + 4 * i, 3);  // an index beyond the palette stays black
      }
    }
    d->payload = reinterpret_cast<uintptr_t>(out);
    d->baseCell = nullptr;
    d->size = static_cast<DWORD>(total);
    d->flags |= BMD_PRIVATE | BMD_EXPANDED;
    return TRUE;
  }
  return TRUE;
}

void JcLightenBitmap(BYTE* p, DWORD length, DWORD percent, BOOL useColour, DWORD colour) {
  if (!JcCheckBitmap(p, length)) return;
  if (percent > 100) percent = 100;
  WORD format = kv::LoadLE16(p);
  LONG width = kv::LoadLES32(p + 4), height = kv::LoadLES32(p + 8);
  DWORD rowBytes = kv::LoadLE32(p + 12), table = kv::LoadLE32(p + 16);
  auto light = [percent](DWORD v) { return static_cast<BYTE>(255 - (255 - v) * percent / 100); };
  // Black in device order (blue, green, red) from the record colour.
  BYTE mark[3] = {light((colour >> 16) & 0xFF), light((colour >> 8) & 0xFF), light(colour & 0xFF)};
  auto lightenTriple = [&](BYTE* px) {
    if (useColour && px[0] == 0 && px[1] == 0 && px[2] == 0) {
      std::memcpy(px, mark, 3);
      return;
    }
    for (int k = 0; k < 3; ++k) px[k] = light(px[k]);
  };
  if (format <= 2) {
    for (DWORD i = 0; i + 4 <= table; i += 4) lightenTriple(p + 24 + i);
  } else if (format == 3) {
    BYTE* pixels = p + 24 + table;
    for (LONG y = 0; y < height; ++y)
      for (LONG x = 0; x < width; ++x) {
        BYTE& v = pixels[static_cast<size_t>(y) * rowBytes + x];
        v = (useColour && v == 0) ? mark[1] : light(v);
      }
  } else if (format == 5) {
    BYTE* pixels = p + 24 + table;
    for (LONG y = 0; y < height; ++y)
      for (LONG x = 0; x < width; ++x) lightenTriple(pixels + static_cast<size_t>(y) * rowBytes + 3 * x);
  }
}

void JcFreeBitmap(BitmapData* d) {
  if (d->flags & BMD_PRIVATE) GlobalFree(reinterpret_cast<void*>(d->payload));
  *d = BitmapData{};
}

// ---------------------------------------------------------------------------
// Base

PageJournal* JournalObject::Journal() const {
  for (int i = 0; i < 4; ++i)
    if (baseCell == &context->slotBase[i]) return context->slotJournal[i];
  DWORD s = context->currentSlot < 4 ? context->currentSlot : 0;
  return context->slotJournal[s];
}

// ---------------------------------------------------------------------------
// Text

BOOL JnlTextObject::Prepare() {
  const BYTE* r = Record();
  bool isLong = r[0] == kv::jnl::JNL_TEXTOUT32;
  bounds = RECT{Coord(r + 4, isLong, 0), Coord(r + 4, isLong, 1), Coord(r + 4, isLong, 2), Coord(r + 4, isLong, 3)};
  return TRUE;
}

BOOL JnlTextObject::Play() {
  PageModuleTable* t = Table(context);
  BYTE* r = Record();
  const bool isLong = r[0] == kv::jnl::JNL_TEXTOUT32;
  PFN_DsplTextRect slot = isLong ? t->DsplTextRect32 : t->DsplTextRect16;
  if (!slot) return FALSE;
  POINT tile;
  if (!TileShift(context, Journal(), &tile))
    return slot(context, r, extraAt ? r + extraAt : nullptr, opaqueAt ? r + opaqueAt : nullptr,
                runAt ? r + runAt : nullptr);
  // A poster tile plays a copy of the record whose rectangles and character
  // positions are moved onto the tile; the mapped record stays as it is for
  // the other tiles.
  BYTE local[512];
  BYTE* moved = recordSize <= sizeof local ? local : new (std::nothrow) BYTE[recordSize];
  if (!moved) return FALSE;
  std::memcpy(moved, r, recordSize);
  const DWORD point = isLong ? 8 : 4, rect = 2 * point;
  MovePoints(moved + 4, isLong, 2, tile);  // the background rectangle
  if (extraAt) {
    // Extra rectangles (underline and strike-out bars) behind the block's
    // length, style and orientation words, as many as the block holds.
    const uint64_t length = kv::LoadLE32(moved + extraAt), count = kv::LoadLE16(moved + extraAt + 10);
    const uint64_t fit = length >= 8 ? (length - 8) / rect : 0;
    MovePoints(moved + extraAt + 12, isLong, static_cast<DWORD>(2 * std::min(count, fit)), tile);
  }
  if (opaqueAt) MovePoints(moved + opaqueAt, isLong, 2, tile);
  if (runAt) {
    // Characters: minus their count, the font offset (relative, kept), then
    // {code, 0, position} each, as far as the record holds them.
    const int64_t n = kv::LoadLES32(moved + runAt);
    const DWORD entry = 4 + point, first = runAt + 4 + point;
    if (n < 0 && first <= recordSize) {
      const uint64_t chars = std::min<uint64_t>(static_cast<uint64_t>(-n), (recordSize - first) / entry);
      for (uint64_t i = 0; i < chars; ++i) MovePoints(moved + first + entry * i + 4, isLong, 1, tile);
    }
  }
  BOOL ok = slot(context, moved, extraAt ? moved + extraAt : nullptr, opaqueAt ? moved + opaqueAt : nullptr,
                 runAt ? moved + runAt : nullptr);
  if (moved != local) delete[] moved;
  return ok;
}

// ---------------------------------------------------------------------------
// Glyphs

BOOL JnlGlyphObject::Attach() {
  const BYTE* r = Record();
  bool isLong = r[0] == kv::jnl::JNL_GLYPHBMP32;
  DWORD head = isLong ? 16 : 8;
  LONG a = isLong ? kv::LoadLES32(r + 4) : kv::LoadLES16(r + 2);
  GlyphIndex* index = context->glyphIndex;
  if (a <= 0) {
    cacheNumber = static_cast<DWORD>(-static_cast<int64_t>(a)) & 0xFFFFFFFFu;
    if (a < 0 && index) {
      GlyphData* g = index->Get(cacheNumber);
      while (g && g->next) g = g->next;
      glyphData = g;
    }
    if (!glyphData) cacheNumber = 0;
    return TRUE;
  }
  glyphData = GlyphData::Create(context, recordOffset + head, baseCell, payloadBytes);
  if (!glyphData) return FALSE;
  cacheNumber = glyphData->Number();
  if (cacheNumber) {
    int put = index ? index->Put(glyphData, cacheNumber) : 0;
    if (put == -1) objectFlags |= JOF_REDEFINED;
    if (put == 0) {
      cacheNumber = 0;
    } else if (static_cast<DWORD>(glyphData->Width()) > context->moduleWordA ||
               static_cast<DWORD>(glyphData->Height()) > context->moduleWordB) {
      glyphData->ClearNumber();
    }
  }
  ownsGlyph = cacheNumber == 0;
  return TRUE;
}

JnlGlyphObject::~JnlGlyphObject() {
  if (ownsGlyph) delete glyphData;
}

BOOL JnlGlyphObject::Prepare() {
  const BYTE* r = Record();
  bool isLong = r[0] == kv::jnl::JNL_GLYPHBMP32;
  int64_t x = isLong ? kv::LoadLES32(r + 8) : kv::LoadLES16(r + 4);
  int64_t y = isLong ? kv::LoadLES32(r + 12) : kv::LoadLES16(r + 6);
  int64_t w = glyphData ? glyphData->Width() : 0, h = glyphData ? glyphData->Height() : 0;
  bounds = RECT{Sat(x), Sat(y), Sat(x + w), Sat(y + h)};
  return TRUE;
}

BOOL JnlGlyphObject::Play() {
  PageModuleTable* t = Table(context);
  BYTE* r = Record();
  PFN_DsplGlyph slot = r[0] == kv::jnl::JNL_GLYPHBMP32 ? t->DsplGlyph32 : t->DsplGlyph16;
  if (!slot || !glyphData) return FALSE;
  DWORD n = cacheNumber;
  GlyphCache* cache = t->glyphCache;
  GlyphIndex* index = context->glyphIndex;
  if (n) {
    DWORD hint = 0;
    // A redefinition replaces the previous glyph of its number once, in the
    // last band. The old glyph stays alive with the journal: objects before
    // this one may draw it again on the next poster tile.
    if ((context->renderFlags & JCR_LAST_BAND) && (objectFlags & JOF_REDEFINED) && !retiredDone && index) {
      retiredDone = true;
      GlyphData* old = index->Get(n);
      if (old && old != glyphData) {
        GlyphData* successor = old->next;
        if (old->Held()) {
          hint = old->Number();
          old->MarkRealised();
        }
        index->Put(nullptr, n);
        old->next = nullptr;
        // The page module lets go of the old glyph before it is retired, so
        // that no cache entry refers to it.
        if (hint && cache) cache->Evict(static_cast<LONG>(hint) - 1);
        if (PageJournal* j = Journal()) j->Retire(old); else delete old;
        index->Put(successor, n);
      }
    }
    if (cache) cache->Use(glyphData, hint);
  }
  // A poster tile plays a copy of the head whose position is moved onto the
  // tile, as paths, clips and images are.
  POINT tile;
  if (!TileShift(context, Journal(), &tile)) return slot(context, r, glyphData->Payload());
  const bool isLong = r[0] == kv::jnl::JNL_GLYPHBMP32;
  BYTE head[16];
  std::memcpy(head, r, isLong ? 16 : 8);
  MovePoints(head + (isLong ? 8 : 4), isLong, 1, tile);
  return slot(context, head, glyphData->Payload());
}

// ---------------------------------------------------------------------------
// Paths

BeginPathObject::BeginPathObject(uintptr_t offset, JobContext* c, BYTE** baseCell)
    : JournalObject(offset, c, baseCell) {
  objectFlags = JOF_GROUP;
  ++c->pathDepth;
}

BOOL BeginPathObject::Prepare() {
  const BYTE* r = Record();
  if (!(r[1] & 0x1)) return TRUE;
  bool isLong = (r[1] & 0x80) != 0;
  bounds = RECT{Coord(r + 4, isLong, 0), Coord(r + 4, isLong, 1), Coord(r + 4, isLong, 2), Coord(r + 4, isLong, 3)};
  context->openPath = this;
  if (context->bandCount == 0) context->bandCount = 1;
  DWORD w = context->docHeader.sheetWidth, h = context->docHeader.sheetHeight;
  bool alongWidth = w >= h;
  int64_t longer = alongWidth ? w : h;
  int64_t extent = alongWidth ? static_cast<int64_t>(bounds.right) - bounds.left
                              : static_cast<int64_t>(bounds.bottom) - bounds.top;
  if (extent < 0) extent = -extent;
  if (longer / context->bandCount * 5 < extent) context->pathState |= JCP_LONG_PATH;
  return TRUE;
}

BOOL BeginPathObject::Query() { return (Record()[1] & 0x40) != 0; }

BOOL BeginPathObject::Play() {
  PageModuleTable* t = Table(context);
  if (!t->DsplBeginPath || !t->DsplBeginPath(context, Record())) return FALSE;
  PageJournal* j = Journal();
  if (j && j->objectList) ++context->pathDepth;
  return TRUE;
}

PathDataObject::PathDataObject(uintptr_t offset, JobContext* c, BYTE** baseCell)
    : JournalObject(offset, c, baseCell) {
  if (c->pathDepth > 0) objectFlags = JOF_GROUP;
}

BOOL PathDataObject::Prepare() {
  const BYTE* r = Record();
  bool isLong = (r[1] & 0x80) != 0;
  WORD kind = kv::LoadLE16(r + 2);
  DWORD n = kv::LoadLE32(r + 4);
  const BYTE* pts = r + 8;
  auto px = [&](DWORD i) { return Coord(pts, isLong, static_cast<int>(2 * i)); };
  auto py = [&](DWORD i) { return Coord(pts, isLong, static_cast<int>(2 * i + 1)); };
  RECT box{};
  bool first = true;
  switch (kind) {
    case 1: case 18: case 20: case 22:
      for (DWORD i = 0; i < n; ++i) GrowBox(&box, px(i), py(i), &first);
      break;
    case 3: case 6: case 7: case 23: case 39: case 72:
      for (DWORD i = 0; i < n && i < 2; ++i) GrowBox(&box, px(i), py(i), &first);
      break;
    case 4:
      if (n >= 1) {
        LONG row = py(0);
        for (DWORD i = 1; i < n; ++i) {
          GrowBox(&box, px(i), row, &first);
          GrowBox(&box, py(i), row, &first);
        }
      }
      break;
    case 5: {
      size_t pos = 8;
      for (DWORD i = 0; i < n; ++i) {
        LONG v = kv::LoadLES16(r + pos);
        LONG firstRow = kv::LoadLES16(r + pos + 2), endRow = kv::LoadLES16(r + pos + 4);
        for (LONG k = 0; k < v; ++k) {
          LONG x = kv::LoadLES16(r + pos + 6 + 2 * k);
          GrowBox(&box, x, firstRow, &first);
          GrowBox(&box, x, endRow, &first);
        }
        pos += 2 * static_cast<size_t>(v) + 8;
      }
      break;
    }
    case 256:
      if (n >= 1) box = RECT{px(0), py(0), Sat(static_cast<int64_t>(px(0)) + 1), Sat(static_cast<int64_t>(py(0)) + 1)};
      break;
    case 16404: case 16406: {
      uint64_t total = 0;
      for (DWORD i = 0; i < n; ++i) total += kv::LoadLE32(r + 8 + 4 * i);
      const BYTE* fp = r + 8 + 4 * static_cast<size_t>(n);
      for (uint64_t i = 0; i < total; ++i)
        GrowBox(&box, Coord(fp, isLong, static_cast<int>(2 * i)), Coord(fp, isLong, static_cast<int>(2 * i + 1)),
                &first);
      break;
    }
    default:
      break;
  }
  bounds = box;
  if (context->pathDepth > 0 && (kind == 18 || kind == 1) && (context->pathState & JCP_LONG_PATH)) {
    objectFlags |= JOF_NEEDS_BOUNDS;
    if (r[1] & 0x2) {
      objectFlags |= JOF_BOUNDS_SOURCE;
      ++context->boundedCount;
    }
    if (r[1] & 0x1) {
      context->pathBounds = box;
    } else {
      RECT& pb = context->pathBounds;
      pb.left = std::min(pb.left, box.left);
      pb.top = std::min(pb.top, box.top);
      pb.right = std::max(pb.right, box.right);
      pb.bottom = std::max(pb.bottom, box.bottom);
    }
    bounds = context->pathBounds;
  }
  if ((r[1] & 0x4) && !context->openPath) Grow(&bounds, context->penHalfWidth);
  return TRUE;
}

BOOL PathDataObject::Play() {
  PageModuleTable* t = Table(context);
  BYTE* r = Record();
  if (!t->DsplDrawOutput) return FALSE;
  if (r[1] & 0x2) context->pathState |= JCP_CLIP_PATH_ENDED;
  PageJournal* j = Journal();
  bool shift = Poster(context) && j && (j->tileOffset.x || j->tileOffset.y);
  bool isLong = (r[1] & 0x80) != 0;
  WORD kind = kv::LoadLE16(r + 2);
  DWORD n = kv::LoadLE32(r + 4);
  // Only plain point lists are moved for a tile.
  bool plain = kind != 5 && kind != 4 && kind != 16404 && kind != 16406;
  auto move = [&](LONG dx, LONG dy) {
    for (DWORD i = 0; i < n; ++i) {
      PutCoord(r + 8, isLong, static_cast<int>(2 * i), Coord(r + 8, isLong, static_cast<int>(2 * i)) + dx);
      PutCoord(r + 8, isLong, static_cast<int>(2 * i + 1), Coord(r + 8, isLong, static_cast<int>(2 * i + 1)) + dy);
    }
  };
  if (shift && plain) move(-j->tileOffset.x, -j->tileOffset.y);
  BOOL ok = t->DsplDrawOutput(context, r, r + 8);
  if (shift && plain) move(j->tileOffset.x, j->tileOffset.y);
  return ok;
}

EndPathObject::EndPathObject(uintptr_t offset, JobContext* c, BYTE** baseCell) : JournalObject(offset, c, baseCell) {
  objectFlags = JOF_GROUP | JOF_GROUP_END;
  if (c->pathDepth > 0) --c->pathDepth;
}

BOOL EndPathObject::Prepare() {
  context->pathState &= ~JCP_LONG_PATH;
  if ((Record()[1] & 0x4) && context->openPath) {
    Grow(&static_cast<JournalObject*>(context->openPath)->bounds, context->penHalfWidth);
  }
  context->openPath = nullptr;
  return TRUE;
}

BOOL EndPathObject::Play() {
  PageModuleTable* t = Table(context);
  if (!t->DsplEndPath || !t->DsplEndPath(context, Record())) return FALSE;
  PageJournal* j = Journal();
  if (j && j->objectList && context->pathDepth > 0) --context->pathDepth;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Images

bool JnlImageObject::IsLong() const { return Record()[0] == kv::jnl::JNL_BITBLT32; }

SIZE JnlImageObject::DestExtent() const {
  const BYTE* r = Record();
  bool l = IsLong();
  return SIZE{Sat(static_cast<int64_t>(Coord(r + 4, l, 2)) - Coord(r + 4, l, 0)),
              Sat(static_cast<int64_t>(Coord(r + 4, l, 3)) - Coord(r + 4, l, 1))};
}

SIZE JnlImageObject::SourceExtent() const {
  if (!sourceRectAt) return SIZE{0, 0};
  const BYTE* r = Record() + sourceRectAt;
  bool l = IsLong();
  return SIZE{Sat(static_cast<int64_t>(Coord(r, l, 2)) - Coord(r, l, 0)),
              Sat(static_cast<int64_t>(Coord(r, l, 3)) - Coord(r, l, 1))};
}

POINT JnlImageObject::SourceOrigin() const {
  if (!sourceRectAt) return POINT{0, 0};
  const BYTE* r = Record() + sourceRectAt;
  return POINT{Coord(r, IsLong(), 0), Coord(r, IsLong(), 1)};
}

void JnlImageObject::ScaleRatios(LONG* x, LONG* y) const {
  SIZE d = DestExtent(), s = SourceExtent();
  auto ratio = [](int64_t dst, int64_t src) -> LONG {
    if (src == 0) return 0;
    return Sat((std::abs(dst) * 50000 + std::abs(src) / 2) / std::abs(src));
  };
  *x = ratio(d.cx, s.cx);
  *y = ratio(d.cy, s.cy);
}

BOOL JnlImageObject::LoadBits() {
  if (sourceAt) {
    if (context->pathDepth > 0) {
      if (!JcCheckBitmap(Record() + sourceAt, sourceLength)) return FALSE;
    } else if (!JcLoadBitmap(context, &source, recordOffset + sourceAt, baseCell, sourceLength, TRUE)) {
      return FALSE;
    }
  }
  if (maskAt && !JcCheckBitmap(Record() + maskAt, maskLength)) return FALSE;
  if (maskAt) {
    mask.payload = recordOffset + maskAt;
    mask.baseCell = baseCell;
    mask.size = maskLength;
  }
  return TRUE;
}

JnlImageObject::~JnlImageObject() {
  if (share) GlobalFree(share);
  JcFreeBitmap(&source);
}

BOOL JnlImageObject::Prepare() {
  const BYTE* r = Record();
  bool isLong = IsLong();
  bounds = RECT{Coord(r + 4, isLong, 0), Coord(r + 4, isLong, 1), Coord(r + 4, isLong, 2), Coord(r + 4, isLong, 3)};
  anchor = POINT{bounds.left, bounds.top};
  return TRUE;
}

BOOL JnlImageObject::Play() {
  PageModuleTable* t = Table(context);
  BYTE* r = Record();
  bool isLong = IsLong();
  PFN_DsplImage slot = isLong ? t->DsplImageB : t->DsplImageA;
  if (!slot) return FALSE;
  PageJournal* j = Journal();
  BYTE* src = source.Bytes();
  BYTE* srcRect = sourceRectAt ? r + sourceRectAt : nullptr;
  BYTE* maskBytes = maskAt ? r + maskAt : nullptr;
  BYTE* maskOrigin = maskOriginAt ? r + maskOriginAt : nullptr;
  BYTE* dst = r + 4;
  LONG saved[4];
  for (int i = 0; i < 4; ++i) saved[i] = Coord(dst, isLong, i);
  if (!src || maskAt || !srcRect) {
    bool shift = Poster(context) && j && (j->tileOffset.x || j->tileOffset.y);
    if (shift) {
      PutCoord(dst, isLong, 0, saved[0] - j->tileOffset.x);
      PutCoord(dst, isLong, 1, saved[1] - j->tileOffset.y);
      PutCoord(dst, isLong, 2, saved[2] - j->tileOffset.x);
      PutCoord(dst, isLong, 3, saved[3] - j->tileOffset.y);
    }
    BOOL ok = slot(context, r, src, srcRect, maskBytes, maskOrigin);
    if (shift)
      for (int i = 0; i < 4; ++i) PutCoord(dst, isLong, i, saved[i]);
    return ok;
  }
  // Source bitmap without mask: crop the blit to the tile and the sheet.
  LONG ssaved[4];
  for (int i = 0; i < 4; ++i) ssaved[i] = Coord(srcRect, isLong, i);
  // A member of a combined image plays its share of the enhanced picture.
  BYTE* enhanced = groupNode && j && j->imageGroup ? static_cast<ImageGroup*>(j->imageGroup)->Share(this) : nullptr;
  LONG cur[4] = {ssaved[0], ssaved[1], ssaved[2], ssaved[3]};
  if (enhanced) {
    const LONG w = kv::LoadLES32(enhanced + 4), h = kv::LoadLES32(enhanced + 8);
    if (isLong || (jnlFits(w) && jnlFits(h))) {
      src = enhanced;
      cur[0] = cur[1] = 0;
      cur[2] = w;
      cur[3] = h;
      for (int i = 0; i < 4; ++i) PutCoord(srcRect, isLong, i, cur[i]);
    }
  }
  int64_t sx = cur[0], sy = cur[1], sw = std::abs(static_cast<int64_t>(cur[2]) - cur[0]),
          sh = std::abs(static_cast<int64_t>(cur[3]) - cur[1]);
  int64_t dx = saved[0], dy = saved[1], dw = std::abs(static_cast<int64_t>(saved[2]) - saved[0]),
          dh = std::abs(static_cast<int64_t>(saved[3]) - saved[1]);
  WORD sub = kv::LoadLE16(src + 2);
  if (sub != 5 && sub != 10 && sub != 11 && dw > 0 && dh > 0) {
    int64_t rx = (sw * 50000 + dw / 2) / dw, ry = (sh * 50000 + dh / 2) / dh;
    auto cut = [](int64_t ratio, int64_t n) -> int64_t {
      __int128 v = (static_cast<__int128>(ratio) * n + 25000) / 50000;
      return v > INT64_MAX / 4 ? INT64_MAX / 4 : v < INT64_MIN / 4 ? INT64_MIN / 4 : static_cast<int64_t>(v);
    };
    int64_t ox = j ? j->pageOffset.x : 0, oy = j ? j->pageOffset.y : 0;
    int64_t tx = 0, ty = 0;
    if (Poster(context) && j) {
      tx = j->tileOffset.x - ox;
      ty = j->tileOffset.y - oy;
    } else {
      ox = oy = 0;
    }
    int64_t W = context->docHeader.sheetWidth, H = context->docHeader.sheetHeight;
    bool nothing = false;
    // (a), (b): the part before the tile.
    if (tx > dx) {
      int64_t c = cut(rx, tx - dx);
      sx += c;
      sw -= c;
    }
    if (ty > dy) {
      int64_t c = cut(ry, ty - dy);
      sy += c;
      sh -= c;
    }
    if (sw < 0 || sh < 0) nothing = true;
    if (dx + dw < tx || dy + dh < ty) nothing = true;
    if (dx < tx) {
      dw = dx + dw - tx;
      dx = -ox;
    }
    if (dy < ty) {
      dh = dy + dh - ty;
      dy = -oy;
    }
    // (c): tiles past the first column and row.
    if (Poster(context) && j) {
      DWORD k = context->tileCount == 16 ? 4 : context->tileCount == 9 ? 3 : context->tileCount == 4 ? 2 : 1;
      if (j->tileIndex % k != 0 && dx >= tx) dx = dx - tx - ox;
      if (j->tileIndex / k != 0 && dy >= ty) dy = dy - ty - oy;
    }
    // (d): beyond the right and bottom edges.
    int64_t over = dx + dw - W - ox;
    if (over > 0) {
      dw -= over;
      sw -= cut(rx, over);
      if (dw < 1) dw = sw = 0;
    }
    over = dy + dh - H - oy;
    if (over > 0) {
      dh -= over;
      sh -= cut(ry, over);
      if (dh < 1) dh = sh = 0;
    }
    auto restoreSource = [&] {
      for (int i = 0; i < 4; ++i) PutCoord(srcRect, isLong, i, ssaved[i]);
    };
    if (nothing || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) {
      restoreSource();
      return TRUE;
    }
    if (!isLong && (!jnlFits(dx) || !jnlFits(dy) || !jnlFits(dx + dw) || !jnlFits(dy + dh))) {
      restoreSource();
      return TRUE;
    }
    LONG nd[4] = {Sat(dx), Sat(dy), Sat(dx + dw), Sat(dy + dh)};
    LONG ns[4] = {Sat(sx), Sat(sy), Sat(sx + sw), Sat(sy + sh)};
    for (int i = 0; i < 4; ++i) {
      if (nd[i] != saved[i]) PutCoord(dst, isLong, i, nd[i]);
      if (ns[i] != cur[i]) PutCoord(srcRect, isLong, i, ns[i]);
    }
  }
  BOOL ok = slot(context, r, src, srcRect, maskBytes, maskOrigin);
  for (int i = 0; i < 4; ++i) {
    PutCoord(dst, isLong, i, saved[i]);
    PutCoord(srcRect, isLong, i, ssaved[i]);
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Clips

BOOL ClipObject::Prepare() {
  PageJournal* j = Journal();
  RECT page{0, 0, static_cast<LONG>(context->docHeader.printableWidth),
            static_cast<LONG>(context->docHeader.printableHeight)};
  if (j) Intersect(&bounds, page, j->clipRect); else bounds = page;
  return TRUE;
}

BOOL ClipObject::Play() {
  PageModuleTable* t = Table(context);
  if (!t->DsplClip) return FALSE;
  BYTE* r = Record();
  if (!(r[1] & 0x1)) {
    if (context->pathState & JCP_CLIP_PATH_ENDED) return t->DsplClip(context, r);
    BYTE empty[12] = {kv::jnl::JNL_CLIP, 1, 0, 0};
    kv::StoreLE16(empty + 4, static_cast<uint16_t>(-1));
    kv::StoreLE16(empty + 6, static_cast<uint16_t>(-1));
    return t->DsplClip(context, empty);
  }
  bool isLong = (r[1] & 0x80) != 0;
  PageJournal* j = Journal();
  LONG saved[4];
  for (int i = 0; i < 4; ++i) saved[i] = Coord(r + 4, isLong, i);
  RECT rect{saved[0], saved[1], saved[2], saved[3]};
  RECT clip = j ? j->clipRect : rect;
  RECT result;
  if (!Intersect(&result, rect, clip)) {
    objectFlags |= JOF_SUSPEND;
    return TRUE;
  }
  objectFlags &= ~JOF_SUSPEND;
  bool poster = Poster(context) && j;
  if (poster) {
    result.left = Sat(static_cast<int64_t>(result.left) - j->tileOffset.x);
    result.right = Sat(static_cast<int64_t>(result.right) - j->tileOffset.x);
    result.top = Sat(static_cast<int64_t>(result.top) - j->tileOffset.y);
    result.bottom = Sat(static_cast<int64_t>(result.bottom) - j->tileOffset.y);
  }
  if ((context->renderFlags & JCR_BANDED) && j && !(context->renderFlags & JCR_LAST_BAND)) {
    RECT moved{Sat(static_cast<int64_t>(result.left) + j->pageOffset.x),
               Sat(static_cast<int64_t>(result.top) + j->pageOffset.y),
               Sat(static_cast<int64_t>(result.right) + j->pageOffset.x),
               Sat(static_cast<int64_t>(result.bottom) + j->pageOffset.y)};
    if (!Meets(moved, j->bandRect)) {
      objectFlags |= JOF_SUSPEND;
      j->journalFlags |= PJ_SKIP_BAND;
      return TRUE;
    }
  }
  LONG nr[4] = {result.left, result.top, result.right, result.bottom};
  if (!isLong) {
    for (LONG& v : nr) v = std::clamp<LONG>(v, -0x7FFF, 0x7FFF);
  }
  for (int i = 0; i < 4; ++i)
    if (nr[i] != saved[i]) PutCoord(r + 4, isLong, i, nr[i]);
  BOOL ok = t->DsplClip(context, r);
  if (poster)
    for (int i = 0; i < 4; ++i) PutCoord(r + 4, isLong, i, saved[i]);
  return ok;
}

BOOL ResetClipObject::Play() {
  PageModuleTable* t = Table(context);
  if (!t->DsplClip) return FALSE;
  PageJournal* j = Journal();
  RECT c = j ? j->clipRect : RECT{};
  if (Poster(context) && j) {
    c.left -= j->tileOffset.x;
    c.right -= j->tileOffset.x;
    c.top -= j->tileOffset.y;
    c.bottom -= j->tileOffset.y;
  }
  BYTE rec[20] = {kv::jnl::JNL_CLIP, 0x81, 0, 0};
  kv::StoreLE32(rec + 4, static_cast<uint32_t>(c.left));
  kv::StoreLE32(rec + 8, static_cast<uint32_t>(c.top));
  kv::StoreLE32(rec + 12, static_cast<uint32_t>(c.right));
  kv::StoreLE32(rec + 16, static_cast<uint32_t>(c.bottom));
  return t->DsplClip(context, rec);
}

// ---------------------------------------------------------------------------
// State records

BOOL SetPenObject::Prepare() {
  const BYTE* r = Record();
  int64_t a = kv::LoadLE16(r + 4), w = kv::LoadLE16(r + 6);
  context->penHalfWidth = Sat(a < 2 ? w / 2 : a * w / 2);
  return TRUE;
}

BOOL SetPenObject::Play() {
  PageModuleTable* t = Table(context);
  return t->DsplSetPen && t->DsplSetPen(context, Record());
}

BOOL SetBrushObject::Attach() {
  const BYTE* r = Record();
  if (r[2] != 3) return TRUE;
  DWORD L = kv::LoadLE32(r + 12);
  DWORD bpp = JcCheckBitmap(r + 16, L);
  if (!bpp) return FALSE;
  WORD res = context->docHeader.Devmode().resolutionX;
  WORD sub = kv::LoadLE16(r + 18);
  if (res < 300 || sub == 1 || sub == 2) return TRUE;
  uint64_t k = (res / 300) * 2;
  const BYTE* h = r + 16;
  uint64_t width = static_cast<uint64_t>(kv::LoadLES32(h + 4)), height = static_cast<uint64_t>(kv::LoadLES32(h + 8));
  uint64_t rowBytes = kv::LoadLE32(h + 12), table = kv::LoadLE32(h + 16);
  uint64_t newWidth = width * k, newHeight = height * k;
  uint64_t newRow = (newWidth * bpp + 7) / 8;
  uint64_t image = newRow * newHeight;
  uint64_t newL = 24 + table + image;
  uint64_t total = Pad4(16 + newL);
  if (newWidth > 0x7FFFFFFF || newHeight > 0x7FFFFFFF || total > (64u << 20)) return FALSE;
  copy = static_cast<BYTE*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(total)));
  if (!copy) {
    context->errorBits |= JCE_MEMORY;
    return FALSE;
  }
  std::memcpy(copy, r, 16 + 24 + static_cast<size_t>(table));
  kv::StoreLE32(copy + 12, static_cast<uint32_t>(static_cast<LONG>(newL)));
  BYTE* nh = copy + 16;
  kv::StoreLE32(nh + 4, static_cast<uint32_t>(static_cast<LONG>(newWidth)));
  kv::StoreLE32(nh + 8, static_cast<uint32_t>(static_cast<LONG>(newHeight)));
  kv::StoreLE32(nh + 12, static_cast<uint32_t>(static_cast<LONG>(newRow)));
  kv::StoreLE32(nh + 20, static_cast<uint32_t>(static_cast<LONG>(image)));
  const BYTE* pixels = h + 24 + table;
  BYTE* out = nh + 24 + table;
  for (uint64_t y = 0; y < height; ++y) {
    const BYTE* row = pixels + y * rowBytes;
    BYTE* o = out + y * k * newRow;
    if (bpp >= 8) {
      DWORD bytes = bpp / 8;
      for (uint64_t x = 0; x < width; ++x)
        for (uint64_t i = 0; i < k; ++i) std::memcpy(o + (x * k + i) * bytes, row + x * bytes, bytes);
    } else {
      DWORD mask = (1u << bpp) - 1;
      for (uint64_t x = 0; x < width; ++x) {
        uint64_t bit = x * bpp;
        DWORD v = (row[bit / 8] >> (8 - bpp - bit % 8)) & mask;
        for (uint64_t i = 0; i < k; ++i) {
          uint64_t nb = (x * k + i) * bpp;
          o[nb / 8] = static_cast<BYTE>(o[nb / 8] | (v << (8 - bpp - nb % 8)));
        }
      }
    }
    for (uint64_t i = 1; i < k; ++i) std::memcpy(o + i * newRow, o, static_cast<size_t>(newRow));
  }
  objectFlags |= JOF_PRIVATE_RECORD;
  return TRUE;
}

SetBrushObject::~SetBrushObject() {
  if (copy) GlobalFree(copy);
}

BOOL SetBrushObject::Play() {
  PageModuleTable* t = Table(context);
  return t->DsplSetBrush && t->DsplSetBrush(context, copy ? copy : Record());
}

BOOL SimpleStateObject::Play() {
  PageModuleTable* t = Table(context);
  PFN_DsplSetState s = slot_ == kSlotSetTextColor ? t->DsplSetTextColor : t->DsplSetMix;
  return s && s(context, Record());
}

// ---------------------------------------------------------------------------
// Factory

bool JcIsDrawingKind(BYTE kind) {
  switch (kind) {
    case kv::jnl::JNL_TEXTOUT16: case kv::jnl::JNL_TEXTOUT32:
    case kv::jnl::JNL_GLYPHBMP16: case kv::jnl::JNL_GLYPHBMP32:
    case kv::jnl::JNL_BEGINPATH: case kv::jnl::JNL_PATHDATA: case kv::jnl::JNL_ENDPATH:
    case kv::jnl::JNL_BITBLT16: case kv::jnl::JNL_BITBLT32:
    case kv::jnl::JNL_SETPEN: case kv::jnl::JNL_SETBRUSH: case kv::jnl::JNL_SETTEXTCOLOR: case kv::jnl::JNL_SETROP2MIX:
      return true;
    default:
      return false;
  }
}

BOOL JcPlayRecord(JobContext* c, const BYTE* record, size_t size) {
  JcRecordStatus status;
  JournalObject* o = JcMakeObject(c, reinterpret_cast<uintptr_t>(record), nullptr, size, &status);
  if (!o) {
    if (status == JcRecordStatus::NoMemory) c->errorBits |= JCE_MEMORY;
    return FALSE;
  }
  BOOL ok = o->Prepare() && o->Play();
  delete o;
  return ok;
}

JournalObject* JcMakeObject(JobContext* c, uintptr_t offset, BYTE** cell, size_t available, JcRecordStatus* status,
                            JcArena* arena) {
  using namespace kv::jnl;
  *status = JcRecordStatus::Ok;
  const BYTE* record = cell ? *cell + offset : reinterpret_cast<const BYTE*>(offset);
  // Raw printer bytes never reach a page: the player has no object for them.
  if (!record || available == 0 || record[0] == JNL_PASSTHROUGH) {
    *status = record && available ? JcRecordStatus::UnknownKind : JcRecordStatus::Malformed;
    return nullptr;
  }
  JnlLayout at;
  if (const JnlStatus read = JnlRecordLayout(record, available, &at); read != JnlStatus::Ok) {
    *status = read == JnlStatus::UnknownKind ? JcRecordStatus::UnknownKind : JcRecordStatus::Malformed;
    return nullptr;
  }
  JournalObject* o = nullptr;
  switch (at.kind) {
    case JNL_STARTDOC: case JNL_RESETDOC: case JNL_STARTPAGE: case JNL_ENDPAGE: case JNL_RESERVED21:
    case JNL_RESERVED22:
      o = new (c, arena) StructuralObject(offset, c, cell);
      break;
    case JNL_TEXTOUT16: case JNL_TEXTOUT32:
      if (auto* t = new (c, arena) JnlTextObject(offset, c, cell)) {
        t->extraAt = at.extraAt;
        t->opaqueAt = at.opaqueAt;
        t->runAt = at.runAt;
        o = t;
      }
      break;
    case JNL_GLYPHBMP16: case JNL_GLYPHBMP32:
      if (auto* g = new (c, arena) JnlGlyphObject(offset, c, cell)) {
        g->payloadBytes = at.payloadBytes;
        o = g;
      }
      break;
    case JNL_BEGINPATH: o = new (c, arena) BeginPathObject(offset, c, cell); break;
    case JNL_PATHDATA: o = new (c, arena) PathDataObject(offset, c, cell); break;
    case JNL_ENDPATH: o = new (c, arena) EndPathObject(offset, c, cell); break;
    case JNL_BITBLT16: case JNL_BITBLT32:
      if (auto* image = new (c, arena) JnlImageObject(offset, c, cell)) {
        image->sourceRectAt = at.sourceRectAt;
        image->sourceAt = at.sourceAt;
        image->sourceLength = at.sourceBytes;
        image->maskOriginAt = at.maskOriginAt;
        image->maskAt = at.maskAt;
        image->maskLength = at.maskBytes;
        o = image;
      }
      break;
    case JNL_CLIP: o = new (c, arena) ClipObject(offset, c, cell); break;
    case JNL_RESETCLIP: o = new (c, arena) ResetClipObject(offset, c, cell); break;
    case JNL_SETPEN: o = new (c, arena) SetPenObject(offset, c, cell); break;
    case JNL_SETBRUSH: o = new (c, arena) SetBrushObject(offset, c, cell); break;
    case JNL_SETTEXTCOLOR: o = new (c, arena) SimpleStateObject(offset, c, cell, kSlotSetTextColor); break;
    case JNL_SETROP2MIX: o = new (c, arena) SimpleStateObject(offset, c, cell, kSlotSetMix); break;
    default:
      *status = JcRecordStatus::UnknownKind;
      return nullptr;
  }
  if (!o) {
    *status = JcRecordStatus::NoMemory;
    return nullptr;
  }
  o->recordSize = at.length;
  if (!o->Attach()) {
    delete o;
    *status = JcRecordStatus::Malformed;
    return nullptr;
  }
  return o;
}
