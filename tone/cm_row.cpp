// Rows of colours through a three-axis table (see cm_row.h).
//
// The tetrahedron is found by walking from the cell's low corner along the
// axes in the order of falling fractions; that is the table of conditions of
// `CmTetraSums` written as one rule (where fractions are equal, the node
// between them weighs 0, so the order among them does not change a sum).
#include "tone/cm_row.h"

#include <cstring>
#include <utility>

#include "tone/tone_memory.h"

#if defined(__x86_64__) || defined(__i386__)
#define KVTONE_X86 1
#include <immintrin.h>
#else
#define KVTONE_X86 0
#endif

namespace kv::tone {
namespace {

constexpr int kMaxGrid = 64;
constexpr int kMaxOutputs = 16;

bool StrictGrid(const uint8_t* c, int n) {
  if (n < 2 || n > kMaxGrid || c[0] != 0 || c[n - 1] != 255) return false;
  for (int i = 1; i < n; ++i)
    if (c[i] <= c[i - 1]) return false;
  return true;
}

}  // namespace

void CmRowInterpolator::FreeBlock::operator()(uint8_t* p) const { ToneFree(p); }

bool CmRowInterpolator::Set(const CmLut& lut, const uint8_t* table) {
  vector_ = false;
  outputs_ = 0;
  const int n[3] = {lut.gridCount0, lut.gridCount1, lut.gridCount2};
  const uint8_t* coords[3] = {lut.coord0, lut.coord1, lut.coord2};
  if (!table || lut.gridCount3 != 1 || lut.outputCount < 1 || lut.outputCount > kMaxOutputs) return false;
  for (int a = 0; a < 3; ++a)
    if (!StrictGrid(coords[a], n[a])) return false;
  const int outs = lut.outputCount, words = (outs + 3) / 4;
  const size_t nodeBytes = size_t(words) * 4;
  const size_t count = size_t(n[0]) * size_t(n[1]) * size_t(n[2]);
  nodes_.reset(static_cast<uint8_t*>(ToneAlloc(count * nodeBytes, false)));
  if (!nodes_) return false;
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(nodes_.get() + i * nodeBytes, table + i * size_t(outs), size_t(outs));
    std::memset(nodes_.get() + i * nodeBytes + outs, 0, nodeBytes - size_t(outs));
  }
  stride_[2] = uint32_t(nodeBytes);
  stride_[1] = stride_[2] * uint32_t(n[2]);
  stride_[0] = stride_[1] * uint32_t(n[1]);
  for (int a = 0; a < 3; ++a) {
    const uint8_t* c = coords[a];
    for (int v = 0; v < 256; ++v) {
      int i = 1;  // the smallest i >= 1 with c[i] >= v
      while (i < n[a] - 1 && c[i] < v) ++i;
      Level& l = levels_[a][v];
      l.offset = uint32_t(i - 1) * stride_[a];
      l.from = v - c[i - 1];
      l.width = c[i] - c[i - 1];
      packed_[a][v] = a == 0 ? l.offset << 8 | uint32_t(l.from)
                             : l.offset << 16 | uint32_t(l.width) << 8 | uint32_t(l.from);
    }
  }
  for (int v = 0; v < 256; ++v) width0_[v] = levels_[0][v].width;
  outputs_ = outs;
  words_ = words;
#if KVTONE_X86
  vector_ = __builtin_cpu_supports("avx2");
#endif
  return true;
}

void CmRowInterpolator::Pixel(int in0, int in1, int in2, uint8_t* out) const {
  const Level& l0 = levels_[0][in0];
  const Level& l1 = levels_[1][in1];
  const Level& l2 = levels_[2][in2];
  const int W = l0.width;
  int f[3] = {l0.from, l1.from * W / l1.width, l2.from * W / l2.width};
  uint32_t s[3] = {stride_[0], stride_[1], stride_[2]};
  if (f[1] > f[0]) std::swap(f[0], f[1]), std::swap(s[0], s[1]);
  if (f[2] > f[1]) std::swap(f[1], f[2]), std::swap(s[1], s[2]);
  if (f[1] > f[0]) std::swap(f[0], f[1]), std::swap(s[0], s[1]);
  const uint8_t* p0 = nodes_.get() + l0.offset + l1.offset + l2.offset;
  const uint8_t* p1 = p0 + s[0];
  const uint8_t* p2 = p1 + s[1];
  const uint8_t* p3 = p2 + s[2];
  const int w0 = W - f[0], w1 = f[0] - f[1], w2 = f[1] - f[2], w3 = f[2];
  for (int c = 0; c < outputs_; ++c)
    out[c] = static_cast<uint8_t>((p0[c] * w0 + p1[c] * w1 + p2[c] * w2 + p3[c] * w3) / W);
}

void CmRowInterpolator::RowScalar(const uint8_t* bgrx, int32_t count, uint8_t* out) const {
  if (!outputs_) return;
  for (int32_t x = 0; x < count; ++x, bgrx += 4, out += outputs_) Pixel(bgrx[2], bgrx[1], bgrx[0], out);
}

#if KVTONE_X86
namespace {

// Orders two (fraction, step) lanes by falling fraction.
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

// floor(a * W / w) for a <= w <= 255 and W <= 255: the quotient of two
// exact single-precision values is rounded correctly, and a quotient of at
// most 255 that is not a whole number lies at least 1/255 below the next
// one, far more than the rounding, so truncation gives the integer quotient.
__attribute__((target("avx2"), always_inline)) inline __m256i Scaled(__m256i a, __m256i W, __m256i w) {
  return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_madd_epi16(a, W)), _mm256_cvtepi32_ps(w)));
}

__attribute__((target("avx2"), always_inline)) inline __m256i Both(__m256i w) {
  return _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
}

// floor(s / W) for s <= 255 * W is trunc((s + 0.5) * (1 / W)) in single
// precision: (s + 0.5) / W lies at least 1/(2W) from a whole number, far
// more than the two roundings (the test checks every s and W that occur).
__attribute__((target("avx2"), always_inline)) inline __m256i Quotient(__m256i s, __m256 reciprocal) {
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(s), _mm256_set1_ps(0.5f)), reciprocal));
}

}  // namespace

// Eight pixels at a step: the levels' cells, fractions and widths from the
// packed tables, the tetrahedron by ordering the fractions, then for every
// word of outputs the four corners' words gathered and weighed in 16-bit
// lanes (even and odd outputs apart), each sum divided by the cell width.
// Outputs go out in whole words, so a block is done only where the last
// word of its last pixel stays inside the row's outputs. Returns the pixels
// done.
__attribute__((target("avx2"))) static int32_t RowAvx2(const uint32_t (*packed)[256], const int32_t* width0,
                                                       const uint8_t* nodes, const uint32_t stride[3], int outputs,
                                                       int words, const uint8_t* bgrx, int32_t count,
                                                       uint8_t* out) {
  const __m256i m8 = _mm256_set1_epi32(255), m16 = _mm256_set1_epi32(0xFFFF);
  const __m256i evenBytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i stepA = _mm256_set1_epi32(int(stride[0])), stepB = _mm256_set1_epi32(int(stride[1])),
                stepC = _mm256_set1_epi32(int(stride[2])),
                stepAll = _mm256_set1_epi32(int(stride[0] + stride[1] + stride[2]));
  const __m256 one = _mm256_set1_ps(1.0f);
  const int* axis0 = reinterpret_cast<const int*>(packed[0]);
  const int* axis1 = reinterpret_cast<const int*>(packed[1]);
  const int* axis2 = reinterpret_cast<const int*>(packed[2]);
  const int* node = reinterpret_cast<const int*>(nodes);
  alignas(32) uint32_t result[4][8];
  const size_t pad = size_t(words) * 4 - size_t(outputs);
  int32_t x = 0;
  for (; (size_t(x) + 8) * size_t(outputs) + pad <= size_t(count) * size_t(outputs); x += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgrx + size_t(x) * 4));
    const __m256i in0 = _mm256_and_si256(_mm256_srli_epi32(px, 16), m8);
    const __m256i e0 = _mm256_i32gather_epi32(axis0, in0, 4);
    const __m256i W = _mm256_i32gather_epi32(width0, in0, 4);
    const __m256i e1 = _mm256_i32gather_epi32(axis1, _mm256_and_si256(_mm256_srli_epi32(px, 8), m8), 4);
    const __m256i e2 = _mm256_i32gather_epi32(axis2, _mm256_and_si256(px, m8), 4);
    const __m256i base = _mm256_add_epi32(_mm256_srli_epi32(e0, 8),
                                          _mm256_add_epi32(_mm256_srli_epi32(e1, 16), _mm256_srli_epi32(e2, 16)));
    __m256i f0 = _mm256_and_si256(e0, m8);
    __m256i f1 = Scaled(_mm256_and_si256(e1, m8), W, _mm256_and_si256(_mm256_srli_epi32(e1, 8), m8));
    __m256i f2 = Scaled(_mm256_and_si256(e2, m8), W, _mm256_and_si256(_mm256_srli_epi32(e2, 8), m8));
    __m256i s0 = stepA, s1 = stepB, s2 = stepC;
    Order(f0, s0, f1, s1);
    Order(f1, s1, f2, s2);
    Order(f0, s0, f1, s1);
    const __m256i c1 = _mm256_add_epi32(base, s0);
    const __m256i c2 = _mm256_add_epi32(c1, s1);
    const __m256i c3 = _mm256_add_epi32(base, stepAll);
    const __m256i w0 = Both(_mm256_sub_epi32(W, f0)), w1 = Both(_mm256_sub_epi32(f0, f1)),
                  w2 = Both(_mm256_sub_epi32(f1, f2)), w3 = Both(f2);
    const __m256 reciprocal = _mm256_div_ps(one, _mm256_cvtepi32_ps(W));
    for (int g = 0; g < words; ++g) {
      const int* at = node + g;
      const __m256i v0 = _mm256_i32gather_epi32(at, base, 1), v1 = _mm256_i32gather_epi32(at, c1, 1),
                    v2 = _mm256_i32gather_epi32(at, c2, 1), v3 = _mm256_i32gather_epi32(at, c3, 1);
      __m256i even = _mm256_mullo_epi16(_mm256_and_si256(v0, evenBytes), w0);
      even = _mm256_add_epi16(even, _mm256_mullo_epi16(_mm256_and_si256(v1, evenBytes), w1));
      even = _mm256_add_epi16(even, _mm256_mullo_epi16(_mm256_and_si256(v2, evenBytes), w2));
      even = _mm256_add_epi16(even, _mm256_mullo_epi16(_mm256_and_si256(v3, evenBytes), w3));
      __m256i odd = _mm256_mullo_epi16(_mm256_srli_epi16(v0, 8), w0);
      odd = _mm256_add_epi16(odd, _mm256_mullo_epi16(_mm256_srli_epi16(v1, 8), w1));
      odd = _mm256_add_epi16(odd, _mm256_mullo_epi16(_mm256_srli_epi16(v2, 8), w2));
      odd = _mm256_add_epi16(odd, _mm256_mullo_epi16(_mm256_srli_epi16(v3, 8), w3));
      const __m256i q0 = Quotient(_mm256_and_si256(even, m16), reciprocal),
                    q2 = Quotient(_mm256_srli_epi32(even, 16), reciprocal);
      const __m256i q1 = Quotient(_mm256_and_si256(odd, m16), reciprocal),
                    q3 = Quotient(_mm256_srli_epi32(odd, 16), reciprocal);
      const __m256i word = _mm256_or_si256(_mm256_or_si256(q0, _mm256_slli_epi32(q1, 8)),
                                           _mm256_or_si256(_mm256_slli_epi32(q2, 16), _mm256_slli_epi32(q3, 24)));
      if (outputs == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(x) * 4), word);
      } else {
        _mm256_store_si256(reinterpret_cast<__m256i*>(result[g]), word);
      }
    }
    if (outputs != 4) {
      // Whole words pixel after pixel: a word that reaches past a pixel's
      // outputs is overwritten by the next pixel's.
      for (int p = 0; p < 8; ++p) {
        uint8_t* o = out + size_t(x + p) * size_t(outputs);
        for (int g = 0; g < words; ++g) std::memcpy(o + 4 * g, &result[g][p], 4);
      }
    }
  }
  return x;
}
#endif

void CmRowInterpolator::Row(const uint8_t* bgrx, int32_t count, uint8_t* out) const {
  if (count <= 0 || !outputs_) return;
  int32_t done = 0;
#if KVTONE_X86
  if (vector_) done = RowAvx2(packed_, width0_, nodes_.get(), stride_, outputs_, words_, bgrx, count, out);
#endif
  RowScalar(bgrx + size_t(done) * 4, count - done, out + size_t(done) * size_t(outputs_));
}

}  // namespace kv::tone
