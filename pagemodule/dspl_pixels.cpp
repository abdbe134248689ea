// Pixel-row conversions (see dspl_pixels.h).
#include "pagemodule/dspl_pixels.h"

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

}  // namespace

void WidenPixels(const uint8_t* in, uint8_t* out, size_t n, bool swap) {
  if (swap) Widen<true>(in, out, n);
  else Widen<false>(in, out, n);
}

}  // namespace kvdspl
