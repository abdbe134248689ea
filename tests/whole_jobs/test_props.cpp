// The settings a person chooses in the document properties (kvprops) are
// stored for the printer, and the next document prints with them.
#include "tests/whole_jobs/propsjob.h"
#include "ui/pages/kvpages.h"

namespace wholejob {
namespace {

// A step that turns the page to landscape in the sheet's working devmode,
// as a page does before the sheet applies.
kv::ui::Step Landscape() {
  return kv::ui::Call([](HWND page) {
    auto* cb = reinterpret_cast<_CBSTRUC*>(GetWindowLongPtrA(page, DWLP_USER));
    ASSERT_NE(cb, nullptr);
    cb->lpDevmode->dm.dmOrientation = DMORIENT_LANDSCAPE;
  });
}

TEST_F(PropsJob, SettingsOfTheSheetPrint) {
  // The command line names paper and quality, not the orientation.
  kv::print::Settings keep = QuickSettings();
  Printed before;
  ASSERT_TRUE(Print(CountingPages(1), keep, &before));
  ASSERT_EQ(before.doc.pages.size(), 1u);
  EXPECT_GT(before.doc.pages[0].height(), before.doc.pages[0].width());

  // Cancel stores nothing; OK stores the sheet's settings.
  EXPECT_FALSE(Properties({Landscape(), kv::ui::Cancel()}).stored);
  kv::props::Outcome ok = Properties({Landscape(), kv::ui::Ok()});
  EXPECT_EQ(ok.answer, IDOK);
  EXPECT_TRUE(ok.stored);

  Printed after;
  ASSERT_TRUE(Print(CountingPages(1), keep, &after));
  ASSERT_TRUE(after.report.queuePrinted) << after.report.queueError;
  ASSERT_EQ(after.doc.pages.size(), 1u);
  // The same paper; the page lies across it now: its first square, at the
  // page's top left, is no longer at the sheet's top left.
  std::vector<Blob> a = DarkBlobs(before.doc.pages[0]), b = DarkBlobs(after.doc.pages[0]);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  const int width = after.doc.pages[0].width();
  EXPECT_LT(a[0].right, width / 2);
  EXPECT_GT(b[0].left, width / 2);
  EXPECT_EQ(a[0].top, b[0].top);
}

// Copies, collation, reverse order and pages per sheet chosen in the sheet
// print so without options on the command line, as if given there; an
// option given replaces the stored setting, the rest stay.
TEST_F(PropsJob, CopiesOrderAndLayoutOfTheSheetPrint) {
  kv::ui::Step choose = kv::ui::Call([](HWND page) {
    auto* cb = reinterpret_cast<_CBSTRUC*>(GetWindowLongPtrA(page, DWLP_USER));
    ASSERT_NE(cb, nullptr);
    cb->lpDevmode->dm.dmCopies = 2;
    cb->lpDevmode->dm.dmCollate = 1;
    cb->lpDevmode->sourceOption = 1;  // reverse order
    cb->lpDevmode->layoutMode = 2;    // 2-up
  });
  kv::print::Settings given = QuickSettings();
  given.copies = 2;
  given.collate = true;
  given.reverse = true;
  given.nup = 2;
  Printed asGiven;
  ASSERT_TRUE(Print(CountingPages(3), given, &asGiven));
  ASSERT_TRUE(asGiven.report.queuePrinted) << asGiven.report.queueError;

  EXPECT_TRUE(Properties({choose, kv::ui::Ok()}).stored);
  Printed stored;
  ASSERT_TRUE(Print(CountingPages(3), QuickSettings(), &stored));
  ASSERT_TRUE(stored.report.queuePrinted) << stored.report.queueError;
  // Two collated copies of two 2-up sheets, the last sheet first.
  ASSERT_EQ(stored.doc.pages.size(), 4u);
  ASSERT_EQ(asGiven.doc.pages.size(), 4u);
  const std::vector<std::vector<int>> expected = {{3, 0}, {1, 2}, {3, 0}, {1, 2}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(SlotPages(asGiven.doc.pages[i], 2), expected[i]) << "sheet " << i << " as given";
    EXPECT_EQ(SlotPages(stored.doc.pages[i], 2), expected[i]) << "sheet " << i << " as stored";
  }

  // One copy, one page a sheet from the command line; the order stays reversed.
  kv::print::Settings some = QuickSettings();
  some.copies = 1;
  some.nup = 1;
  Printed mixed;
  ASSERT_TRUE(Print(CountingPages(3), some, &mixed));
  ASSERT_TRUE(mixed.report.queuePrinted) << mixed.report.queueError;
  EXPECT_EQ(SheetPages(mixed.doc), (std::vector<int>{3, 2, 1}));
}

}  // namespace
}  // namespace wholejob
