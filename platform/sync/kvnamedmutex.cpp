// Named mutexes: robust, process-shared, recursive pthread mutexes in a
// named shared memory object.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <unordered_map>

#include "platform/ipc/kvshm.h"

#if defined(__SANITIZE_THREAD__)
#define KV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_TSAN 1
#endif
#endif
#ifdef KV_TSAN
#include <sanitizer/tsan_interface.h>
#endif
#include "platform/sync/kvsyncimpl.h"

namespace kv {
namespace {

// How many times the calling thread holds each named mutex, so that a
// release by a thread that does not own it is refused without touching the
// mutex.
thread_local std::unordered_map<const pthread_mutex_t*, unsigned> t_held;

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
      rc = pthread_mutex_timedlock(mutex_, &until);
#ifdef KV_TSAN
      // The thread checker does not see a timed lock that took an abandoned
      // mutex; tell it.
      if (rc == EOWNERDEAD) {
        __tsan_mutex_pre_lock(mutex_, 0);
        __tsan_mutex_post_lock(mutex_, 0, 0);
      }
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
    auto it = t_held.find(mutex_);
    if (it == t_held.end() || pthread_mutex_unlock(mutex_) != 0) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    if (--it->second == 0) t_held.erase(it);
    return TRUE;
  }

  // The creating thread took the new mutex.
  void Held() { ++t_held[mutex_]; }

 private:
  TryResult Result(int rc) {
    switch (rc) {
      case 0: Held(); return TryResult::Acquired;
      case EOWNERDEAD:
        // The owner died holding it: this thread owns it now.
        pthread_mutex_consistent(mutex_);
        Held();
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
  if (took) mutex->Held();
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
