// The two-bit kernels screening the lines of a call together against the
// same lines handed one a call (the line-by-line form): the same output
// bytes, the same error rows (spare cells included) and the same line
// continuity after every call, over random pictures, error rows, line
// counts, widths, start positions and slots, the five kernels, the input
// steps and matrix widths, in every lines-together form the processor has
// (each a test of its own, skipped where the processor lacks it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tone/ht_object.h"
#include "tone/tests/ht_fixture.h"
#include "tone/tone_status.h"

namespace {

using namespace kv::tone;
using namespace kv::tone::test;

// Dot amounts of 0 to 3 in every layer, so that dots of the smallest
// amounts (the patterns of their own, the 2880x720 kernel's halves) fall.
void TinyAmounts(int t, uint8_t* sml) {
  for (int k = 0; k < 3; ++k) sml[k] = static_cast<uint8_t>((t >> (2 * k)) & 3);
}

// The kernels' resources with matrices `matrixWidth` wide (64 x 64 when 0)
// and the dot amounts of `amounts` (the test amounts when null).
HtObject MakeObject(const HalftoneSettings& s, const CmLut* lut, int matrixWidth = 0,
                    void (*amounts)(int, uint8_t*) = nullptr) {
  std::map<int32_t, Bytes> resources = KernelResources();
  if (matrixWidth)
    for (int e = 311; e <= 314; ++e) resources[e] = Matrix(matrixWidth, std::min(256, 4096 / matrixWidth));
  if (amounts) resources[320] = DotTable(256, amounts);
  return MakeHtObject(s, lut, nullptr, resources);
}

struct Form {
  TwoBitWaveForm form;
  const char* name;
};
const Form kForms[] = {{TwoBitWaveForm::None, "LineByLine"},
                       {TwoBitWaveForm::Avx2, "Avx2"},
                       {TwoBitWaveForm::Avx512, "Avx512"}};
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

// Runs the calls of a test in one form: each object the test makes has
// the wider forms shut off.
class TwoBitWavefront : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    if (!TwoBitWaveFormPresent(GetParam().form))
      GTEST_SKIP() << "the processor lacks the " << GetParam().name << " form";
  }

  // MakeObject's object limited to the test's form; null (and a failure)
  // when the object would run another.
  HtObject Make(const HalftoneSettings& s, const CmLut* lut, int matrixWidth = 0,
                void (*amounts)(int, uint8_t*) = nullptr) {
    HtObject o = MakeObject(s, lut, matrixWidth, amounts);
    if (!o) return o;
    LimitTwoBitWaveForm(*o, GetParam().form);
    if (TwoBitWaveFormInUse(*o) != GetParam().form) {
      ADD_FAILURE() << "the object runs form " << static_cast<int>(TwoBitWaveFormInUse(*o)) << ", not "
                    << GetParam().name;
      return nullptr;
    }
    return o;
  }
};

// A picture's line: runs of white, of full ink, of one level, noise, and a
// photograph's smooth field with grain.
void FillLine(std::mt19937& rng, uint8_t* v, size_t n) {
  size_t i = 0;
  while (i < n) {
    const int kind = static_cast<int>(rng() % 7);
    const size_t run = kind == 5 || kind == 6 ? 300 + rng() % 700 : 1 + rng() % 40;
    const uint8_t level = static_cast<uint8_t>(rng());
    const double phase = rng() % 1000;
    for (size_t k = 0; k < run && i < n; ++k, ++i) {
      if (kind == 6) {
        const double base = 128 + 90 * std::sin((static_cast<double>(i) + phase) / 150.0);
        v[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(base) + static_cast<int>(rng() % 13) - 6, 0, 255));
      } else {
        v[i] = kind == 0 || kind == 5 ? 255 : kind == 1 ? 0 : kind == 2 ? level : static_cast<uint8_t>(rng());
      }
    }
  }
}

struct Case {
  const char* name;
  int x, y, scaleCode, width;
  int matrixWidth = 0;
  void (*amounts)(int, uint8_t*) = nullptr;
};

TEST_P(TwoBitWavefront, LinesTogetherMatchLineByLine) {
  const Case cases[] = {
      {"square", 720, 720, 0, 3001},  {"square narrow", 720, 720, 0, 600}, {"square tiny", 720, 720, 0, 13},
      {"square halved input", 720, 720, 1, 2000}, {"square expanded", 720, 720, 2, 900},
      {"square matrix 256 wide", 720, 720, 0, 1500, 256}, {"square matrix 1 wide", 720, 720, 0, 700, 1},
      {"tall", 720, 1440, 0, 2500},   {"tall pairs", 720, 1440, -1, 1200},
      {"wide", 1440, 720, 0, 2500},   {"720x360", 720, 360, 0, 2500},      {"2880x720", 2880, 720, 0, 3001},
      {"2880x720 narrow", 2880, 720, 1, 700}, {"2880x720 matrix 8 wide", 2880, 720, 0, 1500, 8},
      {"2880x720 tiny dots", 2880, 720, 0, 2500, 0, TinyAmounts}, {"720x360 tiny dots", 720, 360, 0, 1200, 0, TinyAmounts},
  };
  LutRecord r;
  FillLut(r, 2, 1, [](int i, int, int, int) { return static_cast<uint8_t>(i ? 0 : 255); },
          [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind2, 320, 320);
  r.lut.levelZeroWeight = 100;
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HalftoneSettings s = Settings(2, 0, c.x, c.y, c.width, c.scaleCode);
    HtObject together = Make(s, &r.lut, c.matrixWidth, c.amounts), alone = Make(s, &r.lut, c.matrixWidth, c.amounts);
    ASSERT_TRUE(together && alone);
    std::mt19937 rng(seed++);
    constexpr int kMaxLines = 40;
    const size_t inBytes = 2 * static_cast<size_t>(c.width) + 8, outBytes = static_cast<size_t>(c.width) / 4 + 2;
    std::vector<uint8_t> picture(kMaxLines * inBytes);
    std::vector<uint8_t> outA(kMaxLines * outBytes), outB(kMaxLines * outBytes);
    int32_t line = 0;
    for (int round = 0; round < 60; ++round) {
      SCOPED_TRACE(round);
      const RandomCall call = DrawCall(rng, c.width, 4, kMaxLines, &line);
      const auto [count, startX, startSlot, lines] = call;
      CallLines l = FillCallLines(rng, picture, inBytes, outA, outB, outBytes, lines,
                                  [&](std::mt19937& g, uint8_t* v) { FillLine(g, v, inBytes); });
      MaybeRandomErrorRows(rng, *together, *alone, 4000);
      ASSERT_EQ(HalftoneLines(together.get(), l.in.data(), l.a.data(), 0, startSlot, count, startX, lines, line, 0),
                kToneOk);
      for (int i = 0; i < lines; ++i)
        ASSERT_EQ(HalftoneLines(alone.get(), &l.in[i], &l.b[i], 0, startSlot, count, startX, 1, line + i, 0),
                  kToneOk);
      ASSERT_EQ(Differences(*together, *alone, outA, outB), "")
          << lines << " lines of " << count << " from " << startX << ", slot " << startSlot;
      line += lines - 1;
    }
  }
}

// Line numbers at the end of the range: the lines after INT32_MAX wrap, as
// they do line by line.
TEST_P(TwoBitWavefront, LineNumbersAtTheEndOfTheRange) {
  LutRecord r;
  FillLut(r, 2, 1, [](int i, int, int, int) { return static_cast<uint8_t>(i ? 0 : 255); },
          [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind2, 320, 320);
  const HalftoneSettings s = Settings(2, 0, 720, 720, 1000);
  HtObject together = Make(s, &r.lut), alone = Make(s, &r.lut);
  ASSERT_TRUE(together && alone);
  std::mt19937 rng(99);
  constexpr int kLines = 16;
  std::vector<uint8_t> picture(kLines * 1000), outA(kLines * 250), outB(kLines * 250);
  for (int i = 0; i < kLines; ++i) FillLine(rng, picture.data() + i * 1000, 1000);
  for (const int32_t first : {INT32_MAX - 20, INT32_MAX - 5}) {
    std::vector<const uint8_t*> in(kLines);
    std::vector<uint8_t*> a(kLines), b(kLines);
    for (int i = 0; i < kLines; ++i) {
      in[i] = picture.data() + i * 1000;
      a[i] = outA.data() + i * 250;
      b[i] = outB.data() + i * 250;
    }
    ASSERT_EQ(HalftoneLines(together.get(), in.data(), a.data(), 0, 0, 1000, 0, kLines, first, 0), kToneOk);
    for (int i = 0; i < kLines; ++i)
      ASSERT_EQ(HalftoneLines(alone.get(), &in[i], &b[i], 0, 0, 1000, 0, 1, static_cast<int32_t>(int64_t{first} + i) , 0),
                kToneOk);
    EXPECT_EQ(outA, outB) << first;
    EXPECT_EQ(ErrorCells(*together), ErrorCells(*alone)) << first;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, TwoBitWavefront, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

}  // namespace
