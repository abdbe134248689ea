// Pixel repetition of input lines (see ht_expand.h).
#include "tone/ht_expand.h"

#include <algorithm>
#include <cstring>

namespace kv::tone {

const uint8_t* ExpandPixels(const uint8_t* in, int32_t sources, int32_t expansion, size_t bpp, const uint8_t* none,
                            size_t need, size_t capacity, uint8_t* out) {
  const size_t repeat = expansion > 0 ? static_cast<size_t>(expansion) : 1;
  const size_t all = sources > 0 ? static_cast<size_t>(sources) : 0;
  // The pixels whose repeats all fit, then the one the capacity cuts short.
  const size_t whole = std::min(all, capacity / repeat);
  size_t at = 0;
  if (bpp == 1) {  // the two-bit kernels' grey lines: bytes stored directly
    for (size_t p = 0; p < whole; ++p)
      for (size_t r = 0; r < repeat; ++r) out[at++] = in[p];
  } else {
    for (size_t p = 0; p < whole; ++p)
      for (size_t r = 0; r < repeat; ++r, ++at) std::memcpy(out + at * bpp, in + p * bpp, bpp);
  }
  if (whole < all)
    for (; at < capacity; ++at) std::memcpy(out + at * bpp, in + whole * bpp, bpp);
  const uint8_t* last = at ? out + (at - 1) * bpp : none;
  need = std::min(need, capacity);
  if (bpp == 1 && at < need) {
    std::memset(out + at, *last, need - at);
  } else {
    for (; at < need; ++at) std::memmove(out + at * bpp, last, bpp);
  }
  return out;
}

}  // namespace kv::tone
