// Pixel-row conversions (see dspl_pixels.h).
#include "pagemodule/dspl_pixels.h"

#include <immintrin.h>

#include <cstring>

namespace kvdspl {

void WidenPixelsReference(const uint8_t* in, uint8_t* out, size_t n, bool swap) {
  for (size_t x = 0; x < n; ++x, in += 3, out += 4) {
    out[0] = swap ? in[2] : in[0];
    out[1] = in[1];
    out[2] = swap ? in[0] : in[2];
    out[3] = 0;
  }
}

namespace {

// A pixel is read as a 32-bit word that takes one byte of the next pixel
// along, so every pixel but the last goes this way; the word's top byte is
// dropped. Little-endian words: the first byte is the low one.
template <bool kSwap>
void Widen(const uint8_t* in, uint8_t* out, size_t n) {
  for (size_t x = 0; x + 1 < n; ++x) {
    uint32_t v;
    std::memcpy(&v, in + 3 * x, 4);
    v = kSwap ? __builtin_bswap32(v) >> 8 : v & 0x00FFFFFFu;
    std::memcpy(out + 4 * x, &v, 4);
  }
  if (n) WidenPixelsReference(in + 3 * (n - 1), out + 4 * (n - 1), 1, kSwap);
}

// Four pixels a step through a byte shuffle: 16 bytes are read for 12, so
// the last pixels (those within 4 bytes of the row's end) go the word way.
template <bool kSwap>
__attribute__((target("ssse3"))) void WidenShuffled(const uint8_t* in, uint8_t* out, size_t n) {
  const __m128i order = kSwap ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                              : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  size_t x = 0;
  for (; x + 6 <= n; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_shuffle_epi8(v, order));
  }
  Widen<kSwap>(in + 3 * x, out + 4 * x, n - x);
}

bool HaveShuffle() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

}  // namespace

void WidenPixels(const uint8_t* in, uint8_t* out, size_t n, bool swap) {
  if (HaveShuffle()) {
    if (swap) WidenShuffled<true>(in, out, n);
    else WidenShuffled<false>(in, out, n);
  } else if (swap) {
    Widen<true>(in, out, n);
  } else {
    Widen<false>(in, out, n);
  }
}

}  // namespace kvdspl
