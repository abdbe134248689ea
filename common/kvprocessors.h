// How many processors this process may run on, for the modules that size
// their thread sets by it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>

// The processors of the process's affinity (1 where it cannot tell).
inline int KVProcessorsOffered() {
  DWORD_PTR mine = 0, all = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &all)) return 1;
  return std::max(1, std::popcount(static_cast<uint64_t>(mine)));
}
