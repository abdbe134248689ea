// The analysis pass and the correction tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "job/enhance/enh_internal.h"
#include "job/enhance/tests/enh_fixture.h"

namespace {

using namespace enhtest;
using namespace kv::photo;
using kv::enh::FinalAnalysis;
using kv::enh::photo_create_paraEnhance;

// An image record with statistics built by hand.
struct Analysed {
  EnhanceImage image{};
  PhotoStats stats{};
  explicit Analysed(int32_t colorMode = 1, int variant = 0) {
    image.u.nColorMode = colorMode;
    image.u.nSwitches = 7;
    kv::enh::photo_create_PreSet(&image.u, &image.p);
    image.variant = variant;
    // The record points at this object's own stats, so an Analysed must not be copied: the copy
    // would still use the statistics of the first one.
    image.stats = &stats;
  }
  // Every Y, R, G and B bin from lo to hi holds count pixels.
  void Flat(int lo, int hi, uint32_t count) {
    for (int c = 0; c < 4; ++c)
      for (int i = lo; i <= hi; ++i) stats.hist[c][i] = count;
    for (int i = lo; i <= hi; ++i) stats.meanHist[i] = count;
    // The totals must agree with the bins: levels 10 to 240 with 100 pixels each are 231 x 100 =
    // 23100.
    stats.n[0] = stats.meanCount = static_cast<uint32_t>(hi - lo + 1) * count;
    // FinalAnalysis fails on a picture without gradients, so one bin is filled to let it pass.
    stats.grad[10] = 100;
    stats.gradCount = 100;
  }
  int32_t S(int i) const { return image.results.s[i]; }
};

TEST(EnhanceAnalysis, StretchGainFromTheClipLevels) {
  struct Case {
    int lo, hi;
    int32_t gain, low;
  } cases[] = {{10, 240, 283, 10}, {3, 250, 264, 3}, {20, 200, 293, 15}};
  // The third range starts at 20, yet its low level comes out as 15: a narrow range is not
  // stretched all the way.
  for (const Case& c : cases) {
    Analysed a;
    a.Flat(c.lo, c.hi, 100);
    ASSERT_EQ(FinalAnalysis(&a.image), 0);
    EXPECT_EQ(a.S(kSGain), c.gain);
    // The four histograms are alike, so the last channel must get the same gain as the first.
    EXPECT_EQ(a.S(kSGain + 3), c.gain);
    EXPECT_EQ(a.S(kSLow), c.low);
    // The offset is the low level after the gain, which puts that level at 0: 283 * 10 >> 8 is 11.
    EXPECT_EQ(a.S(kSOffset), (c.gain * c.low) >> 8);
  }
}

TEST(EnhanceAnalysis, FailsWithoutEnoughLevelsOrEdges) {
  {
    Analysed a;
    a.Flat(100, 162, 100);  // 63 levels
    EXPECT_EQ(FinalAnalysis(&a.image), 1);
  }
  {
    Analysed a;
    // One level more than above: 64 levels are enough.
    a.Flat(100, 163, 100);
    EXPECT_EQ(FinalAnalysis(&a.image), 0);
  }
  {
    Analysed a;
    a.Flat(100, 200, 100);
    a.stats.gradCount = 0;
    a.stats.grad[10] = 0;
    EXPECT_EQ(FinalAnalysis(&a.image), 1);
  }
  // A uniformly grey picture renders unchanged.
  Rgb grey = Constant(30, 20, 128, 128, 128);
  EnhRun run;
  Picture src = Encode(grey, 1);
  ASSERT_EQ(run.Start(Qfx(1, 0, -1, 0, 0), src), 0);
  ASSERT_EQ(run.Feed(src), 0);
  // A failed analysis does not make Feed fail; it switches the corrections off, and the pixels
  // come back exactly as they went in.
  EXPECT_EQ(run.image->analysis, 0);
  EXPECT_EQ(RenderWhole(run.image, 30, 20, 1).px, grey.px);
}

TEST(EnhanceAnalysis, SpikesAreFlattened) {
  Analysed a;
  a.Flat(10, 240, 100);
  a.stats.hist[0][128] = 100000;  // one spike
  // Keeps the total in step with the changed bin: 23100 + 99900 = 123000 before the flattening.
  a.stats.n[0] += 100000 - 100;
  ASSERT_EQ(FinalAnalysis(&a.image), 0);
  // The spike falls to the height of its neighbours, and the total must follow it back down to
  // 23100.
  EXPECT_EQ(a.stats.hist[0][128], 100u);
  EXPECT_EQ(a.stats.n[0], 231u * 100);
}

TEST(EnhanceAnalysis, MemoryColoursNeedTheirShare) {
  for (uint32_t share : {9u, 10u}) {
    Analysed a(1, 0);
    a.image.u.nColorFlags = 2;
    a.Flat(10, 240, 100);  // N = 23100
    // The extra pixel puts the count just above the exact share: 2080 for 9 per cent and 2311 for
    // 10, of 23100.
    uint32_t sky = a.stats.n[0] * share / 100 + 1;
    for (int ch = 0; ch < 4; ++ch) a.stats.mem[kMemSky][ch][150] = sky;
    a.stats.memCount[kMemSky] = sky;
    ASSERT_EQ(FinalAnalysis(&a.image), 0);
    // Below a tenth of the pixels the sky flag, 2, is taken out of the settings; from a tenth on
    // it stays.
    EXPECT_EQ(a.image.u.nColorFlags, share >= 10 ? 2 : 0) << share;
    if (share >= 10) {
      // All sky pixels sit in bin 150, so their mean is 150 whatever their number.
      EXPECT_EQ(a.S(kSMemMean + kMemSky * 4 + 3), 150);
    }
  }
}

TEST(EnhanceAnalysis, SubjectLevelWeighsTheCentre) {
  Analysed a(1, 1);
  a.Flat(10, 240, 100);
  // Centre cells 3, 4, 5 (orientation 0) dark, the rest light.
  for (int k = 0; k < 13; ++k) {
    int level = (k == 3 || k == 4 || k == 5) ? 60 : 200;
    a.stats.region[k][level] = 50;
    a.stats.regionCount[k] = 50;
  }
  a.image.orientation = 0;
  ASSERT_EQ(FinalAnalysis(&a.image), 0);
  int32_t gain = a.S(kSGain), offset = a.S(kSOffset);
  // The subject is the dark cells' level after the stretch: a gain of 283 and an offset of 11
  // would give 66 - 11 = 55.
  EXPECT_EQ(a.S(kSSubject), gain * 60 / 256 - offset);
  // Cells 1 and 6 are light and cell 4 is dark, so getting the dark value again shows that cell 4
  // decides.
  a.image.orientation = 1;  // cells 1, 4, 6: the reference is cell 4
  // Clears the first result, so that the second run cannot pass on values left over from it.
  std::memset(&a.image.results, 0, sizeof a.image.results);
  ASSERT_EQ(FinalAnalysis(&a.image), 0);
  EXPECT_EQ(a.S(kSSubject), gain * 60 / 256 - offset);
}

struct Tables {
  E_PARAM e{};
  // Frees the tables even when a fatal assertion leaves the test early.
  ~Tables() { photo_create_deleteLUT(&e); }
};

S_PARAM Results(int32_t subject) {
  S_PARAM s{};
  for (int c = 0; c < 4; ++c) {
    s.s[kSGain + c] = 256;
    s.s[kSGreyMean + c] = 128;
  }
  s.s[kSContrast] = 100;
  s.s[kSSubject] = subject;
  s.s[kSGradLevel] = 20;
  s.s[kSEdgePct] = 30;
  return s;
}

TEST(EnhanceTables, GammaFollowsTheSubject) {
  struct Case {
    int32_t subject, gamma;
  } cases[] = {{102, 100}, {51, 83}, {408, 120}, {-50, 70}, {0, 70}};
  for (const Case& c : cases) {
    Analysed a(1);
    a.image.b.nImageWidth = a.image.b.nImageHeight = 500;
    S_PARAM s = Results(c.subject);
    Tables t;
    ASSERT_EQ(photo_create_paraEnhance(&a.image.b, &s, &t.e, &a.image.u, &a.image.p), 0);
    EXPECT_EQ(a.image.p.nGamma, c.gamma) << c.subject;
  }
}

TEST(EnhanceTables, WarmDeltasInColourModeThree) {
  for (int32_t redMean : {100, 180}) {
    Analysed a(3);
    a.image.b.nImageWidth = a.image.b.nImageHeight = 500;
    S_PARAM s = Results(102);
    s.s[kSGreyMean + 1] = redMean;  // ignored in mode 3
    Tables t;
    ASSERT_EQ(photo_create_paraEnhance(&a.image.b, &s, &t.e, &a.image.u, &a.image.p), 0);
    const uint8_t* r = t.e.pLut[kSetTone][kLutR];
    const uint8_t* g = t.e.pLut[kSetTone][kLutG];
    const uint8_t* b = t.e.pLut[kSetTone][kLutB];
    // The channels lie about 25 apart at level 192 for both red means, while black and white stay
    // at the ends of the range.
    EXPECT_NEAR(r[192] - g[192], 25, 2);
    EXPECT_NEAR(g[192] - b[192], 25, 2);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(b[255], 255);
  }
}

TEST(EnhanceTables, SharpeningFloorWithoutEdges) {
  for (int32_t mode : {1, 4}) {
    Analysed a(mode);
    a.image.b.nImageWidth = a.image.b.nImageHeight = 800;
    S_PARAM s = Results(102);
    s.s[kSEdgePct] = 0;
    Tables t;
    ASSERT_EQ(photo_create_paraEnhance(&a.image.b, &s, &t.e, &a.image.u, &a.image.p), 0);
    // With no edge share at all the gain rests at its floor of 128, a quarter of the ceiling of
    // 512 checked below.
    EXPECT_EQ(t.e.nSharpGain, 128);
    EXPECT_EQ(t.e.nEdgeThreshold, mode == 4 ? 0 : 20);
  }
  {
    // A flat gradient makes the step fail.
    Analysed a(1);
    S_PARAM s = Results(102);
    s.s[kSGradLevel] = 0;
    Tables t;
    EXPECT_NE(photo_create_paraEnhance(&a.image.b, &s, &t.e, &a.image.u, &a.image.p), 0);
  }
  {
    // Many sharp edges in a large picture: the ceiling, 512.
    Analysed a(1);
    a.image.b.nImageWidth = a.image.b.nImageHeight = 4000;
    S_PARAM s = Results(102);
    s.s[kSGradLevel] = 4;
    Tables t;
    ASSERT_EQ(photo_create_paraEnhance(&a.image.b, &s, &t.e, &a.image.u, &a.image.p), 0);
    EXPECT_EQ(t.e.nSharpGain, 512);
  }
}

TEST(EnhanceMaths, SamplingGeometry) {
  B_PARAM b{};
  int32_t orientation = -1;
  kv::enh::photo_create_sampRate(&b, 2400, 1999, &orientation);
  EXPECT_EQ(b.nStep, 2);
  EXPECT_EQ(orientation, 0);
  // Step 2 samples 1200 columns of 2400, and five zones of 240 end at 1200.
  EXPECT_EQ(b.nXBound[5], 5 * (1200 / 5));
  // Halved twice with truncation: 1999 to 999 to 499.
  EXPECT_EQ(b.nYCentre, 1999 / 2 / 2);
  kv::enh::photo_create_sampRate(&b, 999, 999, &orientation);
  EXPECT_EQ(b.nStep, 1);
  // A square counts as orientation 1; the wider picture above was 0.
  EXPECT_EQ(orientation, 1);
}

}  // namespace
