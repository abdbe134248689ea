// The Layout page under scripted users: pages per sheet and their order,
// posters and their tiles, the output size and its ratio, the watermark
// list and the watermark library's dialogs opened from the page; what OK
// and Cancel leave in the devmode and the watermark file, and pictures of
// the page, its dialogs and its preview.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "platform/files/kvpath.h"
#include "ui/pages/kvlayout.h"
#include "ui/pages/tests/paper_fixture.h"

namespace {

using namespace kv::ui;
using papertest::PaperTest;
using papertest::PreviewBench;
using papertest::SelectText;
using papertest::Session;
using papertest::TextOf;

constexpr int kLayout = 2;  // the sheet's page index

// Each test starts with the watermark library and six mark bitmaps in place but no status-monitor
// module. DuplexFollowsTheStatusMonitor relies on that absence, so the tests that need duplex copy
// kvstmi.so in themselves.
class LayoutPage : public PaperTest {
 protected:
  void SetUp() override {
    PaperTest::SetUp();
    // The watermark library and the model's built-in marks beside the data
    // file, as the installer leaves them.
    CopyIn(std::string(KV_TEST_MODULE_DIR) + "/kvmark.so", "kvmark.so");
    // This makes KVWM0.BMP to KVWM5.BMP. The count of six runs through the tests: built-in marks
    // take record indexes 0 to 5, and the first mark a user adds is record 6.
    for (int i = 0; i < 6; ++i) {
      const std::string mark = "KVWM" + std::to_string(i) + ".BMP";
      CopyIn(std::string(KV_TEST_PACKAGE_DIR) + "/" + mark, mark);
    }
  }

  // The records of the printer's watermark file (none when it is missing).
  std::vector<tagWATERSET> Records(PTR_WMHEADER_99* header = nullptr) {
    char path[KV_PATH_MAX];
    // The check is EXPECT and not ASSERT because gtest's fatal checks return without a value,
    // which a function returning a vector cannot do.
    EXPECT_TRUE(Get_WATName2(printer_, path));
    PTR_WMHEADER_99 h{};
    std::vector<tagWATERSET> out;
    // The header starts zeroed. A loaded array holds the built-in records first and the user's
    // after them, so both counts together give its length. The records are copied out before
    // KVUIFree releases the array, and the caller's vector stays valid.
    if (tagWATERSET* r = KVLoadWatRecords(path, &h)) {
      out.assign(r, r + h.BuiltInCount + h.UserCount);
      KVUIFree(r);
    }
    if (header) *header = h;
    return out;
  }
  static std::string Name(const tagWATERSET& r) {
    char name[KV_WATERMARK_NAME_MAX + 2];
    KVWatName(r, name, sizeof name);
    return name;
  }
};

// The state is read when the scripted user reaches this step, not when the list of steps is built,
// so its place among the clicks decides what it sees. Comparing with FALSE turns any nonzero BOOL
// into true before it meets the bool.
Step Enabled(int id, bool on) {
  return Call([id, on](HWND w) { EXPECT_EQ(IsWindowEnabled(GetDlgItem(w, id)) != FALSE, on) << "control " << id; });
}
// IsWindowVisible also needs every parent window to be visible, so a step expecting a shown
// control has to run while its page or dialog is the one on screen.
Step Visible(int id, bool on) {
  return Call([id, on](HWND w) { EXPECT_EQ(IsWindowVisible(GetDlgItem(w, id)) != FALSE, on) << "control " << id; });
}

// A click on tile t of the poster dialog's tile preview.
Step ClickTile(int t) {
  // The tile's place is not hard-coded: the dialog's own preview routine is run on the current
  // settings and reports where it put each tile. The click therefore follows the poster size,
  // whether 2 x 2 or 3 x 3.
  return Call([t](HWND dialog) {
    _CBSTRUC* cb = KVPageRecord(dialog);
    ASSERT_NE(cb, nullptr);
    tagPREVIEWINFO info{};
    DrawPosterPrev2(dialog, cb->lpDevmode, cb->lpInstance, &info);
    const tagMyRect& r = info.rcLPaper[t];
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // The tile rectangles are relative to the preview control, while the dialog receives the click
    // in its own client coordinates. Without this mapping the point would be off by the control's
    // position in the dialog.
    MapWindowPoints(GetDlgItem(dialog, KV_POSTER_PREVIEW), dialog, &p, 1);
    // The message is sent, not posted, so the tile has been handled before the next step runs and
    // two ClickTile steps in a row act one after the other.
    SendMessageA(dialog, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
  });
}

void Landscape(tagKVDEVMODE& dm) { dm.dm.dmOrientation = DMORIENT_LANDSCAPE; }

// Each row sets up a devmode, plays its steps and dialog scripts, and checks the devmode that
// comes out. The unary plus in the checks yields a plain value, so the gtest macros bind their
// references to a temporary and not to the field itself.
TEST_F(LayoutPage, Sessions) {
  const Session sessions[] = {
      {"two pages per sheet", false, [](tagKVDEVMODE&) {}, {Page(kLayout), Click(2436)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         // In these tests layoutMode is 1 for the normal layout, 2 and 3 for two and four pages
         // per sheet, and -1, -2 and -3 for posters of 2 x 2, 3 x 3 and 4 x 4 tiles. The low four
         // bits of layoutFlags hold the page order.
         EXPECT_EQ(+dm.layoutMode, 2);
         EXPECT_EQ(dm.layoutFlags & 0xF, 0);
       }},
      {"two landscape pages are stacked", false, Landscape, {Page(kLayout), Click(2436)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.layoutMode, 2);
         // The same click that gives order 0 on an upright page gives order 2 here, because two
         // landscape pages are placed one above the other.
         EXPECT_EQ(dm.layoutFlags & 0xF, 2);
       }},
      {"four pages per sheet with borders", false, [](tagKVDEVMODE&) {},
       {Page(kLayout), Click(2436), Click(2411), Click(2415)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.layoutMode, 3);
         // Bit 0x100 is the page border. Comparing the whole word also proves that the order bits
         // stayed 0.
         EXPECT_EQ(+dm.layoutFlags, 0x100);
       }},
      {"stacked two pages become four across", false,
       [](tagKVDEVMODE& dm) {
         Landscape(dm);
         dm.layoutMode = 2;
         dm.layoutFlags = 2;
       },
       {Page(kLayout), Click(2411)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.layoutMode, 3);
         // Order 2 belonged to the stacked pair and must not carry over, or the four pages would
         // run down instead of across.
         EXPECT_EQ(dm.layoutFlags & 0xF, 0);
       }},
      {"four pages down from the top right", false, [](tagKVDEVMODE&) {},
       {Page(kLayout), Click(2436), Click(2411), Click(2413)},
       {{KV_TEMPLATE_PAGEORDER,
         {Visible(2455, true), Enabled(2454, true), Click(2453), Click(2455), Click(IDOK)}}},
       {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.layoutMode, 3);
         // The order is made of two bits: 1 starts at the right and 2 runs downwards, so down from
         // the top right is 1 + 2 = 3.
         EXPECT_EQ(dm.layoutFlags & 0xF, 3);
       }},
      {"two pages right to left keep their borders", false,
       [](tagKVDEVMODE& dm) {
         dm.layoutMode = 2;
         dm.layoutFlags = 0x100;
       },
       {Page(kLayout), Click(2413)},
       {{KV_TEMPLATE_PAGEORDER,
         {Visible(2455, false), Enabled(2454, false), Enabled(2453, true), Click(2453), Click(IDOK)}}},
       {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.layoutMode, 2);
         // The dialog replaces only the order bits: 0x100 with order 1 gives 0x101. Writing the
         // order over the whole word would lose the border.
         EXPECT_EQ(+dm.layoutFlags, 0x101);
       }},
      {"a stored order 3 opens as 1 for two upright pages", false,
       [](tagKVDEVMODE& dm) {
         dm.layoutMode = 2;
         // Order 3 asks for right to left and downwards. Two upright pages lie side by side, so
         // the downward part falls away and 3 becomes 1 even though the user only presses OK.
         dm.layoutFlags = 3;
       },
       {Page(kLayout), Click(2413)}, {{KV_TEMPLATE_PAGEORDER, {Click(IDOK)}}}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(dm.layoutFlags & 0xF, 1); }},
      {"the page-order dialog cancelled", false,
       [](tagKVDEVMODE& dm) {
         dm.layoutMode = 3;
         dm.layoutFlags = 0x102;
       },
       {Page(kLayout), Click(2413)}, {{KV_TEMPLATE_PAGEORDER, {Click(2452), Click(IDCANCEL)}}}, {},
       [](const tagKVDEVMODE& dm) {
         // The click on 2452 happened before Cancel, so both the order 2 and the border bit in
         // 0x102 show that the dialog's choice was dropped.
         EXPECT_EQ(+dm.layoutMode, 3);
         EXPECT_EQ(+dm.layoutFlags, 0x102);
       }},
      {"a 3 x 3 poster prints all its tiles", false, [](tagKVDEVMODE& dm) { dm.layoutFlags = 0x100; },
       {Page(kLayout), Click(2436), Click(2426), Visible(2410, false), Visible(2428, true), Click(2428)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.layoutMode, -2);
         // Each tile is one bit, so nine tiles are bits 0 to 8: 0x1FF. The border bit set at the
         // start is cleared, since a poster has no pages to frame.
         EXPECT_EQ(+dm.posterSetting, 0x1FF);
         EXPECT_EQ(dm.layoutFlags & 0x100, 0);
       }},
      {"poster tiles and cut guides", false, [](tagKVDEVMODE&) {},
       {Page(kLayout), Click(2436), Click(2426), Click(2423)},
       {{KV_TEMPLATE_POSTER, {ClickTile(0), ClickTile(3), Click(2953), Click(IDOK)}}}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.layoutMode, -1);
         // A click toggles its tile's bit. From all four tiles, 0xF, tile 0 takes away 0x1 and
         // tile 3 takes away 0x8, which leaves 0x6.
         EXPECT_EQ(+dm.posterSetting, 0x6);
         EXPECT_EQ(+dm.posterFlags, 0x1);
       }},
      {"the middle tile of a 3 x 3 poster, and the last tile stays", false,
       [](tagKVDEVMODE& dm) {
         dm.layoutMode = -2;
         dm.posterSetting = 0x10;
       },
       {Page(kLayout), Click(2423)}, {{KV_TEMPLATE_POSTER, {ClickTile(4), ClickTile(8), Click(2952), Click(IDOK)}}},
       {},
       [](const tagKVDEVMODE& dm) {
         // Only tile 4 (0x10) is selected at first, so the click on it is ignored: a poster keeps
         // at least one tile. The click on tile 8 then adds 0x100, giving 0x110.
         EXPECT_EQ(+dm.posterSetting, 0x110);
         EXPECT_EQ(+dm.posterFlags, 0x2);
       }},
      {"the poster dialog cancelled", false,
       [](tagKVDEVMODE& dm) {
         dm.layoutMode = -1;
         dm.posterSetting = 0xF;
       },
       {Page(kLayout), Click(2423)},
       {{KV_TEMPLATE_POSTER, {ClickTile(1), Click(2953), Click(2952), Click(IDCANCEL)}}}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.layoutMode, -1);
         EXPECT_EQ(+dm.posterSetting, 0xF);
         EXPECT_EQ(+dm.posterFlags, 0);
       }},
      {"fitted onto another paper", true, [](tagKVDEVMODE&) {},
       {Page(kLayout), Click(2431), SelectText(2405, "A5 148 x 210 mm")}, {}, {},
       [](const tagKVDEVMODE& dm) {
         // Bit 0x1 switches the output size on and 0x2 goes with fitting onto a chosen paper; a
         // free ratio shows 0x8 in place of 0x2.
         EXPECT_EQ(dm.outputFlags & 0x3, 0x3);
         EXPECT_EQ(+dm.outputPaper, 11);
         // The ratio is worked out by the page and not typed. From an A4 sheet, 148 mm over 210 mm
         // is about 70 %, the middle of the range accepted here.
         EXPECT_GT(+dm.zoomPercent, 60);
         EXPECT_LT(+dm.zoomPercent, 80);
       }},
      {"a free ratio", false, [](tagKVDEVMODE&) {}, {Page(kLayout), Click(2431), Click(2419), Type(2406, "50")}, {},
       {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.outputFlags & 0x9, 0x9);
         EXPECT_EQ(+dm.zoomPercent, 50);
       }},
      {"a free ratio below the range is applied as 10", false, [](tagKVDEVMODE&) {},
       {Page(kLayout), Click(2431), Click(2419), Type(2406, "5")}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.zoomPercent, 10); }},
      {"a free ratio above the range is applied as 400", false, [](tagKVDEVMODE&) {},
       {Page(kLayout), Click(2431), Click(2419), Type(2406, "900")}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.zoomPercent, 400); }},
      {"the output size switched off again", false,
       [](tagKVDEVMODE& dm) {
         // 9 is the output size switched on (0x1) with a free ratio (0x8). The one click must
         // clear both bits and also bring the ratio back to 100, so that the 50 does not linger in
         // the devmode.
         dm.outputFlags = 9;
         dm.zoomPercent = 50;
       },
       {Page(kLayout), Click(2431)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(dm.outputFlags & 0xF, 0);
         EXPECT_EQ(+dm.zoomPercent, 100);
       }},
      {"a built-in watermark", false, [](tagKVDEVMODE&) {}, {Page(kLayout), Select(2422, 2)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         // Bit 0x1 turns the watermark on and 0x4 goes with a bitmap mark; a text mark has 0x2
         // instead, making 0x3.
         EXPECT_EQ(dm.wmFlags & 0x7, 0x5);
         // Entry 0 of the list is "no watermark", so list entry n stands for record n - 1: entry 2
         // gives index 1.
         EXPECT_EQ(+dm.wmIndex, 1);
         EXPECT_EQ(+dm.wmDensity, 20);
         EXPECT_EQ(+dm.wmColor[0], 255);  // blue, letter B of the model's colours
       }},
      {"no watermark", false,
       [](tagKVDEVMODE& dm) {
         dm.wmFlags = 0x5;
         dm.wmIndex = 2;
       },
       {Page(kLayout), Select(2422, 0), Enabled(2414, false)}, {}, {},
       [](const tagKVDEVMODE& dm) {
         // Choosing no watermark clears just the on bit. The index keeps its 2, so the earlier
         // mark is still known.
         EXPECT_EQ(dm.wmFlags & 0x1, 0);
         EXPECT_EQ(+dm.wmIndex, 2);
       }},
      // The copies are edited on the Paper page (the session starts there)
      // and applied with the Layout page's OK.
      {"copies of 0 are applied as 1", false, [](tagKVDEVMODE&) {}, {Type(2222, "0"), Page(kLayout)}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.dm.dmCopies, 1); }},
      {"one copy", false, [](tagKVDEVMODE& dm) { dm.dm.dmCopies = 5; }, {Type(2222, "1"), Page(kLayout)}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.dm.dmCopies, 1); }},
      {"9999 copies", false, [](tagKVDEVMODE&) {}, {Type(2222, "9999"), Page(kLayout)}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.dm.dmCopies, 9999); }},
      {"10000 copies cannot be typed", false, [](tagKVDEVMODE&) {}, {Type(2222, "10000"), Page(kLayout)}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.dm.dmCopies, 1000); }},
  };
  RunSessions(std::vector<Session>(std::begin(sessions), std::end(sessions)));
}

// The watermark library's dialogs opened from the page: a text mark added,
// its settings changed, and deleted again; each OK writes the file and the
// devmode names the mark the dialog chose.
TEST_F(LayoutPage, WatermarkDialogs) {
  std::vector<BYTE> in = StoredDevmode();
  // The script is registered before the sheet runs, because the dialog opens in the middle of the
  // page's Click(2409) step and is played from there.
  OnDialog(2900, {Click(2868), Type(2902, "Office"), Type(2903, "OFFICE COPY"), Click(2908), Click(IDOK)});
  pagetest::SheetRun run = RunDocument({Page(kLayout), Click(2409), Ok()}, in);
  // Later runs in this test open dialog 2900 again with other steps, so the scripts of the
  // finished run are dropped first.
  ClearScripts();
  ASSERT_EQ(run.answer, IDOK);
  PTR_WMHEADER_99 header{};
  std::vector<tagWATERSET> records = Records(&header);
  ASSERT_EQ(+header.BuiltInCount, 6u);
  // This has to be a fatal check: record 6 is read next and exists only when the user's mark was
  // stored.
  ASSERT_EQ(+header.UserCount, 1u);
  EXPECT_EQ(Name(records[6]), "Office");
  EXPECT_EQ(+records[6].IsBitmap, 0);
  EXPECT_EQ(+records[6].BuiltIn, 0);

  // The new mark chosen and moved to the top left in the settings dialog.
  in = run.out;
  // List entry 7 on the page is record 6, the mark just added. In the settings dialog, entry 1 of
  // 2802 is position code 1, the top left.
  OnDialog(2800, {Select(2802, 1), Click(IDOK)});
  run = RunDocument({Page(kLayout), Select(2422, 7), Click(2414), Ok()}, in);
  ClearScripts();
  ASSERT_EQ(run.answer, IDOK);
  const tagKVDEVMODE& dm = run.Devmode();
  EXPECT_EQ(dm.wmFlags & 0x7, 0x3);
  EXPECT_EQ(+dm.wmIndex, 6);
  records = Records();
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(+records[6].Position, 1);
  EXPECT_EQ(+dm.wmRect[0], 0);
  EXPECT_EQ(+dm.wmRect[1], 0);
  // The devmode carries its own copy of the mark's rectangle. The top left corner is 0, 0, and the
  // right edge has to agree with the record the dialog wrote.
  EXPECT_EQ(+dm.wmRect[2], +records[6].Rect[2]);

  // Deleted: the file holds the built-in marks only.
  in = run.out;
  // The dialog's list 2901 offers the user's marks, so entry 0 is record 6 of the file and not the
  // first built-in mark.
  OnDialog(2900, {Select(2901, 0), Click(2910), Click(IDOK)});
  run = RunDocument({Page(kLayout), Click(2409), Ok()}, in);
  ClearScripts();
  ASSERT_EQ(run.answer, IDOK);
  Records(&header);
  EXPECT_EQ(+header.UserCount, 0u);

  // A cancelled dialog leaves the file alone.
  const std::string before = uitest::ReadFile(kv::MapPath(WinPath("kvwater.wat").c_str()));
  // The mark is fully entered and taken with 2908 before Cancel, so an unchanged file shows that
  // writing waits for the dialog's OK.
  OnDialog(2900, {Click(2868), Type(2902, "Later"), Type(2903, "LATER"), Click(2908), Click(IDCANCEL)});
  run = RunDocument({Page(kLayout), Click(2409), Cancel()}, in);
  ClearScripts();
  EXPECT_EQ(uitest::ReadFile(kv::MapPath(WinPath("kvwater.wat").c_str())), before);
}

// The files of the user's marks follow the stored records: a mark's old
// files go only once the records that no longer name them are written; when
// the watermark file cannot be written, the file, its marks' files and the
// devmode stay as they were and what the dialog made is removed.
TEST_F(LayoutPage, WatermarkFilesFollowTheStoredRecords) {
  char wat[KV_PATH_MAX];
  ASSERT_TRUE(Get_WATName2(printer_, wat));
  std::vector<BYTE> in = StoredDevmode();
  OnDialog(2900, {Click(2868), Type(2902, "Office"), Type(2903, "OFFICE"), Click(2908), Click(IDOK)});
  in = RunDocument({Page(kLayout), Click(2409), Ok()}, in).out;
  ClearScripts();
  std::vector<tagWATERSET> records = Records();
  ASSERT_EQ(records.size(), 7u);
  // The path fields have a fixed size, and strnlen stops at their end, so a path that fills the
  // whole field is read without running past it.
  auto source = [](const tagWATERSET& r) { return std::string(r.Source, strnlen(r.Source, sizeof r.Source)); };
  auto thumb = [](const tagWATERSET& r) { return std::string(r.Thumb, strnlen(r.Thumb, sizeof r.Thumb)); };
  auto exists = [](const std::string& f) { return GetFileAttributesA(f.c_str()) != INVALID_FILE_ATTRIBUTES; };
  // This keeps everything up to and including the last backslash, so a search pattern can be
  // appended directly. The marks' files are looked for in the folder that the stored record itself
  // names.
  const std::string folder = source(records[6]).substr(0, source(records[6]).rfind('\\') + 1);
  auto markFiles = [&]() {
    std::vector<std::string> out;
    for (const char* pattern : {"*.WBF", "*.SWB"}) {
      WIN32_FIND_DATAA fd;
      HANDLE f = FindFirstFileA((folder + pattern).c_str(), &fd);
      // A pattern without a match gives INVALID_HANDLE_VALUE, which must not reach FindClose. The
      // loop goes on, so files of the other pattern still count.
      if (f == INVALID_HANDLE_VALUE) continue;
      do out.push_back(fd.cFileName);
      while (FindNextFileA(f, &fd));
      FindClose(f);
    }
    // The search promises no order across file systems, and two lists taken at different times are
    // compared for equality, hence the sort.
    std::sort(out.begin(), out.end());
    return out;
  };
  // The file held open without write sharing cannot be written.
  auto blocked = [&](bool on) {
    // Other openers may still read the file, so the dialog and Records() work as usual, while an
    // attempt to open it for writing meets a sharing violation.
    return on ? CreateFileA(wat, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr) : nullptr;
  };
  // The order of the cases matters. Each change is first tried against the blocked file and then
  // with writing allowed, from the same start; the final case deletes the mark that the other
  // three need.
  struct Case {
    const char* what;
    bool writable;
    std::vector<Step> steps;
    size_t records;  // in the file afterwards
  } cases[] = {
      {"a new text, not stored", false, {Select(2901, 0), Type(2903, "OTHER"), Click(2908), Click(IDOK)}, 7},
      {"a new text", true, {Select(2901, 0), Type(2903, "OTHER"), Click(2908), Click(IDOK)}, 7},
      {"deleted, not stored", false, {Select(2901, 0), Click(2910), Click(IDOK)}, 7},
      {"deleted", true, {Select(2901, 0), Click(2910), Click(IDOK)}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    records = Records();
    // This is a copy because the vector is loaded again after the run, and the old file names are
    // needed then to see that those files are gone.
    const tagWATERSET old = records.back();
    const std::vector<std::string> filesBefore = markFiles();
    const std::string fileBefore = uitest::ReadFile(kv::MapPath(wat));
    kv::msgbox::Clear();
    // The failed write shows a message box, which would otherwise wait for a user. Clearing the
    // records just before makes sure that the message found later belongs to this case.
    kv::msgbox::ScriptAnswers({IDOK});
    OnDialog(2900, c.steps);
    // The hold begins after the file's content has been noted and ends right after the run, so it
    // covers exactly the dialog's attempt to store and leaves the next case free to write.
    HANDLE hold = blocked(!c.writable);
    pagetest::SheetRun run = RunDocument({Page(kLayout), Click(2409), Ok()}, in);
    if (hold) CloseHandle(hold);
    ClearScripts();
    // The sheet still ends with OK when the watermark file could not be written; the failure is
    // reported by the message box alone.
    ASSERT_EQ(run.answer, IDOK);
    records = Records();
    ASSERT_EQ(records.size(), c.records);
    if (!c.writable) {
      EXPECT_EQ(uitest::ReadFile(kv::MapPath(wat)), fileBefore);
      EXPECT_EQ(markFiles(), filesBefore);
      bool told = false;
      for (const kv::msgbox::Record& r : kv::msgbox::Records()) told = told || r.text == "Open Error For Read .Wat";
      EXPECT_TRUE(told);
      // The next case starts from the same devmode, since nothing was stored and "in" is advanced
      // only after a successful write.
      continue;
    }
    // The old mark's files are gone; the new record's files are there.
    EXPECT_FALSE(exists(source(old)));
    EXPECT_FALSE(exists(thumb(old)));
    if (c.records == 7) {
      // A changed text gets files under new names. The old ones are therefore intact until the
      // records are written, which is what lets a failed write leave them in place.
      EXPECT_NE(source(records[6]), source(old));
      EXPECT_TRUE(exists(source(records[6])));
      EXPECT_TRUE(exists(thumb(records[6])));
    }
    in = run.out;
  }
  // The built-in marks' bitmaps are never touched.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(exists(WinPath("KVWM" + std::to_string(i) + ".BMP")));
}

// Duplex and booklet printing are offered only when a status monitor serves
// the printer: the page asks the printer's status-monitor information
// module, which only an installed monitor brings.
TEST_F(LayoutPage, DuplexFollowsTheStatusMonitor) {
  // The case without a monitor has to come first, because the module copied in for the second pass
  // stays in the folder.
  for (bool monitor : {false, true}) {
    SCOPED_TRACE(monitor ? "with a status monitor" : "without a status monitor");
    if (monitor) CopyIn(std::string(KV_TEST_MODULE_DIR) + "/kvstmi.so", "kvstmi.so");
    // 2434 and 2435 start disabled even with a monitor. They depend on duplex being switched on,
    // which the click on 2433 added below does.
    std::vector<Step> steps{Page(kLayout), Enabled(2433, monitor), Enabled(2434, false), Enabled(2435, false)};
    if (monitor)
      for (Step s : {Click(2433), Enabled(2434, true), Enabled(2435, true), Click(2435), Golden("layout-booklet")})
        steps.push_back(s);
    steps.push_back(Ok());
    pagetest::SheetRun run = RunDocument(steps, StoredDevmode());
    ASSERT_EQ(run.answer, IDOK);
    const tagKVDEVMODE& dm = run.Devmode();
    // In the pass without a monitor no duplex control is clicked, so both values must stay off. In
    // the other pass 2433 switches duplex on and 2435 sets the booklet bit 0x1.
    EXPECT_EQ(dm.dm.dmDuplex != DMDUP_SIMPLEX, monitor);
    EXPECT_EQ((dm.duplexFlags & 0x1) != 0, monitor);
  }
}

// The source rules: a source without layouts forces the normal layout, one
// without output size switches it off.
// Switching duplex on takes the duplex direction from the binding side (top:
// dmDuplex 2; left or right: 3), and the side survives the settings being
// read again, which holds a side to the direction it goes with.
TEST_F(LayoutPage, DuplexFollowsTheBindingSideAndKeepsIt) {
  // Without this module 2433 stays disabled and duplex could not be switched on.
  CopyIn(std::string(KV_TEST_MODULE_DIR) + "/kvstmi.so", "kvstmi.so");
  const struct {
    const char* what;
    WORD side;
    SHORT duplex;
  } cases[] = {{"left", 0, 3}, {"right", 1, 3}, {"top", 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> in = StoredDevmode();
    reinterpret_cast<tagKVDEVMODE*>(in.data())->bindingEdge = c.side;
    pagetest::SheetRun run = RunDocument({Page(kLayout), Click(2433), Ok()}, in);
    ASSERT_EQ(run.answer, IDOK);
    EXPECT_EQ(run.Devmode().dm.dmDuplex, c.duplex);
    EXPECT_EQ(+run.Devmode().bindingEdge, +c.side);
    // The second run changes nothing on the page. It feeds the first result through reading and
    // storing once more, which would expose a side that is reset to fit the duplex direction.
    pagetest::SheetRun again = RunDocument({Page(kLayout), Ok()}, run.out);
    ASSERT_EQ(again.answer, IDOK);
    EXPECT_EQ(again.Devmode().dm.dmDuplex, c.duplex);
    EXPECT_EQ(+again.Devmode().bindingEdge, +c.side) << "the side read again";
  }
}

TEST_F(LayoutPage, SourceRules) {
  std::vector<BYTE> in = StoredDevmode();
  auto& start = *reinterpret_cast<tagKVDEVMODE*>(in.data());
  // A 3 x 3 poster with all tiles and an output size fitted to a paper are set at the start, so
  // that both rules have something to undo.
  start.layoutMode = -2;
  start.posterSetting = 0x1FF;
  start.outputFlags = 3;
  pagetest::SheetRun run = RunDocument(
      {Page(kLayout), WithPage([](HWND page, _CBSTRUC* cb) {
         // The manual feed of the sample model takes no output size.
         cb->lpDevmode->binIndex = 1;
         cb->lpInstance->bins[1].flags |= KVBIN_NO_LAYOUT;
         // The source was changed in the devmode directly, not by a choice in a list, so the page
         // has to be told to apply the source's rules. The call updates the controls and the
         // devmode together.
         CheckBin2(page, cb->lpDevmode, cb->lpInstance);
         EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 2436)));
         EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 2428)));
         EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 2431)));
         EXPECT_EQ(SendDlgItemMessageA(page, 2417, BM_GETCHECK, 0, 0), BST_CHECKED);
       }),
       Ok()},
      in);
  ASSERT_EQ(run.answer, IDOK);
  EXPECT_EQ(+run.Devmode().layoutMode, 1);
  EXPECT_EQ(run.Devmode().outputFlags & 0xF, 0);
}

// Pictures of the page in each layout, of its dialogs and of the preview
// with watermarks and posters.
TEST_F(LayoutPage, Pictures) {
  struct Case {
    const char* name;
    std::function<void(tagKVDEVMODE&)> start;
    std::vector<Step> steps;
    std::vector<Script> dialogs;
  } cases[] = {
      {"layout-page", [](tagKVDEVMODE&) {}, {}, {}},
      {"layout-two-up", [](tagKVDEVMODE&) {}, {Click(2436)}, {}},
      {"layout-four-up", [](tagKVDEVMODE&) {}, {Click(2436), Click(2411), Click(2415)},
       {}},
      {"layout-four-up-order", [](tagKVDEVMODE& dm) { dm.layoutMode = 3; }, {Click(2413)},
       {{KV_TEMPLATE_PAGEORDER, {Click(2454), Golden("pageorder-four"), Click(IDOK)}}}},
      {"layout-two-up-order", [](tagKVDEVMODE& dm) { dm.layoutMode = 2; }, {Click(2413)},
       {{KV_TEMPLATE_PAGEORDER, {Click(2453), Golden("pageorder-two"), Click(IDOK)}}}},
      {"layout-poster", [](tagKVDEVMODE&) {}, {Click(2436), Click(2426), Click(2423)},
       {{KV_TEMPLATE_POSTER, {ClickTile(1), Click(2953), Golden("poster-dialog"), Click(IDOK)}}}},
      {"layout-poster-3x3", [](tagKVDEVMODE& dm) { dm.layoutMode = -2; dm.posterSetting = 0x1FF; }, {Click(2423)},
       {{KV_TEMPLATE_POSTER, {ClickTile(4), Click(2952), Golden("poster-dialog-3x3"), Click(IDOK)}}}},
      {"layout-fit", [](tagKVDEVMODE&) {}, {Click(2431), SelectText(2405, "A5 148 x 210 mm")}, {}},
      {"layout-free-ratio", [](tagKVDEVMODE&) {},
       {Click(2431), Click(2419), Type(2406, "70"), Call([](HWND page) { SetFocus(GetDlgItem(page, 2405)); })}, {}},
      {"layout-watermark", [](tagKVDEVMODE&) {}, {Select(2422, 1)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> in = StoredDevmode();
    c.start(*reinterpret_cast<tagKVDEVMODE*>(in.data()));
    // Dialog pictures are taken inside these scripts, before the dialog closes. The page's own
    // picture comes after all the case's steps, and so shows what the dialogs left behind.
    for (const Script& d : c.dialogs) OnDialog(d.templateId, d.steps);
    std::vector<Step> steps{Page(kLayout)};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    steps.push_back(Golden(c.name));
    steps.push_back(Cancel());
    RunDocument(steps, in);
    ClearScripts();
  }
}

// Pictures of the page preview alone: each order of four pages per sheet,
// posters with cut guides, a booklet, and built-in and text watermarks at
// several places and angles.
TEST_F(LayoutPage, PreviewPictures) {
  // The watermark file with a text mark of the user's, made in the
  // add/delete dialog, and a copy of it turned flat in the settings dialog.
  std::vector<BYTE> in = StoredDevmode();
  OnDialog(2900, {Click(2868), Type(2902, "Office"), Type(2903, "OFFICE"), Click(2908), Click(2868),
                  Type(2902, "Flat"), Type(2903, "FLAT"), Click(2908), Click(IDOK)});
  // Cancelling the sheet discards the devmode but not the marks: the add/delete dialog wrote the
  // watermark file at its own OK, so both new marks are there for the next run.
  RunDocument({Page(kLayout), Click(2409), Cancel()}, in);
  ClearScripts();
  OnDialog(2800, {Type(2835, "0"), Click(IDOK)});
  in = RunDocument({Page(kLayout), Select(2422, 8), Click(2414), Ok()}, in).out;
  ClearScripts();
  // Six built-in marks and two new ones: "Office" is record 6 and "Flat" is record 7, chosen above
  // as list entry 8. The text cases below use these indexes.
  ASSERT_EQ(Records().size(), 8u);

  // A record's place (position code) in the file.
  auto place = [this](int index, SHORT position) {
    PTR_WMHEADER_99 header{};
    std::vector<tagWATERSET> records = Records(&header);
    ASSERT_LT(static_cast<size_t>(index), records.size());
    records[static_cast<size_t>(index)].Position = position;
    char path[KV_PATH_MAX];
    ASSERT_TRUE(Get_WATName2(printer_, path));
    ASSERT_TRUE(KVWriteWatFile(path, &header, records.data(), static_cast<INT>(records.size())));
  };
  auto mark = [](tagKVDEVMODE& dm, WORD index, WORD flags, WORD density) {
    dm.wmFlags = flags;
    dm.wmIndex = index;
    dm.wmSize = 50;
    dm.wmDensity = density;
    dm.wmRatio = 0;
  };
  struct Case {
    const char* name;
    std::function<void()> file;
    std::function<void(tagKVDEVMODE&)> set;
  } cases[] = {
      {"preview-layout-one-up", [] {}, [](tagKVDEVMODE&) {}},
      {"preview-layout-two-up-right-to-left", [] {},
       [](tagKVDEVMODE& dm) {
         dm.layoutMode = 2;
         dm.layoutFlags = 1;
       }},
      {"preview-layout-four-up-0", [] {}, [](tagKVDEVMODE& dm) { dm.layoutMode = 3; }},
      {"preview-layout-four-up-1", [] {},
       [](tagKVDEVMODE& dm) {
         dm.layoutMode = 3;
         dm.layoutFlags = 0x101;
       }},
      {"preview-layout-four-up-2", [] {},
       [](tagKVDEVMODE& dm) {
         dm.layoutMode = 3;
         dm.layoutFlags = 2;
       }},
      {"preview-layout-four-up-3", [] {},
       [](tagKVDEVMODE& dm) {
         dm.layoutMode = 3;
         dm.layoutFlags = 0x103;
       }},
      {"preview-poster-2x2-guides", [] {},
       [](tagKVDEVMODE& dm) {
         dm.layoutMode = -1;
         dm.posterSetting = 0x9;
         dm.posterFlags = 1;
       }},
      {"preview-poster-3x3-guides", [] {},
       [](tagKVDEVMODE& dm) {
         dm.layoutMode = -2;
         // 0x1EF is 0x1FF without 0x10, so the middle tile is left out; 0x9 in the case before
         // selects just tiles 0 and 3, two opposite corners.
         dm.posterSetting = 0x1EF;
         dm.posterFlags = 1;
       }},
      {"preview-poster-4x4", [] {},
       [](tagKVDEVMODE& dm) {
         dm.layoutMode = -3;
         dm.posterSetting = 0xFFFF;
       }},
      {"preview-booklet", [] {},
       [](tagKVDEVMODE& dm) {
         dm.dm.dmDuplex = DMDUP_VERTICAL;
         dm.duplexFlags = 1;
         dm.bindingEdge = 0;
       }},
      {"preview-mark-centre", [&] { place(1, 0); }, [&](tagKVDEVMODE& dm) { mark(dm, 1, 0x5, 20); }},
      {"preview-mark-top-left", [&] { place(2, 1); }, [&](tagKVDEVMODE& dm) { mark(dm, 2, 0x5, 60); }},
      {"preview-mark-bottom-right-two-up", [&] { place(3, 8); },
       [&](tagKVDEVMODE& dm) {
         mark(dm, 3, 0x5, 100);
         dm.layoutMode = 2;
       }},
      {"preview-mark-text-turned", [] {}, [&](tagKVDEVMODE& dm) { mark(dm, 6, 0x3, 100); }},
      {"preview-mark-text-flat-poster", [] {},
       [&](tagKVDEVMODE& dm) {
         mark(dm, 7, 0x3, 100);
         dm.layoutMode = -1;
         dm.posterSetting = 0xF;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is put in order before the bench exists, and each case gets a fresh bench, so no
    // layout or mark of an earlier picture carries over.
    c.file();
    PreviewBench bench(printer_);
    ASSERT_TRUE(bench.Ok());
    bench.data.printer = printer_;
    bench.data.watBuiltInCount = 6;
    c.set(bench.dm);
    // Settling comes after the case's fields are set and before rendering, so that the preview is
    // drawn from the final settings.
    bench.Settle();
    if (bench.dm.wmFlags & 1) SetDefaultMarkColor(nullptr, &bench.dm, &bench.data);
    kv::raster::Bitmap picture = bench.Render();
    EXPECT_GOLDEN(c.name, picture.View());
    // The picture check is not fatal, so the mark's bitmap is released even when the picture
    // differs. It must happen here, while the bench that holds the data is alive.
    UnLoadWaterBitmap(&bench.dm, &bench.data);
  }
}

}  // namespace
