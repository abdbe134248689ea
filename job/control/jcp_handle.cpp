// Preview handles: creation, duplication and release, and the entries that
// take no lock (cancel, progress) or only answer a constant.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "job/control/jcp.h"
#include "job/control/kvjob.h"
#include "platform/memory/kvmemory.h"
#include "platform/modules/kvmodules.h"

namespace {

constexpr SIZE_T kSlotHeapInitial = 388, kSlotHeapMaximum = 1552;
constexpr SIZE_T kObjectHeapInitial = 4096, kObjectHeapMaximum = 32u << 20;

// A zero-filled context with its own slot and object heaps, or NULL.
JobContext* NewContext(const JobContext* from) {
  // The block is raw zeroed memory: no constructor runs here, and FreeContext runs no destructor.
  auto* c = static_cast<JobContext*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(JobContext)));
  if (!c) return nullptr;
  // A shallow copy: pointers and module handles still name the source's objects. The heap fields
  // are replaced at once, because destroying a copied heap handle would take away the source's
  // heap.
  if (from) std::memcpy(static_cast<void*>(c), from, sizeof(JobContext));
  c->pageHeap = nullptr;
  c->cancelSource = nullptr;
  c->slotHeap = HeapCreate(HEAP_NO_SERIALIZE, kSlotHeapInitial, kSlotHeapMaximum);
  c->objectHeap = c->slotHeap ? HeapCreate(HEAP_NO_SERIALIZE, kObjectHeapInitial, kObjectHeapMaximum) : nullptr;
  if (!c->slotHeap || !c->objectHeap) {
    JcDestroyHeaps(c);
    GlobalFree(c);
    return nullptr;
  }
  return c;
}

void FreeContext(JobContext* c) {
  if (!c) return;
  JcDestroyHeaps(c);
  GlobalFree(c);
}

}  // namespace

extern "C" JcpHandle* JCPInit(const JcpModulePaths* paths) {
  if (!paths || !paths->path[0][0]) return nullptr;
  auto* h = new (std::nothrow) JcpHandle{};
  if (!h) return nullptr;
  h->shared = new (std::nothrow) JcpShared;
  if (!h->shared) {
    delete h;
    return nullptr;
  }
  char first[MAX_PATH];
  std::memcpy(first, paths->path[0], MAX_PATH);
  first[MAX_PATH - 1] = '\0';
  h->pageModule = LoadLibraryA(first);
  if (h->pageModule) {
    h->start = reinterpret_cast<PFN_UMRPStart>(GetProcAddress(h->pageModule, MAKEINTRESOURCEA(100)));
    h->end = reinterpret_cast<PFN_UMRPEnd>(GetProcAddress(h->pageModule, MAKEINTRESOURCEA(101)));
    h->startRect = reinterpret_cast<PFN_UMRPRect>(GetProcAddress(h->pageModule, MAKEINTRESOURCEA(102)));
    h->endRect = reinterpret_cast<PFN_UMRPRect>(GetProcAddress(h->pageModule, MAKEINTRESOURCEA(103)));
  }
  // The four preview entries are needed together: if the library does not load or lacks one of
  // them, no context is made and the block below undoes the setup.
  if (h->start && h->end && h->startRect && h->endRect) h->context = NewContext(nullptr);
  if (!h->context) {
    if (h->pageModule) FreeLibrary(h->pageModule);
    delete h->shared;
    delete h;
    return nullptr;
  }
  h->context->currentRow = -1;
  std::memcpy(h->interfaceLibrary, paths->path[3], MAX_PATH);
  h->interfaceLibrary[MAX_PATH - 1] = '\0';
  return h;
}

// The copy has its own context and heaps but borrows the page module, private part, locks and
// index file. It must therefore be freed before the primary handle. Render state such as the
// cached journals and the cancel flag is not copied and starts out empty.
extern "C" BOOL JCPDuplicateHandle(JcpHandle* handle, JcpHandle** copy) {
  if (!handle || !copy) return FALSE;
  *copy = nullptr;
  auto* h = new (std::nothrow) JcpHandle{};
  if (!h) return FALSE;
  JobContext* c = NewContext(handle->context);
  if (!c) {
    delete h;
    return FALSE;
  }
  // Cleared so that the duplicate does not use or free what belongs to the source context.
  c->pageModuleTable[JC_ROW_DRV_PAGE] = nullptr;
  c->glyphIndex = nullptr;
  for (auto& j : c->slotJournal) j = nullptr;
  std::memcpy(&h->stamp, &handle->stamp, sizeof h->stamp);
  std::memcpy(h->pageDirectory, handle->pageDirectory, sizeof h->pageDirectory);
  std::memcpy(h->interfaceLibrary, handle->interfaceLibrary, sizeof h->interfaceLibrary);
  std::memcpy(h->margins, handle->margins, sizeof h->margins);
  h->flags = handle->flags | JCPH_DUPLICATE;
  h->pagesInSheet = handle->pagesInSheet;
  h->lastSheet = handle->lastSheet;
  h->pagesPerSheet = handle->pagesPerSheet;
  h->tileCount = handle->tileCount;
  h->privatePart = handle->privatePart;
  h->privateSize = handle->privateSize;
  h->orientation = handle->orientation;
  h->pageModule = handle->pageModule;
  h->start = handle->start;
  h->end = handle->end;
  h->startRect = handle->startRect;
  h->endRect = handle->endRect;
  h->edgeOffset = handle->edgeOffset;
  h->shared = handle->shared;
  // Remembered so that JCPFree can tell a borrowed module from one the duplicate loaded later in
  // its place.
  h->copiedModules[0] = c->resourceModule;
  h->copiedModules[1] = c->rasterEngineModule;
  h->copiedModules[2] = c->patternModule;
  h->context = c;
  *copy = h;
  return TRUE;
}

extern "C" void JCPFree(JcpHandle* handle) {
  if (!handle) return;
  JobContext* c = handle->context;
  // The cached journals live in the context's page heap, so they go before FreeContext destroys
  // it.
  JcpDropCachedJournals(handle);
  if (!(handle->flags & JCPH_DUPLICATE)) {
    if (c) {
      JcReleaseLibraries(c);
      for (HMODULE* m : {&c->rasterEngineModule, &c->patternModule}) {
        if (*m) FreeLibrary(*m);
        *m = nullptr;
      }
    }
    JcpShared* s = handle->shared;
    // Closed before it is deleted, because CreateIndex opens the file without delete sharing.
    if (s->indexFile != INVALID_HANDLE_VALUE) {
      CloseHandle(s->indexFile);
      DeleteFileA(s->indexPath);
    }
    if (handle->pageModule) FreeLibrary(handle->pageModule);
    GlobalFree(handle->privatePart);
    delete s;
  } else if (c) {
    // A handle equal to the copied one is the primary's and stays loaded.
    if (c->resourceModule != handle->copiedModules[0]) KVFreeResourceModule(c->resourceModule);
    if (c->rasterEngineModule && c->rasterEngineModule != handle->copiedModules[1]) FreeLibrary(c->rasterEngineModule);
    if (c->patternModule && c->patternModule != handle->copiedModules[2]) FreeLibrary(c->patternModule);
  }
  FreeContext(c);
  delete handle;
}

extern "C" BOOL JCPGetObjectCount(JcpHandle*, DWORD) { return 1; }
extern "C" BOOL JCPGetObjectList(JcpHandle*, DWORD, DWORD* out) {
  if (out) *out = 1;
  return 1;
}
extern "C" BOOL JCPGetObject(JcpHandle*, DWORD, DWORD, DWORD, DWORD) { return 1; }
extern "C" BOOL JCPSetObject(JcpHandle*, DWORD, DWORD, DWORD) { return 1; }

extern "C" void JCPCancelRender(JcpHandle* handle) {
  // Sets a flag without waiting, so the render may still be running when this returns.
  if (handle) handle->cancel.store(true, std::memory_order_release);
}

namespace {

// Progress counts are scaled down until a slot has at most this many units.
constexpr uint64_t kJcpSlotUnits = 4096;

}  // namespace

// The progress of the render that runs on another thread, from the counts
// its page loop keeps: per slot, the objects played (twice as many units
// when the page is parsed by this render, its bytes parsed counting as the
// first half). A pair whose share of the whole would be less than the one
// reported before is not reported: the last one is.
extern "C" BOOL JCPGetRenderProgress(JcpHandle* handle, DWORD* pair) {
  if (!handle || !pair || !handle->context) return FALSE;
  const uint64_t slots = handle->renderSlots.load(std::memory_order_acquire);
  if (!slots) return FALSE;
  JobContext* c = handle->context;
  const uint64_t slotsDone = std::min<uint64_t>(handle->slotsDone.load(std::memory_order_acquire), slots);
  const bool parsing = handle->slotParsing.load(std::memory_order_acquire);
  const uint64_t objects = std::atomic_ref<DWORD>(c->listCount).load(std::memory_order_relaxed);
  const uint64_t played = std::atomic_ref<DWORD>(c->playedCount).load(std::memory_order_relaxed);
  uint64_t units, done;
  // No objects are counted yet while the bytes are parsed. 500 of 1000 bytes give 500 of 2000
  // units, a quarter; later, 10 objects with 5 played give 15 of 20, three quarters.
  if (parsing && !objects) {
    units = 2 * uint64_t{std::atomic_ref<DWORD>(c->streamLength).load(std::memory_order_relaxed)};
    done = std::atomic_ref<DWORD>(c->parsePosition).load(std::memory_order_relaxed);
  } else if (parsing) {
    units = 2 * objects;
    done = objects + played;
  } else {
    units = objects;
    done = played;
  }
  // Both counts are halved together, which keeps their share: 5000 of 10000 becomes 1250 of 2500.
  // The bound also keeps the total within the low 32 bits of the packed pair.
  while (units > kJcpSlotUnits) {
    units >>= 1;
    done >>= 1;
  }
  // An empty page would otherwise give a total of zero and a division by zero below.
  if (!units) units = 1;
  const uint64_t total = units * slots;
  // With 2500 units a slot, 1250 done and one of four slots finished, this gives 1250 + 2500 =
  // 3750 of 10000.
  done = std::min(std::min(done, units) + units * slotsDone, total);
  uint64_t before = handle->reported.load(std::memory_order_acquire);
  const uint64_t now = done << 32 | total;
  // Shares compared as done / total, in products that do not overflow.
  auto share = [](uint64_t p) { return std::pair<uint64_t, uint64_t>{p >> 32, p & 0xFFFFFFFFu}; };
  for (;;) {
    const auto [d0, t0] = share(before);
    // Shares are compared in steps of 1/4096. A t0 of 0 means that no pair was reported yet, and
    // the comparison is skipped.
    if (t0 && d0 * kJcpSlotUnits / t0 > done * kJcpSlotUnits / total) break;
    // If another caller stored a pair meanwhile, the exchange fails and loads that pair into
    // `before`, and the loop compares against it. A weak exchange may also fail without a change,
    // which costs one more round.
    if (handle->reported.compare_exchange_weak(before, now, std::memory_order_acq_rel)) {
      before = now;
      break;
    }
  }
  pair[0] = static_cast<DWORD>(before >> 32);
  pair[1] = static_cast<DWORD>(before & 0xFFFFFFFFu);
  return TRUE;
}
