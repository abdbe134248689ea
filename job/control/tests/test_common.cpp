// Resource copies, text extents and the module's entry points.
#include <cstring>

#include <gtest/gtest.h>
#include <windows.h>

#include "contracts/jcentry.h"
#include "job/control/kvjob.h"
#include "job/control/tests/jobtest.h"
#include "platform/memory/kvmemory.h"
#include "platform/memory/kvmemory_control.h"
#include "platform/testing/kvtest_modules.h"

using namespace jobtest;

namespace {

class CommonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = kv::test::InstallModule("kvjobtestres.so", "C:\\DRV");
    module_ = LoadLibraryA(path.c_str());
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }
  HMODULE module_ = nullptr;
};

TEST_F(CommonTest, LoadResourceCopiesWholeResources) {
  struct Case {
    WORD id, type;
    SIZE_T size;  // 0: refused
  } cases[] = {{1, 523, 0}, {2, 523, 1633}, {1, 600, 70000}, {9, 600, 0}, {1, 517, 58}};
  for (const Case& k : cases) {
    // The count of live blocks must come back to this value both after a freed copy and after a
    // refusal, so a refused load that keeps its block fails too.
    size_t before = kv::LiveGlobalBlocks();
    void* copy = KVLoadResource(module_, k.id, k.type);
    if (k.size == 0) {
      EXPECT_EQ(copy, nullptr) << k.id << "/" << k.type;
    } else {
      ASSERT_NE(copy, nullptr) << k.id << "/" << k.type;
      EXPECT_EQ(GlobalSize(copy), k.size);
      EXPECT_TRUE(KVFreeResource(copy));
    }
    EXPECT_EQ(kv::LiveGlobalBlocks(), before);
  }
}

TEST_F(CommonTest, TextExtentOfDoubleAndSingleByteStrings) {
  struct Case {
    const char* text;
    WORD id;
    DWORD width, height;
    DWORD want;
    BYTE wantSet;
  } cases[] = {
      // Set 128: 0x82 0xA0 is one double-byte character (20), 'A' single (10).
      {"\x82\xA0" "A", 1, 300, 0, (1000u << 16) | 300u, 128},
      // A lone lead byte at the end counts as single: 10 + 10.
      {"A\x82", 1, 0, 50, (50u << 16) | 10u, 128},
      // Proportional: 'A' 5, 'C' 13, 'Z' outside the table takes entry 1 (9).
      {"ACZ", 2, 27, 0, (50u << 16) | 27u, 0},
  };
  // One size is given and the other follows in proportion; the answer holds the height in the high
  // word and the width in the low one. "\x82\xA0" and "A" make 30 units, so a width of 300 scales
  // by 10 and gives a height of 1000, which fits a character height of 100. The second case
  // agrees: 20 units at height 50 give a width of 10.
  for (const Case& k : cases) {
    // The set starts as 0xFF, which no case expects, so a call that leaves it unwritten fails.
    BYTE set = 0xFF;
    WORD single = 0, dbl = 0;
    EXPECT_EQ(KVGetTextExtent(module_, k.id, k.width, k.height, k.text, &set, &single, &dbl), k.want) << k.text;
    EXPECT_EQ(set, k.wantSet);
  }
  EXPECT_EQ(KVGetTextExtent(module_, 1, 10, 10, "A", nullptr, nullptr, nullptr), 0u);
  // Only one size is given here, so this refusal is due to the id, unlike the one above.
  EXPECT_EQ(KVGetTextExtent(module_, 7, 10, 0, "A", nullptr, nullptr, nullptr), 0u);
}

TEST_F(CommonTest, ModelRecordSetsTheSheetChecks) {
  WritePrinterDataFile();
  // Replaces the resource module just written, so that the model record is read from the test
  // resources.
  WritePrivateProfileStringA("User Mode Printer Driver Information", "SplResourceModule", "kvjobtestres.so",
                             "C:\\DRV\\kvjob.dat");
  HeaderSetup s;
  s.colorMode = 1;
  std::vector<uint8_t> h = MakeHeader(s);
  DocHeader(h).Devmode().deviceOptions = 0x108;
  JobContext* c = JCStartDoc(h.data(), nullptr, nullptr, nullptr, 0);
  ASSERT_NE(c, nullptr);
  // JCR_AUTO_MONO is in the mask but not in the wanted value, so it must be clear.
  EXPECT_EQ(c->renderFlags & (JCR_COLOUR_CHECK | JCR_AUTO_MONO | JCR_MONO_OUTPUT | JCR_SKIP_BLANK),
            JCR_COLOUR_CHECK | JCR_MONO_OUTPUT | JCR_SKIP_BLANK);
  JCEndDoc(c);
}

// The module exports the four entry points by ordinal.
TEST_F(CommonTest, ModuleExportsTheEntryPoints) {
  std::string path = kv::test::InstallModule("kvjob.so", "C:\\DRV");
  HMODULE m = LoadLibraryA(path.c_str());
  ASSERT_NE(m, nullptr);
  for (int ordinal = 1; ordinal <= 4; ++ordinal)
    EXPECT_NE(GetProcAddress(m, MAKEINTRESOURCEA(ordinal)), nullptr) << ordinal;
  auto end = reinterpret_cast<PFN_JCEndDoc>(GetProcAddress(m, MAKEINTRESOURCEA(2)));
  EXPECT_TRUE(end(nullptr));
  FreeLibrary(m);
}

}  // namespace
