// Sheet composition: N-up slots, posters and their tiles, the placement of a
// logical page on the sheet and the partial sheet printed at the end.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "job/control/kvjob.h"
#include "job/control/pagejournal.h"
#include "job/control/sheet.h"
#include "job/control/tests/jobtest.h"

using namespace jobtest;

namespace {

// The layout words of a sheet beyond the basic header.
struct Layout {
  // The tests fill this struct by position, so the field order is part of every case table: {0, 0,
  // 0, 0, 0, 1, -1, 0x6} sets exFlags 1, posterCode -1 and overlap 0x6. A field added in the
  // middle would silently shift the later values.
  uint16_t nupCode = 0, orderCode = 0, edge2 = 0, edge = 0;
  int16_t margin = 0;
  uint32_t exFlags = 0;
  int16_t posterCode = 0;
  uint32_t overlap = 0;
};

// Builds the basic header first, then writes the layout words through a reference into the same
// bytes. All eight words are written, so a default Layout sets them to zero whatever MakeHeader
// put there.
std::vector<uint8_t> Header(const HeaderSetup& s, const Layout& l) {
  std::vector<uint8_t> h = MakeHeader(s);
  tagKVPAGEDEVMODE& dm = DocHeader(h).Devmode();
  dm.layoutKind = l.nupCode;
  dm.arrangement = l.orderCode;
  dm.bookletOption = l.edge2;
  dm.bindingEdge = l.edge;
  dm.bindingMargin = static_cast<uint16_t>(l.margin);
  dm.exFlags = static_cast<WORD>(l.exFlags);
  // Negative codes are stored as their 16-bit pattern: -1 becomes 0xFFFF and -2 becomes 0xFFFE.
  dm.posterMode = static_cast<uint16_t>(l.posterCode);
  dm.posterOverlap = l.overlap;
  return h;
}

// Writes the binding shift into a page file's header.
void SetBindingShift(const std::string& path, uint32_t shift) {
  // OPEN_EXISTING keeps the rest of the page file, so the page must be written first, and the
  // shift must go in before a journal is made from the file. A failed ASSERT leaves only this
  // helper; the calling test goes on.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  SetFilePointer(f, 368, nullptr, FILE_BEGIN);
  DWORD n = 0;
  WriteFile(f, &shift, 4, &n, nullptr);
  CloseHandle(f);
}

// Each test starts with a fresh recorder and has at most one open document, held in context_. A
// loop has to call End before the next Start, because Start overwrites both header_ and context_.
// If an ASSERT leaves a test early, TearDown aborts the document still open.
class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPrinter();
    ResetRecorder();
  }
  void TearDown() override {
    if (context_) JCAbortDoc(context_);
  }
  JobContext* Start(const HeaderSetup& s, const Layout& l) {
    header_ = Header(s, l);
    context_ = JCStartDoc(header_.data(), nullptr, nullptr, nullptr, 0);
    if (context_) InstallRecorder(context_);
    return context_;
  }
  BOOL End() {
    BOOL r = JCEndDoc(context_);
    // Cleared even when JCEndDoc fails, so that TearDown does not abort a document that has
    // already been ended.
    context_ = nullptr;
    return r;
  }
  // JCStartDoc gets a raw pointer into this buffer, so it is a member and lives as long as the
  // document rather than as long as Start.
  std::vector<uint8_t> header_;
  JobContext* context_ = nullptr;
};

std::string Text(const POINT& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
std::string Text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

TEST_F(SheetTest, PlacementTuples) {
  struct Case {
    const char* name;
    HeaderSetup setup;
    Layout layout;
    DWORD slot, code;
    uint32_t shift;
    const char* offset;
    const char* margin;
    const char* clip;
    const char* frame;
  };
  // The sheet's extents come before the page's. The layout argument here is the header's flag
  // word, not the Layout struct that follows in each case.
  auto hs = [](uint16_t family, uint16_t res, uint16_t layout, uint32_t sw, uint32_t sh, uint32_t pw, uint32_t ph) {
    HeaderSetup s;
    s.family = family;
    s.resolution = res;
    s.layoutFlags = layout;
    s.sheetWidth = sw;
    s.sheetHeight = sh;
    s.width = pw;
    s.height = ph;
    return s;
  };
  // Centring moves a page along one axis only, the one with more room: 100 spare both ways gives
  // 0,50, while 100 across against 50 down gives 50,0. A 4-up cell is 500 x 700, and a margin of
  // 18 on each side leaves 464 x 664; slot 3 starts at 500 + 18, 700 + 18. A binding margin of 40
  // comes off the turned sheet's 2000, so the two slots lie 980 apart (1031 - 51) instead of 1000.
  // In the stacked case 700 - 60 leaves 640 rows, and a width of 800 keeps the page's proportions.
  const Case cases[] = {
      {"single page centred, 360 dpi", hs(3, 360, 0x1001, 1000, 1400, 900, 1300), {}, 0, 0, 0, "0,50", "0,0",
       "0,0,900,1300", "0,0,900,1300"},
      {"2-up slot 0, 720 dpi", hs(3, 720, 0x8, 1400, 2000, 950, 1300), {1, 4}, 0, 4, 0, "83,54", "54,54",
       "0,0,950,1300", "0,0,950,1300"},
      {"2-up slot 1, 720 dpi", hs(3, 720, 0x8, 1400, 2000, 950, 1300), {1, 4}, 1, 4, 0, "1083,54", "54,54",
       "0,0,950,1300", "0,0,950,1300"},
      {"2-up slot 1, binding margin on x, 360 dpi", hs(3, 360, 0xC, 1400, 2000, 950, 1300), {1, 4, 0, 0, 40}, 1, 4, 0,
       "1031,28", "28,28", "0,0,950,1300", "0,0,950,1300"},
      {"2-up slot 0, binding margin on x, 360 dpi", hs(3, 360, 0xC, 1400, 2000, 950, 1300), {1, 4, 0, 0, 40}, 0, 4, 0,
       "51,28", "28,28", "0,0,950,1300", "0,0,950,1300"},
      {"single page, binding area and shift on y, 720 dpi", hs(3, 720, 0x6, 1000, 1400, 1000, 1300),
       {0, 0, 0, 1, 100, 0x40}, 0, 0, 30, "0,30", "0,0", "0,0,1000,1300", "0,0,1000,1300"},
      {"4-up framed slot 0, 360 dpi", hs(3, 360, 0xB, 1000, 1400, 480, 680), {3, 0}, 0, 2, 0, "18,18", "18,18",
       "0,0,464,664", "0,0,464,664"},
      {"4-up framed slot 3, 360 dpi", hs(3, 360, 0xB, 1000, 1400, 480, 680), {3, 0}, 3, 2, 0, "518,718", "18,18",
       "0,0,464,664", "0,0,464,664"},
      {"4-up slot 1 goes down first", hs(3, 360, 0xB, 1000, 1400, 480, 680), {3, 0}, 1, 2, 0, "18,718", "18,18",
       "0,0,464,664", "0,0,464,664"},
      {"2-up code 2 stacked, margin on y, slot 1", hs(3, 360, 0xC, 1400, 1000, 1000, 800), {2, 6, 3, 0, 60}, 1, 6, 0,
       "100,700", "0,0", "0,0,800,640", "0,0,800,640"},
      {"page printer centred on the wider slack", hs(1, 600, 0x1001, 1000, 1400, 900, 1350), {}, 0, 0, 0, "50,0",
       "0,0", "0,0,900,1350", "0,0,900,1350"},
      {"poster of 4 centred on its tiles", hs(3, 360, 0, 1000, 1400, 1800, 2700), {0, 0, 0, 0, 0, 1, -1}, 0, 0, 0,
       "100,0", "0,0", "0,0,1800,2700", "0,0,1800,2700"},
      {"poster of 4 with wide overlap and shift", hs(3, 360, 0, 1000, 1400, 1800, 2700),
       {0, 0, 0, 0, 0, 1, -1, 0x6}, 0, 0, 0, "98,-119", "0,0", "0,0,1800,2700", "0,0,1800,2700"},
  };
  for (const Case& k : cases) {
    JobContext* c = Start(k.setup, k.layout);
    ASSERT_NE(c, nullptr) << k.name;
    // The page has no content, as only its placement is checked.
    std::string page = WritePage("place.dsp", PageBuilder().Finish());
    if (k.shift) SetBindingShift(page, k.shift);
    PageJournal* j = JcNewJournal(c, page.c_str(), FALSE, 0);
    ASSERT_NE(j, nullptr);
    // Called directly on a journal the test made itself, so slot and code can be chosen freely
    // without sending the pages before it.
    JcPlaceSlot(c, k.slot, j, k.code);
    EXPECT_TRUE(j->journalFlags & PJ_PLACED) << k.name;
    EXPECT_EQ(Text(j->pageOffset), k.offset) << k.name;
    EXPECT_EQ(Text(j->pageMargin), k.margin) << k.name;
    EXPECT_EQ(Text(j->clipRect), k.clip) << k.name;
    EXPECT_EQ(Text(j->frameRect), k.frame) << k.name;
    // The journal goes first, since destroying it needs the context that End gives up.
    JcDestroyJournal(c, j);
    End();
  }
}

// An integer division by zero would end the whole test process, so returning with PJ_PLACED set is
// the result that counts. The offsets are not checked.
TEST_F(SheetTest, ZeroExtentsAndResolutionsDoNotDivide) {
  HeaderSetup s;
  s.sheetWidth = s.sheetHeight = 0;
  s.width = 0;
  s.height = 0;
  s.resolution = 0;
  s.layoutFlags = 0x100D;
  // The list is typed uint16_t because a plain int variable would be a narrowing error inside
  // Layout's braces.
  for (uint16_t nup : {1, 2, 3}) {
    JobContext* c = Start(s, Layout{nup, 4, 3, 1, 50});
    ASSERT_NE(c, nullptr);
    std::string page = WritePage("zero.dsp", PageBuilder().Finish());
    PageJournal* j = JcNewJournal(c, page.c_str(), FALSE, 0);
    JcPlaceSlot(c, 1, j, 4);
    EXPECT_TRUE(j->journalFlags & PJ_PLACED);
    JcDestroyJournal(c, j);
    End();
  }
}

TEST_F(SheetTest, SlotTablesForEveryOrderCode) {
  struct Case {
    uint16_t nupCode, order;
    // Entry i is the slot that takes the i-th page of a sheet. Slots of a 4-up sheet run down the
    // left column, then down the right, so {2, 0, 3, 1} puts the first page top right and the
    // second top left.
    std::vector<DWORD> slots;
  };
  const Case cases[] = {
      {3, 0, {0, 2, 1, 3}}, {3, 1, {2, 0, 3, 1}}, {3, 2, {0, 1, 2, 3}}, {3, 3, {2, 3, 0, 1}},
      {3, 7, {0, 1, 2, 3}}, {1, 4, {0, 1}},       {1, 5, {1, 0}},       {1, 6, {0, 1}},
      {2, 5, {1, 0}},
  };
  for (const Case& k : cases) {
    HeaderSetup s;
    s.layoutFlags = 0x8;
    JobContext* c = Start(s, Layout{k.nupCode, k.order});
    ASSERT_NE(c, nullptr);
    for (DWORD i = 0; i < k.slots.size(); ++i) EXPECT_EQ(JcSlotOfPage(c, i), k.slots[i]) << k.nupCode << "/" << k.order;
    End();
  }
}

// 4-up order code 1 lands pages top right, top left, bottom right, bottom left.
TEST_F(SheetTest, FourUpOrderOnePlacesRowByRowFromTheRight) {
  HeaderSetup s;
  s.layoutFlags = 0x8;
  s.width = 480;
  s.height = 680;
  JobContext* c = Start(s, Layout{3, 1});
  ASSERT_NE(c, nullptr);
  std::vector<std::string> pages;
  for (int i = 0; i < 4; ++i) {
    PageBuilder b;
    pages.push_back(WritePage("q" + std::to_string(i) + ".dsp", b.Finish()));
  }
  // The first three pages are only held; nothing may start until the fourth fills the sheet.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(JCSendPage(c, pages[i].c_str(), 0, 1));
  EXPECT_TRUE(Calls("StartPage").empty());
  EXPECT_TRUE(JCSendPage(c, pages[3].c_str(), 0, 1));
  // Slots 0..3 in play order hold pages 2, 4, 1, 3; margin 18 each way.
  EXPECT_EQ(Joined(Calls("BandPage")), "BandPage 18,18|BandPage 18,718|BandPage 518,18|BandPage 518,718");
  EXPECT_EQ(Calls("StartPage").size(), 1u);
  EXPECT_TRUE(End());
  // Still one: the full sheet left nothing pending, so ending the document must not print it
  // again.
  EXPECT_EQ(Calls("StartPage").size(), 1u);
}

TEST_F(SheetTest, ThreePageTwoUpPrintsTheSecondSheetAtEndDoc) {
  HeaderSetup s;
  s.layoutFlags = 0x8;  // the 2-up sheet is turned: 2000 x 1400
  s.sheetWidth = 1400;
  s.sheetHeight = 2000;
  s.width = 950;
  s.height = 1300;
  JobContext* c = Start(s, Layout{1, 5});
  ASSERT_NE(c, nullptr);
  std::string page = WritePage("two.dsp", PageBuilder().Finish());
  // The first two pages fill and print a sheet; the third waits in its slot. The calls below
  // therefore show one sheet only, listed by slot and not by page order.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
  // Right to left: the first page in slot 1 at the right half.
  EXPECT_EQ(Joined(Calls("BandPage")), "BandPage 28,50|BandPage 1028,50");
  // Drops the calls of the first sheet, so that what follows comes from JCEndDoc alone.
  ResetRecorder();
  EXPECT_TRUE(End());
  EXPECT_EQ(Calls("StartPage").size(), 1u);
  // Slot 0 stays empty; the third page went to slot 1.
  EXPECT_EQ(Joined(Calls("BandPage")), "BandPage 1028,50");
}

TEST_F(SheetTest, EmptySlotKeepsItsPlaceAndDrawsNothing) {
  HeaderSetup s;
  s.layoutFlags = 0x8;  // the 2-up sheet is turned: 2000 x 1400
  s.sheetWidth = 1400;
  s.sheetHeight = 2000;
  s.width = 950;
  s.height = 1300;
  JobContext* c = Start(s, Layout{1, 4});
  ASSERT_NE(c, nullptr);
  std::string page = WritePage("drawn.dsp", PageBuilder().Finish());
  // A null path still uses up slot 0. It is recorded as a band page at 0,0, and the real page
  // lands in slot 1 and completes the sheet.
  EXPECT_TRUE(JCSendPage(c, nullptr, 0, 1));
  EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
  EXPECT_EQ(Joined(Calls("BandPage")), "BandPage 0,0|BandPage 1028,50");
  EXPECT_TRUE(End());
}

TEST_F(SheetTest, NothingPendingFlushesNothing) {
  HeaderSetup s;
  s.layoutFlags = 0x8;
  JobContext* c = Start(s, Layout{1, 4});
  ASSERT_NE(c, nullptr);
  // An empty sheet counts as success, not as an error, and neither this call nor the end of the
  // document may start a page.
  EXPECT_TRUE(JcFlushPendingSheet(c));
  EXPECT_TRUE(End());
  EXPECT_TRUE(Calls("StartPage").empty());
}

TEST_F(SheetTest, PosterMasksAndReverseOrder) {
  struct Case {
    const char* name;
    uint16_t layout;
    // Bit n selects tile n, so 0x101 is tiles 0 and 8.
    DWORD mask;
    const char* clips;
  };
  // A 9-tile poster with overlap marks: tile 8 starts at (994 x 2, 1394 x 2);
  // the page is centred 50 down. The module sees each tile's clip in tile
  // coordinates, cut to the page.
  const Case cases[] = {
      {"tiles 0 and 8", 0, 0x101, "Clip 129 0,0,1000,1350|Clip 129 0,-50,912,1312"},
      {"reverse order", 0x800, 0x101, "Clip 129 0,-50,912,1312|Clip 129 0,0,1000,1350"},
      {"no tile", 0, 0, ""},
  };
  for (const Case& k : cases) {
    ResetRecorder();
    HeaderSetup s;
    s.layoutFlags = k.layout;
    s.width = 2900;
    s.height = 4100;
    Layout l;
    l.exFlags = 1;
    l.posterCode = -2;
    l.overlap = 0x1;
    JobContext* c = Start(s, l);
    ASSERT_NE(c, nullptr);
    // The masks and clips above hold only for a poster of nine tiles, so any other count stops the
    // test here.
    ASSERT_EQ(c->tileCount, 9u);
    std::string page = WritePage("poster.dsp", PageBuilder().Finish());
    EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, k.mask)) << k.name;
    // A poster page is finished within the call that sends it, even with no tile chosen, and no
    // journal stays in the slot for a later sheet.
    EXPECT_EQ(c->slotJournal[0], nullptr);
    // The first clip of each tile is the tile's own.
    std::vector<std::string> firsts;
    // For each started page this takes the first following call that begins with "Clip 129" and
    // skips the later ones, so the list has one entry per tile in printing order.
    for (size_t i = 0; i < Rec().calls.size(); ++i)
      if (Rec().calls[i] == "StartPage")
        for (size_t n = i; n < Rec().calls.size(); ++n)
          if (Rec().calls[n].rfind("Clip 129", 0) == 0) {
            firsts.push_back(Rec().calls[n]);
            break;
          }
    EXPECT_EQ(Joined(firsts), k.clips) << k.name;
    // An empty mask is accepted by JCSendPage but starts no sheet; the other masks have two bits
    // set and give two.
    EXPECT_EQ(Calls("StartPage").size(), k.mask ? 2u : 0u) << k.name;
    End();
  }
}

}  // namespace
