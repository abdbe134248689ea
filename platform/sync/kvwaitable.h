// Waitable kernel objects of the platform, for the parts that make them
// (sync, ipc, process).
//
// The state of every object that lives in this process (events, semaphores,
// unnamed mutexes, threads, processes) is guarded by one process-wide lock,
// WaitLock(), so that a wait on several objects looks at all of them at
// once. Each waiting thread sleeps on a condition of its own, listed with
// every object it waits on; a change of an object's state that may satisfy
// a wait is announced with WakeWaiters(object), which wakes only the threads
// waiting on that object. Objects shared with other processes (named
// mutexes) cannot take part in that scheme; they answer a non-blocking try
// and a timed wait of their own instead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/files/kvhandle.h"
#include "platform/sync/kvsync.h"

namespace kv {

class Waitable;

// The lock that guards the state of every in-process waitable object.
std::mutex& WaitLock();
// Wakes the threads waiting on `object` so that they check their objects
// again. Call with WaitLock() held, by a ChangeLock where it can be.
void WakeWaiters(Waitable& object);
// Sleeps until `object` changes (WakeWaiters) or until the deadline (null:
// none). Returns false on timeout; may also return early, so callers check
// their condition again. Call with WaitLock() held (in `lock`).
bool SleepUntilWoken(std::unique_lock<std::mutex>& lock, Waitable& object,
                     const std::chrono::steady_clock::time_point* deadline);

// A waiting thread, as the objects it waits on list it.
struct WaitBlock {
  std::condition_variable wake;
};

// WaitLock(), held by a thread that changes objects. The threads that its
// changes wake (WakeWaiters) are told once the lock is let go, so that they
// do not wake only to wait for the lock. Where WaitLock() is held otherwise,
// they are told at once.
class ChangeLock {
 public:
  ChangeLock();
  ~ChangeLock();
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;
  void Defer(const std::shared_ptr<WaitBlock>& block) { pending_.push_back(block); }

 private:
  std::unique_lock<std::mutex> lock_;
  std::vector<std::shared_ptr<WaitBlock>> pending_;
};

// The result of trying an object without waiting.
enum class TryResult { Acquired, Abandoned, Busy, Failed };

class Waitable : public KernelObject {
 public:
  explicit Waitable(ObjectKind kind) : KernelObject(kind) {}

  // True for objects whose state lives under WaitLock().
  virtual bool InProcess() const { return true; }

  // In-process objects, called with WaitLock() held: whether a wait by
  // thread `tid` would be satisfied now, and taking the object (consuming an
  // auto-reset event or a semaphore count, owning a mutex). Take returns
  // true when it took an abandoned mutex.
  virtual bool Signalled(DWORD tid) const { return false; }
  virtual bool Take(DWORD tid) { return false; }

  // Shared objects: a non-blocking try, its undoing (for wait-all), and a
  // wait of its own (milliseconds or INFINITE) returning a WAIT_ code.
  virtual TryResult TryTake() { return TryResult::Failed; }
  virtual void UndoTake() {}
  virtual DWORD TimedWait(DWORD milliseconds) { return WAIT_FAILED; }

  // The threads waiting on this object; guarded by WaitLock().
  std::vector<std::shared_ptr<WaitBlock>> waiters;
};

// A thread or a process: signalled once it has ended, with its exit code.
class EndingObject : public Waitable {
 public:
  explicit EndingObject(ObjectKind kind) : Waitable(kind) {}
  bool Signalled(DWORD) const override { return ended; }

  // Marks the object ended and wakes the waiters. Takes WaitLock().
  void Finish(DWORD code);
  DWORD ExitCode() const;  // STILL_ACTIVE while running; takes WaitLock()

  bool ended = false;           // guarded by WaitLock()
  DWORD exitCode = STILL_ACTIVE;  // guarded by WaitLock()
  DWORD id = 0;                 // thread or process id, set before the handle is given out
};

// A new, running EndingObject: the process part makes one of kind Process
// for each child it starts and one of kind Thread for the child's main
// thread, and finishes both when the child ends.
std::shared_ptr<EndingObject> MakeEndingObject(ObjectKind kind, DWORD id);

}  // namespace kv
