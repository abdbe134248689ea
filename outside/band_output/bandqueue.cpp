// The band thread (see bandqueue.h).
#include "outside/band_output/bandqueue.h"

#include <utility>

#include "platform/base/kvrandom.h"

namespace kvband {

bool BandQueue::Start(Work work, int depth) {
  Stop();
  if (depth < 1) return false;
  work_ = std::move(work);
  slots_.assign(size_t(depth), BandJob{});
  thread_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
  if (!thread_) {
    Stop();
    return false;
  }
  return true;
}

void BandQueue::Stop() {
  if (thread_) {
    bool ok = true;
    while (TakeBack(nullptr, true, &ok)) {
    }
    // Every job is collected by now, so the extra release wakes the thread only to see quit_.
    InterlockedExchange(&quit_, 1);
    todo_.Release();
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  InterlockedExchange(&quit_, 0);
  submitted_ = collected_ = taken_ = 0;
  slots_.clear();
  work_ = nullptr;
}

DWORD WINAPI BandQueue::Main(LPVOID self) {
  auto* q = static_cast<BandQueue*>(self);
  for (;;) {
    q->todo_.Take();
    if (InterlockedCompareExchange(&q->quit_, 0, 0)) return 0;
    BandJob& job = q->slots_[size_t(q->taken_++ % q->slots_.size())];
    kv::SetThreadRandState(q->randState_);
    q->work_(job);
    q->randState_ = kv::ThreadRandState();
    q->done_.Release();
  }
}

// The thread finishes the jobs in the order given, one release of done_
// each, so the n-th take is for the n-th job.
bool BandQueue::TakeBack(const HandBack& back, bool wait, bool* ok) {
  if (idle()) return false;
  if (wait) done_.Take();
  else if (!done_.TryTake()) return false;
  BandJob& job = slots_[size_t(collected_++ % slots_.size())];
  if (back && !back(job)) *ok = false;
  // With nothing in flight the thread no longer writes randState_, so reading it here needs no
  // lock.
  if (idle()) kv::SetThreadRandState(randState_);
  return true;
}

BandJob& BandQueue::Next(const HandBack& back, bool* ok) {
  // With depth 2, submitted_ 5 and collected_ 3 the ring is full; collecting job 3 frees slot 1
  // for job 5.
  if (submitted_ - collected_ == slots_.size()) TakeBack(back, true, ok);
  BandJob& job = slots_[size_t(submitted_ % slots_.size())];
  // pixels and stride still hold what the slot's previous job left.
  job.kind = BandJob::Kind::kRows;
  job.first = job.count = 0;
  job.ok = true;
  job.bytes.clear();
  job.rowsEnd = 0;
  return job;
}

void BandQueue::Submit() {
  if (idle()) randState_ = kv::ThreadRandState();
  ++submitted_;
  todo_.Release();
}

bool BandQueue::Collect(const HandBack& back, bool wait) {
  bool ok = true;
  while (TakeBack(back, wait, &ok)) {
  }
  return ok;
}

}  // namespace kvband
