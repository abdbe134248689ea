// The noise reduction stage's routines, for the stage and its tests.
#pragma once

#include "job/enhance/enh_stages.h"

namespace kv::enh {

// Compare-exchange pairs that bring the median of N values (N <= 32) to
// position N / 2: the odd-even merge sort of 32 places, with the
// places from N on holding values above all others, pruned to the pairs
// that decide the median.
struct MedianNetwork {
  int count = 0;
  uint8_t a[256] = {}, b[256] = {};
};

constexpr MedianNetwork MakeMedianNetwork(int n) {
  uint8_t pa[256] = {}, pb[256] = {};
  int total = 0;
  bool above[32] = {};
  for (int i = n; i < 32; ++i) above[i] = true;
  for (int p = 1; p < 32; p <<= 1)
    for (int k = p; k >= 1; k >>= 1)
      for (int j = k % p; j + k < 32; j += 2 * k)
        for (int i = 0; i < k; ++i) {
          int x = i + j, y = i + j + k;
          if ((x / (2 * p)) != (y / (2 * p))) continue;
          if (above[y]) continue;  // the larger place already holds the larger value
          bool ax = above[x];
          above[x] = ax && above[y];
          above[y] = ax || above[y];
          pa[total] = static_cast<uint8_t>(x);
          pb[total] = static_cast<uint8_t>(y);
          ++total;
        }
  // Keep the pairs that the median's place depends on.
  bool needed[32] = {};
  needed[n / 2] = true;
  bool keep[256] = {};
  for (int c = total - 1; c >= 0; --c) {
    if (needed[pa[c]] || needed[pb[c]]) {
      keep[c] = true;
      needed[pa[c]] = needed[pb[c]] = true;
    }
  }
  MedianNetwork m;
  for (int c = 0; c < total; ++c)
    if (keep[c]) {
      m.a[m.count] = pa[c];
      m.b[m.count] = pb[c];
      ++m.count;
    }
  return m;
}

// 0 small (below 500 pixels on the long side), 1 medium (below 1000),
// 2 large.
int NoiseRoutineFor(int32_t width, int32_t height);

// What a flat area's box sum (the smoothed value in place of the centre) is
// divided by, by routine: 8, 47 and 78, a little less than the 9, 49 and 81
// values of its box, so that the colour differences of a flat area come
// out 4 to 12 per cent stronger.
constexpr int NoiseBoxDivisor(int kind) { return kind == 0 ? 8 : kind == 1 ? 47 : 78; }

// One output line of n pixels from nine YC lines (row 4 the current one),
// with the first and last four pixels passed through. col1 and col2 are
// work arrays of 3 x n words each.
template <int Kind>
void NoiseLine(const int32_t* const* win, int32_t n, uint8_t* outRgb, int32_t* outYc, int32_t* col1, int32_t* col2);

// NoiseLine from nine planar lines of RgbToYc values (vector form, the same
// results): outYc may be null when only RGB is wanted; work holds
// 6 x (n + 16) values.
template <int Kind>
void NoiseLinePlanar(const YcPlanes* win, int32_t n, uint8_t* outRgb, int32_t* outYc, int16_t* work);

}  // namespace kv::enh
