// A user paper and landscape chosen on the Paper page of the document
// properties (a kvprops script) print: the sheet has the user paper's size
// and the page lies across it.
#include "tests/whole_jobs/propsjob.h"

namespace wholejob {
namespace {

TEST_F(PropsJob, UserPaperAndLandscapeFromThePaperPage) {
  kv::print::Settings keep;
  keep.quality = 0;  // the paper and the orientation come from the stored settings
  Printed before;
  ASSERT_TRUE(Print(CountingPages(1), keep, &before));
  ASSERT_EQ(before.doc.pages.size(), 1u);

  // The Paper page: the custom-size entry (the sixth paper) opens the user
  // paper dialog, where a paper of 120 x 180 mm is saved (in tenths of a
  // millimetre) and chosen; then landscape.
  const std::string script =
      "page 1\n"
      "select 2201 5\n"
      "dialog 2550\n"
      "click 2559\n"
      "type 2552 Card 120 x 180\n"
      "type 2556 1200\n"
      "type 2555 1800\n"
      "click 2553\n"
      "click 1\n"
      "end\n"
      "click 2204\n"
      "ok\n";
  kv::props::Outcome ok = Properties(script);
  EXPECT_EQ(ok.answer, IDOK);
  ASSERT_TRUE(ok.stored);

  Printed after;
  ASSERT_TRUE(Print(CountingPages(1), keep, &after));
  ASSERT_TRUE(after.report.queuePrinted) << after.report.queueError;
  ASSERT_EQ(after.doc.pages.size(), 1u);
  const kv::raster::Bitmap& sheet = after.doc.pages[0];
  // The printable area of 1200 x 1800 tenths of a millimetre (1700 x 2551
  // dots less margins of 42 on every side) at the job's resolution.
  const double scaleX = after.doc.xres / 360.0, scaleY = after.doc.yres / 360.0;
  EXPECT_NEAR(sheet.width(), (1700 - 84) * scaleX, 4 * scaleX + 2);
  EXPECT_NEAR(sheet.height(), (2551 - 84) * scaleY, 4 * scaleY + 2);
  EXPECT_LT(sheet.width(), before.doc.pages[0].width());
  // The page lies across the sheet: its square, at the page's top left, is
  // at the sheet's top right.
  std::vector<Blob> blobs = DarkBlobs(sheet);
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_GT(blobs[0].left, sheet.width() / 2);
  EXPECT_LT(blobs[0].top, sheet.height() / 2);
}

}  // namespace
}  // namespace wholejob
