// The one-bit colour kernel's vector form built for processors with AVX-512
// as well: the same 256-bit code, which then has 32 vector registers, so the
// chain's fourteen windows stay in registers.
#define KV_COLOUR_TARGET "avx2,bmi2,avx512f,avx512vl,avx512dq,avx512bw,avx512vbmi"
#define KV_COLOUR_BYTE_THRESHOLDS
#include "tone/ht_colour_vector_body.h"

namespace kv::tone {

bool VectorKernels512() {
  __builtin_cpu_init();  // the module's constructors may not have run it yet
  return VectorKernels() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
}

void OneBitColourLineVector512(HalftoneObject& o, const HtLine& l) { ColourVector(o, l); }

}  // namespace kv::tone
