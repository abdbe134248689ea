// Threads, thread-local storage, critical sections and atomic operations.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

// Holds a thread back until the test lets it go: the event is manual-reset and starts unset. The
// destructor closes it, so a thread using the gate must end before the gate leaves scope.
struct Gate {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~Gate() { CloseHandle(event); }
};

// Returns 42, which cannot be mistaken for STILL_ACTIVE (259), the code of a thread that is still
// running.
DWORD WINAPI WaitForGateThenReturn(LPVOID arg) {
  auto* gate = static_cast<Gate*>(arg);
  WaitForSingleObject(gate->event, INFINITE);
  return 42;
}

TEST(Threads, ExitCodeIsStillActiveUntilTheThreadReturns) {
  Gate gate;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitForGateThenReturn, &gate, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(thread), id);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  // The gate is still shut, so the thread cannot have returned and this check does not depend on
  // timing.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  SetEvent(gate.event);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  // An ended thread stays signalled.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(thread));
  // No handle is opened after the close, so the old value cannot already belong to another object
  // of this test.
  EXPECT_FALSE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The field needs no atomic: the thread writes it before it ends, and the test reads it only after
// waiting for that end.
struct IdProbe {
  DWORD seen = 0;
};

DWORD WINAPI RecordOwnId(LPVOID arg) {
  static_cast<IdProbe*>(arg)->seen = GetCurrentThreadId();
  return 0;
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
  IdProbe probe;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, RecordOwnId, &probe, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  // A suspended thread does not end, whatever the wait.
  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
  // ResumeThread returns the suspend count from before the call: 1 here, which drops to 0 and lets
  // the thread run. Below, 0 means it was not suspended and -1 that the call failed.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(probe.seen, id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(ResumeThread(thread), 0u);
  CloseHandle(thread);
  EXPECT_EQ(ResumeThread(thread), static_cast<DWORD>(-1));
}

struct Unwound {
  std::atomic<bool>* flag;
  ~Unwound() { flag->store(true); }
};

// The code 7 must win over the 1, and the guard's destructor must run although control never
// reaches the end of the scope.
DWORD WINAPI EndThroughExitThread(LPVOID arg) {
  Unwound guard{static_cast<std::atomic<bool>*>(arg)};
  ExitThread(7);
  return 1;  // not reached
}

TEST(Threads, ExitThreadSetsTheCodeAndUnwinds) {
  std::atomic<bool> unwound{false};
  HANDLE thread = CreateThread(nullptr, 0, EndThroughExitThread, &unwound, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(unwound.load());
  CloseHandle(thread);
}

TEST(Threads, BadArgumentsAndPseudoHandles) {
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  DWORD code = 0;
  // The pseudo handle of the calling thread is accepted for reading the exit code but refused by
  // the wait below.
  EXPECT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  // A wait on oneself would never end.
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Threads, ManyThreadsEndAndAreWaitedForTogether) {
  std::vector<HANDLE> threads;
  for (int i = 0; i < 16; ++i) {
    HANDLE t = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 3; }, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    threads.push_back(t);
  }
  // The 16 handles stay within MAXIMUM_WAIT_OBJECTS (64). With TRUE the wait succeeds only once
  // all threads have ended, so the codes read below are final.
  EXPECT_EQ(WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE t : threads) {
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 3u);
    CloseHandle(t);
  }
}

// ---- Thread-local storage ----

TEST(Tls, ValuesBelongToEachThreadAndFreeForgetsThem) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  int mine = 1;
  ASSERT_TRUE(TlsSetValue(index, &mine));
  // The planted 99 shows that a successful TlsGetValue resets the last error. That is how a caller
  // tells a stored null from a bad index.
  SetLastError(99);
  EXPECT_EQ(TlsGetValue(index), &mine);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  // The same index reads null in a thread that has not set it. The join makes sure the other
  // thread's write has happened before this thread's value is checked again.
  std::thread other([index] {
    EXPECT_EQ(TlsGetValue(index), nullptr);
    int theirs = 2;
    TlsSetValue(index, &theirs);
    EXPECT_EQ(TlsGetValue(index), &theirs);
  });
  other.join();
  EXPECT_EQ(TlsGetValue(index), &mine);

  ASSERT_TRUE(TlsFree(index));
  EXPECT_EQ(TlsGetValue(index), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(TlsFree(index));
  // The index may come back; it starts empty.
  DWORD again = TlsAlloc();
  ASSERT_NE(again, TLS_OUT_OF_INDEXES);
  EXPECT_EQ(TlsGetValue(again), nullptr);
  TlsFree(again);
  EXPECT_FALSE(TlsSetValue(100000, nullptr));
}

// ---- Critical sections and atomic operations ----

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // recursion
  // The try must come from another thread, as the owner's own would succeed. Two levels are held:
  // the first leave keeps the section shut, the second opens it.
  std::thread other([&cs] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); });
  other.join();
  LeaveCriticalSection(&cs);
  std::thread still([&cs] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); });
  still.join();
  LeaveCriticalSection(&cs);
  std::thread free([&cs] {
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
  });
  free.join();
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, GuardsACounterAcrossThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long plain = 0;
  LONG atomic = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        EnterCriticalSection(&cs);
        ++plain;
        LeaveCriticalSection(&cs);
        // Each round adds 1 + 2 - 1 = 2 without relying on the lock, so 8 threads of 2000 rounds
        // give 32000 here and 16000 in the guarded counter.
        InterlockedIncrement(&atomic);
        InterlockedExchangeAdd(&atomic, 2);
        InterlockedDecrement(&atomic);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(plain, 16000);
  EXPECT_EQ(atomic, 32000);
  DeleteCriticalSection(&cs);
}

// Increment and decrement return the new value, the exchange forms the old one: adding 4 to 1
// returns 1 and leaves 5.
TEST(Interlocked, ReturnValues) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  // The last argument is the value compared with: 8 is not 9, so 1 is not stored, and the returned
  // 9 tells the caller so.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);  // no match: unchanged
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 4), 1);
  EXPECT_EQ(v, 5);
  int a = 0, b = 0;
  PVOID p = &a;
  EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &b), &b);
  EXPECT_EQ(p, &a);
}

}  // namespace
