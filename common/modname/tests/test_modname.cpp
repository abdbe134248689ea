// Key numbers to module paths beside the printer data file.
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "common/modname/kvmodname.h"

namespace {

// Checks the key table and the module lookup against a small data file that SetUp writes anew
// before each test. The lookups run from a table of cases, each giving the expected result and
// buffer content. The key table itself is tested by counting its names and spot-checking three of
// them.
class ModuleName : public ::testing::Test {
 protected:
  void SetUp() override {
    // The results are ignored, since the directories may already exist from an earlier test.
    CreateDirectoryA("D:\\", nullptr);
    CreateDirectoryA("D:\\DRV", nullptr);
    Write("[User Mode Printer Driver Information]\r\n"
          "OutputModule=KVOUT.DLL\r\n"
          "JobConModule=Error\r\n"
          "UIModuleI=" + std::string(255, 'u') + "\r\n");
  }
  void Write(const std::string& text) {
    HANDLE f = CreateFileA(kData, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(f);
  }
  static constexpr const char* kData = "D:\\DRV\\MODEL.DAT";
};

TEST_F(ModuleName, Lookups) {
  struct Case {
    WORD key;
    const char* dataFile;
    INT result;
    const char* path;
  } cases[] = {
      {7, kData, 1, "D:\\DRV\\KVOUT.DLL"},
      {28, kData, 0, ""},                  // the value "Error"
      {49, kData, 0, ""},                  // missing key
      {63, kData, 0, ""},                  // no key for this number
      {0, kData, 0, ""},
      {90, kData, 0, ""},
      {35, kData, 0, ""},                  // the path would exceed 259 characters
      {7, "D:\\DRV\\NONE.DAT", 0, ""},     // missing file
      {7, nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    // The old content shows that a failed lookup empties the buffer.
    char path[KV_MODULE_PATH_MAX] = "junk";
    EXPECT_EQ(KVGetModuleName(0, c.key, path, c.dataFile), c.result) << c.key;
    EXPECT_STREQ(path, c.path) << c.key;
  }
  EXPECT_EQ(KVGetModuleName(0, 7, nullptr, kData), 0);
}

TEST_F(ModuleName, TheKeyTableHas76Keys) {
  int keys = 0;
  // Runs past the table's 90 entries, so out-of-range numbers must give null too.
  for (int n = 0; n < 100; ++n) keys += KVUserModeKeyName(static_cast<WORD>(n)) != nullptr;
  EXPECT_EQ(keys, 76);
  EXPECT_STREQ(KVUserModeKeyName(39), "DispMsgModule");
  EXPECT_STREQ(KVUserModeKeyName(70), "OutPutResouceNum");
  EXPECT_STREQ(KVUserModeKeyName(89), "OutputModuleI_KVLP3");
}

}  // namespace
