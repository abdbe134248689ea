// The stages of the pipeline: noise reduction, magnification by 2 and 3,
// sharpening, soft focus and grain texture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>

#include "job/enhance/enh_internal.h"
#include "job/enhance/enh_noise.h"
#include "job/enhance/enh_special.h"
#include "job/enhance/enh_zoom.h"
#include "job/enhance/tests/enh_fixture.h"
#include "platform/memory/kvmemory.h"
#include "platform/memory/kvmemory_control.h"

namespace {

using namespace enhtest;
using namespace kv::photo;

// Exercises an image enhancement pipeline in two ways: some tests call a single step directly,
// others build a whole image through Staged, where Build sets up the stages from a _QfxInfo, Place
// then hands over the source, and a render helper finally reads the output. Noise lines are
// checked against RefSmooth, a slow reference working on the same NoiseWindow. The later
// EnhanceChains tests walk the shared kChains table and compare renders of one image cut
// differently, in other pixel formats, or with an allocation made to fail. The destination height
// steers the magnification: here three times the source height gives factor 2 and ten times gives
// factor 3.
int32_t Factor2Height(int32_t h) { return 3 * h; }

TEST(EnhanceZoom, FactorTwoKeepsEverySourcePixel) {
  Rgb photo = SyntheticPhoto(31, 17, 8);
  for (_QfxInfo q : {Qfx(1, -1, -1, 0, 0), Qfx(1, -1, 0, 0, 0), Qfx(1, -1, 0, 5, 0), Qfx(1, -1, 0, 10, 0),
                     Qfx(1, 1, 0, 10, 1)}) {
    Staged run;
    Picture src = Encode(photo, 2);
    ASSERT_EQ(run.Build(q, src, 1, Factor2Height(17), q.nKind == -1 ? 0 : 1), 0);
    ASSERT_EQ(run.factor, 2);
    ASSERT_EQ(run.Place(src), 0);
    // Factor 2 puts new samples only between source pixels, so 31 by 17 becomes 2 * 31 - 1 = 61 by
    // 2 * 17 - 1 = 33, and source pixel (x, y) lands on (2x, 2y).
    Rgb out = RenderWhole(run.image, 61, 33, 2);
    // The last setting corrects colour and reduces noise, so its source pixels may change; for it
    // only the agreement between the different cuts is checked.
    bool plain = q.nColorMode == -1;
    for (int32_t y = 0; y < 17 && plain; ++y)
      for (int32_t x = 0; x < 31; ++x)
        ASSERT_EQ(std::memcmp(out.At(2 * x, 2 * y), photo.At(x, y), 3), 0) << x << "," << y;
    // One-row strips and random tiles must reproduce the single large render, so no pixel may
    // depend on which rectangle it was asked for in.
    EXPECT_EQ(RenderStrips(run.image, 61, 33, 2, 1).px, out.px);
    EXPECT_EQ(RenderRandom(run.image, 61, 33, 2, 3).px, out.px);
  }
}

// A one-row grey picture with the given levels.
Picture Row(std::initializer_list<int> levels) {
  Rgb rgb{static_cast<int32_t>(levels.size()), 1, {}};
  // The level goes in three times, once per channel, which keeps the pixel grey.
  for (int v : levels) rgb.px.insert(rgb.px.end(), 3, static_cast<uint8_t>(v));
  return Encode(rgb, 1);
}

// Output column 3 lies halfway between source pixels 1 and 2. Kind -1 gives their plain mean, (100
// + 200) / 2 = 150. At strength 10, 175 fits inner weights of 0.875 each; with weights summing to
// one the outer two are -0.375, so {0, 0, 0, 255} would come to about -96 and must clamp to 0. The
// symmetric step {0, 0, 255, 255} gives 127.5, rounded up to 128.
TEST(EnhanceZoom, HalfSamplesOfTheKernelGroups) {
  struct Case {
    _QfxInfo q;
    std::initializer_list<int> row;
    int want;
  } cases[] = {
      {Qfx(1, -1, -1, 0, 0), {0, 100, 100, 0}, 100}, {Qfx(1, -1, 0, 0, 0), {0, 100, 100, 0}, 138},
      {Qfx(1, -1, 0, 5, 0), {0, 100, 100, 0}, 150},  {Qfx(1, -1, 0, 10, 0), {0, 100, 100, 0}, 175},
      {Qfx(1, -1, 0, 0, 0), {0, 0, 0, 255}, 0},      {Qfx(1, -1, 0, 10, 0), {0, 0, 0, 255}, 0},
      {Qfx(1, -1, 0, 5, 0), {0, 0, 255, 255}, 128},  {Qfx(1, -1, -1, 0, 0), {0, 0, 255, 255}, 128},
      {Qfx(1, -1, -1, 0, 0), {0, 100, 200, 0}, 150},
  };
  for (const Case& c : cases) {
    Staged run;
    Picture src = Row(c.row);
    ASSERT_EQ(run.Build(c.q, src, 1, 3, c.q.nKind == -1 ? 0 : 1), 0);
    ASSERT_EQ(run.factor, 2);
    ASSERT_EQ(run.Place(src), 0);
    Rgb out = RenderWhole(run.image, 7, 1, 1);
    EXPECT_EQ(out.At(3, 0)[0], c.want) << c.q.nKind << " " << c.q.nStrength;
  }
}

// Each source pixel s becomes a block of three columns centred on 3s + 1, with e the block's own
// source value and dx the offset from its centre. Column 5 is therefore dx = +1 of source 1, and
// column 6 is dx = -1 of source 2.
TEST(EnhanceZoom, FactorThreeWorkedValues) {
  Staged run;
  Picture src = Row({30, 60, 90, 120, 150});
  ASSERT_EQ(run.Build(Qfx(1, -1, -1, 0, 0), src, 1, 10, 0), 0);
  ASSERT_EQ(run.factor, 3);
  ASSERT_EQ(run.Place(src), 0);
  // The single source row becomes three output rows; the checks read the middle one, which lies on
  // the source row itself.
  Rgb out = RenderWhole(run.image, 15, 3, 1);
  // Dark: the cubic 78 at dx = -1 of e = 90 stays below e.
  EXPECT_EQ(out.At(6, 1)[0], 78);
  // The cubic 72 at dx = +1 of e = 60 is limited to e.
  EXPECT_EQ(out.At(5, 1)[0], 60);
  // Column 4 = 3 * 1 + 1 is the centre of source pixel 1, so it carries that pixel's value
  // unchanged.
  EXPECT_EQ(out.At(4, 1)[0], 60);
  Staged light;
  // The dark row raised by 100 throughout, so the cubic at column 5 is 72 + 100 = 172 against e =
  // 160. In the dark row the smaller value won; here the larger one does.
  Picture bright = Row({130, 160, 190, 220, 250});
  ASSERT_EQ(light.Build(Qfx(1, -1, -1, 0, 0), bright, 1, 10, 0), 0);
  ASSERT_EQ(light.Place(bright), 0);
  out = RenderWhole(light.image, 15, 3, 1);
  EXPECT_EQ(out.At(5, 1)[0], 172);  // light: the larger of cubic and e
}

TEST(EnhanceZoom, OnePixelSources) {
  Rgb one = Constant(1, 1, 12, 200, 77);
  // Heights 3 and 10 select factors 2 and 3 for a source one pixel high.
  for (int32_t destH : {3, 10}) {
    Staged run;
    Picture src = Encode(one, 8);
    ASSERT_EQ(run.Build(Qfx(1, -1, -1, 0, 0), src, 1, destH, 0), 0);
    // Factor 2 gives 2 * 1 - 1 = 1, as there is no second pixel to interpolate towards; factor 3
    // still gives a full block of 3.
    int32_t side = run.factor == 2 ? 1 : 3;
    ASSERT_EQ(run.dest.nWidth, side);
    ASSERT_EQ(run.Place(src), 0);
    Rgb out = RenderWhole(run.image, side, side, 8);
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x) EXPECT_TRUE(std::memcmp(out.At(x, y), one.px.data(), 3) == 0);
  }
}

// Rebuilds the classification from a pattern table and compares it for all 512 settings of the
// inner 3 by 3 cells, each with the outer ring all clear and all set.
TEST(EnhanceZoom, EdgeClassificationOfEveryInnerCode) {
  struct P {
    // The cells selected by mask must equal value exactly; cells outside the mask may be either.
    // The result is then code.
    int32_t mask, value, code, corner;  // corner: which extra condition
  };
  const P patterns[28] = {
      {0x764, 0x124, 450, 0},  {0x137, 0x124, 451, 0},  {0x731, 0x421, 1350, 0}, {0x467, 0x421, 1351, 0},
      {0x374, 0x034, 300, 0},  {0x176, 0x160, 301, 0},  {0x473, 0x430, 302, 0},  {0x671, 0x061, 303, 0},
      {0x366, 0x122, 600, 0},  {0x336, 0x224, 601, 0},  {0x633, 0x422, 602, 0},  {0x663, 0x221, 603, 0},
      {0x374, 0x340, 304, 0},  {0x176, 0x016, 305, 0},  {0x473, 0x043, 306, 0},  {0x671, 0x610, 307, 0},
      {0x366, 0x244, 604, 0},  {0x336, 0x112, 605, 0},  {0x633, 0x211, 606, 0},  {0x663, 0x442, 607, 0},
      {0x777, 0x117, 902, 1},  {0x777, 0x447, 903, 2},  {0x777, 0x711, 904, 3},  {0x777, 0x744, 905, 4},
      {0x777, 0x735, 452, 0},  {0x777, 0x567, 453, 0},  {0x777, 0x537, 1352, 0}, {0x777, 0x765, 1353, 0},
  };
  int matchedTwice = 0;
  for (int inner = 0; inner < 512; ++inner) {
    // Spreads nine bits over three hex digits, one per row with the top row first and the leftmost
    // cell as the digit's highest bit. Thus 0x124 is a diagonal from top right to bottom left.
    int32_t code = ((inner >> 6) & 7) << 8 | ((inner >> 3) & 7) << 4 | (inner & 7);
    for (uint8_t outer : {0, 1}) {
      uint8_t B[5][5];
      for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) B[r][c] = outer;
      for (int r = 1; r < 4; ++r)
        for (int c = 1; c < 4; ++c) B[r][c] = (code >> (4 * (3 - r) + (3 - c))) & 1;
      // Stays 0 when no pattern matches, which stands for no edge.
      int32_t want = 0;
      int matches = 0;
      for (const P& p : patterns) {
        if ((code & p.mask) != p.value) continue;
        bool ok = true;
        // The corner patterns also need two cells of the outer ring to be clear. With outer set to
        // 1 these cells are set, so codes 902 to 905 cannot result.
        if (p.corner == 1) ok = !B[0][3] && !B[3][0];
        if (p.corner == 2) ok = !B[0][1] && !B[3][4];
        if (p.corner == 3) ok = !B[1][0] && !B[4][3];
        if (p.corner == 4) ok = !B[1][4] && !B[4][1];
        // A later match overwrites an earlier one, so the order of the table is part of the
        // expected result.
        if (ok) want = p.code, ++matches;
      }
      // Counted for the clear ring only, so that each inner code enters the total once.
      if (outer == 0 && matches == 2) ++matchedTwice;
      EXPECT_EQ(kv::enh::ClassifyEdge(code, B), want) << std::hex << code << " outer " << int(outer);
    }
  }
  EXPECT_EQ(matchedTwice, 10);
  uint8_t zero[5][5] = {};
  // A code matching two patterns: 0x124 & 0x764 and 0x124 & 0x137 are both 0x124, so 450 and 451
  // both apply and the later one, 451, wins.
  EXPECT_EQ(kv::enh::ClassifyEdge(0x124, zero), 451);
  // A full square, a lone centre and a ring with a hole are not edges, nor are the straight
  // horizontal and vertical ones that follow.
  EXPECT_EQ(kv::enh::ClassifyEdge(0x777, zero), 0);
  EXPECT_EQ(kv::enh::ClassifyEdge(0x020, zero), 0);
  EXPECT_EQ(kv::enh::ClassifyEdge(0x757, zero), 0);
  for (int32_t straight : {0x333, 0x666, 0x444, 0x111, 0x077, 0x700, 0x007, 0x770})
    EXPECT_EQ(kv::enh::ClassifyEdge(straight, zero), 0) << std::hex << straight;
}

// The cases fit the larger side deciding: up to 499 gives routine 0, 500 to 999 gives 1, and 1000
// or more gives 2, whichever side it is.
TEST(EnhanceNoise, RoutineBySize) {
  using kv::enh::NoiseRoutineFor;
  EXPECT_EQ(NoiseRoutineFor(499, 400), 0);
  EXPECT_EQ(NoiseRoutineFor(500, 400), 1);
  EXPECT_EQ(NoiseRoutineFor(400, 500), 1);
  EXPECT_EQ(NoiseRoutineFor(999, 400), 1);
  EXPECT_EQ(NoiseRoutineFor(1000, 400), 2);
  EXPECT_EQ(NoiseRoutineFor(10, 1000), 2);
}

// Nine YC lines of n pixels, all (y, c1, c2), with one odd pixel.
struct NoiseWindow {
  std::vector<std::vector<int32_t>> rows;
  // Points into rows, with index 4 as the line being smoothed. Values may be changed in place, but
  // resizing a row would leave its pointer dangling, and a copied window would still point at the
  // rows of its source.
  const int32_t* ptr[9];
  explicit NoiseWindow(int32_t n, int32_t y, int32_t c1, int32_t c2) {
    rows.assign(9, std::vector<int32_t>(3 * static_cast<size_t>(n)));
    for (auto& r : rows)
      for (int32_t x = 0; x < n; ++x) r[3 * x] = y, r[3 * x + 1] = c1, r[3 * x + 2] = c2;
    for (int i = 0; i < 9; ++i) ptr[i] = rows[i].data();
  }
};

// Runs one routine over the window and returns its (y, c1, c2) triples; the RGB bytes it also
// writes are dropped, and c1 and c2 are working space.
template <int Kind>
std::vector<int32_t> Smooth(const NoiseWindow& w, int32_t n) {
  std::vector<int32_t> yc(3 * static_cast<size_t>(n)), c1(3 * n + 16), c2(3 * n + 16);
  std::vector<uint8_t> rgb(3 * static_cast<size_t>(n));
  kv::enh::NoiseLine<Kind>(w.ptr, n, rgb.data(), yc.data(), c1.data(), c2.data());
  return yc;
}

// A flat area's colour differences: the sum of the routine's box over 8,
// 47 or 78 (not the 9, 49 or 81 values it holds), truncated toward zero.
TEST(EnhanceNoise, FlatAreasTakeTheBoxSumOverTheRoutinesDivisor) {
  // Wide enough that column 10 is more than the largest reach of 4 away from both ends.
  const int32_t n = 21;
  NoiseWindow flat(n, 120, 100, -60);
  const struct {
    std::vector<int32_t> out;
    int32_t c1, c2;
  } routines[] = {
      {Smooth<0>(flat, n), 112, -67},  // 900 / 8, -540 / 8
      {Smooth<1>(flat, n), 104, -62},  // 4900 / 47, -2940 / 47
      {Smooth<2>(flat, n), 103, -62},  // 8100 / 78, -4860 / 78
  };
  for (size_t r = 0; r < std::size(routines); ++r) {
    const std::vector<int32_t>& out = routines[r].out;
    // A flat luminance survives the blend in RefSmooth: with Y = S = 120 the products give 56 and
    // 71, and (56 - 71 + 256) >> 1 = 120.
    EXPECT_EQ(out[3 * 10], 120) << "routine " << r;
    EXPECT_EQ(out[3 * 10 + 1], routines[r].c1) << "routine " << r;
    EXPECT_EQ(out[3 * 10 + 2], routines[r].c2) << "routine " << r;
    EXPECT_EQ(out[3 * 1 + 1], 100) << "routine " << r;  // the first four pass through
  }
}

TEST(EnhanceNoise, SpecksTakeTheMedianAndDisappear) {
  const int32_t n = 21;
  NoiseWindow speck(n, 120, 20, -10);
  // The speck stretches the range to 90 - 20 = 70, above the limit of 32, so the median is taken
  // instead of the box mean. Its own smoothed value, (24 * 90 + 8 * 20) >> 5 = 72, is a single
  // outlier among values of 20.
  speck.rows[4][3 * 10 + 1] = 90;  // a coloured speck
  auto out = Smooth<2>(speck, n);
  EXPECT_EQ(out[3 * 10 + 1], 20);  // the median of its neighbourhood
  auto small = Smooth<0>(speck, n);
  EXPECT_EQ(small[3 * 10 + 1], 20);
  auto medium = Smooth<1>(speck, n);
  EXPECT_EQ(medium[3 * 10 + 1], 20);
}

// The smoothing of one pixel, written out plainly.
int32_t RefSmooth(const NoiseWindow& w, int kind, int32_t x, int ch) {
  // Reads channel k, with r counted from the centre line and c an absolute column. Nothing is
  // bounds checked, so callers must keep x at least 4 columns from both ends for the largest
  // routine.
  auto at = [&](int r, int32_t c, int k) { return w.rows[4 + r][3 * c + k]; };
  // 0 averages along the diagonal from lower left to upper right, 1 along the other one, and 2
  // takes the weighted mean. Kind 1 has no gradient step and stays at 2.
  int dir = 2;
  if (kind == 0) {
    int32_t g1 = std::abs(at(0, x - 1, 0) + at(-1, x, 0) - at(1, x, 0) - at(0, x + 1, 0));
    int32_t g2 = std::abs(at(0, x + 1, 0) + at(-1, x, 0) - at(1, x, 0) - at(0, x - 1, 0));
    // A diagonal is chosen when the difference across it is the larger of the two and exceeds 64;
    // a tie or a weak gradient falls back to the weighted mean.
    dir = (g2 < g1 && g1 > 64) ? 0 : (g1 < g2 && g2 > 64) ? 1 : 2;
  } else if (kind == 2) {
    int32_t g1 = std::abs(at(-1, x, 0) + at(0, x - 1, 0) + at(1, x - 2, 0) + at(-2, x + 1, 0) - at(1, x, 0) -
                          at(0, x + 1, 0) - at(2, x - 1, 0) - at(-1, x + 2, 0));
    int32_t g2 = std::abs(at(-1, x, 0) + at(0, x + 1, 0) + at(-2, x - 1, 0) + at(1, x + 2, 0) - at(1, x, 0) -
                          at(0, x - 1, 0) - at(2, x + 1, 0) - at(-1, x - 2, 0));
    dir = (g2 < g1 && g1 > 64) ? 0 : (g1 < g2 && g2 > 64) ? 1 : 2;
  }
  auto smooth = [&](int k) {
    if (dir == 0) return (at(1, x - 1, k) + at(-1, x + 1, k) + at(0, x, k)) / 3;
    if (dir == 1) return (at(-1, x - 1, k) + at(1, x + 1, k) + at(0, x, k)) / 3;
    int32_t s = 0;
    for (int r = -1; r <= 1; ++r)
      for (int d = -1; d <= 1; ++d)
        if (r || d) s += at(r, x + d, k);
    // The weights are 24 for the centre and 1 for each of 8 neighbours, 32 together. The shift
    // rounds negative colour differences down, where a division would truncate toward zero: -33 >>
    // 5 is -2, but -33 / 32 is -1.
    return (24 * at(0, x, k) + s) >> 5;
  };
  if (ch == 0) {
    int32_t Y = at(0, x, 0), S = smooth(0);
    // Apart from rounding, the two products differ by Y + S - 255, so the result is close to the
    // mean of Y and S. For Y = 200 and S = 100 it is (78 - 33 + 256) >> 1 = 150. The integer steps
    // must stay as they are for an exact match.
    return (((Y * S + 128) / 255) - (((255 - S) * (255 - Y) + 128) / 255) + 256) >> 1;
  }
  std::vector<int32_t> grid;
  int half = kind == 0 ? 1 : kind == 1 ? 3 : 4;
  for (int r = -half; r <= half; ++r)
    for (int d = -half; d <= half; ++d) {
      // Kind 0 samples the 8 direct neighbours, kind 1 the 16 cells at odd offsets up to 3, and
      // kind 2 the 24 cells at even offsets up to 4 without the centre.
      bool on = kind == 0 ? (r || d) : kind == 1 ? (r % 2 != 0 && d % 2 != 0) : (r % 2 == 0 && d % 2 == 0 && (r || d));
      if (on) grid.push_back(at(r, x + d, ch));
    }
  // The range starts from the centre value, so a lone odd pixel widens it even where its
  // neighbours agree.
  int32_t lo = at(0, x, ch), hi = lo;
  for (int32_t v : grid) lo = std::min(lo, v), hi = std::max(hi, v);
  if (hi - lo <= 32) {
    int32_t box = 0;
    for (int r = -half; r <= half; ++r)
      for (int d = -half; d <= half; ++d) box += at(r, x + d, ch);
    // The smoothed value replaces the centre in the full box, which includes the cells the sparse
    // grid skips.
    return (box - at(0, x, ch) + smooth(ch)) / (kind == 0 ? 8 : kind == 1 ? 47 : 78);
  }
  // The smoothed centre makes the count odd, 9, 17 or 25, so the sorted list has one true middle
  // element.
  grid.push_back(smooth(ch));
  std::sort(grid.begin(), grid.end());
  return grid[grid.size() / 2];
}

TEST(EnhanceNoise, RoutinesAgreeWithThePlainDescription) {
  std::mt19937 rng(5);
  const int32_t n = 40;
  for (int trial = 0; trial < 60; ++trial) {
    // Spreads 6 and 20 keep the colour range at 19 or less, which forces the box mean; a spread of
    // 120 can pass 32 and so reaches the median as well.
    int spread = trial % 3 == 0 ? 6 : trial % 3 == 1 ? 20 : 120;
    NoiseWindow w(n, 0, 0, 0);
    for (auto& r : w.rows)
      for (int32_t x = 0; x < n; ++x) {
        r[3 * x] = static_cast<int32_t>(rng() % 256);
        r[3 * x + 1] = static_cast<int32_t>(rng() % spread) - spread / 2;
        r[3 * x + 2] = static_cast<int32_t>(rng() % spread) - spread / 3;
      }
    for (int kind = 0; kind < 3; ++kind) {
      auto got = kind == 0 ? Smooth<0>(w, n) : kind == 1 ? Smooth<1>(w, n) : Smooth<2>(w, n);
      // The reference reads up to 4 columns to either side, so for n = 40 the columns 4 to 35 can
      // be compared.
      for (int32_t x = 4; x <= n - 5; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(got[3 * x + ch], RefSmooth(w, kind, x, ch)) << "kind " << kind << " x " << x << " ch " << ch;
    }
  }
}

TEST(EnhanceNoise, TheRightEdgeRepeatsIntoEveryColumnRead) {
  // The image's last columns are smoothed as if the picture went on with
  // copies of its last column: like the same picture made wider that way.
  Rgb narrow = SyntheticPhoto(30, 20, 12);
  // Both widths are below 500, so the same noise routine runs on both pictures; another one would
  // break the comparison.
  Rgb wide{36, 20, std::vector<uint8_t>(36 * 20 * 3)};
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 36; ++x) std::memcpy(wide.At(x, y), narrow.At(std::min(x, 29), y), 3);
  Rgb out[2];
  for (int i = 0; i < 2; ++i) {
    const Rgb& pic = i == 0 ? narrow : wide;
    Staged run;
    Picture src = Encode(pic, 1);
    ASSERT_EQ(run.Build(Qfx(1, -1, -1, 0, 1), src), 0);
    ASSERT_EQ(run.Place(src), 0);
    out[i] = RenderWhole(run.image, pic.width, 20, 1);
  }
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(std::memcmp(out[0].At(x, y), out[1].At(x, y), 3), 0) << x << "," << y;
  int changed = 0;  // the last column is smoothed
  // Without this count the comparison would also hold if the last column were merely copied
  // through.
  for (int32_t y = 0; y < 20; ++y) changed += std::memcmp(out[0].At(29, y), narrow.At(29, y), 3) != 0;
  EXPECT_GT(changed, 5);
}

TEST(EnhanceNoise, DiagonalEdgesAreSmoothedAlongThemOnly) {
  // A falling diagonal edge of luminance: dark above-right, light below-left.
  const int32_t n = 21;
  NoiseWindow w(n, 0, 0, 0);
  // The diagonal through the centre is 40 itself, with 200 starting below it. For the large
  // routine this gives g1 = 0 and g2 = 640, so it averages along the falling diagonal.
  for (int r = 0; r < 9; ++r)
    for (int32_t x = 0; x < n; ++x) w.rows[r][3 * x] = (x - 10) < (r - 4) ? 200 : 40;
  auto large = Smooth<2>(w, n);
  auto medium = Smooth<1>(w, n);
  // At the centre the large routine averages along the diagonal (40, 40, 40):
  // S = 40 keeps Y = 40; the weighted mean of the medium routine mixes in 200.
  int32_t Y = 40, S = 40;
  // Comes to (6 - 181 + 256) >> 1 = 40, the pixel's own value.
  int32_t along = (((Y * S + 128) / 255) - (((255 - S) * (255 - Y) + 128) / 255) + 256) >> 1;
  EXPECT_EQ(large[3 * 10], along);
  // Three of the eight neighbours are 200, so the weighted mean is (24 * 40 + 800) >> 5 = 55, and
  // blending it with 40 gives 48.
  EXPECT_NE(medium[3 * 10], along);
}

TEST(EnhanceSpecial, SoftFocusLightensDarkPixelsOnly) {
  Rgb img = Constant(20, 20, 200, 200, 200);
  std::memset(img.At(10, 10), 20, 3);   // dark pixel in a light area
  Rgb dark = Constant(20, 20, 30, 30, 30);
  std::memset(dark.At(10, 10), 240, 3);  // light pixel in a dark area
  for (int32_t strength : {0, 5, 10}) {
    for (const Rgb* pic : {&img, &dark}) {
      Staged run;
      Picture src = Encode(*pic, 1);
      ASSERT_EQ(run.Build(Qfx(1, -1, 1, strength, 0), src), 0);
      ASSERT_EQ(run.Place(src), 0);
      Rgb out = RenderWhole(run.image, 20, 20, 1);
      if (pic == &img) {
        EXPECT_GT(out.At(10, 10)[0], 20);
        EXPECT_EQ(out.At(3, 3)[0], 200);  // uniform parts unchanged
      } else {
        EXPECT_EQ(out.At(10, 10)[0], 240);
        EXPECT_EQ(out.At(3, 3)[0], 30);
      }
    }
  }
  // With strength 10 the dark pixel's own value does not enter its mean.
  Staged run;
  Picture src = Encode(img, 1);
  ASSERT_EQ(run.Build(Qfx(1, -1, 1, 10, 0), src), 0);
  ASSERT_EQ(run.Place(src), 0);
  EXPECT_EQ(RenderWhole(run.image, 20, 20, 1).At(10, 10)[0], 200);
}

TEST(EnhanceSpecial, GrainTextureIsAnchoredAndPeriodic) {
  // The expected map and contrast per case. For kind 2 the strengths 0, 5 and 10 go with contrasts
  // 20, 40 and 60, while destination heights of 1, 3 and 10 times the source's 140 go with maps 3,
  // 2 and 1. The kind 3 case expects map 4.
  struct Case {
    int32_t kind, strength, destH;
    uint32_t id;
    int32_t contrast;
  } cases[] = {{2, 0, 140, 3, 20}, {2, 5, 420, 2, 40}, {2, 10, 1400, 1, 60}, {3, 5, 140, 4, 40}};
  Rgb photo = SyntheticPhoto(300, 140, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.kind == 2)
      ServeMaps({{1, 128}, {2, 128}, {3, 128}});
    else
      ServeMaps({{4, 256}});
    Staged run;
    Picture src = Encode(photo, 4, true);
    // Mode 0 leaves the image at its own size, so the destination height affects the choice of map
    // but not the 300 by 140 output.
    ASSERT_EQ(run.Build(Qfx(1, -1, c.kind, c.strength, 0), src, 0, c.destH), 0);
    ASSERT_EQ(run.Place(src), 0);
    uint8_t curve[256];
    kv::photo::Pc4_MakeContrastTable(c.contrast, 0, 187.0, curve);
    // Rendering in random tiles shows that the grain follows picture coordinates; grain starting
    // afresh in each rectangle would not match MapValue at (x, y).
    Rgb out = RenderRandom(run.image, 300, 140, 4, c.id);
    for (int32_t y = 0; y < 140; ++y)
      for (int32_t x = 0; x < 300; ++x) {
        // A curve value of 220 is neutral: 240 adds 10 and 180 takes away 20. The same offset goes
        // to all three channels before clamping.
        int32_t h = (curve[MapValue(c.id, x, y)] - 220) >> 1;
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(out.At(x, y)[ch], std::clamp(photo.At(x, y)[ch] + h, 0, 255)) << x << "," << y;
      }
  }
}

TEST(EnhanceSpecial, SharpeningRaisesEdgesAndKeepsFlatAreas) {
  Rgb img = Constant(30, 30, 100, 100, 100);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 15; x < 30; ++x) std::memset(img.At(x, y), 160, 3);
  Staged run;
  Picture src = Encode(img, 1);
  ASSERT_EQ(run.Build(Qfx(1, -1, 0, 10, 0), src), 0);
  ASSERT_EQ(run.Place(src), 0);
  Rgb out = RenderWhole(run.image, 30, 30, 1);
  EXPECT_LT(out.At(14, 10)[0], 100);  // undershoot where the gradient looks ahead to the step
  // Column 15 has only 160 ahead of it, so it keeps its value although 100 lies just to its left.
  EXPECT_EQ(out.At(15, 10)[0], 160);
  EXPECT_EQ(out.At(5, 10)[0], 100);
  EXPECT_EQ(out.At(25, 10)[0], 160);
}

// Declared ahead because the rectangle test below uses it before its definition beside kChains.
int32_t EnhanceFlag(const _QfxInfo& q);

// Checks how far each stage widens or narrows a rectangle. For x2 to source, columns 6 to 9 need 6
// / 2 - 1 = 2 up to 9 / 2 + 3 = 7. The other way, source columns 0 to 9 yield 2 * (0 + 1) = 2 up
// to 2 * (9 - 2) + 1 = 15. Sharpening costs 2 pixels a side and noise reduction 4 more, which
// leaves nothing of 8 rows.
TEST(EnhanceChains, RectanglesMapThroughTheChain) {
  struct Case {
    const char* name;
    _QfxInfo q;
    int32_t mode, destH;
    bool toSource;
    // Left, top, right and bottom, with the last column and row included: {0, 0, 18, 14} is the
    // whole 19 by 15 output of the 10 by 8 source.
    int32_t in[4], out[4];
    int result;
  } cases[] = {
      {"x2 to source", Qfx(1, -1, -1, 0, 0), 1, 24, true, {0, 0, 18, 14}, {0, 0, 9, 7}, 0},
      {"x2 to source inside", Qfx(1, -1, -1, 0, 0), 1, 24, true, {6, 4, 9, 7}, {2, 1, 7, 6}, 0},
      {"x2 from source", Qfx(1, -1, -1, 0, 0), 1, 24, false, {0, 0, 7, 5}, {2, 2, 11, 7}, 0},
      {"x2 from the whole source", Qfx(1, -1, -1, 0, 0), 1, 24, false, {0, 0, 9, 7}, {2, 2, 15, 11}, 0},
      {"x2 from too little", Qfx(1, -1, -1, 0, 0), 1, 24, false, {3, 3, 4, 4}, {}, -1},
      {"x3 from source", Qfx(1, -1, -1, 0, 0), 1, 80, false, {0, 0, 9, 7}, {6, 6, 23, 17}, 0},
      {"sharpen to source", Qfx(1, 0, 0, 5, 0), 0, 0, true, {0, 0, 3, 3}, {0, 0, 5, 5}, 0},
      {"sharpen from source", Qfx(1, 0, 0, 5, 0), 0, 0, false, {0, 0, 9, 7}, {2, 2, 7, 5}, 0},
      {"noise and sharpen from source", Qfx(1, 0, 0, 5, 1), 0, 0, false, {0, 0, 9, 7}, {6, 6, 3, 1}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Staged run;
    Picture src = Encode(SyntheticPhoto(10, 8, 1), 1);
    ASSERT_EQ(run.Build(c.q, src, c.mode, c.destH, EnhanceFlag(c.q)), 0);
    // The mapping writes its result over the corners passed in, so it works on a copy of the
    // constant case.
    int32_t r[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    EXPECT_EQ(kv::enh::MapRectThroughPipeline(run.image, c.toSource, &r[0], &r[1], &r[2], &r[3]), c.result);
    // With -1 the rectangle is empty, and its corners are not compared.
    if (c.result == 0) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], c.out[i]) << i;
    }
  }
}

struct Chain {
  const char* name;
  _QfxInfo q;
  int32_t width, height;
  int32_t mode, destH;  // destH 0: the source's
};

// Widths 520 and 1003 are there to reach the medium and large noise routines. For magnification,
// destination height 39 is 3 * 13 for factor 2 and 110 is 10 * 11 for factor 3.
const Chain kChains[] = {
    {"noise small + colour", Qfx(1, 0, -1, 0, 1, 7), 41, 29, 0, 0},
    {"noise medium", Qfx(1, 1, -1, 0, 1), 520, 14, 0, 0},
    {"noise large", Qfx(1, 2, -1, 0, 1, 3), 1003, 11, 0, 0},
    {"sharpen", Qfx(1, -1, 0, 10, 0), 37, 23, 0, 0},
    {"colour + sharpen", Qfx(1, 0, 0, 5, 0, 4), 37, 23, 0, 0},
    {"noise + colour + sharpen", Qfx(1, 1, 0, 0, 1), 37, 23, 0, 0},
    {"soft focus", Qfx(1, 0, 1, 0, 0), 37, 23, 0, 0},
    {"soft focus 10", Qfx(1, -1, 1, 10, 0), 37, 23, 0, 0},
    {"texture", Qfx(1, 0, 2, 5, 0), 37, 23, 0, 0},
    {"x2", Qfx(1, -1, -1, 0, 0), 23, 13, 1, 39},
    {"x2 sharp 10 + colour", Qfx(1, 0, 0, 10, 0), 23, 13, 1, 39},
    {"x2 + noise", Qfx(1, 2, 0, 5, 1), 23, 13, 1, 39},
    {"x3", Qfx(1, -1, -1, 0, 0), 17, 11, 1, 110},
    {"x3 sharp 5 + colour", Qfx(1, 1, 0, 5, 0), 17, 11, 1, 110},
    {"x3 + noise", Qfx(1, 0, -1, 0, 1), 17, 11, 1, 110},
};

// Gives 0 only when colour correction, kind and noise reduction are all off, which leaves plain
// magnification at most.
int32_t EnhanceFlag(const _QfxInfo& q) { return q.nColorMode == -1 && q.nKind == -1 && !q.nNoise ? 0 : 1; }

TEST(EnhanceChains, StripsAndRectanglesGiveTheSameBytes) {
  ServeMaps({{1, 128}, {2, 128}, {3, 128}});
  for (const Chain& c : kChains)
    for (bool poison : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (poison ? " poisoned" : ""));
      // An engine-wide switch rather than a property of the image, so it is set before Build and
      // turned off again after the renders.
      kv::enh::SetPoisonBlocksForTests(poison);
      Rgb photo = SyntheticPhoto(c.width, c.height, 21);
      Staged run;
      Picture src = Encode(photo, 2, true);
      ASSERT_EQ(run.Build(c.q, src, c.mode, c.destH, EnhanceFlag(c.q)), 0);
      ASSERT_EQ(run.Place(src), 0);
      const int32_t w = run.dest.nWidth, h = run.dest.nHeight;
      Rgb whole = RenderWhole(run.image, w, h, 2);
      // Guards against a chain that silently does nothing, for which the comparisons below would
      // hold trivially.
      EXPECT_NE(whole.px, photo.px);
      EXPECT_EQ(RenderStrips(run.image, w, h, 2, 1).px, whole.px);
      EXPECT_EQ(RenderStrips(run.image, w, h, 2, 4).px, whole.px);
      EXPECT_EQ(RenderRandom(run.image, w, h, 2, 5).px, whole.px);
      kv::enh::SetPoisonBlocksForTests(false);
    }
}

TEST(EnhanceChains, EveryFormatGivesTheSameColours) {
  ServeMaps({{1, 128}, {2, 128}, {3, 128}});
  for (const Chain& c : kChains) {
    // Leaves out the 520 and 1003 wide chains, so of the noise routines only the small one runs
    // here.
    if (c.width > 100) continue;
    SCOPED_TRACE(c.name);
    Rgb photo = SyntheticPhoto(c.width, c.height, 31);
    Rgb first;
    // Format 1 has to come first, since its output is the reference for the other three.
    for (int32_t format : {1, 2, 4, 8}) {
      Staged run;
      Picture src = Encode(photo, format, format == 4);
      ASSERT_EQ(run.Build(c.q, src, c.mode, c.destH, EnhanceFlag(c.q)), 0);
      ASSERT_EQ(run.Place(src), 0);
      Rgb out = RenderRandom(run.image, run.dest.nWidth, run.dest.nHeight, format, 9);
      if (format == 1)
        first = out;
      else
        EXPECT_EQ(out.px, first.px) << "format " << format;
    }
  }
}

// A constant image comes out constant: every pixel alike, except that
// noise reduction passes the image's first four columns through and gives
// the flat area right of them its colour differences' gain (every row
// alike, and at the image's own size each of the two parts constant).
TEST(EnhanceChains, ConstantImagesStayConstant) {
  // No maps are needed, because the texture chain is skipped below.
  ServeMaps({});
  for (const Chain& c : kChains) {
    if (c.q.nKind == 2) continue;  // the grain is the point of the texture
    SCOPED_TRACE(c.name);
    Staged run;
    Picture src = Encode(Constant(c.width, c.height, 90, 140, 200), 1);
    ASSERT_EQ(run.Build(c.q, src, c.mode, c.destH, EnhanceFlag(c.q)), 0);
    ASSERT_EQ(run.Place(src), 0);
    Rgb out = RenderWhole(run.image, run.dest.nWidth, run.dest.nHeight, 1);
    const size_t row = 3 * static_cast<size_t>(run.dest.nWidth);
    // Compares every later row with the first, so the checks within a row need to look at the
    // first row only.
    for (size_t i = row; i < out.px.size(); ++i) ASSERT_EQ(out.px[i], out.px[i % row]) << "byte " << i;
    if (c.q.nNoise) {
      if (run.factor == 1) {
        // Byte 12 is column 4, the first smoothed one. Columns 0 to 3 are compared with column 0
        // and the rest with column 4.
        for (size_t i = 3; i < row; i += 3)
          ASSERT_EQ(std::memcmp(&out.px[i], &out.px[i < 12 ? 0 : 12], 3), 0) << "column " << i / 3;
        EXPECT_NE(std::memcmp(&out.px[0], &out.px[12], 3), 0) << "the gain of the flat area";
      }
      continue;
    }
    for (size_t i = 3; i < out.px.size(); i += 3) ASSERT_EQ(std::memcmp(&out.px[i], &out.px[0], 3), 0) << i / 3;
    if (c.q.nColorMode == -1 && !c.q.nNoise) {
      // Without correction the colour itself is kept (sharpening makes the
      // round trip through luminance and colour differences).
      EXPECT_EQ(out.px[0], 90);
      EXPECT_EQ(out.px[2], 200);
      if (c.q.nKind != 0) {
        EXPECT_EQ(out.px[1], 140);
      }
    }
  }
}

// The whole life of a staged image with the n-th allocation failing.
bool StagedWithFailure(unsigned n, const Chain& c, const Picture& src) {
  // Taken before the image exists; the inner scope destroys it again before the count is compared.
  size_t before = kv::LiveGlobalBlocks();
  int r;
  {
    Staged run;
    kv::FailNthAllocation(n);
    r = run.Build(c.q, src, c.mode, c.destH, EnhanceFlag(c.q));
    if (r == 0) r = run.Place(src);
    Picture dst = Blank(run.dest.nWidth, run.dest.nHeight, 2);
    if (r == 0) r = EnhanceRenderRect(run.image, 0, 0, 0, 0, &dst.info, dst.bits.data(), 0, 0);
  }
  // Once the chosen allocation has failed nothing is pending any more. If it is still pending, the
  // run needed fewer than n allocations and should have succeeded.
  bool failed = !kv::AllocationFailurePending();
  // Disarms a failure that was not used up, which would otherwise strike a later allocation.
  kv::FailNthAllocation(0);
  // A failed allocation must surface as result 7 from whichever of the three steps met it.
  EXPECT_EQ(r, failed ? 7 : 0) << c.name << " allocation " << n;
  EXPECT_EQ(kv::LiveGlobalBlocks(), before) << c.name << " allocation " << n;
  return failed;
}

TEST(EnhanceChains, EveryStageAllocationFailsCleanly) {
  ServeMaps({{1, 128}, {2, 128}, {3, 128}});
  for (const Chain& c : kChains) {
    if (c.width > 100) continue;
    Picture src = Encode(SyntheticPhoto(c.width, c.height, 2), 2, true);
    unsigned n = 1;
    while (StagedWithFailure(n, c, src)) ++n;
    // Ending above 4 means at least four allocations were made to fail, so the loop did not stop
    // at once for want of counted allocations.
    EXPECT_GT(n, 4u) << c.name;
  }
}

}  // namespace
