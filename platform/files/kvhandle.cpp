// The process-wide handle table.
#include "platform/files/kvhandle.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace kv {
namespace {

// Maps handle values to reference-counted kernel objects for the whole process. InsertHandle,
// LookupHandle and CloseKernelHandle share one locked table; a lookup copies the shared_ptr under
// the lock, so the object outlives a close made by another thread. Values outside the table's
// range are offered to the registered resolvers, which sit in atomic slots and are called without
// the table's lock.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;  // guarded by mutex
  uintptr_t next = kFirstHandle;                                          // guarded by mutex
};

HandleTable& Table() {
  // Never destroyed: objects may still be closed from static destructors.
  static HandleTable* table = new HandleTable;
  return *table;
}

constexpr int kResolverSlots = 8;
std::atomic<PseudoHandleResolver> g_resolvers[kResolverSlots];

// Slots are asked in index order and the first non-null object wins. Removal can leave a gap, so a
// null slot is skipped rather than ending the search.
std::shared_ptr<KernelObject> ResolvePseudo(HANDLE handle) {
  for (std::atomic<PseudoHandleResolver>& slot : g_resolvers) {
    if (PseudoHandleResolver resolver = slot.load()) {
      if (std::shared_ptr<KernelObject> object = resolver(handle)) return object;
    }
  }
  return nullptr;
}

// (0x003FFFFC - 0x00100000) / 4 + 1 = 786432 values; the + 1 counts kLastHandle itself.
constexpr uintptr_t kHandleCount = (kLastHandle - kFirstHandle) / 4 + 1;

}  // namespace

KernelObject::~KernelObject() = default;

bool IsKernelHandleValue(HANDLE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  return value >= kFirstHandle && value <= kLastHandle && value % 4 == 0;
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  if (!object) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  // This must come before the search below: with every value taken, that loop would never end.
  if (table.objects.size() >= kHandleCount) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The next free value after the last one handed out; values come back
  // into use only after the whole range has been gone through.
  uintptr_t value = table.next;
  while (table.objects.count(value)) value = value == kLastHandle ? kFirstHandle : value + 4;
  table.next = value == kLastHandle ? kFirstHandle : value + 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  if (IsKernelHandleValue(handle)) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it != table.objects.end()) return it->second;
  } else if (handle != nullptr) {
    if (std::shared_ptr<KernelObject> object = ResolvePseudo(handle)) return object;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle, ObjectKind kind) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  // LookupHandleAs casts without a check of its own, so this comparison is what keeps an object
  // from being used as the wrong type.
  if (object && object->kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

BOOL CloseKernelHandle(HANDLE handle) {
  if (IsKernelHandleValue(handle)) {
    std::shared_ptr<KernelObject> doomed;
    {
      HandleTable& table = Table();
      std::lock_guard<std::mutex> lock(table.mutex);
      auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
      if (it != table.objects.end()) {
        doomed = std::move(it->second);
        table.objects.erase(it);
      }
    }
    // The object's destructor (it may close files or wake waiters) runs
    // here, outside the table's lock.
    if (doomed) return TRUE;
  } else if (handle != nullptr) {
    // Closing a pseudo-handle does nothing and succeeds.
    if (ResolvePseudo(handle)) return TRUE;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

void SetPseudoHandleResolver(PseudoHandleResolver resolver) {
  if (!resolver) return;
  for (std::atomic<PseudoHandleResolver>& slot : g_resolvers)
    if (slot.load() == resolver) return;
  for (std::atomic<PseudoHandleResolver>& slot : g_resolvers) {
    PseudoHandleResolver empty = nullptr;
    // The exchange succeeds only while the slot is still null, so two threads registering
    // different resolvers cannot overwrite each other.
    if (slot.compare_exchange_strong(empty, resolver)) return;
  }
}

void RemovePseudoHandleResolver(PseudoHandleResolver resolver) {
  for (std::atomic<PseudoHandleResolver>& slot : g_resolvers) {
    // Set afresh for each slot, because a failed exchange overwrites expected with what the slot
    // held.
    PseudoHandleResolver expected = resolver;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

}  // namespace kv
