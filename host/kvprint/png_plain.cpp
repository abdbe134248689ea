// The common PNG file, 8-bit RGB without transparency, interlacing or a
// gamma other than sRGB's, decoded without the PNG library: its image data
// is inflated straight into the picture's buffer and unfiltered there. The
// PNG library decodes such a file row by row through buffers of its own,
// and took most of the time of printing a large photograph. With one
// processor the data is inflated by zlib as it is read; with more it is
// gathered and inflated whole, the faster inflater's verdict checked on
// another processor meanwhile.
//
// Anything out of the ordinary (another layout, a chunk this reader does
// not know, a checksum or length that does not hold, data left over or
// missing) makes it step aside: the caller then reads the file with the
// PNG library, which accepts or refuses it exactly as before. What it
// accepts it decodes to the same bytes as the PNG library; zlib (the PNG
// library's inflater) decides wherever the faster inflater is in doubt.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <emmintrin.h>
#include <tmmintrin.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/kvprocessors.h"
#include "host/kvprint/kvprint.h"

namespace kv::print {
namespace {

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

using Bytes = std::vector<uint8_t, UnsetAllocator<uint8_t>>;

// A file read a megabyte at a time.
class Reader {
 public:
  explicit Reader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
    // A small file's buffer is its size (and a byte to see its end).
    buffer_.resize(static_cast<size_t>(std::min<uint64_t>(size_ + 1, uint64_t{1} << 20)));
  }
  ~Reader() {
    if (fd_ >= 0) ::close(fd_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The bytes at hand, at least one; false at the end of the file or on
  // a read error.
  bool Next(const uint8_t** p, size_t* n) {
    if (at_ == end_ && !Fill()) return false;
    *p = buffer_.data() + at_;
    *n = end_ - at_;
    return true;
  }
  void Skip(size_t n) { at_ += n; }
  uint64_t Size() const { return size_; }
  bool Read(uint8_t* dst, size_t n) {
    // Long reads past what the buffer holds go straight to `dst`.
    if (at_ < end_) {
      const size_t k = std::min(n, end_ - at_);
      std::memcpy(dst, buffer_.data() + at_, k);
      Skip(k);
      dst += k;
      n -= k;
    }
    while (n >= buffer_.size() && fd_ >= 0) {
      const ssize_t k = ::read(fd_, dst, n);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      dst += k;
      n -= static_cast<size_t>(k);
    }
    while (n > 0) {
      const uint8_t* p;
      size_t k;
      if (!Next(&p, &k)) return false;
      k = std::min(k, n);
      std::memcpy(dst, p, k);
      Skip(k);
      dst += k;
      n -= k;
    }
    return true;
  }

 private:
  bool Fill() {
    if (fd_ < 0) return false;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at_ = 0;
      end_ = static_cast<size_t>(n);
      return true;
    }
  }

  const int fd_;
  Bytes buffer_;
  size_t at_ = 0, end_ = 0;
  uint64_t size_ = 0;
};

// Large buffers made resident by threads beside the one that fills them:
// the first touch of fresh memory is mostly the system's work (pages found
// and zeroed), which then runs on other cores. The buffers are made
// resident in turn, 2 MB at a time, each step taken by the next thread
// free. Populating leaves what is written already as it is. Small
// buffers, or no thread, go without.
class Populator {
 public:
  struct Block {
    uint8_t* p;
    size_t n;
  };
  Populator(std::initializer_list<Block> blocks, int threads) {
    for (const Block& b : blocks)
      if (b.n >= kLargeBlockBytes && reinterpret_cast<uintptr_t>(b.p) % kLargePageBytes == 0)
        for (size_t at = 0; at < b.n; at += kLargePageBytes) steps_.push_back({b.p + at, std::min(kLargePageBytes, b.n - at)});
    if (steps_.empty()) return;
    // Every thread is made before any populates: making a thread maps its
    // stack, which waits while populating holds the process's memory map
    // (the third thread could otherwise wait a tenth of a second, and the
    // reading with it).
    for (int i = 0; i < threads && i < kMostThreads; ++i)
      if ((threads_[count_] = CreateThread(nullptr, 0, &Populator::Run, this, CREATE_SUSPENDED, nullptr))) ++count_;
    for (int i = 0; i < count_; ++i) ResumeThread(threads_[i]);
  }
  ~Populator() { Finish(); }
  Populator(const Populator&) = delete;
  Populator& operator=(const Populator&) = delete;

  // Stops the threads where they are and waits for them.
  void Finish() {
    stop_ = true;
    for (int i = 0; i < count_; ++i) {
      WaitForSingleObject(threads_[i], INFINITE);
      CloseHandle(threads_[i]);
    }
    count_ = 0;
  }

 private:
  static constexpr int kMostThreads = 4;

  static DWORD WINAPI Run(LPVOID self) {
    auto* me = static_cast<Populator*>(self);
    for (size_t k; !me->stop_ && (k = me->next_.fetch_add(1)) < me->steps_.size();)
      if (::madvise(me->steps_[k].p, me->steps_[k].n, MADV_POPULATE_WRITE) != 0) me->stop_ = true;
    return 0;
  }

  std::vector<Block> steps_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  HANDLE threads_[kMostThreads] = {};
  int count_ = 0;
};

inline uint8_t Paeth(int a, int b, int c) {
  const int p = b - c, q = a - c;
  const int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = (p + q) < 0 ? -(p + q) : p + q;
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Red and blue change places in `n` bytes of pixels from `src` to `dst`
// (distinct rows).
void SwapRedBlueScalar(const uint8_t* src, uint8_t* dst, size_t n) {
  for (size_t i = 0; i + 3 <= n; i += 3) {
    const uint8_t r = src[i], g = src[i + 1], b = src[i + 2];
    dst[i] = b, dst[i + 1] = g, dst[i + 2] = r;
  }
}

// Four pixels a step through a byte shuffle; the four bytes stored past
// them are copied as they are and written again by the next step.
__attribute__((target("ssse3"))) void SwapRedBlueShuffle(const uint8_t* src, uint8_t* dst, size_t n) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  size_t i = 0;
  for (; i + 16 <= n; i += 12)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), order));
  SwapRedBlueScalar(src + i, dst + i, n - i);
}

void SwapRedBlue(const uint8_t* src, uint8_t* dst, size_t n) {
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  if (shuffle) SwapRedBlueShuffle(src, dst, n);
  else SwapRedBlueScalar(src, dst, n);
}

}  // namespace

void FlipRowsToBgr(uint8_t* bits, size_t row, size_t stride, size_t height) {
  Bytes upperCopy(row);
  size_t a = 0, b = height - 1;
  for (; a < b; ++a, --b) {
    uint8_t* upper = bits + a * stride;
    uint8_t* lower = bits + b * stride;
    std::memcpy(upperCopy.data(), upper, row);
    SwapRedBlue(lower, upper, row);
    SwapRedBlue(upperCopy.data(), lower, row);
    std::memset(upper + row, 0, stride - row);
    std::memset(lower + row, 0, stride - row);
  }
  if (a == b) {
    uint8_t* middle = bits + a * stride;
    std::memcpy(upperCopy.data(), middle, row);
    SwapRedBlue(upperCopy.data(), middle, row);
    std::memset(middle + row, 0, stride - row);
  }
}

namespace {

// The filters of rows with a left neighbour, `bpp` bytes a pixel. For
// three bytes a pixel the neighbour's bytes are carried in registers from
// pixel to pixel (a load of the byte just stored waits for the store).
template <class Predict>
void UnfilterLeft3(const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n, Predict predict) {
  uint8_t a0 = 0, a1 = 0, a2 = 0, c0 = 0, c1 = 0, c2 = 0;  // left and upper left
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint8_t b0 = prior[i], b1 = prior[i + 1], b2 = prior[i + 2];
    a0 = static_cast<uint8_t>(src[i] + predict(a0, b0, c0));
    a1 = static_cast<uint8_t>(src[i + 1] + predict(a1, b1, c1));
    a2 = static_cast<uint8_t>(src[i + 2] + predict(a2, b2, c2));
    dst[i] = a0, dst[i + 1] = a1, dst[i + 2] = a2;
    c0 = b0, c1 = b1, c2 = b2;
  }
  if (i < n) dst[i] = static_cast<uint8_t>(src[i] + predict(a0, prior[i], c0));
  if (i + 1 < n) dst[i + 1] = static_cast<uint8_t>(src[i + 1] + predict(a1, prior[i + 1], c1));
}

template <class Predict>
void UnfilterLeftOf(size_t bpp, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n, Predict predict) {
  switch (bpp) {
    case 3: UnfilterLeft3(src, prior, dst, n, predict); break;
    default:
      for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<uint8_t>(src[i] + predict(i >= bpp ? dst[i - bpp] : 0, prior[i], i >= bpp ? prior[i - bpp] : 0));
  }
}

}  // namespace

// Undoes one row's filter: `src` the filtered bytes, `prior` the row above
// as reconstructed (zeros above the first), `dst` the reconstructed bytes.
// `dst` may lie at or before `src` in the same buffer: every byte is read
// before the byte at its place is written.
bool UnfilterPngRow(int filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n, size_t bpp) {
  switch (filter) {
    case 0:
      std::memmove(dst, src, n);
      return true;
    case 1:
      UnfilterLeftOf(bpp, src, prior, dst, n, [](uint8_t a, uint8_t, uint8_t) { return a; });
      return true;
    case 2: {
      size_t i = 0;
      typedef uint8_t V __attribute__((vector_size(16)));
      for (; i + 16 <= n; i += 16) {
        V s, p;
        std::memcpy(&s, src + i, 16);
        std::memcpy(&p, prior + i, 16);
        s += p;
        std::memcpy(dst + i, &s, 16);
      }
      for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + prior[i]);
      return true;
    }
    case 3:
      UnfilterLeftOf(bpp, src, prior, dst, n, [](uint8_t a, uint8_t b, uint8_t) { return (a + b) >> 1; });
      return true;
    case 4:
      UnfilterLeftOf(bpp, src, prior, dst, n, [](uint8_t a, uint8_t b, uint8_t c) { return Paeth(a, b, c); });
      return true;
    default:
      return false;
  }
}

namespace {

// Rows of the "average" filter undone together.
constexpr size_t kRowsTogether = 4;

uint32_t Load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One pixel of the "average" filter, three bytes.
void AveragePixel(const uint8_t* src, const uint8_t* left, const uint8_t* up, uint8_t* dst) {
  for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>(src[c] + ((left[c] + up[c]) >> 1));
}

// Four rows of the "average" filter at once, three bytes a pixel and at
// least five pixels: each row a pixel behind the row above, so that the
// four chains of left neighbours run side by side in one register, a row
// in each four bytes (the fourth byte of each is the next pixel's, and is
// written again after). `src[k]` is row k's filtered bytes, `out[k]` where
// it is reconstructed: the first row over its own place (at or before its
// filtered bytes), the others into buffers four bytes longer than a row
// (their places may still hold filtered bytes of the rows above).
void UnfilterAverageFour(const uint8_t* const* src, const uint8_t* prior, uint8_t* const* out, size_t width) {
  static const uint8_t kZero[3] = {0, 0, 0};
  // Row k's pixel t - k, t the step; the first and last steps one pixel at
  // a time.
  auto pixelsAt = [&](size_t t) {
    for (size_t k = 0; k < kRowsTogether; ++k) {
      if (t < k || t - k >= width) continue;
      const size_t x = t - k;
      AveragePixel(src[k] + 3 * x, x ? out[k] + 3 * x - 3 : kZero, k ? out[k - 1] + 3 * x : prior + 3 * x,
                   out[k] + 3 * x);
    }
  };
  for (size_t t = 0; t < kRowsTogether - 1; ++t) pixelsAt(t);
  // The row above's pixel comes from the step before, a lane lower; the
  // first row's from `prior`. The fourth row starts with no left pixel.
  __m128i a = _mm_setr_epi32(static_cast<int>(Load4(out[0] + 6)), static_cast<int>(Load4(out[1] + 3)),
                             static_cast<int>(Load4(out[2])), 0);
  const __m128i one = _mm_set1_epi8(1);
  size_t t = kRowsTogether - 1;
  for (; t + 1 < width; ++t) {
    const __m128i b = _mm_or_si128(_mm_slli_si128(a, 4), _mm_cvtsi32_si128(static_cast<int>(Load4(prior + 3 * t))));
    const __m128i s01 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(Load4(src[0] + 3 * t))),
                                           _mm_cvtsi32_si128(static_cast<int>(Load4(src[1] + 3 * t - 3))));
    const __m128i s23 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(Load4(src[2] + 3 * t - 6))),
                                           _mm_cvtsi32_si128(static_cast<int>(Load4(src[3] + 3 * t - 9))));
    // (a + b) / 2 rounded down: the rounded-up mean less the bit it added.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(_mm_unpacklo_epi64(s01, s23), mean);
    const uint32_t r0 = static_cast<uint32_t>(_mm_cvtsi128_si32(a));
    const uint32_t r1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(a, 4)));
    const uint32_t r2 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(a, 8)));
    const uint32_t r3 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(a, 12)));
    std::memcpy(out[0] + 3 * t, &r0, 4);
    std::memcpy(out[1] + 3 * t - 3, &r1, 4);
    std::memcpy(out[2] + 3 * t - 6, &r2, 4);
    std::memcpy(out[3] + 3 * t - 9, &r3, 4);
  }
  for (; t < width + kRowsTogether - 1; ++t) pixelsAt(t);
}

}  // namespace

bool UnfilterPngRows(uint8_t* bits, size_t base, size_t height, size_t row, size_t stride) {
  const size_t filtered = row + 1, width = row / 3;
  // Zeros above the first row; the rows after the first of four, each four
  // bytes longer than a row for the four-byte stores.
  const Bytes zeros(row, 0);
  Bytes below((kRowsTogether - 1) * (row + 4));
  for (size_t y = 0; y < height;) {
    const uint8_t* src = bits + base + y * filtered;
    const uint8_t* prior = y == 0 ? zeros.data() : bits + (y - 1) * stride;
    bool together = width >= 5 && y + kRowsTogether <= height;
    for (size_t k = 0; together && k < kRowsTogether; ++k) together = src[k * filtered] == 3;
    if (together) {
      const uint8_t* srcs[kRowsTogether];
      uint8_t* outs[kRowsTogether];
      for (size_t k = 0; k < kRowsTogether; ++k) {
        srcs[k] = src + k * filtered + 1;
        outs[k] = k == 0 ? bits + y * stride : below.data() + (k - 1) * (row + 4);
      }
      UnfilterAverageFour(srcs, prior, outs, width);
      for (size_t k = 1; k < kRowsTogether; ++k) std::memcpy(bits + (y + k) * stride, outs[k], row);
      y += kRowsTogether;
      continue;
    }
    if (!UnfilterPngRow(src[0], src + 1, prior, bits + y * stride, row, 3)) return false;
    ++y;
  }
  return true;
}

bool ReadPlainPng(const std::string& path, Picture* out) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Reader file(path);
  uint8_t head[8 + 8 + 13 + 4];
  if (!file.Read(head, sizeof head) || std::memcmp(head, kSignature, 8) != 0) return false;
  const uint8_t* ihdr = head + 16;
  if (Be32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0 ||
      Crc32(0, head + 12, 17) != Be32(head + 29))
    return false;
  const uint32_t width = Be32(ihdr), height = Be32(ihdr + 4);
  // 8 bits, colour type 2 (RGB), compression, filter method and
  // interlacing 0.
  if (ihdr[8] != 8 || ihdr[9] != 2 || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0) return false;
  std::string error;
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || !SizeOk(width, height, &error)) return false;

  Picture p;
  p.width = static_cast<int>(width);
  p.height = static_cast<int>(height);
  const size_t h = height, row = 3 * size_t{width}, stride = p.Stride();
  const size_t filtered = row + 1;  // a filter byte before each row
  // Deflate packs at most 1032 bytes into one: a shorter file cannot hold
  // the picture, and its buffer is not even made.
  if (file.Size() * 1032 < h * filtered) return false;
  // The filtered rows are inflated at the end of the buffer, the pixels
  // reconstructed top row first from its start: each row's pixels end
  // before the next filtered row begins. With rows of a multiple of four
  // bytes, a filtered row is a byte longer than a stored one.
  const size_t base = stride >= filtered ? h * (stride - filtered) : 0;
  p.bits.resize(std::max(h * stride, base + h * filtered));
  uint8_t* const bits = p.bits.data();
  // With more processors than one, the image data is gathered whole for
  // the faster inflater. Deflate's stored blocks add five bytes in 65535:
  // more than twice the rows' size is not a plain file's data, and is not
  // held.
  const int processors = KVProcessorsOffered();
  const bool whole = processors > 1;
  const size_t room = whole ? static_cast<size_t>(std::min<uint64_t>(file.Size(), 2 * h * filtered + (size_t{1} << 20))) : 0;
  Bytes data(room);
  // The gathered data first (it is filled first), then the picture; with
  // several processors on up to three threads, as many as the inflater and
  // its check leave free once they start.
  Populator populator({{data.data(), data.size()}, {bits, p.bits.size()}}, whole ? std::min(3, processors - 1) : 1);
  size_t gathered = 0;
  StreamInflater inflater(bits + base, h * filtered);

  bool inData = false;
  unsigned seen = 0;  // bits of the ancillary chunks met, each allowed once
  for (;;) {
    uint8_t chunk[8];
    if (!file.Read(chunk, 8)) return false;
    const uint32_t length = Be32(chunk);
    if (length > 0x7FFFFFFFu) return false;
    const uint8_t* type = chunk + 4;
    auto is = [&](const char* name) { return std::memcmp(type, name, 4) == 0; };
    uint32_t crc = Crc32(0, type, 4);
    uint8_t small[16];
    if (is("IDAT")) {
      if (!inData) {
        // The zlib stream's first byte: deflate with the 32 KB window.
        const uint8_t* q;
        size_t n;
        if (length == 0 || !file.Next(&q, &n) || q[0] != 0x78) return false;
      }
      inData = true;
      if (whole) {
        if (length > room - gathered || !file.Read(data.data() + gathered, length)) return false;
        crc = Crc32(crc, data.data() + gathered, length);
        gathered += length;
      } else {
        for (size_t left = length; left > 0;) {
          const uint8_t* q;
          size_t n;
          if (!file.Next(&q, &n)) return false;
          n = std::min(n, left);
          crc = Crc32(crc, q, n);
          if (!inflater.Feed(q, n)) return false;
          file.Skip(n);
          left -= n;
        }
      }
    } else {
      if (length > sizeof small || !file.Read(small, length)) return false;
      crc = Crc32(crc, small, length);
    }
    uint8_t check[4];
    if (!file.Read(check, 4) || crc != Be32(check)) return false;
    if (is("IDAT")) continue;
    if (inData) {
      // The image data ends with the end chunk.
      if (!is("IEND") || length != 0 || !(whole || inflater.Ended())) return false;
      break;
    }
    // Before the image data: sRGB's gamma, the rendering intent, the pixel
    // size and the time change nothing of the pixels.
    unsigned bit = 0;
    if (is("gAMA") && length == 4 && Be32(small) == 45455) bit = 1;
    else if (is("sRGB") && length == 1 && small[0] <= 3) bit = 2;
    else if (is("pHYs") && length == 9) bit = 4;
    else if (is("tIME") && length == 7) bit = 8;
    if (bit == 0 || (seen & bit)) return false;
    seen |= bit;
  }

  if (whole) {
    // Inflated in pieces, the threads make the picture's pages their own
    // side by side: populating would only hold up the system's work of
    // starting them.
    if (InflatePieces(gathered) > 1) populator.Finish();
    if (!InflateWhole(data.data(), gathered, bits + base, h * filtered, true)) return false;
    populator.Finish();
    Bytes().swap(data);
  }

  if (!UnfilterPngRows(bits, base, h, row, stride)) return false;
  p.bits.resize(h * stride);
  FlipRowsToBgr(bits, row, stride, h);
  *out = std::move(p);
  return true;
}

}  // namespace kv::print
