// The document and device sheets under scripted users: what OK, Cancel and
// Apply leave in the caller's devmode, the permission, the version page, the
// library's entry points, and failures (no sheet library, no resources).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/base/kvmsgbox_control.h"
#include "platform/files/kvpath.h"
#include "platform/testing/kvtest_modules.h"
#include "ui/pages/tests/sheet_fixture.h"

namespace {

using namespace kv::ui;
using pagetest::SheetTest;

// The offsets at which two devmodes differ, for the failure messages.
std::string Differences(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  // Each entry reads offset:left/right, so " 86:3/1" means byte 86 is 3 in the first and 1 in the
  // second. Only the common length is compared; a difference in length alone gives an empty text.
  std::string out;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) out += " " + std::to_string(i) + ":" + std::to_string(a[i]) + "/" + std::to_string(b[i]);
  return out;
}

class Sheets : public SheetTest {};

TEST_F(Sheets, EntryPointsByNameAndOrdinal) {
  HMODULE module = LoadLibraryA(kv::test::InstallModule("kvui.so", folder_).c_str());
  ASSERT_NE(module, nullptr);
  const std::pair<const char*, int> entries[] = {
      {"BasicUIDlgProc", 102},   {"DrvAdvancedDocumentProperties", 107}, {"DrvDevicePropertySheets", 110},
      {"DrvDocumentPropertySheets", 113}, {"LayoutUIDlgProc", 122}, {"PaperUIDlgProc", 123},
      {"PropUIProc", 124},       {"UtyUIDlgProc", 125},                   {"PrinterProperties", 126}};
  for (const auto& [name, ordinal] : entries) {
    SCOPED_TRACE(name);
    FARPROC byName = GetProcAddress(module, name);
    EXPECT_NE(byName, nullptr);
    // Callers may bind by name or by number, so both lookups have to reach the same function.
    // Renumbering an export would break this.
    EXPECT_EQ(byName, GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
  }
  FreeLibrary(module);
}

TEST_F(Sheets, OkWithoutChangesHandsBackTheSameBytes) {
  std::vector<BYTE> in = StoredDevmode();
  // Visiting each page makes it load its controls from the devmode. The bytes must survive that,
  // so a page may not normalise or rewrite a field merely by being shown.
  pagetest::SheetRun run = RunDocument({Page(1), Page(2), Page(3), Page(0), Ok()}, in);
  EXPECT_EQ(run.answer, IDOK);
  EXPECT_EQ(run.out, in) << Differences(run.out, in);
}

TEST_F(Sheets, CancelNeverWrites) {
  std::vector<BYTE> in = StoredDevmode();
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"cancel at once", {Cancel()}},
      {"changes then cancel",
       {WithPage([](HWND, _CBSTRUC* cb) { cb->lpDevmode->dm.dmCopies = 7; }), Page(2), Cancel()}},
      {"the script runs out", {Page(1)}},
  };
  // The last case has no closing step; a script that runs out must end the sheet as Cancel does.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    pagetest::SheetRun run = RunDocument(c.steps, in);
    EXPECT_EQ(run.answer, IDCANCEL);
    EXPECT_FALSE(run.Written());
  }
}

TEST_F(Sheets, ApplyThenCancelKeepsTheAppliedValues) {
  std::vector<BYTE> in = StoredDevmode();
  // Copies are set to 3 and applied, then to 5 and cancelled. Only the 3 may reach the caller, and
  // because something was applied the sheet answers IDOK in spite of the Cancel.
  pagetest::SheetRun run = RunDocument({WithPage([](HWND, _CBSTRUC* cb) { cb->lpDevmode->dm.dmCopies = 3; }),
                                        Apply(),
                                        WithPage([](HWND, _CBSTRUC* cb) { cb->lpDevmode->dm.dmCopies = 5; }),
                                        Cancel()},
                                       in);
  // The applied settings are the caller's now.
  EXPECT_EQ(run.answer, IDOK);
  ASSERT_TRUE(run.Written());
  EXPECT_EQ(run.Devmode().dm.dmCopies, 3);
  std::vector<BYTE> rest = run.out;
  // Puts back one byte of the copies field, which is enough because 3 fits in the low byte on a
  // little-endian machine. A difference that remains is a field the sheet changed without being
  // asked.
  rest[offsetof(DEVMODEW, dmCopies)] = in[offsetof(DEVMODEW, dmCopies)];
  EXPECT_EQ(rest, in) << Differences(rest, in);
}

TEST_F(Sheets, PagesShareOneRecordAndEditACopy) {
  std::vector<BYTE> in = StoredDevmode();
  _CBSTRUC* seen[4] = {};
  std::vector<Step> steps;
  for (int i = 0; i < 4; ++i) {
    steps.push_back(Page(i));
    // The index is captured by value, because the steps run after the loop has finished. The array
    // is captured by reference and outlives RunDocument.
    steps.push_back(WithPage([&seen, i](HWND page, _CBSTRUC* cb) {
      seen[i] = cb;
      EXPECT_TRUE(IsWindowUnicode(page));
    }));
  }
  steps.push_back(WithPage([](HWND, _CBSTRUC* cb) {
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->dwOne, 1u);
    EXPECT_EQ(cb->lpDetailBackup, nullptr);
    // The pages edit a working devmode apart from the sheet's own, which lies inside lpUiData.
    // Edits made on a page therefore do not reach the sheet's devmode directly, and Cancel can
    // drop them.
    EXPECT_NE(cb->lpDevmode, cb->lpSheetDevmode);
    EXPECT_EQ(cb->lpSheetDevmode, &cb->lpUiData->devmode);
    EXPECT_EQ(cb->lpInstance->resModule, cb->hResModule);
    EXPECT_TRUE(KVHasPermission(cb));
    // The model data is loaded once for the sheet.
    EXPECT_GT(cb->lpInstance->paperCount, 0);
    EXPECT_GT(cb->lpInstance->presetSlotCount, 0);
  }));
  steps.push_back(Cancel());
  RunDocument(steps, in);
  // Comparing each pointer with the first shows that a change made on one page is seen by the
  // other three.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(seen[i], seen[0]);
}

TEST_F(Sheets, NoPermissionComesFromTheMode) {
  std::vector<BYTE> in = StoredDevmode();
  BOOL permission = TRUE;
  // The flag starts as TRUE, so the test also fails if the step never runs. Lack of permission
  // does not block OK, which still answers IDOK and hands back the same bytes.
  pagetest::SheetRun run = RunDocument({WithPage([&](HWND, _CBSTRUC* cb) { permission = KVHasPermission(cb); }), Ok()},
                                       in, DM_IN_PROMPT | DM_OUT_BUFFER | DM_IN_BUFFER | DM_NOPERMISSION);
  EXPECT_FALSE(permission);
  EXPECT_EQ(run.answer, IDOK);
  EXPECT_EQ(run.out, in) << Differences(run.out, in);
}

TEST_F(Sheets, TwoSheetsOnTwoThreadsKeepTheirOwnState) {
  std::vector<BYTE> in = StoredDevmode();
  // Each thread's sheet edits its own working devmode and its own state.
  auto run = [&](SHORT copies, pagetest::SheetRun* out) {
    *out = RunDocument({WithPage([copies](HWND, _CBSTRUC* cb) {
                          cb->lpDevmode->dm.dmCopies = copies;
                          // The same number goes into the devmode and into the page state. The
                          // later step reads both back after two page changes, which gives the
                          // other thread time to interfere if either were shared.
                          KVPageState(cb)->basic.SettingsSaved = copies;
                        }),
                        Page(1), Page(2),
                        WithPage([copies](HWND, _CBSTRUC* cb) {
                          EXPECT_EQ(cb->lpDevmode->dm.dmCopies, copies);
                          EXPECT_EQ(KVPageState(cb)->basic.SettingsSaved, copies);
                        }),
                        Ok()},
                       in);
  };
  pagetest::SheetRun a, b;
  std::thread t([&] { run(11, &b); });
  run(22, &a);
  // The second result is written by the other thread, so it may be read only after the join.
  t.join();
  EXPECT_EQ(a.Devmode().dm.dmCopies, 22);
  EXPECT_EQ(b.Devmode().dm.dmCopies, 11);
}

TEST_F(Sheets, DocumentPagesLookRight) {
  std::vector<BYTE> in = StoredDevmode();
  RunDocument({Golden("document-basic"), Page(3), Golden("document-utility"), Cancel()}, in);
}

TEST_F(Sheets, VersionPageShowsTheModelVersion) {
  std::string line;
  // The text is copied out within the step, while the page's window still exists; after RunDevice
  // returns there is no control to read.
  BOOL answer = RunDevice({Call([&](HWND page) {
                             char text[256] = {};
                             GetDlgItemTextA(page, 31105, text, sizeof text);
                             line = text;
                           }),
                           Golden("device-version"), Ok()});
  EXPECT_EQ(line, "Driver version 4.00");
  // The page reports no result of its own.
  EXPECT_FALSE(answer);
}

TEST_F(Sheets, VersionLineIsBuiltAtEveryOpening) {
  // Each call opens and closes a whole device sheet. A line kept from the previous opening would
  // show up as the wrong version in the calls below.
  auto version = [&] {
    std::string line;
    RunDevice({Call([&](HWND page) {
      char text[256] = {};
      GetDlgItemTextA(page, 31105, text, sizeof text);
      line = text;
    })});
    return line;
  };
  EXPECT_EQ(version(), "Driver version 4.00");
  WriteDriverFile("kvmodel.inf", "[VersionInformation]\r\nDriverVersion=2.10\r\n");
  EXPECT_EQ(version(), "Driver version 2.10");
  // An INF file without the entry; then one with a version far longer than
  // the page's line can hold.
  WriteDriverFile("kvmodel.inf", "[VersionInformation]\r\n");
  // Without the entry the line falls back to 4.00 and does not keep the 2.10 of the previous
  // opening.
  EXPECT_EQ(version(), "Driver version 4.00");
  WriteDriverFile("kvmodel.inf", "[VersionInformation]\r\nDriverVersion=" + std::string(300, '9') + "\r\n");
  std::string longLine = version();
  // "Driver version " takes 15 characters and 112 nines follow, which with the terminator makes
  // 128. The step reads into 256 bytes, so the cut is made by the page and not by this test.
  EXPECT_EQ(longLine.size(), 127u);
  EXPECT_EQ(longLine.substr(0, 16), "Driver version 9");
}

TEST_F(Sheets, VersionLineWithoutTheResourceString) {
  char text[128] = {};
  HWND w = CreateDialogFromText("dialog 0 0 100 20\ncontrol 31105 Static \"\" 0 0 100 8\n", nullptr,
                                [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; }, 0);
  ASSERT_NE(w, nullptr);
  DrawVersionInfo(w, printer_, text, sizeof text, 31105, nullptr);
  // Without a resource module the label is empty but the separating space stays, hence the leading
  // blank.
  EXPECT_STREQ(text, " 4.00");
  // A filled buffer is not built again.
  std::strcpy(text, "kept");
  DrawVersionInfo(w, printer_, text, sizeof text, 31105, nullptr);
  // Reads the control and not the buffer: an early return would leave the buffer as "kept" too,
  // but would never put it on the page.
  char shown[32] = {};
  GetDlgItemTextA(w, 31105, shown, sizeof shown);
  EXPECT_STREQ(shown, "kept");
  DestroyWindow(w);
}

TEST_F(Sheets, WithoutTheSheetLibrary) {
  std::filesystem::remove(kv::MapPath("C:\\Windows\\System32\\compstui.dll"));
  std::vector<BYTE> in = StoredDevmode();
  pagetest::SheetRun run = RunDocument({Ok()}, in);
  // A sheet that cannot open answers -1, which the caller can tell from a user's IDCANCEL.
  EXPECT_EQ(run.answer, -1);
  EXPECT_FALSE(run.Written());
  // The printer properties keep the result they start with: TRUE.
  EXPECT_TRUE(RunDevice({Ok()}));
  // The advanced properties answer 0, the size query still works.
  std::vector<BYTE> out(KVDM_TOTALSIZE);
  EXPECT_EQ(DrvAdvancedDocumentProperties(nullptr, printer_, nullptr, reinterpret_cast<DEVMODEW*>(out.data()),
                                          reinterpret_cast<DEVMODEW*>(in.data())),
            0);
  // With both devmodes null the call only asks for the size, which needs no sheet.
  EXPECT_EQ(DrvAdvancedDocumentProperties(nullptr, printer_, nullptr, nullptr, nullptr), KVDM_TOTALSIZE);
}

// The caller's devmode of the older (3.51) form: the settings cannot be
// handed out in it, so the sheet fails and the caller's buffer stays as it
// was, never half written.
TEST_F(Sheets, OkWithAnInputOfTheOlderFormLeavesTheOutputAlone) {
  std::vector<BYTE> current = StoredDevmode();
  std::vector<BYTE> old(KVDM351_TOTALSIZE);
  LONG needed = KVDM351_TOTALSIZE;
  // The older input is made by the driver's own conversion from a current devmode, so the sheet
  // turns it down for its form and not for broken contents.
  ASSERT_EQ(CommonDrvConvertDevmode(nullptr, reinterpret_cast<DEVMODEW*>(current.data()),
                                    reinterpret_cast<DEVMODEW*>(old.data()), &needed, 2, nullptr, printer_),
            1);
  // Settings can go out by OK or by Apply, and both ways have to fail. Apply followed by Cancel
  // would answer IDOK with an input of the current form.
  for (std::vector<Step> steps : {std::vector<Step>{Ok()}, std::vector<Step>{Apply(), Cancel()}}) {
    pagetest::SheetRun run = RunDocument(steps, old);
    EXPECT_LT(run.answer, 0);
    EXPECT_FALSE(run.Written());
  }
  // The current form still goes out whole.
  pagetest::SheetRun run = RunDocument({Ok()}, current);
  EXPECT_EQ(run.answer, IDOK);
  EXPECT_EQ(run.out, current);
}

TEST_F(Sheets, AdvancedPropertiesRunTheSheet) {
  std::vector<BYTE> in = StoredDevmode();
  // The fill value makes an untouched buffer visible: its copies field would read as 0xCCCC and
  // not 4.
  std::vector<BYTE> out(KVDM_TOTALSIZE, 0xCC);
  PushScript(Script{-1, {WithPage([](HWND, _CBSTRUC* cb) { cb->lpDevmode->dm.dmCopies = 4; }), Ok()}});
  // This entry point answers 1 where the document sheet answers IDOK.
  EXPECT_EQ(DrvAdvancedDocumentProperties(nullptr, printer_, nullptr, reinterpret_cast<DEVMODEW*>(out.data()),
                                          reinterpret_cast<DEVMODEW*>(in.data())),
            1);
  EXPECT_EQ(reinterpret_cast<const DEVMODEW*>(out.data())->dmCopies, 4);
}

TEST_F(Sheets, WithoutTheResourceModule) {
  std::filesystem::remove(Native("kvuires.so"));
  std::vector<BYTE> in = StoredDevmode();
  kv::msgbox::Clear();
  pagetest::SheetRun run = RunDocument({Ok()}, in);
  EXPECT_LT(run.answer, 0);
  EXPECT_FALSE(run.Written());
  // Unlike a missing sheet library, which leaves the printer properties at TRUE, a missing
  // resource module makes them answer FALSE.
  EXPECT_FALSE(RunDevice({Ok()}));
  std::vector<kv::msgbox::Record> shown = kv::msgbox::Records();
  // One message for each of the two sheets opened above. The ASSERT keeps the index below within
  // the list.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "DLL file (kvuires.dll) not found!");
  EXPECT_EQ(shown[0].caption, "Dlg DLL Message");
}

TEST_F(Sheets, ConvertDevModeLeavesTheCallersNameAlone) {
  std::u16string name(name_.begin(), name_.end());
  name += u",winspool,KVPORT1:";
  const std::u16string before = name;
  std::vector<BYTE> out(KVDM_TOTALSIZE);
  auto* dm = reinterpret_cast<DEVMODEW*>(out.data());
  // The output's sizes are filled in before the call, so the conversion is given a buffer that
  // already describes the current layout.
  dm->dmSize = KVDM_PUBLICSIZE;
  dm->dmDriverExtra = KVDM_DRIVEREXTRA;
  LONG needed = KVDM_TOTALSIZE;
  EXPECT_TRUE(DrvConvertDevMode(reinterpret_cast<LPWSTR>(name.data()), nullptr, dm, &needed, CDM_DRIVER_DEFAULT));
  // The name is passed through a writable pointer. Comparing whole strings, embedded zeros
  // included, would reveal a terminator put over the comma after the printer's name.
  EXPECT_EQ(name, before);
}

}  // namespace
