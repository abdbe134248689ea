// A generated photograph for the whole-job benchmarks: smooth areas (a sky
// with soft clouds, a skin-toned disc) beside texture (foliage, a brick
// wall, fine grain), sharp edges between them, so that the colour
// conversion, the halftone kernels, the enhancement stages and the spool
// file see what a camera picture gives them rather than a flat colour.
#pragma once

#include <cstdint>

#include "host/kvprint/kvprint.h"

namespace kvbench {

// Deterministic: the same size and seed give the same pixels. Rows are
// stored bottom-up, as a picture read from a file is.
kv::print::Picture PhotoLike(int width, int height, uint32_t seed = 1);

}  // namespace kvbench
