// Tone curves and the soft-focus and grain-texture line filters.
#include "common/photo/photo_filters.h"

#include <algorithm>
#include <cstring>

#include "common/photo/photo_simd.h"

namespace kv::photo {

namespace {
// Builds 256-entry tone curves (gamma, spline, contrast line), mostly in integer arithmetic, and
// filters RGB lines with a soft focus or a repeating grain map. The soft focus needs its Entry
// call first, for the weights and the column-sum arrays, and its Exit call to free them. Each line
// overwrites those arrays, so one SoftFocusParam serves one line at a time. The grain's Entry
// fills its curve from the contrast table. Both line filters pick a plain loop or an AVX2 form
// that must give equal results, so a change to one form belongs in the other too.
inline uint8_t Byte(int32_t v) { return static_cast<uint8_t>(chkByte(v)); }
}  // namespace

void MakeGammaTable(int32_t a, uint8_t* table) {
  table[0] = 0;
  table[255] = 255;
  const int64_t b = 27706LL * a - 63855256LL;
  // c is twice the output plus one, so the comparison falls halfway between two outputs and c / 2
  // gives the value: 201 gives 100. It is not reset for each i, because the target grows with i;
  // the whole table takes at most 255 steps.
  int32_t c = 1;
  for (int i = 1; i < 255; ++i) {
    const int64_t target = static_cast<int64_t>(a) * LogInt(i);
    while (c < 511 && 2048LL * LogInt(c) + b <= target) c += 2;
    table[i] = static_cast<uint8_t>(std::min(c / 2, 255));
  }
}

// The work arrays hold 8 entries, which limits n. The caller's y stays multiplied by 1000000
// afterwards, and InterpolateSpline expects it that way.
void MakeSpline(const int32_t* x, int64_t* y, int64_t* m, int n) {
  int64_t h[8], w[8], d[8];
  for (int i = 0; i < n; ++i) y[i] *= 1000000;
  for (int i = 0; i + 1 < n; ++i) h[i] = x[i + 1] - x[i];
  // Two knots at the same x get slope 0 instead of a division by zero.
  for (int i = 1; i < n; ++i) w[i] = h[i - 1] ? (y[i] - y[i - 1]) / h[i - 1] : 0;
  // The zeros at both ends are the natural end condition. With fewer than three knots they are the
  // whole answer, and the interpolation becomes a straight line.
  for (int i = 0; i < n; ++i) m[i] = 0;
  if (n < 3) return;
  m[1] = w[2] - w[1];
  d[1] = 2 * (x[2] - x[0]);
  for (int k = 2; k <= n - 2; ++k) {
    int64_t f = d[k - 1] ? h[k - 1] / d[k - 1] : 0;
    m[k] = w[k + 1] - f * m[k - 1] - w[k];
    d[k] = 2 * (x[k + 1] - x[k - 1]) - f * h[k - 1];
  }
  // Runs from right to left because each m[k] needs the finished m[k + 1]; the first step reads
  // the zero at the last knot.
  for (int k = n - 2; k >= 1; --k) m[k] = d[k] ? (m[k] - h[k] * m[k + 1]) / d[k] : 0;
}

// Needs ascending x and at least two knots, with y and m as MakeSpline left them.
int64_t InterpolateSpline(const int32_t* x, const int64_t* y, const int64_t* m, int n, int32_t a) {
  int lo = 0, hi = n - 1;  // last j with x[j] < a
  int j = 0;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (x[mid] < a) {
      j = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // Past the last knot the final segment's cubic carries on. Before the first knot j stays 0 and t
  // is negative, so the first segment is extended likewise.
  if (j > n - 2) j = n - 2;
  int64_t t = a - x[j];
  int64_t h = x[j + 1] - x[j];
  if (h == 0) return y[j] / 1000000;
  // A cubic in t that meets y[j] at t = 0 and y[j + 1] at t = h, apart from integer truncation.
  // Its second derivative at the knots is 6 * m, so m is in sixths of the second derivative.
  int64_t v = y[j] + t * (t * ((m[j + 1] - m[j]) * t / h + 3 * m[j]) + (y[j + 1] - y[j]) / h -
                          (m[j + 1] + 2 * m[j]) * h);
  return v / 1000000;
}

void SplineTable(const int32_t* x, const int32_t* y, int n, int32_t* out) {
  int64_t yy[8], mm[8];
  // Works on a copy because MakeSpline scales y in place. The results in out are not limited to
  // 0..255.
  for (int i = 0; i < n; ++i) yy[i] = y[i];
  MakeSpline(x, yy, mm, n);
  for (int a = 0; a < 256; ++a) out[a] = static_cast<int32_t>(InterpolateSpline(x, yy, mm, n, a));
}

// Works in 1/1024 units. Contrast 50 with pivot 128 and offset 0 gives c = 512, slope = 2048 (a
// factor of 2) and base = -131072, so 128 stays 128 and 64 becomes 0. A contrast of 100 would make
// the divisor zero.
int Pc4_MakeContrastTable(int32_t contrast, int32_t offset, double pivot, uint8_t* curve) {
  const int64_t c = static_cast<int64_t>(contrast) * 1024 / 100;
  const int64_t slope = 1048576 / (1024 - c);
  const int64_t P = static_cast<int64_t>(pivot * 1024);
  const int64_t base = ((static_cast<int64_t>(offset) * 1024 - (c * P) / 1024) * slope) / 1024;
  for (int v = 0; v < 256; ++v) curve[v] = Byte(static_cast<int32_t>((v * slope + base) / 1024));
  return 0;
}

// On failure the channels already taken stay in sf for the Exit call to free. Exit tests every
// hSum, so the handles must be null before this call.
int photo_special_filter_SoftFocus_Entry(SoftFocusParam* sf, int32_t divisor, int32_t width) {
  for (int c = 0; c < 3; ++c) {
    HGLOBAL h = Mem_Alloc(sizeof(uint32_t) * (static_cast<size_t>(width) + 8), 0);
    void* p = Mem_Lock(h);
    if (!p) {
      Mem_Free(h);
      return 1;
    }
    sf->hSum[c] = h;
    sf->sum[c] = static_cast<uint32_t*>(p);
  }
  int32_t sum = 0;
  // The weights mirror around w[4], and divisor must not be 0. Divisor 1 gives 1 2 3 4 4 4 3 2 1,
  // which sum to 24, so the normaliser is 576.
  for (int i = 0; i < 4; ++i) sf->w[i] = sf->w[8 - i] = static_cast<uint16_t>(i / divisor + 1);
  sf->w[4] = static_cast<uint16_t>(4 / divisor);
  for (int i = 0; i < 9; ++i) sum += sf->w[i];
  sf->normaliser = static_cast<uint32_t>(sum * sum);
  return 0;
}

// Goes on after a failed free so that the other channels are still released. The handles are
// cleared, so a second call finds nothing to free.
int photo_special_filter_SoftFocus_Exit(SoftFocusParam* sf) {
  int result = 0;
  for (int c = 0; c < 3; ++c) {
    if (sf->hSum[c]) {
      Mem_Unlock(sf->hSum[c]);
      if (Mem_Free(sf->hSum[c]) != 0) result = -1;
    }
    sf->hSum[c] = nullptr;
    sf->sum[c] = nullptr;
  }
  return result;
}

// Sets the map's size and the curve but not t->map, which the line filters read.
int photo_special_filter_texture_Entry(TextureParam* t, int32_t) {
  if (t->kind != 0 && t->kind != 1) return 1;
  t->mapWidth = t->mapHeight = t->kind == 0 ? 256 : 128;
  Pc4_MakeContrastTable(t->contrast, 0, static_cast<double>(t->pivot), t->curve);
  return 0;
}

namespace {

// Output pixel k of the soft focus from the column sums s (32- or 16-bit).
template <class Sum>
void SoftFocusPixel(const Sum* const* s, const uint8_t* cur, uint8_t* out, int32_t k, int32_t count,
                    const SoftFocusParam& sf) {
  const uint16_t* w = sf.w;
  uint32_t t[3] = {0, 0, 0};
  // Inner pixels read their nine columns directly. Within four pixels of either end the column
  // index is clamped, which repeats the end column.
  if (k >= 4 && k + 4 < count) {
    for (int ch = 0; ch < 3; ++ch) {
      const Sum* q = s[ch] + k - 4;
      t[ch] = w[0] * q[0] + w[1] * q[1] + w[2] * q[2] + w[3] * q[3] + w[4] * q[4] + w[5] * q[5] + w[6] * q[6] +
              w[7] * q[7] + w[8] * q[8];
    }
  } else {
    for (int j = -4; j <= 4; ++j) {
      const int32_t kk = std::clamp(k + j, 0, count - 1);
      for (int ch = 0; ch < 3; ++ch) t[ch] += w[j + 4] * s[ch][kk];
    }
  }
  const uint32_t norm = sf.normaliser;
  const uint32_t mr = t[0] / norm, mg = t[1] / norm, mb = t[2] / norm;
  const uint8_t* p = cur + 3 * k;
  // The choice is made on the sum of the three channels, so a pixel is taken whole from the blur
  // or whole from the source, never mixed by channel.
  if (mr + mg + mb > static_cast<uint32_t>(p[0] + p[1] + p[2])) {
    out[3 * k] = static_cast<uint8_t>(std::min<uint32_t>(mr, 255));
    out[3 * k + 1] = static_cast<uint8_t>(std::min<uint32_t>(mg, 255));
    out[3 * k + 2] = static_cast<uint8_t>(std::min<uint32_t>(mb, 255));
  } else {
    std::memcpy(out + 3 * k, p, 3);
  }
}

#if defined(KV_ENH_VECTORS)

KV_AVX2 inline __m256i Words(__m128i bytes) { return _mm256_cvtepu8_epi16(bytes); }

// The vector form for count >= 24: the column sums in 16 bits (at most
// 255 x 256), the row sums in 32 bits (below 2^24, so that the division in
// single precision truncates exactly).
KV_AVX2 void SoftFocusVectors(const uint8_t* const* win, uint8_t* out, int32_t count, const SoftFocusParam& sf) {
  // The 32-bit arrays are reused as 16-bit storage, which is why SoftFocusPixel takes the sum type
  // as a template parameter.
  uint16_t* s[3] = {reinterpret_cast<uint16_t*>(sf.sum[0]), reinterpret_cast<uint16_t*>(sf.sum[1]),
                    reinterpret_cast<uint16_t*>(sf.sum[2])};
  for (int32_t k = 0;; k += 16) {
    // The last block is pulled back to end at the line's end and recomputes some columns with the
    // same values: 40 pixels run at k = 0, 16 and 24.
    if (k > count - 16) k = count - 16;
    __m256i a = _mm256_setzero_si256(), b = a, c = a;
    for (int i = 0; i < 9; ++i) {
      __m128i r, g, bl;
      SplitRgb16(win[i] + 3 * k, &r, &g, &bl);
      const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(sf.w[i]));
      a = _mm256_add_epi16(a, _mm256_mullo_epi16(Words(r), w));
      b = _mm256_add_epi16(b, _mm256_mullo_epi16(Words(g), w));
      c = _mm256_add_epi16(c, _mm256_mullo_epi16(Words(bl), w));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s[0] + k), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s[1] + k), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s[2] + k), c);
    if (k == count - 16) break;
  }
  const __m256 norm = _mm256_set1_ps(static_cast<float>(sf.normaliser));
  const uint8_t* cur = win[4];
  for (int32_t k = 4;; k += 16) {
    // A block of 16 also reads four columns on each side, so it starts between 4 and count - 20.
    // With 24 pixels there is a single block, at 4.
    if (k > count - 20) k = count - 20;
    __m256i m[3];
    for (int ch = 0; ch < 3; ++ch) {
      __m256i half[2];
      for (int h = 0; h < 2; ++h) {
        __m256i t = _mm256_setzero_si256();
        for (int j = 0; j < 9; ++j) {
          const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[ch] + k - 4 + j + 8 * h));
          t = _mm256_add_epi32(t, _mm256_mullo_epi32(_mm256_cvtepu16_epi32(q), _mm256_set1_epi32(sf.w[j])));
        }
        half[h] = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(t), norm));
      }
      // The pack works within 128-bit halves and leaves the quarters in the order 0, 2, 1, 3; the
      // permutation puts the pixels back in sequence.
      m[ch] = _mm256_permute4x64_epi64(_mm256_packus_epi32(half[0], half[1]), 0xD8);
    }
    __m128i r, g, bl;
    SplitRgb16(cur + 3 * k, &r, &g, &bl);
    const __m256i p[3] = {Words(r), Words(g), Words(bl)};
    const __m256i lighter = _mm256_cmpgt_epi16(_mm256_add_epi16(_mm256_add_epi16(m[0], m[1]), m[2]),
                                               _mm256_add_epi16(_mm256_add_epi16(p[0], p[1]), p[2]));
    __m128i o[3];
    for (int ch = 0; ch < 3; ++ch) {
      const __m256i v = _mm256_blendv_epi8(p[ch], _mm256_min_epi16(m[ch], _mm256_set1_epi16(255)), lighter);
      o[ch] = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    }
    JoinRgb16(o[0], o[1], o[2], out + 3 * k);
    if (k == count - 20) break;
  }
  // The four pixels at each end need clamped columns, so the scalar form does them from the same
  // 16-bit sums.
  for (int32_t k = 0; k < 4; ++k) SoftFocusPixel(s, cur, out, k, count, sf);
  for (int32_t k = count - 4; k < count; ++k) SoftFocusPixel(s, cur, out, k, count, sf);
}

#endif

}  // namespace

// The weights apply first down the nine lines and then across nine columns, 18 products per
// channel instead of 81. Hence the normaliser is the square of the weight sum.
void SoftFocusLinePlain(const uint8_t* const* win, uint8_t* out, int32_t count, const SoftFocusParam& sf) {
  uint32_t* s[3] = {sf.sum[0], sf.sum[1], sf.sum[2]};
  const uint16_t* w = sf.w;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t o = 3 * k;
    uint32_t a = 0, b = 0, c = 0;
    for (int i = 0; i < 9; ++i) {
      const uint8_t* p = win[i] + o;
      a += w[i] * p[0];
      b += w[i] * p[1];
      c += w[i] * p[2];
    }
    s[0][k] = a;
    s[1][k] = b;
    s[2][k] = c;
  }
  // Starts only when all column sums are ready, because a pixel reads up to four columns to its
  // right.
  for (int32_t k = 0; k < count; ++k) SoftFocusPixel(s, win[4], out, k, count, sf);
}

void SoftFocusLine(const uint8_t* const* win, uint8_t* out, int32_t count, const SoftFocusParam& sf) {
#if defined(KV_ENH_VECTORS)
  uint32_t weights = 0;
  for (uint16_t w : sf.w) weights += w;
  // A weight sum of at most 256 keeps a column sum within 255 x 256 = 65280, which fits 16 bits.
  // The exact square as normaliser keeps every mean at 255 or below.
  if (count >= 24 && weights <= 256 && sf.normaliser == weights * weights && weights > 0 && VectorsEnabled()) {
    SoftFocusVectors(win, out, count, sf);
    return;
  }
#endif
  SoftFocusLinePlain(win, out, count, sf);
}

// The map repeats in both directions; x0 and y must not be negative, as the remainders index it.
void TextureLinePlain(const uint8_t* in, uint8_t* out, int32_t x0, int32_t y, int32_t n, const TextureParam& t) {
  const int32_t mw = t.mapWidth, mh = t.mapHeight;
  const uint8_t* row = t.map + static_cast<size_t>(y % mh) * mw;
  int32_t mx = x0 % mw;
  for (int32_t k = 0; k < n; ++k, in += 3, out += 3) {
    // A curve value of 220 leaves the pixel alone, 240 adds 10 and 200 subtracts 10. The shift
    // rounds down, so 219 already gives -1. The range is -110 to 17, the same for all three
    // channels.
    int32_t h = (t.curve[row[mx]] - 220) >> 1;
    out[0] = Byte(in[0] + h);
    out[1] = Byte(in[1] + h);
    out[2] = Byte(in[2] + h);
    if (++mx == mw) mx = 0;
  }
}

#if defined(KV_ENH_VECTORS)

namespace {

// Sixteen pixels at a time: the grain of the map's row (twice over, so that
// sixteen columns from any start need no wrap) as added and subtracted
// bytes, spread over the three channels, with saturating sums.
KV_AVX2 void TextureVectors(const uint8_t* in, uint8_t* out, int32_t x0, int32_t y, int32_t n,
                            const TextureParam& t) {
  const int32_t mw = t.mapWidth, mh = t.mapHeight;
  const uint8_t* row = t.map + static_cast<size_t>(y % mh) * mw;
  // Sized for maps up to 256 wide, the limit TextureLine checks before coming here.
  alignas(16) uint8_t up[2 * 256 + 16], down[2 * 256 + 16];
  for (int32_t i = 0; i < 2 * mw; ++i) {
    const int32_t h = (t.curve[row[i % mw]] - 220) >> 1;
    // Unsigned saturating bytes cannot carry a sign, so the grain is split in two. One of the pair
    // is zero in every column, so adding and then subtracting clamps as the plain form does.
    up[i] = static_cast<uint8_t>(h > 0 ? h : 0);
    down[i] = static_cast<uint8_t>(h < 0 ? -h : 0);
  }
  int32_t mx = x0 % mw, k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i hu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + mx));
    const __m128i hd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + mx));
    alignas(16) uint8_t u3[48], d3[48];
    JoinRgb16(hu, hu, hu, u3);
    JoinRgb16(hd, hd, hd, d3);
    for (int j = 0; j < 3; ++j) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * k + 16 * j));
      const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(u3 + 16 * j));
      const __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(d3 + 16 * j));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 16 * j), _mm_subs_epu8(_mm_adds_epu8(v, a), d));
    }
    mx = (mx + 16) % mw;
  }
  // The plain form finishes the last 1 to 15 pixels, starting at the map column reached so far.
  if (k < n) TextureLinePlain(in + 3 * k, out + 3 * k, mx, y, n - k, t);
}

}  // namespace

#endif

void TextureLine(const uint8_t* in, uint8_t* out, int32_t x0, int32_t y, int32_t n, const TextureParam& t) {
#if defined(KV_ENH_VECTORS)
  // A map narrower than 16 would let a 16-byte load run past its doubled row.
  if (n >= 16 && t.mapWidth >= 16 && t.mapWidth <= 256 && VectorsEnabled()) {
    TextureVectors(in, out, x0, y, n, t);
    return;
  }
#endif
  TextureLinePlain(in, out, x0, y, n, t);
}

}  // namespace kv::photo
