// Waits on events, semaphores, mutexes and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/testing/kvtest.h"

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

using kv::test::Handle;

// A finite wait on an object that never becomes signalled ends after its
// timeout, not before; 0 returns at once.
TEST(Waits, TimeoutsOnUnsignalledObjects) {
  Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  Handle semaphore(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  ASSERT_TRUE(event.h && semaphore.h);
  for (DWORD timeout : {0u, 30u, 120u}) {
    for (HANDLE h : {event.h, semaphore.h}) {
      auto start = Clock::now();
      EXPECT_EQ(WaitForSingleObject(h, timeout), WAIT_TIMEOUT) << timeout;
      long elapsed = ElapsedMs(start);
      EXPECT_GE(elapsed, static_cast<long>(timeout));
      EXPECT_LT(elapsed, static_cast<long>(timeout) + 5000);
    }
    HANDLE both[2] = {event.h, semaphore.h};
    auto start = Clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, timeout), WAIT_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), static_cast<long>(timeout));
  }
}

TEST(Waits, ASignalWakesAnInfiniteWaiter) {
  Handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
  SetEvent(event);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  // The auto-reset event was consumed by the waiter.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(Waits, ASignalWakesAFiniteWaiterBeforeItsTimeout) {
  Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(event, 60000); });
  SetEvent(event);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

// An auto-reset event lets one waiter through per SetEvent; a manual-reset
// event lets all through until reset.
TEST(Waits, AutoResetReleasesOneManualResetReleasesAll) {
  for (BOOL manual : {FALSE, TRUE}) {
    Handle event(CreateEventA(nullptr, manual, FALSE, nullptr));
    Handle done(CreateSemaphoreA(nullptr, 0, 10, nullptr));
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        WaitForSingleObject(event, INFINITE);
        ++through;
        ReleaseSemaphore(done, 1, nullptr);
      });
    }
    SetEvent(event);
    if (manual) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
      EXPECT_EQ(through.load(), 3);
      EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // still set
      ResetEvent(event);
      EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    } else {
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(through.load(), i + 1);
        // Nobody else passes until the next SetEvent.
        EXPECT_EQ(WaitForSingleObject(done, 20), WAIT_TIMEOUT);
        SetEvent(event);
      }
    }
    for (auto& t : waiters) t.join();
  }
}

TEST(Waits, SemaphoreCountsAndLimit) {
  Handle semaphore(CreateSemaphoreA(nullptr, 2, 3, nullptr));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 3, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
  EXPECT_EQ(CreateSemaphoreA(nullptr, 2, 1, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Waits, WaitAnyReturnsTheFirstSignalledIndex) {
  Handle a(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  Handle b(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  Handle c(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HANDLE set[3] = {a, b, c};
  SetEvent(c);
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 2);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, set, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(3, set, TRUE, 0), WAIT_OBJECT_0);
}

// Wait-all takes nothing until it can take everything.
TEST(Waits, WaitAllTakesAllOrNothing) {
  Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
  Handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  Handle semaphore(CreateSemaphoreA(nullptr, 1, 1, nullptr));
  HANDLE set[3] = {mutex, event, semaphore};
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] {
    result = WaitForMultipleObjects(3, set, TRUE, INFINITE);
    if (result == WAIT_OBJECT_0) ReleaseMutex(mutex);
  });
  // While the event is unset, the waiter holds neither the mutex nor the
  // semaphore count.
  std::thread other([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  other.join();
  EXPECT_EQ(WaitForSingleObject(semaphore, 10000), WAIT_OBJECT_0);
  ReleaseSemaphore(semaphore, 1, nullptr);
  SetEvent(event);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);  // taken by the waiter
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);      // consumed
}

TEST(Waits, BadArguments) {
  Handle event(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  HANDLE twice[2] = {event, event};
  struct Case {
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  } cases[] = {
      {0, twice, FALSE, ERROR_INVALID_PARAMETER},
      {MAXIMUM_WAIT_OBJECTS + 1, twice, FALSE, ERROR_INVALID_PARAMETER},
      {1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {2, twice, TRUE, ERROR_INVALID_PARAMETER},  // the same object twice in a wait-all
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The same object twice in a wait-any is fine.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
  for (HANDLE bad : {HANDLE(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x00200000)}) {
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  EXPECT_EQ(CreateEventA(nullptr, TRUE, TRUE, "named"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// ---- Unnamed mutexes ----

TEST(Mutex, IsRecursiveAndOwnedByOneThread) {
  Handle mutex(CreateMutexA(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // second level
  std::thread other([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  });
  other.join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  std::thread still([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT); });
  still.join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  std::thread free([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  free.join();
}

DWORD WINAPI TakeAndEnd(LPVOID mutex) {
  WaitForSingleObject(static_cast<HANDLE>(mutex), INFINITE);
  return 0;  // ends while owning it
}

TEST(Mutex, ThreadEndingWhileOwningAbandonsIt) {
  Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
  Handle thread(CreateThread(nullptr, 0, TakeAndEnd, mutex.h, 0, nullptr));
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  // Abandonment is reported once.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));

  // Also when the thread is not one of CreateThread's, and in a wait on
  // several objects (index of the mutex).
  std::thread plain([&] { WaitForSingleObject(mutex, INFINITE); });
  plain.join();
  Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HANDLE set[2] = {event, mutex};
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(Mutex, ReleaseWakesAWaiter) {
  Handle mutex(CreateMutexA(nullptr, TRUE, nullptr));
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] {
    result = WaitForSingleObject(mutex, INFINITE);
    ReleaseMutex(mutex);
  });
  EXPECT_TRUE(ReleaseMutex(mutex));
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
}

TEST(Mutex, ClosingAHandleWhileAnotherThreadWaitsOnItIsSafe) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = event;
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(copy, 200); });
  CloseHandle(event);
  waiter.join();
  // Either the wait began before the close (and timed out) or the handle was
  // already gone.
  EXPECT_TRUE(result.load() == WAIT_TIMEOUT || result.load() == WAIT_FAILED);
}

}  // namespace
