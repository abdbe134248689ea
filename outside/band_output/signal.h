// A counting semaphore for the band's threads. The platform's semaphores
// wake every waiting thread of the process at each release (all its objects
// share one lock and one condition); the band's threads hand work to each
// other several times a band, so they signal through this, which wakes only
// the threads waiting on it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace kvband {

class Signal {
 public:
  void Release(int n = 1) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      count_ += n;
    }
    if (n == 1) wake_.notify_one();
    else wake_.notify_all();
  }
  void Take() {
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait(hold, [this] { return count_ > 0; });
    --count_;
  }
  bool TryTake() {
    std::lock_guard<std::mutex> hold(lock_);
    if (count_ == 0) return false;
    --count_;
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  int count_ = 0;
};

}  // namespace kvband
