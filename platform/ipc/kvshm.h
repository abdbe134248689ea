// Named objects shared between processes: POSIX shared memory objects with a
// header of ours, used by named file mappings and named mutexes.
//
// Name: `/kv-<uid>-<root>-<name>`: the user id, a hash of the root folder (so
// that two installations, or two test runs, never meet), and the Windows
// name without its `Local\` or `Global\` prefix (one session here), with
// every character other than letters, digits, `.`, `_` and `-` written as
// `%XX`, so that distinct names stay distinct and no name leaves the shared
// memory namespace. Object names are case-sensitive, as on the original
// system.
//
// Creation is exclusive (O_EXCL) and owner-only (0600); the opening side
// never creates, and refuses an object that belongs to another user or that
// others may open.
//
// Lifetime: the header lists the processes that hold the object (one entry
// per process, however many handles it has). A process leaves the list when
// its last handle (and view) is gone, or when it exits; the last one to
// leave removes the name. A process that dies stays listed until another
// process opens or leaves the object: dead entries (the process is gone, or
// the process id now belongs to a process started later) are then struck
// out. An object whose holders have all died is removed by the next process
// that tries to open it, which then finds no object (OpenMutexA,
// OpenFileMappingA fail with ERROR_FILE_NOT_FOUND; the Create functions make
// a new one), just as the original system removes an object when the last
// process holding it ends; and each process, before its first named object,
// removes the objects of its user whose holders have all died.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/kvbase.h"

namespace kv::shm {

struct Opened;

// The header occupies the first 64 KiB of the object; data (of a mapping)
// follows it, so that views at multiples of the allocation granularity map
// at page boundaries.
inline constexpr uint64_t kHeaderSize = 65536;
inline constexpr int kMaxHolders = 64;
inline constexpr uint32_t kMagic = 0x4853564B;  // "KVSH"
inline constexpr uint32_t kVersion = 1;

enum class Kind : uint32_t { Mapping = 1, Mutex = 2 };

struct Holder {
  std::atomic<int32_t> pid;  // 0 = free
  uint32_t reserved;
  std::atomic<uint64_t> start;  // the process's start time (clock ticks since boot)
};

struct Header {
  uint32_t magic;
  uint32_t version;
  uint32_t kind;
  std::atomic<uint32_t> ready;  // 1 once the creator has filled the header
  uint64_t dataSize;            // mapping: bytes of data after the header
  uint32_t protect;             // mapping: PAGE_ protection it was created with
  uint32_t removed;             // 1 once the name has been removed; guarded by lock
  pthread_mutex_t lock;         // robust, process-shared; guards holders and removed
  Holder holders[kMaxHolders];
  alignas(64) unsigned char payload[1024];  // kind-specific (the mutex of a named mutex)
};
static_assert(sizeof(Header) <= kHeaderSize);

// The shared memory name for a Windows object name, or "" (with
// ERROR_INVALID_NAME or ERROR_FILENAME_EXCED_RANGE set) when it has none.
KV_EXPORT std::string ObjectName(const char* windowsName);

// This process's use of one named object.
class Object {
 public:
  // Creates the object, or opens the one that exists (then *existed is
  // true and `dataSize` and `protect` are those it was created with).
  // `init` prepares the payload of a new object before any other process
  // can see it. Null with the last error set on failure: ERROR_INVALID_HANDLE
  // when the name belongs to an object of another kind.
  static std::shared_ptr<Object> Create(Kind kind, const char* windowsName, uint64_t dataSize, uint32_t protect,
                                        const std::function<bool(Header&)>& init, bool* existed);
  // Opens an existing object: null with ERROR_FILE_NOT_FOUND when there is
  // none.
  static std::shared_ptr<Object> Open(Kind kind, const char* windowsName);

  ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  Header* header() const { return header_; }
  // A new descriptor of the object (for mapping views of it; the caller
  // closes it), or -1. The object keeps none open, so that a process may
  // hold many objects.
  int OpenFd() const;
  uint64_t dataSize() const { return dataSize_; }
  uint32_t protect() const { return protect_; }
  const std::string& name() const { return name_; }

  // Takes this process off the object's holders (once; the destructor does
  // it too), removing the object when it was the last.
  void Leave();

 private:
  Object() = default;
  static std::shared_ptr<Object> Adopt(const std::string& name, const Opened& opened);
  std::string name_;
  Header* header_ = nullptr;
  uint64_t dataSize_ = 0;
  uint32_t protect_ = 0;
  std::atomic<bool> left_{false};
};

// Locks a robust process-shared mutex, making it consistent again when its
// owner died. Returns 0, EOWNERDEAD (now owned and consistent) or an error.
int LockRobust(pthread_mutex_t* mutex);

// Prepares a robust, process-shared mutex (recursive or error-checking) in
// shared memory.
bool InitRobustMutex(pthread_mutex_t* mutex, bool recursive);

}  // namespace kv::shm
