// Rendering a sheet of the preview index into the caller's bitmap through
// the page module's preview entries: the sheet's pages composed into their
// slots as the print path composes them, one poster tile or the whole
// poster.
#include <algorithm>
#include <cstring>
#include <new>

#include "job/control/imagegroup.h"
#include "job/control/jcp.h"
#include "job/control/kvjob.h"
#include "job/control/pagejournal.h"
#include "job/control/sheet.h"
#include "common/modname/kvmodname.h"
#include "platform/base/kvmsgbox.h"

namespace {

HMODULE LoadByKey(JobContext* c, WORD key) {
  char path[KV_MODULE_PATH_MAX];
  if (!KVGetModuleName(0, key, path, JcDataFile(c))) return nullptr;
  return LoadLibraryA(path);
}

// The modules a render needs, loaded on the first render.
bool LoadRenderModules(JobContext* c) {
  if (!c->resourceModule) c->resourceModule = KVLoadResourceModule(JcDataFile(c));
  if (!c->rasterEngineModule) c->rasterEngineModule = LoadByKey(c, kKeyIMMDModule);
  if (!c->patternModule) c->patternModule = LoadByKey(c, kKeyPtnGenModule);
  return c->resourceModule && c->rasterEngineModule && c->patternModule;
}

// Whether the document's photo settings give the engine something to
// analyse, as the print path's image grouping would see them.
bool EnhanceSettingsPass(const JobContext* c) {
  const tagKVPAGEDEVMODE& dm = c->docHeader.Devmode();
  if (dm.exFlags & 0x200) return false;
  const WORD level = dm.cmValue368;
  _QfxInfo q;
  JcBuildQfxInfo(&q, level, static_cast<WORD>(dm.cmValue362), static_cast<DWORD>(dm.cmValue372),
                 static_cast<DWORD>(dm.cmValue376), dm.cmFlags364);
  int32_t format = kPhotoFormatBGR, accepted = 0, analyse = 0, pieces = 0, magnifiable = 0;
  const int32_t magnify = (level & 0x8000) ? 0 : 1;
  return g_jcEnhanceEngine->queryFormat(&format, &accepted, &analyse, &pieces, &magnifiable, 1, 1, magnify, &q) ==
             kEnhOk &&
         analyse == 1;
}

// The preview's render flags for a sheet whose first entry is `first`.
void SetPreviewFlags(JobContext* c, const JcpIndexEntry& first) {
  const DWORD exFlags = c->docHeader.Devmode().exFlags, overlap = c->docHeader.Devmode().posterOverlap;
  c->renderFlags = JCR_PREVIEW | JCR_BANDED;
  c->optionFlags &= JCO_CALLER_MASK;
  if (c->docHeader.Devmode().printMethod == 3) c->renderFlags |= JCR_INKJET;
  if ((c->docHeader.Devmode().colorManagement == 2 || (exFlags & 0x200)) && EnhanceSettingsPass(c)) {
    c->renderFlags |= JCR_ENHANCE;
    if ((c->docHeader.Devmode().cmValue368 & 0x7FFF) > 1) c->optionFlags |= JCO_ENHANCE;
  }
  if (exFlags & 0x1) c->renderFlags |= JCR_POSTER;
  if (!first.blank && first.path[0]) {
    if (overlap & 0x1) c->renderFlags |= JCR_POSTER_MARKS;
    if (overlap & 0x4) c->optionFlags |= JCO_POSTER_WIDE;
    if (exFlags & 0x8) c->renderFlags |= JCR_TRIM_MARKS;
    if (c->docHeader.Devmode().layoutFlags & 0x80) c->renderFlags |= JCR_NUP_FRAME;
  }
}

// The page heap of a sheet: (complexity + 1) MB, lowered in 4 MB steps
// while above the available memory, at least 1 MB.
bool CreateSheetHeap(JobContext* c, DWORD slots) {
  uint64_t sum = 0;
  for (DWORD i = 0; i < slots; ++i)
    if (c->slotJournal[i] && !c->slotJournal[i]->Empty()) sum += JcPageComplexity(c, c->slotJournal[i]);
  MEMORYSTATUS ms{};
  ms.dwLength = sizeof ms;
  GlobalMemoryStatus(&ms);
  uint64_t size = (sum + 1) << 20;
  while (size > ms.dwAvailPhys && size > (1u << 20)) size = size > (5u << 20) ? size - (4u << 20) : (1u << 20);
  return JcCreatePageHeap(c, static_cast<SIZE_T>(size));
}

void DropJournals(JobContext* c) {
  for (PageJournal*& j : c->slotJournal) {
    if (j) JcDestroyJournal(c, j);
    j = nullptr;
  }
}

// Composes the sheet's entries into their slots and plays them into the
// open preview page, clipped to `clip`.
bool PlaySheet(JcpHandle* h, const JcpIndexEntry* entries, DWORD count, DWORD tile, const RECT& clip) {
  JobContext* c = h->context;
  const bool nup = (c->docHeader.Devmode().layoutFlags & 0x8) != 0;
  const DWORD slots = nup ? std::min<DWORD>(h->pagesPerSheet ? h->pagesPerSheet : 1, 4) : 1;
  DropJournals(c);
  for (DWORD k = 0; k < slots; ++k) {
    const bool filled = k < count && !entries[k].blank && entries[k].path[0];
    if (filled && !JcpCheckPageFile(entries[k].path)) return false;
    const DWORD slot = nup ? JcSlotOfPage(c, k) : 0;
    // Unfilled slots hold blank pages.
    c->slotJournal[slot] = JcNewJournal(c, filled ? entries[k].path : nullptr, FALSE, static_cast<int>(slot));
    if (!c->slotJournal[slot]) {
      DropJournals(c);
      return false;
    }
  }
  bool ok = CreateSheetHeap(c, 4) && JcBindPageModule(c, JC_ROW_PRN_PAGE);
  PageModuleTable* t = ok ? JcTable(c) : nullptr;
  ok = t && t->DsplBandPage;
  const DWORD code = JcPlacementCode(c);
  for (DWORD i = 0; ok && i < 4; ++i) {
    PageJournal* j = c->slotJournal[i];
    if (!j || j->Empty()) continue;
    c->currentSlot = i;
    if (c->renderFlags & JCR_POSTER) JcSetTileOffset(c, j, tile);
    JcPlaceSlot(c, i, j, code);
  }
  c->renderFlags |= JCR_LAST_BAND;
  h->progressTotal.store(slots, std::memory_order_release);
  DWORD done = 0;
  for (DWORD i = 0; ok && i < 4; ++i) {
    PageJournal* j = c->slotJournal[i];
    if (!j) continue;
    if (JcCancelRequested(c)) {
      ok = false;
      break;
    }
    c->currentSlot = i;
    j->bandRect = clip;
    ok = t->DsplBandPage(c, &j->pageOffset) && JcBandReplay(c, j);
    h->progressDone.store(++done, std::memory_order_release);
  }
  if (JcCancelRequested(c)) ok = false;
  c->renderFlags &= ~JCR_LAST_BAND;
  DropJournals(c);
  JcDestroyPageHeap(c);
  return ok;
}

// One render, under the render lock.
BOOL RenderSheet(JcpHandle* h, DWORD sheet, const JcpRenderTarget* target, LONG left, LONG top, LONG right,
                 LONG bottom, float scale) {
  JobContext* c = h->context;
  h->cancel.store(false, std::memory_order_release);
  JcpIndexEntry entries[4];
  DWORD count, tile;
  const DWORD max = std::min<DWORD>(h->pagesPerSheet ? h->pagesPerSheet : 1, 4);
  if (!JcpSheetEntries(h, sheet, entries, max, &count, &tile)) return FALSE;
  if (!LoadRenderModules(c) || !h->start(c)) return FALSE;
  if (const PageModuleTable* t = c->pageModuleTable[JC_ROW_DRV_PAGE]) {
    c->moduleWordA = t->maxGlyphWidth;
    c->moduleWordB = t->maxGlyphHeight;
  }
  auto* record = new (std::nothrow) UmrpTarget{target->bitmap, target->size, left, top, scale};
  if (!record) {
    MessageBoxA(nullptr, "Memory error!", "KAVRO", MB_OK);
    h->end(c);
    return FALSE;
  }
  BOOL ok = h->startRect(c, record);
  if (ok) {
    const DWORD savedFlags = c->renderFlags, savedOptions = c->optionFlags;
    SetPreviewFlags(c, entries[0]);
    h->progressDone.store(0, std::memory_order_release);
    h->progressTotal.store(1, std::memory_order_release);
    JcSetCancelSource(c, &h->cancel);
    if (!PlaySheet(h, entries, count, tile, RECT{left, top, right, bottom})) ok = FALSE;
    JcSetCancelSource(c, nullptr);
    JcReleasePageModules(c, JcRelease::Keep);
    c->currentRow = -1;
    c->renderFlags = savedFlags;
    c->optionFlags = savedOptions;
    if (!h->endRect(c, record)) ok = FALSE;
    h->progressTotal.store(0, std::memory_order_release);
  }
  h->end(c);
  delete record;
  return ok;
}

bool TargetUsable(const JcpHandle* h, const JcpRenderTarget* target, float scale) {
  return h && h->context && target && target->bitmap && target->size >= 52 && scale > 0.0f;
}

}  // namespace

extern "C" BOOL JCPRenderRect(JcpHandle* h, DWORD sheet, const JcpRenderTarget* target, DWORD, LONG left, LONG top,
                              LONG right, LONG bottom, float scale) {
  if (!TargetUsable(h, target, scale)) return FALSE;
  std::lock_guard<std::mutex> lock(h->shared->renderLock);
  return RenderSheet(h, sheet, target, left, top, right, bottom, scale);
}

extern "C" BOOL JCPRenderRectEx(JcpHandle* h, DWORD sheet, const JcpRenderTarget* target, DWORD, LONG left, LONG top,
                                LONG right, LONG bottom, float scale, DWORD wholePoster) {
  if (!TargetUsable(h, target, scale)) return FALSE;
  std::lock_guard<std::mutex> lock(h->shared->renderLock);
  if (!wholePoster) return RenderSheet(h, sheet, target, left, top, right, bottom, scale);
  JobContext* c = h->context;
  LONG m1, m2;
  JcpPosterMargins(c, &m1, &m2);
  const DWORD exFlags = c->docHeader.Devmode().exFlags, overlap = c->docHeader.Devmode().posterOverlap;
  const DWORD width = c->docHeader.sheetWidth, height = c->docHeader.sheetHeight;
  DWORD s = 1;
  while ((s + 1) * (s + 1) <= h->tileCount) ++s;
  const int64_t w = int64_t{m1} + (int64_t{width} - m1 - m2) * s, ht = int64_t{m1} + (int64_t{height} - m1 - m2) * s;
  if (w <= 0 || ht <= 0 || w > INT32_MAX || ht > INT32_MAX) return FALSE;
  // The whole page on one sheet: no tiles, no wide overlap.
  c->docHeader.Devmode().exFlags = static_cast<WORD>(exFlags & ~0x1u);
  c->docHeader.Devmode().posterOverlap = overlap & ~0x4u;
  c->docHeader.sheetWidth = static_cast<DWORD>(w);
  c->docHeader.sheetHeight = static_cast<DWORD>(ht);
  const float wholeScale = static_cast<float>(static_cast<double>(scale) * right / static_cast<double>(w));
  BOOL ok = wholeScale > 0.0f &&
            RenderSheet(h, sheet, target, left, top, static_cast<LONG>(w), static_cast<LONG>(ht), wholeScale);
  c->docHeader.Devmode().exFlags = static_cast<WORD>(exFlags);
  c->docHeader.Devmode().posterOverlap = overlap;
  c->docHeader.sheetWidth = width;
  c->docHeader.sheetHeight = height;
  return ok;
}
