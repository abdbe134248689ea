/*
 * Checks the integer helpers against results reached another way: logarithms against std::log
 * times 5000, square roots against a running root, and byte clamping at both ends.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/photo/photo_math.h"

namespace kv::photo {
namespace {

TEST(LogInt, WorkedValuesAndTheRange) {
  EXPECT_EQ(LogInt(1), 0);
  EXPECT_EQ(LogInt(2), 3466);
  EXPECT_EQ(LogInt(3), 5493);
  EXPECT_EQ(LogInt(5), 8047);
  EXPECT_EQ(LogInt(12), 2 * 3466 + 5493);
  EXPECT_EQ(LogInt(509), static_cast<int32_t>(std::lround(5000 * std::log(509.0))));
  EXPECT_EQ(LogInt(511), LogInt(7) + LogInt(73));
  EXPECT_EQ(LogInt(0), 0);
  EXPECT_EQ(LogInt(512), 0);
  // Within the rounding of its factors of 5000 ln n everywhere.
  for (int n = 1; n <= 511; ++n) EXPECT_NEAR(LogInt(n), 5000 * std::log(n), 5) << n;
}

TEST(Isqrt, ExactUpToTwoToTheTwentyFour) {
  uint32_t r = 0;
  for (uint32_t v = 0; v <= (1u << 24); ++v) {
    // The root grows by at most one as v goes up by one, so one test keeps r exact.
    if ((r + 1) * (r + 1) <= v) ++r;
    ASSERT_EQ(isqrt(v), r) << v;
  }
  EXPECT_EQ(isqrt(0xFFFFFFFFu), 65535u);
  // 65535 squared is 0xFFFE0001, so one less drops the root.
  EXPECT_EQ(isqrt(0xFFFE0001u), 65535u);
  EXPECT_EQ(isqrt(0xFFFE0000u), 65534u);
}

TEST(ChkByte, Clamps) {
  EXPECT_EQ(chkByte(-1), 0);
  EXPECT_EQ(chkByte(128), 128);
  EXPECT_EQ(chkByte(256), 255);
}

}  // namespace
}  // namespace kv::photo
