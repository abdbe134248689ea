// The allocation-failure knob that the engine's allocations obey: the one of
// the memory part (kv::FailNthAllocation), so that tests fail engine and
// global allocations alike.
#pragma once

#include "platform/memory/kvmemory.h"
#include "platform/memory/kvmemory_control.h"

namespace kv::engine {

inline bool AllocationShouldFail() { return kv::AllocationShouldFail(); }

}  // namespace kv::engine
