// The user paper dialog, opened from the Paper page's custom-size entry:
// the custom size within the source's limits in four units, and the user's
// named papers (save, overwrite, delete, reserved names, full slots).
#include <cstring>

#include "ui/pages/kvpaper.h"
#include "ui/pages/tests/paper_fixture.h"

namespace {

using namespace kv::ui;
using papertest::PaperTest;
using papertest::SelectText;
using papertest::Session;
using papertest::TextOf;
using papertest::UserPaper;

// Plays user sessions that open the user paper dialog from the Paper page and checks the devmode,
// the message boxes and the stored papers afterwards. Each session sets up a devmode, runs page
// steps and hands the dialog its own script; a final function examines the result. Custom sizes
// end in the devmode's userPaper fields, while named papers also go to the UCF file, which the
// second test reads back. The small step helpers do their checks while the dialog is open.
class UserPaperDialog : public PaperTest {};

const char kCustom[] = "User defined size";

// The custom size in the caller's devmode.
auto Custom(LONG width, LONG length, DWORD unit) {
  // Captured by value, as the returned function runs long after the arguments are gone.
  return [=](tagKVDEVMODE& dm) {
    dm.userPaperWidth = width;
    dm.userPaperLength = length;
    dm.userPaperUnit = unit;
  };
}

// A step that expects a control's text.
Step Shows(int id, std::string text) {
  return Call([id, text](HWND d) { EXPECT_EQ(TextOf(d, id), text) << "control " << id; });
}
Step Enabled(int id, bool on) {
  // IsWindowEnabled promises only a nonzero value for an enabled window, so it is reduced to a
  // bool before the comparison.
  return Call([id, on](HWND d) { EXPECT_EQ(IsWindowEnabled(GetDlgItem(d, id)) != FALSE, on) << "control " << id; });
}

Script Dialog(std::vector<Step> steps) { return Script{KV_TEMPLATE_USERPAPER, std::move(steps)}; }

// Choosing the custom entry in the Paper page's list is what opens the dialog, so this step comes
// last among the page steps.
const Step kOpen = SelectText(2201, kCustom);

TEST_F(UserPaperDialog, CustomSizes) {
  // Each session gives, after its name and a flag, the devmode set-up, the page steps, the dialog
  // scripts, the answers to message boxes, the check of the result and, where boxes are expected,
  // their texts.
  RunSessions({
      {"a custom size", false, Custom(1000, 1500, 1), {kOpen},
       {Dialog({Shows(2556, "1000"), Shows(2555, "1500"), Shows(2552, kCustom), Enabled(2553, false),
                Shows(2561, "[     890 ...     2159]"), Shows(2562, "[    1270 ...     3556]"), Type(2556, "1200"),
                Type(2555, "1800"), Click(IDOK)})},
       {},
       [](const tagKVDEVMODE& dm) {
         // Unary plus hands EXPECT_EQ a copy of the field. The macro takes its arguments by
         // reference, which a packed member would not allow.
         EXPECT_EQ(+dm.dm.dmPaperSize, KV_PAPER_CUSTOM);
         EXPECT_EQ(+dm.userPaperWidth, 1200);
         EXPECT_EQ(+dm.userPaperLength, 1800);
         EXPECT_EQ(+dm.userPaperUnit, 1u);
         EXPECT_EQ(+dm.dm.dmPaperWidth, 1200);
         EXPECT_EQ(+dm.dm.dmPaperLength, 1800);
         // Dots are counted at 360 per inch from tenths of a millimetre and cut, not rounded: 1200
         // * 360 / 254 is 1700.8 and gives 1700.
         EXPECT_EQ(+dm.paperWidthDots, 1200 * 360 / 254);
       }},
      {"sizes outside the limits in 0.1 mm", false, Custom(1000, 1500, 1), {kOpen},
       {Dialog({Type(2556, "50"), Click(2555), Shows(2556, "890"), Type(2555, "99999"), Click(2556),
                Shows(2555, "3556"), Type(2556, "x"), Click(2555), Shows(2556, "2159"), Click(IDOK)})},
       {},
       [](const tagKVDEVMODE& dm) {
         // A field is corrected when the focus leaves it: 50 rises to 890 and 99999 falls to 3556.
         // Text that is no number becomes the upper limit, so "x" ends as 2159.
         EXPECT_EQ(+dm.userPaperWidth, 2159);
         EXPECT_EQ(+dm.userPaperLength, 3556);
       }},
      {"sizes outside the limits in 0.01 inch, clamped on OK", false, Custom(1000, 1500, 1), {kOpen},
       {Dialog({Click(2560), Shows(2561, "[     350 ...      850]"), Type(2556, "100"), Type(2555, "2000"),
                Click(IDOK)})},
       {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.userPaperUnit, 2u);
         // The typed 100 and 2000 are brought to 350 and 1400 in hundredths of an inch. The public
         // width is then rounded to tenths of a millimetre: (88900 + 50) / 100 gives 889.
         EXPECT_EQ(+dm.userPaperWidth, 350);
         EXPECT_EQ(+dm.userPaperLength, 1400);
         EXPECT_EQ(+dm.dm.dmPaperWidth, (350 * 254 + 50) / 100);
       }},
      {"units converted one way and back", false, Custom(2100, 2970, 1), {kOpen},
       {Dialog({Click(2560), Shows(2556, "827"), Click(2559), Shows(2556, "2101"), Click(2566), Shows(2556, "21"),
                Shows(2561, "[       8 ...       21]"), Click(2567), Shows(2556, "8"), Click(IDOK)})},
       {},
       [](const tagKVDEVMODE& dm) {
         // Each switch converts the number on show and not the original size, so rounding adds up:
         // 2100 becomes 827, then 2101 on the way back, then 21 and finally 8. Whole inches are
         // stored as hundredths, hence 800.
         EXPECT_EQ(+dm.userPaperUnit, 6u);
         EXPECT_EQ(+dm.userPaperWidth, 800);
         EXPECT_EQ(+dm.userPaperLength, 1100);
       }},
      {"whole inches shown for a coarse inch size", false, Custom(850, 1100, 6), {kOpen},
       {Dialog({Shows(2556, "8"), Shows(2555, "11"), Call([](HWND d) { EXPECT_TRUE(IsDlgButtonChecked(d, 2567)); }),
                Click(IDOK)})},
       {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.userPaperUnit, 6u);
         // This unit shows whole inches, so 850 appears as 8 and OK stores 800 even though nothing
         // was typed. 1100 is already whole and stays.
         EXPECT_EQ(+dm.userPaperWidth, 800);
         EXPECT_EQ(+dm.userPaperLength, 1100);
       }},
      {"cancel keeps the custom size and its unit", false, Custom(1000, 1500, 1), {kOpen},
       {Dialog({Click(2560), Type(2556, "500"), Click(IDCANCEL)})},
       {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.dm.dmPaperSize, KV_PAPER_CUSTOM);
         // The unit button was clicked before Cancel, so the dialog must keep its unit to itself
         // until OK.
         EXPECT_EQ(+dm.userPaperUnit, 1u);
         EXPECT_EQ(+dm.userPaperWidth, 1000);
       }},
      {"the arrows stay within the limits", false, Custom(2158, 1500, 1), {kOpen},
       {Dialog({Scroll(2557, 1), Shows(2556, "2159"), Scroll(2557, 1), Shows(2556, "2159"), Scroll(2558, 0),
                Shows(2555, "1499"), Click(IDOK)})},
       {},
       [](const tagKVDEVMODE& dm) {
         // Direction 1 counts up and 0 counts down. The first click takes 2158 to the limit 2159,
         // and the second has no effect.
         EXPECT_EQ(+dm.userPaperWidth, 2159);
         EXPECT_EQ(+dm.userPaperLength, 1499);
       }},
  });
}

TEST_F(UserPaperDialog, NamedPapers) {
  // This paper carries source mask 0x1, while papers saved through the dialog get 0x5. The mask
  // therefore shows whether a stored paper was rewritten.
  const UserPaper card{"My card", 1000, 1500, 1, 0x1};
  struct Case {
    Session session;
    std::vector<UserPaper> stored;
    std::vector<UserPaper> after;  // the UCF file's papers after OK
  } cases[] = {
      {{"a new paper saved and taken", false, Custom(1000, 1500, 1), {kOpen},
        {Dialog({Type(2552, "Photo card"), Enabled(2553, true), Enabled(IDOK, false), Type(2556, "1000"),
                 Type(2555, "1500"), Click(2553), Enabled(2553, false), Enabled(IDOK, true), Enabled(2554, true),
                 Click(IDOK)})},
        {},
        [](const tagKVDEVMODE& dm) {
          // 768 is the paper number of the first user slot and 769 that of the second. Saving
          // alone does not choose the paper; OK does.
          EXPECT_EQ(+dm.dm.dmPaperSize, 768);
          EXPECT_EQ(+dm.paperIndex, 6);
          EXPECT_EQ(+dm.dm.dmPaperWidth, 1000);
          EXPECT_EQ(+dm.paperLengthDots, 1500 * 360 / 254);
        }},
       {},
       {{"Photo card", 1000, 1500, 1, 0x5}}},
      {{"a name cut to 24 bytes", false, Custom(1000, 1500, 1), {kOpen},
        {Dialog({Type(2552, "A paper name that is much too long"), Shows(2552, "A paper name that is muc"),
                 Click(2553), Click(IDOK)})},
        {},
        [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.dm.dmPaperSize, 768); }},
       {},
       {{"A paper name that is muc", 1000, 1500, 1, 0x5}}},
      {{"the name of an existing paper shows it; not overwritten", false, Custom(1000, 1500, 1), {kOpen},
        {Dialog({Type(2552, "My card"), Shows(2556, "1000"), Enabled(2554, true), Type(2556, "1200"), Click(2553),
                 Click(IDCANCEL)})},
        {IDCANCEL},
        [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.dm.dmPaperSize, KV_PAPER_CUSTOM); },
        {"A paper size of this name exists already."}},
       {card},
       {card}},
      {{"an existing paper overwritten", false, Custom(1000, 1500, 1), {kOpen},
        {Dialog({Type(2552, "My card"), Type(2556, "1200"), Click(2553), Click(IDOK)})},
        {IDOK},
        [](const tagKVDEVMODE& dm) {
          // Saving under a used name asks first. IDOK replaces the paper in its own slot, so the
          // number stays 768 while the width becomes 1200 and the mask 0x5. The case before
          // answers IDCANCEL and the card stays as it was.
          EXPECT_EQ(+dm.dm.dmPaperSize, 768);
          EXPECT_EQ(+dm.dm.dmPaperWidth, 1200);
        },
        {"A paper size of this name exists already."}},
       {card},
       {{"My card", 1200, 1500, 1, 0x5}}},
      {{"names of the model's papers are refused", false, Custom(1000, 1500, 1), {kOpen},
        {Dialog({Type(2552, "A4"), Enabled(2553, false), Enabled(IDOK, false), Enabled(2554, false),
                 Type(2552, "Letter 2"), Enabled(2553, false), Type(2552, "A4 210 x 297 mm"), Enabled(2553, false),
                 Type(2552, "A4 paper"), Enabled(2553, true), SelectText(2551, kCustom), Enabled(IDOK, true),
                 Click(IDOK)})},
        {},
        [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.dm.dmPaperSize, KV_PAPER_CUSTOM); }},
       {},
       {}},
      {{"no free slot", false, Custom(1000, 1500, 1), {kOpen},
        {Dialog({Type(2552, "Fifth"), Click(2553), Shows(2552, "Fifth"), Click(IDCANCEL)})},
        {},
        [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.dm.dmPaperSize, KV_PAPER_CUSTOM); },
        {"No more paper sizes can be saved."}},
       {{"One", 1000, 1500, 1, 1}, {"Two", 1000, 1500, 1, 1}, {"Three", 1000, 1500, 1, 1}, {"Four", 1000, 1500, 1, 1}},
       {{"One", 1000, 1500, 1, 1}, {"Two", 1000, 1500, 1, 1}, {"Three", 1000, 1500, 1, 1}, {"Four", 1000, 1500, 1, 1}}},
      {{"deleting the document paper makes the custom size the paper", false,
        [](tagKVDEVMODE& dm) {
          // The document uses the second slot, which the dialog then deletes. Both paper fields
          // have to move to the custom size, or they would name a paper that has gone.
          dm.dm.dmPaperSize = 769;
          dm.outputPaper = 769;
        },
        {kOpen},
        {Dialog({SelectText(2551, "Two"), Click(2554), Shows(2552, kCustom), Enabled(2554, false), Click(IDOK)})},
        {IDOK},
        [](const tagKVDEVMODE& dm) {
          EXPECT_EQ(+dm.dm.dmPaperSize, KV_PAPER_CUSTOM);
          EXPECT_EQ(+dm.outputPaper, KV_PAPER_CUSTOM);
        },
        {"Do you want to delete the selected entry?"}},
       {{"One", 1000, 1500, 1, 1}, {"Two", 1100, 1600, 1, 1}, {"Three", 1200, 1700, 1, 1}},
       {{"One", 1000, 1500, 1, 1}, {"Three", 1200, 1700, 1, 1}}},
      {{"a paper the source cannot feed springs back", false, Custom(1000, 1500, 1),
        {SelectText(2202, "Manual feed"), kOpen},
        {Dialog({SelectText(2551, "My card"), Call([](HWND d) {
                   // Entry 0 is the custom size. The selection returns there because manual feed
                   // cannot take the card, and OK then keeps the custom size along with the chosen
                   // source.
                   EXPECT_EQ(SendDlgItemMessageA(d, 2551, LB_GETCURSEL, 0, 0), 0);
                 }),
                 Click(IDOK)})},
        {},
        [](const tagKVDEVMODE& dm) {
          EXPECT_EQ(+dm.dm.dmPaperSize, KV_PAPER_CUSTOM);
          EXPECT_EQ(+dm.dm.dmDefaultSource, 4);
        }},
       {card},
       {card}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.session.what);
    RunSessions({c.session}, [&] { StoreUserPapers(c.stored); });
    std::vector<PTR_USERPAPERSTRUCT> papers = ReadUserPapers();
    // Free slots are returned as well, so the list has four entries whatever is stored. The ASSERT
    // keeps the indexing below in range.
    ASSERT_EQ(papers.size(), 4u);
    size_t inUse = 0;
    for (const PTR_USERPAPERSTRUCT& u : papers) inUse += u.state == KV_SLOT_DEFINED;
    // The loop below looks only at the expected papers, so this count is what catches one left
    // over in a later slot.
    ASSERT_EQ(inUse, c.after.size());
    // Papers are compared by position from the first slot. After "Two" is deleted, "Three" is
    // therefore expected in the second slot, with no gap.
    for (size_t i = 0; i < c.after.size(); ++i) {
      EXPECT_EQ(+papers[i].state, KV_SLOT_DEFINED);
      EXPECT_STREQ(papers[i].name, c.after[i].name.c_str());
      EXPECT_EQ(+papers[i].paper.width, c.after[i].width);
      EXPECT_EQ(+papers[i].paper.length, c.after[i].length);
      // The record keeps the unit in its family field.
      EXPECT_EQ(+papers[i].paper.family, +c.after[i].unit);
      EXPECT_EQ(+papers[i].paper.sourceMask, c.after[i].sourceMask);
    }
  }
}

TEST_F(UserPaperDialog, RangeTexts) {
  char text[64];
  MakeWidthLimitString(text, sizeof text, 890, 2159);
  EXPECT_STREQ(text, "[     890 ...     2159]");
  // Numbers are padded to eight places but never cut: nine digits simply make the text longer. The
  // margin texts below do the same with four places.
  MakeHeightLimitString(text, sizeof text, 123456789, -5);
  EXPECT_STREQ(text, "[123456789 ...       -5]");
  MakeBLMarginLimitString(text, sizeof text, 30, 300);
  EXPECT_STREQ(text, "[  30 ...  300]");
  MakeBLMarginLimitString(text, sizeof text, 12345, 7);
  EXPECT_STREQ(text, "[12345 ...    7]");
  // A small buffer is never overrun.
  char small[8];
  // Eight bytes hold seven characters and the terminator: the bracket, five blanks and the 8 of
  // 890.
  MakeWidthLimitString(small, sizeof small, 890, 2159);
  EXPECT_STREQ(small, "[     8");
}

}  // namespace
