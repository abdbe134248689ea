// Preview rendering into a caller's 32-bit bitmap.
#include <cstring>

#include "pagemodule/tests/dspltest.h"

namespace dspltest {
namespace {

// Renders small pages into a bitmap in memory and reads single pixels back. The fixture loads the
// raster engine and the pattern generator itself and lends their handles to the context, as
// UMRPStart needs them there. Between UMRPStart and UMRPEnd, each picture is opened with
// UMRPStartRect, drawn through the same record calls that printing uses, and completed in the
// buffer by UMRPEndRect.
class Preview : public DsplFixture {
 protected:
  void SetUp() override {
    DsplFixture::SetUp();
    Install();
    Header(200, 200);
    raster_ = LoadLibraryA("C:\\DRV\\kvrast.so");
    pattern_ = LoadLibraryA("C:\\DRV\\kvptn.so");
    ctx_->rasterEngineModule = raster_;
    ctx_->patternModule = pattern_;
  }
  void TearDown() override {
    // A test that stopped early may leave its table; it is ended while the engine is still loaded.
    if (T()) UMRPEnd(ctx_.get());
    FreeLibrary(raster_);
    FreeLibrary(pattern_);
    DsplFixture::TearDown();
  }
  // A bitmap of w x h pixels whose buffer holds `rows` rows.
  std::vector<BYTE> Buffer(LONG w, LONG h, LONG rows) {
    // The pixels start at byte 52 and are filled with 0x55, so places the preview never writes
    // stand out from white. The size follows `rows`, not h, which lets a buffer be shorter than
    // its header claims.
    std::vector<BYTE> b(52 + size_t(w) * 4 * rows, 0x55);
    std::memset(b.data(), 0, 52);
    // The negative height marks a top-down bitmap, so row 0 is the top one, as Pixel assumes.
    LONG fields[3] = {40, w, -h};
    std::memcpy(b.data(), fields, sizeof fields);
    return b;
  }
  DWORD Pixel(const std::vector<BYTE>& b, LONG w, LONG x, LONG y) {
    DWORD v;
    std::memcpy(&v, &b[52 + (size_t(y) * w + x) * 4], 4);
    return v;
  }
  // Renders a filled rectangle (the rest white).
  bool Render(std::vector<BYTE>& buffer, float scale, DWORD color, RECT r) {
    UmrpTarget target{buffer.data(), DWORD(buffer.size()), 0, 0, scale};
    if (!UMRPStartRect(ctx_.get(), &target)) return false;
    POINT origin{0, 0};
    if (!DsplBandPage(ctx_.get(), &origin)) return false;
    std::vector<BYTE> brush = BrushRecord(0, 0, color, 0);
    std::vector<BYTE> rect = PathData(0x08, 6, {{r.left, r.top}, {r.right, r.bottom}});
    // The points start 8 bytes into the path record, after its header.
    if (!DsplSetBrush(ctx_.get(), brush.data()) || !DsplDrawOutput(ctx_.get(), rect.data(), rect.data() + 8)) return false;
    return UMRPEndRect(ctx_.get(), &target);
  }
  HMODULE raster_ = nullptr, pattern_ = nullptr;
};

// One table fills all three cells, so ending it must clear all of them and a second end must find
// nothing to free.
TEST_F(Preview, TheTableSitsInThreeCellsAndIsFreedOnce) {
  ASSERT_TRUE(UMRPStart(ctx_.get()));
  EXPECT_NE(ctx_->pageModuleTable[0], nullptr);
  EXPECT_EQ(ctx_->pageModuleTable[0], ctx_->pageModuleTable[1]);
  EXPECT_EQ(ctx_->pageModuleTable[1], ctx_->pageModuleTable[2]);
  EXPECT_TRUE(UMRPEnd(ctx_.get()));
  for (int row = 0; row < 3; ++row) EXPECT_EQ(ctx_->pageModuleTable[row], nullptr);
  EXPECT_FALSE(UMRPEnd(ctx_.get()));
  JobContext none{};
  EXPECT_FALSE(UMRPStart(&none)) << "no engine handles";
  for (int row = 0; row < 3; ++row) EXPECT_EQ(none.pageModuleTable[row], nullptr);
}

TEST_F(Preview, ColourGreyMirrorAndShortBuffers) {
  struct Case {
    const char* what;
    WORD colorMode;
    WORD layout;
    LONG rows;  // rows the buffer holds
    DWORD inside, outside;
    LONG probeX;
  };
  // The brush holds red in its low byte and the bitmap holds blue there, so 0x006496C8 reads back
  // as 0x00C89664. Mirroring moves column 5 to 99 - 5 = 94.
  const Case cases[] = {
      {"colour", 2, 0, 100, 0x00C89664, 0x00FFFFFF, 5},
      {"grey: (100, 150, 200) is 140", 1, 0, 100, 0x008C8C8C, 0x00FFFFFF, 5},
      {"mirrored", 2, 0x2000, 100, 0x00C89664, 0x00FFFFFF, 99 - 5},
      {"a buffer of 70 rows keeps the rows that fit", 2, 0, 70, 0x00C89664, 0x00FFFFFF, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ctx_->docHeader.dmColor = BYTE(k.colorMode);
    ctx_->docHeader.Devmode().layoutFlags = k.layout;
    ASSERT_TRUE(UMRPStart(ctx_.get()));
    std::vector<BYTE> buffer = Buffer(100, 100, k.rows);
    // Colour 100, 150, 200 (red low) over columns 0..9 and every row.
    ASSERT_TRUE(Render(buffer, 1.5f, 0x006496C8, {0, 0, 7, 100}));
    EXPECT_EQ(Pixel(buffer, 100, k.probeX, 3) & 0x00FFFFFF, k.inside);
    // With 70 rows the last one is row 69, whose 400 bytes end exactly at the end of the buffer.
    EXPECT_EQ(Pixel(buffer, 100, k.probeX, k.rows - 1) & 0x00FFFFFF, k.inside) << "the last row that fits";
    // Column 50 is clear of the bar on either side, mirrored or not.
    EXPECT_EQ(Pixel(buffer, 100, 50, 3) & 0x00FFFFFF, k.outside);
    ASSERT_TRUE(UMRPEnd(ctx_.get()));
  }
}

TEST_F(Preview, AtScaleOneAnEvenBitmapGetsAnOddEnginePage) {
  ASSERT_TRUE(UMRPStart(ctx_.get()));
  Record();
  for (LONG w : {600, 601}) {
    std::vector<BYTE> buffer = Buffer(w, 8, 8);
    UmrpTarget target{buffer.data(), DWORD(buffer.size()), 0, 0, 1.0f};
    ASSERT_TRUE(UMRPStartRect(ctx_.get(), &target));
    ASSERT_TRUE(UMRPEndRect(ctx_.get(), &target));
    std::vector<std::string> log = TakeLog();
    ASSERT_FALSE(log.empty());
    // The log's first line is the engine's page start, with width and height first: 600 is lowered
    // to 599, and 601 is odd already.
    EXPECT_EQ(log[0], "1000 " + std::to_string(w == 600 ? 599 : 601) + " 8 64 360 65535");
    // Row by row at the engine's stride: the last column of a row is white, not the next row's start.
    EXPECT_EQ(Pixel(buffer, w, 0, 1) & 0x00FFFFFF, 0x00FFFFFFu);
  }
}

}  // namespace
}  // namespace dspltest
