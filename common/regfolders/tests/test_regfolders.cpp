// The Program Files folder and the checks of folder paths from values that
// every user may write.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "common/regfolders/kvregfolders.h"
#include "platform/files/kvpath.h"
#include "platform/testing/kvtest.h"

namespace {

// Creates the key, or opens it when it exists. A null value writes nothing, which gives the state
// where the key opens but the query fails. The length includes the NUL, as REG_SZ data should.
void SetProgramFiles(const char* value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (value) RegSetValueExA(key, "ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), lstrlenA(value) + 1);
  RegCloseKey(key);
}

TEST(ProgramFiles, FromTheSystemsValueOrTheWindowsDrive) {
  // The steps below build on each other: the key must be absent at first, then exist without the
  // value, then hold it. Moving a SetProgramFiles call up would break the earlier expectations.
  kv::test::FreshRoot root;
  char path[MAX_PATH] = "unchanged";
  // Without the key the caller's text stays.
  EXPECT_EQ(KVReadProgramFilesPath(path), 0);
  EXPECT_STREQ(path, "unchanged");
  char folder[MAX_PATH];
  // The key is still absent here, so this shows the default folder that KVDriverFilesFolder falls
  // back on.
  ASSERT_EQ(KVDriverFilesFolder("KV InkJet 100", folder), 1);
  EXPECT_STREQ(folder, "C:\\Program Files\\KAVRO\\KV InkJet 100");
  // The key without the value: the Windows folder's drive.
  SetProgramFiles(nullptr);
  EXPECT_EQ(KVReadProgramFilesPath(path), 1);
  EXPECT_STREQ(path, "C:\\Program Files");
  SetProgramFiles("D:\\Programs\\");
  EXPECT_EQ(KVReadProgramFilesPath(path), 1);
  // The value comes back as stored, with its trailing separator. KVDriverFilesFolder trims it, so
  // the joined path below has just one separator before "KAVRO".
  EXPECT_STREQ(path, "D:\\Programs\\");
  ASSERT_EQ(KVDriverFilesFolder("KV InkJet 100", folder), 1);
  EXPECT_STREQ(folder, "D:\\Programs\\KAVRO\\KV InkJet 100");
  // A driver name is one folder name.
  EXPECT_EQ(KVDriverFilesFolder("..", folder), 0);
  EXPECT_EQ(KVDriverFilesFolder("a\\b", folder), 0);
  EXPECT_EQ(KVDriverFilesFolder("", folder), 0);
}

TEST(TrustedFolder, OnlyExistingAbsoluteFoldersInsideTheExpectedOne) {
  kv::test::FreshRoot root;
  // Creating "sub" also creates its parents, so "Drv" itself exists for the first two cases.
  for (const char* folder : {"C:\\Program Files\\KAVRO\\Drv\\sub", "C:\\Program Files\\KAVRO\\DrvOther", "C:\\Temp"})
    std::filesystem::create_directories(kv::MapPath(folder));
  // An existing path that is no folder, for the case that must fail on the directory attribute
  // alone.
  HANDLE f = CreateFileA("C:\\Temp\\file", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  const char* within = "C:\\Program Files\\KAVRO\\Drv";
  // Each refused path should break one rule only, so that a failure points at the check at fault.
  // "DrvOther" and "C:\Temp" exist, for example, so only `within` can refuse them.
  struct Case {
    const char* path;
    const char* within;
    BOOL want;
  } cases[] = {
      {"C:\\Program Files\\KAVRO\\Drv\\", within, TRUE},
      {"c:/program files/kavro/drv", within, TRUE},
      {"C:\\Program Files\\KAVRO\\Drv\\sub", within, TRUE},
      {"C:\\Program Files\\KAVRO\\DrvOther\\", within, FALSE},   // shares only the prefix
      {"C:\\Program Files\\KAVRO\\Drv\\..\\DrvOther", within, FALSE},
      {"C:\\Program Files\\KAVRO\\Drv\\.\\sub", within, FALSE},
      {"C:\\Temp", within, FALSE},
      {"C:\\Temp", nullptr, TRUE},
      {"C:\\Temp\\file", nullptr, FALSE},   // a file, not a folder
      {"C:\\Missing", nullptr, FALSE},
      {"Temp", nullptr, FALSE},             // relative
      {"\\Temp", nullptr, FALSE},           // no drive
      {"C:Temp", nullptr, FALSE},
      {"", nullptr, FALSE},
      {"C:\\\\Temp", nullptr, FALSE},       // empty part
  };
  // The path is printed with a failure, as the loop gives all cases the same line.
  for (const Case& c : cases) EXPECT_EQ(KVTrustedFolder(c.path, c.within), c.want) << c.path;
  EXPECT_FALSE(KVTrustedFolder(nullptr, nullptr));
  // Three characters more than MAX_PATH, so the length check refuses it before the file system is
  // asked.
  std::string longPath = "C:\\" + std::string(MAX_PATH, 'a');
  EXPECT_FALSE(KVTrustedFolder(longPath.c_str(), nullptr));
}

}  // namespace
