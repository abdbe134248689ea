// A few threads of the platform that share the independent work of a band
// with the calling thread: the rows of the colour conversion, the inks of
// the halftoning.
#pragma once

#include <functional>
#include <vector>

#include <windows.h>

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

  // The threads beside the caller that the machine offers this process:
  // one less than the processors it may run on, at most `limit`.
  static int Offered(int limit);

 private:
  static DWORD WINAPI Main(LPVOID self);
  void Take();

  std::vector<HANDLE> threads_;
  HANDLE work_ = nullptr;  // released once per thread for each run
  HANDLE done_ = nullptr;  // released by each thread when a run is over
  const std::function<void(int)>* job_ = nullptr;
  int count_ = 0;
  LONG volatile next_ = 0;
  LONG volatile quit_ = 0;
};

}  // namespace kvband
