// Saturating narrowing of the player's 64-bit coordinate arithmetic: sums,
// differences and products of page coordinates are taken in 64 bits and
// brought back to a 32-bit coordinate, clamped at its ends.
#pragma once

#include <algorithm>
#include <cstdint>

#include <windows.h>

inline LONG Sat(int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
