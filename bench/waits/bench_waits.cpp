// Hand-overs between threads through the platform's waits: two threads
// pass a turn back and forth through a pair of objects (auto-reset events,
// semaphores, mutex-guarded turns), alone or while other threads of the
// process wait on objects of their own that are never signalled, and beside
// them the band output's own semaphore (a mutex and a condition per
// semaphore). Figures are in README.md beside this file.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>

#include "outside/band_output/signal.h"

namespace {

constexpr int kTurns = 2000;  // hand-overs per iteration (each way counts one)

// Two objects through which a turn is passed: Give(i) hands the turn to side
// i, Take(i) waits for it.
struct EventPair {
  HANDLE h[2];
  EventPair() {
    for (HANDLE& e : h) e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  ~EventPair() {
    for (HANDLE e : h) CloseHandle(e);
  }
  void Give(int i) { SetEvent(h[i]); }
  void Take(int i) { WaitForSingleObject(h[i], INFINITE); }
};

struct SemaphorePair {
  HANDLE h[2];
  SemaphorePair() {
    for (HANDLE& s : h) s = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  }
  ~SemaphorePair() {
    for (HANDLE s : h) CloseHandle(s);
  }
  void Give(int i) { ReleaseSemaphore(h[i], 1, nullptr); }
  void Take(int i) { WaitForSingleObject(h[i], INFINITE); }
};

// The band output's semaphores, for comparison.
struct SignalPair {
  kvband::Signal s[2];
  void Give(int i) { s[i].Release(); }
  void Take(int i) { s[i].Take(); }
};

// Threads that wait, each on an event of its own, until told to end.
class IdleWaiters {
 public:
  explicit IdleWaiters(int n) {
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < n; ++i) {
      HANDLE own = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      events_.push_back(own);
      threads_.push_back(CreateThread(nullptr, 0, &IdleWaiters::Run, new HANDLE[2]{own, stop_}, 0, nullptr));
    }
  }
  ~IdleWaiters() {
    SetEvent(stop_);
    for (HANDLE t : threads_) {
      WaitForSingleObject(t, INFINITE);
      CloseHandle(t);
    }
    for (HANDLE e : events_) CloseHandle(e);
    CloseHandle(stop_);
  }

 private:
  static DWORD WINAPI Run(LPVOID arg) {
    std::unique_ptr<HANDLE[]> objects(static_cast<HANDLE*>(arg));
    // Wakes only at the stop (its own event is never set).
    while (WaitForMultipleObjects(2, objects.get(), FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
    }
    return 0;
  }
  HANDLE stop_;
  std::vector<HANDLE> events_;
  std::vector<HANDLE> threads_;
};

template <typename Pair>
struct Partner {
  Pair* pair;
  std::atomic<bool>* stop;
};

template <typename Pair>
DWORD WINAPI PartnerRun(LPVOID arg) {
  auto* p = static_cast<Partner<Pair>*>(arg);
  for (;;) {
    p->pair->Take(1);
    if (p->stop->load(std::memory_order_acquire)) return 0;
    p->pair->Give(0);
  }
}

// state.range(0): idle waiting threads beside the pair.
template <typename Pair>
void BM_HandOver(benchmark::State& state) {
  IdleWaiters idle(static_cast<int>(state.range(0)));
  Pair pair;
  std::atomic<bool> stop{false};
  Partner<Pair> partner{&pair, &stop};
  HANDLE thread = CreateThread(nullptr, 0, &PartnerRun<Pair>, &partner, 0, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < kTurns / 2; ++i) {
      pair.Give(1);
      pair.Take(0);
    }
  }
  stop.store(true, std::memory_order_release);
  pair.Give(1);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  state.SetItemsProcessed(state.iterations() * kTurns);
}

// A mutex taken in turn: each side takes it, passes the turn through the
// mutex-guarded word and lets it go, waiting on the mutex and an event.
void BM_MutexTurns(benchmark::State& state) {
  IdleWaiters idle(static_cast<int>(state.range(0)));
  SemaphorePair pair;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  std::atomic<bool> stop{false};
  struct Arg {
    SemaphorePair* pair;
    HANDLE mutex;
    std::atomic<bool>* stop;
  } arg{&pair, mutex, &stop};
  auto run = [](LPVOID a) -> DWORD {
    auto* p = static_cast<Arg*>(a);
    for (;;) {
      HANDLE both[2] = {p->pair->h[1], p->mutex};
      WaitForMultipleObjects(2, both, TRUE, INFINITE);
      ReleaseMutex(p->mutex);
      if (p->stop->load(std::memory_order_acquire)) return 0;
      p->pair->Give(0);
    }
  };
  HANDLE thread = CreateThread(nullptr, 0, run, &arg, 0, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < kTurns / 2; ++i) {
      pair.Give(1);
      HANDLE both[2] = {pair.h[0], mutex};
      WaitForMultipleObjects(2, both, TRUE, INFINITE);
      ReleaseMutex(mutex);
    }
  }
  stop.store(true, std::memory_order_release);
  pair.Give(1);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(mutex);
  state.SetItemsProcessed(state.iterations() * kTurns);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_HandOver, EventPair)->Arg(0)->Arg(8)->Arg(32)->UseRealTime();
BENCHMARK_TEMPLATE(BM_HandOver, SemaphorePair)->Arg(0)->Arg(8)->Arg(32)->UseRealTime();
BENCHMARK(BM_MutexTurns)->Arg(0)->Arg(8)->Arg(32)->UseRealTime();
BENCHMARK_TEMPLATE(BM_HandOver, SignalPair)->Arg(0)->Arg(8)->Arg(32)->UseRealTime();

BENCHMARK_MAIN();
