// The page module's pixel-row conversions against their byte-at-a-time
// reference, over random rows of every short length and a long one.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "pagemodule/dspl.h"
#include "pagemodule/dspl_pixels.h"

namespace {

TEST(DsplPixels, WidenMatchesTheReference) {
  std::mt19937 rng(11);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  lengths.push_back(5953);
  for (bool swap : {false, true})
    for (size_t n : lengths) {
      // Exactly 3n bytes: a read past the row shows under the sanitizers.
      std::vector<uint8_t> in(3 * n);
      for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> fast(4 * n + 4, 0xA5), slow(4 * n + 4, 0xA5);
      kvdspl::WidenPixels(in.data(), fast.data(), n, swap);
      kvdspl::WidenPixelsReference(in.data(), slow.data(), n, swap);
      ASSERT_EQ(fast, slow) << "n " << n << " swap " << swap;
      if (n) {
        EXPECT_EQ(slow[0], swap ? in[2] : in[0]);
        EXPECT_EQ(slow[3], 0);
      }
      EXPECT_EQ(slow[4 * n], 0xA5);  // nothing written past the row
    }
}

// Windows of picture rows through the staging buffer against the rows widened
// from the picture itself: narrow and wide rows, offsets, strides with
// padding and strides that cut the rows short, rows missing at the bottom,
// windows of every start, pictures of many staged blocks and rows longer
// than the staging buffer; one table for all cases, so the buffer is used
// again and grown.
TEST(DsplPixels, StagedWindowRowsMatchTheReference) {
  std::mt19937 rng(29);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  struct Case {
    LONG width, height;
  };
  std::vector<Case> cases = {{2000, 600}, {200000, 3}, {5953, 120}};
  for (int i = 0; i < 200; ++i) cases.push_back({pick(1, 300), pick(1, 60)});
  DsplTable t{};
  for (const Case& c : cases)
    for (bool swap : {false, true}) {
      const LONG left = pick(0, 5), W = c.width;
      const int cut = pick(0, 5) == 0 ? pick(1, W + left) : 0;  // a stride shorter than the rows
      const DWORD stride = cut ? DWORD(3 * (W + left - cut) + pick(0, 2)) : DWORD(3 * (W + left) + pick(0, 7));
      const LONG present = pick(0, 3) == 0 ? pick(0, c.height) : c.height;
      // Exactly the present rows' bytes: a read past them shows under the sanitizers.
      std::vector<uint8_t> bits(size_t(present) * stride + (present ? 0 : 1));
      for (uint8_t& b : bits) b = static_cast<uint8_t>(rng());
      const int64_t inside = std::clamp<int64_t>(int64_t(stride / 3) - left, 0, W);
      // Every other window is the whole picture, which takes many staged blocks.
      const bool whole = pick(0, 1) == 0;
      const LONG top = pick(0, 2), from = whole ? 0 : pick(0, c.height - 1);
      const LONG end = whole ? c.height + pick(0, 2) : pick(from + 1, c.height + 2);
      std::vector<uint8_t> fast(size_t(end - from) * W * 4, 0xA5), slow(fast.size(), 0x5A);
      WidenWindowRows(&t, bits.data(), stride, present, top, left, inside, W, swap, fast.data(), from, end);
      WidenWindowRowsReference(bits.data(), stride, present, top, left, inside, W, swap, slow.data(), from, end);
      ASSERT_EQ(fast, slow) << W << " x " << c.height << " stride " << stride << " rows " << from << ".." << end;
    }
  DsplFreeDrawing(&t);
}

}  // namespace
