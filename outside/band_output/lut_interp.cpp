// Tetrahedral interpolation for the band output (see lut_interp.h).
#include "outside/band_output/lut_interp.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define KVBAND_X86 1
#include <immintrin.h>
#else
#define KVBAND_X86 0
#endif

namespace kvband {
namespace t = kv::tone;

bool LutInterpolator::Set(const t::CmLut& lut) {
  const int32_t n[3] = {lut.gridCount0, lut.gridCount1, lut.gridCount2};
  const uint8_t* coords[3] = {lut.coord0, lut.coord1, lut.coord2};
  if (!lut.table || lut.gridCount3 != 1 || lut.outputCount < 1 || lut.outputCount > 8) return false;
  for (int a = 0; a < 3; ++a) {
    if (n[a] < 2 || n[a] > 64) return false;
    const uint8_t* c = coords[a];
    if (c[0] != 0 || c[n[a] - 1] != 255) return false;
    for (int k = 1; k < n[a]; ++k)
      if (c[k] <= c[k - 1]) return false;
    int k = 0;
    for (int v = 0; v < 256; ++v) {
      while (k < n[a] - 2 && v >= c[k + 1]) ++k;
      const int lo = c[k], width = c[k + 1] - lo;
      axes_[a].cell[v] = static_cast<uint16_t>(k);
      axes_[a].weight[v] = static_cast<uint16_t>(((v - lo) * 256 + width / 2) / width);
    }
  }
  outputs_ = lut.outputCount;
  step_[2] = static_cast<size_t>(outputs_);
  step_[1] = step_[2] * static_cast<size_t>(n[2]);
  step_[0] = step_[1] * static_cast<size_t>(n[1]);
  for (int a = 0; a < 3; ++a)
    for (int v = 0; v < 256; ++v)
      packed_[a][v] = static_cast<uint32_t>(axes_[a].cell[v] * step_[a]) << 9 | axes_[a].weight[v];
  table_ = lut.table;
#if KVBAND_X86
  vector_ = outputs_ == 4 && __builtin_cpu_supports("avx2");
#else
  vector_ = false;
#endif
  return true;
}

// The tetrahedron of the cell that holds the point: walk from the lower
// corner along the axes in the order of falling weights. The four weights
// add up to 256.
void LutInterpolator::Corners(int c0, int c1, int c2, const uint8_t* corner[4], int w[4]) const {
  const int v[3] = {c0 & 255, c1 & 255, c2 & 255};
  const uint8_t* base = table_;
  int f[3];
  for (int a = 0; a < 3; ++a) {
    base += axes_[a].cell[v[a]] * step_[a];
    f[a] = axes_[a].weight[v[a]];
  }
  int order[3] = {0, 1, 2};
  if (f[order[1]] > f[order[0]]) std::swap(order[0], order[1]);
  if (f[order[2]] > f[order[1]]) std::swap(order[1], order[2]);
  if (f[order[1]] > f[order[0]]) std::swap(order[0], order[1]);
  corner[0] = base;
  corner[1] = corner[0] + step_[order[0]];
  corner[2] = corner[1] + step_[order[1]];
  corner[3] = corner[2] + step_[order[2]];
  w[0] = 256 - f[order[0]];
  w[1] = f[order[0]] - f[order[1]];
  w[2] = f[order[1]] - f[order[2]];
  w[3] = f[order[2]];
}

void LutInterpolator::At(int c0, int c1, int c2, uint8_t* out) const {
  const uint8_t* corner[4];
  int w[4];
  Corners(c0, c1, c2, corner, w);
  for (int c = 0; c < outputs_; ++c) {
    const int sum = corner[0][c] * w[0] + corner[1][c] * w[1] + corner[2][c] * w[2] + corner[3][c] * w[3];
    out[c] = static_cast<uint8_t>((sum + 128) >> 8);
  }
}

namespace {

// Four bytes to four 16-bit lanes, and back (the low byte of each lane).
inline uint64_t Lanes(uint32_t v) {
  uint64_t x = v;
  x = (x | x << 16) & 0x0000FFFF0000FFFFull;
  return (x | x << 8) & 0x00FF00FF00FF00FFull;
}
inline uint32_t Bytes(uint64_t x) {
  x &= 0x00FF00FF00FF00FFull;
  x = (x | x >> 8) & 0x0000FFFF0000FFFFull;
  return static_cast<uint32_t>(x | x >> 16);
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// As At: each weight is at most 256 and they add up to 256, so every lane's
// sum stays below 65536 and no lane reaches into the next.
uint32_t LutInterpolator::At4(int c0, int c1, int c2) const {
  const uint8_t* corner[4];
  int w[4];
  Corners(c0, c1, c2, corner, w);
  uint64_t sum = 0;
  for (int k = 0; k < 4; ++k) sum += Lanes(Load32(corner[k])) * uint64_t(w[k]);
  return Bytes((sum + 0x0080008000800080ull) >> 8);
}

// A pixel that repeats the one before it repeats its amounts.
void LutInterpolator::GreyRow4Scalar(const uint8_t* bgrx, int32_t count, uint8_t* const ink[4]) const {
  uint32_t last = 0xFFFFFFFFu;
  uint32_t grey = 0;  // 255 - amount of each ink, the first in the low byte
  for (int32_t x = 0; x < count; ++x) {
    const uint8_t* p = bgrx + size_t(x) * 4;
    const uint32_t rgb = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    if (rgb != last) {
      grey = ~At4(p[2], p[1], p[0]);
      last = rgb;
    }
    for (int k = 0; k < 4; ++k) ink[k][x] = static_cast<uint8_t>(grey >> (8 * k));
  }
}

#if KVBAND_X86
namespace {

// Orders two (weight, step) lanes by falling weight. Equal weights may go
// either way: the corner between them then weighs 0.
__attribute__((target("avx2"), always_inline)) inline void Order(__m256i& fa, __m256i& sa, __m256i& fb,
                                                                   __m256i& sb) {
  const __m256i swap = _mm256_cmpgt_epi32(fb, fa);
  const __m256i hi = _mm256_max_epi32(fa, fb), lo = _mm256_min_epi32(fa, fb);
  const __m256i shi = _mm256_blendv_epi8(sa, sb, swap), slo = _mm256_blendv_epi8(sb, sa, swap);
  fa = hi;
  fb = lo;
  sa = shi;
  sb = slo;
}

// Each weight in both 16-bit halves of its pixel's word.
__attribute__((target("avx2"), always_inline)) inline __m256i Both(__m256i w) {
  return _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
}

// Eight pixels at a step: the cells and weights of the three axes from the
// packed level tables, the tetrahedron by ordering the weights, the four
// corners' four outputs in one gathered word each, and the weighted sums in
// 16-bit lanes (even and odd outputs apart) exactly as At4 forms them.
// Returns the pixels done (a multiple of 8).
__attribute__((target("avx2"))) int32_t GreyRow4Avx2(const uint32_t (*packed)[256], const uint8_t* table,
                                                      const size_t step[3], const uint8_t* bgrx, int32_t count,
                                                      uint8_t* const ink[4]) {
  const __m256i m8 = _mm256_set1_epi32(255), m9 = _mm256_set1_epi32(511);
  const __m256i full = _mm256_set1_epi32(256), evenBytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i round = _mm256_set1_epi16(0x80), ones = _mm256_set1_epi32(-1);
  const __m256i step0 = _mm256_set1_epi32(int(step[0])), step1 = _mm256_set1_epi32(int(step[1])),
                step2 = _mm256_set1_epi32(int(step[2])),
                stepAll = _mm256_set1_epi32(int(step[0] + step[1] + step[2]));
  // Byte k of each pixel together, then the two halves' groups side by side.
  const __m256i byInk = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                         13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256i halves = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const int* axis0 = reinterpret_cast<const int*>(packed[0]);
  const int* axis1 = reinterpret_cast<const int*>(packed[1]);
  const int* axis2 = reinterpret_cast<const int*>(packed[2]);
  const int* nodes = reinterpret_cast<const int*>(table);
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgrx + size_t(x) * 4));
    const __m256i e0 = _mm256_i32gather_epi32(axis0, _mm256_and_si256(_mm256_srli_epi32(px, 16), m8), 4);
    const __m256i e1 = _mm256_i32gather_epi32(axis1, _mm256_and_si256(_mm256_srli_epi32(px, 8), m8), 4);
    const __m256i e2 = _mm256_i32gather_epi32(axis2, _mm256_and_si256(px, m8), 4);
    const __m256i base =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_srli_epi32(e0, 9), _mm256_srli_epi32(e1, 9)), _mm256_srli_epi32(e2, 9));
    __m256i f0 = _mm256_and_si256(e0, m9), f1 = _mm256_and_si256(e1, m9), f2 = _mm256_and_si256(e2, m9);
    __m256i s0 = step0, s1 = step1, s2 = step2;
    Order(f0, s0, f1, s1);
    Order(f1, s1, f2, s2);
    Order(f0, s0, f1, s1);
    const __m256i c1 = _mm256_add_epi32(base, s0);
    const __m256i c2 = _mm256_add_epi32(c1, s1);
    const __m256i c3 = _mm256_add_epi32(base, stepAll);
    const __m256i w0 = Both(_mm256_sub_epi32(full, f0)), w1 = Both(_mm256_sub_epi32(f0, f1)),
                  w2 = Both(_mm256_sub_epi32(f1, f2)), w3 = Both(f2);
    const __m256i v0 = _mm256_i32gather_epi32(nodes, base, 1), v1 = _mm256_i32gather_epi32(nodes, c1, 1),
                  v2 = _mm256_i32gather_epi32(nodes, c2, 1), v3 = _mm256_i32gather_epi32(nodes, c3, 1);
    __m256i even = _mm256_mullo_epi16(_mm256_and_si256(v0, evenBytes), w0);
    even = _mm256_add_epi16(even, _mm256_mullo_epi16(_mm256_and_si256(v1, evenBytes), w1));
    even = _mm256_add_epi16(even, _mm256_mullo_epi16(_mm256_and_si256(v2, evenBytes), w2));
    even = _mm256_add_epi16(even, _mm256_mullo_epi16(_mm256_and_si256(v3, evenBytes), w3));
    __m256i odd = _mm256_mullo_epi16(_mm256_srli_epi16(v0, 8), w0);
    odd = _mm256_add_epi16(odd, _mm256_mullo_epi16(_mm256_srli_epi16(v1, 8), w1));
    odd = _mm256_add_epi16(odd, _mm256_mullo_epi16(_mm256_srli_epi16(v2, 8), w2));
    odd = _mm256_add_epi16(odd, _mm256_mullo_epi16(_mm256_srli_epi16(v3, 8), w3));
    even = _mm256_srli_epi16(_mm256_add_epi16(even, round), 8);
    odd = _mm256_srli_epi16(_mm256_add_epi16(odd, round), 8);
    const __m256i grey = _mm256_xor_si256(_mm256_or_si256(even, _mm256_slli_epi16(odd, 8)), ones);
    const __m256i planes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(grey, byInk), halves);
    const __m128i lo = _mm256_castsi256_si128(planes), hi = _mm256_extracti128_si256(planes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(ink[0] + x), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(ink[1] + x), _mm_unpackhi_epi64(lo, lo));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(ink[2] + x), hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(ink[3] + x), _mm_unpackhi_epi64(hi, hi));
  }
  return x;
}

}  // namespace
#endif

void LutInterpolator::GreyRow4(const uint8_t* bgrx, int32_t count, uint8_t* const ink[4]) const {
  int32_t done = 0;
#if KVBAND_X86
  if (vector_) done = GreyRow4Avx2(packed_, table_, step_, bgrx, count, ink);
#endif
  if (done >= count) return;
  uint8_t* const rest[4] = {ink[0] + done, ink[1] + done, ink[2] + done, ink[3] + done};
  GreyRow4Scalar(bgrx + size_t(done) * 4, count - done, rest);
}

}  // namespace kvband
