// The one-bit colour kernel screening the lines of a call together, in
// each form the processor has, against its plain form line by line: the
// same output bytes (the bits before the start slot and after the last
// pixel included), the same error rows (spare cells included) and the same
// line continuity after every call, over random pictures, error rows, line
// counts, widths, start positions and slots, one and two tables, the input
// steps, thresholds beyond a byte and matrices narrower than the lanes'
// steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tone/ht_object.h"
#include "tone/tests/ht_fixture.h"

namespace {

using namespace kv::tone;
using namespace kv::tone::test;

std::map<int32_t, Bytes> Resources(int matrixWidth, int matrixHeight) {
  std::map<int32_t, Bytes> r;
  r[300] = IdList({301, 311, 312, 313, 314, 0xFFFF});
  r[301] = Grid(32);
  for (int e = 311; e <= 314; ++e) r[e] = Matrix(matrixWidth, matrixHeight);
  return r;
}

// A picture's line of four-byte pixels: runs of white, of full ink, of one
// colour, noise, and a photograph's smooth field with grain; the fourth
// byte picks the table.
void FillLine(std::mt19937& rng, uint8_t* v, size_t pixels) {
  size_t i = 0;
  while (i < pixels) {
    const int kind = static_cast<int>(rng() % 7);
    const size_t run = kind == 5 || kind == 6 ? 300 + rng() % 700 : 1 + rng() % 40;
    uint8_t level[3];
    for (uint8_t& l : level) l = static_cast<uint8_t>(rng());
    const double phase = rng() % 1000;
    for (size_t k = 0; k < run && i < pixels; ++k, ++i) {
      uint8_t* p = v + 4 * i;
      for (int ch = 0; ch < 3; ++ch) {
        if (kind == 6) {
          const double base = 128 + 90 * std::sin((static_cast<double>(i) + phase + 40 * ch) / 150.0);
          p[ch] = static_cast<uint8_t>(std::clamp(static_cast<int>(base) + static_cast<int>(rng() % 13) - 6, 0, 255));
        } else {
          p[ch] = kind == 0 || kind == 5 ? 255 : kind == 1 ? 0 : kind == 2 ? level[ch] : static_cast<uint8_t>(rng());
        }
      }
      p[3] = rng() % 4 ? 3 : 2;
    }
  }
}

// The thresholds as the object builds them (bytes), some beyond a byte and
// below 0 (the lanes then look them up another way), or those of small
// amounts lowered so that their dots, which spread farthest, are frequent.
enum class Thresholds { kAsBuilt, kWide, kLowForSmall, kWideLowForSmall };

// A form of the lines-together kernel, and whether the processor has it.
struct LinesForm {
  const char* name;
  bool (*have)();
  bool (*lines)(HalftoneObject& o, const uint8_t* const* in, uint8_t* const* out, int32_t planeStride,
                int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine);
};
const LinesForm kForms[] = {{"Registers512", ColourWavefrontKernels512, OneBitColourLinesWavefront512},
                            {"Registers256", ColourWavefrontKernels256, OneBitColourLinesWavefront256}};

void PrintTo(const LinesForm& form, std::ostream* os) { *os << form.name; }

class ColourWavefront : public ::testing::TestWithParam<LinesForm> {
 protected:
  void SetUp() override {
    if (!GetParam().have()) GTEST_SKIP() << "the processor has no vectors for the " << GetParam().name << " form";
  }
  // The lines of a call through the form, or one at a time (as a call of
  // the kernel screens them) where it does not take them.
  static void Screen(HalftoneObject& o, const uint8_t* const* in, uint8_t* const* out, int32_t planeStride,
                     int32_t startSlot, int32_t count, int32_t startX, int32_t lines, int32_t firstLine) {
    if (GetParam().lines(o, in, out, planeStride, startSlot, count, startX, lines, firstLine)) return;
    for (int32_t i = 0; i < lines; ++i)
      OneBitColourLine(o, HtLine{in[i], out[i], planeStride, startSlot, count, startX,
                                 static_cast<int32_t>(int64_t{firstLine} + i)});
  }
};

struct Case {
  const char* name;
  int x, y, scaleCode, width;
  bool twoTables;
  Thresholds thresholds;
  int matrixWidth, matrixHeight;
};

TEST_P(ColourWavefront, LinesTogetherMatchThePlainForm) {
  using Th = Thresholds;
  const Case cases[] = {
      {"one table", 720, 720, 0, 3001, false, Th::kAsBuilt, 64, 64},
      {"two tables", 720, 720, 0, 2500, true, Th::kAsBuilt, 64, 64},
      {"narrow", 720, 720, 0, 600, true, Th::kAsBuilt, 64, 64},
      {"tiny", 720, 720, 0, 13, false, Th::kAsBuilt, 64, 64},
      {"halved input", 720, 720, 1, 2000, true, Th::kAsBuilt, 64, 64},
      {"input steps of four", 720, 720, 3, 1500, false, Th::kAsBuilt, 64, 64},
      {"wide thresholds", 720, 720, 0, 2500, true, Th::kWide, 64, 64},
      {"small amounts dot", 720, 720, 0, 2500, true, Th::kLowForSmall, 64, 64},
      {"small amounts dot, wide", 720, 720, 0, 1700, false, Th::kWideLowForSmall, 64, 64},
      {"other limits", 720, 1440, 0, 2200, true, Th::kLowForSmall, 64, 64},
      {"narrow matrix", 720, 720, 0, 1800, true, Th::kLowForSmall, 8, 4},
      {"widest matrix", 720, 720, 1, 1200, false, Th::kAsBuilt, 256, 2},
  };
  auto setThresholds = [](HalftoneObject& o, Thresholds kind) {
    int32_t* T = static_cast<int32_t*>(o.buffers[kSlotThresholds].address);
    if (kind == Thresholds::kWide || kind == Thresholds::kWideLowForSmall)
      for (int i = 1; i < 255; i += 7) T[i] = i % 2 ? T[i] + 300 : -T[i];
    if (kind == Thresholds::kLowForSmall || kind == Thresholds::kWideLowForSmall)
      for (int i = 0; i <= 24; ++i) T[i] = kind == Thresholds::kWideLowForSmall ? -30 + i : i;
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LutRecord p, q;
    ShiftedColourRecord(p, 0);
    ShiftedColourRecord(q, 1);
    const HalftoneSettings s = Settings(1, 3, c.x, c.y, c.width, c.scaleCode);
    const auto resources = Resources(c.matrixWidth, c.matrixHeight);
    HtObject together = MakeHtObject(s, &p.lut, c.twoTables ? &q.lut : nullptr, resources);
    HtObject alone = MakeHtObject(s, &p.lut, c.twoTables ? &q.lut : nullptr, resources);
    ASSERT_TRUE(together && alone);
    setThresholds(*together, c.thresholds);
    setThresholds(*alone, c.thresholds);
    std::mt19937 rng(seed++);
    constexpr int kMaxLines = 40;
    const size_t inBytes = 4 * static_cast<size_t>(c.width) + 16;
    const int32_t planeStride = (c.width + 7) / 8 + 3;
    const size_t outBytes = 6 * static_cast<size_t>(planeStride);
    std::vector<uint8_t> picture(kMaxLines * inBytes);
    std::vector<uint8_t> outA(kMaxLines * outBytes), outB(kMaxLines * outBytes);
    int32_t line = 0;
    for (int round = 0; round < 80; ++round) {
      SCOPED_TRACE(round);
      const RandomCall call = DrawCall(rng, c.width, 8, kMaxLines, &line);
      const auto [count, startX, startSlot, lines] = call;
      CallLines l = FillCallLines(rng, picture, inBytes, outA, outB, outBytes, lines,
                                  [&](std::mt19937& g, uint8_t* v) { FillLine(g, v, inBytes / 4); });
      MaybeRandomErrorRows(rng, *together, *alone, 20000);
      Screen(*together, l.in.data(), l.a.data(), planeStride, startSlot, count, startX, lines, line);
      for (int i = 0; i < lines; ++i)
        OneBitColourLineReference(*alone, HtLine{l.in[i], l.b[i], planeStride, startSlot, count, startX, line + i});
      ASSERT_EQ(Differences(*together, *alone, outA, outB), "")
          << lines << " lines of " << count << " from " << startX << ", slot " << startSlot;
      line += lines - 1;
    }
  }
}

// Line numbers at the end of the range: the lines after INT32_MAX wrap, as
// they do line by line.
TEST_P(ColourWavefront, LineNumbersAtTheEndOfTheRange) {
  LutRecord p;
  FillLut(p, 9, 6, [](int i, int j, int k, int c) { return static_cast<uint8_t>(255 - (c % 3 ? j : i + k) * 15); },
          [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind1, 0, 0);
  const HalftoneSettings s = Settings(1, 3, 720, 720, 1000);
  HtObject together = MakeHtObject(s, &p.lut, nullptr, Resources(64, 64));
  HtObject alone = MakeHtObject(s, &p.lut, nullptr, Resources(64, 64));
  ASSERT_TRUE(together && alone);
  std::mt19937 rng(99);
  constexpr int kLines = 16, kStride = 126;
  std::vector<uint8_t> picture(kLines * 4000), outA(kLines * 6 * kStride), outB(kLines * 6 * kStride);
  for (int i = 0; i < kLines; ++i) FillLine(rng, picture.data() + i * 4000, 1000);
  for (const int32_t first : {INT32_MAX - 20, INT32_MAX - 5}) {
    std::vector<const uint8_t*> in(kLines);
    std::vector<uint8_t*> a(kLines), b(kLines);
    for (int i = 0; i < kLines; ++i) {
      in[i] = picture.data() + i * 4000;
      a[i] = outA.data() + i * 6 * kStride;
      b[i] = outB.data() + i * 6 * kStride;
    }
    Screen(*together, in.data(), a.data(), kStride, 0, 1000, 0, kLines, first);
    for (int i = 0; i < kLines; ++i)
      OneBitColourLineReference(*alone, HtLine{in[i], b[i], kStride, 0, 1000, 0, static_cast<int32_t>(int64_t{first} + i)});
    EXPECT_EQ(outA, outB) << first;
    EXPECT_EQ(ErrorCells(*together), ErrorCells(*alone)) << first;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ColourWavefront, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<LinesForm>& i) { return std::string(i.param.name); });

}  // namespace
