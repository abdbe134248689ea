// The photo library's vector helpers, under the engine's names.
#pragma once

#include "common/photo/photo_simd.h"

namespace kv::enh {

using kv::photo::Div16;
using kv::photo::Div16Apply;
using kv::photo::Div16For;
using kv::photo::SetVectorsForTests;
using kv::photo::SwapRedBlue;
using kv::photo::VectorsEnabled;
#if defined(KV_ENH_VECTORS)
using kv::photo::JoinRgb16;
using kv::photo::JoinTriples8;
using kv::photo::SplitRgb16;
#endif

}  // namespace kv::enh
