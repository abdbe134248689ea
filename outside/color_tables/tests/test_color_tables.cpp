// The sample model's colour tables drive complete colour-management chains.
#include <gtest/gtest.h>

#include <windows.h>

#include "outside/color_tables/ctab_layout.h"
#include "outside/color_tables/ctab_module.h"
#include "platform/testing/kvtest_modules.h"
#include "tone/cm_object.h"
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

TEST_F(ColorTables, UnknownNumbersAreNotFound) {
  const void* bytes = nullptr;
  EXPECT_FALSE(get_(5, &bytes, nullptr));
  EXPECT_FALSE(get_(-1, &bytes, nullptr));
}

}  // namespace
