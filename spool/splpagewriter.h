// The page file's writes on a thread of its own: the spooler side gathers
// the pieces the queue runner hands over in buffers of a megabyte, and the
// thread writes each full buffer, in the order given, while the next one
// fills. A write that fails is told at the next buffer given or at the
// page's end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <windows.h>

class SplPageWriter {
 public:
  // The writer, or null where there is one processor (or no thread could
  // be made): the spooler side then writes its buffers itself.
  static std::unique_ptr<SplPageWriter> Start();
  ~SplPageWriter();
  SplPageWriter(const SplPageWriter&) = delete;
  SplPageWriter& operator=(const SplPageWriter&) = delete;

  // Takes the bytes of `buffer` (leaving it empty) to write to `file` after
  // those given before, once the thread has room for them; false (nothing
  // taken) when a write given before failed.
  BOOL Give(HANDLE file, std::vector<uint8_t>* buffer);
  // Waits for every write given; false when one of them failed since the
  // last Settle.
  BOOL Settle();

 private:
  SplPageWriter() = default;
  static DWORD WINAPI Main(LPVOID self);
  void Run();

  static constexpr size_t kInFlight = 2;  // buffers given, not yet written
  struct Write {
    HANDLE file = nullptr;
    std::vector<uint8_t> bytes;
  };
  HANDLE thread_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  Write writes_[kInFlight];  // a ring, guarded by lock_
  uint64_t given_ = 0, written_ = 0;
  bool failed_ = false, quit_ = false;
};
