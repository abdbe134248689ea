/*
 * Checks how Windows path strings are turned into native paths below a root folder, and back
 * again. Each test starts with its own FreshRoot, because the expected native paths are built from
 * root.path() and the current directory is read against that root. The disk matters too: the
 * spelling of a native path follows names that already exist there.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/files/kvpath.h"
#include "platform/testing/kvtest.h"

namespace {

struct MapCase {
  const char* win;
  const char* native;  // relative to the root
};

TEST(PathMapping, MapsDrivesSeparatorsAndDots) {
  kv::test::FreshRoot root;
  // Folders that exist lend their stored case, while a missing name keeps the caller's: the second
  // row gives Windows/Temp but leaves x.tmp.
  const MapCase cases[] = {
      {"C:\\Windows\\Temp\\X.TMP", "/c/Windows/Temp/X.TMP"},
      {"c:/windows/temp/x.tmp", "/c/Windows/Temp/x.tmp"},
      {"C:\\", "/c"},
      {"C:\\..\\..\\Windows", "/c/Windows"},
      {"C:\\Windows\\.\\System32\\..\\Temp", "/c/Windows/Temp"},
      {"D:\\data\\a.txt", "/d/data/a.txt"},
      {"\\Windows", "/c/Windows"},
      {"relative\\file", "/c/relative/file"},
      {"\\\\server\\share\\f", "/unc/server/share/f"},
  };
  for (const MapCase& c : cases) EXPECT_EQ(kv::MapPath(c.win), root.path() + c.native) << c.win;
}

TEST(PathMapping, FindsExistingNamesWhateverTheirCase) {
  kv::test::FreshRoot root;
  std::string native = kv::MapPath("C:\\Windows\\Temp\\X.TMP");
  { std::ofstream(native) << "data"; }
  EXPECT_EQ(kv::MapPath("c:/windows/temp/x.tmp"), native);
  EXPECT_EQ(kv::MapPath("C:\\WINDOWS\\TEMP\\x.Tmp"), native);
}

TEST(PathMapping, CurrentDirectoryAndUnmap) {
  kv::test::FreshRoot root;
  kv::SetCurrentDirectoryPath("C:\\Windows");
  EXPECT_EQ(kv::MapPath("Temp"), root.path() + "/c/Windows/Temp");
  EXPECT_EQ(kv::FullWindowsPath("Temp\\..\\System32"), "C:\\Windows\\System32");
  // A drive without a backslash means its current directory, not its root.
  EXPECT_EQ(kv::FullWindowsPath("c:"), "C:\\Windows");
  EXPECT_EQ(kv::UnmapPath(root.path() + "/c/Windows/Temp"), "C:\\Windows\\Temp");
  EXPECT_EQ(kv::UnmapPath(root.path() + "/c"), "C:\\");
  // A native path outside the root has no Windows name.
  EXPECT_EQ(kv::UnmapPath("/etc/passwd"), "");
}

TEST(PathMapping, FreshRootHasTheUsualFolders) {
  kv::test::FreshRoot root;
  for (const char* folder : {"C:\\Windows", "C:\\Windows\\System32", "C:\\Windows\\Temp", "C:\\Program Files"}) {
    struct stat st;
    ASSERT_EQ(::stat(kv::MapPath(folder).c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
  }
}

}  // namespace
