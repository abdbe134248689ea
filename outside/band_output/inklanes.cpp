// The ink threads' lanes (see inklanes.h).
#include "outside/band_output/inklanes.h"

#include <algorithm>
#include <utility>

namespace kvband {

bool InkLanes::Start(int lanes, Step step) {
  Stop();
  if (lanes <= 0) return false;
  step_ = std::move(step);
  // Lanes may read this state as soon as their thread is made, so all of it is set before the
  // first CreateThread.
  done_.assign(size_t(lanes), 0);
  given_ = 0;
  starting_ = 0;
  quit_ = false;
  for (int i = 0; i < lanes; ++i) {
    HANDLE t = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    // No step has been given yet, so Stop can end the lanes already made without waiting for work.
    if (!t) {
      Stop();
      return false;
    }
    threads_.push_back(t);
  }
  return true;
}

void InkLanes::Stop() {
  if (!threads_.empty()) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      toCaller_.wait(hold, [this] { return DoneLocked(given_); });
      quit_ = true;
    }
    toLanes_.notify_all();
    for (HANDLE t : threads_) {
      WaitForSingleObject(t, INFINITE);
      CloseHandle(t);
    }
    threads_.clear();
  }
  // Cleared only after the joins, because lanes call step_ without holding lock_.
  step_ = nullptr;
  done_.clear();
  given_ = 0;
}

DWORD WINAPI InkLanes::Main(LPVOID self) {
  auto* lanes = static_cast<InkLanes*>(self);
  int lane;
  {
    std::lock_guard<std::mutex> hold(lanes->lock_);
    // Lanes are numbered in the order the threads get here, which need not be the order of their
    // creation.
    lane = lanes->starting_++;
  }
  lanes->Run(lane);
  return 0;
}

void InkLanes::Run(int lane) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    toLanes_.wait(hold, [&] { return quit_ || done_[size_t(lane)] < given_; });
    if (done_[size_t(lane)] == given_) return;  // quit, every step run
    const uint64_t s = done_[size_t(lane)];
    // Unlocked so that Give and the other lanes go on while this step runs.
    hold.unlock();
    step_(lane, s);
    hold.lock();
    ++done_[size_t(lane)];
    toCaller_.notify_all();
  }
}

// Numbers count from 0: the first call returns 0, and Wait(1) then waits for that step.
uint64_t InkLanes::Give() {
  uint64_t s;
  {
    std::lock_guard<std::mutex> hold(lock_);
    s = given_++;
  }
  toLanes_.notify_all();
  return s;
}

bool InkLanes::DoneLocked(uint64_t steps) const {
  // Also true when done_ is empty, so Wait returns at once with no lanes.
  return std::all_of(done_.begin(), done_.end(), [steps](uint64_t d) { return d >= steps; });
}

bool InkLanes::Done(uint64_t steps) {
  std::lock_guard<std::mutex> hold(lock_);
  return DoneLocked(steps);
}

void InkLanes::Wait(uint64_t steps) {
  std::unique_lock<std::mutex> hold(lock_);
  toCaller_.wait(hold, [&] { return DoneLocked(steps); });
}

uint64_t InkLanes::given() {
  std::lock_guard<std::mutex> hold(lock_);
  return given_;
}

}  // namespace kvband
