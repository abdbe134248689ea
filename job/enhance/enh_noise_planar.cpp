// The vector form of the noise reduction: the same arithmetic as NoiseLine
// on sixteen pixels at once, from YC lines held as three planes of 16-bit
// values (every value of the window fits: Y in 0..255, the colour
// differences in -255..255, the sums of the box in -20655..20655).
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#include "job/enhance/enh_noise.h"
#include "job/enhance/enh_simd.h"

namespace kv::enh {

namespace {

// Pixel x of the centre line, passed through.
void PassThrough(const YcPlanes& c, int32_t x, uint8_t* outRgb, int32_t* outYc) {
  const int32_t y = c.y[x], c1 = c.c1[x], c2 = c.c2[x];
  if (outYc) outYc[3 * x] = y, outYc[3 * x + 1] = c1, outYc[3 * x + 2] = c2;
  outRgb[3 * x] = Byte(y + c1);
  outRgb[3 * x + 1] = Byte(y - ((32 * c1 + 12 * c2) >> 6));
  outRgb[3 * x + 2] = Byte(y + c2);
}

// Lines too short for a vector of results: the plain routine on triples.
constexpr int32_t kShort = 24;

// (Without the vector form, lines of any length; the stage does not use the
// planar form then.)
template <int Kind>
void ShortLine(const YcPlanes* win, int32_t n, uint8_t* outRgb, int32_t* outYc) {
  const size_t words = 3 * static_cast<size_t>(n);
  std::vector<int32_t> rows(9 * words), yc(words), col1(words), col2(words);
  const int32_t* ptr[9];
  for (int r = 0; r < 9; ++r) {
    int32_t* row = rows.data() + r * words;
    for (int32_t x = 0; x < n; ++x) {
      row[3 * x] = win[r].y[x];
      row[3 * x + 1] = win[r].c1[x];
      row[3 * x + 2] = win[r].c2[x];
    }
    ptr[r] = row;
  }
  NoiseLine<Kind>(ptr, n, outRgb, outYc ? outYc : yc.data(), col1.data(), col2.data());
}

}  // namespace

#if defined(KV_ENH_VECTORS)

namespace {

KV_AVX2 inline __m256i L(const int16_t* p, int32_t i) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
}
KV_AVX2 inline void S(int16_t* p, int32_t i, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), v); }
KV_AVX2 inline __m256i K(int32_t v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }

// n / d, truncated, for |n| <= range.
template <int32_t D, int32_t Range>
KV_AVX2 inline __m256i DivTrunc(__m256i n) {
  if constexpr ((D & (D - 1)) == 0) {
    // A power of two: negative values are raised by d - 1 before the shift.
    constexpr int kShift = std::countr_zero(static_cast<uint32_t>(D));
    const __m256i bias = _mm256_and_si256(_mm256_srai_epi16(n, 15), K(D - 1));
    return _mm256_srai_epi16(_mm256_add_epi16(n, bias), kShift);
  } else {
    static constexpr Div16 kDiv = Div16For(D, Range);
    static_assert(kDiv.m != 0, "no 16-bit magic number for this divisor and range");
    const __m256i q = _mm256_srai_epi16(_mm256_mulhi_epi16(n, K(kDiv.m)), kDiv.s);
    return _mm256_sub_epi16(q, _mm256_srai_epi16(n, 15));
  }
}

// v / 255 of unsigned 16-bit values (exact for all of them).
KV_AVX2 inline __m256i Div255(__m256i v) { return _mm256_srli_epi16(_mm256_mulhi_epu16(v, K(0x8081)), 7); }

// The median of N values, lane by lane (v holds 32 vectors; from N on they
// are above every value).
template <int N>
KV_AVX2 inline __m256i Median(__m256i* v) {
  static constexpr MedianNetwork net = MakeMedianNetwork(N);
#pragma GCC unroll 256
  for (int c = 0; c < net.count; ++c) {
    const __m256i x = v[net.a[c]], y = v[net.b[c]];
    v[net.a[c]] = _mm256_min_epi16(x, y);
    v[net.b[c]] = _mm256_max_epi16(x, y);
  }
  return v[N / 2];
}

KV_AVX2 inline __m128i PackBytes(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// The neighbourhood of each routine: the box of the mean (half side), the
// sample grid of the range test and the median (rows and columns from
// kFirst to -kFirst in steps of kStep, the centre left out), and the size
// of the grid.
template <int Kind>
struct Shape {
  static constexpr int kBox = Kind == 0 ? 1 : Kind == 1 ? 3 : 4;
  static constexpr int kCount = (2 * kBox + 1) * (2 * kBox + 1);
  static constexpr int kDiv = NoiseBoxDivisor(Kind);
  static constexpr int kFirst = Kind == 2 ? -4 : Kind == 1 ? -3 : -1;
  static constexpr int kStep = Kind == 0 ? 1 : 2;
  static constexpr int kGrid = Kind == 0 ? 8 : Kind == 1 ? 16 : 24;
};

// The smoothed value of one plane: the weighted mean of the 3 x 3
// neighbourhood, or where the luminance found a diagonal edge the mean
// along it.
template <int Kind>
KV_AVX2 inline __m256i Smooth(const int16_t* const* p, int32_t x, __m256i c, __m256i dir0, __m256i dir1) {
  __m256i s =
      _mm256_add_epi16(_mm256_add_epi16(L(p[3], x - 1), L(p[3], x)), _mm256_add_epi16(L(p[3], x + 1), L(p[4], x - 1)));
  s = _mm256_add_epi16(s, _mm256_add_epi16(_mm256_add_epi16(L(p[4], x + 1), L(p[5], x - 1)),
                                           _mm256_add_epi16(L(p[5], x), L(p[5], x + 1))));
  const __m256i mean = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(c, K(24)), s), 5);
  if constexpr (Kind == 1) {
    return mean;
  } else {
    const __m256i rising = DivTrunc<3, 1024>(_mm256_add_epi16(_mm256_add_epi16(L(p[5], x - 1), L(p[3], x + 1)), c));
    const __m256i falling = DivTrunc<3, 1024>(_mm256_add_epi16(_mm256_add_epi16(L(p[3], x - 1), L(p[5], x + 1)), c));
    return _mm256_blendv_epi8(_mm256_blendv_epi8(mean, rising, dir0), falling, dir1);
  }
}

// One colour difference of 16 pixels: the mean of the box where the grid's
// range is at most 32, the median of the grid and the smoothed value
// elsewhere.
template <int Kind>
KV_AVX2 inline __m256i Chroma(const int16_t* const* p, const int16_t* col, const int16_t* lo, const int16_t* hi,
                              int32_t x, __m256i c, __m256i sm) {
  using Sh = Shape<Kind>;
  __m256i box = L(col, x - Sh::kBox);
#pragma GCC unroll 9
  for (int d = -Sh::kBox + 1; d <= Sh::kBox; ++d) box = _mm256_add_epi16(box, L(col, x + d));
  __m256i mn = c, mx = c;
#pragma GCC unroll 9
  for (int d = Sh::kFirst; d <= -Sh::kFirst; d += Sh::kStep) {
    mn = _mm256_min_epi16(mn, L(lo, x + d));
    mx = _mm256_max_epi16(mx, L(hi, x + d));
  }
  const __m256i mean = DivTrunc<Sh::kDiv, Sh::kCount * 256 + 512>(_mm256_add_epi16(_mm256_sub_epi16(box, c), sm));
  const __m256i busy = _mm256_cmpgt_epi16(_mm256_sub_epi16(mx, mn), K(32));
  if (_mm256_testz_si256(busy, busy)) return mean;
  __m256i v[32];
  int k = 0;
#pragma GCC unroll 9
  for (int r = Sh::kFirst; r <= -Sh::kFirst; r += Sh::kStep)
#pragma GCC unroll 9
    for (int d = Sh::kFirst; d <= -Sh::kFirst; d += Sh::kStep)
      if (r || d) v[k++] = L(p[4 + r], x + d);
  v[k++] = sm;
  for (; k < 32; ++k) v[k] = K(INT16_MAX);
  return _mm256_blendv_epi8(mean, Median<Sh::kGrid + 1>(v), busy);
}

template <int Kind>
KV_AVX2 void NoiseVectors(const YcPlanes* win, int32_t n, uint8_t* outRgb, int32_t* outYc, int16_t* work) {
  using Sh = Shape<Kind>;
  const int16_t* py[9];
  const int16_t* p1[9];
  const int16_t* p2[9];
  for (int r = 0; r < 9; ++r) py[r] = win[r].y, p1[r] = win[r].c1, p2[r] = win[r].c2;
  const int32_t stride = n + 16;
  int16_t* col1 = work;
  int16_t* col2 = work + stride;
  int16_t* lo1 = work + 2 * stride;
  int16_t* hi1 = work + 3 * stride;
  int16_t* lo2 = work + 4 * stride;
  int16_t* hi2 = work + 5 * stride;
  // Per column: the sums of the colour differences over the box's rows, and
  // their extremes over the grid's rows.
  for (int32_t x = 0;; x += 16) {
    if (x > n - 16) x = n - 16;
    __m256i s1 = L(p1[4 - Sh::kBox], x), s2 = L(p2[4 - Sh::kBox], x);
#pragma GCC unroll 9
    for (int r = 5 - Sh::kBox; r <= 4 + Sh::kBox; ++r) {
      s1 = _mm256_add_epi16(s1, L(p1[r], x));
      s2 = _mm256_add_epi16(s2, L(p2[r], x));
    }
    S(col1, x, s1);
    S(col2, x, s2);
    __m256i a1 = L(p1[4 + Sh::kFirst], x), b1 = a1, a2 = L(p2[4 + Sh::kFirst], x), b2 = a2;
#pragma GCC unroll 9
    for (int r = Sh::kFirst + Sh::kStep; r <= -Sh::kFirst; r += Sh::kStep) {
      const __m256i v1 = L(p1[4 + r], x), v2 = L(p2[4 + r], x);
      a1 = _mm256_min_epi16(a1, v1), b1 = _mm256_max_epi16(b1, v1);
      a2 = _mm256_min_epi16(a2, v2), b2 = _mm256_max_epi16(b2, v2);
    }
    S(lo1, x, a1), S(hi1, x, b1), S(lo2, x, a2), S(hi2, x, b2);
    if (x == n - 16) break;
  }
  for (int32_t x = 4;; x += 16) {
    if (x > n - 20) x = n - 20;
#define Y(r, d) L(py[4 + (r)], x + (d))
    const __m256i cy = Y(0, 0);
    __m256i dir0 = _mm256_setzero_si256(), dir1 = dir0;
    if constexpr (Kind != 1) {
      __m256i g1, g2;
      if constexpr (Kind == 0) {
        g1 = _mm256_sub_epi16(_mm256_add_epi16(Y(0, -1), Y(-1, 0)), _mm256_add_epi16(Y(1, 0), Y(0, 1)));
        g2 = _mm256_sub_epi16(_mm256_add_epi16(Y(0, 1), Y(-1, 0)), _mm256_add_epi16(Y(1, 0), Y(0, -1)));
      } else {
        g1 = _mm256_sub_epi16(
            _mm256_add_epi16(_mm256_add_epi16(Y(-1, 0), Y(0, -1)), _mm256_add_epi16(Y(1, -2), Y(-2, 1))),
            _mm256_add_epi16(_mm256_add_epi16(Y(1, 0), Y(0, 1)), _mm256_add_epi16(Y(2, -1), Y(-1, 2))));
        g2 = _mm256_sub_epi16(
            _mm256_add_epi16(_mm256_add_epi16(Y(-1, 0), Y(0, 1)), _mm256_add_epi16(Y(-2, -1), Y(1, 2))),
            _mm256_add_epi16(_mm256_add_epi16(Y(1, 0), Y(0, -1)), _mm256_add_epi16(Y(2, 1), Y(-1, -2))));
      }
      g1 = _mm256_abs_epi16(g1);
      g2 = _mm256_abs_epi16(g2);
      dir0 = _mm256_and_si256(_mm256_cmpgt_epi16(g1, g2), _mm256_cmpgt_epi16(g1, K(64)));
      dir1 = _mm256_and_si256(_mm256_cmpgt_epi16(g2, g1), _mm256_cmpgt_epi16(g2, K(64)));
    }
    // Luminance: the centre against its smoothed value.
    const __m256i sy = Smooth<Kind>(py, x, cy, dir0, dir1);
    const __m256i a = Div255(_mm256_add_epi16(_mm256_mullo_epi16(cy, sy), K(128)));
    const __m256i b = Div255(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(K(255), sy), _mm256_sub_epi16(K(255), cy)), K(128)));
    const __m256i y2 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_sub_epi16(a, b), K(256)), 1);
    const __m256i c1 = L(p1[4], x), c2 = L(p2[4], x);
    const __m256i o1 = Chroma<Kind>(p1, col1, lo1, hi1, x, c1, Smooth<Kind>(p1, x, c1, dir0, dir1));
    const __m256i o2 = Chroma<Kind>(p2, col2, lo2, hi2, x, c2, Smooth<Kind>(p2, x, c2, dir0, dir1));
    const __m256i r = _mm256_add_epi16(y2, o1);
    const __m256i g = _mm256_sub_epi16(
        y2, _mm256_srai_epi16(_mm256_add_epi16(_mm256_slli_epi16(o1, 5), _mm256_mullo_epi16(o2, K(12))), 6));
    const __m256i bl = _mm256_add_epi16(y2, o2);
    JoinRgb16(PackBytes(r), PackBytes(g), PackBytes(bl), outRgb + 3 * x);
    if (outYc) {
      JoinTriples8(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(y2)), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(o1)),
                   _mm256_cvtepi16_epi32(_mm256_castsi256_si128(o2)), outYc + 3 * x);
      JoinTriples8(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(y2, 1)),
                   _mm256_cvtepi16_epi32(_mm256_extracti128_si256(o1, 1)),
                   _mm256_cvtepi16_epi32(_mm256_extracti128_si256(o2, 1)), outYc + 3 * x + 24);
    }
    if (x == n - 20) break;
#undef Y
  }
  for (int32_t x = 0; x < 4; ++x) PassThrough(win[4], x, outRgb, outYc);
  for (int32_t x = n - 4; x < n; ++x) PassThrough(win[4], x, outRgb, outYc);
}

KV_AVX2 void RgbToPlanesVector(const uint8_t* rgb, int32_t n, const YcPlanes& out, int32_t* done) {
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i r8, g8, b8;
    SplitRgb16(rgb + 3 * i, &r8, &g8, &b8);
    const __m256i r = _mm256_cvtepu8_epi16(r8), g = _mm256_cvtepu8_epi16(g8), b = _mm256_cvtepu8_epi16(b8);
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(r, K(38)), _mm256_mullo_epi16(g, K(76))),
                                         _mm256_mullo_epi16(b, K(14)));
    const __m256i y = _mm256_srli_epi16(sum, 7);
    S(out.y, i, y);
    S(out.c1, i, _mm256_sub_epi16(r, y));
    S(out.c2, i, _mm256_sub_epi16(b, y));
  }
  *done = i;
}

}  // namespace

#endif

void RgbToPlanes(const uint8_t* rgb, int32_t n, const YcPlanes& out) {
  int32_t i = 0;
#if defined(KV_ENH_VECTORS)
  RgbToPlanesVector(rgb, n, out, &i);
#endif
  for (; i < n; ++i) {
    const int32_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    const int32_t y = kv::photo::LumSum(r, g, b) >> 7;
    out.y[i] = static_cast<int16_t>(y);
    out.c1[i] = static_cast<int16_t>(r - y);
    out.c2[i] = static_cast<int16_t>(b - y);
  }
}

void TriplesToPlanes(const int32_t* yc, int32_t n, const YcPlanes& out) {
  for (int32_t i = 0; i < n; ++i, yc += 3) {
    out.y[i] = static_cast<int16_t>(yc[0]);
    out.c1[i] = static_cast<int16_t>(yc[1]);
    out.c2[i] = static_cast<int16_t>(yc[2]);
  }
}

void RepeatLastInPlanes(const YcPlanes& p, int32_t count, int32_t n) {
  const int32_t last = count - 1;
  for (int32_t i = count; i < n; ++i) p.y[i] = p.y[last], p.c1[i] = p.c1[last], p.c2[i] = p.c2[last];
}

template <int Kind>
void NoiseLinePlanar(const YcPlanes* win, int32_t n, uint8_t* outRgb, int32_t* outYc, int16_t* work) {
#if defined(KV_ENH_VECTORS)
  if (n >= kShort) {
    NoiseVectors<Kind>(win, n, outRgb, outYc, work);
    return;
  }
#else
  (void)work;
#endif
  ShortLine<Kind>(win, n, outRgb, outYc);
}

template void NoiseLinePlanar<0>(const YcPlanes*, int32_t, uint8_t*, int32_t*, int16_t*);
template void NoiseLinePlanar<1>(const YcPlanes*, int32_t, uint8_t*, int32_t*, int16_t*);
template void NoiseLinePlanar<2>(const YcPlanes*, int32_t, uint8_t*, int32_t*, int16_t*);

}  // namespace kv::enh
