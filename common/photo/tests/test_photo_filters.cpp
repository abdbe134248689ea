// The photo library's tone curves and the set-up of its line filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "common/photo/photo_filters.h"
#include "common/photo/photo_simd.h"
#include "platform/memory/kvmemory_control.h"

namespace {

TEST(PhotoCurves, GammaTableIsMonotoneAndClose) {
  for (int32_t gamma : {70, 85, 100, 112, 120}) {
    uint8_t g[256];
    // The per cent value becomes fixed point with 2048 as 1.0: 100 gives 2048 and 70 gives 1433,
    // the fraction being dropped.
    kv::photo::MakeGammaTable(gamma * 2048 / 100, g);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[255], 255);
    for (int i = 1; i < 256; ++i) {
      EXPECT_GE(g[i], g[i - 1]);
      double want = 255 * std::pow(i / 255.0, gamma / 100.0);
      // Two levels of tolerance leave room for integer rounding against the floating-point power
      // curve.
      EXPECT_NEAR(g[i], want, 2.0) << gamma << " " << i;
    }
  }
}

TEST(PhotoCurves, SplinesPassThroughTheirKnots) {
  const int32_t x[4] = {0, 64, 192, 255};
  const int32_t y[4] = {0, 58, 198, 255};
  int32_t t[256];
  kv::photo::SplineTable(x, y, 4, t);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(t[x[k]], y[k], 1);
  // A fall of one level between neighbours is accepted as rounding; a larger one would mean that
  // the curve swings between its knots.
  for (int i = 1; i < 256; ++i) EXPECT_GE(t[i], t[i - 1] - 1);
  // Three knots on the diagonal have to give the identity, which checks the entries between the
  // knots as well as the knots themselves.
  const int32_t x3[3] = {0, 192, 255};
  const int32_t y3[3] = {0, 192, 255};
  kv::photo::SplineTable(x3, y3, 3, t);
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(t[i], i, 1);
}

// Away from the clamped ends the expected points lie within one level of 187 + (v - 187) * 100 /
// (100 - contrast). For contrast 20 and v = 128 that is 187 - 73.75 = 113.25, listed as 113.
// Contrast 0 leaves the values unchanged. The comparison is exact, so a change of rounding in the
// table routine shows up here.
TEST(PhotoCurves, ContrastCurves) {
  struct Case {
    int32_t contrast;
    std::vector<std::pair<int, int>> points;
  } cases[] = {
      {20, {{0, 0}, {39, 2}, {50, 15}, {128, 113}, {187, 186}, {220, 228}, {230, 240}, {242, 255}, {255, 255}}},
      {40, {{50, 0}, {128, 88}, {187, 187}, {220, 241}, {228, 255}, {230, 255}}},
      {60, {{100, 0}, {128, 39}, {200, 219}, {215, 255}, {220, 255}}},
      {0, {{0, 0}, {100, 100}, {255, 255}}},
  };
  for (const Case& c : cases) {
    uint8_t curve[256];
    kv::photo::Pc4_MakeContrastTable(c.contrast, 0, 187.0, curve);
    for (auto [v, want] : c.points) EXPECT_EQ(curve[v], want) << c.contrast << " at " << v;
  }
}

TEST(PhotoFilters, SoftFocusWeights) {
  struct Case {
    int32_t divisor;
    uint16_t w[9];
    // The square of the sum of the nine weights: 24 * 24 = 576, 11 * 11 = 121 and 8 * 8 = 64. New
    // weights need a new value here.
    uint32_t norm;
  } cases[] = {{1, {1, 2, 3, 4, 4, 4, 3, 2, 1}, 576}, {3, {1, 1, 1, 2, 1, 2, 1, 1, 1}, 121},
               {10, {1, 1, 1, 1, 0, 1, 1, 1, 1}, 64}};
  for (const Case& c : cases) {
    kv::photo::SoftFocusParam sf{};
    ASSERT_EQ(kv::photo::photo_special_filter_SoftFocus_Entry(&sf, c.divisor, 50), 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(sf.w[i], c.w[i]) << c.divisor << " " << i;
    EXPECT_EQ(sf.normaliser, c.norm);
    EXPECT_EQ(kv::photo::photo_special_filter_SoftFocus_Exit(&sf), 0);
  }
  kv::photo::SoftFocusParam sf{};
  // Makes the second allocation from here fail, so the entry call has to report 1 part of the way
  // through its set-up. The exit call must still accept the state left behind.
  kv::FailNthAllocation(2);
  EXPECT_EQ(kv::photo::photo_special_filter_SoftFocus_Entry(&sf, 1, 50), 1);
  EXPECT_EQ(kv::photo::photo_special_filter_SoftFocus_Exit(&sf), 0);
  TextureParam t{};
  // Kinds 0 and 1 are the two map sizes; another value has to be refused.
  t.kind = 2;
  EXPECT_EQ(kv::photo::photo_special_filter_texture_Entry(&t, 10), 1);
}

}  // namespace

namespace {

// The soft focus's vector form gives the plain form's bytes: every divisor,
// random and smooth lines of every short length and some long odd ones.
TEST(PhotoFilters, SoftFocusVectorsMatchThePlainForm) {
  if (!kv::photo::VectorsEnabled()) GTEST_SKIP() << "the processor has no vector forms";
  // The fixed seed repeats the same lines on each run, so a failure can be reproduced.
  std::mt19937 rng(21);
  std::vector<int32_t> lengths;
  // The run of short lengths covers the different remainders after the last whole vector; the
  // longer ones sit on both sides of 128 or are odd.
  for (int32_t n = 1; n <= 70; ++n) lengths.push_back(n);
  for (int32_t n : {127, 128, 129, 1001}) lengths.push_back(n);
  for (int32_t divisor : {1, 3, 10}) {
    kv::photo::SoftFocusParam sf{};
    // The last argument equals the longest length in the list, and the one state then serves all
    // the lengths. Raise both together.
    ASSERT_EQ(kv::photo::photo_special_filter_SoftFocus_Entry(&sf, divisor, 1001), 0);
    for (int32_t n : lengths)
      for (int kind = 0; kind < 3; ++kind) {
        std::vector<std::vector<uint8_t>> rows(9, std::vector<uint8_t>(3 * static_cast<size_t>(n)));
        const uint8_t* win[9];
        for (int r = 0; r < 9; ++r) {
          // Kind 1 stays within 15 levels of this base, clamped to a byte. Kind 2 ignores it and
          // repeats three bytes of 250 and four of 5; as 7 is not a multiple of 3, the edges move
          // through the colour channels.
          const int base = static_cast<int>(rng() % 256);
          for (size_t i = 0; i < rows[r].size(); ++i)
            rows[r][i] = static_cast<uint8_t>(kind == 0   ? rng() % 256
                                              : kind == 1 ? std::clamp(base + static_cast<int>(rng() % 31) - 15, 0, 255)
                                                          : (i % 7 < 3 ? 250 : 5));
          win[r] = rows[r].data();
        }
        // The two buffers start with different contents, so a byte that the vector form fails to
        // write does not match by both being zero.
        std::vector<uint8_t> plain(3 * static_cast<size_t>(n)), fast(3 * static_cast<size_t>(n), 7);
        kv::photo::SoftFocusLinePlain(win, plain.data(), n, sf);
        kv::photo::SoftFocusLine(win, fast.data(), n, sf);
        ASSERT_EQ(fast, plain) << "divisor " << divisor << " n " << n << " kind " << kind;
      }
    EXPECT_EQ(kv::photo::photo_special_filter_SoftFocus_Exit(&sf), 0);
  }
}

}  // namespace

namespace {

// The grain texture's vector form gives the plain form's bytes: both map
// sizes, random curves and maps, any start column and row.
TEST(PhotoFilters, TextureVectorsMatchThePlainForm) {
  if (!kv::photo::VectorsEnabled()) GTEST_SKIP() << "the processor has no vector forms";
  std::mt19937 rng(22);
  // Sized for the large map; the small one of 128 x 128 needs only part of it.
  std::vector<uint8_t> map(256 * 256);
  for (uint8_t& v : map) v = static_cast<uint8_t>(rng());
  for (uint16_t kind : {0, 1})
    for (int trial = 0; trial < 4; ++trial) {
      TextureParam t{};
      t.kind = kind;
      t.contrast = 40;
      t.pivot = 187;
      t.neutral = 220;
      t.map = map.data();
      ASSERT_EQ(kv::photo::photo_special_filter_texture_Entry(&t, 100), 0);
      // The first trial keeps the curve as the entry call leaves it. The others replace it after
      // that call, so that the lookup is tried with unordered values too.
      if (trial > 0)
        for (uint8_t& c : t.curve) c = static_cast<uint8_t>(rng());
      // Steps by 1 up to 40 and then by 37, ending at 299.
      for (int32_t n = 1; n <= 300; n += n < 40 ? 1 : 37) {
        std::vector<uint8_t> in(3 * static_cast<size_t>(n));
        // About a third of the bytes are forced to 0..5 or 250..255, where clamping matters most.
        for (uint8_t& v : in) v = static_cast<uint8_t>(rng() % 3 == 0 ? (rng() % 2 ? 250 + rng() % 6 : rng() % 6) : rng());
        // Starts of up to 599 lie beyond the width and height of either map, so positions past its
        // edge are covered.
        const int32_t x0 = static_cast<int32_t>(rng() % 600), y = static_cast<int32_t>(rng() % 600);
        std::vector<uint8_t> plain(in.size()), fast(in.size(), 7);
        kv::photo::TextureLinePlain(in.data(), plain.data(), x0, y, n, t);
        kv::photo::TextureLine(in.data(), fast.data(), x0, y, n, t);
        ASSERT_EQ(fast, plain) << "kind " << kind << " n " << n << " x0 " << x0;
      }
    }
}

}  // namespace
