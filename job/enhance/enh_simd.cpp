// The processor check of the vector forms.
#include "job/enhance/enh_simd.h"

namespace kv::enh {

namespace {

bool Detect() {
#if defined(KV_ENH_VECTORS)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool g_vectors = Detect();

}  // namespace

bool VectorsEnabled() { return g_vectors; }

void SetVectorsForTests(bool on) { g_vectors = on && Detect(); }

}  // namespace kv::enh
