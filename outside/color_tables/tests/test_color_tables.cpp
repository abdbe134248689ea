// The sample model's colour tables drive complete colour-management chains.
#include <gtest/gtest.h>

#include <windows.h>

#include "outside/color_tables/ctab_layout.h"
#include "outside/color_tables/ctab_module.h"
#include "platform/testing/kvtest_modules.h"
#include "tone/cm_object.h"
#include "tone/ht_object.h"
#include "tone/tone_status.h"

namespace {

using namespace kv::tone;

class ColorTables : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = kv::test::InstallModule("kvctab.so", "C:\\drivers\\");
    module_ = LoadLibraryA(path.c_str());
    ASSERT_NE(module_, nullptr);
    get_ = reinterpret_cast<PFN_CtGetResource>(GetProcAddress(module_, "CtGetResource"));
    ASSERT_NE(get_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }

  // Runs a chain to its end; returns the status of the last step.
  int32_t Run(CmColorSettings color, CmTableSettings table, CmObject** out, std::vector<int32_t>* numbers) {
    int32_t next = 0;
    int32_t st = CmObjectNew(&color, &table, &next, out);
    while (st == kToneOk && next != kNoMoreResources) {
      numbers->push_back(next);
      const void* bytes = nullptr;
      DWORD size = 0;
      if (!get_(next, &bytes, &size)) return -next;
      st = CmObjectSetResource(*out, static_cast<const uint8_t*>(bytes), size, &next);
    }
    return st;
  }

  HMODULE module_ = nullptr;
  PFN_CtGetResource get_ = nullptr;
};

TEST_F(ColorTables, PhotoMediaSelectTheSixInkTableAndCalibrate) {
  CmColorSettings color{};
  color.indexField4 = kv::ctab::kMediaPhoto;
  color.indexField8 = 2;
  color.inkIndex = 2;  // photo inks, match value 4
  std::vector<uint8_t> calib = {0x43, 0x57, 0x3A, 1, 50, 50, 50, 50, 50, 50, 0xFE, 0xFF};
  struct {
    int32_t count;
    CmTag tags[1];
  } tags{1, {{kTagCalibration, calib.data()}}};
  color.tagList = reinterpret_cast<const CmTagList*>(&tags);
  CmTableSettings table{};
  table.colorType = kv::ctab::kColorRgb;
  table.planeOrder = 1;
  table.indexField5 = 1440;
  table.indexField6 = 720;
  CmObject* o = nullptr;
  std::vector<int32_t> numbers;
  ASSERT_EQ(Run(color, table, &o, &numbers), kToneOk);
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, kv::ctab::kLutPhoto, 980, 990, 1900, kv::ctab::kCalibrationCurves}));
  const CmLut& lut = *o->lut;
  EXPECT_EQ(lut.tableType, 4);
  EXPECT_EQ(lut.outputCount, 6);
  EXPECT_EQ(lut.gridCount0, 33);
  // White takes no ink; curve 10 scales by 100 %.
  uint8_t out[6];
  CmInterpolate(lut, lut.table, 255, 255, 255, out);
  for (uint8_t v : out) EXPECT_EQ(v, 0);
  // Darker greys take more black.
  for (int i = 1; i < 255; ++i) EXPECT_GE(lut.greyTable[i - 1], lut.greyTable[i]) << i;
  CmObjectDelete(o);
}

TEST_F(ColorTables, PlainPaperSelectsTheFourInkTable) {
  CmColorSettings color{};
  color.indexField4 = kv::ctab::kMediaPlain;
  color.indexField8 = 1;
  CmTableSettings table{};
  table.colorType = kv::ctab::kColorRgb;
  table.planeOrder = 3;
  table.indexField5 = 720;
  table.indexField6 = 720;
  CmObject* o = nullptr;
  std::vector<int32_t> numbers;
  ASSERT_EQ(Run(color, table, &o, &numbers), kToneOk);
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, kv::ctab::kLutPlain}));
  EXPECT_EQ(o->lut->outputCount, 4);
  uint8_t out[4];
  CmInterpolate(*o->lut, o->lut->table, 0, 0, 0, out);
  EXPECT_EQ(out[3], 255);  // black: full black ink
  CmObjectDelete(o);
}

// The halftone chain that a completed table names, run on the module's
// resources; a white line then gives no dots and black gives dots.
TEST_F(ColorTables, HalftoneChainsRunOnTheModulesResources) {
  struct Case {
    int32_t media, quality, planeOrder, inkIndex, outputBits, colorCode;
    std::vector<int32_t> chain;
  } cases[] = {
      {kv::ctab::kMediaPlain, 1, 3, 0, 2, 0,
       {kv::ctab::kHalftonePlainList, kv::ctab::kHalftonePlainEntry0, kv::ctab::kHalftoneMatrix1,
        kv::ctab::kHalftoneDots256}},
      {kv::ctab::kMediaPhoto, 2, 1, 2, 1, 3,
       {kv::ctab::kHalftonePhotoList, kv::ctab::kHalftoneGrid, kv::ctab::kHalftoneMatrix1}},
      {kv::ctab::kMediaPhoto, 2, 1, 2, 2, 3,
       {kv::ctab::kHalftonePhotoList, kv::ctab::kHalftoneGrid, kv::ctab::kHalftoneMatrix1,
        kv::ctab::kHalftoneDots512}},
  };
  for (const Case& c : cases) {
    CmColorSettings color{};
    color.indexField4 = c.media;
    color.indexField8 = c.quality;
    color.inkIndex = c.inkIndex;
    CmTableSettings table{};
    table.colorType = kv::ctab::kColorRgb;
    table.planeOrder = c.planeOrder;
    table.indexField5 = 720;
    table.indexField6 = 720;
    CmObject* cm = nullptr;
    std::vector<int32_t> numbers;
    ASSERT_EQ(Run(color, table, &cm, &numbers), kToneOk);
    HalftoneSettings s{};
    s.version = 1;
    s.colorCode = c.colorCode;
    s.pixelType = c.colorCode ? 3 : 0;
    s.xResolution = s.yResolution = 720;
    s.outputBits = c.outputBits;
    s.maxWidth = 63;
    HalftoneLutPair pair{cm->lut, nullptr};
    HalftoneObject* ht = nullptr;
    int32_t next = 0;
    ASSERT_EQ(HalftoneObjectNew(&s, &pair, 0, &next, &ht), kToneOk);
    std::vector<int32_t> chain;
    int32_t st = kToneOk;
    while (st == kToneOk && next != kNoMoreResources) {
      chain.push_back(next);
      const void* bytes = nullptr;
      DWORD size = 0;
      ASSERT_TRUE(get_(next, &bytes, &size)) << next;
      st = HalftoneObjectSetResource(ht, static_cast<const uint8_t*>(bytes), size, &next);
    }
    EXPECT_EQ(st, kToneOk);
    EXPECT_EQ(chain, c.chain);
    const int bpp = c.colorCode ? 4 : 1;
    std::vector<uint8_t> white(64 * bpp, 255), black(64 * bpp, 0), out(6 * 16, 0xAA);
    for (int i = 0; c.colorCode && i < 64; ++i) white[4 * i + 3] = black[4 * i + 3] = 3;
    const uint8_t* ins[2] = {white.data(), white.data()};
    uint8_t* outs[2] = {out.data(), out.data()};
    ASSERT_EQ(HalftoneLines(ht, ins, outs, 16, 0, 64, 0, 1, 0, 0), kToneOk);
    const bool photo = c.colorCode && c.outputBits == 2;
    std::vector<size_t> used;  // bytes that hold the 64 pixels
    for (size_t i = 0; i < (c.colorCode ? 6 * 16u : 16u); ++i) {
      if (!c.colorCode || photo || i % 16 < 8) used.push_back(i);
    }
    for (size_t i : used) EXPECT_EQ(out[i], 0) << i;
    ins[0] = black.data();
    ASSERT_EQ(HalftoneLines(ht, ins, outs, 16, 0, 64, 0, 1, photo ? 2 : 1, 0), kToneOk);
    int dots = 0;
    for (size_t i : used) dots += __builtin_popcount(out[i]);
    EXPECT_GT(dots, 32);
    HalftoneObjectDelete(ht);
    CmObjectDelete(cm);
  }
}

TEST_F(ColorTables, UnknownNumbersAreNotFound) {
  const void* bytes = nullptr;
  EXPECT_FALSE(get_(5, &bytes, nullptr));
  EXPECT_FALSE(get_(-1, &bytes, nullptr));
}

}  // namespace
