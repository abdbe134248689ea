// The row form of the three-axis interpolation against `CmInterpolate`, one
// colour at a time, over random tables of every grid size and output count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "contracts/kvtone.h"
#include "tone/cm_object.h"
#include "tone/cm_row.h"

namespace kv::tone {
namespace {

// A record over random nodes (often 0 or 255) on uneven grids: 0 and 255 at
// the ends, strictly rising coordinates between, each axis its own.
struct RandomTable {
  // lut.table points into the nodes of the same object, so a copy of a RandomTable would still
  // read the nodes of the one it was copied from.
  CmLut lut{};
  std::vector<uint8_t> nodes;
  RandomTable(int grid, int outputs, std::mt19937& rng) {
    lut.outputCount = outputs;
    lut.gridCount0 = lut.gridCount1 = lut.gridCount2 = grid;
    lut.gridCount3 = 1;
    for (uint8_t* c : {lut.coord0, lut.coord1, lut.coord2}) {
      std::vector<int> inner;
      // Draws from 1 to 254 and drops repeats, which keeps the sorted coordinates strictly rising
      // between the fixed ends. The loop can only finish while grid - 2 is at most 254; grid 2
      // draws nothing and keeps just 0 and 255.
      while (static_cast<int>(inner.size()) < grid - 2) {
        const int v = 1 + static_cast<int>(rng() % 254);
        if (std::find(inner.begin(), inner.end(), v) == inner.end()) inner.push_back(v);
      }
      std::sort(inner.begin(), inner.end());
      c[0] = 0;
      for (int i = 0; i < grid - 2; ++i) c[i + 1] = static_cast<uint8_t>(inner[static_cast<size_t>(i)]);
      c[grid - 1] = 255;
    }
    nodes.resize(static_cast<size_t>(grid) * grid * grid * static_cast<size_t>(outputs));
    // About one byte in three is forced to 0 or 255 with equal odds, so saturated nodes sit beside
    // ordinary ones.
    for (uint8_t& b : nodes) b = static_cast<uint8_t>(rng() % 3 == 0 ? 255 * (rng() & 1) : rng());
    // Taken after the resize, which may move the storage.
    lut.table = nodes.data();
  }
};

// Pixels (blue, green, red, unused): the cube's corners and edges, its grey
// axis, every grid coordinate of the table and its neighbours, then random
// colours, some repeating the pixel before.
std::vector<uint8_t> TestPixels(const CmLut& lut, std::mt19937& rng, size_t randomCount) {
  std::vector<uint32_t> rgb;
  const int ends[] = {0, 1, 254, 255};
  for (int r : ends)
    for (int g : ends)
      for (int b : ends) rgb.push_back(static_cast<uint32_t>(r << 16 | g << 8 | b));
  // One channel runs from 0 to 255 while the other two stay at 0 or 255: twelve edge colours and
  // one grey per step, 3328 pixels in all.
  for (int free = 0; free < 256; ++free) {
    for (int a : {0, 255})
      for (int b : {0, 255}) {
        rgb.push_back(static_cast<uint32_t>(free << 16 | a << 8 | b));
        rgb.push_back(static_cast<uint32_t>(a << 16 | free << 8 | b));
        rgb.push_back(static_cast<uint32_t>(a << 16 | b << 8 | free));
      }
    rgb.push_back(static_cast<uint32_t>(free) * 0x010101u);
  }
  // gridCount0 serves for all three axes, which holds because RandomTable gives them one size.
  // Green moves against red, and blue is read from the far end: i = 0, d = -1 gives (0, 1, 254),
  // so the axes meet their nodes from different sides.
  for (int i = 0; i < lut.gridCount0; ++i)
    for (int d = -1; d <= 1; ++d) {
      const int r = std::clamp(lut.coord0[i] + d, 0, 255), g = std::clamp(lut.coord1[i] - d, 0, 255),
                b = std::clamp(lut.coord2[lut.gridCount0 - 1 - i] + d, 0, 255);
      rgb.push_back(static_cast<uint32_t>(r << 16 | g << 8 | b));
    }
  for (size_t i = 0; i < randomCount; ++i)
    rgb.push_back(!rgb.empty() && rng() % 5 == 0 ? rgb.back() : rng() & 0xFFFFFF);
  std::vector<uint8_t> px(rgb.size() * 4);
  for (size_t i = 0; i < rgb.size(); ++i) {
    // Red is the highest byte of the packed colour, so 0x123456 is stored as 0x56, 0x34, 0x12.
    px[4 * i] = static_cast<uint8_t>(rgb[i]);
    px[4 * i + 1] = static_cast<uint8_t>(rgb[i] >> 8);
    px[4 * i + 2] = static_cast<uint8_t>(rgb[i] >> 16);
    // Random, so a row form that let the unused byte into its result would differ from
    // CmInterpolate, which is never given it.
    px[4 * i + 3] = static_cast<uint8_t>(rng());
  }
  return px;
}

TEST(CmRowInterpolator, MatchesCmInterpolateForEveryGridAndOutputCount) {
  std::mt19937 rng(23);
  for (int grid : {2, 9, 17, 33, 64}) {
    for (int outputs = 1; outputs <= 16; ++outputs) {
      if (grid == 64 && outputs != 4 && outputs != 6) continue;  // the largest grid: the common ink counts
      RandomTable t(grid, outputs, rng);
      CmRowInterpolator rows;
      ASSERT_TRUE(rows.Set(t.lut, t.nodes.data()));
#if defined(__x86_64__)
      // Without this check a Row that fell back to its scalar form would still pass the
      // comparisons below, and the vector form would go untested.
      if (__builtin_cpu_supports("avx2")) {
        ASSERT_TRUE(rows.Vectorised());
      }
#endif
      const std::vector<uint8_t> px = TestPixels(t.lut, rng, 4000);
      const int32_t n = static_cast<int32_t>(px.size() / 4);
      const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(outputs);
      // Eight guard bytes follow the row in fast; a vector store that runs past the last output
      // changes them.
      std::vector<uint8_t> want(bytes), fast(bytes + 8, 0xA5), slow(bytes);
      for (int32_t x = 0; x < n; ++x) {
        const uint8_t* p = px.data() + static_cast<size_t>(x) * 4;
        // CmInterpolate takes red, green, blue, while the pixel holds them in the opposite order.
        CmInterpolate(t.lut, t.nodes.data(), p[2], p[1], p[0], want.data() + static_cast<size_t>(x) * outputs);
      }
      rows.Row(px.data(), n, fast.data());
      rows.RowScalar(px.data(), n, slow.data());
      for (int32_t x = 0; x < n; ++x) {
        const size_t at = static_cast<size_t>(x) * outputs;
        ASSERT_TRUE(std::equal(want.begin() + at, want.begin() + at + outputs, fast.begin() + at))
            << "grid " << grid << ", outputs " << outputs << ", pixel " << x << " (" << int(px[4 * x + 2]) << ", "
            << int(px[4 * x + 1]) << ", " << int(px[4 * x]) << ")";
        ASSERT_TRUE(std::equal(want.begin() + at, want.begin() + at + outputs, slow.begin() + at))
            << "scalar form, grid " << grid << ", outputs " << outputs << ", pixel " << x;
      }
      for (size_t i = bytes; i < fast.size(); ++i) ASSERT_EQ(fast[i], 0xA5) << "written past the row";
    }
  }
}

// Every row length up to 40 (whole vector steps, the tails, rows shorter
// than a step) at each output count.
TEST(CmRowInterpolator, ShortAndOddRows) {
  std::mt19937 rng(29);
  for (int outputs : {1, 3, 4, 5, 6, 8, 13, 16}) {
    RandomTable t(17, outputs, rng);
    CmRowInterpolator rows;
    ASSERT_TRUE(rows.Set(t.lut, t.nodes.data()));
    // At length 0 the comparison is empty and only the guard bytes can fail: the call must leave
    // all eight of them alone.
    for (int32_t n = 0; n <= 40; ++n) {
      std::vector<uint8_t> px(static_cast<size_t>(n) * 4);
      for (uint8_t& b : px) b = static_cast<uint8_t>(rng());
      const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(outputs);
      std::vector<uint8_t> want(bytes), got(bytes + 8, 0x5A);
      for (int32_t x = 0; x < n; ++x) {
        const uint8_t* p = px.data() + static_cast<size_t>(x) * 4;
        CmInterpolate(t.lut, t.nodes.data(), p[2], p[1], p[0], want.data() + static_cast<size_t>(x) * outputs);
      }
      rows.Row(px.data(), n, got.data());
      ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "outputs " << outputs << ", length " << n;
      for (size_t i = bytes; i < got.size(); ++i) ASSERT_EQ(got[i], 0x5A) << "written past the row";
    }
  }
}

// The two single-precision steps of the vector form, over every operand
// they can meet: floor(a * W / w) for a <= w and floor(s / W) for s <= 255 W
// (widths 1 to 255).
TEST(CmRowInterpolator, SinglePrecisionQuotientsAreExact) {
  for (int W = 1; W <= 255; ++W) {
    const float reciprocal = 1.0f / static_cast<float>(W);
    for (int s = 0; s <= 255 * W; ++s) {
      // The half keeps the product at least 0.5 / W away from a whole number on both sides, more
      // than the rounding of the reciprocal can move it. For W = 3, s = 6 gives about 2.17 and s =
      // 5 about 1.83, so truncation yields 2 and 1.
      const int q = static_cast<int>((static_cast<float>(s) + 0.5f) * reciprocal);
      ASSERT_EQ(q, s / W) << s << " / " << W;
    }
    for (int w = 1; w <= 255; ++w)
      for (int a = 0; a <= w; ++a) {
        // No half is needed here: both operands are at most 65025 and exact in single precision,
        // and the division rounds once. A whole quotient comes out exact, and any other lies at
        // least 1 / w below the next whole number.
        const int q = static_cast<int>(static_cast<float>(a * W) / static_cast<float>(w));
        ASSERT_EQ(q, a * W / w) << a << " * " << W << " / " << w;
      }
  }
}

TEST(CmRowInterpolator, RefusesTablesItCannotRead) {
  std::mt19937 rng(31);
  RandomTable t(9, 6, rng);
  CmRowInterpolator rows;
  // The object first accepts a good table, so each refusal below must also put that earlier table
  // out of use.
  EXPECT_TRUE(rows.Set(t.lut, t.nodes.data()));
  EXPECT_FALSE(rows.Set(t.lut, nullptr));
  struct Case {
    const char* what;
    void (*spoil)(CmLut&);
  };
  // Each case breaks one rule on a grid of nine, where index 4 is an inner coordinate and index 8
  // the last.
  const Case cases[] = {
      {"coordinates not rising", [](CmLut& l) { l.coord1[4] = l.coord1[3]; }},
      {"last coordinate not 255", [](CmLut& l) { l.coord2[8] = 254; }},
      {"four axes", [](CmLut& l) { l.gridCount3 = 2; }},
      {"17 outputs", [](CmLut& l) { l.outputCount = 17; }},
      {"no outputs", [](CmLut& l) { l.outputCount = 0; }},
      {"one node", [](CmLut& l) { l.gridCount0 = 1; }},
  };
  for (const Case& c : cases) {
    CmLut bad = t.lut;
    c.spoil(bad);
    EXPECT_FALSE(rows.Set(bad, t.nodes.data())) << c.what;
    uint8_t out[16] = {};
    // The node bytes merely stand in for one four-byte pixel; what matters is that out keeps its
    // zero.
    rows.Row(t.nodes.data(), 1, out);  // a refused table converts nothing
    EXPECT_EQ(out[0], 0) << c.what;
  }
}

}  // namespace
}  // namespace kv::tone
