// The printer drawing front, as a recording driver sees it: the hook
// sequence of a document and the objects of each drawing call.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <winddi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/engobj.h"
#include "platform/engine/kvengine_control.h"
#include "platform/engine/kvprinterdc.h"
#include "platform/engine/tests/testdrv/testdrv.h"
#include "platform/engine/tests/testdrv/testdrv_printer.h"
#include "platform/files/kvpath.h"
#include "platform/memory/kvmemory.h"
#include "platform/memory/kvmemory_control.h"
#include "platform/modules/kvmodules.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_modules.h"

namespace {

using kv::engine::PrinterDC;

// Drives a PrinterDC against a recording test driver and checks what the driver was called with.
// The fixture sets up a printer for each test, and the tests open a device on it, draw, and then
// search the driver's log for hook names and argument text. Flags in the same log change how the
// driver behaves: it can refuse a device, hand a stretch back, or offer a bitmap surface whose
// pixels are read afterwards. Pool block counts taken before and after a test show whether the
// device gave back what it allocated.
constexpr ULONG kDriverTag = 0x76726474;

// Widens byte by byte, which gives the right UTF-16 text for ASCII only.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// For a line without a space find returns npos, and substr then yields the whole line, so a hook
// logged without arguments still has its name.
std::string Word(const std::string& line) { return line.substr(0, line.find(' ')); }

// A test's device is a local of the test body, so it is destroyed before TearDown counts the
// blocks. A device kept in a fixture member would still hold its blocks at that point.
class Front : public ::testing::Test {
 protected:
  void SetUp() override {
    printer_ = std::make_unique<kv::test::TestDrvPrinter>("Engine Printer", "EPORT");
    ASSERT_TRUE(printer_->ok());
    name_ = printer_->name();
    port_ = printer_->port();
    driverPath_ = printer_->driverPath();
    log_ = printer_->log();
    // Taken once the printer exists, so blocks allocated while setting it up belong to the
    // baseline and are not counted as leaks.
    blocks_ = kv::engine::PoolBlocksAll();
  }
  void TearDown() override {
    EXPECT_EQ(kv::engine::PoolBlocks(kDriverTag), 0u);
    EXPECT_EQ(kv::engine::PoolBlocksAll(), blocks_);
    printer_.reset();
  }

  // The caller owns the device. A failed creation comes back as a null pointer, which is why the
  // tests assert on the result before using it.
  std::unique_ptr<PrinterDC> Open(const DEVMODEW* dm = nullptr) {
    std::u16string n = W(name_);
    EXPECT_TRUE(kv::engine::IsPrinterName(n.c_str()));
    return std::unique_ptr<PrinterDC>(kv::engine::CreatePrinterDC(n.c_str(), dm));
  }

  std::vector<std::string> Hooks() const {
    std::vector<std::string> out;
    for (const std::string& l : log_->lines) out.push_back(Word(l));
    return out;
  }
  // nth counts from 0 and goes down only on a matching line, because && skips the decrement
  // otherwise. With fewer matches the result is empty, so Line(hook, 1) == "" shows that the hook
  // was called at most once.
  std::string Line(const std::string& hook, int nth = 0) const {
    for (const std::string& l : log_->lines)
      if (Word(l) == hook && nth-- == 0) return l;
    return "";
  }

  // Declared before printer_, so it is constructed first and destroyed after it.
  kv::test::FreshRoot root_;
  std::unique_ptr<kv::test::TestDrvPrinter> printer_;
  std::string name_, port_, driverPath_;
  TestDrvLog* log_ = nullptr;
  size_t blocks_ = 0;
};

// dmFields names the orientation alone, so the other members are not marked as set. dmDriverExtra
// stays 0, which is the "+0" in the expected "dm=220+0".
DEVMODEW Portrait() {
  DEVMODEW dm{};
  dm.dmSpecVersion = DM_SPECVERSION;
  dm.dmSize = sizeof(DEVMODEW);
  dm.dmFields = DM_ORIENTATION;
  dm.dmOrientation = DMORIENT_PORTRAIT;
  return dm;
}

// A negative height asks for the em size rather than the cell height: -50 gives em=50.000 in the
// log. The zeroed structure supplies the terminator, so a face name may have at most 31
// characters.
LOGFONTW Font(const char16_t* face, LONG height) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = FW_NORMAL;
  for (int i = 0; face[i]; i++) lf.lfFaceName[i] = face[i];
  return lf;
}

// A 4 x 2 picture of 24 bits, bottom-up: the bottom row first.
struct Picture {
  BITMAPINFO bmi{};
  BYTE bits[2][12];
  Picture() {
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = 4;
    bmi.bmiHeader.biHeight = 2;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    // The values tell a pixel's place: the bottom row holds 00 to 0b and the top row 40 to 4b.
    // Four pixels of three bytes make 12, already a multiple of four, so the rows need no padding.
    for (int r = 0; r < 2; r++)
      for (int i = 0; i < 12; i++) bits[r][i] = static_cast<BYTE>(r * 0x40 + i);
  }
};

TEST_F(Front, PageOfLineBezierTextImageAndClipReachesTheDriver) {
  DEVMODEW dm = Portrait();
  auto dc = Open(&dm);
  ASSERT_TRUE(dc);
  EXPECT_EQ(dc->GetDeviceCaps(8), 1000);   // HORZRES
  EXPECT_EQ(dc->GetDeviceCaps(88), 300);   // LOGPIXELSX
  int job = dc->StartDoc(u"Doc One");
  ASSERT_GT(job, 0);
  ASSERT_EQ(dc->StartPage(), 1);

  // Two separate rectangles cannot be merged into one, which makes the region complex and obliges
  // the driver to enumerate it.
  RECT clip[2] = {{100, 100, 600, 400}, {100, 500, 900, 800}};
  EXPECT_EQ(dc->ExtSelectClipRgn(clip, 2, kv::engine::kRgnCopy), 3);  // COMPLEXREGION

  kv::engine::PenDesc pen;
  pen.color = RGB(255, 0, 0);
  dc->SelectPen(pen);
  dc->MoveTo(150, 150);
  EXPECT_TRUE(dc->LineTo(550, 350));

  kv::engine::PenDesc none;
  // Style 5 is PS_NULL. The figures that follow are filled without an outline.
  none.style = 5;
  dc->SelectPen(none);
  kv::engine::BrushDesc green;
  green.color = RGB(0, 255, 0);
  dc->SelectBrush(green);
  EXPECT_TRUE(dc->BeginPath());
  dc->MoveTo(200, 550);
  // Paths are logged in sixteenths of a pixel: the start 200,550 becomes 3200,8800 and the lowest
  // control point, y = 650, becomes 10400. The expected bounds enclose the control points, not
  // just the curve.
  POINT bez[3] = {{300, 450}, {500, 650}, {600, 550}};
  EXPECT_TRUE(dc->PolyBezierTo(bez, 3));
  EXPECT_TRUE(dc->CloseFigure());
  EXPECT_TRUE(dc->EndPath());
  EXPECT_TRUE(dc->FillPath());

  EXPECT_TRUE(dc->SelectFont(Font(u"DejaVu Sans", -50)));
  dc->SetBkMode(1);  // TRANSPARENT
  dc->SetTextColor(RGB(0, 0, 255));
  EXPECT_TRUE(dc->TextOut(120, 520, u"Hi", 2));

  Picture pic;
  // The return value counts source scan lines, so it is 2 and not the 20 rows of the target. The
  // log shows row0 starting at 40 with delta=-12: the top row is last in memory and the driver
  // steps backwards from it.
  EXPECT_EQ(dc->StretchDIBits(300, 600, 40, 20, 0, 0, 4, 2, pic.bits, &pic.bmi, 0, 0x00CC0020), 2);

  EXPECT_EQ(dc->EndPage(), 1);
  EXPECT_EQ(dc->EndDoc(), 1);
  // The device must go before the log is compared, since the last two hooks expected,
  // DrvDisableSurface and DrvDisablePDEV, come from its destruction.
  dc.reset();

  std::vector<std::string> want = {
      "DrvEnableDriver", "DrvEnablePDEV",  "DrvCompletePDEV", "DrvQueryFont",      "DrvEnableSurface",
      "DrvStartDoc",     "DrvStartPage",   "DrvLineTo",       "DrvFillPath",       "DrvGetGlyphMode", "DrvTextOut",
      "DrvStretchBlt",   "DrvSendPage",    "DrvEndDoc",       "DrvDisableSurface", "DrvDisablePDEV",
  };
  EXPECT_EQ(Hooks(), want);

  EXPECT_EQ(Line("DrvEnablePDEV"),
            "DrvEnablePDEV dm=220+0 orient=1 port=" + port_ + " device=" + name_ + " caps=1 devinfo=1 printer=1");
  EXPECT_EQ(Line("DrvStartDoc"), "DrvStartDoc Doc One job=" + std::to_string(job));
  // The clip region as rectangles (enumerated two at a time) and as a path
  // of one closed figure per rectangle.
  EXPECT_EQ(Line("DrvLineTo"),
            "DrvLineTo 150,150-550,350 bounds=(150,150,551,351) "
            "clip=complex1(150,150,551,351)[(100,100,600,400)(100,500,900,800)] clippath=6 brush=ff0000 mix=0d0d");
  // The Bezier figure: start point and control points in 28.4, closed.
  EXPECT_EQ(Line("DrvFillPath"),
            "DrvFillPath path fl=5 curves=1 [1f:3200,8800 4800,7200 8000,10400 9600,8800] "
            "bounds=(3200,7200,9600,10400) clip=complex1(199,449,601,651)[(100,100,600,400)(100,500,900,800)] "
            "clippath=6 brush=00ff00 mix=0d0d fill=1");

  // Text: positions along the baseline, the font, its glyph pictures.
  std::string text = Line("DrvTextOut");
  EXPECT_NE(text.find("n=2 accel=3 "), std::string::npos) << text;
  EXPECT_NE(text.find("type=4 face=0 family=DejaVu Sans em=50.000 text=Hi"), std::string::npos) << text;
  EXPECT_NE(text.find("fore:brush=0000ff back:brush=ffffff mix=0d0d"), std::string::npos) << text;
  EXPECT_EQ(text.find("opaque="), std::string::npos) << text;  // transparent background

  // The glyph pictures are FreeType's own at that size.
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face), 0);
  // Sizes are in 1/64 point, and at 72 dpi a point is one pixel, so this asks for the same
  // 50-pixel em as the device font.
  FT_Set_Char_Size(face, 50 * 64, 50 * 64, 72, 72);
  ASSERT_EQ(log_->glyphs.size(), 2u);
  LONG penX = 120;
  // TextOut was given the top of the text, not its baseline. 1901 * 50 / 2048 is 46.4, rounded to
  // 46, so the glyphs are expected at y = 566.
  LONG baseline = 520 + LONG(std::lround(face->ascender * 0 + 1901 * 50.0 / 2048));
  const char16_t chars[2] = {u'H', u'i'};
  for (int i = 0; i < 2; i++) {
    FT_UInt gi = FT_Get_Char_Index(face, chars[i]);
    ASSERT_EQ(FT_Load_Glyph(face, gi, FT_LOAD_TARGET_MONO), 0);
    ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO), 0);
    const FT_Bitmap& bm = face->glyph->bitmap;
    const TestDrvLog::Glyph& g = log_->glyphs[i];
    EXPECT_EQ(g.hg, gi);
    EXPECT_EQ(g.cx, LONG(bm.width));
    EXPECT_EQ(g.cy, LONG(bm.rows));
    EXPECT_EQ(g.ox, face->glyph->bitmap_left);
    // FreeType measures bitmap_top upwards from the baseline, while the driver's y grows
    // downwards, hence the sign.
    EXPECT_EQ(g.oy, -face->glyph->bitmap_top);
    // The two bitmaps have different strides: the logged glyph packs its rows to whole bytes,
    // whereas FreeType's rows lie pitch bytes apart. Each side is indexed by its own stride.
    size_t rowBytes = (bm.width + 7) / 8;
    for (unsigned r = 0; r < bm.rows; r++)
      for (size_t b = 0; b < rowBytes; b++) ASSERT_EQ(g.bits[r * rowBytes + b], bm.buffer[r * bm.pitch + b]);
    std::string pos = "g" + std::to_string(gi) + "@" + std::to_string(penX) + "," + std::to_string(baseline) + "[";
    EXPECT_NE(text.find(pos), std::string::npos) << pos << " in " << text;
    // The advance is in 1/64 pixel. It moves the expected x on for the second letter.
    penX += face->glyph->advance.x / 64;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);

  // The stretched picture: top row first, device colours, the clip.
  EXPECT_EQ(Line("DrvStretchBlt"),
            "DrvStretchBlt dst=(300,600,340,620) srcrect=(0,0,4,2) src type=0 fmt=5 4x2 delta=-12 "
            "row0=404142434445464748494a4b xlo fl=1 src=8 dst=8 n=0 "
            "clip=complex1(300,600,340,620)[(100,100,600,400)(100,500,900,800)] clippath=6 mode=1");
}

TEST_F(Front, TrivialClipHatchBrushDeviceFontAndEscape) {
  auto dc = Open();
  ASSERT_TRUE(dc);
  // An escape before the first document still finds the device.
  ULONG query = PASSTHROUGH;
  EXPECT_EQ(dc->ExtEscape(QUERYESCSUPPORT, 4, &query, 0, nullptr), 1);
  ASSERT_GT(dc->StartDoc(u"Doc Two"), 0);
  ASSERT_EQ(dc->StartPage(), 1);
  kv::engine::BrushDesc hatch;
  hatch.style = 2;
  hatch.hatch = HS_FDIAGONAL;
  hatch.color = RGB(1, 2, 3);
  dc->SelectBrush(hatch);
  // These bytes, fa fb fc in hex, must turn up as the second colour of the hatch, e0=fafbfc, and
  // as the bg of its brush.
  dc->SetBkColor(RGB(250, 251, 252));
  // The right and bottom edges are exclusive: the outline runs to 109,69, which is 1744,1104 in
  // sixteenths of a pixel.
  EXPECT_TRUE(dc->Rectangle(10, 20, 110, 70));
  EXPECT_TRUE(dc->Rectangle(10, 20, 110, 70));  // the realised brush is kept
  dc->SetBkMode(1);  // TRANSPARENT: the hatch's gaps leave the page
  EXPECT_TRUE(dc->Rectangle(10, 20, 110, 70));

  dc->SelectFont(Font(u"KV Test Mono", -30));
  dc->SetBkMode(2);
  EXPECT_TRUE(dc->TextOut(100, 200, u"AB", 2));
  // With no string, ETO_OPAQUE just fills the box with the background colour. It reaches the
  // driver as DrvBitBlt with rop f0f0, a pattern copy, and not as DrvTextOut.
  RECT box{5, 6, 7, 8};
  EXPECT_TRUE(dc->ExtTextOut(0, 0, 2 /* ETO_OPAQUE */, &box, nullptr, 0, nullptr));

  struct {
    // The count comes first and decides how many bytes are sent. The structure is 8 bytes long
    // with its padding, yet 5 are reported and "hello" alone lands in the spool file.
    USHORT n;
    char data[5];
  } pass = {5, {'h', 'e', 'l', 'l', 'o'}};
  EXPECT_EQ(dc->ExtEscape(PASSTHROUGH, sizeof pass, &pass, 0, nullptr), 5);
  EXPECT_EQ(dc->EndPage(), 1);
  EXPECT_EQ(dc->EndDoc(), 1);
  dc.reset();

  EXPECT_EQ(Line("DrvRealizeBrush"), "DrvRealizeBrush hatch=2 pattern=8x8 fmt=1 xlo fl=2 src=0 dst=8 n=2 e0=fafbfc");
  EXPECT_EQ(Line("DrvRealizeBrush", 1), "");
  EXPECT_EQ(Line("DrvStrokeAndFillPath"),
            "DrvStrokeAndFillPath path fl=4 curves=3 [f:160,320 1744,320 1744,1104 160,1104] "
            "bounds=(160,320,1744,1104) clip=trivial stroke:brush=000000 fill:brush=pattern2 8x8 fg=010203 "
            "bg=fafbfc la fl=0 join=0 cap=0 w=1 mix=0d0d fill=1");
  // The high byte of the mix applies to the background. 0b is R2_NOP, so the gaps are left alone,
  // where the opaque rectangles had 0d, R2_COPYPEN.
  EXPECT_NE(Line("DrvStrokeAndFillPath", 2).find(" mix=0b0d "), std::string::npos) << Line("DrvStrokeAndFillPath", 2);
  std::string text = Line("DrvTextOut");
  EXPECT_NE(text.find("n=2 accel=3 inc=10 bk=(100,200,120,230) type=2 face=1 family=KV Test Mono em=30.000 "
                      "text=AB g4161@100,224 g4162@110,224 clip=trivial opaque=(100,200,120,230)"),
            std::string::npos)
      << text;
  EXPECT_NE(Line("DrvQueryAdvanceWidths"), "");
  EXPECT_EQ(Line("DrvBitBlt"), "DrvBitBlt trg=(5,6,7,8) srcpt=none src=none xlo=none clip=trivial brush=fafbfc rop=f0f0");
  EXPECT_EQ(Line("DrvQueryFontTree"), "DrvQueryFontTree 1 mode=3");
  EXPECT_EQ(Line("DrvQueryFontData"), "DrvQueryFontData mode=3");

  // The pass-through bytes went into the job's spool file.
  std::vector<DWORD> jobs = kv::spl::JobIds(name_);
  ASSERT_EQ(jobs.size(), 1u);
  kv::spl::JobData job;
  ASSERT_TRUE(kv::spl::ReadJob(name_, jobs[0], &job));
  std::ifstream in(job.spoolFile, std::ios::binary);
  std::string spooled(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(spooled, "hello");
}

TEST_F(Front, HalftonedStretchComesBackAsCopyBits) {
  auto dc = Open();
  ASSERT_TRUE(dc);
  ASSERT_GT(dc->StartDoc(u"Doc Halftone"), 0);
  ASSERT_EQ(dc->StartPage(), 1);
  // Set before the stretch, since the flag steers how the driver answers that call.
  log_->haltoneRealize = true;
  dc->SetStretchBltMode(HALFTONE);
  Picture pic;
  EXPECT_EQ(dc->StretchDIBits(10, 20, 40, 20, 0, 0, 4, 2, pic.bits, &pic.bmi, 0, 0x00CC0020), 2);
  EXPECT_EQ(dc->EndPage(), 1);
  EXPECT_EQ(dc->EndDoc(), 1);
  // The driver handed the stretch back; the engine halftoned it into the
  // device's halftone format (1 bit) and gave it to the copy hook.
  EXPECT_NE(Line("DrvStretchBlt").find("mode=4"), std::string::npos);
  std::string copy = Line("DrvCopyBits");
  // A row of 40 pixels at 1 bit takes 5 bytes, rounded up to a multiple of four: delta=8. The text
  // is cut before row0 because the dither pattern itself is not being checked.
  EXPECT_EQ(copy.substr(0, copy.find(" row0=")),
            "DrvCopyBits dst=(10,20,50,40) type=1 srcpt=0,0 src type=0 fmt=1 40x20 delta=8");
  EXPECT_NE(copy.find("xlo fl=2 src=1 dst=8 n=2 e0=000000 clip=trivial"), std::string::npos) << copy;
}

TEST_F(Front, ShapesPensBitmapsAndUnderlines) {
  auto dc = Open();
  ASSERT_TRUE(dc);
  ASSERT_GT(dc->StartDoc(nullptr), 0);
  ASSERT_EQ(dc->StartPage(), 1);
  kv::engine::PenDesc wide;
  wide.geometric = true;
  // The expected dash and gap, s36 and s12, are 6 and 2 times this width.
  wide.width = 6;
  wide.style = 1;  // dashes
  wide.endCap = 2;
  wide.join = 2;
  wide.color = RGB(10, 20, 30);
  dc->SelectPen(wide);
  dc->MoveTo(0, 0);
  EXPECT_TRUE(dc->LineTo(100, 0));  // a wide pen is stroked as a path
  kv::engine::BrushDesc nullBrush;
  // Style 1 is BS_NULL, so the ellipse is only stroked and shows up as the second DrvStrokePath
  // instead of a DrvStrokeAndFillPath.
  nullBrush.style = 1;
  dc->SelectBrush(nullBrush);
  // The exclusive edges put the rightmost point at x = 10 and the middle at y = 10. The figure
  // starts there, logged as 160,160, and consists of four curves.
  EXPECT_TRUE(dc->Ellipse(0, 0, 11, 21));
  // 2 is WINDING. It comes out as fill=2 on the polygon, where the other tests see fill=1.
  dc->SetPolyFillMode(2);
  kv::engine::BrushDesc solid;
  solid.color = RGB(1, 1, 1);
  dc->SelectBrush(solid);
  POINT tri[3] = {{0, 0}, {10, 0}, {5, 8}};
  EXPECT_TRUE(dc->Polygon(tri, 3));
  EXPECT_TRUE(dc->PatBlt(5, 5, 10, 10, 0x00F00021));  // PATCOPY
  // An 8-bit picture with a colour table, copied with a raster operation.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[2];
  } bi{};
  bi.h.biSize = sizeof(BITMAPINFOHEADER);
  bi.h.biWidth = 2;
  bi.h.biHeight = -2;  // top-down
  bi.h.biPlanes = 1;
  bi.h.biBitCount = 8;
  bi.h.biClrUsed = 2;
  bi.colors[1] = {0x10, 0x20, 0x30, 0};
  // Two rows of two 8-bit pixels, each padded to four bytes. The negative height makes the first
  // row in memory the top one, so delta is +4.
  BYTE bits[8] = {0, 1, 0, 0, 1, 0, 0, 0};
  kv::engine::DibSpec dib{reinterpret_cast<BITMAPINFO*>(&bi), bits, sizeof bits};
  // A raster operation other than a plain copy goes to DrvBitBlt, with its code 66 doubled to
  // 6666. The next call sends the same pixels as a plain copy and arrives at DrvCopyBits.
  EXPECT_TRUE(dc->BitBlt(50, 60, 2, 2, dib, 0, 0, 0x00660046));  // SRCINVERT
  EXPECT_EQ(dc->SetDIBitsToDevice(70, 80, 2, 2, 0, 0, 0, 2, bits, reinterpret_cast<BITMAPINFO*>(&bi), 0), 2);
  LOGFONTW lf = Font(u"DejaVu Serif", -40);
  lf.lfUnderline = 1;
  dc->SelectFont(lf);
  // With this alignment y is the baseline itself, so the glyph is expected at 300,300 with no
  // ascent added.
  dc->SetTextAlign(24);  // TA_BASELINE
  EXPECT_TRUE(dc->TextOut(300, 300, u"u", 1));
  dc->EndDoc();

  // Cut before the bounds, so the test pins the path but not how far the pen's width and caps
  // widen the box.
  EXPECT_EQ(Line("DrvStrokePath").substr(0, Line("DrvStrokePath").find(" bounds")),
            "DrvStrokePath path fl=4 curves=1 [7:0,0 1600,0]");
  EXPECT_NE(Line("DrvStrokePath").find("la fl=9 join=2 cap=2 w=6 s36 s12 xform=0 mix=0d0d"), std::string::npos)
      << Line("DrvStrokePath");
  std::string ellipse = Line("DrvStrokePath", 1);
  EXPECT_NE(ellipse.find("path fl=1 curves=4 [1f:160,160 160,"), std::string::npos) << ellipse;
  EXPECT_NE(Line("DrvStrokeAndFillPath").find("fill=2"), std::string::npos);
  EXPECT_NE(Line("DrvBitBlt").find("DrvBitBlt trg=(5,5,15,15) srcpt=none src=none xlo=none"), std::string::npos)
      << Line("DrvBitBlt");
  EXPECT_NE(Line("DrvBitBlt").find("brush=010101 rop=f0f0"), std::string::npos);
  std::string blt = Line("DrvBitBlt", 1);
  EXPECT_NE(blt.find("trg=(50,60,52,62) srcpt=0,0 src type=0 fmt=3 2x2 delta=4 row0=00010000 "
                     "xlo fl=2 src=1 dst=8 n=256 e0=000000"),
            std::string::npos)
      << blt;
  EXPECT_NE(blt.find("rop=6666"), std::string::npos);
  EXPECT_NE(Line("DrvCopyBits").find("dst=(70,80,72,82) type=1 srcpt=0,0 src type=0 fmt=3 2x2"), std::string::npos)
      << Line("DrvCopyBits");
  std::string text = Line("DrvTextOut");
  EXPECT_NE(text.find("extra=(300,"), std::string::npos) << text;
  EXPECT_NE(text.find("family=DejaVu Serif"), std::string::npos) << text;
  EXPECT_NE(text.find("@300,300["), std::string::npos) << text;
}

TEST_F(Front, RopStretchRunLengthClipPathAndLongStrings) {
  auto dc = Open();
  ASSERT_TRUE(dc);
  ASSERT_GT(dc->StartDoc(u"Doc Six"), 0);
  ASSERT_EQ(dc->StartPage(), 1);
  Picture pic;
  // The driver gets the picture already stretched, because DrvBitBlt cannot scale. Each pixel is
  // doubled, so row0 begins 404142 404142, and a row of 8 pixels has 24 bytes.
  EXPECT_EQ(dc->StretchDIBits(0, 0, 8, 4, 0, 0, 4, 2, pic.bits, &pic.bmi, 0, 0x008800C6), 2);  // SRCAND
  std::string blt = Line("DrvBitBlt");
  EXPECT_NE(blt.find("trg=(0,0,8,4) srcpt=0,0 src type=0 fmt=5 8x4 delta=24 row0=404142404142434445434445"),
            std::string::npos)
      << blt;
  EXPECT_NE(blt.find("rop=8888"), std::string::npos) << blt;

  // Source rectangles beyond the picture are cut to it, the target in
  // proportion.
  EXPECT_EQ(dc->StretchDIBits(100, 0, 16, 4, 0, 0, 8, 2, pic.bits, &pic.bmi, 0, 0x00CC0020), 2);
  EXPECT_NE(Line("DrvStretchBlt").find("dst=(100,0,108,4) srcrect=(0,0,4,2)"), std::string::npos)
      << Line("DrvStretchBlt");
  kv::engine::DibSpec whole{&pic.bmi, pic.bits, sizeof pic.bits};
  // The source starts one row above the picture and at column 2. Its first row is dropped, which
  // moves the target top to 1, and two columns by two rows remain: 200,1 to 202,3.
  EXPECT_TRUE(dc->BitBlt(200, 0, 10, 10, whole, 2, -1, 0x00CC0020));
  std::string cut = Line("DrvBitBlt", 1);
  EXPECT_NE(cut.find("trg=(200,1,202,3) srcpt=2,0"), std::string::npos) << cut;

  // A run-length picture: bottom row four pixels of 7, top row 5 5 6 6.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[8];
  } bi{};
  // Pairs of count and value: 4,7 is the bottom row, 0,0 ends the line, 2,5 and 2,6 make the top
  // row, and 0,1 ends the picture.
  BYTE rle[] = {4, 7, 0, 0, 2, 5, 2, 6, 0, 1};
  bi.h.biSize = sizeof(BITMAPINFOHEADER);
  bi.h.biWidth = 4;
  bi.h.biHeight = 2;
  bi.h.biPlanes = 1;
  bi.h.biBitCount = 8;
  bi.h.biCompression = BI_RLE8;
  bi.h.biSizeImage = sizeof rle;
  bi.h.biClrUsed = 8;
  EXPECT_EQ(dc->StretchDIBits(20, 0, 4, 2, 0, 0, 4, 2, rle, reinterpret_cast<BITMAPINFO*>(&bi), 0, 0x00CC0020), 2);
  EXPECT_NE(Line("DrvBitBlt", 2).find("src type=0 fmt=3 4x2 delta=-4 row0=05050606"), std::string::npos)
      << Line("DrvBitBlt", 2);

  // A clip path: the pixels inside the figure.
  EXPECT_TRUE(dc->BeginPath());
  // The figure's edges lie at 0 and 10, so pixels 0 to 9 are inside. The line from x = 2 is
  // therefore clipped at 10, giving rect1(2,2,10,3).
  EXPECT_TRUE(dc->Rectangle(0, 0, 11, 11));
  EXPECT_TRUE(dc->EndPath());
  EXPECT_TRUE(dc->SelectClipPath(kv::engine::kRgnCopy));
  dc->MoveTo(2, 2);
  dc->LineTo(30, 2);
  EXPECT_NE(Line("DrvLineTo").find("clip=rect1(2,2,10,3)"), std::string::npos) << Line("DrvLineTo");

  // A string longer than one enumeration batch.
  dc->ExtSelectClipRgn(nullptr, 0, kv::engine::kRgnCopy);
  std::u16string text(70, u'x');
  EXPECT_TRUE(dc->TextOut(0, 100, text.c_str(), 70));
  std::string out = Line("DrvTextOut");
  size_t glyphs = 0;
  // Counts glyphs by the " g" that opens each glyph's entry. A new field of the log line starting
  // with g would upset the count.
  for (size_t at = out.find(" g"); at != std::string::npos; at = out.find(" g", at + 1)) glyphs++;
  EXPECT_EQ(glyphs, 70u);
  EXPECT_EQ(log_->glyphs.size(), 70u);
  EXPECT_EQ(dc->EndDoc(), 1);
}

TEST_F(Front, CallsOfOneDeviceAreSerialised) {
  auto dc = Open();
  ASSERT_TRUE(dc);
  ASSERT_GT(dc->StartDoc(u"Threads"), 0);
  ASSERT_EQ(dc->StartPage(), 1);
  // Single calls are serialised, not the pair. One thread's LineTo may start where the other's
  // MoveTo left the position, for example from 0,20 to 100,10. The test therefore checks the
  // number of lines and the overlaps, not the coordinates.
  auto draw = [&](int y) {
    for (int i = 0; i < 200; i++) {
      dc->MoveTo(0, y);
      dc->LineTo(100, y);
    }
  };
  std::thread a(draw, 10), b(draw, 20);
  a.join();
  b.join();
  EXPECT_EQ(dc->EndDoc(), 1);
  EXPECT_EQ(log_->overlaps, 0);
  size_t lines = 0;
  for (const std::string& l : log_->lines) lines += Word(l) == "DrvLineTo";
  EXPECT_EQ(lines, 400u);
}

TEST_F(Front, TheEnginePaintsWhatABitmapDriverDoesNotHook) {
  // Set before Open, so that it is in force when the driver creates its surface.
  log_->bitmapSurface = true;
  auto dc = Open();
  ASSERT_TRUE(dc);
  ASSERT_GT(dc->StartDoc(u"Paint"), 0);
  ASSERT_EQ(dc->StartPage(), 1);
  kv::engine::PenDesc none;
  none.style = 5;
  dc->SelectPen(none);
  kv::engine::BrushDesc red;
  red.color = RGB(255, 0, 0);
  dc->SelectBrush(red);
  EXPECT_TRUE(dc->Rectangle(10, 10, 30, 30));
  kv::engine::PenDesc blue;
  blue.color = RGB(0, 0, 255);
  dc->SelectPen(blue);
  dc->MoveTo(0, 50);
  EXPECT_TRUE(dc->LineTo(100, 50));
  dc->SelectFont(Font(u"DejaVu Sans", -40));
  dc->SetBkMode(1);
  dc->SetTextColor(RGB(0, 255, 0));
  EXPECT_TRUE(dc->TextOut(200, 200, u"W", 1));
  Picture pic;
  EXPECT_EQ(dc->StretchDIBits(400, 400, 8, 4, 0, 0, 4, 2, pic.bits, &pic.bmi, 0, 0x00CC0020), 2);
  EXPECT_EQ(dc->EndPage(), 1);
  EXPECT_EQ(dc->EndDoc(), 1);
  ASSERT_FALSE(log_->page.empty());
  // The first byte in memory becomes the lowest, and blue comes first, so the result reads as
  // 0xRRGGBB. Rows are pageStride apart, which may exceed three bytes per pixel.
  auto px = [&](int x, int y) {
    const unsigned char* p = log_->page.data() + y * log_->pageStride + 3 * x;
    return ULONG(p[0]) | (ULONG(p[1]) << 8) | (ULONG(p[2]) << 16);
  };
  EXPECT_EQ(px(15, 15), 0xFF0000u);  // red, blue first in memory
  EXPECT_EQ(px(5, 5), 0u);
  EXPECT_EQ(px(50, 50), 0x0000FFu);
  int ink = 0;
  // The exact outline depends on the font, so it is enough that more than 50 pixels in the area
  // around the letter have the text colour.
  for (int y = 200; y < 260; y++)
    for (int x = 200; x < 250; x++) ink += px(x, y) == 0x00FF00u;
  EXPECT_GT(ink, 50);
  EXPECT_EQ(px(400, 400), 0x424140u);  // the top row's first pixel, stretched
  EXPECT_EQ(px(407, 403), 0x0B0A09u);  // the bottom row's last pixel
  // The rectangle's pixels are on the page although the driver saw no fill call, so the engine
  // must have painted them.
  for (const std::string& hook : Hooks()) EXPECT_NE(hook, "DrvFillPath");
}

// On a device with twice as many pixels across as down, a letter takes twice
// as many pixels across as it does on a square one: on paper it keeps its
// shape.
TEST_F(Front, TextKeepsItsShapeOnPixelsThatAreNotSquare) {
  log_->bitmapSurface = true;
  auto inkBox = [&](unsigned long dpiX) {
    log_->logPixelsX = dpiX;
    auto dc = Open();
    EXPECT_TRUE(dc);
    // A fatal gtest assertion returns without a value and cannot be used in a lambda that returns
    // a RECT, hence the explicit check.
    if (!dc) return RECT{};
    EXPECT_GT(dc->StartDoc(u"Shape"), 0);
    EXPECT_EQ(dc->StartPage(), 1);
    dc->SelectFont(Font(u"DejaVu Sans", -100));
    dc->SetBkMode(1);
    dc->SetTextColor(RGB(0, 255, 0));
    EXPECT_TRUE(dc->TextOut(100, 100, u"H", 1));
    EXPECT_EQ(dc->EndPage(), 1);
    EXPECT_EQ(dc->EndDoc(), 1);
    // Starts inside out, so the first inked pixel sets all four sides. If nothing is inked, right
    // stays below left and the width assertion after the lambda stops the test.
    RECT box{INT_MAX, INT_MAX, -1, -1};
    for (long y = 0; y < 400; y++)
      for (long x = 0; x < 600; x++) {
        const unsigned char* p = log_->page.data() + y * log_->pageStride + 3 * x;
        if (p[1] != 255) continue;  // the letter is green
        box = {std::min(box.left, LONG(x)), std::min(box.top, LONG(y)), std::max(box.right, LONG(x + 1)),
               std::max(box.bottom, LONG(y + 1))};
      }
    return box;
  };
  const RECT square = inkBox(300), wide = inkBox(600);
  ASSERT_GT(square.right - square.left, 20);
  EXPECT_EQ(wide.bottom - wide.top, square.bottom - square.top);
  // Outlines are rounded to whole pixels separately at each resolution, so the doubled width may
  // be off by up to 2.
  EXPECT_NEAR(wide.right - wide.left, 2 * (square.right - square.left), 2);
}

TEST_F(Front, ResetBetweenPagesMakesANewDevice) {
  DEVMODEW dm = Portrait();
  auto dc = Open(&dm);
  ASSERT_TRUE(dc);
  ASSERT_GT(dc->StartDoc(u"Doc Three"), 0);
  ASSERT_EQ(dc->StartPage(), 1);
  EXPECT_FALSE(dc->ResetDC(&dm));  // not inside a page
  ASSERT_EQ(dc->EndPage(), 1);
  dm.dmOrientation = DMORIENT_LANDSCAPE;
  // From here on the log holds the reset and what follows it, which is what Hooks compares.
  log_->lines.clear();
  EXPECT_TRUE(dc->ResetDC(&dm));
  EXPECT_EQ(dc->GetDeviceCaps(8), 1400);
  ASSERT_EQ(dc->StartPage(), 1);
  EXPECT_EQ(dc->EndPage(), 1);
  EXPECT_EQ(dc->EndDoc(), 1);
  // The new device is enabled and DrvResetPDEV called while the old one still exists, so the
  // driver can carry its state across. Only then is the old one disabled. There is no second
  // DrvStartDoc: the document continues on the new device.
  std::vector<std::string> want = {"DrvEnablePDEV", "DrvCompletePDEV",  "DrvResetPDEV", "DrvDisableSurface",
                                   "DrvDisablePDEV", "DrvEnableSurface", "DrvStartPage", "DrvSendPage",
                                   "DrvEndDoc"};
  EXPECT_EQ(Hooks(), want);
  EXPECT_EQ(Line("DrvEnableSurface"), "DrvEnableSurface 1400x1000");
}

TEST_F(Front, DrawingOutsideAPageAndBadArgumentsFail) {
  auto dc = Open();
  ASSERT_TRUE(dc);
  EXPECT_FALSE(dc->LineTo(10, 10));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // A page needs an open document, so this gives 0 here and succeeds after StartDoc.
  EXPECT_EQ(dc->StartPage(), 0);
  ASSERT_GT(dc->StartDoc(u"Doc Four"), 0);
  EXPECT_LT(dc->StartDoc(u"again"), 1);
  ASSERT_EQ(dc->StartPage(), 1);
  POINT one[1] = {{1, 1}};
  EXPECT_FALSE(dc->Polyline(one, 1));
  EXPECT_FALSE(dc->PolyBezier(one, 1));
  BITMAPINFO bad{};
  bad.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bad.bmiHeader.biWidth = 4;
  bad.bmiHeader.biHeight = 2;
  bad.bmiHeader.biPlanes = 1;
  // A DIB cannot have 7 bits per pixel, so the picture is refused and no scan lines are reported.
  bad.bmiHeader.biBitCount = 7;
  BYTE bits[64] = {};
  EXPECT_EQ(dc->StretchDIBits(0, 0, 8, 4, 0, 0, 4, 2, bits, &bad, 0, 0x00CC0020), 0);
  // Drawing wholly outside the clip region reaches no hook and succeeds.
  RECT clip = {0, 0, 10, 10};
  dc->ExtSelectClipRgn(&clip, 1, kv::engine::kRgnCopy);
  // Emptied after the clip is set, so the check below covers the line alone.
  log_->lines.clear();
  dc->MoveTo(500, 500);
  EXPECT_TRUE(dc->LineTo(600, 600));
  EXPECT_TRUE(log_->lines.empty());
  EXPECT_EQ(dc->AbortDoc(), 1);
  // The 1 is the abort flag passed to the driver, which tells an aborted document from one that
  // ended normally.
  EXPECT_EQ(Line("DrvEndDoc"), "DrvEndDoc 1");
}

TEST_F(Front, DriverRefusingTheDeviceLeavesNothingBehind) {
  log_->failEnablePDEV = true;
  std::u16string n = W(name_);
  EXPECT_EQ(kv::engine::CreatePrinterDC(n.c_str(), nullptr), nullptr);
  // Switched off again so that the next failure can only come from the devmode or the name.
  log_->failEnablePDEV = false;
  DEVMODEW huge = Portrait();
  // The structure passed is just sizeof(DEVMODEW) long, so believing this size would mean reading
  // past its end. The size must be rejected before anything is copied.
  huge.dmSize = 4000;  // claims more than a public devmode holds
  EXPECT_EQ(kv::engine::CreatePrinterDC(n.c_str(), &huge), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(kv::engine::IsPrinterName(u"No Such Printer"));
  EXPECT_EQ(kv::engine::CreatePrinterDC(u"No Such Printer", nullptr), nullptr);
}

TEST_F(Front, EveryAllocationFailureLeavesNoBlockBehind) {
  Picture pic;
  // Declared outside the loop because the checks after it use the value at which the loop stopped.
  unsigned n = 1;
  for (; n < 400; n++) {
    log_->lines.clear();
    log_->glyphs.clear();
    log_->haltoneRealize = true;  // the stretch comes back through the engine
    // Each round makes a later allocation fail than the one before and repeats the whole job. Any
    // call below may fail, so drawing results are ignored and later steps run only if the document
    // and page were opened.
    kv::FailNthAllocation(n);
    std::u16string name = W(name_);
    std::unique_ptr<PrinterDC> dc(kv::engine::CreatePrinterDC(name.c_str(), nullptr));
    if (dc && dc->StartDoc(u"Doc Five") > 0) {
      if (dc->StartPage() > 0) {
        kv::engine::BrushDesc hatch;
        hatch.style = 2;
        dc->SelectBrush(hatch);
        dc->Rectangle(10, 10, 50, 50);
        RECT clip[2] = {{0, 0, 100, 100}, {0, 200, 100, 300}};
        dc->ExtSelectClipRgn(clip, 2, kv::engine::kRgnCopy);
        dc->MoveTo(1, 1);
        dc->LineTo(90, 250);
        dc->TextOut(10, 10, u"Ab", 2);
        dc->StretchDIBits(0, 0, 8, 4, 0, 0, 4, 2, pic.bits, &pic.bmi, 0, 0x00CC0020);
        dc->StretchDIBits(0, 0, 8, 4, 0, 0, 4, 2, pic.bits, &pic.bmi, 0, 0x008800C6);
        dc->EndPage();
      }
      dc->EndDoc();
    }
    // Must precede the counts, since a live device still owns blocks.
    dc.reset();
    // Read before the next line disarms the failure, which would otherwise hide whether it was
    // ever reached.
    bool pending = kv::AllocationFailurePending();
    kv::FailNthAllocation(0);
    ASSERT_EQ(kv::engine::PoolBlocks(kDriverTag), 0u) << n;
    ASSERT_EQ(kv::engine::PoolBlocksAll(), blocks_) << n;
    if (pending) break;  // the whole path ran without reaching the n-th allocation
  }
  // n is the first number that was not reached, so n - 1 allocations were made to fail in turn.
  // Ending at 400 would mean the loop ran out before covering the whole path.
  EXPECT_GT(n, 5u);  // the path makes allocations that were made to fail
  EXPECT_LT(n, 400u);
}

}  // namespace
