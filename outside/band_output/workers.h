// A few threads of the platform that share the independent work of a band
// with the calling thread (the rows of the colour conversion), or take it
// from the caller while the caller goes on (the inks of the halftoning).
#pragma once

#include <functional>
#include <vector>

#include <windows.h>

#include "outside/band_output/signal.h"

namespace kvband {

class Workers {
 public:
  ~Workers() { Stop(); }
  // Starts up to `threads` threads beside the caller (none when 0 or when
  // a thread cannot be made; the work then runs on the caller alone).
  void Start(int threads);
  void Stop();
  int threads() const { return static_cast<int>(threads_.size()); }
  // Runs job(i) for every i in [0, n), on the threads and the caller, and
  // returns when all have run. Each i runs once, on one thread.
  void Run(int n, const std::function<void(int)>& job);
  // Starts job(i) for every i in [0, n) on the threads alone and returns at
  // once (with no thread the jobs run before it returns); Wait returns when
  // all have run. Run and Begin are not mixed on one set of threads.
  void Begin(int n, std::function<void(int)> job);
  void Wait();

  // The threads beside the caller that the machine offers this process:
  // one less than the processors it may run on, at most `limit`.
  static int Offered(int limit);

 private:
  static DWORD WINAPI Main(LPVOID self);
  void Take();

  std::vector<HANDLE> threads_;
  Signal work_;  // released once per thread for each run
  Signal done_;  // released by each thread when a run is over
  const std::function<void(int)>* job_ = nullptr;
  std::function<void(int)> begun_;  // the job of the run Begin started
  LONG waiting_ = 0;                // releases of done_ that Wait takes
  int count_ = 0;
  LONG volatile next_ = 0;
  LONG volatile quit_ = 0;
};

}  // namespace kvband
