// The processor check of the vector forms.
#include "job/enhance/enh_simd.h"

#include <atomic>

namespace kv::enh {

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

void SetVectorsForTests(bool on) { g_vectors.store(on && Detect() ? 1 : 0, std::memory_order_relaxed); }

}  // namespace kv::enh
