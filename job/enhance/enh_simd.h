// Vector forms of the engine's per-pixel passes (AVX2, chosen at run time):
// the processor check, the tests' switch back to the plain forms, and the
// byte shuffles that move RGB triples to and from planes.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define KV_ENH_VECTORS 1
#include <immintrin.h>
// A function compiled for AVX2; called only when VectorsEnabled().
#define KV_AVX2 __attribute__((target("avx2")))
#endif

namespace kv::enh {

// True when the stages use their vector forms: the processor has AVX2 and
// the tests have not turned them off. A stage reads it when it is built.
bool VectorsEnabled();
// Tests only: false runs the plain forms everywhere, true the vector forms
// where the processor has them.
void SetVectorsForTests(bool on);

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

// Sixteen pixels of RGB triples (48 bytes) to three planes of 16 bytes.
KV_AVX2 void SplitRgb16(const uint8_t* rgb, __m128i* r, __m128i* g, __m128i* b);
// Three planes of 16 bytes to sixteen RGB triples (48 bytes).
KV_AVX2 void JoinRgb16(__m128i r, __m128i g, __m128i b, uint8_t* rgb);
// Three vectors of 8 signed words each (lanes in order) to 24 interleaved
// 32-bit words: (a0, b0, c0, a1, b1, c1, ...).
KV_AVX2 void JoinTriples8(__m256i a, __m256i b, __m256i c, int32_t* out);

#endif

}  // namespace kv::enh
