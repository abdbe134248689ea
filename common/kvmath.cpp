// Arithmetic helpers of the common code.
#include <cmath>

#include "common/kvcommon.h"

ULONG KVrdiv(ULONG a, ULONG b) {
  if (b == 0) return 0;
  ULONG q = a / b;
  // Twice the remainder may not fit in 32 bits.
  if (2 * uint64_t(a % b) >= b) ++q;
  return q;
}

LONG Convertmminch(SHORT value, INT toInch) {
  if (toInch) return (LONG(value) * 100 + 127) / 254;
  return (LONG(value) * 254 + 50) / 100;
}

LONG KVHypot(LONG a, LONG b) {
  const uint64_t ax = a < 0 ? uint64_t(-int64_t(a)) : uint64_t(a);
  const uint64_t ay = b < 0 ? uint64_t(-int64_t(b)) : uint64_t(b);
  uint64_t h;
  if (ax == 0) {
    h = ay;
  } else if (ay == 0) {
    h = ax;
  } else {
    // The smallest h with h * h >= a^2 + b^2 (at most 2^63, so no overflow).
    const uint64_t sum = ax * ax + ay * ay;
    h = static_cast<uint64_t>(std::sqrt(static_cast<long double>(sum)));
    while (h * h < sum) ++h;
    while (h > 0 && (h - 1) * (h - 1) >= sum) --h;
  }
  return h > 0x7FFFFFFF ? LONG(0x7FFFFFFF) : LONG(h);
}
