// The photo mode's ink threads (see ht_ink_threads.h).
#include "tone/ht_ink_threads.h"

#include "common/kvprocessors.h"
#include <algorithm>
#include <cstdint>

namespace kv::tone {

int InkThreads::Offered(int limit) { return std::clamp(KVProcessorsOffered() - 1, 0, limit); }

InkThreads::InkThreads(int threads) {
  for (int i = 0; i < threads; ++i) {
    HANDLE t = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    if (!t) break;
    threads_.push_back(t);
  }
}

InkThreads::~InkThreads() {
  if (threads_.empty()) return;
  quit_.store(true, std::memory_order_relaxed);
  run_.fetch_add(1, std::memory_order_release);
  run_.notify_all();
  for (HANDLE t : threads_) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
}

void InkThreads::Take() {
  for (;;) {
    const int i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) return;
    (*job_)(i);
  }
}

DWORD WINAPI InkThreads::Main(LPVOID self) {
  auto* w = static_cast<InkThreads*>(self);
  uint32_t seen = 0;
  for (;;) {
    for (uint32_t v; (v = w->run_.load(std::memory_order_acquire)) == seen;) w->run_.wait(v, std::memory_order_acquire);
    seen = w->run_.load(std::memory_order_acquire);
    if (w->quit_.load(std::memory_order_relaxed)) return 0;
    w->Take();
    if (w->busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) w->busy_.notify_one();
  }
}

void InkThreads::Run(int n, const std::function<void(int)>& job, const std::function<void()>& lead) {
  if (threads_.empty() || n <= 0) {
    lead();
    for (int i = 0; i < n; ++i) job(i);
    return;
  }
  // Every thread joins every run: the run's fields are set before the
  // count of runs moves, and each thread leaves the run (busy_) before the
  // caller sets them again.
  job_ = &job;
  count_ = n;
  next_.store(0, std::memory_order_relaxed);
  busy_.store(threads(), std::memory_order_relaxed);
  run_.fetch_add(1, std::memory_order_release);
  run_.notify_all();
  lead();
  Take();
  SpinThenWait(busy_, [](int b) { return b == 0; });
  job_ = nullptr;
}

}  // namespace kv::tone
