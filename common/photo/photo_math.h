// Integer maths shared by the photo routines of the image-enhancement
// engine, its preview in the printer interface, and the colour tables.
#pragma once

#include <cstdint>

namespace kv::photo {

// About 5000 x ln(n) for 1 <= n <= 511: the sum of round(5000 ln p) over the
// prime factors p of n, with multiplicity. LogInt(1) = 0. Values outside the
// range give 0.
int32_t LogInt(int32_t n);

// Integer square root, rounded down (Newton's method from a power of two).
uint32_t isqrt(uint32_t v);

// The value clamped to 0..255.
inline int32_t chkByte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace kv::photo
