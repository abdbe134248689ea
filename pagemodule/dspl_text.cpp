// Text: the opaque rectangle behind a run and the glyphs the engine holds.
#include <algorithm>
#include <cstring>

#include "pagemodule/dspl.h"
#include "pagemodule/dspl_draw_shared.h"
#include "platform/base/kvendian.h"

using namespace kvdspl;

// Both record widths end in the same fill; only the layout differs. The short form has four 16-bit
// edges and its colour at byte 8, the long form four 32-bit edges and its colour at byte 16. A
// missing or empty rectangle counts as success.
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
  LONG w = Extent(r.left, r.right), h = Extent(r.top, r.bottom);
  if (w <= 0 || h <= 0) return TRUE;
  if (!PlainColour(t) || !SetColor(t, color, 0)) return FALSE;
  if (!EngineOk(t->rx.rect(r.left, r.top, w, h, t->page))) return FALSE;
  // Set explicitly so that the rectangle is painted in its own colour, whatever mix the job last
  // selected.
  if (!SetRop(t, 0xF0)) return FALSE;
  return EngineOk(t->rx.fill(0, t->page));
}
extern "C" BOOL DsplTextRect16(JobContext* c, const BYTE*, const BYTE*, const BYTE* opaque, const BYTE*) {
  return TextRect(c, opaque, false);
}
extern "C" BOOL DsplTextRect32(JobContext* c, const BYTE*, const BYTE*, const BYTE* opaque, const BYTE*) {
  return TextRect(c, opaque, true);
}

// The slot word picks the route: 0 draws the bits directly, otherwise the low 15 bits are a
// one-based slot and 0x8000 says it is already registered. For example 0x8003 draws index 2
// without adding it. The flag is only read here, so the caller has to set it between calls.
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
    // The row size comes from the byte count, so 2 bytes over 2 rows give stride 1. The test for h
    // above has to come first because of the division.
    RastImage img{const_cast<BYTE*>(bits), w, h, LONG(bytes / DWORD(h)), 1, nullptr, 0};
    if (uint64_t(img.stride) * 8 < uint64_t(w)) return TRUE;  // fewer bits than the glyph needs
    return EngineOk(t->rx.bitmap1(&img, x, y, 0, t->page));
  }
  DWORD index = DWORD(slot & 0x7FFF) - 1;
  if ((slot & 0x7FFF) == 0) return TRUE;
  if (!(slot & 0x8000)) {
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
extern "C" BOOL DsplFreeGlyph(JobContext* c, const BYTE*, DWORD slot) {
  DsplTable* t = Dspl(c);
  if (!t || slot == 0) return FALSE;
  // Same one-based numbering as in Glyph, but nothing is masked, so the slot must arrive without
  // the 0x8000 flag.
  return EngineOk(t->rx.glyphDrop(slot - 1, t->page));
}
