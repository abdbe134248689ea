// The processor check of the vector forms.
#include "common/photo/photo_simd.h"

#include <atomic>

namespace kv::photo {

namespace {

bool Detect() {
#if defined(KV_ENH_VECTORS)
  // The processor model may not be known yet where a module's static
  // constructors run: ask for it first.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// 1 vectors, 0 plain forms, -1 not asked yet.
std::atomic<int> g_vectors{-1};

}  // namespace

bool VectorsEnabled() {
  int v = g_vectors.load(std::memory_order_relaxed);
  if (v < 0) {
    v = Detect() ? 1 : 0;
    g_vectors.store(v, std::memory_order_relaxed);
  }
  return v == 1;
}

#if defined(KV_ENH_VECTORS)
namespace {
KV_AVX2 int32_t SwapRedBlueVectors(const uint8_t* src, uint8_t* dst, int32_t n) {
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i r, g, b;
    SplitRgb16(src + 3 * i, &r, &g, &b);
    JoinRgb16(b, g, r, dst + 3 * i);
  }
  return i;
}
}  // namespace
#endif

void SwapRedBlue(const uint8_t* src, uint8_t* dst, int32_t n) {
  int32_t i = 0;
#if defined(KV_ENH_VECTORS)
  if (VectorsEnabled()) i = SwapRedBlueVectors(src, dst, n);
#endif
  for (; i < n; ++i) {
    const uint8_t r = src[3 * i], g = src[3 * i + 1], b = src[3 * i + 2];
    dst[3 * i] = b, dst[3 * i + 1] = g, dst[3 * i + 2] = r;
  }
}

void SetVectorsForTests(bool on) { g_vectors.store(on && Detect() ? 1 : 0, std::memory_order_relaxed); }

}  // namespace kv::photo
