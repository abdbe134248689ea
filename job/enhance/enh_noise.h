// The noise reduction stage's routines, for the stage and its tests.
#pragma once

#include "job/enhance/enh_stages.h"

namespace kv::enh {

// 0 small (below 500 pixels on the long side), 1 medium (below 1000),
// 2 large.
int NoiseRoutineFor(int32_t width, int32_t height);

// One output line of n pixels from nine YC lines (row 4 the current one),
// with the first and last four pixels passed through. col1 and col2 are
// work arrays of 3 x n words each.
template <int Kind>
void NoiseLine(const int32_t* const* win, int32_t n, uint8_t* outRgb, int32_t* outYc, int32_t* col1, int32_t* col2);

}  // namespace kv::enh
