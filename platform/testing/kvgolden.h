// Golden pictures: a painted bitmap is compared with a PNG committed beside
// the test. KV_UPDATE_GOLDEN=1 rewrites the PNGs (look at them before
// committing).
//
// A test program names its folder of golden pictures with
// kv_add_test(... GOLDEN <folder>), which defines KV_GOLDEN_DIR for it.
#pragma once

#include <string>

#include "platform/raster/kvraster.h"

namespace kv::test {

// Empty string when the picture matches the golden picture `name`.png in
// `folder`, else what differs. A colour channel may differ by up to
// `tolerance` (0: every pixel must be the same).
std::string CompareGolden(const std::string& folder, const std::string& name, const kv::raster::BitmapView& view,
                          int tolerance = 0);

// A white canvas.
kv::raster::Bitmap WhiteCanvas(int32_t w, int32_t h, kv::raster::Format f = kv::raster::Format::Bgr24);

}  // namespace kv::test

#define EXPECT_GOLDEN(name, view) EXPECT_EQ(::kv::test::CompareGolden(KV_GOLDEN_DIR, name, view), "")
