// The per-thread random generator.
#include "platform/base/kvrandom.h"

namespace kv {
namespace {

// Steps a separate 32-bit linear congruential generator for each thread and returns bits 16 to 30,
// so 0 to 32767.
thread_local uint32_t t_randState = 1;

}  // namespace

int32_t ThreadRand() {
  t_randState = t_randState * 214013u + 2531011u;
  return static_cast<int32_t>((t_randState >> 16) & 0x7FFF);
}

uint32_t ThreadRandState() { return t_randState; }

void SetThreadRandState(uint32_t state) { t_randState = state; }

}  // namespace kv
