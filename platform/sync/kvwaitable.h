// Waitable kernel objects of the platform, for the parts that make them
// (sync, ipc, process).
//
// The state of every object that lives in this process (events, semaphores,
// unnamed mutexes, threads, processes) is guarded by one process-wide lock,
// WaitLock(); a change of state that may satisfy a wait is announced with
// WakeWaiters(). Objects shared with other processes (named mutexes) cannot
// take part in that scheme; they answer a non-blocking try and a timed wait
// of their own instead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/files/kvhandle.h"
#include "platform/sync/kvsync.h"

namespace kv {

// The lock that guards the state of every in-process waitable object.
std::mutex& WaitLock();
// Wakes every waiting thread so that it checks its objects again. Call with
// WaitLock() held.
void WakeWaiters();
// Sleeps on the waiters' condition until woken or until the deadline.
// Returns false on timeout. Call with WaitLock() held (in `lock`).
bool SleepUntilWoken(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* deadline);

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
