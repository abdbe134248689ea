// Test controls of the memory functions: the allocation-failure knob and
// the live block counters.
//
// System code does not include this header: it is for tests, host
// programs, stand-ins and the platform itself.
#pragma once

#include <cstddef>

#include "platform/memory/kvmemory.h"

namespace kv {

// Makes the n-th allocation from now fail, once (n = 1: the next one).
// n = 0 switches the knob off. Counted are GlobalAlloc, GlobalReAlloc,
// LocalAlloc, LocalReAlloc, HeapCreate, HeapAlloc, HeapReAlloc and every
// other allocator that calls AllocationShouldFail(). Process-wide.
KV_EXPORT void FailNthAllocation(unsigned n);

// Counts one allocation against the knob; true when this one must fail.
KV_EXPORT bool AllocationShouldFail();

// True while a failure set by FailNthAllocation has not happened yet.
KV_EXPORT bool AllocationFailurePending();

// Live blocks of each kind, and live private heaps (the process heap is not
// counted as a heap; its blocks count as heap blocks).
KV_EXPORT size_t LiveGlobalBlocks();
KV_EXPORT size_t LiveLocalBlocks();
KV_EXPORT size_t LiveHeapBlocks();
KV_EXPORT size_t LiveHeaps();

}  // namespace kv
