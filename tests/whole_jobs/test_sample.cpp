// The built-in sample page through the whole system, against the picture of
// how it must come out.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/testing/kvgolden.h"
#include "tests/whole_jobs/wholejob.h"

namespace wholejob {
namespace {

constexpr int kShrink = 16;

// The sheet averaged over kShrink x kShrink cells: halftone dots become the
// colours they stand for.
kv::raster::Bitmap Shrunk(const kv::raster::Bitmap& sheet) {
  const kv::raster::BitmapView& v = sheet.View();
  kv::raster::Bitmap out;
  const int w = v.width / kShrink, h = v.height / kShrink;
  if (!out.Create(kv::raster::Format::Bgr24, w, h)) return out;
  for (int cy = 0; cy < h; ++cy)
    for (int cx = 0; cx < w; ++cx) {
      int sum[3] = {0, 0, 0};
      for (int y = 0; y < kShrink; ++y) {
        const uint8_t* row = v.Row(cy * kShrink + y) + static_cast<size_t>(cx) * kShrink * 3;
        for (int x = 0; x < kShrink; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += row[3 * x + c];
      }
      uint8_t* d = out.View().Row(cy) + 3 * static_cast<size_t>(cx);
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(sum[c] / (kShrink * kShrink));
    }
  return out;
}

TEST_F(WholeJob, SamplePageLooksAsDrawn) {
  kv::print::Settings s;
  s.quality = 0;
  Printed p;
  ASSERT_TRUE(Print("", s, &p));
  ASSERT_TRUE(p.report.queuePrinted) << p.report.queueError;
  ASSERT_TRUE(p.decodeError.empty()) << p.decodeError;
  ASSERT_EQ(p.doc.pages.size(), 1u);
  kv::raster::Bitmap got = Shrunk(p.doc.pages[0]);
  ASSERT_FALSE(got.Empty());

  // Every pixel within a small distance of the golden picture: dithering
  // moves a cell's average a little, a missing or misplaced object a lot.
  const std::string diff = kv::test::CompareGolden(KV_GOLDEN_DIR, "sample-page", got.View(), 24);
  EXPECT_EQ(diff, "") << "(the sheet is in " << root_.path() << ")";
  if (!diff.empty()) kv::raster::WritePng(got.View(), root_.path() + "/sample-page.png");
}

// A square drawn and a square picture print square where the printer has
// more dots across than down, as where it has as many: kvprint places its
// lengths by the resolution of each axis.
TEST_F(WholeJob, SquaresPrintSquareAtEveryResolution) {
  kv::raster::Bitmap picture;  // black, 16 x 16 pixels
  ASSERT_TRUE(picture.Create(kv::raster::Format::Bgr24, 16, 16));
  for (int y = 0; y < 16; ++y) std::memset(picture.View().Row(y), 0, 16 * 3);
  const std::string file = folder_ + "/black.png";
  ASSERT_TRUE(kv::raster::WritePng(picture.View(), file));
  // A one-inch square at (36, 36) points; the picture fitted into a box
  // twice as wide as high at (180, 36), which it fills one inch square.
  const std::string drawing =
      "kvdraw 1\nnopen\nbrush black\nrect 36 36 108 108\npicture 180 36 324 108 " + file + "\n";
  struct Case {
    const char* preset;
    uint16_t dpiX, dpiY;
  } cases[] = {{"Text", 360, 360}, {"Photo", 1440, 720}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    kv::print::Settings s = QuickSettings();
    s.quality = -1;
    s.qualityName = c.preset;
    // The box of the inked dots of the first sheet left of 144 points (the
    // square) and right of it (the picture).
    struct Box {
      uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
    } boxes[2];
    const uint32_t split = uint32_t(144 * c.dpiX / 72);
    decode_.pictures = false;
    decode_.inkRows = [&](const kvdecode::InkRow& row) {
      if (row.page != 0) return;
      for (uint32_t x = 0; x < row.width; ++x) {
        bool inked = false;
        for (const uint8_t* plane : row.dots) inked = inked || plane[x] != 0;
        if (!inked) continue;
        Box& b = boxes[x >= split];
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x + 1);
        b.top = std::min(b.top, row.row);
        b.bottom = std::max(b.bottom, row.row + 1);
      }
    };
    Printed p;
    const bool printed = Print(drawing, s, &p);
    decode_ = kvdecode::DecodeOptions{};
    ASSERT_TRUE(printed);
    ASSERT_TRUE(p.report.queuePrinted) << p.report.queueError;
    ASSERT_TRUE(p.decodeError.empty()) << p.decodeError;
    EXPECT_EQ(p.doc.xres, c.dpiX);
    EXPECT_EQ(p.doc.yres, c.dpiY);
    for (int i = 0; i < 2; ++i) {
      const Box& b = boxes[i];
      const char* what = i ? "the picture" : "the square";
      ASSERT_LT(b.left, b.right) << what << " did not print";
      EXPECT_NEAR(double(b.right - b.left) / c.dpiX, 1.0, 0.02) << what << ": inches across";
      EXPECT_NEAR(double(b.bottom - b.top) / c.dpiY, 1.0, 0.02) << what << ": inches down";
    }
  }
}

}  // namespace
}  // namespace wholejob
