// The temporary folder chosen in the environment dialog of the Utility page
// (a kvprops session) is the one the spooler side of the next job uses.
#include <filesystem>

#include "platform/files/kvpath.h"
#include "tests/whole_jobs/propsjob.h"

namespace wholejob {
namespace {

// Files the spooler side leaves in a folder when it is asked to keep them.
size_t FilesIn(const char* folder) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(kv::MapPath(folder))) n += e.is_regular_file() ? 1 : 0;
  return n;
}

void KeepSpoolerFiles(DWORD mode) {
  HKEY clue = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KAVRO\\PRINTER\\KVCLUE", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &clue, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(clue, "KVCLUE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode), sizeof mode);
  RegCloseKey(clue);
}

TEST_F(PropsJob, TheEnvironmentDialogsFolderTakesTheNextJobsFiles) {
  kv::print::Settings keep = QuickSettings();
  Printed first;
  ASSERT_TRUE(Print(CountingPages(1), keep, &first));  // installs the printer
  CreateDirectoryA("C:\\JobFiles", nullptr);
  CreateDirectoryA("C:\\JobFiles\\Spool", nullptr);
  KeepSpoolerFiles(2);

  // The Utility page's environment dialog: the drive's root, then the
  // folder "JobFiles" and its subfolder "Spool" (each the only one of its
  // name in the list); OK, and OK on the sheet.
  auto open = [](const char* name) {
    return kv::ui::Call([name](HWND d) {
      HWND list = GetDlgItem(d, 2506);
      const LRESULT at = SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name));
      ASSERT_GE(at, 0) << name;
      SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
      SendMessageA(d, WM_COMMAND, MAKEWPARAM(2506, LBN_DBLCLK), reinterpret_cast<LPARAM>(list));
    });
  };
  kv::props::Session session;
  session.sheet = kv::ui::Script{-1, {kv::ui::Page(3), kv::ui::Click(2332), kv::ui::Ok()}};
  session.dialogs.push_back(kv::ui::Script{
      2500, {kv::ui::DoubleClick(2506, 0), open("JobFiles"), open("Spool"), kv::ui::Click(IDOK)}});
  EXPECT_EQ(Properties(session).answer, IDOK);

  ASSERT_EQ(FilesIn("C:\\JobFiles\\Spool"), 0u);
  Printed after;
  ASSERT_TRUE(Print(CountingPages(1), keep, &after));
  EXPECT_TRUE(after.report.queuePrinted) << after.report.queueError;
  KeepSpoolerFiles(0);
  EXPECT_GT(FilesIn("C:\\JobFiles\\Spool"), 0u);
  EXPECT_EQ(FilesIn("C:\\JobFiles"), 0u);
  ASSERT_EQ(after.doc.pages.size(), 1u);
}

}  // namespace
}  // namespace wholejob
