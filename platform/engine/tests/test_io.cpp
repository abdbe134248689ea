// Engine services over files, modules, the spooler and pixels: data
// modules and resources, kernel images, the printer's record, data values,
// forms and spool file, and the transfers on engine bitmaps.
#include <gtest/gtest.h>

#include <winddi.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/engobj.h"
#include "platform/files/kvpath.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_printer.h"
#include "platform/testing/kvtest_modules.h"

namespace {

// Checks the engine's file, module, printer and bitmap services through the calls a driver makes.
// The EngineIo tests place their files by Windows style paths that kv::MapPath turns into host
// paths, and the printer test ends by reading back the spool file its own job wrote. The EngineBlt
// tests use no fixture: they lock small engine bitmaps, run a transfer and compare single pixels.
// Steps often build on what earlier ones left, such as the target bitmap's pixels, a size variable
// or the open print job, so they cannot be reordered freely.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// Points into the string's own buffer, so the string must be a named variable that outlives the
// call.
LPWSTR P(std::u16string& s) { return reinterpret_cast<LPWSTR>(s.data()); }

// The stream is a temporary, gone at the end of the statement, so the bytes are flushed and the
// file is closed before an engine call opens it. Empty text still creates the file.
void WriteFile(const std::string& winPath, const std::string& bytes) {
  std::ofstream(kv::MapPath(winPath.c_str()), std::ios::binary) << bytes;
}

class EngineIo : public ::testing::Test {
 protected:
  // Google Test builds a new fixture for each test, so this member exists before the body runs and
  // outlives the body's local variables.
  kv::test::FreshRoot root_;
};

TEST_F(EngineIo, DataModulesMapFilesAndBareNamesLieInTheDriverFolder) {
  // The returned path is kept for later, where the same module is opened by its full path, first
  // as data and then as an image.
  std::string drv = kv::test::InstallModule("kvtestdrv.so", kv::spl::DriverFolder());
  WriteFile(kv::spl::DriverFolder() + "\\kvwm.dat", "WATERMARK");
  std::u16string bare = u"kvwm.dat";
  HANDLE h = EngLoadModule(P(bare));
  ASSERT_NE(h, nullptr);
  ULONG size = 0;
  const char* view = static_cast<const char*>(EngMapModule(h, &size));
  ASSERT_NE(view, nullptr);
  // The length, 9 here, has to come from size, because a mapped file has no terminator to stop at.
  EXPECT_EQ(std::string(view, size), "WATERMARK");
  EngFreeModule(h);

  // The resource module is a module file: its resources, not copied.
  std::u16string full = W(drv);
  HANDLE res = EngLoadModule(P(full));
  ASSERT_NE(res, nullptr);
  ULONG rsize = 0;
  const BYTE* range = static_cast<const BYTE*>(EngFindResource(res, 1028, 521, &rsize));
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(rsize, 4u);
  EXPECT_EQ(range[0], 1);
  EXPECT_EQ(range[2], 3);
  // rsize still holds 4 from the lookup before, so the zero checked next proves that a failed
  // lookup writes the size as well.
  EXPECT_EQ(EngFindResource(res, 1029, 521, &rsize), nullptr);
  EXPECT_EQ(rsize, 0u);
  EXPECT_EQ(EngMapModule(res, &size) != nullptr, true);
  // The literal is split because E is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(std::string(static_cast<const char*>(EngMapModule(res, &size)), 4), "\x7f" "ELF");
  EngFreeModule(res);

  WriteFile("C:\\empty.dat", "");
  std::u16string empty = u"C:\\empty.dat";
  HANDLE e = EngLoadModule(P(empty));
  ASSERT_NE(e, nullptr);
  // An empty file still maps to a non-null address, so a caller can tell it from a failed mapping.
  EXPECT_NE(EngMapModule(e, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EngFreeModule(e);

  std::u16string missing = u"C:\\nothing\\here.dat";
  EXPECT_EQ(EngLoadModule(P(missing)), nullptr);
  EXPECT_EQ(EngGetLastError(), ULONG(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(EngMapModule(reinterpret_cast<HANDLE>(&size), &size), nullptr);  // not a module
  EngFreeModule(nullptr);

  // Kernel images through the loader.
  HANDLE img = EngLoadImage(P(full));
  ASSERT_NE(img, nullptr);
  EXPECT_NE(EngFindImageProcAddress(img, const_cast<LPSTR>("DrvEnableDriver")), nullptr);
  EXPECT_EQ(EngFindImageProcAddress(img, const_cast<LPSTR>("DrvNothing")), nullptr);
  // The image handle works for resource lookups too, not only for procedure addresses.
  EXPECT_NE(EngFindResource(img, 1028, 521, &rsize), nullptr);
  EngUnloadImage(img);
  EXPECT_EQ(EngLoadImage(P(missing)), nullptr);
}

TEST_F(EngineIo, PrinterRecordDataFormsAndSpoolWrites) {
  kv::spl::DriverRecord d;
  d.name = "KV Engine IO Driver";
  d.driverFile = "kvtestdrv.so";
  d.dataFile = "kvtest.dat";
  d.configFile = "kvui.so";
  kv::test::TestPrinter printer(d, "Engine IO", "EIO");
  ASSERT_TRUE(printer.ok());
  std::u16string name = printer.wideName();
  HANDLE h = printer.Open(PRINTER_ALL_ACCESS);
  ASSERT_NE(h, nullptr);

  DWORD need = 0;
  EXPECT_FALSE(EngGetPrinter(h, 2, nullptr, 0, &need));
  EXPECT_EQ(EngGetLastError(), ULONG(ERROR_INSUFFICIENT_BUFFER));
  // More than the bare structure is needed, because the strings its pointers refer to are placed
  // in the same buffer.
  ASSERT_GT(need, sizeof(PRINTER_INFO_2));
  std::vector<BYTE> buf(need);
  // need is passed by value as the room offered and by address for the size reported, so one
  // variable can serve both.
  ASSERT_TRUE(EngGetPrinter(h, 2, buf.data(), need, &need));
  auto* pi = reinterpret_cast<PRINTER_INFO_2*>(buf.data());
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(pi->pPrinterName)), name);

  std::u16string value = u"KVDeviceProperty";
  DWORD type = 0;
  BYTE small[4];
  // The value has not been set yet; only failure is required here, not a certain error code.
  EXPECT_NE(EngGetPrinterData(h, P(value), &type, small, sizeof small, &need), DWORD(ERROR_SUCCESS));
  BYTE prop[853];
  // The cast keeps the low byte, so the pattern starts again after 255: prop[300] is 44.
  for (int i = 0; i < 853; i++) prop[i] = static_cast<BYTE>(i);
  ASSERT_EQ(SetPrinterDataW(h, P(value), 3 /* REG_BINARY */, prop, sizeof prop), DWORD(ERROR_SUCCESS));
  // Four bytes are too few for the value, and the call must still report the full 853 in need.
  EXPECT_EQ(EngGetPrinterData(h, P(value), &type, small, sizeof small, &need), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(need, 853u);
  std::vector<BYTE> got(853);
  EXPECT_EQ(EngGetPrinterData(h, P(value), &type, got.data(), 853, &need), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(std::memcmp(got.data(), prop, 853), 0);

  DWORD count = 0;
  EXPECT_FALSE(EngEnumForms(h, 1, nullptr, 0, &need, &count));
  ASSERT_GT(need, 0u);
  std::vector<BYTE> forms(need);
  ASSERT_TRUE(EngEnumForms(h, 1, forms.data(), need, &need, &count));
  ASSERT_GT(count, 0u);
  auto* f = reinterpret_cast<FORM_INFO_1*>(forms.data());
  EXPECT_GT(f[0].Size.cx, 0);

  // The spool file takes what the driver writes; partial writes and
  // failures come through as the spooler reports them.
  DOC_INFO_1W di{};
  std::u16string doc = u"io";
  di.pDocName = P(doc);
  DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
  ASSERT_NE(job, 0u);
  DWORD written = 99;
  char data[] = "0123456789";
  // Without a place for the count the write is refused. None of its bytes may reach the spool
  // file, or the comparison at the end would find extra digits.
  EXPECT_FALSE(EngWritePrinter(h, data, 10, nullptr));
  kv::spl::SetWriteKnob({3, -1});
  // A partial write counts as success: ten bytes are offered, three are taken, and the caller must
  // look at written.
  ASSERT_TRUE(EngWritePrinter(h, data, 10, &written));
  EXPECT_EQ(written, 3u);
  kv::spl::SetWriteKnob({0, 4});
  // The failed write has to replace the 3 left in written by the call before with 0.
  EXPECT_FALSE(EngWritePrinter(h, data, 10, &written));
  EXPECT_EQ(written, 0u);
  kv::spl::SetWriteKnob({});
  // Goes on where the partial write stopped: three bytes are already spooled and seven remain, so
  // the file holds each digit once.
  ASSERT_TRUE(EngWritePrinter(h, data + 3, 7, &written));
  EXPECT_TRUE(EndDocPrinter(h));
  kv::spl::JobData jd;
  ASSERT_TRUE(kv::spl::ReadJob(printer.name(), job, &jd));
  std::ifstream in(jd.spoolFile, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123456789");
  ClosePrinter(h);
}

// ---------------------------------------------------------------------------
// Transfers on engine bitmaps.

struct Bitmap {
  HBITMAP hb;
  SURFOBJ* so;
  // A row width of 0 and null bits leave the stride and the memory to the engine.
  Bitmap(LONG cx, LONG cy, ULONG format) {
    hb = EngCreateBitmap({cx, cy}, 0, format, BMF_TOPDOWN, nullptr);
    so = EngLockSurface(reinterpret_cast<HSURF>(hb));
  }
  ~Bitmap() { EngDeleteSurface(reinterpret_cast<HSURF>(hb)); }
  // lDelta counts bytes, hence the cast to BYTE before the sum. Scaling x is left to the caller,
  // as Px24 does with 3 * x.
  BYTE* Row(LONG y) { return static_cast<BYTE*>(so->pvScan0) + y * so->lDelta; }
  // Puts the byte at the lowest address in the low part, so the bytes 00 00 FF read as 0xFF0000.
  ULONG Px24(LONG x, LONG y) { return Row(y)[3 * x] | (Row(y)[3 * x + 1] << 8) | (Row(y)[3 * x + 2] << 16); }
};

TEST(EngineBlt, CopiesTranslatesMasksAndStretches) {
  // An 8-bit source of four colours, translated into a 24-bit target.
  Bitmap src(4, 2, BMF_8BPP), dst(8, 4, BMF_24BPP), mask(4, 2, BMF_1BPP);
  // Each pixel holds its column number, which then serves as its palette index, 0 to 3.
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++) src.Row(y)[x] = static_cast<BYTE>(x);
  kv::engine::EXlate x;
  x.src.mode = PAL_INDEXED;
  x.src.colors = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
  x.dst.mode = PAL_BGR;
  // The table is worked out from the two palettes, so both must be filled in first.
  x.Build();
  // Right and bottom are exclusive: columns 1 to 4 and rows 1 to 2 are written, so (4, 2) is the
  // last pixel copied and (5, 1) stays untouched.
  RECTL trg{1, 1, 5, 3};
  POINTL at{0, 0};
  ASSERT_TRUE(EngCopyBits(dst.so, src.so, nullptr, &x.xo, &trg, &at));
  EXPECT_EQ(dst.Px24(1, 1), 0xFF0000u);  // red, red in the high byte of a BGR pixel
  EXPECT_EQ(dst.Px24(4, 2), 0xFFFFFFu);
  EXPECT_EQ(dst.Px24(0, 0), 0u);
  EXPECT_EQ(dst.Px24(5, 1), 0u);

  // A clip of one rectangle limits the transfer.
  kv::engine::EClip clip;
  clip.co.iDComplexity = DC_RECT;
  clip.co.rclBounds = {0, 0, 2, 4};
  EXPECT_TRUE(EngEraseSurface(dst.so, &trg, 0x123456));
  RECTL all{0, 0, 8, 4};
  kv::engine::EBrush solid;
  solid.bo.iSolidColor = 0xABCDEF;
  // The pattern copy covers the whole bitmap, but the clip admits columns 0 and 1 only; column 2
  // keeps the erase colour.
  ASSERT_TRUE(EngBitBlt(dst.so, nullptr, nullptr, &clip.co, nullptr, &all, nullptr, nullptr, &solid.bo, nullptr, 0xF0F0));
  EXPECT_EQ(dst.Px24(1, 1), 0xABCDEFu);
  EXPECT_EQ(dst.Px24(2, 1), 0x123456u);

  // A mask chooses between two operations: copy where it is set, keep
  // the destination elsewhere.
  mask.Row(0)[0] = 0xA0;  // pixels 0 and 2 of the top row
  RECTL mt{4, 0, 8, 2};
  // The low byte, 0xCC, copies the source where the mask bit is 1, and the high byte, 0xAA, leaves
  // the target where it is 0. Pixel 5 falls on a clear bit and keeps its zero.
  ASSERT_TRUE(EngBitBlt(dst.so, src.so, mask.so, nullptr, &x.xo, &mt, &at, &at, nullptr, nullptr, 0xAACC));
  EXPECT_EQ(dst.Px24(4, 0), 0xFF0000u);
  EXPECT_EQ(dst.Px24(5, 0), 0u);
  EXPECT_EQ(dst.Px24(6, 0), 0x0000FFu);

  // Stretched twice as wide and mirrored left to right.
  Bitmap big(8, 2, BMF_24BPP);
  // A left edge greater than the right asks for mirroring: source column 3 lands on target columns
  // 0 and 1, and column 0 on 6 and 7.
  RECTL d{8, 0, 0, 2}, s{0, 0, 4, 2};
  ASSERT_TRUE(EngStretchBlt(big.so, src.so, nullptr, nullptr, &x.xo, nullptr, nullptr, &d, &s, nullptr, COLORONCOLOR));
  EXPECT_EQ(big.Px24(0, 0), 0xFFFFFFu);
  EXPECT_EQ(big.Px24(1, 0), 0xFFFFFFu);
  EXPECT_EQ(big.Px24(7, 1), 0xFF0000u);

  // A masked stretch copies only where the mask is set, stretched with the
  // source.
  Bitmap masked(8, 2, BMF_24BPP), m2(4, 2, BMF_1BPP);
  EngEraseSurface(masked.so, &all, 0x777777);
  m2.Row(0)[0] = 0x40;  // source pixel 1 of the top row
  RECTL md{0, 0, 8, 2};
  // Source pixel 1 covers target columns 2 and 3 at double width. The mask's second row is clear,
  // so row 1 keeps the grey.
  ASSERT_TRUE(EngStretchBlt(masked.so, src.so, m2.so, nullptr, &x.xo, nullptr, nullptr, &md, &s, &at, COLORONCOLOR));
  EXPECT_EQ(masked.Px24(2, 0), 0x00FF00u);
  EXPECT_EQ(masked.Px24(3, 0), 0x00FF00u);
  EXPECT_EQ(masked.Px24(0, 0), 0x777777u);
  EXPECT_EQ(masked.Px24(2, 1), 0x777777u);

  EXPECT_FALSE(EngBitBlt(nullptr, nullptr, nullptr, nullptr, nullptr, &trg, nullptr, nullptr, nullptr, nullptr, 0));
  // 0xCCCC needs a source, and none is given.
  EXPECT_FALSE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &trg, nullptr, nullptr, nullptr, nullptr, 0xCCCC));
}

TEST(EngineBlt, PatternBrushTilesFromItsOrigin) {
  Bitmap pat(8, 8, BMF_1BPP), dst(16, 2, BMF_24BPP);
  pat.Row(0)[0] = 0x80;  // the first pixel of the first row
  kv::engine::EBrush b;
  b.kind = 1;
  b.pattern = kv::engine::ESurface::From(pat.so);
  b.patXlate.src.mode = PAL_INDEXED;
  // A clear bit gives white and a set bit black, so the pattern is white but for one black pixel.
  b.patXlate.src.colors = {0xFFFFFF, 0x000000};
  b.patXlate.dst.mode = PAL_BGR;
  b.patXlate.Build();
  // This value means that the brush has no solid colour, which sends the transfer to the pattern.
  b.bo.iSolidColor = 0xFFFFFFFF;
  RECTL all{0, 0, 16, 2};
  // The origin moves the pattern one pixel right, so its black pixel falls on x = 1 and, eight
  // pixels further, on x = 9.
  POINTL org{1, 0};
  ASSERT_TRUE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &all, nullptr, nullptr, &b.bo, &org, 0xF0F0));
  EXPECT_EQ(dst.Px24(0, 0), 0xFFFFFFu);
  EXPECT_EQ(dst.Px24(1, 0), 0u);
  EXPECT_EQ(dst.Px24(9, 0), 0u);
  EXPECT_EQ(dst.Px24(1, 1), 0xFFFFFFu);
}

}  // namespace
