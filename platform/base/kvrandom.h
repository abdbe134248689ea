// The C runtime's per-thread random generator: state = state x 214013 +
// 2531011 (mod 2^32), a draw is (state >> 16) & 0x7FFF, and a thread's state
// is 1 until it first draws. The state lives in the platform library rather
// than in the modules that draw from it, so that a module that is unloaded
// leaves no thread-local storage behind.
#pragma once

#include <cstdint>

#include "platform/base/kvbase.h"

namespace kv {

// One draw from the calling thread's generator (0 to 32767).
KV_EXPORT int32_t ThreadRand();
// The calling thread's state, for code that runs the generator itself.
KV_EXPORT uint32_t ThreadRandState();
KV_EXPORT void SetThreadRandState(uint32_t state);

}  // namespace kv
