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

}  // namespace
}  // namespace wholejob
