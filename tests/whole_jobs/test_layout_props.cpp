// Two pages per sheet and a text watermark chosen on the Layout page of the
// document properties (a kvprops script) print: the sheet holds both pages
// and the mark in the middle of each, where the page preview shows it.
#include <algorithm>

#include "tests/whole_jobs/propsjob.h"

namespace wholejob {
namespace {

// The box of the pixels in which two sheets differ, within a region.
struct Box {
  int pixels = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Box Differences(const kv::raster::Bitmap& a, const kv::raster::Bitmap& b, int l, int t, int r, int bo) {
  Box box;
  for (int y = t; y < bo; ++y) {
    const uint8_t* pa = a.View().Row(y);
    const uint8_t* pb = b.View().Row(y);
    for (int x = l; x < r; ++x)
      if (std::abs(pa[3 * x] - pb[3 * x]) + std::abs(pa[3 * x + 1] - pb[3 * x + 1]) +
              std::abs(pa[3 * x + 2] - pb[3 * x + 2]) > 24) {
        ++box.pixels;
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
  }
  return box;
}

TEST_F(PropsJob, TwoPagesPerSheetAndATextWatermarkFromTheLayoutPage) {
  kv::print::Settings keep;
  keep.quality = 0;  // the layout and the mark come from the stored settings
  // The multi-page check gives two pages per sheet.
  kv::props::Outcome plain = Properties("page 2\nclick 2436\nok\n");
  EXPECT_EQ(plain.answer, IDOK);
  ASSERT_TRUE(plain.stored);
  Printed before;
  ASSERT_TRUE(Print(CountingPages(2), keep, &before));
  ASSERT_TRUE(before.report.queuePrinted) << before.report.queueError;
  ASSERT_EQ(before.doc.pages.size(), 1u);
  EXPECT_EQ(SlotPages(before.doc.pages[0], 2), (std::vector<int>{1, 2}));

  // A text mark made in the watermark library's add/delete dialog, then
  // chosen in the list: the six built-in marks and the entry for none come
  // first.
  const std::string script =
      "page 2\n"
      "click 2409\n"
      "dialog 2900\n"
      "click 2868\n"
      "type 2902 Office\n"
      "type 2903 OFFICE\n"
      "click 2908\n"
      "click 1\n"
      "end\n"
      "select 2422 7\n"
      "ok\n";
  kv::props::Outcome marked = Properties(script);
  EXPECT_EQ(marked.answer, IDOK);
  ASSERT_TRUE(marked.stored);
  Printed after;
  ASSERT_TRUE(Print(CountingPages(2), keep, &after));
  ASSERT_TRUE(after.report.queuePrinted) << after.report.queueError;
  ASSERT_EQ(after.doc.pages.size(), 1u);
  const kv::raster::Bitmap& sheet = after.doc.pages[0];
  ASSERT_EQ(sheet.width(), before.doc.pages[0].width());
  ASSERT_EQ(sheet.height(), before.doc.pages[0].height());
  EXPECT_EQ(SlotPages(sheet, 2), (std::vector<int>{1, 2}));

  // The mark is what the two prints differ in: once in each page's slot
  // (the sheet split along its longer side), centred in it.
  const bool wide = sheet.width() > sheet.height();
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(testing::Message() << "slot " << k);
    const int l = wide ? k * sheet.width() / 2 : 0, r = wide ? (k + 1) * sheet.width() / 2 : sheet.width();
    const int t = wide ? 0 : k * sheet.height() / 2, b = wide ? sheet.height() : (k + 1) * sheet.height() / 2;
    const Box box = Differences(before.doc.pages[0], sheet, l, t, r, b);
    ASSERT_GT(box.pixels, 200);
    const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    EXPECT_NEAR(cx, (l + r) / 2, (r - l) / 8);
    EXPECT_NEAR(cy, (t + b) / 2, (b - t) / 8);
  }
}

}  // namespace
}  // namespace wholejob
