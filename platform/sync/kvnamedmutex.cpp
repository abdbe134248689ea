// Named mutexes: robust, process-shared, recursive pthread mutexes in a
// named shared memory object.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ipc/kvshm.h"

#if defined(__SANITIZE_THREAD__)
#define KV_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_UNDER_TSAN 1
#endif
#endif
#ifdef KV_UNDER_TSAN
#include <chrono>
#include <thread>
#endif
#include "platform/sync/kvsyncimpl.h"

namespace kv {
namespace {

// The named mutexes the calling thread holds, and how many times, so that a
// release by a thread that does not own it is refused without touching the
// mutex. Each entry keeps the shared memory mapped: a mutex stays owned when
// its handles are closed, and the system must still find it when the thread
// ends, to mark it abandoned.
struct Held {
  unsigned count = 0;
  std::shared_ptr<shm::Object> object;
};
// Mutexes whose owning thread is ending: kept mapped until the thread is
// gone (the system marks them abandoned as the thread ends, after its
// thread-local objects are destroyed).
struct Kept {
  DWORD tid;
  std::shared_ptr<shm::Object> object;
};
struct KeptMutexes {
  std::mutex lock;
  std::vector<Kept> list;  // guarded by lock
};

KeptMutexes& KeptForEndingThreads() {
  static KeptMutexes* kept = new KeptMutexes;
  return *kept;
}

// Lets go of what ended threads no longer need.
void DropKeptOfEndedThreads() {
  std::vector<std::shared_ptr<shm::Object>> dropped;  // released outside the lock
  KeptMutexes& kept = KeptForEndingThreads();
  std::lock_guard<std::mutex> guard(kept.lock);
  for (auto it = kept.list.begin(); it != kept.list.end();) {
    std::string task = "/proc/self/task/" + std::to_string(it->tid);
    if (access(task.c_str(), F_OK) != 0) {
      dropped.push_back(std::move(it->object));
      it = kept.list.erase(it);
    } else {
      ++it;
    }
  }
}

struct HeldMutexes {
  std::unordered_map<const pthread_mutex_t*, Held> map;
  ~HeldMutexes() {
    if (map.empty()) return;
    KeptMutexes& kept = KeptForEndingThreads();
    std::lock_guard<std::mutex> guard(kept.lock);
    for (auto& entry : map) kept.list.push_back({GetCurrentThreadId(), std::move(entry.second.object)});
  }
};
thread_local HeldMutexes t_held;

class NamedMutex : public Waitable {
 public:
  explicit NamedMutex(std::shared_ptr<shm::Object> object)
      : Waitable(ObjectKind::Mutex),
        object_(std::move(object)),
        mutex_(reinterpret_cast<pthread_mutex_t*>(object_->header()->payload)) {}

  bool InProcess() const override { return false; }

  TryResult TryTake() override { return Result(pthread_mutex_trylock(mutex_)); }

  void UndoTake() override { Release(); }

  DWORD TimedWait(DWORD milliseconds) override {
    int rc;
    if (milliseconds == 0) {
      rc = pthread_mutex_trylock(mutex_);
    } else if (milliseconds == INFINITE) {
      rc = pthread_mutex_lock(mutex_);
    } else {
      struct timespec until;
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_sec += milliseconds / 1000;
      until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
      if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
      }
#ifdef KV_UNDER_TSAN
      // The thread checker takes an abandoned mutex for still locked by the
      // thread that died unless it was taken through a try; under it, a timed
      // wait tries at short intervals until its time is up.
      (void)until;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
      while ((rc = pthread_mutex_trylock(mutex_)) == EBUSY) {
        if (std::chrono::steady_clock::now() >= deadline) {
          rc = ETIMEDOUT;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
#else
      rc = pthread_mutex_timedlock(mutex_, &until);
#endif
    }
    switch (Result(rc)) {
      case TryResult::Acquired: return WAIT_OBJECT_0;
      case TryResult::Abandoned: return WAIT_ABANDONED_0;
      case TryResult::Busy: return WAIT_TIMEOUT;
      case TryResult::Failed: break;
    }
    return WAIT_FAILED;
  }

  BOOL Release() {
    auto it = t_held.map.find(mutex_);
    if (it == t_held.map.end() || pthread_mutex_unlock(mutex_) != 0) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    if (--it->second.count == 0) t_held.map.erase(it);
    return TRUE;
  }

  // The creating thread took the new mutex.
  void NoteTaken() {
    Held& held = t_held.map[mutex_];
    ++held.count;
    held.object = object_;
  }

 private:
  TryResult Result(int rc) {
    switch (rc) {
      case 0: NoteTaken(); return TryResult::Acquired;
      case EOWNERDEAD:
        // The owner died holding it: this thread owns it now.
        pthread_mutex_consistent(mutex_);
        NoteTaken();
        DropKeptOfEndedThreads();
        return TryResult::Abandoned;
      case EBUSY:
      case ETIMEDOUT: return TryResult::Busy;
      case EAGAIN: SetLastError(ERROR_TOO_MANY_POSTS); return TryResult::Failed;  // recursion limit
      default: SetLastError(ERROR_INVALID_HANDLE); return TryResult::Failed;
    }
  }

  std::shared_ptr<shm::Object> object_;
  pthread_mutex_t* mutex_;
};

}  // namespace

HANDLE NewNamedMutex(const char* name, bool initialOwner, bool create) {
  DropKeptOfEndedThreads();
  std::shared_ptr<shm::Object> object;
  bool existed = true;
  bool took = false;
  if (create) {
    object = shm::Object::Create(
        shm::Kind::Mutex, name, 0, 0,
        [initialOwner, &took](shm::Header& header) {
          auto* mutex = reinterpret_cast<pthread_mutex_t*>(header.payload);
          if (!shm::InitRobustMutex(mutex, true)) return false;
          // Nobody else can see the new mutex yet: the try always succeeds.
          took = initialOwner && pthread_mutex_trylock(mutex) == 0;
          return took || !initialOwner;
        },
        &existed);
  } else {
    object = shm::Object::Open(shm::Kind::Mutex, name);
  }
  if (!object) return nullptr;
  auto mutex = std::make_shared<NamedMutex>(std::move(object));
  if (took) mutex->NoteTaken();
  HANDLE handle = InsertHandle(mutex);
  if (!handle) {
    if (took) mutex->Release();
    return nullptr;
  }
  SetLastError(create && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReleaseNamedMutex(Waitable& mutex) { return static_cast<NamedMutex&>(mutex).Release(); }

}  // namespace kv

using namespace kv;

KVAPI HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  if (lpName && *lpName) return NewNamedMutex(lpName, bInitialOwner != FALSE, true);
  HANDLE handle = NewLocalMutex(bInitialOwner != FALSE);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

KVAPI HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR lpName) {
  if (!lpName || !*lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return NewNamedMutex(lpName, false, false);
}

KVAPI BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  auto mutex = LookupHandleAs<Waitable>(hMutex, ObjectKind::Mutex);
  if (!mutex) return FALSE;
  return mutex->InProcess() ? ReleaseLocalMutex(*mutex) : ReleaseNamedMutex(*mutex);
}
