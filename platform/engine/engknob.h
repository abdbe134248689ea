// The allocation-failure knob that the engine's allocations obey.
#pragma once

#include "platform/base/kvbase.h"

namespace kv::engine {

// Counts one allocation against the knob; true when this one must fail.
bool AllocationShouldFail();

// Makes the n-th engine allocation from now fail, once (0: off).
KV_EXPORT void FailNthAllocation(unsigned n);

}  // namespace kv::engine
