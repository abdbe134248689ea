// The magnification stages and, for their tests, the edge classification of
// the factor-3 stage.
#pragma once

#include "job/enhance/enh_stages.h"

namespace kv::enh {

// The edge code (0 or one of the 28 patterns' codes) of an 11-bit inner
// pattern code; B is the 5 x 5 binary window (rows top to bottom), whose
// outer cells decide patterns 21 to 24.
int32_t ClassifyEdge(int32_t code, const uint8_t (*B)[5]);

}  // namespace kv::enh
