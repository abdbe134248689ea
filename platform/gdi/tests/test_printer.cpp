// Printer device contexts: the C drawing functions on a printer's context
// reach the printer driver through the graphics engine.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/engine/kvprinterdc.h"
#include "platform/engine/tests/testdrv/testdrv.h"
#include "platform/files/kvpath.h"
#include "platform/modules/kvmodules.h"
#include "platform/spooler/kvspooler.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_modules.h"

namespace {

std::string Word(const std::string& line) { return line.substr(0, line.find(' ')); }

class PrinterDc : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "Drawing Printer " + std::to_string(::getpid());
    std::string drv = kv::test::InstallModule("kvtestdrv.so", kv::spl::DriverFolder());
    std::ofstream(kv::MapPath((kv::spl::DriverFolder() + "\\kvtest.dat").c_str())) << "[data]\n";
    kv::spl::DriverRecord d;
    d.name = "KV Drawing Test Driver";
    d.driverFile = "kvtestdrv.so";
    d.dataFile = "kvtest.dat";
    d.configFile = "kvui.so";
    ASSERT_TRUE(kv::spl::AddDriver(d));
    kv::spl::PrinterRecord p;
    p.name = name_;
    p.port = "DPORT1:";
    p.driver = d.name;
    ASSERT_TRUE(kv::spl::AddPrinter(p));
    module_ = LoadLibraryA(drv.c_str());
    ASSERT_NE(module_, nullptr);
    auto get = reinterpret_cast<PFN_TestDrvGetLog>(GetProcAddress(module_, "TestDrvGetLog"));
    ASSERT_NE(get, nullptr);
    log_ = get();
    *log_ = TestDrvLog{};
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    kv::spl::DeletePrinter(name_);
  }
  std::vector<std::string> Hooks() const {
    std::vector<std::string> out;
    for (const std::string& l : log_->lines) out.push_back(Word(l));
    return out;
  }
  kv::test::FreshRoot root_;
  std::string name_;
  HMODULE module_ = nullptr;
  TestDrvLog* log_ = nullptr;
};

TEST_F(PrinterDc, DrawingCallsReachTheDriver) {
  HDC dc = CreateDCA("WINSPOOL", name_.c_str(), nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 300);
  DOCINFOA di{sizeof di, "Drawing test", nullptr, nullptr, 0};
  ASSERT_GT(StartDocA(dc, &di), 0);
  ASSERT_GT(StartPage(dc), 0);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  SelectObject(dc, pen);
  MoveToEx(dc, 10, 10, nullptr);
  EXPECT_TRUE(LineTo(dc, 200, 100));
  LOGFONTA lf{};
  lf.lfHeight = -40;
  strcpy(lf.lfFaceName, "DejaVu Sans");
  HFONT font = CreateFontIndirectA(&lf);
  SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  EXPECT_TRUE(TextOutA(dc, 50, 300, "Hi", 2));
  // A picture from a memory context.
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(8, 8, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(mem, bm);
  PatBlt(mem, 0, 0, 8, 8, WHITENESS);
  EXPECT_TRUE(StretchBlt(dc, 100, 400, 80, 80, mem, 0, 0, 8, 8, SRCCOPY));
  SelectObject(mem, old);
  DeleteObject(bm);
  DeleteDC(mem);
  EXPECT_GT(EndPage(dc), 0);
  EXPECT_GT(EndDoc(dc), 0);
  EXPECT_TRUE(DeleteDC(dc));
  DeleteObject(pen);
  DeleteObject(font);
  std::vector<std::string> hooks = Hooks();
  auto has = [&](const char* h) { return std::find(hooks.begin(), hooks.end(), h) != hooks.end(); };
  EXPECT_TRUE(has("DrvStartDoc"));
  EXPECT_TRUE(has("DrvLineTo"));
  EXPECT_TRUE(has("DrvTextOut"));
  EXPECT_TRUE(has("DrvEndDoc"));
}

// The document events of the printer's printer-interface library (a
// recording one here) surround the making of the context, its reset, its
// documents and its deletion, in the order of the original system.
class DocumentEvents : public PrinterDc {
 protected:
  void SetUp() override {
    PrinterDc::SetUp();
    const std::string folder = kv::spl::DriverFolder();
    kv::test::InstallModule("kvuirec.so", folder);
    ASSERT_TRUE(MoveFileExA((folder + "\\kvuirec.so").c_str(), (folder + "\\kvui.so").c_str(),
                            MOVEFILE_REPLACE_EXISTING));
  }
  void Script(const std::string& text) { std::ofstream(kv::RootPath() + "/kvuirec.cfg") << text; }
  std::string TakeEvents() {
    std::string path = kv::RootPath() + "/kvuirec.log";
    std::ifstream in(path);
    std::string log((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    return log;
  }
  std::string EnablePdev() const {
    for (const std::string& l : log_->lines)
      if (Word(l) == "DrvEnablePDEV") return l.substr(l.find("dm="), l.find(' ', l.find("dm=")) - l.find("dm="));
    return "";
  }
};

TEST_F(DocumentEvents, SurroundTheContextItsResetAndItsDocuments) {
  // The library hands the context a devmode of its own and gets it back.
  Script("copies=7\n");
  HDC dc = CreateDCA("WINSPOOL", name_.c_str(), nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  EXPECT_EQ(TakeEvents(), "DrvDocumentEvent 1 nodc " + name_ + " nodm\nDrvDocumentEvent 2 dc\ngiven back\n");
  EXPECT_EQ(EnablePdev(), "dm=220+0");
  DOCINFOA di{sizeof di, "Events", nullptr, nullptr, 0};
  const int job = StartDocA(dc, &di);
  ASSERT_GT(job, 0);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  EXPECT_EQ(TakeEvents(), "DrvDocumentEvent 5 dc\nDrvDocumentEvent 13 dc job " + std::to_string(job) + "\n");
  EXPECT_EQ(ResetDCA(dc, nullptr), dc);
  EXPECT_EQ(TakeEvents(), "DrvDocumentEvent 3 dc\nDrvDocumentEvent 4 dc\ngiven back\n");
  EXPECT_GT(EndDoc(dc), 0);
  EXPECT_EQ(TakeEvents(), "DrvDocumentEvent 8 dc\nDrvDocumentEvent 12 dc\n");
  ASSERT_GT(StartDocA(dc, &di), 0);
  EXPECT_GT(AbortDoc(dc), 0);
  EXPECT_NE(TakeEvents().find("DrvDocumentEvent 9 dc\n"), std::string::npos);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(TakeEvents(), "DrvDocumentEvent 10 dc\n");
  // An information context says so.
  HDC ic = CreateICA("WINSPOOL", name_.c_str(), nullptr, nullptr);
  ASSERT_NE(ic, nullptr);
  EXPECT_EQ(TakeEvents().rfind("DrvDocumentEvent 1 nodc " + name_ + " nodm ic\n", 0), 0u);
  DeleteDC(ic);
}

TEST_F(DocumentEvents, AFailingEventFailsItsCall) {
  Script("fail=1\n");
  EXPECT_EQ(CreateDCA("WINSPOOL", name_.c_str(), nullptr, nullptr), nullptr);
  EXPECT_EQ(TakeEvents(), "DrvDocumentEvent 1 nodc " + name_ + " nodm\n");
  DOCINFOA di{sizeof di, "Events", nullptr, nullptr, 0};
  for (int event : {5, 13}) {
    SCOPED_TRACE(event);
    Script("");
    HDC dc = CreateDCA("WINSPOOL", name_.c_str(), nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    Script("fail=" + std::to_string(event) + "\n");
    EXPECT_EQ(StartDocA(dc, &di), SP_ERROR);
    // No job is left behind: a failed start after the job began aborts it.
    EXPECT_TRUE(kv::spl::JobIds(name_).empty());
    EXPECT_EQ(StartPage(dc), 0);
    DeleteDC(dc);
    TakeEvents();
  }
}

TEST_F(PrinterDc, UnknownPrinterGivesNoContext) {
  EXPECT_EQ(CreateDCA("WINSPOOL", "No such printer", nullptr, nullptr), nullptr);
  EXPECT_EQ(StartPage(nullptr), SP_ERROR);
}

}  // namespace
