// The process-wide table of kernel-object handles.
//
// Every kernel object that a HANDLE names (open files, find searches,
// threads, events, mutexes, semaphores, file mappings, processes) derives
// from kv::KernelObject and lives in this one table, so that CloseHandle,
// DuplicateHandle and the waits work on any of them.
//
// Handle values are multiples of 4 in the range [kFirstHandle, kLastHandle]
// (below 4 MiB, where no pointer of a Linux process lies, and below 2^31, so
// that a HANDLE survives a round trip through a 32-bit HFILE or DWORD).
// Values are not reused until the range wraps, so a closed handle stays
// invalid for a long time. NULL and INVALID_HANDLE_VALUE are never valid.
//
// Reference counting is std::shared_ptr: the table holds one reference per
// handle; a lookup hands out another that keeps the object alive while the
// caller uses it, even if another thread closes the handle meanwhile. The
// object's destructor runs when the last handle is closed and the last
// lookup reference is dropped.
//
// Usage (a part's own object):
//   struct EventObject : kv::KernelObject {
//     EventObject() : KernelObject(kv::ObjectKind::Event) {}
//     ...
//   };
//   HANDLE h = kv::InsertHandle(std::make_shared<EventObject>());
//   if (auto ev = kv::LookupHandleAs<EventObject>(h, kv::ObjectKind::Event)) ...
//   CloseHandle(h);  // or kv::CloseKernelHandle(h)
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/kvbase.h"

namespace kv {

enum class ObjectKind : uint32_t {
  File = 1,
  FindFile = 2,  // a FindFirstFile search; closed by FindClose
  Thread = 3,
  Event = 4,
  Mutex = 5,
  Semaphore = 6,
  FileMapping = 7,
  Process = 8,
  Other = 100,  // first free value for further kinds
};

class KV_EXPORT KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject();
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectKind kind() const { return kind_; }

 private:
  const ObjectKind kind_;
};

inline constexpr uintptr_t kFirstHandle = 0x00100000;
inline constexpr uintptr_t kLastHandle = 0x003FFFFC;

// Puts the object into the table and returns its new handle. Returns NULL
// with ERROR_NOT_ENOUGH_MEMORY when the object is null or the table is full
// (about 786000 open handles).
KV_EXPORT HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object a handle names, or null with ERROR_INVALID_HANDLE (6) when the
// handle is not open. Pseudo-handles are resolved through the registered
// resolver (see SetPseudoHandleResolver).
KV_EXPORT std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// As LookupHandle, but also null with ERROR_INVALID_HANDLE when the object
// is of another kind.
KV_EXPORT std::shared_ptr<KernelObject> LookupHandle(HANDLE handle, ObjectKind kind);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, ObjectKind kind) {
  return std::static_pointer_cast<T>(LookupHandle(handle, kind));
}

// Removes the handle from the table (the object dies with its last
// reference). FALSE with ERROR_INVALID_HANDLE when the handle is not open.
KV_EXPORT BOOL CloseKernelHandle(HANDLE handle);

// True when the value lies in the handle range (open or not). Lets other
// parts tell a kernel handle from their own handle kinds.
KV_EXPORT bool IsKernelHandleValue(HANDLE handle);

// Pseudo-handles (GetCurrentProcess() is (HANDLE)-1, GetCurrentThread() is
// (HANDLE)-2) are not in the table. The parts that define them register
// resolvers that turn such a value into a real object (or null); lookups
// and DuplicateHandle then accept them, and CloseKernelHandle succeeds on
// them without doing anything. Several resolvers may be registered (up to
// eight); each is asked in turn. Registering one twice has no effect.
using PseudoHandleResolver = std::shared_ptr<KernelObject> (*)(HANDLE handle);
KV_EXPORT void SetPseudoHandleResolver(PseudoHandleResolver resolver);
KV_EXPORT void RemovePseudoHandleResolver(PseudoHandleResolver resolver);

}  // namespace kv
