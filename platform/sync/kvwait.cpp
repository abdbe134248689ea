// Waits, events, semaphores and unnamed mutexes.
#include <algorithm>
#include <vector>

#include "platform/sync/kvsyncimpl.h"

namespace kv {
namespace {

std::mutex& TheLock() {
  // Never destroyed: threads may still end (and give up their mutexes)
  // while static objects are being destroyed.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// The ChangeLock the calling thread holds, if any.
thread_local ChangeLock* t_change = nullptr;

// Lists a waiting thread with the objects it waits on for as long as it
// waits (WaitLock() held from construction to destruction, though it may be
// let go while the thread sleeps).
class Listed {
 public:
  Listed(const std::shared_ptr<WaitBlock>& block, Waitable& object) : block_(block) { Add(object); }
  Listed(const std::shared_ptr<WaitBlock>& block, const std::vector<std::shared_ptr<Waitable>>& objects)
      : block_(block) {
    for (const auto& object : objects)
      if (object->InProcess()) Add(*object);
  }
  ~Listed() {
    for (Waitable* object : objects_) {
      auto& list = object->waiters;
      list.erase(std::find(list.begin(), list.end(), block_));
    }
  }
  Listed(const Listed&) = delete;
  Listed& operator=(const Listed&) = delete;

 private:
  void Add(Waitable& object) {
    // The same object twice in a wait-any is listed once.
    if (std::find(objects_.begin(), objects_.end(), &object) != objects_.end()) return;
    object.waiters.push_back(block_);
    objects_.push_back(&object);
  }
  std::shared_ptr<WaitBlock> block_;
  std::vector<Waitable*> objects_;
};

bool Sleep(std::unique_lock<std::mutex>& lock, WaitBlock& block,
           const std::chrono::steady_clock::time_point* deadline) {
  if (!deadline) {
    block.wake.wait(lock);
    return true;
  }
  return block.wake.wait_until(lock, *deadline) == std::cv_status::no_timeout;
}

// ---- Events and semaphores ----

class EventObject : public Waitable {
 public:
  EventObject(bool manual, bool initial) : Waitable(ObjectKind::Event), manual_(manual), set_(initial) {}
  bool Signalled(DWORD) const override { return set_; }
  bool Take(DWORD) override {
    if (!manual_) set_ = false;
    return false;
  }
  void Set(bool on) {
    set_ = on;
    if (on) WakeWaiters(*this);
  }
  bool manual() const { return manual_; }

 private:
  const bool manual_;
  bool set_;  // guarded by WaitLock()
};

class SemaphoreObject : public Waitable {
 public:
  SemaphoreObject(LONG initial, LONG maximum) : Waitable(ObjectKind::Semaphore), count_(initial), max_(maximum) {}
  bool Signalled(DWORD) const override { return count_ > 0; }
  bool Take(DWORD) override {
    --count_;
    return false;
  }
  // Adds `n` to the count; false when it would pass the maximum.
  bool Release(LONG n, LONG* previous) {
    if (n > max_ - count_) return false;
    if (previous) *previous = count_;
    count_ += n;
    WakeWaiters(*this);
    return true;
  }

 private:
  LONG count_;  // guarded by WaitLock()
  const LONG max_;
};

// ---- Unnamed mutexes ----

class LocalMutex;

// The unnamed mutexes that the calling thread owns; given up as abandoned
// when the thread ends.
struct OwnedMutexes {
  std::vector<std::shared_ptr<LocalMutex>> list;  // touched by the owning thread only
  ~OwnedMutexes();
};
thread_local OwnedMutexes t_owned;

class LocalMutex : public Waitable, public std::enable_shared_from_this<LocalMutex> {
 public:
  LocalMutex() : Waitable(ObjectKind::Mutex) {}
  bool Signalled(DWORD tid) const override { return owner_ == 0 || owner_ == tid; }
  bool Take(DWORD tid) override {
    if (owner_ == tid) {
      ++count_;
      return false;
    }
    owner_ = tid;
    count_ = 1;
    t_owned.list.push_back(shared_from_this());
    bool abandoned = abandoned_;
    abandoned_ = false;
    return abandoned;
  }
  // Called with WaitLock() held by the releasing thread.
  bool Release(DWORD tid) {
    if (owner_ != tid || count_ == 0) return false;
    if (--count_ == 0) {
      owner_ = 0;
      Forget();
      WakeWaiters(*this);
    }
    return true;
  }
  // The owning thread ends: the mutex becomes free and abandoned.
  void Abandon(DWORD tid) {
    if (owner_ != tid) return;
    owner_ = 0;
    count_ = 0;
    abandoned_ = true;
    WakeWaiters(*this);
  }

 private:
  void Forget() {
    auto& list = t_owned.list;
    auto it = std::find_if(list.begin(), list.end(), [this](const auto& m) { return m.get() == this; });
    if (it != list.end()) list.erase(it);
  }

  DWORD owner_ = 0;      // guarded by WaitLock()
  DWORD count_ = 0;      // guarded by WaitLock()
  bool abandoned_ = false;  // guarded by WaitLock()
};

OwnedMutexes::~OwnedMutexes() { AbandonOwnedMutexes(); }

// The objects of one wait, looked up once.
struct WaitSet {
  std::vector<std::shared_ptr<Waitable>> objects;
  bool allInProcess = true;
};

bool Collect(DWORD count, const HANDLE* handles, bool waitAll, WaitSet* set) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<Waitable> object = LookupWaitable(handles[i]);
    if (!object) return false;
    if (waitAll) {
      for (const auto& other : set->objects) {
        if (other == object) {
          SetLastError(ERROR_INVALID_PARAMETER);  // the same object twice in a wait-all
          return false;
        }
      }
    }
    if (!object->InProcess()) set->allInProcess = false;
    set->objects.push_back(std::move(object));
  }
  return true;
}

std::chrono::steady_clock::time_point DeadlineAfter(DWORD milliseconds) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

// One look at the objects (WaitLock() held): takes what the wait asks for
// and returns its WAIT_ code, or WAIT_TIMEOUT when it must go on waiting.
DWORD TryOnce(WaitSet& set, bool waitAll, DWORD tid) {
  const size_t n = set.objects.size();
  if (!waitAll) {
    for (size_t i = 0; i < n; ++i) {
      Waitable& object = *set.objects[i];
      if (object.InProcess()) {
        if (object.Signalled(tid)) return (object.Take(tid) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + DWORD(i);
      } else {
        switch (object.TryTake()) {
          case TryResult::Acquired: return WAIT_OBJECT_0 + DWORD(i);
          case TryResult::Abandoned: return WAIT_ABANDONED_0 + DWORD(i);
          case TryResult::Failed: return WAIT_FAILED;
          case TryResult::Busy: break;
        }
      }
    }
    return WAIT_TIMEOUT;
  }
  for (const auto& object : set.objects) {
    if (object->InProcess() && !object->Signalled(tid)) return WAIT_TIMEOUT;
  }
  // Every in-process object is ready; now the shared ones, undone again
  // unless all of them can be had.
  std::vector<size_t> taken;
  DWORD abandoned = WAIT_OBJECT_0;
  for (size_t i = 0; i < n; ++i) {
    Waitable& object = *set.objects[i];
    if (object.InProcess()) continue;
    TryResult r = object.TryTake();
    if (r == TryResult::Acquired || r == TryResult::Abandoned) {
      taken.push_back(i);
      if (r == TryResult::Abandoned && abandoned == WAIT_OBJECT_0) abandoned = WAIT_ABANDONED_0 + DWORD(i);
      continue;
    }
    for (size_t j : taken) set.objects[j]->UndoTake();
    return r == TryResult::Failed ? WAIT_FAILED : WAIT_TIMEOUT;
  }
  for (size_t i = 0; i < n; ++i) {
    Waitable& object = *set.objects[i];
    if (object.InProcess() && object.Take(tid) && abandoned == WAIT_OBJECT_0) abandoned = WAIT_ABANDONED_0 + DWORD(i);
  }
  return abandoned;
}

DWORD Wait(WaitSet& set, bool waitAll, DWORD milliseconds) {
  const DWORD tid = GetCurrentThreadId();
  // A single shared object waits by its own means.
  if (set.objects.size() == 1 && !set.objects[0]->InProcess()) return set.objects[0]->TimedWait(milliseconds);

  const bool infinite = milliseconds == INFINITE;
  const auto deadline = DeadlineAfter(infinite ? 0 : milliseconds);
  // With a shared object among them, the objects are looked at again at
  // short intervals (a shared object cannot wake this process's waiters);
  // in-process changes still wake the wait at once.
  auto poll = std::chrono::milliseconds(1);
  std::unique_lock<std::mutex> lock(WaitLock());
  DWORD result = TryOnce(set, waitAll, tid);
  if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
  // From here on the thread is listed with its objects, and only their
  // changes wake it. The block outlives the wait while a thread that is
  // waking it still holds it.
  auto block = std::make_shared<WaitBlock>();
  Listed listed(block, set.objects);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (!infinite && now >= deadline) return WAIT_TIMEOUT;
    if (set.allInProcess) {
      Sleep(lock, *block, infinite ? nullptr : &deadline);
    } else {
      auto until = now + poll;
      if (!infinite && until > deadline) until = deadline;
      Sleep(lock, *block, &until);
      poll = std::min(poll * 2, std::chrono::milliseconds(8));
    }
    result = TryOnce(set, waitAll, tid);
    if (result != WAIT_TIMEOUT) return result;
  }
}

}  // namespace

std::mutex& WaitLock() { return TheLock(); }

ChangeLock::ChangeLock() : lock_(WaitLock()) { t_change = this; }

ChangeLock::~ChangeLock() {
  t_change = nullptr;
  lock_.unlock();
  for (const auto& block : pending_) block->wake.notify_one();
}

void WakeWaiters(Waitable& object) {
  for (const auto& block : object.waiters) {
    if (t_change) t_change->Defer(block);
    else block->wake.notify_one();
  }
}

bool SleepUntilWoken(std::unique_lock<std::mutex>& lock, Waitable& object,
                     const std::chrono::steady_clock::time_point* deadline) {
  auto block = std::make_shared<WaitBlock>();
  Listed listed(block, object);
  return Sleep(lock, *block, deadline);
}

void AbandonOwnedMutexes() {
  auto& list = t_owned.list;
  if (list.empty()) return;
  const DWORD tid = GetCurrentThreadId();
  std::vector<std::shared_ptr<LocalMutex>> owned;
  owned.swap(list);
  ChangeLock lock;
  for (auto& m : owned) m->Abandon(tid);
}

void EndingObject::Finish(DWORD code) {
  ChangeLock lock;
  exitCode = code;
  ended = true;
  WakeWaiters(*this);
}

DWORD EndingObject::ExitCode() const {
  std::lock_guard<std::mutex> lock(WaitLock());
  return ended ? exitCode : STILL_ACTIVE;
}

std::shared_ptr<EndingObject> MakeEndingObject(ObjectKind kind, DWORD id) {
  auto object = std::make_shared<EndingObject>(kind);
  object->id = id;
  return object;
}

std::shared_ptr<Waitable> LookupWaitable(HANDLE handle) {
  if (handle == GetCurrentThread() || handle == GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (!object) return nullptr;
  switch (object->kind()) {
    case ObjectKind::Thread:
    case ObjectKind::Event:
    case ObjectKind::Mutex:
    case ObjectKind::Semaphore:
    case ObjectKind::Process:
      if (auto waitable = std::dynamic_pointer_cast<Waitable>(object)) return waitable;
      break;
    default:
      break;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

HANDLE NewLocalMutex(bool initialOwner) {
  auto mutex = std::make_shared<LocalMutex>();
  if (initialOwner) {
    std::lock_guard<std::mutex> lock(WaitLock());
    mutex->Take(GetCurrentThreadId());
  }
  HANDLE handle = InsertHandle(mutex);
  if (!handle && initialOwner) {
    ChangeLock lock;
    mutex->Release(GetCurrentThreadId());
  }
  return handle;
}

BOOL ReleaseLocalMutex(Waitable& object) {
  auto& mutex = static_cast<LocalMutex&>(object);
  ChangeLock lock;
  if (!mutex.Release(GetCurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

}  // namespace kv

using namespace kv;

KVAPI DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

KVAPI DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                          DWORD dwMilliseconds) {
  WaitSet set;
  if (!Collect(nCount, lpHandles, bWaitAll != FALSE, &set)) return WAIT_FAILED;
  return Wait(set, bWaitAll != FALSE, dwMilliseconds);
}

KVAPI HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  if (lpName && *lpName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  HANDLE handle = InsertHandle(std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

namespace {

std::shared_ptr<EventObject> LookupEvent(HANDLE h) {
  return LookupHandleAs<EventObject>(h, ObjectKind::Event);
}

}  // namespace

KVAPI BOOL WINAPI SetEvent(HANDLE hEvent) {
  auto event = LookupEvent(hEvent);
  if (!event) return FALSE;
  ChangeLock lock;
  event->Set(true);
  return TRUE;
}

KVAPI BOOL WINAPI ResetEvent(HANDLE hEvent) {
  auto event = LookupEvent(hEvent);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  event->Set(false);
  return TRUE;
}

KVAPI HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName) {
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (lpName && *lpName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  HANDLE handle = InsertHandle(std::make_shared<SemaphoreObject>(lInitialCount, lMaximumCount));
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

KVAPI BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  auto semaphore = LookupHandleAs<SemaphoreObject>(hSemaphore, ObjectKind::Semaphore);
  if (!semaphore) return FALSE;
  if (lReleaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ChangeLock lock;
  if (!semaphore->Release(lReleaseCount, lpPreviousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}
