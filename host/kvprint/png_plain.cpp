// The common PNG file, 8-bit RGB without transparency, interlacing or a
// gamma other than sRGB's, decoded without the PNG library: the whole file
// is read at once, its image data inflated in one call straight into the
// picture's buffer and unfiltered there. The PNG library decodes such a
// file row by row through its own buffers, and took most of the time of
// printing a large photograph.
//
// Anything out of the ordinary (another layout, a chunk this reader does
// not know, a checksum or length that does not hold, data left over or
// missing) makes it step aside: the caller then reads the file with the
// PNG library, which accepts or refuses it exactly as before. What it
// accepts it decodes to the same bytes as the PNG library.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <tmmintrin.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "host/kvprint/kvprint.h"

namespace kv::print {
namespace {

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

using Bytes = std::vector<uint8_t, UnsetAllocator<uint8_t>>;

// The whole file, or false when it does not read.
bool ReadWhole(const std::string& path, Bytes* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < (int64_t{1} << 31);
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out->size()) {
      const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == out->size();
  }
  ::close(fd);
  return ok;
}

struct Header {
  uint32_t width = 0, height = 0;
};

// Walks the chunks, checks each one's checksum and gathers the image data at
// the front of `file` (the data moves only forward). False for anything but
// the plain layout and the few harmless chunks before the image data.
bool GatherImageData(Bytes* file, Header* header, size_t* dataSize) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  uint8_t* const bytes = file->data();
  const size_t size = file->size();
  if (size < 8 || std::memcmp(bytes, kSignature, 8) != 0) return false;
  size_t at = 8, gathered = 0;
  enum { kHeader, kBeforeData, kInData, kAfterData } state = kHeader;
  unsigned seen = 0;  // bits of the ancillary chunks met, each allowed once
  for (;;) {
    if (size - at < 12) return false;
    const uint32_t length = Be32(bytes + at);
    if (length > 0x7FFFFFFFu || length > size - at - 12) return false;
    const uint8_t* type = bytes + at + 4;
    const uint8_t* data = type + 4;
    if (libdeflate_crc32(0, type, length + 4) != Be32(data + length)) return false;
    auto is = [&](const char* name) { return std::memcmp(type, name, 4) == 0; };
    if (state == kHeader) {
      if (!is("IHDR") || length != 13) return false;
      header->width = Be32(data);
      header->height = Be32(data + 4);
      // 8 bits, colour type 2 (RGB), compression, filter method and
      // interlacing 0.
      if (data[8] != 8 || data[9] != 2 || data[10] != 0 || data[11] != 0 || data[12] != 0) return false;
      if (header->width == 0 || header->height == 0 || header->width > 0x7FFFFFFFu || header->height > 0x7FFFFFFFu)
        return false;
      state = kBeforeData;
    } else if (is("IDAT")) {
      if (state == kAfterData) return false;
      std::memmove(bytes + gathered, data, length);
      gathered += length;
      state = kInData;
    } else if (state == kInData || state == kAfterData) {
      if (!is("IEND") || length != 0) return false;
      *dataSize = gathered;
      return true;
    } else {
      // Before the image data: sRGB's gamma, the rendering intent, the
      // pixel size and the time change nothing of the pixels.
      unsigned bit = 0;
      if (is("gAMA") && length == 4 && Be32(data) == 45455) bit = 1;
      else if (is("sRGB") && length == 1 && data[0] <= 3) bit = 2;
      else if (is("pHYs") && length == 9) bit = 4;
      else if (is("tIME") && length == 7) bit = 8;
      if (bit == 0 || (seen & bit)) return false;
      seen |= bit;
    }
    at += 12 + size_t{length};
  }
}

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
      for (size_t i = 0; i < n && i < bpp; ++i) dst[i] = src[i];
      for (size_t i = bpp; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + dst[i - bpp]);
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
      for (size_t i = 0; i < n && i < bpp; ++i) dst[i] = static_cast<uint8_t>(src[i] + (prior[i] >> 1));
      for (size_t i = bpp; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + ((dst[i - bpp] + prior[i]) >> 1));
      return true;
    case 4:
      for (size_t i = 0; i < n && i < bpp; ++i) dst[i] = static_cast<uint8_t>(src[i] + prior[i]);
      for (size_t i = bpp; i < n; ++i)
        dst[i] = static_cast<uint8_t>(src[i] + Paeth(dst[i - bpp], prior[i], prior[i - bpp]));
      return true;
    default:
      return false;
  }
}

bool ReadPlainPng(const std::string& path, Picture* out) {
  Bytes file;
  if (!ReadWhole(path, &file)) return false;
  Header header;
  size_t dataSize = 0;
  if (!GatherImageData(&file, &header, &dataSize)) return false;
  std::string error;
  if (!SizeOk(header.width, header.height, &error)) return false;
  // A zlib stream with the full 32 KB window (what the inflater below
  // assumes), no preset dictionary.
  if (dataSize < 2 || file[0] != 0x78) return false;

  Picture p;
  p.width = static_cast<int>(header.width);
  p.height = static_cast<int>(header.height);
  const size_t h = header.height, row = 3 * static_cast<size_t>(header.width), stride = p.Stride();
  const size_t filtered = row + 1;  // a filter byte before each row
  // The filtered rows are inflated at the end of the buffer, the pixels
  // reconstructed top row first from its start: each row's pixels end
  // before the next filtered row begins. With rows of a multiple of four
  // bytes, a filtered row is a byte longer than a stored one.
  const size_t base = stride >= filtered ? h * (stride - filtered) : 0;
  p.bits.resize(std::max(h * stride, base + h * filtered));
  uint8_t* const bits = p.bits.data();

  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!inflater) return false;
  size_t used = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), file.data(), dataSize, bits + base, h * filtered, &used, nullptr) !=
          LIBDEFLATE_SUCCESS ||
      used != dataSize)
    return false;
  Bytes().swap(file);

  const Bytes zeros(row, 0);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* src = bits + base + y * filtered;
    const uint8_t* prior = y == 0 ? zeros.data() : bits + (y - 1) * stride;
    if (!UnfilterPngRow(src[0], src + 1, prior, bits + y * stride, row, 3)) return false;
  }
  p.bits.resize(h * stride);
  FlipRowsToBgr(bits, row, stride, h);
  *out = std::move(p);
  return true;
}

}  // namespace kv::print
