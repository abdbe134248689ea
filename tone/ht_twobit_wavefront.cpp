// The two-bit kernels' lines-together forms (ht_twobit_wave.h) by what the
// processor has: the 512-bit form where it has AVX-512, else the 256-bit
// form where it has AVX2, else none (the lines then go one by one).
#include <algorithm>

#include "tone/ht_object.h"

namespace kv::tone {

bool TwoBitWaveFormPresent(TwoBitWaveForm form) {
  // Asked afresh each time (a few loads): the library keeps no state of
  // its own outside its objects.
  __builtin_cpu_init();  // the module's constructors may not have run it yet
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  switch (form) {
    case TwoBitWaveForm::None: return true;
    case TwoBitWaveForm::Avx2: return avx2;
    case TwoBitWaveForm::Avx512: return avx512;
  }
  return false;
}

size_t TwoBitWaveWorkBytes() {
  size_t bytes = 0;
  if (TwoBitWaveFormPresent(TwoBitWaveForm::Avx512)) bytes = std::max(bytes, TwoBitWaveWorkBytes512());
  if (TwoBitWaveFormPresent(TwoBitWaveForm::Avx2)) bytes = std::max(bytes, TwoBitWaveWorkBytes256());
  return bytes;
}

void LimitTwoBitWaveForm(HalftoneObject& o, TwoBitWaveForm widest) { o.twoBitWaveLimit = widest; }

TwoBitWaveForm TwoBitWaveFormInUse(const HalftoneObject& o) {
  const TwoBitWaveForm limit = o.twoBitWaveLimit;
  if (limit >= TwoBitWaveForm::Avx512 && TwoBitWaveFormPresent(TwoBitWaveForm::Avx512)) return TwoBitWaveForm::Avx512;
  if (limit >= TwoBitWaveForm::Avx2 && TwoBitWaveFormPresent(TwoBitWaveForm::Avx2)) return TwoBitWaveForm::Avx2;
  return TwoBitWaveForm::None;
}

bool TwoBitLinesWavefront(HalftoneObject& o, TwoBitKernel kernel, const uint8_t* const* in, uint8_t* const* out,
                          int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine) {
  switch (TwoBitWaveFormInUse(o)) {
    case TwoBitWaveForm::Avx512:
      return TwoBitLinesWavefront512(o, kernel, in, out, startSlot, count, startX, lineCount, firstLine);
    case TwoBitWaveForm::Avx2:
      return TwoBitLinesWavefront256(o, kernel, in, out, startSlot, count, startX, lineCount, firstLine);
    case TwoBitWaveForm::None: break;
  }
  return false;
}

}  // namespace kv::tone
