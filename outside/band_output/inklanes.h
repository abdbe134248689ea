// Threads of the platform, one a lane, that each run the same numbered
// steps in order, every lane at its own pace: lane k runs step s once the
// step is given and its own step s - 1 is done. The four-ink form's inks:
// lane k screens block after block with ink k's halftone object, so that a
// fast ink goes on to the next block while a slow one is still at the last.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <windows.h>

namespace kvband {

class InkLanes {
 public:
  using Step = std::function<void(int lane, uint64_t step)>;
  ~InkLanes() { Stop(); }
  // Starts `lanes` threads that run `step`; false (and none) when any of
  // them cannot be made.
  bool Start(int lanes, Step step);
  // Waits for every step given, then ends the threads.
  void Stop();
  bool running() const { return !threads_.empty(); }
  // Gives every lane the next step; returns its number.
  uint64_t Give();
  // Whether every lane has run the steps before `steps` (the first
  // `steps`); Wait returns once they have.
  bool Done(uint64_t steps);
  void Wait(uint64_t steps);
  uint64_t given();

 private:
  static DWORD WINAPI Main(LPVOID self);
  bool DoneLocked(uint64_t steps) const;
  void Run(int lane);

  Step step_;
  std::vector<HANDLE> threads_;
  std::mutex lock_;
  std::condition_variable toLanes_, toCaller_;
  uint64_t given_ = 0;         // guarded by lock_
  std::vector<uint64_t> done_;  // steps each lane has run, guarded by lock_
  int starting_ = 0;            // the lane the next thread to start takes
  bool quit_ = false;
};

}  // namespace kvband
