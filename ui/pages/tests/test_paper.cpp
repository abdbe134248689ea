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
using papertest::TextOf;
using papertest::WithPagePreset;
using papertest::WithPageQuality;

class PaperPage : public PaperTest {};

// What the devmode holds after a session that was ended with OK.
using Check = std::function<void(const tagKVDEVMODE&)>;

struct Session {
  const char* what;
  bool paperModel;
  std::function<void(tagKVDEVMODE&)> start;  // the caller's devmode
  std::vector<Step> steps;                   // on the Paper page
  std::vector<Script> dialogs;               // modal dialogs opened on the way
  std::vector<int> answers;                  // of the message boxes
  Check check;
  std::vector<std::string> messages = {};    // texts (their beginnings) of the boxes shown
};

void Prepare(tagKVDEVMODE& dm, SHORT paper) {
  dm.dm.dmPaperSize = paper;
  dm.outputPaper = static_cast<WORD>(paper);
}

TEST_F(PaperPage, Sessions) {
  const Session sessions[] = {
      {"a small paper", true, [](tagKVDEVMODE& dm) { Prepare(dm, 9); },
       {SelectText(2201, "A5 148 x 210 mm")}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.dm.dmPaperSize, 11);
         EXPECT_EQ(dm.outputPaper, 11);
         EXPECT_EQ(dm.paperIndex, 2);
         EXPECT_EQ(dm.dm.dmPaperWidth, 1480);
         EXPECT_EQ(dm.dm.dmPaperLength, 2099);
         EXPECT_EQ(dm.dm.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH), DM_PAPERWIDTH | DM_PAPERLENGTH);
         EXPECT_EQ(dm.paperWidthDots, 2098);
         EXPECT_EQ(dm.paperLengthDots, 2976);
         EXPECT_EQ(dm.docPrintWidth, 2098 - 84);
         EXPECT_EQ(dm.outputFlags, 0);
       }},
      {"a large paper fitted onto A4", true, [](tagKVDEVMODE& dm) { Prepare(dm, 1); },
       {SelectText(2201, "A3 297 x 420 mm")},
       {{KV_TEMPLATE_OUTPAPER, {SelectText(2252, "A4 210 x 297 mm"), Click(IDOK)}}}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.dm.dmPaperSize, 8);
         EXPECT_EQ(dm.outputPaper, 9);
         EXPECT_EQ(dm.outputFlags, 3);
         EXPECT_EQ(dm.zoomPercent, 69);
         EXPECT_EQ(dm.docPrintWidth, 4209);  // the whole document paper is scaled
         EXPECT_EQ(dm.outputPrintWidth, 2976 - 84);
       }},
      {"the output paper dialog cancelled", true, [](tagKVDEVMODE& dm) { Prepare(dm, 1); },
       {SelectText(2201, "A3 297 x 420 mm")}, {{KV_TEMPLATE_OUTPAPER, {Click(IDCANCEL)}}}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.dm.dmPaperSize, 1);
         EXPECT_EQ(dm.paperIndex, 1);
         EXPECT_EQ(dm.outputPaper, 1);
         EXPECT_EQ(dm.outputFlags, 0);
       }},
      {"OK in the output paper dialog without a choice keeps the output paper", true,
       [](tagKVDEVMODE& dm) { Prepare(dm, 1); }, {SelectText(2201, "A3 297 x 420 mm")},
       {{KV_TEMPLATE_OUTPAPER,
         {Call([](HWND d) { SendDlgItemMessageA(d, 2252, CB_SETCURSEL, static_cast<WPARAM>(-1), 0); }),
          Click(IDOK)}}},
       {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.dm.dmPaperSize, 8);
         EXPECT_EQ(dm.outputPaper, 1);
         EXPECT_EQ(dm.outputFlags, 3);
       }},
      {"the manual feed locks collation and reverse order off", true,
       [](tagKVDEVMODE& dm) {
         Prepare(dm, 9);
         dm.dm.dmCollate = DMCOLLATE_TRUE;
         dm.sourceOption = 1;
       },
       {SelectText(2202, "Manual feed"), Call([](HWND page) {
          EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 2219)));
          EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 2220)));
          // Only what the manual feed takes directly is offered.
          EXPECT_EQ(SendDlgItemMessageA(page, 2201, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                        reinterpret_cast<LPARAM>("A3 297 x 420 mm")),
                    CB_ERR);
        })},
       {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.dm.dmDefaultSource, 4);
         EXPECT_EQ(dm.binIndex, papertest::kManual);
         EXPECT_EQ(dm.dm.dmCollate, DMCOLLATE_FALSE);
         EXPECT_EQ(dm.sourceOption, 0);
       }},
      {"a source that cannot feed the paper chooses the first one it can", true,
       [](tagKVDEVMODE& dm) { Prepare(dm, 1); }, {SelectText(2202, "Roll paper")}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.dm.dmDefaultSource, 256);
         EXPECT_EQ(dm.dm.dmPaperSize, 280);
         EXPECT_EQ(dm.sourceFlags & 0x1, 1);
         EXPECT_EQ(dm.rotate180, 0);
         EXPECT_EQ(dm.layoutMode, 1);
       }},
      {"borderless printing switches to the twin source", true,
       [](tagKVDEVMODE& dm) { Prepare(dm, 9); },
       {WithPageQuality(1), Click(2233)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.dm.dmDefaultSource, 259);
         EXPECT_EQ(dm.binIndex, papertest::kFeederEdges);
         EXPECT_EQ(dm.sourceFlags & 0x4, 0x4);
         EXPECT_EQ(dm.physMargin[0], 0);
         EXPECT_EQ(dm.physMargin[1], 0);
       },
       {"The printer prints a little beyond the edges"}},
      {"and back without a message", true,
       [](tagKVDEVMODE& dm) { Prepare(dm, 9); },
       {WithPageQuality(1), Click(2233), Click(2233)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.dm.dmDefaultSource, 7);
         EXPECT_EQ(dm.sourceFlags & 0x4, 0);
       },
       {"The printer prints a little beyond the edges"}},
      {"borderless refused by the weaving", true, [](tagKVDEVMODE& dm) { Prepare(dm, 9); },
       {WithPageQuality(0), Click(2233), Call([](HWND page) { EXPECT_FALSE(IsDlgButtonChecked(page, 2233)); })}, {},
       {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.dm.dmDefaultSource, 7);
         EXPECT_EQ(dm.sourceFlags & 0x4, 0);
       },
       {"<<Plain paper/360 dpi/Weaving: off>>\nThese settings cannot be printed to all four edges."}},
      {"borderless refused by the media", true, [](tagKVDEVMODE& dm) { Prepare(dm, 9); },
       {WithPagePreset(1), Click(2233)}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(dm.dm.dmDefaultSource, 7); },
       {"<<Photo paper>>\nThis media cannot be printed to all four edges."}},
      {"landscape and turned", false, [](tagKVDEVMODE&) {}, {Click(2204), Click(2205)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.dm.dmOrientation, DMORIENT_LANDSCAPE);
         EXPECT_EQ(dm.rotate180, 1);
       }},
      {"the maximum area, asked once", false, [](tagKVDEVMODE&) {}, {Click(2207), Click(2207)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.sourceFlags & 0x10, 0x10);
         EXPECT_EQ(dm.physMargin[0], 18);
       },
       {"The maximum printable area"}},
      {"centred", false, [](tagKVDEVMODE&) {}, {Click(2208)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.marginMode, 2);
         EXPECT_EQ(dm.physMargin[0], dm.physMargin[2]);
         EXPECT_EQ(dm.physMargin[1], dm.physMargin[3]);
       }},
      {"copies with leading zeros", false, [](tagKVDEVMODE&) {},
       {Type(2222, "00012"), Call([](HWND page) { EXPECT_EQ(TextOf(page, 2222), "12"); })}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(dm.dm.dmCopies, 12); }},
      {"copies of 0 become 1 when the field is left", false, [](tagKVDEVMODE&) {},
       {Type(2222, "0"), Click(2219), Call([](HWND page) { EXPECT_EQ(TextOf(page, 2222), "1"); })}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.dm.dmCopies, 1);
         EXPECT_EQ(dm.dm.dmCollate, DMCOLLATE_TRUE);
       }},
      {"copies of 10000 are refused as they are typed", false, [](tagKVDEVMODE&) {},
       {Type(2222, "10000"), Call([](HWND page) { EXPECT_EQ(TextOf(page, 2222), "1000"); })}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(dm.dm.dmCopies, 1000); }},
      {"copies of 0 applied without leaving the field", false, [](tagKVDEVMODE&) {}, {Type(2222, "0")}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(dm.dm.dmCopies, 1); }},
      {"copies by the arrows", false, [](tagKVDEVMODE&) {}, {Scroll(2223, 1), Scroll(2223, 1), Scroll(2223, 0)}, {},
       {}, [](const tagKVDEVMODE& dm) { EXPECT_EQ(dm.dm.dmCopies, 2); }},
      {"reverse order", false, [](tagKVDEVMODE&) {}, {Click(2220)}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(dm.sourceOption, 1); }},
      {"roll options", true, [](tagKVDEVMODE& dm) { Prepare(dm, 9); },
       {SelectText(2202, "Roll paper"), Click(2225), Click(2227), Call([](HWND page) {
          EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, 2224)));
          EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 2216)));
          EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, 2232)));
          EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 2228)));
        })},
       {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.sourceFlags & 0x381, 0x281);
       }},
  };
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.what);
    if (s.paperModel) UsePaperModel();
    std::vector<BYTE> in = StoredDevmode();
    s.start(*reinterpret_cast<tagKVDEVMODE*>(in.data()));
    kv::msgbox::Clear();
    kv::msgbox::ScriptAnswers(s.answers);
    for (const Script& d : s.dialogs) OnDialog(d.templateId, d.steps);
    std::vector<Step> steps{Page(1)};
    steps.insert(steps.end(), s.steps.begin(), s.steps.end());
    steps.push_back(Ok());
    pagetest::SheetRun run = RunDocument(steps, in);
    EXPECT_EQ(run.answer, IDOK);
    ASSERT_TRUE(run.Written());
    s.check(run.Devmode());
    std::vector<kv::msgbox::Record> shown = kv::msgbox::Records();
    ASSERT_EQ(shown.size(), s.messages.size());
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].text.rfind(s.messages[i], 0), 0u) << shown[i].text;
    // The same steps ended with Cancel leave the caller's devmode alone.
    for (const Script& d : s.dialogs) OnDialog(d.templateId, d.steps);
    steps.back() = Cancel();
    run = RunDocument(steps, in);
    EXPECT_EQ(run.answer, IDCANCEL);
    EXPECT_FALSE(run.Written());
    ClearScripts();
  }
}

TEST_F(PaperPage, Pictures) {
  std::vector<BYTE> in = StoredDevmode();
  RunDocument({Page(1), Golden("paper-page"), Cancel()}, in);
}

}  // namespace
