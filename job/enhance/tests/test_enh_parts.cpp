// The job control renders an enhanced image rectangle by rectangle (the
// bands of a page, in order, and again where a later band needs them):
// however the output is cut into rectangles, every byte is the one the
// whole rectangle gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "job/enhance/enh_internal.h"
#include "job/enhance/tests/enh_fixture.h"

using namespace enhtest;

namespace {

// One rectangle of the output in BGR, on a destination filled with a
// pattern first, rendered as `parts` rectangles of whole rows, top to
// bottom.
std::vector<uint8_t> RenderInParts(EnhanceImage* image, int parts, int32_t x, int32_t y, int32_t w, int32_t h,
                                   bool bottomUp) {
  Picture whole = Blank(w, h, 2, bottomUp, 0x5A);
  for (int i = 0; i < parts; ++i) {
    const int32_t top = static_cast<int32_t>(int64_t{h} * i / parts);
    const int32_t rows = static_cast<int32_t>(int64_t{h} * (i + 1) / parts) - top;
    if (rows == 0) continue;
    Picture part = Blank(w, rows, 2, bottomUp, 0x5A);
    EXPECT_EQ(EnhanceRenderRect(image, 0, 0, 0, 0, &part.info, part.bits.data(), x, y + top), 0);
    const size_t bpr = static_cast<size_t>(whole.info.nBytesPerRow);
    for (int32_t r = 0; r < rows; ++r) {
      // Bottom-up rows: the first row of the picture lies last in memory.
      const int32_t from = bottomUp ? rows - 1 - r : r, to = bottomUp ? h - 1 - (top + r) : top + r;
      std::copy_n(part.bits.begin() + static_cast<ptrdiff_t>(from * bpr), bpr,
                  whole.bits.begin() + static_cast<ptrdiff_t>(to * bpr));
    }
  }
  return whole.bits;
}

// A single pixel and column, fewer rows than parts, and pictures a few
// parts high, wide and narrow.
const std::vector<std::array<int32_t, 2>> kSizes = {{1, 1}, {1, 9}, {5, 3}, {40, 37}, {13, 64}, {301, 11}};

TEST(EnhanceParts, RectanglesInPartsMatchTheWhole) {
  ForEverySetting(kSizes, 100, [](const Setting& s, const Rgb& photo, bool analysed) {
    Staged run;
    const Picture src = Encode(photo, 2, true);
    ASSERT_EQ(Prepare(s, src, analysed, &run), 0);
    const int32_t W = run.dest.nWidth, H = run.dest.nHeight;
    // The whole output, a rectangle reaching past every edge into a
    // bottom-up destination, and a lower part.
    struct Rect {
      int32_t x, y, w, h;
      bool bottomUp;
    } rects[] = {{0, 0, W, H, false}, {-2, -1, W + 5, H + 3, true}, {1, H / 3, W, H - H / 3, false}};
    for (const Rect& r : rects) {
      if (r.w <= 0 || r.h <= 0) continue;
      const std::vector<uint8_t> one = RenderInParts(run.image, 1, r.x, r.y, r.w, r.h, r.bottomUp);
      for (int parts : {3, 8})
        ASSERT_EQ(RenderInParts(run.image, parts, r.x, r.y, r.w, r.h, r.bottomUp), one)
            << parts << " parts, rectangle " << r.x << ", " << r.y << ", " << r.w << " x " << r.h
            << (r.bottomUp ? ", bottom-up" : "");
    }
  });
}

}  // namespace
