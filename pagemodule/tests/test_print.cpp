// A synthetic page played band by band the way the job control plays it,
// through the raster engine and the band-output module to the channel; the
// decoder's picture of the printer bytes is compared with a golden picture.
#include <algorithm>
#include <cstring>
#include <functional>

#include "pagemodule/tests/dspltest.h"
#include "host/kvdecode/kvdecode_lib.h"
#include "platform/testing/kvgolden.h"

namespace dspltest {
namespace {

namespace r = kv::raster;

struct Page {
  std::vector<std::vector<BYTE>> pens, brushes, paths, images;
};

class Print : public DsplFixture {
 protected:
  // Plays one band's records.
  void PlayBand() {
    JobContext* c = ctx_.get();
    std::vector<BYTE> reset = ClipRect({0, 0, 640, 400});
    ASSERT_TRUE(DsplClip(c, reset.data()));
    // A red rectangle.
    ASSERT_TRUE(DsplSetBrush(c, BrushRecord(0, 0, 0x0000FF, 0).data()));
    std::vector<BYTE> rect = PathData(0x08, 6, {{20, 20}, {300, 150}});
    ASSERT_TRUE(DsplDrawOutput(c, rect.data(), rect.data() + 8));
    // A cross-hatched green rectangle.
    ASSERT_TRUE(DsplSetBrush(c, BrushRecord(2, 4, 0x00A000, 0xFFFFFF).data()));
    rect = PathData(0x08, 6, {{340, 20}, {620, 150}});
    ASSERT_TRUE(DsplDrawOutput(c, rect.data(), rect.data() + 8));
    // A wide blue diagonal and a dashed black line.
    ASSERT_TRUE(DsplSetPen(c, PenRecord(0x10, 0x02, 9, 0xFF0000).data()));
    std::vector<BYTE> line = PathData(0x04, 18, {{20, 380}, {620, 180}});
    ASSERT_TRUE(DsplDrawOutput(c, line.data(), line.data() + 8));
    ASSERT_TRUE(DsplSetMix(c, MixRecord(0x0B0D).data()));
    ASSERT_TRUE(DsplSetPen(c, PenRecord(0x01, 0, 1, 0).data()));
    line = PathData(0x04, 18, {{20, 170}, {620, 170}});
    ASSERT_TRUE(DsplDrawOutput(c, line.data(), line.data() + 8));
    // A filled triangle path.
    ASSERT_TRUE(DsplSetBrush(c, BrushRecord(0, 0, 0x00C0C0, 0).data()));
    ASSERT_TRUE(DsplBeginPath(c, std::vector<BYTE>{49, 0, 0, 0}.data()));
    std::vector<BYTE> tri = PathData(0x01 | 0x10, 18, {{100, 390}, {200, 200}, {300, 390}});
    ASSERT_TRUE(DsplDrawOutput(c, tri.data(), tri.data() + 8));
    ASSERT_TRUE(DsplEndPath(c, std::vector<BYTE>{51, 0x0A, 0, 0}.data()));
    // A 24-bit gradient image, 64 x 32, drawn at (400, 250) twice its size.
    std::vector<BYTE> px(64 * 3 * 32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) {
        px[(y * 64 + x) * 3] = BYTE(y * 8);       // blue
        px[(y * 64 + x) * 3 + 1] = BYTE(x * 4);   // green
        px[(y * 64 + x) * 3 + 2] = 200;           // red
      }
    std::vector<BYTE> img = Bitmap(5, 0, 64, 32, 192, {}, px);
    std::vector<BYTE> blt(20, 0);
    blt[0] = 66;
    blt[1] = 1;
    blt[2] = 0xCC;
    blt[3] = 0xCC;
    LONG dest[4] = {400, 250, 528, 314};
    std::memcpy(&blt[4], dest, 16);
    LONG src[4] = {0, 0, 64, 32};
    ASSERT_TRUE(DsplImageB(c, blt.data(), img.data(), reinterpret_cast<BYTE*>(src), nullptr, nullptr));
    // A glyph-like 16 x 16 block of ink at (560, 330), kept in slot 1.
    BYTE text[4] = {99, 0x80, 0x00, 0x80};
    ASSERT_TRUE(DsplSetTextColor(c, text));
    std::vector<BYTE> head = {35, 0, 40, 0, 48, 2, 74, 1};
    std::vector<BYTE> glyph = {1, 0, 32, 0, 16, 0, 16, 0};
    for (int i = 0; i < 16; ++i) {
      glyph.push_back(i % 2 ? 0xF0 : 0x0F);
      glyph.push_back(0xFF);
    }
    if (glyphKept_) glyph[1] = 0x80;
    ASSERT_TRUE(DsplGlyph16(c, head.data(), glyph.data()));
    glyphKept_ = true;
    ASSERT_TRUE(DsplSetMix(c, MixRecord(0x0D0D).data()));
  }

  // Prints the synthetic page; gives the decoded picture.
  r::Bitmap PrintPage(WORD layout) {
    glyphKept_ = false;
    return PrintBands(layout, 400, [this] { PlayBand(); });
  }
  // Prints a page of `height` rows, playing `play` into every band.
  r::Bitmap PrintBands(WORD layout, LONG height, const std::function<void()>& play) {
    Install();
    Header(640, height);
    ctx_->docHeader.Devmode().layoutFlags = BYTE(layout);
    EXPECT_TRUE(DsplStartDoc(ctx_.get()));
    DsplBandSize size{};
    DWORD bands = DsplStartPage(ctx_.get(), &size);
    EXPECT_GE(bands, 1u);
    // As the job control plays: the next band's rectangle, then its drawing.
    for (int guard = 0; guard < 100; ++guard) {
      RECT band;
      DWORD result = DsplNextBand(ctx_.get(), &band, 2);  // two units (128 rows) per band
      EXPECT_NE(result, 0u);
      POINT origin{0, 0};
      EXPECT_TRUE(DsplBandPage(ctx_.get(), &origin));
      play();
      if (result != DSPL_MORE_BANDS) break;
    }
    EXPECT_TRUE(DsplEndPage(ctx_.get()));
    EXPECT_TRUE(DsplEndDoc(ctx_.get()));
    kvdecode::Document doc;
    std::string error;
    EXPECT_TRUE(kvdecode::Decode(bytes_.data(), bytes_.size(), doc, error)) << error;
    EXPECT_EQ(doc.pages.size(), 1u);
    EXPECT_EQ(doc.xres, 360);
    return doc.pages.empty() ? r::Bitmap{} : doc.pages[0];
  }
  bool glyphKept_ = false;
};

TEST_F(Print, SyntheticPageMatchesTheGoldenPicture) {
  r::Bitmap page = PrintPage(0);
  ASSERT_EQ(page.width(), 640);
  ASSERT_EQ(page.height(), 400);
  EXPECT_GOLDEN("pagemodule_page", page.View());
}

TEST_F(Print, APageTurnedBy180DegreesPrintsTheSamePictureUpsideDown) {
  r::Bitmap upright = PrintPage(0);
  bytes_.clear();
  r::Bitmap turned = PrintPage(0x10);
  if (getenv("KV_DSPL_DUMP")) r::WritePng(turned.View(), "/tmp/dspl_turned.png");
  ASSERT_EQ(turned.width(), 640);
  ASSERT_EQ(turned.height(), 400);
  int differing = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) {
      if (x >= 330 && x < 630 && y >= 10 && y < 160) continue;  // hatch phases follow the device grid
      if (r::GetPixel(upright.View(), x, y) != r::GetPixel(turned.View(), 639 - x, 399 - y)) ++differing;
    }
  // Dash phases and pen rounding may differ by a pixel at line ends.
  EXPECT_LT(differing, 640 * 400 / 400);
}

// A tall picture over many bands, each band converting only the picture
// rows it samples: every page row still shows its own picture row, larger,
// at its own size and smaller, also beyond the page's edges. The rows are
// black or white, which print the same whatever the screen.
TEST_F(Print, TallPicturesShowTheirRowsInEveryBand) {
  const LONG W = 32, H = 600, pageH = 1200;
  auto black = [](LONG y) { return (y / 3 + y) % 2 == 0; };
  std::vector<BYTE> px(size_t(W) * 3 * H);
  for (LONG y = 0; y < H; ++y) std::memset(&px[size_t(y) * W * 3], black(y) ? 0 : 255, size_t(W) * 3);
  const std::vector<BYTE> img = Bitmap(5, 0, W, H, DWORD(W * 3), {}, px);
  struct Case {
    LONG top, height;
  } cases[] = {{-50, 1300}, {30, 900}, {100, 600}, {7, 300}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.height);
    bytes_.clear();
    r::Bitmap printed = PrintBands(0, pageH, [&] {
      std::vector<BYTE> blt(20, 0);
      blt[0] = 66;
      blt[1] = 1;
      blt[2] = blt[3] = 0xCC;
      const LONG dest[4] = {100, k.top, 100 + W, k.top + k.height}, src[4] = {0, 0, W, H};
      std::memcpy(&blt[4], dest, 16);
      EXPECT_TRUE(DsplImageB(ctx_.get(), blt.data(), img.data(), reinterpret_cast<const BYTE*>(src), nullptr, nullptr));
    });
    const r::BitmapView page = printed.View();
    ASSERT_EQ(page.height, pageH);
    int wrong = 0;
    for (LONG y = std::max<LONG>(k.top, 0); y < std::min<LONG>(k.top + k.height, pageH); ++y) {
      const LONG row = LONG((int64_t(y - k.top) * 2 + 1) * H / (int64_t(k.height) * 2));
      const bool white = (r::GetPixel(page, 116, y) & 0xFFFFFF) == 0xFFFFFF;
      if (white == black(row)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Decoder, RefusesMalformedStreams) {
  struct Case { const char* what; std::vector<uint8_t> bytes; };
  const Case cases[] = {
      {"empty", {}},
      {"no header", {'X', 'V', 'R', 'J', 1, 0, 0, 0, 0, 0, 1, 0}},
      {"band outside a page", {'K', 'V', 'R', 'J', 1, 0, 0, 0, 0, 0, 1, 0, 'B', 'D', 0, 0, 0, 0, 1, 0}},
      {"row longer than the stream",
       {'K', 'V', 'R', 'J', 1, 0, 0, 0, 0, 0, 1, 0, 'P', 'G', 1, 0, 0, 0, 2, 0, 0, 0, 'B', 'D', 0, 0, 0, 0, 1, 0, 50, 0, 0, 0}},
      {"packed row of the wrong size",
       {'K', 'V', 'R', 'J', 1, 0, 0, 0, 0, 0, 1, 0, 'P', 'G', 1, 0, 0, 0, 2, 0, 0, 0, 'B', 'D', 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0xFF, 1}},
      {"no end of job", {'K', 'V', 'R', 'J', 1, 0, 0, 0, 0, 0, 1, 0}},
  };
  for (const Case& k : cases) {
    kvdecode::Document doc;
    std::string error;
    EXPECT_FALSE(kvdecode::Decode(k.bytes.data(), k.bytes.size(), doc, error)) << k.what;
    EXPECT_FALSE(error.empty()) << k.what;
  }
}

}  // namespace
}  // namespace dspltest
