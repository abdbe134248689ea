// Printer device contexts: the C drawing functions on a printer's context
// reach the printer driver through the graphics engine.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "platform/engine/kvprinterdc.h"
#include "platform/gdi/kvgdi_control.h"
#include "platform/engine/tests/testdrv/testdrv.h"
#include "platform/engine/tests/testdrv/testdrv_printer.h"
#include "platform/files/kvpath.h"
#include "platform/modules/kvmodules.h"
#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvgolden.h"
#include "platform/testing/kvtest_modules.h"

namespace {

std::string Word(const std::string& line) { return line.substr(0, line.find(' ')); }

class PrinterDc : public ::testing::Test {
 protected:
  void SetUp() override {
    printer_ = std::make_unique<kv::test::TestDrvPrinter>("Drawing Printer", "DPORT");
    ASSERT_TRUE(printer_->ok());
    name_ = printer_->name();
    log_ = printer_->log();
  }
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

// The shapes of the drawing calls, each edge rule once: rectangles and
// ellipses of every small size with and without a pen, wide pens, styled
// pens on both background modes, hatch and pattern brushes, polygons in both
// fill modes, a mix mode, and shapes cut by a clip region of two rectangles.
constexpr int kShapesWidth = 330, kShapesHeight = 210;

void DrawShapes(HDC dc) {
  PatBlt(dc, 0, 0, kShapesWidth, kShapesHeight, WHITENESS);
  HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  HPEN wide = CreatePen(PS_SOLID, 3, RGB(0, 128, 0));
  HPEN dash = CreatePen(PS_DASH, 1, RGB(0, 0, 200));
  HPEN dot = CreatePen(PS_DOT, 1, RGB(160, 0, 0));
  HPEN wideDash = CreatePen(PS_DASH, 4, RGB(120, 0, 160));
  HBRUSH yellow = CreateSolidBrush(RGB(255, 230, 0));
  HBRUSH blue = CreateSolidBrush(RGB(80, 120, 255));
  HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(220, 0, 0));
  // An 8 x 8 pattern of two colours in checks of two.
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP pat = CreateBitmap(8, 8, 1, 32, nullptr);
  HGDIOBJ oldBitmap = SelectObject(mem, pat);
  PatBlt(mem, 0, 0, 8, 8, WHITENESS);
  HBRUSH teal = CreateSolidBrush(RGB(0, 150, 150));
  for (int y = 0; y < 8; y += 2)
    for (int x = (y / 2) % 2 * 2; x < 8; x += 4) {
      RECT c{x, y, x + 2, y + 2};
      FillRect(mem, &c, teal);
    }
  SelectObject(mem, oldBitmap);
  DeleteDC(mem);
  HBRUSH pattern = CreatePatternBrush(pat);

  HGDIOBJ oldPen = SelectObject(dc, black), oldBrush = SelectObject(dc, yellow);
  // Rectangles and ellipses of 1 to 6 pixels, with the pen and without.
  for (int n = 1; n <= 6; ++n) {
    int x = 5 + (n - 1) * 14;
    SelectObject(dc, black);
    Rectangle(dc, x, 5, x + n, 5 + n);
    Ellipse(dc, x, 15, x + n, 15 + n);
    SelectObject(dc, GetStockObject(NULL_PEN));
    Rectangle(dc, x, 25, x + n, 25 + n);
    Ellipse(dc, x, 35, x + n, 35 + n);
  }
  SelectObject(dc, black);
  Rectangle(dc, 95, 5, 135, 30);
  Ellipse(dc, 140, 5, 153, 18);  // a radio button's size
  Ellipse(dc, 160, 5, 188, 33);
  Ellipse(dc, 195, 5, 245, 35);
  SelectObject(dc, GetStockObject(NULL_PEN));
  SelectObject(dc, blue);
  Ellipse(dc, 144, 22, 149, 27);
  Rectangle(dc, 250, 5, 290, 35);
  // Wide pens, hatch and pattern brushes.
  SelectObject(dc, wide);
  SelectObject(dc, hatch);
  SetBkColor(dc, RGB(255, 240, 240));
  SetBkMode(dc, OPAQUE);
  Rectangle(dc, 5, 50, 60, 95);
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  Ellipse(dc, 70, 50, 130, 95);
  SelectObject(dc, black);
  SelectObject(dc, pattern);
  SetBrushOrgEx(dc, 3, 1, nullptr);
  Rectangle(dc, 140, 50, 200, 95);
  SetBrushOrgEx(dc, 0, 0, nullptr);
  // Styled pens on a transparent and an opaque background.
  POINT zig[6] = {{210, 50}, {230, 90}, {250, 55}, {270, 90}, {290, 55}, {320, 90}};
  SetBkMode(dc, TRANSPARENT);
  SelectObject(dc, dash);
  Polyline(dc, zig, 6);
  for (POINT& p : zig) p.y += 10;
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(200, 255, 200));
  SelectObject(dc, dot);
  Polyline(dc, zig, 6);
  SelectObject(dc, wideDash);  // wide pens draw solid lines
  MoveToEx(dc, 210, 115, nullptr);
  LineTo(dc, 320, 112);
  // Polygons in both fill modes, lines, a mix mode.
  POINT star[5] = {{30, 110}, {50, 170}, {5, 130}, {55, 130}, {10, 170}};
  SelectObject(dc, black);
  SelectObject(dc, yellow);
  SetPolyFillMode(dc, WINDING);
  Polygon(dc, star, 5);
  for (POINT& p : star) p.x += 60;
  SetPolyFillMode(dc, ALTERNATE);
  Polygon(dc, star, 5);
  for (int i = 0; i < 6; ++i) {
    MoveToEx(dc, 130 + i * 5, 110, nullptr);
    LineTo(dc, 140 + i * 12, 170);
  }
  SetROP2(dc, R2_NOTXORPEN);
  SelectObject(dc, blue);
  Rectangle(dc, 120, 140, 200, 160);
  SetROP2(dc, R2_COPYPEN);
  // Shapes cut by a clip region of two rectangles.
  HRGN a = CreateRectRgn(210, 125, 270, 205), b = CreateRectRgn(250, 150, 325, 190);
  CombineRgn(a, a, b, RGN_OR);
  SelectClipRgn(dc, a);
  SelectObject(dc, hatch);
  Ellipse(dc, 200, 120, 320, 210);
  SelectObject(dc, wide);
  MoveToEx(dc, 205, 200, nullptr);
  LineTo(dc, 325, 130);
  SelectClipRgn(dc, nullptr);
  DeleteObject(a);
  DeleteObject(b);

  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  for (HGDIOBJ o : std::initializer_list<HGDIOBJ>{black, wide, dash, dot, wideDash, yellow, blue, hatch, teal, pattern, pat})
    DeleteObject(o);
}

// The picture of the script on a memory context and on the page of a
// printer whose driver leaves the painting to the engine: the same pixels.
TEST_F(PrinterDc, MemoryAndPrinterPicturesOfTheSameShapesAgree) {
  // On a memory context: a top-down 24-bit DIB section.
  HDC mem = CreateCompatibleDC(nullptr);
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = kShapesWidth;
  bmi.bmiHeader.biHeight = -kShapesHeight;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(mem, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  HGDIOBJ old = SelectObject(mem, dib);
  DrawShapes(mem);
  const kv::raster::BitmapView& memory = *kv::gdi::DcSurface(mem);
  EXPECT_GOLDEN("shapes_memory", memory);

  // On a printer's page.
  log_->bitmapSurface = true;
  HDC dc = CreateDCA("WINSPOOL", name_.c_str(), nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  DOCINFOA di{sizeof di, "Shapes", nullptr, nullptr, 0};
  ASSERT_GT(StartDocA(dc, &di), 0);
  ASSERT_GT(StartPage(dc), 0);
  DrawShapes(dc);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  EXPECT_TRUE(DeleteDC(dc));
  ASSERT_GE(log_->page.size(), size_t(log_->pageStride) * kShapesHeight);
  kv::raster::BitmapView page = kv::raster::MakeView(kv::raster::Format::Bgr24, kShapesWidth, kShapesHeight,
                                                     log_->page.data(), log_->pageStride, false);
  ASSERT_TRUE(page.Valid());
  EXPECT_GOLDEN("shapes_printer", page);
  int differ = 0;
  for (int y = 0; y < kShapesHeight; ++y) differ += std::memcmp(memory.Row(y), page.Row(y), 3 * kShapesWidth) != 0;
  EXPECT_EQ(differ, 0) << "rows differ between the memory context and the printer's page";
  for (const std::string& hook : Hooks()) EXPECT_NE(hook, "DrvStrokePath");

  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
}

TEST_F(PrinterDc, UnknownPrinterGivesNoContext) {
  EXPECT_EQ(CreateDCA("WINSPOOL", "No such printer", nullptr, nullptr), nullptr);
  EXPECT_EQ(StartPage(nullptr), SP_ERROR);
}

}  // namespace
