// The band's worker threads (see workers.h).
#include "outside/band_output/workers.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

namespace kvband {

// Spreads numbered jobs over a fixed set of threads that sleep on one signal and report on
// another. A run sets the job and its count, resets a shared counter and releases the work signal;
// the woken threads, and in Run the caller too, claim indexes until the counter passes the count.
// Each wake-up is answered by one release of the done signal, so the job must stay alive until
// those are taken.
int Workers::Offered(int limit) {
  DWORD_PTR mine = 0, all = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &all)) return 0;
  // With eight processors in the mask and a limit of 4, 7 is cut to 4; a single processor gives 0.
  return std::clamp(std::popcount(static_cast<uint64_t>(mine)) - 1, 0, limit);
}

void Workers::Start(int threads) {
  Stop();
  if (threads <= 0) return;
  for (int i = 0; i < threads; ++i) {
    HANDLE t = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    if (!t) break;
    threads_.push_back(t);
  }
  if (threads_.empty()) Stop();
}

void Workers::Stop() {
  Wait();
  if (!threads_.empty()) {
    // Set before the release, so that a woken thread sees it and returns instead of looking for
    // jobs.
    InterlockedExchange(&quit_, 1);
    work_.Release(int(threads_.size()));
    for (HANDLE t : threads_) {
      WaitForSingleObject(t, INFINITE);
      CloseHandle(t);
    }
    threads_.clear();
  }
  InterlockedExchange(&quit_, 0);
}

// Takes jobs of the current run until none is left.
void Workers::Take() {
  for (;;) {
    const LONG i = InterlockedIncrement(&next_) - 1;
    if (i >= count_) return;
    (*job_)(int(i));
  }
}

DWORD WINAPI Workers::Main(LPVOID self) {
  auto* w = static_cast<Workers*>(self);
  for (;;) {
    w->work_.Take();
    if (InterlockedCompareExchange(&w->quit_, 0, 0)) return 0;
    w->Take();
    w->done_.Release();
  }
}

void Workers::Run(int n, const std::function<void(int)>& job) {
  if (n <= 0) return;
  if (threads_.empty() || n == 1) {
    for (int i = 0; i < n; ++i) job(i);
    return;
  }
  // The signals order what the threads see: the run's fields are set
  // before the release that wakes them, and read back after their release.
  job_ = &job;
  count_ = n;
  InterlockedExchange(&next_, 0);
  // The caller takes jobs too, so three jobs wake at most two threads.
  const LONG helpers = LONG(std::min<size_t>(threads_.size(), size_t(n - 1)));
  work_.Release(int(helpers));
  Take();
  for (LONG i = 0; i < helpers; ++i) done_.Take();
  job_ = nullptr;
}

void Workers::Begin(int n, std::function<void(int)> job) {
  Wait();
  if (n <= 0) return;
  if (threads_.empty()) {
    for (int i = 0; i < n; ++i) job(i);
    return;
  }
  // Kept in a member because the parameter is gone once Begin returns, while the threads still
  // call through job_.
  begun_ = std::move(job);
  job_ = &begun_;
  count_ = n;
  InterlockedExchange(&next_, 0);
  waiting_ = LONG(std::min<size_t>(threads_.size(), size_t(n)));
  work_.Release(int(waiting_));
}

void Workers::Wait() {
  for (; waiting_ > 0; --waiting_) done_.Take();
  job_ = nullptr;
}

}  // namespace kvband
