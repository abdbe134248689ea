// Inflating a picture's image data, held whole in one buffer, into one
// buffer of exactly the picture's size. The whole-buffer inflater is about
// twice as fast as zlib's streaming one; where it refuses the data (or is
// not at hand), zlib's inflater decides, so every verdict and every message
// stays zlib's.
#include <libdeflate.h>
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "common/kvprocessors.h"
#include "host/kvprint/kvprint.h"

namespace kv::print {

bool InflateWithZlib(const uint8_t* in, size_t n, uint8_t* out, size_t size) {
  if (size > UINT32_MAX) return false;
  z_stream z{};
  if (inflateInit2(&z, 15) != Z_OK) return false;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  bool ok = false;
  // Fed a megabyte at a time, as the file is read.
  for (size_t at = 0; at < n;) {
    const size_t k = std::min<size_t>(n - at, size_t{1} << 20);
    z.next_in = const_cast<Bytef*>(in + at);
    z.avail_in = static_cast<uInt>(k);
    int r = Z_OK;
    while (z.avail_in > 0 && r == Z_OK) r = inflate(&z, Z_NO_FLUSH);
    at += k - z.avail_in;
    if (r == Z_STREAM_END) {
      // The stream ends with the data and fills the buffer exactly.
      ok = at == n && z.avail_out == 0;
      break;
    }
    if (r != Z_OK) break;
  }
  inflateEnd(&z);
  return ok;
}

StreamInflater::StreamInflater(uint8_t* out, size_t size) : z_(new z_stream{}), checked_(out) {
  auto* z = static_cast<z_stream*>(z_);
  // The raw deflate data: the header and the checksum are taken here.
  ok_ = size <= UINT32_MAX && inflateInit2(z, -15) == Z_OK;
  z->next_out = out;
  z->avail_out = static_cast<uInt>(size);
  if (!ok_) {
    delete z;
    z_ = nullptr;
  }
}

StreamInflater::~StreamInflater() {
  if (!z_) return;
  inflateEnd(static_cast<z_stream*>(z_));
  delete static_cast<z_stream*>(z_);
}

bool StreamInflater::Feed(const uint8_t* p, size_t n) {
  auto* z = static_cast<z_stream*>(z_);
  for (; ok_ && n > 0 && state_ == kHeader; ++p, --n) {
    // zlib's tests of the header: the check bits, deflate with the 32 KB
    // window, no preset dictionary.
    if (have_++ == 0) {
      first_ = *p;
      ok_ = first_ == 0x78;
    } else {
      ok_ = (first_ * 256u + *p) % 31 == 0 && (*p & 0x20) == 0;
      state_ = kData;
    }
  }
  if (ok_ && n > 0 && state_ == kData) {
    z->next_in = const_cast<Bytef*>(p);
    z->avail_in = static_cast<uInt>(n);
    int r = Z_OK;
    while (z->avail_in > 0 && r == Z_OK) r = inflate(z, Z_NO_FLUSH);
    adler_ = libdeflate_adler32(adler_, checked_, static_cast<size_t>(z->next_out - checked_));
    checked_ = z->next_out;
    if (r == Z_STREAM_END) {
      // The buffer must be full; the checksum follows.
      ok_ = z->avail_out == 0;
      state_ = kTrailer;
      have_ = 0;
    } else {
      ok_ = r == Z_OK;
    }
    p = z->next_in;
    n = z->avail_in;
  }
  for (; ok_ && n > 0; ++p, --n) {
    if (state_ != kTrailer) return ok_ = false;  // data after the checksum
    trailer_ = trailer_ << 8 | *p;
    if (++have_ == 4) {
      ok_ = trailer_ == adler_;
      state_ = kDone;
    }
  }
  return ok_;
}

namespace {

// The check in pieces of at least 4 MB, on up to three processors (the
// whole-buffer inflater has one more).
int CheckPieces(size_t n) {
  const size_t most = static_cast<size_t>(std::clamp(KVProcessorsOffered() - 1, 1, 3));
  return static_cast<int>(std::clamp<size_t>(n / (size_t{4} << 20), 1, most));
}

struct Check {
  const uint8_t* data;
  size_t n;
  bool agree = false;
  static DWORD WINAPI Run(LPVOID self) {
    auto* c = static_cast<Check*>(self);
    c->agree = DeflateBlocksAgreeInPieces(c->data, c->n, CheckPieces(c->n));
    return 0;
  }
};

}  // namespace

bool InflateWhole(const uint8_t* in, size_t n, uint8_t* out, size_t size, bool beside) {
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  // The 32 KB window (so that zlib's verdict does not hang on how the data
  // is fed), and nothing in the blocks that zlib refuses and the
  // whole-buffer inflater would take.
  if (n < 6 || in[0] != 0x78) return InflateWithZlib(in, n, out, size);
  // With processors to spare, in pieces on threads of their own; what that
  // does not take goes the whole-buffer way.
  const int pieces = beside ? InflatePieces(n) : 1;
  if (pieces > 1 && InflateInPieces(in, n, out, size, pieces)) return true;
  const std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
  Check check{in + 2, n - 6};
  const HANDLE thread = beside ? CreateThread(nullptr, 0, &Check::Run, &check, 0, nullptr) : nullptr;
  size_t used = 0, made = 0;
  const bool taken = d && libdeflate_zlib_decompress_ex(d.get(), in, n, out, size, &used, &made) == LIBDEFLATE_SUCCESS &&
                     used == n && made == size;
  if (thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  } else if (taken) {
    Check::Run(&check);
  }
  return (taken && check.agree) || InflateWithZlib(in, n, out, size);
}

uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) { return libdeflate_crc32(crc, p, n); }

}  // namespace kv::print
