// Rendering a sheet of the preview index into the caller's bitmap through
// the page module's preview entries: the sheet's pages composed into their
// slots as the print path composes them, one poster tile or the whole
// poster.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "job/control/glyphs.h"
#include "job/control/imagegroup.h"
#include "job/control/jcp.h"
#include "job/control/jnlobjects.h"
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

// Every glyph of a played journal gets its own number back, so that the
// next render, through a fresh glyph cache, defines it to the page module
// again.
void RestoreGlyphs(PageJournal* j) {
  if (!j->objectList) return;
  for (DWORD i = 0; i < j->objectList->Count(); ++i) {
    JournalObject* o = j->objectList->Get(i);
    const BYTE kind = o->Record()[0];
    if (kind != kv::jnl::JNL_GLYPHBMP16 && kind != kv::jnl::JNL_GLYPHBMP32) continue;
    if (GlyphData* g = static_cast<JnlGlyphObject*>(o)->glyphData) g->Restore();
  }
}

// The slots of the sheet hold its entries' pages (unfilled slots hold blank
// pages). The cached journals stay while every slot holds the same page
// file as before; otherwise they all go, with the glyphs and the page heap
// of the sheet they showed, and each page is parsed again. False when a
// page is unsound or memory fails.
bool ComposeSlots(JcpHandle* h, const JcpIndexEntry* entries, DWORD count, DWORD slots) {
  JobContext* c = h->context;
  const bool nup = (c->docHeader.Devmode().layoutFlags & 0x8) != 0;
  const char* names[4] = {};
  for (DWORD k = 0; k < slots; ++k) {
    const bool filled = k < count && !entries[k].blank && entries[k].path[0];
    if (filled && !JcpCheckPageFile(entries[k].path)) return false;
    names[nup ? JcSlotOfPage(c, k) : 0] = filled ? entries[k].path : "";
  }
  bool same = true;
  for (DWORD i = 0; i < 4; ++i)
    same = same && (names[i] ? h->cached[i] && std::strcmp(h->cachedNames[i], names[i]) == 0 : !h->cached[i]);
  if (same) return true;
  JcpDropCachedJournals(h);
  for (DWORD i = 0; i < 4; ++i) {
    if (!names[i]) continue;
    h->cached[i] = JcNewJournal(c, names[i][0] ? names[i] : nullptr, FALSE, static_cast<int>(i));
    if (!h->cached[i]) return false;
    std::memcpy(h->cachedNames[i], names[i], std::strlen(names[i]) + 1);
  }
  return true;
}

// Composes the sheet's entries into their slots and plays them into the
// open preview page, clipped to `clip`.
bool PlaySheet(JcpHandle* h, const JcpIndexEntry* entries, DWORD count, DWORD tile, const RECT& clip) {
  JobContext* c = h->context;
  const bool nup = (c->docHeader.Devmode().layoutFlags & 0x8) != 0;
  const DWORD slots = nup ? std::min<DWORD>(h->pagesPerSheet ? h->pagesPerSheet : 1, 4) : 1;
  if (!ComposeSlots(h, entries, count, slots)) {
    JcpDropCachedJournals(h);
    return false;
  }
  for (DWORD i = 0; i < 4; ++i) c->slotJournal[i] = h->cached[i];
  // The preview's table is in every row UMRPStart filled; nothing is
  // released on the way (the cached journals hold the glyph index).
  c->currentRow = JC_ROW_PRN_PAGE;
  PageModuleTable* t = c->pageModuleTable[JC_ROW_PRN_PAGE];
  bool ok = t && t->DsplBandPage && (c->pageHeap || JcCreatePageHeap(c, JcPageHeapSize(JcSheetComplexity(c, 4)))) &&
            JcAttachGlyphs(c, t);
  const DWORD code = JcPlacementCode(c);
  for (DWORD i = 0; ok && i < 4; ++i) {
    PageJournal* j = c->slotJournal[i];
    if (!j || j->Empty()) continue;
    c->currentSlot = i;
    if (c->renderFlags & JCR_POSTER) {
      JcSetTileOffset(c, j, tile);
    } else {
      j->tileOffset = POINT{0, 0};
      j->tileIndex = tile;
    }
    JcPlaceSlot(c, i, j, code);
  }
  c->renderFlags |= JCR_LAST_BAND;
  h->slotsDone.store(0, std::memory_order_relaxed);
  h->renderSlots.store(slots, std::memory_order_release);
  for (DWORD i = 0; ok && i < 4; ++i) {
    PageJournal* j = c->slotJournal[i];
    if (!j) continue;
    if (JcCancelRequested(c)) {
      ok = false;
      break;
    }
    c->currentSlot = i;
    j->bandRect = clip;
    const bool parse = !j->Empty() && !j->objectList;
    std::atomic_ref<DWORD>(c->listCount).store(0, std::memory_order_relaxed);
    std::atomic_ref<DWORD>(c->playedCount).store(0, std::memory_order_relaxed);
    h->slotParsing.store(parse, std::memory_order_release);
    ok = t->DsplBandPage(c, &j->pageOffset) && JcBandReplay(c, j);
    if (parse && j->objectList) ++h->parses;
    RestoreGlyphs(j);
    h->slotsDone.fetch_add(1, std::memory_order_release);
  }
  if (JcCancelRequested(c)) ok = false;
  c->renderFlags &= ~JCR_LAST_BAND;
  h->renderSlots.store(0, std::memory_order_release);
  JcDropGlyphCaches(c);
  for (PageJournal*& j : c->slotJournal) j = nullptr;
  // A slot that failed, or a render cut short, may leave a page half
  // parsed: nothing of the sheet is kept.
  if (!ok) JcpDropCachedJournals(h);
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
    h->reported.store(0, std::memory_order_relaxed);
    JcSetCancelSource(c, &h->cancel);
    if (!PlaySheet(h, entries, count, tile, RECT{left, top, right, bottom})) ok = FALSE;
    JcSetCancelSource(c, nullptr);
    c->currentRow = -1;
    c->renderFlags = savedFlags;
    c->optionFlags = savedOptions;
    if (!h->endRect(c, record)) ok = FALSE;
  }
  h->end(c);
  delete record;
  return ok;
}

bool TargetUsable(const JcpHandle* h, const JcpRenderTarget* target, float scale) {
  return h && h->context && target && target->bitmap && target->size >= 52 && scale > 0.0f;
}

}  // namespace

void JcpDropCachedJournals(JcpHandle* h) {
  JobContext* c = h->context;
  for (DWORD i = 0; i < 4; ++i) {
    if (h->cached[i]) JcDestroyJournal(c, h->cached[i]);
    h->cached[i] = nullptr;
    h->cachedNames[i][0] = '\0';
    if (c) c->slotJournal[i] = nullptr;
  }
  if (!c) return;
  JcDestroyPageHeap(c);
  delete c->glyphIndex;
  c->glyphIndex = nullptr;
}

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
