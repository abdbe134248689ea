// The add/delete dialog through the module's entry: adding, replacing and
// deleting the user's marks, the files made and deleted, the refusals, and
// the tooltip slots.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include <commctrl.h>

#include "platform/base/kvmsgbox_control.h"
#include "platform/testing/kvtest_modules.h"
#include "watermark/dialogs.h"
#include "watermark/tests/dialog_fixture.h"

namespace {

using namespace kv::mark;
using namespace kv::mark::test;
using namespace kv::ui;

class AddDelete : public DialogTest {};

TEST_F(AddDelete, AddsATextMarkWithItsFiles) {
  // 2908 takes the typed name and text as a new mark while the dialog stays open, and OK then
  // returns the records. The new mark goes after the built-in one and becomes the selected one, so
  // selected moves from 0 to 1.
  auto a = Run(false, {BuiltInRecord(0, "Confidential")}, 0,
               {Type(2902, "Draft"), Type(2903, "DRAFT COPY"), Click(2908), Click(IDOK)});
  ASSERT_TRUE(a.returned);
  ASSERT_EQ(a.count, 2);
  EXPECT_EQ(a.selected, 1);
  const tagWATERSET& r = a.records[1];
  // The unary plus passes a copy of the field; the gtest macros would otherwise bind a reference
  // to a member of the record.
  EXPECT_EQ(+r.Index, 1);
  EXPECT_EQ(+r.BuiltIn, 0);
  EXPECT_EQ(+r.IsBitmap, 0);
  EXPECT_EQ(RecName(r), "Draft");
  EXPECT_EQ(RecText(r), "DRAFT COPY");
  EXPECT_EQ(+r.Density, 20);
  EXPECT_EQ(+r.Flags, 1);
  EXPECT_EQ(r.Color[2], 255);
  EXPECT_DOUBLE_EQ(+r.Angle, -0.5235987755982989);
  // The nine characters are the folder and the prefix; the rest of the name differs from file to
  // file.
  EXPECT_EQ(RecSource(r).substr(0, 9), "C:\\wm\\WAT");
  EXPECT_TRUE(WinFileExists(RecSource(r)));
  EXPECT_TRUE(WinFileExists(RecThumb(r)));
  EXPECT_EQ(+r.SourceSize, static_cast<LONG>(ReadWinFile(RecSource(r)).size()));
  EXPECT_GT(+r.Rect[2], +r.Rect[0]);
  EXPECT_GT(+r.Rect[3], +r.Rect[1]);
  // The caller's built-in record comes back unchanged.
  EXPECT_EQ(RecName(a.records[0]), "Confidential");
}

// Returns bare names in a set, so two snapshots compare without regard to listing order. Only
// names are compared: a file rewritten under the same name would go unnoticed. No match gives an
// empty set.
std::set<std::string> Files(const char* pattern) {
  std::set<std::string> out;
  WIN32_FIND_DATAA fd;
  HANDLE f = FindFirstFileA(pattern, &fd);
  if (f == INVALID_HANDLE_VALUE) return out;
  do out.insert(fd.cFileName);
  while (FindNextFileA(f, &fd));
  FindClose(f);
  return out;
}

TEST_F(AddDelete, CancelDeletesWhatItMade) {
  const std::set<std::string> before = Files("C:\\wm\\*");
  // Counted from inside the script, while the dialog is open. Comparing only before and after
  // would also pass if no file had ever been made.
  size_t during = 0;
  auto a = Run(false, {BuiltInRecord(0, "Confidential")}, 0,
               {Type(2902, "Draft"), Type(2903, "DRAFT"), Click(2908),
                Call([&](HWND) { during = Files("C:\\wm\\*").size(); }), Click(IDCANCEL)});
  EXPECT_FALSE(a.returned);
  EXPECT_EQ(a.count, 1);  // untouched
  EXPECT_EQ(during, before.size() + 2);  // a ".WBF" and its thumbnail
  EXPECT_EQ(Files("C:\\wm\\*"), before);
}

TEST_F(AddDelete, AddsABitmapMark) {
  BmpShape s;
  s.width = 64;
  s.height = 64;
  // The comma expression makes the folder before WriteWinFile runs, which cannot create one.
  WriteWinFile("C:\\pics\\logo.bmp", (MakeWinFolder("C:\\pics"), MakeBmp(s)));
  // OK is clicked without 2908 first: a filled-in name and path are taken at OK as well. 2869
  // switches to bitmap marks, where 2903 holds a path rather than a text, so Text stays empty
  // below.
  auto a = Run(false, {BuiltInRecord(0, "Confidential")}, -1,
               {Click(2869), Type(2902, "Logo"), Type(2903, "C:\\pics\\logo.bmp"), Click(IDOK)}, 10, 0, true, 1000,
               2000);
  ASSERT_TRUE(a.returned);
  ASSERT_EQ(a.count, 2);
  const tagWATERSET& r = a.records[1];
  EXPECT_EQ(+r.IsBitmap, 1);
  EXPECT_EQ(RecSource(r), "C:\\pics\\logo.bmp");
  // The thumbnail takes the picture's base name but goes to the marks' folder; the picture itself
  // stays where the user has it.
  EXPECT_EQ(RecThumb(r), "C:\\wm\\logo.SWB");
  EXPECT_TRUE(WinFileExists(RecThumb(r)));
  EXPECT_EQ(RecText(r), "");
  EXPECT_EQ(a.selected, 1);
}

TEST_F(AddDelete, DeletingMarksBeforeTheChosenOneMovesItDown) {
  // The list shows the user's marks only, so entry 0 is A, and after its deletion B. Each deletion
  // takes one place from the chosen record: 3 becomes 2, then 1, which is where C ends up.
  std::vector<tagWATERSET> rs = {BuiltInRecord(0, "Confidential"), TextMarkRecord(1, "A", "AAA"),
                                 BitmapMarkRecord(2, "B", "C:\\wm\\own.bmp"), TextMarkRecord(3, "C", "CCC")};
  const std::string aWbf = RecSource(rs[1]), aThumb = RecThumb(rs[1]), bThumb = RecThumb(rs[2]);
  kv::msgbox::ScriptAnswers({IDOK, IDOK});
  auto a = Run(false, rs, 3, {Select(2901, 0), Click(2910), Select(2901, 0), Click(2910), Click(IDOK)});
  ASSERT_TRUE(a.returned);
  ASSERT_EQ(a.count, 2);
  EXPECT_EQ(a.selected, 1);
  EXPECT_EQ(RecName(a.records[1]), "C");
  EXPECT_EQ(+a.records[1].Index, 1);
  // The deleted marks' files stay until the caller has stored the records
  // that no longer name them.
  EXPECT_TRUE(WinFileExists(aWbf));
  EXPECT_TRUE(WinFileExists(aThumb));
  EXPECT_TRUE(WinFileExists(bThumb));
  EXPECT_TRUE(WinFileExists("C:\\wm\\own.bmp"));
}

TEST_F(AddDelete, DeletingTheChosenMarkAndEveryMark) {
  std::vector<tagWATERSET> rs = {TextMarkRecord(0, "A", "AAA")};
  kv::msgbox::ScriptAnswers({IDOK});
  auto a = Run(false, rs, 0, {Select(2901, 0), Click(2910), Click(IDOK)});
  // An emptied list is an answer, not a cancel.
  ASSERT_TRUE(a.returned);
  EXPECT_EQ(a.count, 0);
  // With no record left there is nothing to choose, hence -1.
  EXPECT_EQ(a.selected, -1);
}

TEST_F(AddDelete, RefusalsKeepTheDialogOpen) {
  // A case is one script that OK must refuse, with the first message expected. The user limit is
  // 10 except in one case, where the limit of 1 is already used up by the mark named Mine.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int maxUser;
    const char* message;
  };
  const Case cases[] = {
      {"built-in name", {Type(2902, "Confidential"), Type(2903, "X"), Click(IDOK)}, 10,
       "This name belongs to a built-in watermark."},
      // (In text mode the name would be copied into the linked text field.)
      {"no text", {Click(2869), Type(2902, "Name"), Click(IDOK)}, 10, "Please enter a text or a bitmap file."},
      {"no name", {Click(2869), Type(2903, "C:\\x.bmp"), Click(IDOK)}, 10, "Please enter a name."},
      {"too many", {Type(2902, "New"), Type(2903, "NEW"), Click(IDOK)}, 1, "No more watermarks can be added."},
      {"unreadable bitmap", {Click(2869), Type(2902, "Pic"), Type(2903, "C:\\none.bmp"), Click(IDOK)}, 10,
       "The bitmap file cannot be opened."},
  };
  for (const Case& c : cases) {
    // Emptied for each case so that texts[0] is this case's message.
    kv::msgbox::Clear();
    auto a = Run(false, {BuiltInRecord(0, "Confidential"), TextMarkRecord(1, "Mine", "MINE")}, -1, c.steps, c.maxUser);
    EXPECT_FALSE(a.returned) << c.what;  // the script ends with the dialog still open: cancelled
    auto texts = MessageTexts();
    ASSERT_FALSE(texts.empty()) << c.what;
    EXPECT_EQ(texts[0], c.message) << c.what;
  }
}

TEST_F(AddDelete, NameFieldRules) {
  // One character over the limit: the field keeps 30, the same length WmStoreMark cuts names to.
  std::string name31(31, 'n');
  std::string seen;
  bool addEnabled = true;
  auto a = Run(false, {BuiltInRecord(0, "Confidential"), TextMarkRecord(1, "Mine", "MINE")}, -1,
               {Type(2902, name31), Call([&](HWND d) { seen = DlgText(d, 2902); }), Type(2902, "Confidential"),
                Type(2903, "X"), Call([&](HWND d) { addEnabled = IsWindowEnabled(GetDlgItem(d, 2908)); }),
                Type(2902, "Mine"), Call([&](HWND d) {
                  // Typing an existing user mark's name selects it and shows its kind.
                  EXPECT_EQ(SendDlgItemMessageA(d, 2901, LB_GETCURSEL, 0, 0), 0);
                  EXPECT_EQ(DlgText(d, 2903), "MINE");
                  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 2910)));
                })});
  EXPECT_EQ(seen, std::string(30, 'n'));
  EXPECT_FALSE(addEnabled);
  // The script ends without OK, which counts as a cancel.
  EXPECT_FALSE(a.returned);
}

TEST_F(AddDelete, LinkedFieldsInTextMode) {
  std::string name;
  // Typing a text also fills the name, cut to 29 characters, one less than a typed name may have.
  Run(false, {BuiltInRecord(0, "Confidential")}, -1,
      {Call([](HWND d) { SetFocus(GetDlgItem(d, 2903)); }), Type(2903, std::string(40, 't')),
       Call([&](HWND d) { name = DlgText(d, 2902); })});
  EXPECT_EQ(name, std::string(29, 't'));
}

TEST_F(AddDelete, ReplacingATextMarkByABitmapThenCancelKeepsTheOldFiles) {
  std::vector<tagWATERSET> rs = {BuiltInRecord(0, "Confidential"), TextMarkRecord(1, "Mine", "MINE")};
  BmpShape s;
  MakeWinFolder("C:\\pics");
  WriteWinFile("C:\\pics\\pic.bmp", MakeBmp(s));
  const std::string wbf = RecSource(rs[1]), thumb = RecThumb(rs[1]);
  // Answers the question put before a mark is replaced; the second run needs its own answer.
  kv::msgbox::ScriptAnswers({IDOK});
  auto a = Run(false, rs, -1,
               {Select(2901, 0), Click(2869), Type(2903, "C:\\pics\\pic.bmp"), Click(2908), Click(IDCANCEL)});
  EXPECT_FALSE(a.returned);
  EXPECT_TRUE(WinFileExists(wbf));
  EXPECT_TRUE(WinFileExists(thumb));
  EXPECT_FALSE(WinFileExists("C:\\wm\\pic.SWB"));  // the new thumbnail is gone
  // With OK instead the new thumbnail stays, and so do the replaced mark's
  // files, for the caller to delete once it has stored the new record.
  kv::msgbox::ScriptAnswers({IDOK});
  // Run takes the records by value, so this run starts from the same text mark, whose files the
  // cancelled run left in place.
  a = Run(false, rs, -1, {Select(2901, 0), Click(2869), Type(2903, "C:\\pics\\pic.bmp"), Click(2908), Click(IDOK)});
  ASSERT_TRUE(a.returned);
  EXPECT_EQ(+a.records[1].IsBitmap, 1);
  EXPECT_EQ(RecSource(a.records[1]), "C:\\pics\\pic.bmp");
  EXPECT_TRUE(WinFileExists(wbf));
  EXPECT_TRUE(WinFileExists(thumb));
  EXPECT_TRUE(WinFileExists(RecThumb(a.records[1])));
}

// A text mark whose picture cannot be made (here: its folder is gone) is
// neither added nor changed: the message, and the records and files as they
// were, even when the dialog then ends with OK.
TEST_F(AddDelete, AMarkWhosePictureCannotBeMadeIsNotTaken) {
  // Both ways to a new picture are tried: adding a mark and changing the text of one.
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a new text mark", {Type(2902, "New"), Type(2903, "NEW")}},
      {"another text for a text mark", {Select(2901, 0), Type(2903, "OTHER")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<tagWATERSET> rs = {BuiltInRecord(0, "Confidential"), TextMarkRecord(1, "Mine", "MINE")};
    // The thumbnail folder is the folder of the first record's thumbnail.
    SetField(rs[0].Thumb, sizeof rs[0].Thumb, "C:\\gone\\Confidential.SWB");
    const std::string wbf = RecSource(rs[1]), thumb = RecThumb(rs[1]);
    // Taken after the records were made, since making them writes files too.
    const std::set<std::string> before = Files("C:\\wm\\*");
    kv::msgbox::Clear();
    kv::msgbox::ScriptAnswers({IDOK, IDOK});
    // The steps common to both cases follow the case's own. The fields are emptied before OK,
    // because OK takes over what is still typed there and would try the picture again.
    std::vector<Step> steps = c.steps;
    for (Step st : {Click(2908), Call([](HWND d) {
                      SetDlgItemTextA(d, 2902, "");
                      SetDlgItemTextA(d, 2903, "");
                    }),
                    Click(IDOK)})
      steps.push_back(st);
    auto a = Run(false, rs, -1, steps);
    ASSERT_TRUE(a.returned);
    ASSERT_EQ(a.count, 2);
    EXPECT_EQ(RecText(a.records[1]), "MINE");
    EXPECT_EQ(RecSource(a.records[1]), wbf);
    EXPECT_EQ(RecThumb(a.records[1]), thumb);
    EXPECT_TRUE(WinFileExists(wbf));
    EXPECT_TRUE(WinFileExists(thumb));
    EXPECT_EQ(Files("C:\\wm\\*"), before);
    std::vector<std::string> texts = MessageTexts();
    ASSERT_FALSE(texts.empty());
    // The last message is the one checked, since a question about changing the mark may come
    // before it.
    EXPECT_EQ(texts.back(), "The watermark's picture cannot be written.");
  }
}

TEST_F(AddDelete, OnlyBuiltInMarksGiveAnEmptyList) {
  // -1 and true are values the checks below refuse, so a step that never ran is noticed.
  int entries = -1;
  bool canDelete = true;
  auto a = Run(false, {BuiltInRecord(0, "Confidential")}, 0, {Call([&](HWND d) {
                 entries = (int)SendDlgItemMessageA(d, 2901, LB_GETCOUNT, 0, 0);
                 canDelete = IsWindowEnabled(GetDlgItem(d, 2910));
               }),
                                                             Click(2909)});
  EXPECT_EQ(entries, 0);
  EXPECT_FALSE(canDelete);
  ASSERT_TRUE(a.returned);
  // The built-in mark stays selected though the list does not show it.
  EXPECT_EQ(a.selected, 0);
}

TEST_F(AddDelete, NoResourceModuleNoDialog) {
  // Freed here and set to null so that TearDown does not free it a second time. With Run passing a
  // null module too, the entry returns null without opening the dialog and leaves the count alone.
  FreeLibrary(res_);
  res_ = nullptr;
  bool opened = false;
  auto a = Run(false, {BuiltInRecord(0, "Confidential")}, 0, {Call([&](HWND) { opened = true; })}, 10, 0, false);
  EXPECT_FALSE(a.returned);
  EXPECT_FALSE(opened);
  EXPECT_EQ(a.count, 1);
}

TEST_F(AddDelete, TooltipsAndContextHelp) {
  std::string tip;
  int tools = 0;
  Run(false, {BuiltInRecord(0, "Confidential")}, 0, {Call([&](HWND d) {
        HELPINFO hi{};
        hi.cbSize = sizeof hi;
        hi.hItemHandle = GetDlgItem(d, 2902);
        SendMessageA(d, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
        SendMessageA(d, WM_COMMAND, MAKEWPARAM(2928, BN_CLICKED), (LPARAM)GetDlgItem(d, 2928));
        NMTTDISPINFOA di{};
        di.hdr.hwndFrom = nullptr;
        // The tool is identified by its window handle, not by its control number.
        di.hdr.idFrom = reinterpret_cast<UINT_PTR>(GetDlgItem(d, 2910));
        di.hdr.code = TTN_NEEDTEXTA;
        SendMessageA(d, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&di));
        tip = di.lpszText ? di.lpszText : "";
        // di still holds the first tip's text, so the check for no text passes only if the handler
        // clears lpszText or points it to an empty string.
        di.hdr.idFrom = reinterpret_cast<UINT_PTR>(GetDlgItem(d, 1));
        SendMessageA(d, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&di));
        tools = di.lpszText && di.lpszText[0] ? 1 : 0;
      })});
  EXPECT_EQ(tip, "Delete the selected watermark");
  EXPECT_EQ(tools, 0);  // OK has no text: no tip
  auto calls = kv::ui::TakeHelpCalls();
  // The calls come in the order of the two requests. WM_HELP passes pairs of control and help
  // context, the button a context alone, and both name the same one.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].command, (UINT)HELP_WM_HELP);
  EXPECT_EQ(calls[0].file, "C:\\drv\\mark.hlp");
  ASSERT_GE(calls[0].ids.size(), 2u);
  EXPECT_EQ(calls[0].ids[0], 2900u);
  EXPECT_EQ(calls[0].ids[1], 5632u);
  EXPECT_EQ(calls[1].command, (UINT)HELP_CONTEXT);
  EXPECT_EQ(calls[1].data, 5632u);
}

// The slots stay used up for the rest of the process, so a later claim on a new thread would fail.
// This thread claims before the others start and can go on using its own.
TEST(TooltipSlots, SixteenThreadsAtMostAndNoSharing) {
  // Slots are never given back: this thread holds one, 15 are left for 17.
  ASSERT_GE(WmClaimTooltipSlot(), 0);
  constexpr int kThreads = 17;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // Each thread writes its own element and the array is read after the joins, so it needs no lock.
  int got[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // ready and go hold the threads back until the last one runs, so that the claims fall close
      // together.
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      got[t] = WmClaimTooltipSlot();
      // Claiming again on the same thread gives the same slot.
      if (got[t] >= 0 && WmClaimTooltipSlot() != got[t]) got[t] = -2;
    });
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (auto& th : threads) th.join();
  std::set<int> slots;
  int none = 0;
  for (int v : got) {
    EXPECT_NE(v, -2);
    if (v < 0) ++none;
    else EXPECT_TRUE(slots.insert(v).second) << "slot " << v << " shared";
  }
  EXPECT_EQ(slots.size(), 15u);
  EXPECT_EQ(none, 2);
}

TEST(Tooltips, ToolsRelayAndTexts) {
  HMODULE res = LoadLibraryA(kv::test::InstallModule("kvmark1.so", "C:\\drv").c_str());
  ASSERT_NE(res, nullptr);
  std::string error;
  HWND dlg = kv::ui::CreateDialogFromText(R"(dialog 0 0 200 100
style WS_POPUP|WS_CAPTION|DS_SETFONT
font 8 "MS Shell Dlg"
control 2905 Static "Label" 5 5 60 8
control 2902 Edit "" 5 20 80 12
control 2910 Button "Delete" 5 40 50 14
control 1 Button "OK" 60 40 50 14
)",
                                          nullptr, [](HWND d, UINT m, WPARAM, LPARAM l) -> INT_PTR {
                                            if (m == WM_NOTIFY)
                                              WmOnTooltipNotify(reinterpret_cast<NMHDR*>(l),
                                                                (HINSTANCE)GetWindowLongPtrA(d, DWLP_USER), 1);
                                            return FALSE;
                                          },
                                          0, &error);
  ASSERT_NE(dlg, nullptr) << error;
  // The dialog procedure reads the resource module from here, so it has to be set before the first
  // tip asks for its text.
  SetWindowLongPtrA(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(res));
  // The same number, 1, goes to the creation, the window lookup, the notify handler and the hook's
  // removal; they have to agree to work on one tooltip window.
  ASSERT_TRUE(WmCreateTooltips(dlg, reinterpret_cast<HINSTANCE>(res), 1));
  HWND tip = WmTooltipWindow(1);
  ASSERT_NE(tip, nullptr);
  // The static has no tool; the other three have.
  EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 3);
  // Posted, not sent, so that the message passes through the queue, which PumpPending then empties
  // before the text is checked.
  PostMessageA(GetDlgItem(dlg, 2910), WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
  PumpPending();
  EXPECT_EQ(TooltipText(tip), "Delete the selected watermark");
  PostMessageA(GetDlgItem(dlg, 1), WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
  PumpPending();
  EXPECT_EQ(TooltipText(tip), "");  // a control without an entry shows nothing
  // A double click is not relayed: the shown text stays.
  PostMessageA(GetDlgItem(dlg, 2910), WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
  PumpPending();
  PostMessageA(GetDlgItem(dlg, 2910), WM_LBUTTONDBLCLK, 0, MAKELPARAM(3, 3));
  PumpPending();
  EXPECT_EQ(TooltipText(tip), "Delete the selected watermark");
  // After the hook is gone nothing is relayed.
  WmRemoveTooltipHook(1);
  PostMessageA(GetDlgItem(dlg, 2910), WM_LBUTTONDOWN, 0, MAKELPARAM(3, 3));
  PumpPending();
  EXPECT_EQ(TooltipText(tip), "Delete the selected watermark");
  // The window goes before the module its notify handler takes texts from.
  DestroyWindow(dlg);
  FreeLibrary(res);
}

}  // namespace
