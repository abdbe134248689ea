// Band output, cancel and preview rendering.
#include <algorithm>
#include <cstring>

#include "pagemodule/dspl.h"
#include "platform/memory/kvmemory.h"
#include "platform/modules/kvmodules.h"

// Moves finished page bands to their consumer, either a band callback for the job or a bitmap in
// memory for a preview. A preview runs in a fixed order: UMRPStart allocates the table and binds
// the engine, UMRPStartRect opens a page and resets the drawing state, and UMRPEndRect ends it.
// During that end call the engine hands its bands to UMRPDataOut, which finds the bitmap through
// previewTarget. UMRPEnd frees the table, so another preview has to begin with UMRPStart.
extern "C" BOOL KVDataOut(DWORD rows, DWORD unit, BYTE* bits, DWORD pageRows, JobContext* c, const RECT* rect) {
  DsplTable* t = Dspl(c);
  if (!t || !t->bandOut) return FALSE;
  const uint64_t pixels = uint64_t(int64_t(t->width) + 2 * int64_t(t->overlap));
  RECT r{0, 0, 0, 0};
  if (rect) r = RECT{rect->left, rect->top, rect->right + 1, rect->bottom + 1};
  BandBuffer buffer{DWORD(DsplBandStride(pixels)), bits};
  const LONG first = LONG(unit & 0xFFFF) * kBandUnitRows;
  RECT band{0, first, LONG(pixels), first + kBandUnitRows};
  BandDesc desc{WORD(unit), WORD(rows), pageRows, DWORD(t->overlap)};
  return t->bandOut(t->bandInstance, &r, &buffer, 0, &band, &desc) >= 0;
}

extern "C" BOOL DsplCancelJob(JobContext* c) {
  DsplTable* t = Dspl(c);
  if (!t || !t->hBand) return FALSE;
  // The entry is looked up by name on each call, so a band module that does not export it makes
  // the cancel return FALSE.
  auto stop = reinterpret_cast<PFN_TerminatePageEx>(GetProcAddress(t->hBand, "TerminatePageEx"));
  if (!stop) return FALSE;
  BandCancel cancel{1, 1};
  return stop(t->bandInstance, &cancel) >= 0;
}

namespace {

void ClearRows(JobContext* c) {
  for (int row = 0; row < 3; ++row) c->pageModuleTable[row] = nullptr;
}

// The preview table sits in the cells of rows 0 to 2: it is freed once.
void FreePreview(JobContext* c, DsplTable* t) {
  // The drawing resources hang off the table and go first; the rows are cleared last so that none
  // keeps pointing into freed memory.
  DsplFreeDrawing(t);
  GlobalFree(t);
  ClearRows(c);
}

}  // namespace

extern "C" BOOL UMRPStart(JobContext* c) {
  if (!c) return FALSE;
  auto* t = static_cast<DsplTable*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(DsplTable)));
  if (!t) return FALSE;
  for (int row = 0; row < 3; ++row) c->pageModuleTable[row] = &t->table;
  DsplFillSlots(t);
  t->preview = TRUE;
  t->rotated = c->docHeader.paperCode != 0;
  t->width = LONG(c->docHeader.sheetWidth);
  t->height = LONG(c->docHeader.sheetHeight);
  t->xres = c->docHeader.Devmode().resolutionX;
  t->yres = c->docHeader.Devmode().resolutionY;
  t->unitRows = kBandUnitRows;
  t->hRaster = c->rasterEngineModule;
  t->hPattern = c->patternModule;
  if (!DsplBindEngine(t, t->hRaster, t->hPattern)) {
    GlobalFree(t);
    ClearRows(c);
    return FALSE;
  }
  t->hRaster = t->hPattern = nullptr;  // the preview interface owns them
  t->page = nullptr;
  t->bandCount = 1;
  t->pageMode = 3;
  t->overlap = 1;
  t->modelValue = 0xFFFF;
  return TRUE;
}

extern "C" BOOL UMRPEnd(JobContext* c) {
  DsplTable* t = Dspl(c);
  if (!t) return FALSE;
  FreePreview(c, t);
  return TRUE;
}

extern "C" BOOL UMRPStartRect(JobContext* c, void* target) {
  DsplTable* t = Dspl(c);
  auto* tg = static_cast<UmrpTarget*>(target);
  // The pixels start at byte 52, after a header with the width at offset 4 and the height at
  // offset 8. A negative height counts by its size only.
  if (!t || !tg || !tg->buffer || tg->size < 52) return FALSE;
  LONG bw, bh;
  std::memcpy(&bw, tg->buffer + 4, 4);
  std::memcpy(&bh, tg->buffer + 8, 4);
  bh = bh < 0 ? -bh : bh;
  if (!t->page) {
    LONG w = bw;
    // At scale 1 an even width loses a pixel, 800 becoming 799. UMRPDataOut repeats this test to
    // find the engine's stride, so the two must change together.
    if (tg->scale == 1.0f && w > 1 && (w & 1) == 0) --w;
    t->page = t->rx.createPage(w, bh, kBandUnitRows, t->xres, t->modelValue);
    if (!t->page) {
      // Failure here frees the whole table, not just the page, so t must not be touched
      // afterwards.
      FreePreview(c, t);
      return FALSE;
    }
    if (!EngineOk(t->rx.glyphSlots(500, t->page))) return FALSE;
  }
  if (!EngineOk(t->rx.startPage(3, t->page))) return FALSE;
  t->pageOpen = TRUE;
  t->bandWalked = FALSE;
  // Identity matrix plus a shift: an xOffset of 100 at scale 0.5 gives -50, with fractions cut
  // toward zero.
  LONG m[6] = {1, 0, 0, 1, LONG(-double(tg->xOffset) * tg->scale), LONG(-double(tg->yOffset) * tg->scale)};
  std::memcpy(t->xform, m, sizeof m);
  t->orientCode = 1;
  if (!EngineOk(t->rx.transform(t->xform, t->page))) return FALSE;
  DWORD bits;
  std::memcpy(&bits, &tg->scale, 4);
  if (!EngineOk(t->rx.scale(bits, t->page))) return FALSE;
  t->originX = t->originY = 0;
  DsplInvalidateCaches(t);
  t->savedDepth = 0;
  t->openFigures = t->figureRecords = 0;
  t->bandState = 1;
  t->bandHeight = 0;
  t->previewTarget = tg;
  t->previewScale = tg->scale;
  t->previewScaled = TRUE;
  return TRUE;
}

extern "C" BOOL UMRPEndRect(JobContext* c, void* target) {
  DsplTable* t = Dspl(c);
  auto* tg = static_cast<UmrpTarget*>(target);
  if (!t || !tg || !tg->buffer || !t->page) return FALSE;
  DsplRestoreAll(t);
  // The bitmap is whitened before endPage delivers the bands, so pixels that no band covers stay
  // white.
  for (uint64_t off = 52; off + 4 <= tg->size; off += 4) {
    const DWORD white = 0x00FFFFFF;
    std::memcpy(tg->buffer + off, &white, 4);
  }
  t->previewTarget = tg;
  BOOL ok = EngineOk(t->rx.endPage(UMRPDataOut, c, t->page));
  t->pageOpen = FALSE;
  // The page is deleted even when endPage failed; either failure makes the result FALSE.
  if (!EngineOk(t->rx.deletePage(t->page))) ok = FALSE;
  t->page = nullptr;
  DsplInvalidateCaches(t);
  return ok;
}

// Copies one engine band into the preview bitmap: as many of its rows as
// the buffer holds, row by row at the engine's stride.
extern "C" BOOL UMRPDataOut(DWORD, DWORD unit, BYTE* bits, DWORD, JobContext* c, const RECT*) {
  DsplTable* t = Dspl(c);
  if (!t || !bits) return TRUE;
  auto* tg = static_cast<UmrpTarget*>(t->previewTarget);
  if (!tg || !tg->buffer || tg->size < 52) return TRUE;
  LONG bw, bh;
  std::memcpy(&bw, tg->buffer + 4, 4);
  std::memcpy(&bh, tg->buffer + 8, 4);
  if (bw <= 0) return TRUE;
  const uint64_t n = uint64_t(bw) * 4;
  // For a width of 800 the engine row has 799 pixels, so 3196 of the 3200 bytes are written and
  // the last pixel keeps its white.
  const uint64_t pagePixels = tg->scale == 1.0f && bw > 1 && (bw & 1) == 0 ? uint64_t(bw) - 1 : uint64_t(bw);
  const uint64_t engineStride = DsplBandStride(pagePixels);
  const uint64_t copyBytes = std::min(n, pagePixels * 4);
  const bool colour = c->docHeader.dmColor == 2;
  const bool mirror = (c->docHeader.Devmode().layoutFlags & kLayoutMirror) != 0;
  const uint64_t firstRow = uint64_t(unit & 0xFFFF) * kBandUnitRows;
  for (uint64_t r = 0; r < uint64_t(kBandUnitRows); ++r) {
    uint64_t dst = 52 + (firstRow + r) * n;
    if (dst + n > tg->size) break;  // the rows that fit are written
    BYTE* out = tg->buffer + dst;
    const BYTE* in = bits + r * engineStride;
    const uint64_t px = copyBytes / 4;
    for (uint64_t x = 0; x < px; ++x) {
      // Mirroring reverses within the copied pixels: with px 4, x 0 reads pixel 3.
      const BYTE* p = in + (mirror ? (px - 1 - x) : x) * 4;
      BYTE* o = out + x * 4;
      if (colour) {
        std::memcpy(o, p, 4);
      } else if (!p[0] && !p[1] && !p[2]) {
        std::memset(o, 0, 4);
      } else if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
        o[0] = o[1] = o[2] = 255;
        o[3] = 0;
      } else {
        // The weights add up to 100, so the sum cannot exceed 255: 200, 100, 50 gives 12450 / 100
        // = 124. The fourth byte keeps the 0 of the white fill.
        BYTE g = BYTE((30u * p[0] + 59u * p[1] + 11u * p[2]) / 100u);
        o[0] = o[1] = o[2] = g;
      }
    }
  }
  return TRUE;
}
