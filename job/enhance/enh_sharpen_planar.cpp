// The vector form of the sharpening: SharpenLine's arithmetic on sixteen
// pixels at once from planar lines of 16-bit values. The column sums of
// the blur fit 16 bits (at most 18 x 255); the blur divides their weighted
// sum by 324 as a quarter first (exact, the weights of all but the outer
// columns being multiples of four) and then by 81.
#include <cstring>

#include "job/enhance/enh_simd.h"
#include "job/enhance/enh_special.h"

namespace kv::enh {

namespace {

// The plain arithmetic of pixels [x0, x1) from the planes.
void SharpenPixels(const YcPlanes* win, uint8_t* out, int32_t n, int32_t x0, int32_t x1, int32_t gain, int64_t limit,
                   const int16_t* colSum) {
  const YcPlanes& c = win[2];
  for (int32_t x = x0; x < x1; ++x) {
    int32_t y = c.y[x];
    if (x >= 2 && x < n - 2) {
      const int32_t dx = y - c.y[x + 1], dy = y - win[3].y[x];
      if (static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy >= limit) {
        const int16_t* s = colSum + x;
        const int32_t blur = (s[-2] + 4 * s[-1] + 8 * s[0] + 4 * s[1] + s[2]) / 324;
        y = Clamp(y + (((y - blur) * gain) >> 8), 0, 255);
      }
    }
    const int32_t c1 = c.c1[x], c2 = c.c2[x];
    out[3 * x] = Byte(y + c1);
    out[3 * x + 1] = Byte(y - ((32 * c1 + 12 * c2) >> 6));
    out[3 * x + 2] = Byte(y + c2);
  }
}

#if defined(KV_ENH_VECTORS)

KV_AVX2 inline __m256i L(const int16_t* p, int32_t i) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
}
KV_AVX2 inline __m256i K(int32_t v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
KV_AVX2 inline __m128i PackBytes(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Pixels [2, n - 2) in vectors of sixteen (n >= 20), the rest plainly.
KV_AVX2 void SharpenVectors(const YcPlanes* win, uint8_t* out, int32_t n, int32_t gain, int64_t limit,
                            int16_t* colSum) {
  for (int32_t x = 0;; x += 16) {
    if (x > n - 16) x = n - 16;
    const __m256i s =
        _mm256_add_epi16(_mm256_add_epi16(L(win[0].y, x), L(win[4].y, x)),
                         _mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(L(win[1].y, x), L(win[3].y, x)), 2),
                                          _mm256_slli_epi16(L(win[2].y, x), 3)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(colSum + x), s);
    if (x == n - 16) break;
  }
  constexpr Div16 kDiv81 = Div16For(81, 20655);
  static_assert(kDiv81.m != 0, "no 16-bit magic number for 81");
  const __m256i limit32 = _mm256_set1_epi32(static_cast<int32_t>(limit < (1 << 20) ? limit : (1 << 20)));
  const __m256i g16 = K(gain);
  const YcPlanes& c = win[2];
  for (int32_t x = 2;; x += 16) {
    if (x > n - 18) x = n - 18;
    const __m256i y = L(c.y, x);
    // The gradient gate: dx * dx + dy * dy >= limit, in 32 bits.
    const __m256i dx = _mm256_sub_epi16(y, L(c.y, x + 1)), dy = _mm256_sub_epi16(y, L(win[3].y, x));
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(dx, dy), _mm256_unpacklo_epi16(dx, dy));
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(dx, dy), _mm256_unpackhi_epi16(dx, dy));
    const __m256i below = _mm256_packs_epi32(_mm256_cmpgt_epi32(limit32, lo), _mm256_cmpgt_epi32(limit32, hi));
    // The blur: ((s[-2] + s[2]) >> 2) + s[-1] + s[1] + 2 s[0] is the sum / 4.
    const __m256i quarter = _mm256_add_epi16(
        _mm256_srli_epi16(_mm256_add_epi16(L(colSum, x - 2), L(colSum, x + 2)), 2),
        _mm256_add_epi16(_mm256_add_epi16(L(colSum, x - 1), L(colSum, x + 1)), _mm256_slli_epi16(L(colSum, x), 1)));
    const __m256i blur = _mm256_srai_epi16(_mm256_mulhi_epi16(quarter, K(kDiv81.m)), kDiv81.s);
    // y + ((y - blur) * gain >> 8) in 32 bits, then clamped to 0..255.
    const __m256i d = _mm256_sub_epi16(y, blur);
    const __m256i pl = _mm256_mullo_epi16(d, g16), ph = _mm256_mulhi_epi16(d, g16);
    const __m256i y32lo = _mm256_unpacklo_epi16(y, _mm256_setzero_si256());
    const __m256i y32hi = _mm256_unpackhi_epi16(y, _mm256_setzero_si256());
    const __m256i vlo = _mm256_add_epi32(y32lo, _mm256_srai_epi32(_mm256_unpacklo_epi16(pl, ph), 8));
    const __m256i vhi = _mm256_add_epi32(y32hi, _mm256_srai_epi32(_mm256_unpackhi_epi16(pl, ph), 8));
    __m256i sharp = _mm256_packs_epi32(vlo, vhi);
    sharp = _mm256_min_epi16(_mm256_max_epi16(sharp, _mm256_setzero_si256()), K(255));
    const __m256i yo = _mm256_blendv_epi8(sharp, y, below);
    const __m256i c1 = L(c.c1, x), c2 = L(c.c2, x);
    const __m256i r = _mm256_add_epi16(yo, c1);
    const __m256i g = _mm256_sub_epi16(
        yo, _mm256_srai_epi16(_mm256_add_epi16(_mm256_slli_epi16(c1, 5), _mm256_mullo_epi16(c2, K(12))), 6));
    const __m256i b = _mm256_add_epi16(yo, c2);
    JoinRgb16(PackBytes(r), PackBytes(g), PackBytes(b), out + 3 * x);
    if (x == n - 18) break;
  }
  SharpenPixels(win, out, n, 0, 2, gain, limit, colSum);
  SharpenPixels(win, out, n, n - 2, n, gain, limit, colSum);
}

#endif

}  // namespace

void SharpenLinePlanar(const YcPlanes* win, uint8_t* out, int32_t n, int32_t gain, int32_t threshold, int16_t* colSum) {
  const int64_t limit = static_cast<int64_t>(threshold + 1) * (threshold + 1);
#if defined(KV_ENH_VECTORS)
  if (n >= 20 && gain >= -32768 && gain <= 32767) {
    SharpenVectors(win, out, n, gain, limit, colSum);
    return;
  }
#endif
  for (int32_t x = 0; x < n; ++x)
    colSum[x] = static_cast<int16_t>(win[0].y[x] + 4 * win[1].y[x] + 8 * win[2].y[x] + 4 * win[3].y[x] + win[4].y[x]);
  SharpenPixels(win, out, n, 0, n, gain, limit, colSum);
}

}  // namespace kv::enh
