// The Utility page: which buttons are offered with the utility module, the
// status monitor and the model's capability bits; what the utility module
// is asked; Enter on a picture button; the environment values written on
// apply; the page's picture.
#include "ui/pages/tests/utility_fixture.h"

namespace {

using namespace kv::ui;
using utilitytest::Enabled;
using utilitytest::UtilityTest;
using utilitytest::Visible;

class UtilityPage : public UtilityTest {};

// The sample model: printer IDs (byte 7 bit 0), no fourth entry.
constexpr WORD kSampleCaps = 0x1200;
constexpr WORD kFourthEntry = 0x0400;

TEST_F(UtilityPage, ButtonsFollowTheModulesAndTheModel) {
  struct Case {
    const char* what;
    bool utility, monitor;
    WORD caps;
    BYTE caps2;
    std::vector<int> enabled, disabled, hidden;
  } cases[] = {
      {"nothing installed", false, false, kSampleCaps, 0x01, {2314, 2304, 2324, 2344, 2332},
       {2310, 2300, 2320, 2311, 2301, 2321, 2312, 2302, 2322, 2313, 2303, 2323}, {2315, 2305, 2325, 2345}},
      {"utility module and monitor", true, true, kSampleCaps, 0x01,
       {2310, 2300, 2320, 2311, 2301, 2321, 2312, 2302, 2322, 2313, 2303, 2323, 2314}, {}, {2315, 2305}},
      {"no printer IDs, a fourth entry", true, false, kSampleCaps | kFourthEntry, 0x00,
       {2315, 2305, 2325, 2345, 2311}, {2310}, {2314, 2304, 2324, 2344}},
      {"a fourth entry without the module", false, false, kSampleCaps | kFourthEntry, 0x01, {2345, 2314},
       {2315, 2305, 2325, 2311}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseUtilityModule(c.utility);
    UseStatusMonitor(c.monitor);
    SetHeader(c.caps, 6, c.caps2);
    OnUtilityPage({Call([&](HWND page) {
                    for (int id : c.enabled) EXPECT_TRUE(Enabled(page, id)) << id;
                    for (int id : c.disabled) EXPECT_FALSE(Enabled(page, id)) << id;
                    for (int id : c.hidden) {
                      EXPECT_FALSE(Visible(page, id)) << id;
                      EXPECT_FALSE(Enabled(page, id)) << id;
                    }
                  })},
                  false);
  }
}

// The status-monitor button is offered exactly when its program can be
// started: the information module alone does not make it work. A click
// starts the program; one that cannot start is told of.
TEST_F(UtilityPage, TheMonitorButtonStartsTheMonitorsProgram) {
  const std::string log = kv::RootPath() + "/programs.log";
  for (bool program : {true, false}) {
    SCOPED_TRACE(program ? "with the program" : "without the program");
    std::remove(log.c_str());
    kv::msgbox::Clear();
    UseStatusMonitor(true, program);
    OnUtilityPage({Call([&](HWND page) {
                    for (int id : {2310, 2300, 2320}) EXPECT_EQ(Enabled(page, id), program) << id;
                    SendMessageA(page, WM_COMMAND, MAKEWPARAM(2310, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(GetDlgItem(page, 2310)));
                  })},
                  false);
    if (program) {
      // The program runs on its own: its log line is waited for.
      std::string text;
      for (int i = 0; i < 3000 && text.find("kvstmon.exe [/F]") == std::string::npos; ++i) {
        Sleep(10);
        text = uitest::ReadFile(log);
      }
      EXPECT_NE(text.find("kvstmon.exe [/F]"), std::string::npos) << text;
      EXPECT_EQ(kv::msgbox::Count(), 0u);
    } else {
      ASSERT_EQ(kv::msgbox::Count(), 1u);
      EXPECT_EQ(kv::msgbox::Records()[0].text, "The status monitor could not be started.");
    }
  }
}

// Each button calls its own entry of the module with the printer, driver,
// port and model names; without the module nothing happens and nothing is
// shown.
TEST_F(UtilityPage, EachUtilityButtonCallsItsEntry) {
  SetHeader(kSampleCaps | kFourthEntry, 6, 0x01);
  const std::string names = name_ + "|" + uitest::kDriverName + "|" + Port() + "|";
  struct Case {
    int button;
    const char* entry;
  } cases[] = {{2311, "NozzleCheck"}, {2312, "HeadCleaning"}, {2313, "HeadAlignment"},
               {2315, "CartridgeReplacement"}};
  for (bool present : {true, false}) {
    UseUtilityModule(present);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.entry);
      std::remove((kv::RootPath() + "/kvutil.log").c_str());
      // A disabled button cannot be clicked: the command is sent as the
      // button would send it.
      OnUtilityPage({Call([&](HWND page) {
                      SendMessageA(page, WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED),
                                   reinterpret_cast<LPARAM>(GetDlgItem(page, c.button)));
                    })},
                    false);
      std::vector<std::string> calls = UtilityCalls();
      if (present) {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].rfind(std::string(c.entry) + " " + names, 0), 0u) << calls[0];
      } else {
        EXPECT_TRUE(calls.empty());
      }
      EXPECT_EQ(kv::msgbox::Count(), 0u);
    }
  }
}

TEST_F(UtilityPage, APrinterWithoutAPortEntryPassesTheFirstParallelPort) {
  WriteProfileStringA("PrinterPorts", name_.c_str(), nullptr);
  char port[260] = "";
  CheckPortName(nullptr, name_.c_str(), port, sizeof port);
  EXPECT_STREQ(port, "LPT1:");
  WriteProfileStringA("PrinterPorts", name_.c_str(), "winspool,KVPORT9:,15,45");
  char appended[260] = "port=";
  CheckPortName(nullptr, name_.c_str(), appended, sizeof appended);
  EXPECT_STREQ(appended, "port=KVPORT9:");
}

// The sheet's default button (Enter, or OK) with the focus on a picture
// button runs that button and keeps the sheet open; each button runs its own
// entry (the fourth entry's button too); on the printer-ID button the sheet
// applies and closes.
TEST_F(UtilityPage, EnterRunsTheFocusedButton) {
  UseUtilityModule(true);
  SetHeader(kSampleCaps | kFourthEntry, 6, 0x01);
  struct Case {
    int button;
    const char* entry;  // nullptr: the sheet closes
  } cases[] = {{2311, "NozzleCheck"}, {2313, "HeadAlignment"}, {2315, "CartridgeReplacement"}, {2314, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    std::remove((kv::RootPath() + "/kvutil.log").c_str());
    bool closed = true;
    pagetest::SheetRun run =
        RunDocument({Page(3), Call([&](HWND page) { 
                       // The button draws itself with the focus.
                       HWND button = GetDlgItem(page, c.button);
                       SetFocus(button);
                       InvalidateRect(button, nullptr, TRUE);
                       UpdateWindow(button);
                     }),
                     Ok(),
                     Call([&](HWND) { closed = false; })},
                    StoredDevmode());
    std::vector<std::string> calls = UtilityCalls();
    if (c.entry) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].rfind(c.entry, 0), 0u) << calls[0];
      EXPECT_FALSE(closed);
    } else {
      EXPECT_TRUE(calls.empty());
      EXPECT_TRUE(closed);
      EXPECT_EQ(run.answer, IDOK);
    }
  }
}

// The environment is written on apply only when its dialog was opened in
// this sheet.
TEST_F(UtilityPage, TheEnvironmentIsWrittenOnlyAfterItsDialogWasOpened) {
  CreateDirectoryA("C:\\Spool", nullptr);
  SetTempFilePath("C:\\Spool");
  OnUtilityPage({});
  EXPECT_EQ(TempFilePath(), "C:\\Spool");
  SetTempFilePath(nullptr);
  OnUtilityPage({});
  EXPECT_EQ(TempFilePath(), "");
  // The dialog, opened and cancelled: the system's temporary folder it
  // shows is not stored (without a folder the spooler side works in its
  // own folder of each job); the monitor bit of a missing "PMFlag" is.
  OnDialog(KV_TEMPLATE_ENVIRONMENT, {Click(IDCANCEL)});
  OnUtilityPage({Click(2332)});
  EXPECT_EQ(TempFilePath(), "");
  std::vector<BYTE> pm = PmFlag();
  ASSERT_EQ(pm.size(), 2u);
  EXPECT_EQ(pm[0] & 1, 1);
  // A stored folder the spooler side would refuse stays as it is until a
  // folder is chosen.
  SetTempFilePath("C:\\Nowhere");
  OnDialog(KV_TEMPLATE_ENVIRONMENT, {Click(IDCANCEL)});
  OnUtilityPage({Click(2332)});
  EXPECT_EQ(TempFilePath(), "C:\\Nowhere");
}

TEST_F(UtilityPage, Picture) {
  UseUtilityModule(true);
  UseStatusMonitor(true);
  OnUtilityPage({Golden("utility-page")}, false);
}

}  // namespace
