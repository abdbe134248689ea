// Waits on events, semaphores, mutexes and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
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

// Waits (bounded) until thread `tid` sleeps in the kernel, as it does once
// it has reached its wait. A thread that sleeps for another reason first
// only makes a case weaker, never wrong.
void UntilAsleep(const std::atomic<DWORD>& tid) {
  while (tid.load() == 0) std::this_thread::yield();
  const std::string path = "/proc/self/task/" + std::to_string(tid.load()) + "/stat";
  for (int tries = 0; tries < 200000; ++tries) {
    std::ifstream stat(path);
    std::string line;
    if (!std::getline(stat, line)) return;  // the thread has ended
    const size_t name = line.rfind(')');
    if (name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S') return;
    std::this_thread::yield();
  }
}

// Each object of a wait wakes it: a thread waiting on several objects
// (any of them, or all) returns when the one it lacks changes, whichever
// of them it is and whatever kind, not only when its time is up.
TEST(Waits, EachObjectOfAWaitWakesIt) {
  constexpr DWORD kTimeout = 30000;
  struct Case {
    BOOL all;
    int changed;  // 0 the event, 1 the semaphore, 2 the mutex
  } cases[] = {{FALSE, 0}, {FALSE, 1}, {FALSE, 2}, {TRUE, 0}, {TRUE, 1}, {TRUE, 2}};
  for (const Case& c : cases) {
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(std::string(c.all ? "all" : "any") + ", object " + std::to_string(c.changed));
      Handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
      Handle semaphore(CreateSemaphoreA(nullptr, 0, 1, nullptr));
      Handle mutex(CreateMutexA(nullptr, TRUE, nullptr));  // owned by this thread
      HANDLE set[3] = {event, semaphore, mutex};
      auto change = [&](int i) {
        if (i == 0) SetEvent(event);
        if (i == 1) ReleaseSemaphore(semaphore, 1, nullptr);
        if (i == 2) ReleaseMutex(mutex);
      };
      // A wait-all lacks only the one object.
      if (c.all)
        for (int i = 0; i < 3; ++i)
          if (i != c.changed) change(i);
      std::atomic<DWORD> result{WAIT_FAILED};
      std::atomic<long> took{0};
      std::atomic<DWORD> tid{0};
      std::thread waiter([&] {
        tid = GetCurrentThreadId();
        const auto start = Clock::now();
        const DWORD r = WaitForMultipleObjects(3, set, c.all, kTimeout);
        took = ElapsedMs(start);
        if (r == WAIT_OBJECT_0 + 2 || (c.all && r == WAIT_OBJECT_0)) ReleaseMutex(mutex);
        result = r;
      });
      UntilAsleep(tid);
      change(c.changed);
      waiter.join();
      EXPECT_EQ(result.load(), c.all ? WAIT_OBJECT_0 : WAIT_OBJECT_0 + c.changed);
      ASSERT_LT(took.load(), long(kTimeout)) << "woken only by its timeout";
      if (!c.all && c.changed != 2) ReleaseMutex(mutex);
    }
  }
}

// Threads waiting in every form at once on shared objects lose no count and
// no wake-up: every count released is taken once or is still there, the
// mutexes (unnamed and named) exclude, and every wait ends.
TEST(Waits, ManyThreadsInEveryWaitFormLoseNothing) {
  constexpr int kThreads = 8, kRounds = 250, kForms = 5;
  Handle counts[3];
  for (Handle& h : counts) h.h = CreateSemaphoreA(nullptr, 0, 1 << 20, nullptr);
  Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
  const std::string name = "kv-test-waits-" + std::to_string(GetCurrentProcessId());
  Handle named(CreateMutexA(nullptr, FALSE, name.c_str()));
  Handle took(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  Handle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(counts[2].h && mutex.h && named.h && took.h && done.h);
  std::atomic<long> taken[3] = {0, 0, 0};
  constexpr DWORD kTimeout = 60000;
  std::atomic<int> failures{0}, timeouts{0}, late{0};
  long guarded = 0, guardedNamed = 0;  // changed only under the mutexes
  auto consumer = [&](int t) {
    for (int r = 0; r < kRounds; ++r) {
      const int form = (t + r) % kForms;
      int k = (t * 7 + r) % 3;
      DWORD result = WAIT_FAILED;
      const auto start = Clock::now();
      switch (form) {
        case 0: result = WaitForSingleObject(counts[k], kTimeout); break;
        case 1: {
          HANDLE any[3] = {counts[0], counts[1], counts[2]};
          result = WaitForMultipleObjects(3, any, FALSE, kTimeout);
          if (result < WAIT_OBJECT_0 + 3) {
            k = static_cast<int>(result - WAIT_OBJECT_0);
            result = WAIT_OBJECT_0;
          }
          break;
        }
        case 2: {
          HANDLE all[2] = {counts[k], mutex};
          result = WaitForMultipleObjects(2, all, TRUE, kTimeout);
          if (result == WAIT_OBJECT_0) {
            ++guarded;
            ReleaseMutex(mutex);
          }
          break;
        }
        case 3:  // short waits, again and again, that mostly time out
          for (int tries = 0; tries < 100000; ++tries) {
            result = WaitForSingleObject(counts[k], 1);
            if (result != WAIT_TIMEOUT) break;
            ++timeouts;
          }
          break;
        case 4: {
          HANDLE all[2] = {counts[k], named};
          result = WaitForMultipleObjects(2, all, TRUE, kTimeout);
          if (result == WAIT_OBJECT_0) {
            ++guardedNamed;
            ReleaseMutex(named);
          }
          break;
        }
      }
      if (result != WAIT_OBJECT_0) {
        ++failures;
        return;
      }
      // A long wait that ended only with its time up was not woken.
      if (form != 3 && ElapsedMs(start) >= long(kTimeout)) ++late;
      ++taken[k];
      SetEvent(took);
    }
  };
  // The producer gives counts in turn, one each time one is taken (or after
  // a short wait, as a count may sit where no thread wants it for a while).
  long released[3] = {0, 0, 0};
  std::thread producer([&] {
    HANDLE wake[2] = {took, done};
    for (int next = 0;; ++next) {
      ReleaseSemaphore(counts[next % 3], 1, nullptr);
      ++released[next % 3];
      if (WaitForMultipleObjects(2, wake, FALSE, 2) == WAIT_OBJECT_0 + 1) break;
    }
  });
  std::vector<std::thread> consumers;
  for (int t = 0; t < kThreads; ++t) consumers.emplace_back(consumer, t);
  for (std::thread& c : consumers) c.join();
  SetEvent(done);
  producer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(late.load(), 0);
  int perForm[kForms] = {};
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) ++perForm[(t + r) % kForms];
  EXPECT_EQ(guarded, perForm[2]);
  EXPECT_EQ(guardedNamed, perForm[4]);
  long total = 0;
  for (int k = 0; k < 3; ++k) {
    long left = 0;
    while (WaitForSingleObject(counts[k], 0) == WAIT_OBJECT_0) ++left;
    EXPECT_EQ(released[k], taken[k].load() + left) << k;
    total += taken[k].load();
  }
  EXPECT_EQ(total, long(kThreads) * kRounds);
}

// A thread that ends owning a mutex hands it on as abandoned to the thread
// already waiting for it, alone or with other objects; the abandonment is
// reported once.
TEST(Waits, AnAbandonedMutexReachesItsWaiters) {
  for (BOOL all : {FALSE, TRUE}) {
    Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    Handle event(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    Handle owned(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Handle end(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::thread owner([&] {
      WaitForSingleObject(mutex, INFINITE);
      SetEvent(owned);
      WaitForSingleObject(end, INFINITE);  // then ends, owning it
    });
    ASSERT_EQ(WaitForSingleObject(owned, 60000), WAIT_OBJECT_0);
    std::atomic<DWORD> result{WAIT_FAILED};
    std::atomic<long> took{0};
    std::atomic<DWORD> tid{0};
    std::thread waiter([&] {
      tid = GetCurrentThreadId();
      HANDLE set[2] = {mutex, event};
      const auto start = Clock::now();
      result = all ? WaitForMultipleObjects(2, set, TRUE, 30000) : WaitForSingleObject(mutex, 30000);
      took = ElapsedMs(start);
      ReleaseMutex(mutex);
    });
    UntilAsleep(tid);
    SetEvent(end);
    owner.join();
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_ABANDONED_0) << all;
    EXPECT_LT(took.load(), 30000L) << "woken only by its timeout";
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
  }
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
