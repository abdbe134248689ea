// Pool memory, the last-error slot and semaphores of the engine.
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/engine/engknob.h"
#include "platform/engine/engobj.h"
#include "platform/engine/kvengine_control.h"
#include "platform/memory/kvmemory_control.h"

namespace kv::engine {
namespace {

// Every block starts with this header; the caller's memory follows it.
struct alignas(16) BlockHeader {
  ULONG magic;
  ULONG tag;
  size_t size;
};
constexpr ULONG kLive = 0x4C4F4F50;  // 'POOL'
constexpr ULONG kFreed = 0x44454552;

struct TagCount {
  size_t blocks = 0;
  size_t bytes = 0;
};

std::mutex& PoolLock() {
  static std::mutex m;
  return m;
}
std::map<ULONG, TagCount>& Tags() {
  static auto* t = new std::map<ULONG, TagCount>;
  return *t;
}
// The live blocks, so that a pointer that is not one (or one freed already)
// is refused instead of corrupting the heap.
std::unordered_set<const void*>& Live() {
  static auto* l = new std::unordered_set<const void*>;
  return *l;
}

PVOID Alloc(size_t size, ULONG tag) {
  if (AllocationShouldFail()) return nullptr;
  void* raw = std::calloc(1, sizeof(BlockHeader) + size);
  if (!raw) return nullptr;
  auto* h = static_cast<BlockHeader*>(raw);
  h->magic = kLive;
  h->tag = tag;
  h->size = size;
  {
    std::lock_guard<std::mutex> g(PoolLock());
    TagCount& c = Tags()[tag];
    c.blocks++;
    c.bytes += size;
    Live().insert(h + 1);
  }
  return h + 1;
}

void Free(PVOID p) {
  if (!p) return;
  auto* h = static_cast<BlockHeader*>(p) - 1;
  {
    std::lock_guard<std::mutex> g(PoolLock());
    if (!Live().erase(p) || h->magic != kLive) {
      // A block that is not ours, or freed twice: leave it alone rather
      // than corrupt the heap.
      EngSetLastError(ERROR_INVALID_PARAMETER);
      return;
    }
    h->magic = kFreed;
    auto it = Tags().find(h->tag);
    if (it != Tags().end()) {
      it->second.blocks--;
      it->second.bytes -= h->size;
      if (it->second.blocks == 0) Tags().erase(it);
    }
  }
  std::free(h);
}

}  // namespace

size_t PoolBlocks(ULONG tag) {
  std::lock_guard<std::mutex> g(PoolLock());
  auto it = Tags().find(tag);
  return it == Tags().end() ? 0 : it->second.blocks;
}
size_t PoolBytes(ULONG tag) {
  std::lock_guard<std::mutex> g(PoolLock());
  auto it = Tags().find(tag);
  return it == Tags().end() ? 0 : it->second.bytes;
}
size_t PoolBlocksAll() {
  std::lock_guard<std::mutex> g(PoolLock());
  size_t n = 0;
  for (auto& [tag, c] : Tags()) n += c.blocks;
  return n;
}

}  // namespace kv::engine

using namespace kv::engine;

KVAPI PVOID WINAPI EngAllocMem(ULONG Flags, ULONG MemSize, ULONG Tag) {
  // Blocks are always zero-filled, whatever the flags ask.
  (void)Flags;
  return Alloc(MemSize, Tag);
}
KVAPI void WINAPI EngFreeMem(PVOID Mem) { Free(Mem); }
KVAPI PVOID WINAPI EngAllocUserMem(SIZE_T cj, ULONG Tag) {
  if (cj > 0xFFFFFFFFu) return nullptr;
  return Alloc(cj, Tag);
}
KVAPI void WINAPI EngFreeUserMem(PVOID pv) { Free(pv); }

KVAPI void WINAPI EngSetLastError(ULONG iError) { SetLastError(iError); }
KVAPI ULONG WINAPI EngGetLastError(void) { return GetLastError(); }

namespace {
struct ESemaphore {
  ULONG magic = 0x53454D41;
  std::recursive_mutex m;
};
}  // namespace

KVAPI HSEMAPHORE WINAPI EngCreateSemaphore(void) {
  if (AllocationShouldFail()) return nullptr;
  auto* s = new (std::nothrow) ESemaphore;
  return reinterpret_cast<HSEMAPHORE>(s);
}
KVAPI void WINAPI EngAcquireSemaphore(HSEMAPHORE hsem) {
  if (hsem) reinterpret_cast<ESemaphore*>(hsem)->m.lock();
}
KVAPI void WINAPI EngReleaseSemaphore(HSEMAPHORE hsem) {
  if (hsem) reinterpret_cast<ESemaphore*>(hsem)->m.unlock();
}
KVAPI void WINAPI EngDeleteSemaphore(HSEMAPHORE hsem) {
  delete reinterpret_cast<ESemaphore*>(hsem);
}
