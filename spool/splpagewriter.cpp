// The page file's writer thread (see splpagewriter.h).
#include "spool/splpagewriter.h"

#include <utility>

#include "common/kvprocessors.h"
#include "spool/spljob.h"

// Passes full buffers through a two-slot ring to one thread that writes them in order. given_ and
// written_ only grow: their difference is the number in flight, and their remainder by kInFlight
// picks the slot. With given_ 3 and written_ 1 Give waits; at written_ 2 it reuses slot 1.
std::unique_ptr<SplPageWriter> SplPageWriter::Start() {
  if (KVProcessorsOffered() < 2) return nullptr;
  std::unique_ptr<SplPageWriter> w(new SplPageWriter);
  w->thread_ = CreateThread(nullptr, 0, Main, w.get(), 0, nullptr);
  if (!w->thread_) return nullptr;
  return w;
}

SplPageWriter::~SplPageWriter() {
  // The result is dropped here, so a caller that needs it must call Settle first.
  Settle();
  {
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
  }
  changed_.notify_all();
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
}

DWORD WINAPI SplPageWriter::Main(LPVOID self) {
  static_cast<SplPageWriter*>(self)->Run();
  return 0;
}

void SplPageWriter::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return quit_ || written_ < given_; });
    if (written_ == given_) return;  // quit, every write done
    Write& w = writes_[written_ % kInFlight];
    // Give can fill the other slot during the write; it cannot reach this one until written_ moves
    // on.
    hold.unlock();
    const BOOL ok = SplWrite(w.file, w.bytes.data(), static_cast<DWORD>(w.bytes.size()));
    w.bytes.clear();
    hold.lock();
    if (!ok) failed_ = true;
    ++written_;
    changed_.notify_all();
  }
}

BOOL SplPageWriter::Give(HANDLE file, std::vector<uint8_t>* buffer) {
  {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return failed_ || given_ - written_ < kInFlight; });
    if (failed_) return FALSE;
    Write& w = writes_[given_ % kInFlight];
    w.file = file;
    // The buffer written last comes back, its room kept.
    std::swap(w.bytes, *buffer);
    buffer->clear();
    ++given_;
  }
  changed_.notify_all();
  return TRUE;
}

BOOL SplPageWriter::Settle() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return written_ == given_; });
  const bool failed = failed_;
  // Give refuses buffers until this reset, which lets the next page start afresh.
  failed_ = false;
  return !failed;
}
