// Rendering a sheet of the preview index into the caller's bitmap through
// the page module's preview entries.
#include <cstring>
#include <new>

#include "job/control/jcp.h"
#include "job/control/kvjob.h"
#include "job/control/pagejournal.h"
#include "job/control/sheet.h"
#include "common/modname/kvmodname.h"
#include "platform/base/kvmsgbox.h"

namespace {

constexpr WORD kKeyPatternModule = 12;  // PtnGenModule
constexpr WORD kKeyRasterEngine = 27;   // IMMDModule

// The rectangle record the page module's preview entries take.
struct RenderRecord {
  BYTE* buffer;
  DWORD size;
  LONG xOffset;
  LONG yOffset;
  float scale;
};

HMODULE LoadByKey(JobContext* c, WORD key) {
  char path[KV_MODULE_PATH_MAX];
  if (!KVGetModuleName(0, key, path, JcDataFile(c))) return nullptr;
  return LoadLibraryA(path);
}

// The modules a render needs, loaded on the first render.
bool LoadRenderModules(JobContext* c) {
  if (!c->resourceModule) c->resourceModule = KVLoadResourceModule(JcDataFile(c));
  if (!c->rasterEngineModule) c->rasterEngineModule = LoadByKey(c, kKeyRasterEngine);
  if (!c->patternModule) c->patternModule = LoadByKey(c, kKeyPatternModule);
  return c->resourceModule && c->rasterEngineModule && c->patternModule;
}

// Plays one page file into the open preview page.
bool PlaySlot(JcpHandle* h, LPCSTR path, const RECT& clip) {
  JobContext* c = h->context;
  if (!JcpCheckPageFile(path)) return false;
  PageJournal* j = JcNewJournal(c, path, FALSE, 0);
  if (!j) return false;
  bool ok = JcCreatePageHeap(c, SIZE_T(JcPageComplexity(c, j) + 1) << 20) && JcBindPageModule(c, JC_ROW_PRN_PAGE);
  PageModuleTable* t = ok ? JcTable(c) : nullptr;
  if (t) {
    JcPlaceSlot(c, 0, j, 0);
    j->bandRect = clip;
    c->renderFlags |= JCR_LAST_BAND;
    ok = t->DsplBandPage && t->DsplBandPage(c, &j->pageOffset) && JcBandReplay(c, j);
  } else {
    ok = false;
  }
  JcDestroyJournal(c, j);
  JcDestroyPageHeap(c);
  return ok;
}

}  // namespace

extern "C" BOOL JCPRenderRect(JcpHandle* h, DWORD sheet, const JcpRenderTarget* target, DWORD, LONG left, LONG top,
                              LONG right, LONG bottom, float scale) {
  if (!h || !h->context || !target || !target->bitmap || target->size < 52 || !(scale > 0.0f)) return FALSE;
  std::lock_guard<std::mutex> lock(h->shared->renderLock);
  JobContext* c = h->context;
  h->cancel.store(false, std::memory_order_release);
  // The entries of the sheet, read under the index lock.
  JcpIndexEntry* entries;
  DWORD count;
  {
    std::lock_guard<std::mutex> index(h->shared->indexLock);
    if (!JcpReadIndex(h, &entries, &count)) return FALSE;
  }
  const JcpIndexEntry* entry = nullptr;
  for (DWORD i = 0; i < count && !entry; ++i)
    if (entries[i].sheetNumber == sheet) entry = &entries[i];
  if (!entry || !LoadRenderModules(c) || !h->start(c)) {
    delete[] entries;
    return FALSE;
  }
  if (const PageModuleTable* t = c->pageModuleTable[JC_ROW_DRV_PAGE]) {
    c->moduleWordA = t->maxGlyphWidth;
    c->moduleWordB = t->maxGlyphHeight;
  }
  auto* record = new (std::nothrow) RenderRecord{target->bitmap, target->size, left, top, scale};
  if (!record) {
    MessageBoxA(nullptr, "Memory error!", "KAVRO", MB_OK);
    h->end(c);
    delete[] entries;
    return FALSE;
  }
  BOOL ok = h->startRect(c, record);
  if (ok) {
    const DWORD savedFlags = c->renderFlags;
    c->renderFlags = JCR_PREVIEW | JCR_BANDED;
    if (JcHeaderU16(c, jch::kFamily) == 3) c->renderFlags |= JCR_INKJET;
    h->progressDone.store(0, std::memory_order_release);
    h->progressTotal.store(1, std::memory_order_release);
    const RECT clip{left, top, right, bottom};
    // A blank slot leaves the sheet white.
    if (!entry->blank && entry->path[0] && !h->cancel.load(std::memory_order_acquire))
      ok = PlaySlot(h, entry->path, clip);
    if (h->cancel.load(std::memory_order_acquire)) ok = FALSE;
    h->progressDone.store(1, std::memory_order_release);
    JcReleasePageModules(c, JcRelease::Keep);
    c->currentRow = -1;
    c->renderFlags = savedFlags;
    if (!h->endRect(c, record)) ok = FALSE;
    h->progressTotal.store(0, std::memory_order_release);
  }
  h->end(c);
  delete record;
  delete[] entries;
  return ok;
}
