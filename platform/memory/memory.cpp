// Global, local and private-heap memory, and the shared allocation-failure
// knob that tests use to reach every caller's clean-up path.
#include "platform/memory/kvmemory.h"
#include "platform/memory/kvmemory_control.h"

#include <sys/sysinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace {

// Larger requests fail with ERROR_NOT_ENOUGH_MEMORY without reaching the
// system allocator (the system code is written for a 32-bit address space).
constexpr SIZE_T kMaxRequest = SIZE_T(1) << 36;

// ---------------------------------------------------------------------------
// The failure knob and the counters.

std::atomic<uint64_t> g_failCountdown{0};
// These counters change only while the matching table mutex is held, but they are atomic so that
// the Live* functions can read them without taking it.
std::atomic<size_t> g_liveGlobal{0};
std::atomic<size_t> g_liveLocal{0};
std::atomic<size_t> g_liveHeap{0};
std::atomic<size_t> g_liveHeaps{0};

// Returns null for a request above kMaxRequest or when the system allocator fails. A request of 0
// bytes takes 1 byte, because malloc(0) may return null, which callers would read as failure.
void* RawAlloc(SIZE_T bytes, bool zero) {
  if (bytes > kMaxRequest) return nullptr;
  SIZE_T n = bytes == 0 ? 1 : bytes;
  return zero ? std::calloc(1, n) : std::malloc(n);
}

// ---------------------------------------------------------------------------
// Global and local blocks.

enum class Kind { Global, Local };

// Returns a reference, so callers can increment or decrement the counter in place.
std::atomic<size_t>& Counter(Kind k) { return k == Kind::Global ? g_liveGlobal : g_liveLocal; }

// A block of the handle table. The data pointer comes first, so that a
// moveable handle refers to the address of its block, as callers of old
// expect.
struct GBlock {
  // Null only while a moveable block is discarded; a fixed block has memory for its whole life.
  void* data = nullptr;
  // Bytes last requested, never more than capacity.
  SIZE_T size = 0;
  // Bytes obtained from RawAlloc. Shrinking leaves it unchanged, so a later grow up to this figure
  // stays in place.
  SIZE_T capacity = 0;
  bool moveable = false;
  bool discardable = false;
  // Counted for moveable blocks only. A discarded block has none: it cannot be locked, and a
  // locked block cannot be discarded.
  unsigned locks = 0;
  // Chooses the counter to decrement on free, so the count stays right whichever family's free
  // function is called.
  Kind kind = Kind::Global;
};

// One mutex guards both maps and the fields of the blocks in them. byHandle has an entry for every
// live block, keyed by HandleOf; byData has one for every block that has memory. For a fixed block
// both keys are the same address.
struct GlobalTable {
  std::mutex mu;
  std::unordered_map<const void*, GBlock*> byHandle;
  std::unordered_map<const void*, GBlock*> byData;
};

// The table is never destroyed, so blocks can still be freed while static objects are being torn
// down at exit. The language runs the initialiser once even if several threads arrive together.
GlobalTable& Table() {
  static GlobalTable* table = new GlobalTable;  // lives as long as the process
  return *table;
}

// The result depends on moveable and, for a fixed block, on data. Code that changes either must
// move the block's byHandle entry to the new key.
HGLOBAL HandleOf(GBlock* b) { return b->moveable ? static_cast<HGLOBAL>(b) : b->data; }

// The caller must hold t.mu. The handle is only looked up, never dereferenced, so a stale or
// foreign value gives null instead of a bad read.
GBlock* Find(GlobalTable& t, HGLOBAL h) {
  if (!h) return nullptr;
  auto it = t.byHandle.find(h);
  return it == t.byHandle.end() ? nullptr : it->second;
}

// Shared by GlobalAlloc and LocalAlloc; the LMEM_ flags tested here have the same values as their
// GMEM_ counterparts, apart from the wider discardable mask.
HGLOBAL MemAlloc(Kind kind, UINT flags, SIZE_T bytes) {
  // GMEM_MODIFY (0x0080) lies outside the mask, so it is refused here. Bad flags return before the
  // knob and do not use up a count.
  if (flags & ~(GMEM_VALID_FLAGS | GMEM_DISCARDABLE | LMEM_DISCARDABLE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Counted before the size is checked, so an oversized request also uses up one count.
  if (kv::AllocationShouldFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* b = new GBlock;
  b->moveable = (flags & GMEM_MOVEABLE) != 0;
  b->discardable = (flags & (GMEM_DISCARDABLE | LMEM_DISCARDABLE)) != 0;
  b->kind = kind;
  // A moveable block of no bytes is born discarded: its handle is valid but
  // it has no memory to lock.
  if (!(b->moveable && bytes == 0)) {
    b->data = RawAlloc(bytes, (flags & GMEM_ZEROINIT) != 0);
    if (!b->data) {
      delete b;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    b->size = bytes;
    b->capacity = bytes;
  }
  // The memory was obtained before locking, as no other thread can know the block until it is in
  // the maps.
  GlobalTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.byHandle[HandleOf(b)] = b;
  if (b->data) t.byData[b->data] = b;
  ++Counter(kind);
  return HandleOf(b);
}

// Takes one of three routes: change attributes, discard, or resize. Every failure leaves the block
// as it was. The mutex is held to the end, so no other thread can lock or free the block while its
// contents are being copied.
HGLOBAL MemReAlloc(HGLOBAL h, SIZE_T bytes, UINT flags) {
  GlobalTable& t = Table();
  std::unique_lock<std::mutex> lock(t.mu);
  GBlock* b = Find(t, h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (flags & GMEM_MODIFY) {
    // Changes the block's attributes only. A fixed block that becomes
    // moveable gets a handle of its own.
    if ((flags & GMEM_MOVEABLE) && !b->moveable) {
      // The old key must go before moveable changes, since HandleOf then gives the GBlock address.
      // The data stays where it is, so byData needs no update.
      t.byHandle.erase(b->data);
      b->moveable = true;
      t.byHandle[HandleOf(b)] = b;
    }
    if (b->moveable) b->discardable = (flags & (GMEM_DISCARDABLE | LMEM_DISCARDABLE)) != 0;
    return HandleOf(b);
  }
  // An oversized request fails without using a count, and so does the attribute route above.
  // Discards and in-place resizes are counted, although they allocate nothing.
  if (bytes > kMaxRequest || kv::AllocationShouldFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A fixed block resized to 0 bytes does not come this way: it takes the in-place route below and
  // keeps its memory and its handle.
  if (b->moveable && bytes == 0) {
    // Discards an unlocked moveable block; its handle stays valid.
    if (b->locks) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (b->data) {
      t.byData.erase(b->data);
      std::free(b->data);
    }
    b->data = nullptr;
    b->size = b->capacity = 0;
    return HandleOf(b);
  }
  const bool zero = (flags & GMEM_ZEROINIT) != 0;
  if (b->data && bytes <= b->capacity) {
    // Bytes between size and capacity may hold old contents. A block cut from 8 to 4 bytes and
    // grown back to 8 with GMEM_ZEROINIT gets bytes 4 to 7 cleared.
    if (zero && bytes > b->size) std::memset(static_cast<char*>(b->data) + b->size, 0, bytes - b->size);
    b->size = bytes;
    return HandleOf(b);
  }
  // A locked block never moves; a fixed block moves only when asked to.
  const bool mayMove = b->moveable ? b->locks == 0 : (flags & GMEM_MOVEABLE) != 0;
  // A discarded block has no data to move, so it passes this check and simply receives new memory.
  if (b->data && !mayMove) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* fresh = RawAlloc(bytes, false);
  if (!fresh) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // From here bytes exceeds the old size, or the block was discarded with size 0, so the copy fits
  // and the tail length below cannot go negative.
  if (b->data) std::memcpy(fresh, b->data, b->size);
  if (zero) std::memset(static_cast<char*>(fresh) + b->size, 0, bytes - b->size);
  // For a fixed block the address is the key, so it must be erased while data still holds the old
  // one. The new key is added once data is replaced.
  if (!b->moveable) t.byHandle.erase(b->data);
  if (b->data) {
    t.byData.erase(b->data);
    std::free(b->data);
  }
  b->data = fresh;
  b->size = b->capacity = bytes;
  t.byData[fresh] = b;
  if (!b->moveable) t.byHandle[fresh] = b;
  return HandleOf(b);
}

// Returns null on success and the handle itself on failure. Freeing a null handle counts as
// success and leaves the last error alone.
HGLOBAL MemFree(HGLOBAL h) {
  if (!h) return nullptr;
  GlobalTable& t = Table();
  GBlock* b;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    b = Find(t, h);
    if (!b) {
      SetLastError(ERROR_INVALID_HANDLE);
      return h;
    }
    // Once both entries are gone no other thread can find the block, so its memory can be released
    // after the mutex is dropped.
    t.byHandle.erase(h);
    if (b->data) t.byData.erase(b->data);
    --Counter(b->kind);
  }
  std::free(b->data);
  delete b;
  return nullptr;
}

// A fixed block returns its own address and counts nothing. Each successful lock of a moveable
// block needs a matching MemUnlock before the block can move or be discarded.
LPVOID MemLock(HGLOBAL h) {
  GlobalTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  GBlock* b = Find(t, h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!b->data) {
    SetLastError(ERROR_DISCARDED);
    return nullptr;
  }
  if (b->moveable) ++b->locks;
  return b->data;
}

// FALSE has two meanings, told apart by the last error: NO_ERROR when the block is now unlocked,
// another code on failure. With two locks held, the first call returns TRUE and the second returns
// FALSE with NO_ERROR.
BOOL MemUnlock(HGLOBAL h) {
  GlobalTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  GBlock* b = Find(t, h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!b->moveable) {
    // A fixed block carries no lock count: it is never locked.
    SetLastError(NO_ERROR);
    return FALSE;
  }
  if (b->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--b->locks) return TRUE;
  SetLastError(NO_ERROR);
  return FALSE;
}

// Matches only the start address of a block or a handle; a pointer into the middle of a block is
// not found.
HGLOBAL MemHandle(LPCVOID p) {
  GlobalTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  if (p) {
    auto it = t.byData.find(p);
    if (it != t.byData.end()) return HandleOf(it->second);
    // A moveable handle names its own block.
    auto ht = t.byHandle.find(p);
    if (ht != t.byHandle.end()) return HandleOf(ht->second);
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// Gives the requested size, not the capacity. Zero may mean an empty block, a discarded one or a
// bad handle; only the bad handle sets the last error.
SIZE_T MemSize(HGLOBAL h) {
  GlobalTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  GBlock* b = Find(t, h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return b->size;
}

UINT MemFlags(HGLOBAL h) {
  GlobalTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  GBlock* b = Find(t, h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return GMEM_INVALID_HANDLE;
  }
  // The count fills the low 8 bits, so it is capped at 255; a larger one would spill into the flag
  // bits above.
  UINT flags = b->locks > GMEM_LOCKCOUNT ? GMEM_LOCKCOUNT : b->locks;
  if (b->discardable) flags |= GMEM_DISCARDABLE;
  if (b->moveable && !b->data) flags |= GMEM_DISCARDED;
  return flags;
}

// ---------------------------------------------------------------------------
// Private heaps.

constexpr SIZE_T kPage = 4096;
constexpr SIZE_T kBlockOverhead = 8;  // bookkeeping charged to each block

// Example: RoundUp(1, 4096) is 4096 and RoundUp(8192, 4096) stays 8192. The sum could wrap for
// huge values, so callers check against kMaxRequest first.
SIZE_T RoundUp(SIZE_T v, SIZE_T unit) { return (v + unit - 1) / unit * unit; }
// A block of 10 bytes costs 16 + 8 = 24, and even an empty one costs 8.
SIZE_T Cost(SIZE_T capacity) { return RoundUp(capacity, 8) + kBlockOverhead; }

// The charge follows capacity, not size, so shrinking a block in place gives no room back to its
// heap.
struct HBlock {
  SIZE_T size;
  SIZE_T capacity;
};

// A heap is bookkeeping only: its blocks come from RawAlloc one by one, and the limits are
// enforced by arithmetic on used.
struct Heap {
  // Not reserved anywhere; it raises a smaller maximum and serves HeapCompact's answer.
  SIZE_T initial = 0;
  SIZE_T maximum = 0;  // 0: grows without limit
  SIZE_T used = 0;     // sum of the blocks' costs
  bool process = false;
  std::unordered_map<const void*, HBlock> blocks;
};

// One mutex covers the set and the contents of all heaps, so calls on different heaps also wait
// for each other.
struct HeapTable {
  std::mutex mu;
  std::unordered_set<const Heap*> heaps;
  Heap* processHeap = nullptr;
};

// The process heap is built here directly, not through HeapCreate, so it uses no knob count and is
// missing from g_liveHeaps.
HeapTable& Heaps() {
  static HeapTable* table = [] {
    auto* t = new HeapTable;  // lives as long as the process
    t->processHeap = new Heap;
    t->processHeap->process = true;
    t->heaps.insert(t->processHeap);
    return t;
  }();
  return *table;
}

// The caller must hold t.mu. Comparing addresses without dereferencing lets the handle of a
// destroyed heap be refused.
Heap* FindHeap(HeapTable& t, HANDLE h) {
  auto it = t.heaps.find(static_cast<const Heap*>(h));
  return it == t.heaps.end() ? nullptr : const_cast<Heap*>(*it);
}

// Pass oldCost 0 for a new block. For a resize, oldCost is already part of used, so the
// subtraction cannot wrap.
bool Fits(const Heap& heap, SIZE_T oldCost, SIZE_T newCost) {
  return heap.maximum == 0 || heap.used - oldCost + newCost <= heap.maximum;
}

}  // namespace

namespace kv {

void FailNthAllocation(unsigned n) { g_failCountdown.store(n); }

// After FailNthAllocation(3) the calls take 3 to 2, 2 to 1 and 1 to 0, and only the last returns
// true. When another thread wins the exchange, left is reloaded and the loop retries, so each
// count goes to exactly one caller.
bool AllocationShouldFail() {
  uint64_t left = g_failCountdown.load();
  while (left != 0) {
    if (g_failCountdown.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

bool AllocationFailurePending() { return g_failCountdown.load() != 0; }

size_t LiveGlobalBlocks() { return g_liveGlobal.load(); }
size_t LiveLocalBlocks() { return g_liveLocal.load(); }
size_t LiveHeapBlocks() { return g_liveHeap.load(); }
size_t LiveHeaps() { return g_liveHeaps.load(); }

}  // namespace kv

KVAPI HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) { return MemAlloc(Kind::Global, uFlags, dwBytes); }
KVAPI HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) { return MemReAlloc(hMem, dwBytes, uFlags); }
KVAPI HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) { return MemFree(hMem); }
KVAPI LPVOID WINAPI GlobalLock(HGLOBAL hMem) { return MemLock(hMem); }
KVAPI BOOL WINAPI GlobalUnlock(HGLOBAL hMem) { return MemUnlock(hMem); }
KVAPI HGLOBAL WINAPI GlobalHandle(LPCVOID pMem) { return MemHandle(pMem); }
KVAPI SIZE_T WINAPI GlobalSize(HGLOBAL hMem) { return MemSize(hMem); }
KVAPI UINT WINAPI GlobalFlags(HGLOBAL hMem) { return MemFlags(hMem); }

// Only allocation tells the two families apart; the other Local functions accept any handle in the
// table.
KVAPI HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) { return MemAlloc(Kind::Local, uFlags, uBytes); }
KVAPI HLOCAL WINAPI LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags) { return MemReAlloc(hMem, uBytes, uFlags); }
KVAPI HLOCAL WINAPI LocalFree(HLOCAL hMem) { return MemFree(hMem); }
KVAPI LPVOID WINAPI LocalLock(HLOCAL hMem) { return MemLock(hMem); }
KVAPI BOOL WINAPI LocalUnlock(HLOCAL hMem) { return MemUnlock(hMem); }
KVAPI HLOCAL WINAPI LocalHandle(LPCVOID pMem) { return MemHandle(pMem); }
KVAPI SIZE_T WINAPI LocalSize(HLOCAL hMem) { return MemSize(hMem); }
KVAPI UINT WINAPI LocalFlags(HLOCAL hMem) { return MemFlags(hMem); }

namespace {

// Physical memory from the kernel; "available" counts reclaimable cache.
void ReadMemory(DWORDLONG& total, DWORDLONG& avail, DWORDLONG& swapTotal, DWORDLONG& swapFree) {
  struct sysinfo si {};
  total = avail = swapTotal = swapFree = 0;
  // The kernel gives these figures in units of mem_unit bytes. If the call fails, the zeroes set
  // above remain.
  if (sysinfo(&si) == 0) {
    total = DWORDLONG(si.totalram) * si.mem_unit;
    avail = DWORDLONG(si.freeram) * si.mem_unit;
    swapTotal = DWORDLONG(si.totalswap) * si.mem_unit;
    swapFree = DWORDLONG(si.freeswap) * si.mem_unit;
  }
  // Replaces the free-memory figure above when the line is found; otherwise that figure stands.
  // The value is in kB, hence the 1024.
  if (FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[128];
    unsigned long long kb;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        avail = kb * 1024;
        break;
      }
    }
    std::fclose(f);
  }
}

// The user part of the address space the port runs in.
constexpr DWORDLONG kVirtualSize = 0x7FFFFFFF0000ull;

}  // namespace

KVAPI BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer) {
  // The caller must set dwLength before the call.
  if (!lpBuffer || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORDLONG total, avail, swapTotal, swapFree;
  ReadMemory(total, avail, swapTotal, swapFree);
  // With 8 GB in total and 2 GB available the load is 75. A total of 0 gives 0 and avoids dividing
  // by zero.
  lpBuffer->dwMemoryLoad = total ? DWORD((total - avail) * 100 / total) : 0;
  lpBuffer->ullTotalPhys = total;
  lpBuffer->ullAvailPhys = avail;
  lpBuffer->ullTotalPageFile = total + swapTotal;
  lpBuffer->ullAvailPageFile = avail + swapFree;
  lpBuffer->ullTotalVirtual = kVirtualSize;
  lpBuffer->ullAvailVirtual = kVirtualSize;
  lpBuffer->ullAvailExtendedVirtual = 0;
  return TRUE;
}

// Unlike the Ex form, it does not require the caller to set dwLength; it fills that in itself.
KVAPI void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer) {
  if (!lpBuffer) return;
  MEMORYSTATUSEX ex{};
  ex.dwLength = sizeof ex;
  GlobalMemoryStatusEx(&ex);
  lpBuffer->dwLength = sizeof(MEMORYSTATUS);
  lpBuffer->dwMemoryLoad = ex.dwMemoryLoad;
  lpBuffer->dwTotalPhys = ex.ullTotalPhys;
  lpBuffer->dwAvailPhys = ex.ullAvailPhys;
  lpBuffer->dwTotalPageFile = ex.ullTotalPageFile;
  lpBuffer->dwAvailPageFile = ex.ullAvailPageFile;
  lpBuffer->dwTotalVirtual = ex.ullTotalVirtual;
  lpBuffer->dwAvailVirtual = ex.ullAvailVirtual;
}

// Needs no lock, as processHeap is set while the table is built and not changed afterwards.
KVAPI HANDLE WINAPI GetProcessHeap(void) { return Heaps().processHeap; }

KVAPI HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize) {
  if (dwInitialSize > kMaxRequest || dwMaximumSize > kMaxRequest || kv::AllocationShouldFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* heap = new Heap;
  // An initial size of 0 becomes one page.
  heap->initial = RoundUp(dwInitialSize ? dwInitialSize : 1, kPage);
  if (dwMaximumSize) {
    heap->maximum = RoundUp(dwMaximumSize, kPage);
    // The maximum never falls below the initial size: 10000 initial and 5000 maximum round to
    // 12288 and 8192, and the maximum is then raised to 12288.
    if (heap->maximum < heap->initial) heap->maximum = heap->initial;
  }
  HeapTable& t = Heaps();
  std::lock_guard<std::mutex> lock(t.mu);
  t.heaps.insert(heap);
  ++g_liveHeaps;
  return heap;
}

KVAPI BOOL WINAPI HeapDestroy(HANDLE hHeap) {
  HeapTable& t = Heaps();
  Heap* heap;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    heap = FindHeap(t, hHeap);
    if (!heap || heap->process) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // With the heap out of the set, later calls refuse its handle, so the blocks can be freed
    // without holding the mutex.
    t.heaps.erase(heap);
    g_liveHeap -= heap->blocks.size();
    --g_liveHeaps;
  }
  for (auto& entry : heap->blocks) std::free(const_cast<void*>(entry.first));
  delete heap;
  return TRUE;
}

KVAPI LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  HeapTable& t = Heaps();
  std::lock_guard<std::mutex> lock(t.mu);
  Heap* heap = FindHeap(t, hHeap);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The size test comes first so that Cost cannot wrap. The knob comes last, so a request refused
  // for size or room does not use a count.
  if (dwBytes > kMaxRequest || !Fits(*heap, 0, Cost(dwBytes)) || kv::AllocationShouldFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* p = RawAlloc(dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  heap->blocks[p] = HBlock{dwBytes, dwBytes};
  heap->used += Cost(dwBytes);
  ++g_liveHeap;
  return p;
}

KVAPI LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
  HeapTable& t = Heaps();
  std::lock_guard<std::mutex> lock(t.mu);
  Heap* heap = FindHeap(t, hHeap);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto it = heap->blocks.find(lpMem);
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HBlock& blk = it->second;
  if (dwBytes > kMaxRequest || kv::AllocationShouldFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const bool zero = (dwFlags & HEAP_ZERO_MEMORY) != 0;
  // Neither capacity nor used changes on this route.
  if (dwBytes <= blk.capacity) {
    if (zero && dwBytes > blk.size) std::memset(static_cast<char*>(lpMem) + blk.size, 0, dwBytes - blk.size);
    blk.size = dwBytes;
    return lpMem;
  }
  if ((dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) || !Fits(*heap, Cost(blk.capacity), Cost(dwBytes))) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* fresh = RawAlloc(dwBytes, false);
  if (!fresh) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(fresh, lpMem, blk.size);
  if (zero) std::memset(static_cast<char*>(fresh) + blk.size, 0, dwBytes - blk.size);
  // Must come before the erase, which ends the life of blk. The erase in turn precedes the
  // insertion, because a rehash would invalidate the iterator.
  heap->used = heap->used - Cost(blk.capacity) + Cost(dwBytes);
  heap->blocks.erase(it);
  std::free(lpMem);
  heap->blocks[fresh] = HBlock{dwBytes, dwBytes};
  return fresh;
}

KVAPI BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  HeapTable& t = Heaps();
  std::lock_guard<std::mutex> lock(t.mu);
  Heap* heap = FindHeap(t, hHeap);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A null pointer is accepted, but only with a valid heap handle.
  if (!lpMem) return TRUE;
  auto it = heap->blocks.find(lpMem);
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  heap->used -= Cost(it->second.capacity);
  heap->blocks.erase(it);
  --g_liveHeap;
  std::free(lpMem);
  return TRUE;
}

// Failure is reported as SIZE_T(-1), because 0 is a valid size for an empty block.
KVAPI SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
  HeapTable& t = Heaps();
  std::lock_guard<std::mutex> lock(t.mu);
  Heap* heap = FindHeap(t, hHeap);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return SIZE_T(-1);
  }
  auto it = heap->blocks.find(lpMem);
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SIZE_T(-1);
  }
  return it->second.size;
}

KVAPI SIZE_T WINAPI HeapCompact(HANDLE hHeap, DWORD dwFlags) {
  HeapTable& t = Heaps();
  std::lock_guard<std::mutex> lock(t.mu);
  Heap* heap = FindHeap(t, hHeap);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The largest free block: what remains of the committed size (the initial
  // size, or the maximum of a fixed heap).
  SIZE_T committed = heap->maximum ? heap->maximum : (heap->used > heap->initial ? heap->used : heap->initial);
  // A heap limited to 8192 with 5040 used gives 3152. A growable heap that has used more than its
  // initial size gives 0.
  return committed - heap->used;
}

// With a null lpMem only the heap handle is checked. Block contents are not examined, and a FALSE
// result sets no last error.
KVAPI BOOL WINAPI HeapValidate(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
  HeapTable& t = Heaps();
  std::lock_guard<std::mutex> lock(t.mu);
  Heap* heap = FindHeap(t, hHeap);
  if (!heap) return FALSE;
  return !lpMem || heap->blocks.count(lpMem) ? TRUE : FALSE;
}
