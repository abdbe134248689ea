// Golden pictures: a painted bitmap is compared pixel for pixel with a PNG
// committed under tests/golden. KV_UPDATE_GOLDEN=1 rewrites the PNGs (look
// at them before committing).
#pragma once

#include <string>

#include "platform/raster/kvraster.h"

namespace kv::raster::test {

// Empty string when the picture matches, else what differs.
std::string CompareGolden(const std::string& name, const BitmapView& view);

// A white 24-bit canvas.
Bitmap WhiteCanvas(int32_t w, int32_t h, Format f = Format::Bgr24);

}  // namespace kv::raster::test

#define EXPECT_GOLDEN(name, view) EXPECT_EQ(::kv::raster::test::CompareGolden(name, view), "")
