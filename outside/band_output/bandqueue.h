// The band thread: the ink forms' bands are screened and packed on a thread
// beside the caller while the caller renders the next band. Jobs run one at
// a time, in the order they were given, so the halftone objects see the
// same calls in the same order as when the caller runs them itself; their
// results come back to the caller in that order too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <windows.h>

#include "outside/band_output/signal.h"

namespace kvband {

struct BandJob {
  // What to do: screen `count` rows of 32-bit pixels (`stride` bytes apart)
  // that are page rows `first` onwards, hand on the rows screened (a page
  // cancelled), or end the page.
  enum class Kind { kRows, kHandOn, kFinish } kind = Kind::kRows;
  std::vector<uint8_t> pixels;
  size_t stride = 0;
  int32_t first = 0, count = 0;
  // What came of it: the band records made, the page rows they reach.
  bool ok = true;
  std::vector<uint8_t> bytes;
  int32_t rowsEnd = 0;
};

class BandQueue {
 public:
  using Work = std::function<void(BandJob&)>;
  // Takes a finished job back on the caller's thread; false fails the call
  // that handed it back.
  using HandBack = std::function<bool(BandJob&)>;

  ~BandQueue() { Stop(); }
  // Starts the thread with room for `depth` jobs in flight; false (and no
  // thread) when it cannot be made.
  bool Start(Work work, int depth);
  // Waits for the jobs given (their results are dropped) and ends the thread.
  void Stop();
  bool running() const { return thread_ != nullptr; }

  // The slot of the next job. When `depth` jobs are in flight it first
  // waits for the oldest and hands it back (false when that failed).
  BandJob& Next(const HandBack& back, bool* ok);
  // Gives the job filled in the slot from Next to the thread.
  void Submit();
  // Hands back the jobs that are finished (`wait`: every job given), oldest
  // first; false when any hand-back failed.
  bool Collect(const HandBack& back, bool wait);
  bool idle() const { return collected_ == submitted_; }

 private:
  static DWORD WINAPI Main(LPVOID self);
  bool TakeBack(const HandBack& back, bool wait, bool* ok);

  Work work_;
  std::vector<BandJob> slots_;
  HANDLE thread_ = nullptr;
  Signal todo_;  // released once for each job given
  Signal done_;  // released by the thread once for each job run
  uint64_t submitted_ = 0, collected_ = 0;  // the caller's counts
  uint64_t taken_ = 0;                      // the thread's count
  LONG volatile quit_ = 0;
  // The six-ink kernels draw from the running thread's random generator:
  // while jobs are in flight the thread carries the caller's state on, and
  // hands it back when the last is collected.
  uint32_t randState_ = 1;
};

}  // namespace kvband
