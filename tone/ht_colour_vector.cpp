// The one-bit colour kernel's vector form for processors with AVX2 and BMI2.
#define KV_COLOUR_TARGET "avx2,bmi2"
#include "tone/ht_colour_vector_body.h"

namespace kv::tone {

bool VectorKernels() {
  __builtin_cpu_init();  // the module's constructors may not have run it yet
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
}

void OneBitColourLineVector(HalftoneObject& o, const HtLine& l) { ColourVector(o, l); }

}  // namespace kv::tone
