// Threads of the platform that screen the inks of a photo-mode call beside
// the calling thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace kv::tone {

// Rounds of a spin before a wait sleeps: about 50 microseconds.
constexpr int kSpinRounds = 2000;

inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until pred(word) holds, where only a store to `word` can make it
// hold: spins for a short while first (the work of a photo call is a
// fraction of a millisecond, less than a thread takes to wake from a
// sleep on a busy machine), then sleeps until the word changes.
template <typename T, typename Pred>
void SpinThenWait(const std::atomic<T>& word, Pred pred) {
  for (int i = 0; i < kSpinRounds; ++i) {
    if (pred(word.load(std::memory_order_acquire))) return;
    SpinPause();
  }
  for (T v; !pred(v = word.load(std::memory_order_acquire));) word.wait(v, std::memory_order_acquire);
}

class InkThreads {
 public:
  // Starts up to `threads` threads (fewer when one cannot be made; none
  // when 0: the work then runs on the caller alone).
  explicit InkThreads(int threads);
  ~InkThreads();
  InkThreads(const InkThreads&) = delete;
  InkThreads& operator=(const InkThreads&) = delete;

  int threads() const { return static_cast<int>(threads_.size()); }

  // Runs job(i) for every i in [0, n), each once, and `lead` on the
  // caller, and returns when all have run. The threads take the jobs in
  // turn while the caller runs `lead`; then the caller takes what is left
  // (a thread that is late, on a busy machine, leaves its job to it). A
  // job may wait for something `lead` does, and for nothing else.
  void Run(int n, const std::function<void(int)>& job, const std::function<void()>& lead);

  // The threads beside the caller that the machine offers this process:
  // one less than the processors it may run on, at most `limit`.
  static int Offered(int limit);

 private:
  static DWORD WINAPI Main(LPVOID self);
  void Take();

  std::vector<HANDLE> threads_;
  std::atomic<uint32_t> run_{0};  // counts the runs; a thread wakes when it moves
  std::atomic<int> busy_{0};      // threads still in the current run
  std::atomic<bool> quit_{false};
  std::atomic<int> next_{0};      // the next job to take
  const std::function<void(int)>* job_ = nullptr;
  int count_ = 0;
};

}  // namespace kv::tone
