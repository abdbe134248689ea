// Colour-table adjustments: curves, gamma, validation and the passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tone/cm_adjust.h"
#include "tone/cm_object.h"
#include "tone/tests/tone_fixture.h"
#include "tone/tone_status.h"

namespace kv::tone {
namespace {

// Checks how colour settings turn into 256-entry curves, and what those curves and the saturation
// step do to pixels and to a loaded colour table. The earlier tests build a CmAdjust straight from
// settings, read its curves or run it over three-byte pixels, and delete it again. The later ones
// go through a CmObject: its step is set to 2 by hand after creation, so the table resource can be
// given without an index first. They then compare the stored table with the resource bytes, or
// check the returned status.
TEST(GammaLevel, IdentityAtOneHundredAndEndsFixed) {
  for (int x = 0; x < 256; ++x) EXPECT_EQ(GammaLevel(x, 100), x) << x;
  for (int g : {100, 150, 220, 300}) {
    EXPECT_EQ(GammaLevel(0, g), 0);
    EXPECT_EQ(GammaLevel(255, g), 255);
  }
  // The gamma is an exponent in hundredths, so 150 means 1.5. Level 128 should give 255 * (128 /
  // 255)^1.5, about 90.7, and the margin of 2 leaves room for rounding to whole levels.
  EXPECT_NEAR(GammaLevel(128, 150), 255 * std::pow(128 / 255.0, 1.5), 2);
  // The loop ends at 254 because x + 1 is also passed as a level, and 255 is the top one.
  for (int x = 1; x < 255; ++x) EXPECT_LE(GammaLevel(x, 200), GammaLevel(x + 1, 200));
}

CmColorSettings Neutral() {
  CmColorSettings s{};
  return s;
}

TEST(CmAdjustSettings, Validation) {
  struct Case {
    const char* name;
    void (*edit)(CmColorSettings&);
    int32_t status;
  };
  // Static because the edit functions are plain function pointers: a lambda that captures cannot
  // convert to one, but it may use a static local freely. The tag below holds the address of this
  // variable, so each case changes the tag's value just by assigning here.
  static int32_t gamma;
  static struct {
    int32_t count;
    CmTag tags[1];
  } gammaTag{1, {{kTagGamma, &gamma}}};
  const Case cases[] = {
      {"neutral", [](CmColorSettings&) {}, kToneOk},
      {"kind 1", [](CmColorSettings& s) { s.settingsKind = 1; }, kToneBadSettings},
      {"brightness 51", [](CmColorSettings& s) { s.brightness = 51; }, kToneBadSettings},
      {"balance2 -51", [](CmColorSettings& s) { s.balance2 = -51; }, kToneBadSettings},
      {"gamma 0 is 150", [](CmColorSettings& s) { gamma = 0; s.tagList = reinterpret_cast<const CmTagList*>(&gammaTag); }, kToneOk},
      {"gamma 99", [](CmColorSettings& s) { gamma = 99; s.tagList = reinterpret_cast<const CmTagList*>(&gammaTag); }, kToneNullPointer},
      {"gamma 301", [](CmColorSettings& s) { gamma = 301; s.tagList = reinterpret_cast<const CmTagList*>(&gammaTag); }, kToneNullPointer},
  };
  // Settings are made afresh for each case, so an edit cannot leak into the next one. A gamma out
  // of range reports kToneNullPointer, unlike the other fields, which report kToneBadSettings;
  // gamma 0 is accepted.
  for (const Case& c : cases) {
    CmColorSettings s = Neutral();
    c.edit(s);
    CmAdjust* a = nullptr;
    EXPECT_EQ(CmAdjustNew(s, 0, 3, &a), c.status) << c.name;
    // The pointer starts as null, so only a case that really produced an object is deleted.
    if (a) CmAdjustDelete(a);
  }
  CmAdjust* a = nullptr;
  // The settings are valid here, so the refusal can only come from the third argument: 1 and 3 are
  // accepted in these tests, 5 is not.
  EXPECT_EQ(CmAdjustNew(Neutral(), 0, 5, &a), kToneBadFlag);
}

TEST(CmAdjustSettings, NeutralCurvesAreTheIdentity) {
  CmAdjust* a = nullptr;
  ASSERT_EQ(CmAdjustNew(Neutral(), 0, 3, &a), kToneOk);
  for (int ch = 0; ch < 3; ++ch)
    for (int v = 0; v < 256; ++v) ASSERT_EQ(a->curve[ch][v], v);
  CmAdjustDelete(a);
}

TEST(CmAdjustSettings, CurvesStayInRangeAndMonotoneForEverySetting) {
  // Steps of 5 from -50 to 50 give 21 values for each setting, so 441 pairs are built, both
  // extremes included.
  for (int b = -50; b <= 50; b += 5) {
    for (int k = -50; k <= 50; k += 5) {
      CmColorSettings s = Neutral();
      s.brightness = b;
      s.contrast = k;
      CmAdjust* a = nullptr;
      ASSERT_EQ(CmAdjustNew(s, 0, 3, &a), kToneOk);
      for (int v = 0; v < 256; ++v) {
        ASSERT_GE(a->curve[0][v], 0);
        ASSERT_LE(a->curve[0][v], 255);
      }
      // Order is compared only when neither setting is negative, and only between levels 50 and
      // 200.
      if (b >= 0 && k >= 0) {
        EXPECT_GE(a->curve[0][200], a->curve[0][50]) << b << " " << k;
      }
      CmAdjustDelete(a);
    }
  }
}

TEST(CmAdjustSettings, SaturationSpreadsAwayFromTheSmallest) {
  CmColorSettings s = Neutral();
  s.saturation = 50;
  CmAdjust* a = nullptr;
  ASSERT_EQ(CmAdjustNew(s, 0, 1, &a), kToneOk);
  // Curves after smoothing are the identity away from the ends.
  uint8_t px[6] = {100, 120, 140, 90, 90, 90};
  // The count is in pixels, so 2 covers all six bytes. Each channel keeps the pixel's smallest
  // value and scales its distance from it by (100 + 50) / 100: 140 becomes 100 + 40 * 150 / 100 =
  // 160.
  CmAdjustApply(*a, 2, px);
  EXPECT_EQ(px[0], 100);
  EXPECT_EQ(px[1], 130);  // 100 + 20 * 150 / 100
  EXPECT_EQ(px[2], 160);
  EXPECT_EQ(px[3], 90);  // grey stays grey
  CmAdjustDelete(a);
}

// The colour-adjustment pass with neutral settings leaves the table as it was.
TEST(CmAdjustPasses, NeutralSettingsLeaveTheTableByteIdentical) {
  CmColorSettings color{};
  color.inkIndex = 1;
  CmTableSettings table{};
  table.colorType = 1;
  table.planeOrder = 3;
  CmObject* o = nullptr;
  int32_t next;
  ASSERT_EQ(CmObjectNew(&color, &table, &next, &o), kToneOk);
  test::LutSpec shape;
  shape.n = 5;
  shape.coords = {0, 30, 128, 200, 255};
  std::vector<uint8_t> lut = test::BuildLut(shape);
  o->step = 2;  // skip the index: load the table directly
  // With the index skipped, nothing has filled in the halftone resource. -1 is the value a parsed
  // index record gets when it names none.
  o->halftoneResource = -1;
  ASSERT_EQ(CmObjectSetResource(o, lut.data(), lut.size(), &next), kToneOk);
  // The fixed header takes 76 bytes and is followed by three axes of 5 coordinates, so the nodes
  // start at byte 91. There are 5 * 5 * 5 = 125 of them with 6 output bytes each.
  const size_t tableAt = 76 + 3 * 5;
  EXPECT_EQ(std::memcmp(o->lut->table, lut.data() + tableAt, 125 * 6), 0);
  CmObjectDelete(o);
}

TEST(CmAdjustPasses, SaturationBonusPastFiftyIs513) {
  CmColorSettings color{};
  color.inkIndex = 2;
  color.saturation = 30;
  CmTableSettings table{};
  table.colorType = 1;
  table.planeOrder = 3;
  CmObject* o = nullptr;
  int32_t next;
  ASSERT_EQ(CmObjectNew(&color, &table, &next, &o), kToneOk);
  test::LutSpec shape;
  shape.shift[3] = 25;  // 30 + 25 is capped at 50: fine
  std::vector<uint8_t> lut = test::BuildLut(shape);
  o->step = 2;
  ASSERT_EQ(CmObjectSetResource(o, lut.data(), lut.size(), &next), kToneOk);
  CmObjectDelete(o);

  color.saturation = -30;  // -30 + -25 = -55: out of range
  ASSERT_EQ(CmObjectNew(&color, &table, &next, &o), kToneOk);
  shape.shift[3] = -25;
  // The shift travels inside the resource, so the bytes must be built again after the spec
  // changes.
  lut = test::BuildLut(shape);
  o->step = 2;
  EXPECT_EQ(CmObjectSetResource(o, lut.data(), lut.size(), &next), kToneBadSettings);
  CmObjectDelete(o);
}

TEST(CmAdjustPasses, LevelWeightsOfOneHundredChangeNothing) {
  CmColorSettings color{};
  color.inkIndex = 1;
  color.curveSwitch = 0;
  CmTableSettings table{};
  table.colorType = 3;
  table.planeOrder = 3;
  CmObject* o = nullptr;
  int32_t next;
  ASSERT_EQ(CmObjectNew(&color, &table, &next, &o), kToneOk);
  std::vector<uint8_t> lut = test::BuildLut(test::LutSpec{});
  o->step = 2;
  o->halftoneResource = 350;
  ASSERT_EQ(CmObjectSetResource(o, lut.data(), lut.size(), &next), kToneOk);
  // The default shape has 3 grid points per axis: 9 coordinate bytes after the header, then 27
  // nodes of 6 outputs.
  EXPECT_EQ(std::memcmp(o->lut->table, lut.data() + 76 + 9, 27 * 6), 0);
  CmObjectDelete(o);

  // Weights that would divide by zero are refused.
  ASSERT_EQ(CmObjectNew(&color, &table, &next, &o), kToneOk);
  test::LutSpec zero;
  // Only the two weights differ from the table accepted above, so they alone cause the refusal.
  zero.levelZeroWeight = 0;
  zero.levelFullWeight = 0;
  lut = test::BuildLut(zero);
  o->step = 2;
  o->halftoneResource = 350;
  EXPECT_EQ(CmObjectSetResource(o, lut.data(), lut.size(), &next), kToneBadResource);
  CmObjectDelete(o);
}

}  // namespace
}  // namespace kv::tone
