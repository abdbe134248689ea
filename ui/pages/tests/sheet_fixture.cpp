/*
 * Drives the printer driver's document and device sheets without a person. Steps are queued as a
 * script before the driver call that opens the window, because that call returns only once the
 * sheet has closed. Scripts queued here for a sheet carry -1, those for a modal dialog its
 * template id, so a test calls OnDialog before the run that opens the dialog. RunOk builds on
 * RunDocument, which takes an input devmode such as the one StoredDevmode makes. Queued scripts
 * are shared state, cleared before and after each test.
 */
#include "ui/pages/tests/sheet_fixture.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/files/kvpath.h"
#include "platform/testing/kvtest_modules.h"

namespace pagetest {

bool Visible(HWND window, int id) { return IsWindowVisible(GetDlgItem(window, id)) != FALSE; }
bool Enabled(HWND window, int id) { return IsWindowEnabled(GetDlgItem(window, id)) != FALSE; }
bool Checked(HWND window, int id) { return IsDlgButtonChecked(window, id) == BST_CHECKED; }

std::string TextOf(HWND window, int id) {
  char text[256] = {};
  GetDlgItemTextA(window, id, text, sizeof text);
  return text;
}

// Relies on RunDocument filling the buffer with 0xCC: one differing byte is enough to count as
// written.
bool SheetRun::Written() const {
  for (BYTE b : out)
    if (b != 0xCC) return true;
  return false;
}

void SheetTest::SetUp() {
  uitest::PrinterTest::SetUp();
  // The printer-interface library asks for the sheet library by its usual
  // file name.
  std::string so = kv::MapPath(kv::test::InstallModule("compstui.so", "C:\\Windows\\System32").c_str());
  // Swaps the last three characters for the new ending, so compstui.so becomes compstui.dll; the
  // path must therefore end in ".so".
  std::filesystem::rename(so, so.substr(0, so.size() - 3) + ".dll");
  // The ink-level display module that the printer data file names (the
  // classes of the ink meters and sliders).
  CopyIn(std::string(KV_TEST_MODULE_DIR) + "/kvink.so", "kvink.so");
  kv::ui::ClearScripts();
  kv::ui::TakeHelpCalls();
}

void SheetTest::TearDown() {
  kv::ui::ClearScripts();
  uitest::PrinterTest::TearDown();
}

std::vector<BYTE> SheetTest::StoredDevmode() {
  alignas(8) tagKVDEVMODE dm{};
  if (!KVGetRegDevmode(printer_, &dm)) {
    EXPECT_TRUE(KVGetDefDevmode(&dm, printer_));
    // Stored as the upgrade of a printer stores it: merged into the defaults.
    alignas(8) tagKVDEVMODE copy = dm;
    // The merge reads from a copy because its target is the devmode being built.
    KVMergeDevMode(&dm, &copy, printer_);
    HANDLE admin = OpenAdmin();
    PRINTER_INFO_2W info{};
    info.pDevMode = KVPublic(&dm);
    EXPECT_TRUE(SetPrinterW(admin, 2, reinterpret_cast<LPBYTE>(&info), 0));
    ClosePrinter(admin);
    EXPECT_TRUE(KVGetRegDevmode(printer_, &dm));
  }
  // As an application holds it: what the document properties hand out.
  std::vector<BYTE> out(KVDM_TOTALSIZE);
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, nullptr, reinterpret_cast<DEVMODEW*>(out.data()), nullptr,
                                  DM_OUT_BUFFER),
            IDOK);
  return out;
}

SheetRun SheetTest::RunDocument(std::vector<Step> steps, const std::vector<BYTE>& in, DWORD mode) {
  SheetRun run;
  run.out.assign(KVDM_TOTALSIZE, 0xCC);
  // The driver gets a copy, so the caller's vector stays unchanged and can serve several runs.
  std::vector<BYTE> input = in;
  kv::ui::PushScript(kv::ui::Script{-1, std::move(steps)});
  std::u16string name(name_.begin(), name_.end());
  run.answer = DrvDocumentProperties(nullptr, printer_, reinterpret_cast<LPWSTR>(name.data()),
                                     reinterpret_cast<DEVMODEW*>(run.out.data()),
                                     input.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(input.data()), mode);
  return run;
}

tagKVDEVMODE SheetTest::RunOk(std::vector<Step> steps, const std::vector<BYTE>& in) {
  steps.push_back(kv::ui::Ok());
  const SheetRun run = RunDocument(std::move(steps), in);
  EXPECT_EQ(run.answer, IDOK);
  tagKVDEVMODE dm{};
  // Copies the private structure out, since the run's buffer ends with this function.
  std::memcpy(&dm, run.out.data(), sizeof dm);
  return dm;
}

BOOL SheetTest::RunDevice(std::vector<Step> steps) {
  kv::ui::PushScript(kv::ui::Script{-1, std::move(steps)});
  return PrinterProperties(nullptr, printer_);
}

void SheetTest::OnDialog(int templateId, std::vector<Step> steps) {
  kv::ui::PushScript(kv::ui::Script{templateId, std::move(steps)});
}

Step SheetTest::WithPage(std::function<void(HWND page, _CBSTRUC* cb)> fn) {
  return kv::ui::Call([fn](HWND page) { fn(page, KVPageRecord(page)); });
}

// Stops at the first window without WS_CHILD. Climbing until GetParent gives null would go too
// far, as GetParent returns the owner of a popup dialog.
HWND SheetTest::TopOf(HWND window) {
  while (window && (GetWindowLongA(window, GWL_STYLE) & WS_CHILD)) window = GetParent(window);
  return window;
}

Step SheetTest::Golden(const std::string& name) {
  return kv::ui::Call([name](HWND window) {
    kv::raster::Bitmap picture;
    // Without a picture there is nothing to compare; ASSERT_TRUE leaves just this step, and the
    // script goes on.
    ASSERT_TRUE(kv::ui::RenderWindow(TopOf(window), picture));
    EXPECT_GOLDEN(name, picture.View());
  });
}

std::string SheetTest::HelpFile() const {
  char path[KV_PATH_MAX] = {};
  EXPECT_TRUE(GetHelpPathEx(path, uitest::kDriverName, printer_));
  return path;
}

}  // namespace pagetest
