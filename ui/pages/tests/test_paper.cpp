// The Paper page under scripted users: paper, source, borderless printing,
// orientation, printable area, centring, copies and the roll options; what
// OK and Cancel leave in the devmode, the messages, and pictures of the page.
#include <cstring>
#include <functional>

#include "ui/pages/kvpaper.h"
#include "ui/pages/tests/paper_fixture.h"

namespace {

using namespace kv::ui;
using papertest::PaperTest;
using papertest::SelectText;
using papertest::Session;
using papertest::TextOf;
using papertest::WithPagePreset;
using papertest::WithPageQuality;

// Adds nothing to PaperTest and only gives these tests their suite name. The model choice, the
// user papers, the stored devmode and the scripted runs come from the base class.
class PaperPage : public PaperTest {};

// Gives the document paper and the output paper the same id, so that a session starts without
// fitting onto another paper. Only the two ids change; sizes in dots and the paper index stay as
// they were stored.
void Prepare(tagKVDEVMODE& dm, SHORT paper) {
  dm.dm.dmPaperSize = paper;
  dm.outputPaper = static_cast<WORD>(paper);
}

// Each row holds a name, a starting change to the devmode, the user's steps, scripts for the
// dialogs those steps open, a check of the resulting devmode and, where a message is due, its
// text. Steps run in the order listed and work on what the earlier ones left on the page, so they
// cannot be reordered freely.
TEST_F(PaperPage, Sessions) {
  const Session sessions[] = {
      {"a small paper", true, [](tagKVDEVMODE& dm) { Prepare(dm, 9); },
       {SelectText(2201, "A5 148 x 210 mm")}, {}, {},
       [](const tagKVDEVMODE& dm) {
         // The unary plus turns the field into a temporary int. The macros take their arguments by
         // reference, and a packed field should not be bound to one; the promotion also lets WORD
         // and SHORT fields compare with plain literals.
         EXPECT_EQ(+dm.dm.dmPaperSize, 11);
         EXPECT_EQ(+dm.outputPaper, 11);
         EXPECT_EQ(+dm.paperIndex, 2);
         EXPECT_EQ(+dm.dm.dmPaperWidth, 1480);
         // These public sizes are tenths of a millimetre and agree with the dot counts below at
         // 360 dpi: 2976 dots make 2099.7, and dropping the fraction gives 2099 instead of 2100.
         EXPECT_EQ(+dm.dm.dmPaperLength, 2099);
         // An application trusts the width and length only if their bits are set in dmFields, so
         // both bits must be there together.
         EXPECT_EQ(+dm.dm.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH), DM_PAPERWIDTH | DM_PAPERLENGTH);
         EXPECT_EQ(+dm.paperWidthDots, 2098);
         EXPECT_EQ(+dm.paperLengthDots, 2976);
         // The printable width is 84 dots less than the paper, here 2014.
         EXPECT_EQ(+dm.docPrintWidth, 2098 - 84);
         EXPECT_EQ(+dm.outputFlags, 0);
       }},
      {"a large paper fitted onto A4", true, [](tagKVDEVMODE& dm) { Prepare(dm, 1); },
       {SelectText(2201, "A3 297 x 420 mm")},
       {{KV_TEMPLATE_OUTPAPER, {SelectText(2252, "A4 210 x 297 mm"), Click(IDOK)}}}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.dm.dmPaperSize, 8);
         EXPECT_EQ(+dm.outputPaper, 9);
         EXPECT_EQ(+dm.outputFlags, 3);
         // The zoom agrees with the widths checked below: 2892 printable dots on A4 for the 4209
         // dots of A3 are 68.7 percent, rounded to 69.
         EXPECT_EQ(+dm.zoomPercent, 69);
         EXPECT_EQ(+dm.docPrintWidth, 4209);  // the whole document paper is scaled
         EXPECT_EQ(+dm.outputPrintWidth, 2976 - 84);
       }},
      {"the output paper dialog cancelled", true, [](tagKVDEVMODE& dm) { Prepare(dm, 1); },
       {SelectText(2201, "A3 297 x 420 mm")}, {{KV_TEMPLATE_OUTPAPER, {Click(IDCANCEL)}}}, {},
       [](const tagKVDEVMODE& dm) {
         // Cancel in the inner dialog also takes back the choice of A3 that opened it: the paper,
         // its index and the output paper are those from before the step.
         EXPECT_EQ(+dm.dm.dmPaperSize, 1);
         EXPECT_EQ(+dm.paperIndex, 1);
         EXPECT_EQ(+dm.outputPaper, 1);
         EXPECT_EQ(+dm.outputFlags, 0);
         // The paper's size in the public fields is kept.
         EXPECT_EQ(+dm.dm.dmPaperWidth, 2159);
         // Letter is 8.5 by 11 inches, which is exactly 2159 by 2794 tenths of a millimetre, so no
         // fraction is lost here.
         EXPECT_EQ(+dm.dm.dmPaperLength, 2794);
       }},
      {"OK in the output paper dialog without a choice keeps the output paper", true,
       [](tagKVDEVMODE& dm) { Prepare(dm, 1); }, {SelectText(2201, "A3 297 x 420 mm")},
       {{KV_TEMPLATE_OUTPAPER,
         {Call([](HWND d) { SendDlgItemMessageA(d, 2252, CB_SETCURSEL, static_cast<WPARAM>(-1), 0); }),
          Click(IDOK)}}},
       {},
       [](const tagKVDEVMODE& dm) {
         // With the list's selection removed, OK still accepts A3 as the document paper. The
         // output paper stays at the starting id 1, and the flags are the same 3 as after a real
         // choice.
         EXPECT_EQ(+dm.dm.dmPaperSize, 8);
         EXPECT_EQ(+dm.outputPaper, 1);
         EXPECT_EQ(+dm.outputFlags, 3);
       }},
      {"the manual feed locks collation and reverse order off", true,
       [](tagKVDEVMODE& dm) {
         Prepare(dm, 9);
         // Collation and reverse order both start switched on, so the zeros checked at the end
         // show that the manual feed cleared them.
         dm.dm.dmCollate = DMCOLLATE_TRUE;
         dm.sourceOption = 1;
       },
       {SelectText(2202, "Manual feed"), Call([](HWND page) {
          // The two boxes must be disabled as well as cleared, or the user could switch them on
          // again: 2219 is collation, 2220 reverse order.
          EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 2219)));
          EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 2220)));
          // Only what the manual feed takes directly is offered.
          EXPECT_EQ(SendDlgItemMessageA(page, 2201, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                        reinterpret_cast<LPARAM>("A3 297 x 420 mm")),
                    CB_ERR);
        })},
       {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.dm.dmDefaultSource, 4);
         EXPECT_EQ(+dm.binIndex, papertest::kManual);
         EXPECT_EQ(+dm.dm.dmCollate, DMCOLLATE_FALSE);
         EXPECT_EQ(+dm.sourceOption, 0);
       }},
      {"a source that cannot feed the paper chooses the first one it can", true,
       [](tagKVDEVMODE& dm) { Prepare(dm, 1); }, {SelectText(2202, "Roll paper")}, {}, {},
       [](const tagKVDEVMODE& dm) {
         // The session asks only for the source; the paper follows by itself. Paper id 1 cannot
         // come from the roll, so 280 replaces it, and the roll bit 0x1, the rotation and the
         // layout mode are set along with it.
         EXPECT_EQ(+dm.dm.dmDefaultSource, 256);
         EXPECT_EQ(+dm.dm.dmPaperSize, 280);
         EXPECT_EQ(+dm.sourceFlags & 0x1, 1);
         EXPECT_EQ(+dm.rotate180, 0);
         EXPECT_EQ(+dm.layoutMode, 1);
       }},
      {"borderless printing switches to the twin source", true,
       [](tagKVDEVMODE& dm) { Prepare(dm, 9); },
       {WithPageQuality(1), Click(2233)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         // Borderless printing is stored as another source: the box moves the sheet feeder, 7, to
         // its twin, 259. The bin index, the 0x4 flag and the margins must change with it, or the
         // devmode would contradict itself.
         EXPECT_EQ(+dm.dm.dmDefaultSource, 259);
         EXPECT_EQ(+dm.binIndex, papertest::kFeederEdges);
         EXPECT_EQ(+dm.sourceFlags & 0x4, 0x4);
         EXPECT_EQ(+dm.physMargin[0], 0);
         EXPECT_EQ(+dm.physMargin[1], 0);
       },
       {"The printer prints a little beyond the edges"}},
      {"and back without a message", true,
       [](tagKVDEVMODE& dm) { Prepare(dm, 9); },
       {WithPageQuality(1), Click(2233), Click(2233)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         // The second click returns to source 7 and clears the flag. One text is expected for the
         // two clicks, as only switching on brings the message.
         EXPECT_EQ(+dm.dm.dmDefaultSource, 7);
         EXPECT_EQ(+dm.sourceFlags & 0x4, 0);
       },
       {"The printer prints a little beyond the edges"}},
      {"no four-edge box for a source whose twin the model lacks", false,
       [](tagKVDEVMODE& dm) { Prepare(dm, 9); },
       {WithPageQuality(1), Call([](HWND page) {
          // The box must be hidden, disabled and unchecked together. A box that was merely hidden
          // could still be checked and be read as a wish for borderless printing.
          EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 2233)));
          EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 2233)));
          EXPECT_FALSE(IsDlgButtonChecked(page, 2233));
        }),
        SelectText(2202, "Manual feed"), SelectText(2202, "Sheet feeder"), Call([](HWND page) {
          // Leaving the sheet feeder and coming back makes the page decide again about the box,
          // and it must stay hidden this time too.
          EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 2233)));
        })},
       {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.dm.dmDefaultSource, 7);
         EXPECT_EQ(+dm.sourceFlags & 0x4, 0);
       }},
      {"borderless refused by the weaving", true, [](tagKVDEVMODE& dm) { Prepare(dm, 9); },
       {WithPageQuality(0), Click(2233), Call([](HWND page) { EXPECT_FALSE(IsDlgButtonChecked(page, 2233)); })}, {},
       {},
       [](const tagKVDEVMODE& dm) {
         // A refused click changes nothing: the box has unchecked itself in the step above, and
         // here the source is still 7 with the borderless flag clear.
         EXPECT_EQ(+dm.dm.dmDefaultSource, 7);
         EXPECT_EQ(+dm.sourceFlags & 0x4, 0);
       },
       {"<<Plain paper/360 dpi/Weaving: off>>\nThese settings cannot be printed to all four edges."}},
      {"borderless refused by the media", true, [](tagKVDEVMODE& dm) { Prepare(dm, 9); },
       {WithPagePreset(1), Click(2233)}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.dm.dmDefaultSource, 7); },
       {"<<Photo paper>>\nThis media cannot be printed to all four edges."}},
      {"landscape and turned", false, [](tagKVDEVMODE&) {}, {Click(2204), Click(2205)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.dm.dmOrientation, DMORIENT_LANDSCAPE);
         EXPECT_EQ(+dm.rotate180, 1);
       }},
      {"the maximum area, asked once", false, [](tagKVDEVMODE&) {}, {Click(2207), Click(2207)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         // Both clicks fall on the same choice, yet only one message is expected: the question
         // comes when the maximum area is switched on, not when it is chosen again.
         EXPECT_EQ(+dm.sourceFlags & 0x10, 0x10);
         EXPECT_EQ(+dm.physMargin[0], 18);
       },
       {"The maximum printable area"}},
      {"centred", false, [](tagKVDEVMODE&) {}, {Click(2208)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.marginMode, 2);
         // Margins 0 and 2 are opposite each other, as are 1 and 3. Centring is checked by
         // comparing each pair, so the test does not depend on the margins' sizes.
         EXPECT_EQ(+dm.physMargin[0], +dm.physMargin[2]);
         EXPECT_EQ(+dm.physMargin[1], +dm.physMargin[3]);
       }},
      {"copies with leading zeros", false, [](tagKVDEVMODE&) {},
       {Type(2222, "00012"), Call([](HWND page) { EXPECT_EQ(TextOf(page, 2222), "12"); })}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.dm.dmCopies, 12); }},
      {"copies of 0 become 1 when the field is left", false, [](tagKVDEVMODE&) {},
       {Type(2222, "0"), Click(2219), Call([](HWND page) { EXPECT_EQ(TextOf(page, 2222), "1"); })}, {}, {},
       [](const tagKVDEVMODE& dm) {
         // Clicking the collation box does two things: it takes the focus from the copies field,
         // which turns 0 into 1, and it switches collation on. Both results are checked.
         EXPECT_EQ(+dm.dm.dmCopies, 1);
         EXPECT_EQ(+dm.dm.dmCollate, DMCOLLATE_TRUE);
       }},
      {"copies of 10000 are refused as they are typed", false, [](tagKVDEVMODE&) {},
       {Type(2222, "10000"), Call([](HWND page) { EXPECT_EQ(TextOf(page, 2222), "1000"); })}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.dm.dmCopies, 1000); }},
      {"copies of 0 applied without leaving the field", false, [](tagKVDEVMODE&) {}, {Type(2222, "0")}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.dm.dmCopies, 1); }},
      {"copies by the arrows", false, [](tagKVDEVMODE&) {}, {Scroll(2223, 1), Scroll(2223, 1), Scroll(2223, 0)}, {},
       {}, [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.dm.dmCopies, 2); }},
      {"reverse order", false, [](tagKVDEVMODE&) {}, {Click(2220)}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.sourceOption, 1); }},
      {"roll options", true, [](tagKVDEVMODE& dm) { Prepare(dm, 9); },
       {SelectText(2202, "Roll paper"), Click(2225), Click(2227), Call([](HWND page) {
          // Choosing the roll swaps two groups of controls, so one must show while the other
          // hides.
          EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, 2224)));
          EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 2216)));
          EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, 2232)));
          EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 2228)));
        })},
       {}, {},
       [](const tagKVDEVMODE& dm) {
         // The mask keeps bits 0x200, 0x100, 0x80 and 0x1. The expected 0x281 has all of them but
         // 0x100, so the check also fails if that bit is set by mistake.
         EXPECT_EQ(+dm.sourceFlags & 0x381, 0x281);
       }},
  };
  RunSessions(std::vector<Session>(std::begin(sessions), std::end(sessions)));
}

// In the open paper list a dotted line parts the custom size from the
// user's papers; the closed list and the other items have none.
TEST_F(PaperPage, TheOpenListPartsTheCustomSizeFromUserPapers) {
  // The list needs at least one user paper after the custom size, or there would be nothing to
  // part.
  StoreUserPapers({{"My card", 1000, 1500, 1, 0x1}});
  std::vector<BYTE> in = StoredDevmode();
  std::vector<std::string> parted;
  // Draws every list item into a bitmap in memory by sending the page the owner-draw message
  // itself, then looks for a dotted line in the pixels. Found items go to parted as the closed
  // field's text, a bar and the item's index.
  auto draw = [&](HWND page) {
    HWND combo = GetDlgItem(page, 2201);
    BITMAPINFO bi{};
    // The negative height makes the bitmap top-down, so row y begins at pixel y * 120. With 32
    // bits per pixel the rows have no padding.
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 120, -20, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bm);
    const int n = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      // White again before each item, so that dark pixels come from this item and not from the one
      // before.
      PatBlt(dc, 0, 0, 120, 20, WHITENESS);
      DRAWITEMSTRUCT di{};
      di.CtlType = ODT_COMBOBOX;
      di.CtlID = 2201;
      di.itemID = static_cast<UINT>(i);
      di.itemAction = ODA_DRAWENTIRE;
      di.hwndItem = combo;
      di.hDC = dc;
      di.rcItem = RECT{0, 0, 120, 20};
      SendMessageA(page, WM_DRAWITEM, 2201, reinterpret_cast<LPARAM>(&di));
      // The line is looked for in the bottom row of the item, row 19 of 20.
      const auto* row = static_cast<const uint32_t*>(bits) + 19 * 120;
      int dark = 0;
      // The mask drops the fourth byte, which carries no colour in this format.
      for (int x = 0; x < 120; ++x) dark += (row[x] & 0xFFFFFF) == 0;
      // More than 20 black pixels of 120 count as a line, so a few stray ones from the text do
      // not.
      if (dark > 20) parted.push_back(TextOf(page, 2201) + "|" + std::to_string(i));
    }
    // The bitmap has to leave the device context before it is deleted; a selected bitmap cannot be
    // freed.
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  };
  // The same drawing runs twice, first with the list closed, where nothing may be found, then with
  // it open. Whatever parted holds at the end therefore comes from the open list.
  RunDocument({Page(1), Call(draw), Call([&](HWND page) {
                 EXPECT_TRUE(parted.empty());
                 SendDlgItemMessageA(page, 2201, CB_SHOWDROPDOWN, TRUE, 0);
               }),
               Call(draw), Cancel()},
              in);
  // The sample model lists six papers; the custom size is the sixth.
  ASSERT_EQ(parted.size(), 1u);
  // Indexes count from 0, so the sixth item is 5. Only the part from the bar on is compared, as
  // the text before it depends on the selected paper.
  EXPECT_EQ(parted[0].substr(parted[0].find('|')), "|5");
}

// Pictures of the page and its dialogs: portrait and landscape, a small
// and a large paper, borderless, a user paper, a roll, the open paper list.
TEST_F(PaperPage, Pictures) {
  const papertest::UserPaper card{"My card", 1000, 1500, 1, 0x1};
  const papertest::UserPaper wide{"Wide banner", 2100, 1000, 1, 0x0};
  // One picture: the model, the user papers and the devmode to start from, the steps that lead to
  // the state wanted, and the scripts of the dialogs opened on the way, which may take pictures of
  // their own.
  struct Case {
    const char* name;
    bool paperModel;
    std::vector<papertest::UserPaper> papers;
    std::function<void(tagKVDEVMODE&)> start;
    std::vector<Step> steps;
    std::vector<Script> dialogs;
  } cases[] = {
      {"paper-page", false, {}, [](tagKVDEVMODE&) {}, {}, {}},
      {"paper-landscape", false, {}, [](tagKVDEVMODE&) {}, {Click(2204), Click(2205)}, {}},
      {"paper-small", false, {}, [](tagKVDEVMODE&) {}, {SelectText(2201, "A5 148 x 210 mm"), Click(2219)}, {}},
      {"paper-large", true, {}, [](tagKVDEVMODE& dm) { Prepare(dm, 9); }, {SelectText(2201, "A3 297 x 420 mm")},
       {{KV_TEMPLATE_OUTPAPER, {Golden("outpaper-dialog"), Click(IDOK)}}}},
      {"paper-borderless", true, {}, [](tagKVDEVMODE& dm) { Prepare(dm, 9); }, {WithPageQuality(1), Click(2233)}, {}},
      {"paper-user", false, {card}, [](tagKVDEVMODE&) {}, {SelectText(2201, "My card")}, {}},
      {"paper-roll", true, {}, [](tagKVDEVMODE& dm) { Prepare(dm, 9); }, {SelectText(2202, "Roll paper"), Click(2225)},
       {}},
      {"paper-manual", true, {}, [](tagKVDEVMODE& dm) { Prepare(dm, 9); }, {SelectText(2202, "Manual feed")}, {}},
      {"paper-custom", false, {card, wide}, [](tagKVDEVMODE&) {},
       {SelectText(2201, "User defined size")},
       {{KV_TEMPLATE_USERPAPER, {SelectText(2551, "My card"), Golden("userpaper-dialog"), Click(IDCANCEL)}}}},
      {"paper-custom-inches", false, {card}, [](tagKVDEVMODE&) {}, {SelectText(2201, "User defined size")},
       {{KV_TEMPLATE_USERPAPER, {Click(2567), Type(2552, "Postcard 2"), Golden("userpaper-inches"),
                                 Click(IDCANCEL)}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseModel(c.paperModel);
    // Stored for every case, even when the list is empty, and before the sheet opens and reads
    // them.
    StoreUserPapers(c.papers);
    std::vector<BYTE> in = StoredDevmode();
    // The devmode is a block of bytes; the case changes it in place through the typed view.
    c.start(*reinterpret_cast<tagKVDEVMODE*>(in.data()));
    // The scripts must be waiting before the document runs, because a step that opens a dialog
    // does not return until that dialog has closed.
    for (const Script& d : c.dialogs) OnDialog(d.templateId, d.steps);
    // The Paper page is opened first, since the control ids in the steps belong to it. The picture
    // comes after the case's steps and before Cancel, which closes the sheet.
    std::vector<Step> steps{Page(1)};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    steps.push_back(Golden(c.name));
    steps.push_back(Cancel());
    RunDocument(steps, in);
    // Scripts left over from this case must not answer a dialog of the next one.
    ClearScripts();
  }
}

}  // namespace
