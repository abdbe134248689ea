// Printer device contexts: the C drawing functions on a printer's context
// reach the printer driver through the graphics engine.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/kvprinterdc.h"
#include "platform/engine/tests/testdrv/testdrv.h"
#include "platform/engine/tests/testdrv/testdrv_printer.h"
#include "platform/files/kvpath.h"
#include "platform/modules/kvmodules.h"
#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_modules.h"

namespace {

// The first word of a log line is the hook's name. Without a space, find gives npos and substr
// returns the whole line.
std::string Word(const std::string& line) { return line.substr(0, line.find(' ')); }

class PrinterDc : public ::testing::Test {
 protected:
  void SetUp() override {
    printer_ = std::make_unique<kv::test::TestDrvPrinter>("Drawing Printer", "DPORT");
    // A fatal failure here keeps the test body from running without a printer.
    ASSERT_TRUE(printer_->ok());
    name_ = printer_->name();
    log_ = printer_->log();
  }
  // Drops the printer while root_ still exists.
  void TearDown() override { printer_.reset(); }
  std::vector<std::string> Hooks() const {
    std::vector<std::string> out;
    for (const std::string& l : log_->lines) out.push_back(Word(l));
    return out;
  }
  kv::test::FreshRoot root_;
  std::unique_ptr<kv::test::TestDrvPrinter> printer_;
  std::string name_;
  TestDrvLog* log_ = nullptr;
};

TEST_F(PrinterDc, DrawingCallsReachTheDriver) {
  HDC dc = CreateDCA("WINSPOOL", name_.c_str(), nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  // The display reports 96 dots per inch, so 300 shows that the answer comes from the printer.
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 300);
  DOCINFOA di{sizeof di, "Drawing test", nullptr, nullptr, 0};
  ASSERT_GT(StartDocA(dc, &di), 0);
  ASSERT_GT(StartPage(dc), 0);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  SelectObject(dc, pen);
  MoveToEx(dc, 10, 10, nullptr);
  EXPECT_TRUE(LineTo(dc, 200, 100));
  LOGFONTA lf{};
  // A negative height is the character height in pixels: 40 at 300 dots per inch is 9.6 points.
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
  // An 8x8 picture goes to 80x80, ten times its size each way, so it needs a stretch and not a
  // plain copy.
  EXPECT_TRUE(StretchBlt(dc, 100, 400, 80, 80, mem, 0, 0, 8, 8, SRCCOPY));
  // The bitmap must leave the context before DeleteObject can delete it.
  SelectObject(mem, old);
  DeleteObject(bm);
  DeleteDC(mem);
  EXPECT_GT(EndPage(dc), 0);
  EXPECT_GT(EndDoc(dc), 0);
  // The pen and font are still selected, so the context goes first and they are deleted after it.
  EXPECT_TRUE(DeleteDC(dc));
  DeleteObject(pen);
  DeleteObject(font);
  std::vector<std::string> hooks = Hooks();
  // Looks only for a hook's presence; neither order nor count is checked.
  auto has = [&](const char* h) { return std::find(hooks.begin(), hooks.end(), h) != hooks.end(); };
  EXPECT_TRUE(has("DrvStartDoc"));
  EXPECT_TRUE(has("DrvLineTo"));
  EXPECT_TRUE(has("DrvTextOut"));
  EXPECT_TRUE(has("DrvEndDoc"));
}

TEST_F(PrinterDc, UnknownPrinterGivesNoContext) {
  EXPECT_EQ(CreateDCA("WINSPOOL", "No such printer", nullptr, nullptr), nullptr);
  // No context at all takes the same error path as one that is not a printer's.
  EXPECT_EQ(StartPage(nullptr), SP_ERROR);
}

}  // namespace
