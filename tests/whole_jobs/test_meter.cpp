// Jobs that talk to the user through the progress meter: a booklet and
// manual duplex wait for the paper to be turned; the user can cancel.
#include <algorithm>

#include "tests/whole_jobs/wholejob.h"

namespace wholejob {
namespace {

// A manual-duplex job ends with the closing document the spooler side sends
// after the second pass: it marks the job's end and feeds no sheet.
TEST_F(WholeJob, ManualDuplexWaitsForTheTurnedPaper) {
  kv::print::Settings s = QuickSettings();
  s.manualDuplex = true;
  Printed p;
  ASSERT_NO_FATAL_FAILURE(PrintWithMeter("confirm_polls=2\n", s, 4, &p));
  // The fronts first, then, after the user turned the paper, the backs, and
  // no blank sheet after them.
  EXPECT_EQ(SheetPages(p.doc), (std::vector<int>{1, 3, 2, 4}));
  const std::string log = MeterLog();
  const size_t turn = log.find("PMSetItem 203 4"), confirmed = log.find("PMConfirmed");
  ASSERT_NE(turn, std::string::npos) << log;
  EXPECT_NE(confirmed, std::string::npos) << log;
  EXPECT_GT(confirmed, turn);
}

TEST_F(WholeJob, BookletFoldsFourPagesOntoOneSheet) {
  kv::print::Settings s = QuickSettings();
  s.booklet = true;
  Printed p;
  ASSERT_NO_FATAL_FAILURE(PrintWithMeter("confirm_polls=1\n", s, 4, &p));
  // Outside: the last page with the first; inside: the middle two; no blank
  // sheet after them.
  ASSERT_EQ(p.doc.pages.size(), 2u) << testing::PrintToString(SheetPages(p.doc));
  std::vector<int> front = SlotPages(p.doc.pages[0], 2), back = SlotPages(p.doc.pages[1], 2);
  std::sort(front.begin(), front.end());
  std::sort(back.begin(), back.end());
  EXPECT_EQ(front, (std::vector<int>{1, 4}));
  EXPECT_EQ(back, (std::vector<int>{2, 3}));
  // Every page's word prints in its half of the sheet.
  for (int side = 0; side < 2; ++side)
    for (int text : SlotText(p.doc.pages[static_cast<size_t>(side)], 2)) EXPECT_GT(text, 100) << "side " << side;
  EXPECT_NE(MeterLog().find("PMConfirmed"), std::string::npos) << MeterLog();
}

// The user's cancel reaches the spooler side through the meter: the rest of
// the job is not printed, the job is reported cancelled, not printed, and
// it leaves the spooler.
TEST_F(WholeJob, CancelFromTheMeterStopsTheJob) {
  MeterScript("commands=3\n");
  Printed p;
  ASSERT_TRUE(Print(CountingPages(12), QuickSettings(), &p));
  EXPECT_NE(MeterLog().find("PMGetItem 201 3"), std::string::npos) << MeterLog();
  int printed = 0;
  for (int pages : SheetPages(p.doc)) printed += pages > 0;
  EXPECT_LT(printed, 12);
  EXPECT_TRUE(p.report.cancelled);
  EXPECT_FALSE(p.report.queuePrinted);
  EXPECT_TRUE(Jobs().empty());
}

}  // namespace
}  // namespace wholejob
