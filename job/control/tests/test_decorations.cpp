// Sheet decorations, checked as the records the page module receives.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "job/control/kvjob.h"
#include "job/control/tests/jobtest.h"

using namespace jobtest;

namespace {

// Copies of the pen records in the order they were set, so a test can match them by index to the
// SetPen entries in the call log. A test that starts several documents has to clear both together.
std::vector<std::vector<BYTE>> g_pens;
BOOL CapturePen(JobContext*, const BYTE* r) {
  // User-styled pens (trim lines) carry their count and entries after byte 16.
  bool styled = r[2] == 0x87 || r[2] == 7;
  // A plain pen is 16 bytes. A styled one has a little-endian count at byte 16 and four-byte
  // entries from byte 20, so a count of 2 copies 28 bytes.
  g_pens.emplace_back(r, r + (styled ? 20 + 4 * (r[16] | (r[17] << 8)) : 16));
  Rec().calls.push_back("SetPen");
  return TRUE;
}

// Start() opens a document on a header kept in the fixture and puts the capturing pen call into
// its page modules. End() closes it, and TearDown() aborts a document left open when an ASSERT
// ends a test early.
class DecorationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPrinter();
    ResetRecorder();
    g_pens.clear();
  }
  void TearDown() override {
    if (context_) JCAbortDoc(context_);
  }
  JobContext* Start(HeaderSetup s, uint16_t nupCode, uint32_t exFlags, int16_t posterCode, uint32_t overlap) {
    header_ = MakeHeader(s);
    tagKVPAGEDEVMODE& dm = DocHeader(header_).Devmode();
    dm.layoutKind = nupCode;
    dm.exFlags = static_cast<WORD>(exFlags);
    // A code of -1 arrives here as 0xFFFF after the cast.
    dm.posterMode = static_cast<uint16_t>(posterCode);
    dm.posterOverlap = overlap;
    context_ = JCStartDoc(header_.data(), nullptr, nullptr, nullptr, 0);
    if (context_) {
      InstallRecorder(context_);
      // Runs after InstallRecorder so that CapturePen is the SetPen handler that stays in the
      // tables.
      for (auto* t : context_->pageModuleTable) t->DsplSetPen = CapturePen;
    }
    return context_;
  }
  void End() {
    JCEndDoc(context_);
    // Cleared so that TearDown does not abort a document that has already ended.
    context_ = nullptr;
  }
  std::vector<uint8_t> header_;
  JobContext* context_ = nullptr;
};

// The drawing calls between one StartPage and its EndPage.
std::vector<std::string> Sheets() {
  std::vector<std::string> out;
  for (const auto& s : Rec().calls) {
    // A new StartPage opens the next entry, and calls before the first one are dropped. The rfind
    // at position 0 is a prefix test, so DrawOutput matches whatever numbers follow it.
    if (s == "StartPage") out.emplace_back();
    else if (!out.empty() && (s.rfind("DrawOutput", 0) == 0 || s == "SetPen")) out.back() += (out.back().empty() ? "" : "|") + s;
  }
  return out;
}

TEST_F(DecorationTest, PosterCutLinesOnInnerEdgesOnly) {
  HeaderSetup s;
  s.resolution = 360;
  JobContext* c = Start(s, 0, 1, -1, 0x1);
  ASSERT_NE(c, nullptr);
  std::string page = WritePage("p.dsp", PageBuilder().Finish());
  EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 0x9));  // tiles 0 and 3
  auto sheets = Sheets();
  ASSERT_EQ(sheets.size(), 2u);
  // Tile 0: right and bottom; tile 3: left and top.
  EXPECT_EQ(sheets[0], "SetPen|DrawOutput 18 2|DrawOutput 18 2");
  EXPECT_EQ(sheets[1], "SetPen|DrawOutput 18 2|DrawOutput 18 2");
  // One pen per sheet: both cut lines of a tile are drawn with the same pen.
  ASSERT_EQ(g_pens.size(), 2u);
  EXPECT_EQ(g_pens[0][2] | (g_pens[0][3] << 8), 0x2000);
  EXPECT_EQ(g_pens[0][6], 3);  // 3 pixels wide at 360 dpi
  End();
}

TEST_F(DecorationTest, PosterAssemblyMarks) {
  for (uint16_t colorMode : {2, 1}) {
    // SetUp runs once per test, not once per loop pass, so calls and pens from the previous colour
    // mode would add to the counts below.
    ResetRecorder();
    g_pens.clear();
    HeaderSetup s;
    s.colorMode = colorMode;
    JobContext* c = Start(s, 0, 1, -1, 0);
    ASSERT_NE(c, nullptr);
    // Set on the open context before the page is sent, since Start() has no parameter for it.
    c->optionFlags |= JCO_POSTER_WIDE;
    std::string page = WritePage("p.dsp", PageBuilder().Finish());
    EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 0x1));
    EXPECT_EQ(Calls("ImageA").size(), 4u);           // the white border
    EXPECT_EQ(Calls("DrawOutput 6 2").size(), 8u);   // eight marks
    EXPECT_EQ(Calls("DrawOutput 18 2").size(), 24u); // crossings, red and blue lines
    // An ASSERT, because the checks below index into the vector.
    ASSERT_EQ(g_pens.size(), 13u);
    // Bytes 8 to 10 hold red, green and blue, lowest first: FF 00 00 reads as 0x0000FF, which is
    // red.
    auto colour = [](const std::vector<BYTE>& p) { return p[8] | (p[9] << 8) | (p[10] << 16); };
    EXPECT_EQ(colour(g_pens[1]), colorMode == 1 ? 0 : 0x0000FF);
    EXPECT_EQ(colour(g_pens[2]), colorMode == 1 ? 0 : 0xFF0000);
    EXPECT_EQ(colour(g_pens[3]), 0);
    End();
  }
}

TEST_F(DecorationTest, TwoUpFramesOneRectanglePerPage) {
  HeaderSetup s;
  s.layoutFlags = 0x88;
  s.sheetHeight = 2000;
  JobContext* c = Start(s, 1, 0, 0, 0);
  ASSERT_NE(c, nullptr);
  std::string page = WritePage("p.dsp", PageBuilder().Finish());
  EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
  EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
  auto sheets = Sheets();
  // Two pages were sent but only one StartPage is expected, with a pen and a rectangle for each
  // page.
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0], "SetPen|DrawOutput 6 2|SetPen|DrawOutput 6 2");
  End();
}

TEST_F(DecorationTest, TrimLineDashesByResolution) {
  for (auto [res, dash] : {std::pair<uint16_t, int>{120, 20}, {150, 15}, {180, 15}, {360, 12}}) {
    ResetRecorder();
    g_pens.clear();
    HeaderSetup s;
    s.resolution = res;
    JobContext* c = Start(s, 0, 0x8, 0, 0);
    ASSERT_NE(c, nullptr);
    std::string page = WritePage("p.dsp", PageBuilder().Finish());
    EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
    ASSERT_EQ(g_pens.size(), 4u) << res;
    EXPECT_EQ(g_pens[0][2], 0x87);  // white first
    EXPECT_EQ(g_pens[1][2], 7);     // then black
    // The count of 2 is what makes bytes 20 and 24 below part of the captured record.
    EXPECT_EQ(g_pens[0][16], 2);
    EXPECT_EQ(g_pens[0][20], dash) << res;
    EXPECT_EQ(g_pens[0][24], dash) << res;
    EXPECT_EQ(Calls("DrawOutput 18 2").size(), 4u);
    End();
  }
}

TEST_F(DecorationTest, WhiteOutBeyondThePage) {
  HeaderSetup s;
  s.layoutFlags = 0x9;
  s.sheetHeight = 2000;
  s.width = 900;  // on a turned 2000 x 1000 sheet
  s.height = 800;
  JobContext* c = Start(s, 1, 0, 0, 0);
  ASSERT_NE(c, nullptr);
  std::string page = WritePage("p.dsp", PageBuilder().Finish());
  EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
  EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
  auto images = Calls("ImageA");
  // Two strips per page: one right of x = 900 and one below y = 800, within the 1000 x 1000 half
  // of the sheet.
  ASSERT_EQ(images.size(), 4u);
  // Only the left and top are compared. The trailing comma keeps a longer number such as 9000 from
  // matching.
  EXPECT_EQ(images[0].substr(0, std::string("ImageA 900,0,").size()), "ImageA 900,0,");
  EXPECT_EQ(images[1].substr(0, std::string("ImageA 0,800,").size()), "ImageA 0,800,");
  End();
}

}  // namespace
