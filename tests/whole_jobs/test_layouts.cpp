// Copies, collation, reverse order, pages per sheet and posters, read back
// from the printed sheets.
#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "tests/whole_jobs/wholejob.h"

namespace wholejob {
namespace {

// Fewer text pixels than a word of the test pages makes at the smallest
// scale (a 4-up slot).
constexpr int kWordPixels = 100;

TEST_F(WholeJob, CopiesCollationAndReverseOrder) {
  struct Case {
    int copies;
    bool collate, reverse;
    std::vector<int> sheets;
  };
  const Case cases[] = {
      {1, false, false, {1, 2, 3}},
      {1, false, true, {3, 2, 1}},
      {2, true, false, {1, 2, 3, 1, 2, 3}},
      {2, true, true, {3, 2, 1, 3, 2, 1}},
      {2, false, false, {1, 1, 2, 2, 3, 3}},
      {2, false, true, {3, 3, 2, 2, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.copies << " copies" << (c.collate ? ", collated" : "")
                                    << (c.reverse ? ", reversed" : ""));
    kv::print::Settings s = QuickSettings();
    s.copies = c.copies;
    s.collate = c.collate;
    s.reverse = c.reverse;
    Printed p;
    ASSERT_TRUE(Print(CountingPages(3), s, &p));
    ASSERT_TRUE(p.report.queuePrinted) << p.report.queueError;
    ASSERT_TRUE(p.decodeError.empty()) << p.decodeError;
    EXPECT_TRUE(p.doc.complete);
    EXPECT_EQ(SheetPages(p.doc), c.sheets);
  }
  EXPECT_TRUE(Jobs().empty());
}

TEST_F(WholeJob, PagesPerSheet) {
  struct Case {
    int nup;
    std::vector<std::vector<int>> sheets;  // the pages of each sheet's slots
  };
  const Case cases[] = {
      {2, {{1, 2}, {3, 4}, {5, 0}}},
      {4, {{1, 2, 3, 4}, {5, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nup << "-up");
    kv::print::Settings s = QuickSettings();
    s.nup = c.nup;
    Printed p;
    ASSERT_TRUE(Print(CountingPages(5), s, &p));
    ASSERT_TRUE(p.report.queuePrinted) << p.report.queueError;
    ASSERT_EQ(p.doc.pages.size(), c.sheets.size());
    for (size_t i = 0; i < c.sheets.size(); ++i) {
      EXPECT_EQ(SlotPages(p.doc.pages[i], c.nup), c.sheets[i]) << "sheet " << i;
      // Every page's word prints in its slot; empty slots stay clear.
      const std::vector<int> text = SlotText(p.doc.pages[i], c.nup);
      for (size_t k = 0; k < text.size(); ++k)
        EXPECT_EQ(text[k] > kWordPixels, c.sheets[i][k] > 0) << "sheet " << i << " slot " << k << ": " << text[k];
    }
  }
}

// One page with a square and a word below it in each quarter, over four
// sheets: every sheet holds one quarter, twice as large, its word included.
TEST_F(WholeJob, PosterOfFourSheets) {
  const std::string quarters = "kvdraw 1\nnopen\nbrush black\nfont 24 bold DejaVu Sans\ncolor " +
                               std::string(kTextColour) +
                               "\nrect 60 60 120 120\nrect 260 60 320 120\nrect 60 320 120 380\nrect 260 320 320 380\n"
                               "text 60 140 One\ntext 260 140 Two\ntext 60 400 Three\ntext 260 400 Four\n";
  Printed flat;
  ASSERT_TRUE(Print(quarters, QuickSettings(), &flat));
  ASSERT_EQ(flat.doc.pages.size(), 1u);
  const std::vector<Blob> squares = DarkBlobs(flat.doc.pages[0]);
  ASSERT_EQ(squares.size(), 4u);
  const int cells = squares[0].cells;
  // The flat page's words lie below their squares.
  for (const Blob& q : squares) {
    const TextBox word = TextIn(flat.doc.pages[0], q.left - 8, q.bottom, q.right + 200, q.bottom + 200);
    EXPECT_GT(word.pixels, kWordPixels) << "below the square at " << q.left << "," << q.top;
  }

  kv::print::Settings s = QuickSettings();
  s.poster = 4;
  Printed poster;
  ASSERT_TRUE(Print(quarters, s, &poster));
  ASSERT_TRUE(poster.report.queuePrinted) << poster.report.queueError;
  ASSERT_EQ(poster.doc.pages.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << "sheet " << i);
    const std::vector<Blob> tile = DarkBlobs(poster.doc.pages[i]);
    ASSERT_EQ(tile.size(), 1u);
    EXPECT_GT(tile[0].cells, 3 * cells);
    EXPECT_LT(tile[0].cells, 5 * cells);
    // The tile's word: below its square, starting where the square starts,
    // and the only text on the sheet.
    const Blob& q = tile[0];
    const kv::raster::BitmapView& v = poster.doc.pages[i].View();
    const TextBox word = TextIn(poster.doc.pages[i], 0, 0, v.width, v.height);
    ASSERT_GT(word.pixels, 4 * kWordPixels);
    EXPECT_GE(word.top, q.bottom);
    EXPECT_LT(word.top, q.bottom + (q.bottom - q.top));
    EXPECT_LT(std::abs(word.left - q.left), (q.right - q.left) / 4) << word.left << " " << q.left;
  }
}

}  // namespace
}  // namespace wholejob
