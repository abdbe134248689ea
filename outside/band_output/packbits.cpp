// PackBits rows of the printer byte format.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "outside/band_output/bandout.h"

namespace kvband {

void PackBitsReference(const uint8_t* d, size_t n, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && d[i + run] == d[i]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(257 - run));
      out.push_back(d[i]);
      i += run;
      continue;
    }
    size_t start = i, len = 0;
    while (i < n && len < 128) {
      if (i + 1 < n && d[i + 1] == d[i]) break;
      ++i;
      ++len;
    }
    out.push_back(uint8_t(len - 1));
    out.insert(out.end(), d + start, d + start + len);
  }
}

namespace {

// How many bytes from d[0] on equal d[0], at most `limit` (1 or more).
size_t RunLength(const uint8_t* d, size_t limit) {
  if (limit < 2 || d[1] != d[0]) return 1;
  size_t k = 2;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(char(d[0]));
  for (; k + 16 <= limit; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k));
    const unsigned differ = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, first))) & 0xFFFFu;
    if (differ) return k + size_t(__builtin_ctz(differ));
  }
#endif
  while (k < limit && d[k] == d[0]) ++k;
  return k;
}

// The first k in [1, limit) with d[k] == d[k + 1], where k + 1 < n; `limit`
// when there is none. d[0] and d[1] differ (or n is 1).
size_t LiteralLength(const uint8_t* d, size_t n, size_t limit) {
  size_t k = 1;
#if defined(__SSE2__)
  // Sixteen pairs (d[k + j], d[k + j + 1]) a step, while k + 16 < n.
  for (; k + 16 <= limit && k + 16 < n; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k + 1));
    const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
    if (same) return k + size_t(__builtin_ctz(same));
  }
#endif
  for (; k < limit; ++k)
    if (k + 1 < n && d[k + 1] == d[k]) return k;
  return limit;
}

}  // namespace

// The reference's runs and literals, found 16 bytes at a step; they gather
// in a buffer on the stack that is appended to `out` whenever the longest
// chunk (a literal of 128 bytes and its count) might not fit. A literal with
// 128 bytes of the row after its start is copied 16 bytes at a step (the
// bytes past its end are written over next or dropped).
void PackBits(const uint8_t* d, size_t n, std::vector<uint8_t>& out) {
  constexpr size_t kStage = 2048;
  uint8_t stage[kStage];
  size_t used = 0, i = 0;
  while (i < n) {
    if (used > kStage - 129) {
      out.insert(out.end(), stage, stage + used);
      used = 0;
    }
    const size_t left = n - i, limit = left < 128 ? left : 128;
    const size_t run = RunLength(d + i, limit);
    if (run >= 2) {
      stage[used++] = uint8_t(257 - run);
      stage[used++] = d[i];
      i += run;
      continue;
    }
    const size_t len = LiteralLength(d + i, left, limit);
    stage[used++] = uint8_t(len - 1);
    if (left >= 128)
      for (size_t c = 0; c < len; c += 16) std::memcpy(stage + used + c, d + i + c, 16);
    else
      std::memcpy(stage + used, d + i, len);
    used += len;
    i += len;
  }
  out.insert(out.end(), stage, stage + used);
}

}  // namespace kvband
