// The fixture of the colour tables' tests: the built data module and the
// halftone engine module, reached through their exports.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "contracts/kvctab.h"
#include "contracts/kvtone.h"
#include "platform/testing/kvtest_modules.h"

namespace ctabtest {

using namespace kv::tone;
namespace ct = kv::ctab;

template <typename F>
inline F Entry(HMODULE m, int ordinal) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, MAKEINTRESOURCEA(ordinal))));
}

class ColorTables : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(kv::test::InstallModule("kvctab.so", "C:\\drivers\\").c_str());
    tone_ = LoadLibraryA(kv::test::InstallModule("kvtone.so", "C:\\drivers\\").c_str());
    ASSERT_NE(module_, nullptr);
    ASSERT_NE(tone_, nullptr);
    get_ = reinterpret_cast<PFN_CtGetResource>(GetProcAddress(module_, "CtGetResource"));
    cmNew_ = Entry<decltype(&CmNew)>(tone_, 1);
    cmSet_ = Entry<decltype(&CmSetResource)>(tone_, 2);
    cmDelete_ = Entry<decltype(&CmDelete)>(tone_, 3);
    cmLut_ = Entry<decltype(&CmGetLut)>(tone_, 4);
    htNew_ = Entry<decltype(&HalftoneNew)>(tone_, 5);
    htSet_ = Entry<decltype(&HalftoneSetResource)>(tone_, 6);
    halftone_ = Entry<decltype(&Halftone)>(tone_, 7);
    htDelete_ = Entry<decltype(&HalftoneDelete)>(tone_, 8);
    ASSERT_TRUE(get_ && cmNew_ && cmSet_ && cmDelete_ && cmLut_ && htNew_ && htSet_ && halftone_ && htDelete_);
  }
  void TearDown() override {
    FreeLibrary(tone_);
    FreeLibrary(module_);
  }

  // Runs a chain from `next` to its end, noting the numbers asked for;
  // returns the status of the last step.
  int32_t Chain(void* handle, int32_t next, bool halftone, std::vector<int32_t>* numbers) {
    int32_t st = kToneOk;
    while (st == kToneOk && next != kNoMoreResources && numbers->size() < 32) {
      numbers->push_back(next);
      const void* bytes = nullptr;
      DWORD size = 0;
      if (!get_(next, &bytes, &size)) return -next;
      st = halftone ? htSet_(handle, bytes, &next) : cmSet_(handle, bytes, &next);
    }
    return st;
  }
  // A completed colour-management object for a media at a resolution, with
  // the table for the halftone mode `quality` (index field 8; 0: the
  // media's first, the photo mode's for six inks).
  int32_t Colour(int32_t media, int32_t xres, int32_t yres, void** cm, std::vector<int32_t>* numbers,
                 const CmTagList* tags = nullptr, int32_t quality = 0) {
    const bool six = media != ct::kMediaPlain;
    CmColorSettings color{};
    color.indexField4 = media;
    color.indexField8 = quality ? quality : six ? ct::kQualityPhoto : ct::kQualityFourInk;
    color.inkIndex = six ? 2 : 0;  // photo inks, match value 4
    color.tagList = tags;
    CmTableSettings table{};
    table.colorType = ct::kColorRgb;
    table.planeOrder = six ? 1 : 3;
    table.indexField5 = xres;
    table.indexField6 = yres;
    int32_t next = 0;
    const int32_t st = cmNew_(&color, &table, 0, &next, cm);
    return st != kToneOk ? st : Chain(*cm, next, false, numbers);
  }
  // A resource of the module as bytes.
  std::vector<uint8_t> Resource(int32_t number) {
    const void* bytes = nullptr;
    DWORD size = 0;
    EXPECT_TRUE(get_(number, &bytes, &size)) << number;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    return p ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>();
  }

  HMODULE module_ = nullptr, tone_ = nullptr;
  PFN_CtGetResource get_ = nullptr;
  decltype(&CmNew) cmNew_ = nullptr;
  decltype(&CmSetResource) cmSet_ = nullptr;
  decltype(&CmDelete) cmDelete_ = nullptr;
  decltype(&CmGetLut) cmLut_ = nullptr;
  decltype(&HalftoneNew) htNew_ = nullptr;
  decltype(&HalftoneSetResource) htSet_ = nullptr;
  decltype(&Halftone) halftone_ = nullptr;
  decltype(&HalftoneDelete) htDelete_ = nullptr;
};

// The outputs of a table node.
inline const uint8_t* Node(const CmLut& lut, int i, int j, int k) {
  return lut.table + ((size_t(i) * lut.gridCount1 + size_t(j)) * lut.gridCount2 + size_t(k)) * lut.outputCount;
}

}  // namespace ctabtest
