// The page module's pixel-row conversions against their byte-at-a-time
// reference, over random rows of every short length and a long one.
#include <gtest/gtest.h>

#include <random>
#include <vector>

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

}  // namespace
