// The built-in sample page through the whole system, against the picture of
// how it must come out.
#include <algorithm>
#include <cstdlib>
#include <cstring>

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

  const std::string golden = std::string(KV_GOLDEN_DIR) + "/sample-page.png";
  if (std::getenv("KV_UPDATE_GOLDEN")) {
    ASSERT_TRUE(kv::raster::WritePng(got.View(), golden));
  }
  kv::raster::Bitmap want;
  ASSERT_TRUE(kv::raster::ReadPng(golden, want)) << golden << " (KV_UPDATE_GOLDEN=1 writes it)";
  ASSERT_EQ(got.View().width, want.View().width);
  ASSERT_EQ(got.View().height, want.View().height);

  // Every cell within a small distance of the golden picture: dithering
  // moves a cell's average a little, a missing or misplaced object a lot.
  int off = 0, worst = 0;
  for (int y = 0; y < got.View().height; ++y) {
    const uint8_t* a = got.View().Row(y);
    const uint8_t* b = want.View().Row(y);
    for (int x = 0; x < got.View().width * 3; ++x) {
      const int d = std::abs(int(a[x]) - int(b[x]));
      worst = std::max(worst, d);
      if (d > 24) ++off;
    }
  }
  EXPECT_EQ(off, 0) << "largest difference " << worst << " (the sheet is in " << root_.path() << ")";
  if (off) kv::raster::WritePng(got.View(), root_.path() + "/sample-page.png");
}

}  // namespace
}  // namespace wholejob
