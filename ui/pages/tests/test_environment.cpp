// The environment dialog: the folder chooser (drives, the path as a chain of
// folders, the subfolders offered), a stored folder that cannot be used
// (missing, with "..", relative), what OK and Cancel leave in the sheet and
// in the registry after the apply, the process's current folder, the two
// devmode bits and the status monitor switch.
#include <filesystem>

#include "platform/files/kvpath.h"
#include "ui/pages/tests/utility_fixture.h"

namespace {

using namespace kv::ui;
using utilitytest::Enabled;
using utilitytest::TextOf;
using utilitytest::UtilityTest;
using utilitytest::Visible;

// Gives the folder tests a small tree under C:\Work and the system's temporary folder. The tests
// share one pattern: store a folder, script the dialog, open it from the utility page, then read
// back what was stored. The script has to be in place before the click on 2332, which opens the
// dialog.
class EnvironmentDialog : public UtilityTest {
 protected:
  void SetUp() override {
    UtilityTest::SetUp();
    // CreateDirectoryA makes one level at a time, so each parent stands before its children. It
    // fails on a folder left by an earlier test, and that result is ignored. ".hidden" is there to
    // be missing from the lists expected below.
    for (const char* f : {"C:\\Work", "C:\\Work\\Jobs", "C:\\Work\\Jobs\\Alpha", "C:\\Work\\Jobs\\Beta",
                          "C:\\Work\\Jobs\\.hidden"})
      CreateDirectoryA(f, nullptr);
    char temp[MAX_PATH] = {};
    // GetTempPathA ends the path with a backslash, and temp_ keeps it; FolderChoices cuts it off
    // where the dialog writes the folder.
    GetTempPathA(sizeof temp, temp);
    temp_ = temp;
    CreateDirectoryA(temp, nullptr);
  }
  // The texts of the folder list.
  static std::vector<std::string> Folders(HWND d) {
    std::vector<std::string> items;
    HWND list = GetDlgItem(d, 2506);
    // The entries come in list order: the drive, the folders of the path, then the subfolders. On
    // LB_ERR (-1) the loop does not run and the result is empty.
    const LRESULT n = SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      char text[MAX_PATH] = {};
      SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      items.push_back(text);
    }
    return items;
  }
  std::string temp_;
};

Step Shows(int id, std::string text) {
  // The text is captured by value because the step runs long after Shows has returned.
  return Call([id, text](HWND d) { EXPECT_EQ(TextOf(d, id), text) << "control " << id; });
}

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values, so a char above 127 has to pass through
  // unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(EnvironmentDialog, FolderChoices) {
  struct Case {
    const char* what;
    const char* stored;
    std::vector<Step> steps;
    bool ok;
    std::string written;  // "TEMP": the system's temporary folder as read
    size_t messages = 0;
  } cases[] = {
      {"the stored folder", "C:\\Work\\Jobs",
       {Shows(2503, "c:\\work\\jobs"), Call([](HWND d) {
          // The path's own folders come in lower case, the subfolders as they are spelled on disk.
          // Entry 2, "jobs", is the open folder and therefore the selected one; the steps of the
          // other cases count from this list, so 3 is Alpha and 4 is Beta.
          EXPECT_EQ(Folders(d), (std::vector<std::string>{"c:\\", "work", "jobs", "Alpha", "Beta"}));
          EXPECT_EQ(SendDlgItemMessageA(d, 2506, LB_GETCURSEL, 0, 0), 2);
          char drive[16] = {};
          SendDlgItemMessageA(d, 2505, CB_GETLBTEXT, static_cast<WPARAM>(SendDlgItemMessageA(d, 2505, CB_GETCURSEL, 0, 0)),
                              reinterpret_cast<LPARAM>(drive));
          EXPECT_STREQ(drive, "c:  ");
        })},
       true, "c:\\work\\jobs"},
      {"a subfolder opened", "C:\\Work\\Jobs", {DoubleClick(2506, 4), Shows(2503, "c:\\work\\jobs\\beta")}, true,
       "c:\\work\\jobs\\beta"},
      {"a subfolder only selected", "C:\\Work\\Jobs", {Select(2506, 3), Shows(2503, "c:\\work\\jobs\\Alpha")}, true,
       "c:\\work\\jobs\\Alpha"},
      {"up the path", "C:\\Work\\Jobs",
       {DoubleClick(2506, 1), Call([](HWND d) {
          // Once "work" is the open folder, Jobs is an offered subfolder and no longer part of the
          // path, so it shows its spelling on disk again.
          EXPECT_EQ(Folders(d), (std::vector<std::string>{"c:\\", "work", "Jobs"}));
        })},
       true, "c:\\work"},
      // The spooler side takes no drive's root: it is shown, but refused.
      {"the drive's root", "C:\\Work\\Jobs", {DoubleClick(2506, 0), Shows(2503, "c:\\"), Click(IDOK)}, false,
       "C:\\Work\\Jobs", 1},
      {"a bare drive stored", "c:", {}, true, "TEMP"},
      {"a missing folder", "C:\\Nowhere", {}, true, "TEMP"},
      {"a folder with ..", "C:\\Work\\..\\Work\\Jobs", {}, true, "TEMP"},
      {"a relative path", "Work\\Jobs", {}, true, "TEMP"},
      {"cancel after navigating", "C:\\Work\\Jobs", {DoubleClick(2506, 3)}, false, "C:\\Work\\Jobs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetTempFilePath(c.stored);
    kv::msgbox::Clear();
    const std::string before = std::filesystem::current_path().string();
    std::vector<Step> steps = c.steps;
    // The flag names only the last button. The drive's root case presses OK in its own steps, is
    // refused with one message, and then leaves the dialog by Cancel, so its stored folder stays.
    steps.push_back(Click(c.ok ? IDOK : IDCANCEL));
    OnDialog(KV_TEMPLATE_ENVIRONMENT, steps);
    OnUtilityPage({Click(2332)});
    ClearScripts();
    // After OK the fallback is expected in lower case and without the final backslash: "C:\Tmp\"
    // would become "c:\tmp". After Cancel it would be temp_ unchanged.
    const std::string expected = c.written == "TEMP" ? (c.ok ? Lower(temp_.substr(0, temp_.size() - 1)) : temp_)
                                                     : c.written;
    EXPECT_EQ(TempFilePath(), expected);
    // Walking through folders in the dialog must not move the process's current folder.
    EXPECT_EQ(std::filesystem::current_path().string(), before);
    EXPECT_EQ(kv::msgbox::Count(), c.messages);
  }
}

// The chosen folder must still be one the spooler side takes when OK is
// pressed: a folder removed meanwhile is refused and the dialog stays.
TEST_F(EnvironmentDialog, AFolderGoneBeforeOkIsRefused) {
  SetTempFilePath("C:\\Work\\Jobs");
  // Entry 3 is Alpha, removed after it was selected, so the first OK is refused. The same dialog
  // then takes entry 2, the open folder itself, and the second OK closes it.
  OnDialog(KV_TEMPLATE_ENVIRONMENT,
           {Select(2506, 3), Call([](HWND) { RemoveDirectoryA("C:\\Work\\Jobs\\Alpha"); }), Click(IDOK),
            Select(2506, 2), Click(IDOK)});
  OnUtilityPage({Click(2332)});
  // Asserted, since the next line reads the first record.
  ASSERT_EQ(kv::msgbox::Count(), 1u);
  EXPECT_EQ(kv::msgbox::Records()[0].caption, "Printer Utility");
  EXPECT_EQ(TempFilePath(), "c:\\work\\jobs");
}

TEST_F(EnvironmentDialog, OptionsAndTheStatusMonitor) {
  // A folder that exists, so that the path does not hold up OK in these cases.
  SetTempFilePath("C:\\Work");
  struct Case {
    const char* what;
    bool monitor;
    WORD caps;
    std::vector<Step> steps;
    bool ok;
    WORD options, flags;  // bit 8 of pdExtOptions, bit 0 of pdExtFlags afterwards
    int pm;               // bit 0 of "PMFlag"
    bool program = true;  // the monitor's program beside its module
  } cases[] = {
      {"both options on", false, 0x1200, {Click(2501), Click(2511), Call([](HWND d) {
                                            EXPECT_FALSE(Enabled(d, 2508));
                                            EXPECT_FALSE(Enabled(d, 2512));
                                          })},
       true, 0x100, 1, 1},
      {"cancel keeps the devmode", false, 0x1200, {Click(2501), Click(2511)}, false, 0, 0, 1},
      {"the monitor switched off", true, 0x1200, {Call([](HWND d) {
                                                     EXPECT_TRUE(Enabled(d, 2508));
                                                     EXPECT_TRUE(Enabled(d, 2512));
                                                     EXPECT_EQ(IsDlgButtonChecked(d, 2508), BST_CHECKED);
                                                   }),
                                                   Click(2508)},
       true, 0, 0, 0},
      {"a monitor without its program has no settings to open", true, 0x1200, {Call([](HWND d) {
                                                                            EXPECT_TRUE(Enabled(d, 2508));
                                                                            EXPECT_FALSE(Enabled(d, 2512));
                                                                          })},
       false, 0, 0, 1, false},
      {"a model without a monitor keeps the flag", true, 0x1A00,
       {Call([](HWND d) { EXPECT_FALSE(Visible(d, 2508)); })}, true, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseStatusMonitor(c.monitor, c.program);
    SetHeader(c.caps, 6, 0x01);
    // No "PMFlag": the page reads the monitor as on.
    HKEY key = nullptr;
    // A case that switches the monitor off leaves a 0 in "PMFlag". Without the deletion the next
    // case would start from that 0 instead of from no value.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\KAVRO\\PRINTER\\") + uitest::kDriverName).c_str(), 0,
                      KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, "PMFlag");
      RegCloseKey(key);
    }
    std::vector<Step> steps = c.steps;
    steps.push_back(Click(c.ok ? IDOK : IDCANCEL));
    OnDialog(KV_TEMPLATE_ENVIRONMENT, steps);
    std::vector<BYTE> in = StoredDevmode();
    auto* dm = reinterpret_cast<tagKVDEVMODE*>(in.data());
    // Both bits start cleared, so a bit found set after the run was set by the dialog. All other
    // bits of the two words keep their stored values.
    dm->defaultOptions = static_cast<WORD>(dm->defaultOptions & ~0x100u);
    dm->statusFlags = static_cast<WORD>(dm->statusFlags & ~1u);
    // The sheet itself ends with OK in each case, also where the dialog was cancelled. This shows
    // that a cancelled dialog hands nothing on to the devmode that the sheet then writes.
    pagetest::SheetRun run = RunDocument({Page(3), Click(2332), Ok()}, in);
    ClearScripts();
    ASSERT_TRUE(run.Written());
    EXPECT_EQ(run.Devmode().defaultOptions & 0x100, c.options);
    EXPECT_EQ(run.Devmode().statusFlags & 1, c.flags);
    std::vector<BYTE> pm = PmFlag();
    // The value is expected to be there again with two bytes after every run, even after Cancel;
    // the size is asserted before the first byte is read.
    ASSERT_EQ(pm.size(), 2u);
    EXPECT_EQ(pm[0] & 1, c.pm);
  }
}

TEST_F(EnvironmentDialog, Picture) {
  // The picture shows the path and the folder list, so the stored folder must be fixed before the
  // dialog opens.
  SetTempFilePath("C:\\Work\\Jobs");
  OnDialog(KV_TEMPLATE_ENVIRONMENT, {Golden("environment-dialog"), Click(IDCANCEL)});
  OnUtilityPage({Click(2332)}, false);
}

}  // namespace
