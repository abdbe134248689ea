// Vector forms of the photo routines' per-pixel passes (AVX2, chosen at run
// time): the processor check, the tests' switch back to the plain forms, and
// the byte shuffles that move RGB triples to and from planes.
#pragma once

#include <array>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define KV_ENH_VECTORS 1
#include <immintrin.h>
// A function compiled for AVX2; called only when VectorsEnabled().
#define KV_AVX2 __attribute__((target("avx2")))
#endif

namespace kv::photo {

// True when the routines use their vector forms: the processor has AVX2 and
// the tests have not turned them off. A stage of the enhancement engine
// reads it when it is built.
bool VectorsEnabled();
// Tests only: false runs the plain forms everywhere, true the vector forms
// where the processor has them.
void SetVectorsForTests(bool on);

// n RGB triples with red and blue exchanged, from src to dst (the same or
// apart; vectors where VectorsEnabled()).
void SwapRedBlue(const uint8_t* src, uint8_t* dst, int32_t n);

// Signed 16-bit division that truncates like C++'s, for |n| <= range, as
// q = (hi(n * m) >> s) + (n < 0), hi the high half of the signed 16 x 16
// product: the magic numbers of a divisor, found and checked for every n
// of the range at compile time (m is 0 where none fits).
struct Div16 {
  int32_t m, s;
};
constexpr int32_t Div16Apply(Div16 v, int32_t n) { return ((n * v.m) >> 16 >> v.s) + (n < 0 ? 1 : 0); }
constexpr Div16 Div16For(int32_t d, int32_t range) {
  for (int32_t s = 0; s < 15; ++s) {
    const Div16 v{static_cast<int32_t>(((int64_t{1} << (16 + s)) + d - 1) / d), s};
    if (v.m > 32767) break;
    bool ok = true;
    for (int32_t n = -range; n <= range && ok; ++n) ok = Div16Apply(v, n) == n / d;
    if (ok) return v;
  }
  return Div16{0, 0};
}

#if defined(KV_ENH_VECTORS)

namespace simd {

using Mask = std::array<uint8_t, 16>;

// Byte j of plane k is byte 3j + k of the triples: the bytes that source
// vector v (bytes 16v..16v+15 of the triples) gives to plane k.
constexpr Mask SplitMask(int k, int v) {
  Mask m{};
  for (int j = 0; j < 16; ++j) {
    const int idx = 3 * j + k;
    m[j] = static_cast<uint8_t>(idx / 16 == v ? idx % 16 : 0x80);
  }
  return m;
}

// Byte m of output vector t is channel (16t + m) % 3 of pixel (16t + m) / 3:
// the bytes plane k gives to output vector t.
constexpr Mask JoinMask(int k, int t) {
  Mask m{};
  for (int j = 0; j < 16; ++j) {
    const int idx = 16 * t + j;
    m[j] = static_cast<uint8_t>(idx % 3 == k ? idx / 3 : 0x80);
  }
  return m;
}

alignas(16) inline constexpr Mask kSplit[3][3] = {{SplitMask(0, 0), SplitMask(0, 1), SplitMask(0, 2)},
                                                  {SplitMask(1, 0), SplitMask(1, 1), SplitMask(1, 2)},
                                                  {SplitMask(2, 0), SplitMask(2, 1), SplitMask(2, 2)}};
alignas(16) inline constexpr Mask kJoin[3][3] = {{JoinMask(0, 0), JoinMask(1, 0), JoinMask(2, 0)},
                                                 {JoinMask(0, 1), JoinMask(1, 1), JoinMask(2, 1)},
                                                 {JoinMask(0, 2), JoinMask(1, 2), JoinMask(2, 2)}};

KV_AVX2 inline __m128i LoadMask(const Mask& m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m.data())); }

// Sixteen pixels of RGB triples (48 bytes) to three planes of 16 bytes.
KV_AVX2 inline void SplitRgb16(const uint8_t* rgb, __m128i* r, __m128i* g, __m128i* b) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 32));
  __m128i* out[3] = {r, g, b};
  for (int k = 0; k < 3; ++k)
    *out[k] = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(v0, LoadMask(kSplit[k][0])), _mm_shuffle_epi8(v1, LoadMask(kSplit[k][1]))),
        _mm_shuffle_epi8(v2, LoadMask(kSplit[k][2])));
}

// Three planes of 16 bytes to sixteen RGB triples (48 bytes).
KV_AVX2 inline void JoinRgb16(__m128i r, __m128i g, __m128i b, uint8_t* rgb) {
  for (int t = 0; t < 3; ++t) {
    const __m128i v = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(r, LoadMask(kJoin[t][0])), _mm_shuffle_epi8(g, LoadMask(kJoin[t][1]))),
        _mm_shuffle_epi8(b, LoadMask(kJoin[t][2])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 16 * t), v);
  }
}

// Three vectors of 8 words each (lanes in order) to 24 interleaved words:
// (a0, b0, c0, a1, b1, c1, ...).
KV_AVX2 inline void JoinTriples8(__m256i a, __m256i b, __m256i c, int32_t* out) {
  // Lane l of output vector t is channel (8t + l) % 3 of pixel (8t + l) / 3.
  const __m256i p0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
  const __m256i p1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
  const __m256i p2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
  __m256i o0 = _mm256_permutevar8x32_epi32(a, p0);
  o0 = _mm256_blend_epi32(o0, _mm256_permutevar8x32_epi32(b, p0), 0x92);
  o0 = _mm256_blend_epi32(o0, _mm256_permutevar8x32_epi32(c, p0), 0x24);
  __m256i o1 = _mm256_permutevar8x32_epi32(a, p1);
  o1 = _mm256_blend_epi32(o1, _mm256_permutevar8x32_epi32(b, p1), 0x24);
  o1 = _mm256_blend_epi32(o1, _mm256_permutevar8x32_epi32(c, p1), 0x49);
  __m256i o2 = _mm256_permutevar8x32_epi32(a, p2);
  o2 = _mm256_blend_epi32(o2, _mm256_permutevar8x32_epi32(b, p2), 0x49);
  o2 = _mm256_blend_epi32(o2, _mm256_permutevar8x32_epi32(c, p2), 0x92);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), o0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), o1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), o2);
}

}  // namespace simd

using simd::JoinRgb16;
using simd::JoinTriples8;
using simd::SplitRgb16;

#endif

}  // namespace kv::photo
