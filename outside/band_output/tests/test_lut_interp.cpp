// The band output's tetrahedral interpolation: the four-lane form and the
// row form (vector gathers where the processor has them) against the
// per-output reference, over random tables and colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "outside/band_output/lut_interp.h"

namespace {

// A record over a random table: uneven grids (0 and 255 at the ends,
// strictly rising nodes between) and nodes that are often 0 or 255.
struct RandomLut {
  kv::tone::CmLut lut{};
  std::vector<uint8_t> table;
  RandomLut(int grid, int outputs, std::mt19937& rng) {
    lut.outputCount = outputs;
    lut.gridCount0 = lut.gridCount1 = lut.gridCount2 = grid;
    lut.gridCount3 = 1;
    for (uint8_t* c : {lut.coord0, lut.coord1, lut.coord2}) {
      std::vector<int> inner;
      while (int(inner.size()) < grid - 2) {
        const int v = 1 + int(rng() % 254);
        if (std::find(inner.begin(), inner.end(), v) == inner.end()) inner.push_back(v);
      }
      std::sort(inner.begin(), inner.end());
      c[0] = 0;
      for (int i = 0; i < grid - 2; ++i) c[i + 1] = uint8_t(inner[size_t(i)]);
      c[grid - 1] = 255;
    }
    table.resize(size_t(grid) * grid * grid * size_t(outputs));
    for (uint8_t& b : table) b = uint8_t(rng() % 3 == 0 ? 255 * (rng() & 1) : rng());
    lut.table = table.data();
  }
};

uint32_t Packed(const uint8_t ref[4]) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= uint32_t(ref[k]) << (8 * k);
  return v;
}

const int kGrids[] = {2, 9, 17, 33, 64};

// Colours at the corners and along the edges of the cube (each component
// 0, 1, 254 or 255, or one free level with the others at the ends).
std::vector<uint32_t> EdgeColours() {
  const int ends[] = {0, 1, 254, 255};
  std::vector<uint32_t> v;
  for (int r : ends)
    for (int g : ends)
      for (int b : ends) v.push_back(uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b));
  for (int free = 0; free < 256; ++free)
    for (int a : {0, 255})
      for (int b : {0, 255}) {
        v.push_back(uint32_t(free) << 16 | uint32_t(a) << 8 | uint32_t(b));
        v.push_back(uint32_t(a) << 16 | uint32_t(free) << 8 | uint32_t(b));
        v.push_back(uint32_t(a) << 16 | uint32_t(b) << 8 | uint32_t(free));
      }
  for (int grey = 0; grey < 256; ++grey) v.push_back(uint32_t(grey) * 0x010101u);
  return v;
}

TEST(LutInterpolator, FourLanesMatchThePerOutputSums) {
  std::mt19937 rng(5);
  const std::vector<uint32_t> edges = EdgeColours();
  for (int grid : kGrids) {
    RandomLut t(grid, 4, rng);
    kvband::LutInterpolator in;
    ASSERT_TRUE(in.Set(t.lut));
    std::vector<uint32_t> colours = edges;
    for (int i = 0; i < 30000; ++i) colours.push_back(rng() & 0xFFFFFF);
    for (uint32_t c : colours) {
      const int c0 = int(c >> 16), c1 = int(c >> 8 & 255), c2 = int(c & 255);
      uint8_t ref[4];
      in.At(c0, c1, c2, ref);
      ASSERT_EQ(in.At4(c0, c1, c2), Packed(ref)) << grid << ": " << c0 << " " << c1 << " " << c2;
    }
  }
}

// Rows of every short length (the vector steps and the scalar tail), a long
// one with an odd tail, runs of one colour and the unused fourth byte set,
// each converted row against the reference row and At4 pixel by pixel.
TEST(LutInterpolator, RowsMatchTheReference) {
  std::mt19937 rng(11);
  const std::vector<uint32_t> edges = EdgeColours();
  for (int grid : kGrids) {
    RandomLut t(grid, 4, rng);
    kvband::LutInterpolator in;
    ASSERT_TRUE(in.Set(t.lut));
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
      ASSERT_TRUE(in.Vectorised());
    }
#endif
    std::vector<int32_t> lengths;
    for (int32_t n = 0; n <= 40; ++n) lengths.push_back(n);
    lengths.push_back(5953);
    lengths.push_back(int32_t(edges.size()));
    for (int32_t n : lengths) {
      std::vector<uint8_t> row(size_t(n) * 4);
      for (int32_t x = 0; x < n; ++x) {
        uint32_t c = n == int32_t(edges.size()) ? edges[size_t(x)] : rng() & 0xFFFFFF;
        if (x > 0 && rng() % 4 == 0) c = uint32_t(row[size_t(x - 1) * 4 + 2]) << 16 |
                                         uint32_t(row[size_t(x - 1) * 4 + 1]) << 8 | row[size_t(x - 1) * 4];
        row[size_t(x) * 4] = uint8_t(c);
        row[size_t(x) * 4 + 1] = uint8_t(c >> 8);
        row[size_t(x) * 4 + 2] = uint8_t(c >> 16);
        row[size_t(x) * 4 + 3] = uint8_t(rng());
      }
      std::vector<uint8_t> fast(4 * size_t(n) + 4, 0xA5), slow(4 * size_t(n) + 4, 0x5A);
      uint8_t* const f[4] = {fast.data(), fast.data() + n, fast.data() + 2 * n, fast.data() + 3 * n};
      uint8_t* const s[4] = {slow.data(), slow.data() + n, slow.data() + 2 * n, slow.data() + 3 * n};
      in.GreyRow4(row.data(), n, f);
      in.GreyRow4Scalar(row.data(), n, s);
      ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + 4 * n, slow.begin())) << grid << ", length " << n;
      EXPECT_EQ(fast[4 * size_t(n)], 0xA5) << "written past the last line";
      for (int32_t x = 0; x < n; ++x) {
        const uint8_t* p = row.data() + size_t(x) * 4;
        const uint32_t want = ~in.At4(p[2], p[1], p[0]);
        for (int k = 0; k < 4; ++k) ASSERT_EQ(f[k][x], uint8_t(want >> (8 * k))) << grid << " " << n << " " << x;
      }
    }
  }
}

TEST(LutInterpolator, RefusesTablesItCannotRead) {
  std::mt19937 rng(3);
  RandomLut t(9, 4, rng);
  kvband::LutInterpolator in;
  EXPECT_TRUE(in.Set(t.lut));
  kv::tone::CmLut bad = t.lut;
  bad.coord1[4] = bad.coord1[3];  // not rising
  EXPECT_FALSE(in.Set(bad));
  bad = t.lut;
  bad.coord2[8] = 254;  // does not reach 255
  EXPECT_FALSE(in.Set(bad));
  bad = t.lut;
  bad.gridCount3 = 2;
  EXPECT_FALSE(in.Set(bad));
  bad = t.lut;
  bad.outputCount = 9;
  EXPECT_FALSE(in.Set(bad));
  bad = t.lut;
  bad.table = nullptr;
  EXPECT_FALSE(in.Set(bad));
}

}  // namespace
