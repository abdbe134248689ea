// A counting semaphore for the band's threads, which hand work to each
// other several times a band: a lock and a condition of its own, which needs
// no handle, cannot fail to be made, and costs about a microsecond less a
// hand-over than a semaphore of the platform (whose waits go through the
// process's one wait lock and a look-up of the handle).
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
