// Dialogs from templates run modally under scripts; controls notify their
// dialog in the order and with the parameters dialog procedures rely on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/files/kvpath.h"
#include "platform/modules/kvmodules.h"
#include "platform/testing/kvgolden.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_modules.h"
#include "platform/user/kvcommctrl.h"
#include "platform/user/kvrender.h"
#include "platform/user/kvuiscript.h"
#include "platform/user/kvuser.h"

namespace {

using namespace kv::ui;

// Just a number used as a module handle. Registration and DialogBoxParamA must be given the same
// one for template 500 to be found.
const HINSTANCE kInst = (HINSTANCE)(uintptr_t)0x5000;

// The tests address these controls by id, and their order matters: 111 uses UDS_AUTOBUDDY, which
// picks the control before it, 110, as its buddy. WS_GROUP on 103 starts the radio group that 104
// belongs to.
const char* kTemplate = R"(# The test dialog: one control of each kind.
dialog 10 10 200 150
style WS_POPUP|WS_CAPTION|DS_SETFONT|DS_MODALFRAME
caption "Test dialog"
font 8 "MS Shell Dlg"
control 100 Edit "" 7 7 80 12 ES_AUTOHSCROLL|WS_TABSTOP WS_EX_CLIENTEDGE
control 101 Button "Check" 7 22 60 10 BS_AUTOCHECKBOX|WS_TABSTOP
control 102 Button "Three" 7 34 60 10 BS_AUTO3STATE|WS_TABSTOP
control 103 Button "Radio A" 7 46 50 10 BS_AUTORADIOBUTTON|WS_GROUP|WS_TABSTOP
control 104 Button "Radio B" 7 58 50 10 BS_AUTORADIOBUTTON
control 105 Static "Label" 100 7 50 10
control 106 ComboBox "" 100 22 80 60 CBS_DROPDOWNLIST|WS_TABSTOP|WS_VSCROLL
control 107 ComboBox "" 100 40 80 60 CBS_DROPDOWNLIST|CBS_OWNERDRAWFIXED|WS_TABSTOP
control 108 ListBox "" 100 58 80 30 LBS_NOTIFY|WS_TABSTOP
control 109 ListBox "" 100 92 80 30 LBS_NOTIFY|LBS_MULTIPLESEL
control 110 Edit "5" 7 72 30 12 ES_NUMBER
control 111 msctls_updown32 "" 37 72 10 12 UDS_SETBUDDYINT|UDS_AUTOBUDDY|UDS_ALIGNRIGHT
control 112 msctls_trackbar32 "" 7 88 80 15 TBS_AUTOTICKS
control 113 KvTestSlider "" 7 106 80 15
control 114 Button "Picture" 7 124 40 20 BS_OWNERDRAW
control 1 Button "OK" 140 130 50 14 BS_DEFPUSHBUTTON|WS_TABSTOP
control 2 Button "Cancel" 85 130 50 14 WS_TABSTOP
)";

// One logged message. wp and lp are kept raw, and a pointer in lp may be stale once the message
// has been handled, so whatever a test needs from behind it is copied into extra at once.
struct Seen {
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  UINT extra;  // check state at BN_CLICKED, item id at WM_DRAWITEM...
};

// Points at the running fixture's log_ and is null outside Dialogs tests. TestProc then logs
// nothing; Mark needs it set.
std::vector<Seen>* gLog = nullptr;
// When false, TestProc ignores IDOK, which lets a test see what happens when a script ends with
// the dialog still open.
bool gEndOnOk = true;
LPARAM gInitParam = 0;

// Picks the messages that go into the log. Several tests compare exact counts or look at the last
// entry, so adding a message here can break them.
bool Interesting(UINT m) {
  switch (m) {
    case WM_INITDIALOG: case WM_COMMAND: case WM_NOTIFY: case WM_DRAWITEM: case WM_MEASUREITEM:
    case WM_HSCROLL: case WM_VSCROLL: case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_RBUTTONUP:
    case WM_HELP: case WM_CONTEXTMENU: case WM_DESTROY: case WM_TIMER:
      return true;
  }
  return false;
}

// The dialog procedure behind most tests. It logs a message before acting on it, then fills the
// controls, ends the dialog on OK or Cancel and answers notifications whose code is 0.
INT_PTR CALLBACK TestProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  if (gLog && Interesting(m)) {
    UINT extra = 0;
    // Asks the button for its state during the notification, which is how a test can prove that
    // the check mark changed before BN_CLICKED was sent. lp is zero when no control sent the
    // command.
    if (m == WM_COMMAND && HIWORD(wp) == BN_CLICKED && lp) extra = (UINT)SendMessageA((HWND)lp, BM_GETCHECK, 0, 0);
    if (m == WM_DRAWITEM) extra = ((DRAWITEMSTRUCT*)lp)->CtlID;
    if (m == WM_MEASUREITEM) {
      auto* mi = (MEASUREITEMSTRUCT*)lp;
      extra = mi->itemID;
      mi->itemHeight = 20;
    }
    gLog->push_back({m, wp, lp, extra});
  }
  switch (m) {
    case WM_INITDIALOG:
      gInitParam = lp;
      SetWindowLongPtrA(dlg, DWLP_USER, lp);
      // The box has no CBS_SORT, so the items keep this order and "Film" has index 2.
      SendDlgItemMessageA(dlg, 106, CB_ADDSTRING, 0, (LPARAM)"Plain paper");
      SendDlgItemMessageA(dlg, 106, CB_ADDSTRING, 0, (LPARAM)"Photo paper");
      SendDlgItemMessageA(dlg, 106, CB_ADDSTRING, 0, (LPARAM)"Film");
      SendDlgItemMessageA(dlg, 106, CB_SETITEMDATA, 2, 77);
      // Box 107 is owner-drawn without CBS_HASSTRINGS, so lParam is stored as item data and not
      // read as a string pointer.
      SendDlgItemMessageA(dlg, 107, CB_ADDSTRING, 0, (LPARAM)1000);
      SendDlgItemMessageA(dlg, 107, CB_ADDSTRING, 0, (LPARAM)1001);
      SendDlgItemMessageA(dlg, 108, LB_ADDSTRING, 0, (LPARAM)"one");
      SendDlgItemMessageA(dlg, 108, LB_ADDSTRING, 0, (LPARAM)"two");
      SendDlgItemMessageA(dlg, 109, LB_ADDSTRING, 0, (LPARAM)"a");
      SendDlgItemMessageA(dlg, 109, LB_ADDSTRING, 0, (LPARAM)"b");
      // An up-down takes the upper limit in the low word, so this is 0 to 10. The trackbar below
      // takes the minimum there, giving 0 to 4.
      SendDlgItemMessageA(dlg, 111, UDM_SETRANGE, 0, MAKELPARAM(10, 0));
      SendDlgItemMessageA(dlg, 111, UDM_SETPOS, 0, MAKELPARAM(5, 0));
      SendDlgItemMessageA(dlg, 112, TBM_SETRANGE, TRUE, MAKELPARAM(0, 4));
      // The slider's own messages, told apart by wParam. Here 0 passes 1 and 5 as its limits and 2
      // sets the position to 3.
      SendDlgItemMessageA(dlg, 113, WM_USER, 0, MAKELONG(1, 5));
      SendDlgItemMessageA(dlg, 113, WM_USER, 2, 3);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK && gEndOnOk) EndDialog(dlg, 1234);
      if (LOWORD(wp) == IDCANCEL) EndDialog(dlg, IDCANCEL);
      return TRUE;
    case WM_NOTIFY:
      if (((NMHDR*)lp)->code != 0) return FALSE;
      // A dialog procedure's return value only says whether it handled the message. The result
      // that SendMessage gives back, 55 here, travels in this slot.
      SetWindowLongPtrA(dlg, DWLP_MSGRESULT, 55);
      return TRUE;
  }
  return FALSE;
}

// Fixture for scripted modal dialogs. A test queues steps for template 500 and opens the dialog;
// DialogBoxParamA plays them and returns once the dialog has ended. Checks on live controls
// therefore sit in Call steps, while checks on the log can wait until afterwards.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Control 113 has this class, so it must be registered before a dialog is created from the
    // template.
    RegisterSliderClass("KvTestSlider");
    std::string error;
    ASSERT_TRUE(RegisterDialogTemplate(kInst, 500, kTemplate, &error)) << error;
    gLog = &log_;
    gEndOnOk = true;
  }
  void TearDown() override {
    // The log dies with the fixture, so the pointer is cleared first. Dropping leftover scripts
    // keeps a test that failed half way from feeding its steps to the next one.
    gLog = nullptr;
    ClearScripts();
  }
  // Queues the script before opening the dialog, since the call does not return until the dialog
  // has ended. The result is the value given to EndDialog, for example 1234 for OK.
  INT_PTR Run(std::vector<Step> steps, LPARAM param = 0x4242) {
    PushScript(Script{500, std::move(steps)});
    return DialogBoxParamA(kInst, MAKEINTRESOURCEA(500), nullptr, TestProc, param);
  }
  // The messages of interest from the point where `fn` ran.
  std::vector<Seen> After(size_t mark) { return std::vector<Seen>(log_.begin() + (long)mark, log_.end()); }
  std::vector<Seen> log_;
};

// The log's current length. Entries from this index on belong to whatever is done next.
size_t Mark() { return gLog->size(); }

// Owner-drawn box 107 has to ask for its heights before WM_INITDIALOG, so at least two log entries
// must come before it: item -1 for the selection field, then item 0.
TEST_F(Dialogs, InitDialogComesAfterMeasureItemAndCarriesTheParameter) {
  EXPECT_EQ(Run({Click(IDOK)}), 1234);
  ASSERT_FALSE(log_.empty());
  // Owner-drawn combo items are measured while the controls are created.
  size_t init = 0;
  while (init < log_.size() && log_[init].msg != WM_INITDIALOG) ++init;
  ASSERT_LT(init, log_.size());
  EXPECT_EQ(log_[init].lp, 0x4242);
  ASSERT_GE(init, 2u);
  EXPECT_EQ(log_[0].msg, (UINT)WM_MEASUREITEM);
  EXPECT_EQ(log_[0].extra, (UINT)-1);  // the selection field first
  EXPECT_EQ(log_[1].extra, 0u);
  EXPECT_EQ(log_.back().msg, (UINT)WM_DESTROY);
}

// Each numbered step is bracketed by cut, which notes the log length, and take, which copies
// everything logged since into parts. The numbers in the comments are thus the indexes into parts.
// The steps share one dialog, so focus and values carry over from one to the next.
TEST_F(Dialogs, NotificationOrderThePagesRelyOn) {
  std::vector<std::vector<Seen>> parts;
  size_t mark = 0;
  auto cut = [&](HWND) { mark = Mark(); };
  auto take = [&](HWND) { parts.push_back(std::vector<Seen>(gLog->begin() + (long)mark, gLog->end())); };
  HWND seenDlg = nullptr;
  Run({
      // 0: setting an edit's text notifies at once, inside the call
      Call(cut), Call([&](HWND d) {
        seenDlg = d;
        size_t before = Mark();
        SetDlgItemTextA(d, 100, "12");
        // Checked inside the call, before any message loop can run again: the notification has to
        // be sent, not posted.
        ASSERT_GT(Mark(), before);
        EXPECT_EQ(HIWORD(gLog->back().wp), EN_CHANGE);
      }), Call(take),
      // 1: CB_SETCURSEL sends nothing
      Call(cut), Call([](HWND d) { EXPECT_EQ(SendDlgItemMessageA(d, 106, CB_SETCURSEL, 1, 0), 1); }), Call(take),
      // 2: a click on an auto check box: checked before BN_CLICKED
      Call(cut), Click(101), Call(take),
      // 3: a click on a static reaches the dialog as mouse messages
      Call(cut), Call([](HWND d) {
        RECT r;
        GetWindowRect(GetDlgItem(d, 105), &r);
        // Two pixels inside the label's corner, converted because MouseAt is given coordinates in
        // the dialog's client area.
        POINT p{r.left + 2, r.top + 2};
        ScreenToClient(d, &p);
        RunStep(d, MouseAt(p.x, p.y));
      }), Call(take),
      // 4: the user's drop-down cycle
      Call(cut), Select(106, 2), Call(take),
      // 5: a cancelled drop-down
      Call(cut), SelectCancel(106, 0), Call(take),
      // 6: typing into the edit
      Call(cut), Type(100, "7"), Call(take),
      // 7: up-down sends WM_VSCROLL to its parent
      Call(cut), Scroll(111, 1), Call(take),
      // 8: the slider reports itself in the high word of lParam
      Call(cut), Scroll(113, 1), Call(take),
      // 9: Enter presses the default button
      Enter(),
  });
  // Enter has no take after it, which leaves nine parts. The assertion also protects the indexing
  // below.
  ASSERT_EQ(parts.size(), 9u);
  // 0
  ASSERT_EQ(parts[0].size(), 2u);  // EN_UPDATE, EN_CHANGE (and nothing else)
  EXPECT_EQ(HIWORD(parts[0][1].wp), EN_CHANGE);
  EXPECT_EQ(LOWORD(parts[0][1].wp), 100);
  // 1
  EXPECT_TRUE(parts[1].empty());
  // 2
  std::vector<Seen> clicks;
  // Other messages may accompany the click, so only the BN_CLICKED commands are counted.
  for (auto& s : parts[2])
    if (s.msg == WM_COMMAND && HIWORD(s.wp) == BN_CLICKED) clicks.push_back(s);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(LOWORD(clicks[0].wp), 101);
  EXPECT_EQ(clicks[0].extra, (UINT)BST_CHECKED);
  // 3
  ASSERT_EQ(parts[3].size(), 2u);
  EXPECT_EQ(parts[3][0].msg, (UINT)WM_LBUTTONDOWN);
  EXPECT_EQ(parts[3][1].msg, (UINT)WM_LBUTTONUP);
  RECT sr;
  GetWindowRect(GetDlgItem(seenDlg, 105), &sr);
  // (the dialog is gone after the run; the coordinates were dialog-client ones)
  // 4
  std::vector<WORD> codes;
  for (auto& s : parts[4])
    if (s.msg == WM_COMMAND && LOWORD(s.wp) == 106) codes.push_back(HIWORD(s.wp));
  // The list closes before CBN_SELCHANGE arrives; a page that reads the selection in that handler
  // depends on this order.
  std::vector<WORD> want{CBN_SETFOCUS, CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE};
  EXPECT_EQ(codes, want);
  // 5
  codes.clear();
  for (auto& s : parts[5])
    if (s.msg == WM_COMMAND && LOWORD(s.wp) == 106) codes.push_back(HIWORD(s.wp));
  // No CBN_SETFOCUS this time, because the box still has the focus from part 4. There is no
  // CBN_SELCHANGE either, as the choice was dropped.
  std::vector<WORD> wantCancel{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP};
  EXPECT_EQ(codes, wantCancel);
  // 6: focus moves with notifications, then each character changes the text
  codes.clear();
  for (auto& s : parts[6])
    if (s.msg == WM_COMMAND && LOWORD(s.wp) == 100) codes.push_back(HIWORD(s.wp));
  // One character was typed, so there is one pair of EN_UPDATE and EN_CHANGE after the focus
  // arrives.
  std::vector<WORD> wantType{EN_SETFOCUS, EN_UPDATE, EN_CHANGE};
  EXPECT_EQ(codes, wantType);
  // 7
  bool vscroll = false;
  for (auto& s : parts[7])
    if (s.msg == WM_VSCROLL && LOWORD(s.wp) == SB_THUMBPOSITION) {
      vscroll = true;
      // The position was set to 5 in WM_INITDIALOG and one step up makes it 6, carried in the high
      // word of wParam.
      EXPECT_EQ(HIWORD(s.wp), 6);
    }
  EXPECT_TRUE(vscroll);
  // 8
  bool hscroll = false;
  for (auto& s : parts[8])
    if (s.msg == WM_HSCROLL) {
      hscroll = true;
      EXPECT_NE(HIWORD(s.lp), 0);
    }
  EXPECT_TRUE(hscroll);
}

// Everything runs inside one Call, so the controls can be queried while the dialog is alive, and
// RunStep plays user actions from within it. Later checks build on the state left by WM_INITDIALOG
// and by earlier lines.
TEST_F(Dialogs, ControlStateAndQueries) {
  Run({Call([](HWND d) {
    // Radio groups and three-state boxes.
    RunStep(d, Click(103));
    EXPECT_EQ(IsDlgButtonChecked(d, 103), (UINT)BST_CHECKED);
    RunStep(d, Click(104));
    EXPECT_EQ(IsDlgButtonChecked(d, 103), (UINT)BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(d, 104), (UINT)BST_CHECKED);
    // Checks 103 and clears the rest of the range 103 to 104 without a click.
    CheckRadioButton(d, 103, 104, 103);
    EXPECT_EQ(IsDlgButtonChecked(d, 104), (UINT)BST_UNCHECKED);
    // A three-state box goes from unchecked to checked to indeterminate, so two clicks are needed.
    RunStep(d, Click(102));
    RunStep(d, Click(102));
    EXPECT_EQ(IsDlgButtonChecked(d, 102), (UINT)BST_INDETERMINATE);
    CheckDlgButton(d, 101, BST_INDETERMINATE);  // two-state boxes take it as checked
    EXPECT_EQ(IsDlgButtonChecked(d, 101), (UINT)BST_CHECKED);
    // A disabled button does not notify.
    EnableWindow(GetDlgItem(d, 101), FALSE);
    size_t before = Mark();
    RunStep(d, Click(101));
    for (size_t i = before; i < gLog->size(); ++i) EXPECT_NE(LOWORD((*gLog)[i].wp), 101);
    // Still checked from the CheckDlgButton call above; a click that got through would have
    // cleared it.
    EXPECT_EQ(IsDlgButtonChecked(d, 101), (UINT)BST_CHECKED);

    // Integers in edits.
    BOOL ok = FALSE;
    // The edit then holds the text "-42". Read as signed it gives -42; read as unsigned the minus
    // sign is not accepted, and the result is 0 with ok set to FALSE.
    SetDlgItemInt(d, 100, (UINT)-42, TRUE);
    EXPECT_EQ((int)GetDlgItemInt(d, 100, &ok, TRUE), -42);
    EXPECT_TRUE(ok);
    EXPECT_EQ(GetDlgItemInt(d, 100, &ok, FALSE), 0u);
    EXPECT_FALSE(ok);
    // Larger than the 32-bit maximum of 4294967295, so the conversion must report failure.
    SetDlgItemTextA(d, 100, "99999999999");
    GetDlgItemInt(d, 100, &ok, FALSE);
    EXPECT_FALSE(ok);
    // Edit limits and selections.
    SendDlgItemMessageA(d, 100, EM_LIMITTEXT, 3, 0);
    SetDlgItemTextA(d, 100, "");
    RunStep(d, Type(100, "abcdef"));
    char buf[16];
    GetDlgItemTextA(d, 100, buf, sizeof buf);
    EXPECT_STREQ(buf, "abc");
    SendDlgItemMessageA(d, 100, EM_SETSEL, 1, 2);
    DWORD a = 0, b = 0;
    SendDlgItemMessageA(d, 100, EM_GETSEL, (WPARAM)&a, (LPARAM)&b);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);

    // Combo box queries.
    HWND c = GetDlgItem(d, 106);
    EXPECT_EQ(SendMessageA(c, CB_GETCOUNT, 0, 0), 3);
    // A start index of -1 searches from the top. CB_FINDSTRING matches a prefix and ignores case,
    // so "photo" finds "Photo paper" at 1. The exact search below needs the whole text and fails.
    EXPECT_EQ(SendMessageA(c, CB_FINDSTRING, (WPARAM)-1, (LPARAM)"photo"), 1);
    EXPECT_EQ(SendMessageA(c, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)"Photo"), CB_ERR);
    EXPECT_EQ(SendMessageA(c, CB_SELECTSTRING, (WPARAM)-1, (LPARAM)"Fi"), 2);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(SendMessageA(c, CB_GETITEMDATA, 2, 0), 77);
    char item[32];
    // Lengths leave out the terminating zero: "Plain paper" has 11 characters.
    EXPECT_EQ(SendMessageA(c, CB_GETLBTEXTLEN, 0, 0), 11);
    EXPECT_EQ(SendMessageA(c, CB_GETLBTEXT, 0, (LPARAM)item), 11);
    EXPECT_STREQ(item, "Plain paper");
    EXPECT_EQ(SendMessageA(c, CB_GETLBTEXT, 9, (LPARAM)item), CB_ERR);
    // An index past the end is an error and also clears the selection, which is why CB_GETCURSEL
    // reports CB_ERR next.
    EXPECT_EQ(SendMessageA(c, CB_SETCURSEL, 9, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR);
    // Owner-drawn combo without strings keeps item data.
    EXPECT_EQ(SendDlgItemMessageA(d, 107, CB_GETITEMDATA, 1, 0), 1001);
    // Without strings the search compares the item data itself, and 1001 is found at index 1.
    EXPECT_EQ(SendDlgItemMessageA(d, 107, CB_FINDSTRING, (WPARAM)-1, 1001), 1);

    // List boxes, single and multiple selection.
    size_t mark = Mark();
    RunStep(d, Select(108, 1));
    EXPECT_EQ(SendDlgItemMessageA(d, 108, LB_GETCURSEL, 0, 0), 1);
    bool selchange = false;
    for (size_t i = mark; i < gLog->size(); ++i)
      selchange |= (*gLog)[i].msg == WM_COMMAND && (*gLog)[i].wp == MAKEWPARAM(108, LBN_SELCHANGE);
    EXPECT_TRUE(selchange);
    mark = Mark();
    RunStep(d, DoubleClick(108, 0));
    EXPECT_EQ(HIWORD(gLog->back().wp), LBN_DBLCLK);
    // In a multiple-selection list each click toggles its own item, so the second one leaves the
    // first selected.
    RunStep(d, Select(109, 0));
    RunStep(d, Select(109, 1));
    EXPECT_EQ(SendDlgItemMessageA(d, 109, LB_GETSELCOUNT, 0, 0), 2);
    int sel[4] = {};
    EXPECT_EQ(SendDlgItemMessageA(d, 109, LB_GETSELITEMS, 4, (LPARAM)sel), 2);
    EXPECT_EQ(sel[1], 1);
    // LB_SETCURSEL is for single-selection lists and fails on this one.
    EXPECT_EQ(SendDlgItemMessageA(d, 109, LB_SETCURSEL, 0, 0), LB_ERR);

    // Trackbar and slider positions.
    SendDlgItemMessageA(d, 112, TBM_SETPOS, TRUE, 9);
    EXPECT_EQ(SendDlgItemMessageA(d, 112, TBM_GETPOS, 0, 0), 4);
    EXPECT_EQ(SendDlgItemMessageA(d, 113, WM_USER, 3, 0), 3);
    // Starting from 3, the relative move by 1 gives 4. The absolute 99 further down is limited to
    // the slider's maximum of 5.
    SendDlgItemMessageA(d, 113, WM_USER, 7, 1);
    EXPECT_EQ(SendDlgItemMessageA(d, 113, WM_USER, 3, 0), 4);
    SendDlgItemMessageA(d, 113, WM_USER, 2, 99);
    EXPECT_EQ(SendDlgItemMessageA(d, 113, WM_USER, 3, 0), 5);
    // Up-down with its buddy.
    RunStep(d, Scroll(111, 1));
    // UDS_SETBUDDYINT makes the up-down write its new position into edit 110: 5 plus one step is
    // 6.
    EXPECT_EQ(GetDlgItemInt(d, 110, nullptr, FALSE), 6u);

    // Dialog slots.
    EXPECT_EQ(GetWindowLongPtrA(d, DWLP_USER), 0x4242);
    EXPECT_EQ(GetWindowLongA(d, DWL_USER), 0x4242);
    // Code 0 is the one that TestProc answers.
    NMHDR nm{d, 0, 0};
    EXPECT_EQ(SendMessageA(d, WM_NOTIFY, 0, (LPARAM)&nm), 55);  // DWL_MSGRESULT answers
    char cls[64];
    GetClassNameA(GetDlgItem(d, 105), cls, sizeof cls);
    EXPECT_STREQ(cls, "Static");
  }), Click(IDCANCEL)});
}

// The first dialog has no script at all and is cancelled at once. The second has its OK ignored
// because gEndOnOk is false, and it is cancelled when the steps run out. Template 999 is not
// registered, so that dialog cannot be created and the call returns -1.
TEST_F(Dialogs, ScriptRunsOutCancelsAndDialogThatWillNotCloseIsClosed) {
  EXPECT_EQ(DialogBoxParamA(kInst, MAKEINTRESOURCEA(500), nullptr, TestProc, 0), IDCANCEL);
  gEndOnOk = false;
  // IDOK does nothing and IDCANCEL ends it: the run-out cancel closes it.
  EXPECT_EQ(Run({Click(IDOK)}), IDCANCEL);
  EXPECT_EQ(DialogBoxParamA(kInst, MAKEINTRESOURCEA(999), nullptr, TestProc, 0), -1);
}

// Accepts WM_INITDIALOG and ignores everything else, so it does not call EndDialog even when
// cancelled.
INT_PTR CALLBACK StubbornProc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

TEST_F(Dialogs, DialogThatIgnoresCancelStillEnds) {
  EXPECT_EQ(DialogBoxParamA(kInst, MAKEINTRESOURCEA(500), nullptr, StubbornProc, 0), IDCANCEL);
}

// The inner script is pushed while the outer one is in the middle of a step, and both are for
// template 500. The inner dialog must take the new script and end with 1234, and the outer one
// must then go on with its own Click(IDCANCEL).
TEST_F(Dialogs, NestedModalDialogsTakeTheirOwnScripts) {
  INT_PTR inner = 0;
  PushScript(Script{500, {Call([&](HWND d) {
                            PushScript(Script{500, {Click(IDOK)}});
                            inner = DialogBoxParamA(kInst, MAKEINTRESOURCEA(500), d, TestProc, 7);
                            // A modal dialog disables its owner while it is open; by now it must
                            // have been enabled again.
                            EXPECT_TRUE(IsWindowEnabled(d));
                          }),
                          Click(IDCANCEL)}});
  EXPECT_EQ(DialogBoxParamA(kInst, MAKEINTRESOURCEA(500), nullptr, TestProc, 0), IDCANCEL);
  EXPECT_EQ(inner, 1234);
}

TEST_F(Dialogs, HelpKeysAndRightClicksReachTheProcedure) {
  Run({Call([](HWND d) {
         SetFocus(GetDlgItem(d, 101));
         // The key is posted to the control, so PumpPending has to run the queue before WM_HELP
         // shows up in the log.
         PostMessageA(GetDlgItem(d, 101), WM_KEYDOWN, VK_F1, 0);
         PumpPending();
         ASSERT_EQ(gLog->back().msg, (UINT)WM_HELP);
         auto* hi = (HELPINFO*)gLog->back().lp;
         (void)hi;
         RECT r;
         GetWindowRect(GetDlgItem(d, 101), &r);
         POINT p{r.left + 1, r.top + 1};
         ScreenToClient(d, &p);
         RunStep(d, RightClickAt(p.x, p.y));
         ASSERT_EQ(gLog->back().msg, (UINT)WM_CONTEXTMENU);
         // wParam names the window that was clicked, here the check box and not the dialog, so a
         // procedure can look up the right help topic.
         EXPECT_EQ((HWND)gLog->back().wp, GetDlgItem(d, 101));
       }),
       Escape()});
  // Three pairs, of which the last ends the table. The recorded call therefore holds four numbers,
  // without the closing zeros.
  static const DWORD table[] = {500, 1, 101, 2, 0, 0};
  WinHelpA(nullptr, "C:\\help\\driver.hlp", HELP_WM_HELP, (ULONG_PTR)table);
  auto calls = TakeHelpCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, "C:\\help\\driver.hlp");
  EXPECT_EQ(calls[0].ids, (std::vector<DWORD>{500, 1, 101, 2}));
}

// Moves all four edges inwards by one pixel: {0, 0, 10, 10} becomes {1, 1, 9, 9}.
void InflateRect_(RECT& r) {
  r.left += 1;
  r.top += 1;
  r.right -= 1;
  r.bottom -= 1;
}

std::string gTipText;
// Supplies tooltip texts on request and passes everything else to TestProc.
INT_PTR CALLBACK TipProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NOTIFY && ((NMHDR*)lp)->code == TTN_NEEDTEXTA) {
    auto* di = (NMTTDISPINFOA*)lp;
    // Static because the tooltip reads the text through lpszText after this function has returned.
    static char buf[64];
    // The tool is registered with TTF_IDISHWND, so idFrom is a window handle and has to be turned
    // into a control id.
    snprintf(buf, sizeof buf, "tip %d", GetDlgCtrlID((HWND)di->hdr.idFrom));
    di->lpszText = buf;
    return TRUE;
  }
  return TestProc(d, m, wp, lp);
}

// Hook and tooltip are globals because a hook procedure gets no user parameter.
HHOOK gHook;
HWND gTip;
// A WH_GETMESSAGE hook that shows mouse moves to the tooltip. A negative code must go straight to
// the next hook. The tooltip gets a copy, so the message about to be dispatched stays unchanged.
LRESULT CALLBACK Relay(int code, WPARAM wp, LPARAM lp) {
  auto* m = (MSG*)lp;
  if (code >= 0 && m->message == WM_MOUSEMOVE) {
    MSG copy = *m;
    SendMessageA(gTip, TTM_RELAYEVENT, 0, (LPARAM)&copy);
  }
  return CallNextHookEx(gHook, code, wp, lp);
}

// Covers the whole chain: the hook relays the mouse move over the check box, the tooltip asks the
// dialog for its text, and TipProc answers "tip 101".
TEST_F(Dialogs, TooltipsAskTheirOwnerThroughTheMessageHook) {
  PushScript(Script{500, {Call([](HWND d) {
                            gTip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                                   CW_USEDEFAULT, CW_USEDEFAULT, d, nullptr, nullptr, nullptr);
                            ASSERT_NE(gTip, nullptr);
                            TOOLINFOA ti{};
                            ti.cbSize = 44;  // the size of the 32-bit record
                            ti.uFlags = TTF_IDISHWND;
                            ti.hwnd = d;
                            // With TTF_IDISHWND the id is the control's window handle, and the
                            // tool's area is that window. The callback text value below makes the
                            // tooltip send TTN_NEEDTEXTA to hwnd.
                            ti.uId = (UINT_PTR)GetDlgItem(d, 101);
                            ti.lpszText = LPSTR_TEXTCALLBACKA;
                            EXPECT_TRUE(SendMessageA(gTip, TTM_ADDTOOLA, 0, (LPARAM)&ti));
                            gHook = SetWindowsHookExA(WH_GETMESSAGE, Relay, nullptr, 0);
                          }),
                          Click(101), Call([](HWND) {
                            EXPECT_EQ(TooltipText(gTip), "tip 101");
                            // Removed while the dialog is still open, since the tooltip is owned
                            // by the dialog and is destroyed with it.
                            UnhookWindowsHookEx(gHook);
                          }),
                          Click(IDOK)}});
  EXPECT_EQ(DialogBoxParamA(kInst, MAKEINTRESOURCEA(500), nullptr, TipProc, 0), 1234);
}

// Invalidates the owner-drawn button and combo box and lets the pending paints run. Each must then
// ask the dialog to draw it; the order of the two is left open.
TEST_F(Dialogs, OwnerDrawItemsArePaintedThroughTheDialog) {
  Run({Call([](HWND d) {
         size_t mark = Mark();
         InvalidateRect(GetDlgItem(d, 114), nullptr, TRUE);
         InvalidateRect(GetDlgItem(d, 107), nullptr, TRUE);
         PumpPending();
         std::vector<UINT> drawn;
         for (size_t i = mark; i < gLog->size(); ++i)
           if ((*gLog)[i].msg == WM_DRAWITEM) drawn.push_back((*gLog)[i].extra);
         EXPECT_NE(std::find(drawn.begin(), drawn.end(), 114u), drawn.end());
         EXPECT_NE(std::find(drawn.begin(), drawn.end(), 107u), drawn.end());
       }),
       Click(IDOK)});
}

// Uses a fresh root folder with two bitmaps, a text file and a subfolder, so that the exact
// contents of the listing are known.
TEST_F(Dialogs, ListBoxDirectoryListing) {
  kv::test::FreshRoot root;
  std::string folder = kv::MapPath("C:\\marks");
  // The folder for drive C may exist already, and that is fine too.
  ASSERT_EQ(mkdir((kv::RootPath() + "/c").c_str(), 0700) == 0 || errno == EEXIST, true);
  mkdir(folder.c_str(), 0700);
  mkdir((folder + "/sub").c_str(), 0700);
  std::ofstream(folder + "/b.bmp") << "x";
  // The pattern *.bmp must match this name regardless of case. The file is also created after
  // b.bmp, yet is expected first in the list.
  std::ofstream(folder + "/a.BMP") << "x";
  std::ofstream(folder + "/c.txt") << "x";
  Run({Call([](HWND d) {
         HWND l = GetDlgItem(d, 108);
         // Removes "one" and "two", which WM_INITDIALOG put there, so that the count covers the
         // listing alone.
         SendMessageA(l, LB_RESETCONTENT, 0, 0);
         SendMessageA(l, LB_DIR, DDL_READWRITE, (LPARAM)"C:\\marks\\*.bmp");
         ASSERT_EQ(SendMessageA(l, LB_GETCOUNT, 0, 0), 2);
         char t[32];
         SendMessageA(l, LB_GETTEXT, 0, (LPARAM)t);
         EXPECT_STREQ(t, "a.BMP");
         SendMessageA(l, LB_RESETCONTENT, 0, 0);
         // DDL_EXCLUSIVE leaves out ordinary files. What remains is folders in brackets and drives
         // in the form [-c-].
         SendMessageA(l, LB_DIR, DDL_DIRECTORY | DDL_DRIVES | DDL_EXCLUSIVE, (LPARAM)"C:\\marks\\*.*");
         std::vector<std::string> got;
         for (int i = 0; i < SendMessageA(l, LB_GETCOUNT, 0, 0); ++i) {
           SendMessageA(l, LB_GETTEXT, (WPARAM)i, (LPARAM)t);
           got.push_back(t);
         }
         EXPECT_EQ(got, (std::vector<std::string>{"[..]", "[sub]", "[-c-]"}));
       }),
       Click(IDOK)});
}

// Paints owner-drawn items in flat colours for the golden picture and leaves the rest to TestProc.
// WM_DRAWITEM returns early, so these messages are not logged.
INT_PTR CALLBACK PictureProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_DRAWITEM) {
    auto* di = (DRAWITEMSTRUCT*)lp;
    HBRUSH b = CreateSolidBrush(di->CtlID == 114 ? RGB(255, 128, 0) : RGB(0, 128, 255));
    RECT r = di->rcItem;
    InflateRect_(r);
    FillRect(di->hDC, &r, b);
    DeleteObject(b);
    // An itemID of -1 means there is no item and so no data to print. Otherwise the data set in
    // WM_INITDIALOG appears, for example "item 1001" for index 1.
    if (di->CtlID == 107 && di->itemID != (UINT)-1) {
      char t[16];
      snprintf(t, sizeof t, "item %u", (unsigned)di->itemData);
      SetBkMode(di->hDC, TRANSPARENT);
      TextOutA(di->hDC, di->rcItem.left + 4, di->rcItem.top + 2, t, (int)strlen(t));
    }
    return TRUE;
  }
  return TestProc(d, m, wp, lp);
}

// Brings the controls into a fixed state, with a disabled one among them, and compares the
// rendering with the stored picture. A change to the template, the steps or PictureProc changes
// the picture.
TEST_F(Dialogs, GoldenPictureOfTheTestDialog) {
  PushScript(Script{500, {Type(100, "Photo"), Click(101), Click(104), Select(106, 1), Select(107, 1),
                          Select(108, 1), Select(109, 0), Scroll(111, 1), Scroll(113, 1),
                          Call([](HWND d) {
                            SendDlgItemMessageA(d, 112, TBM_SETPOS, TRUE, 3);
                            EnableWindow(GetDlgItem(d, 102), FALSE);
                            kv::raster::Bitmap pic;
                            ASSERT_TRUE(RenderWindow(d, pic));
                            EXPECT_GOLDEN("test_dialog", pic.View());
                          }),
                          Click(IDOK)}});
  EXPECT_EQ(DialogBoxParamA(kInst, MAKEINTRESOURCEA(500), nullptr, PictureProc, 0), 1234);
}

// Walks through a cancel, a success and a buffer that is too small. It relies on the answer queue
// and the title list being empty at the start.
TEST(OpenFile, AnswersAreQueuedAndBuffersChecked) {
  char file[MAX_PATH] = "";
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrTitle = "Open picture";
  EXPECT_FALSE(GetOpenFileNameA(&ofn));  // nothing queued: the user cancels
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  PushOpenFileAnswer(std::string("C:\\pics\\logo.bmp"));
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  EXPECT_STREQ(file, "C:\\pics\\logo.bmp");
  // In C:\pics\logo.bmp the name starts at index 8, after the second backslash, and the extension
  // at 13, after the dot.
  EXPECT_EQ(ofn.nFileOffset, 8);
  EXPECT_EQ(ofn.nFileExtension, 13);
  PushOpenFileAnswer(std::string("C:\\a\\very-long-name.bmp"));
  // The path needs 24 bytes with its terminating zero, so 8 are too few.
  ofn.nMaxFile = 8;
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0x3003u);
  // The title is recorded before the answer is looked at, so the cancelled and the failed call
  // count too.
  EXPECT_EQ(TakeOpenFileTitles().size(), 3u);
}

// Takes a dialog and bitmaps from a real module's resources instead of a registered template.
TEST(DialogResources, TemplateFromAModule) {
  kv::test::FreshRoot root;
  std::string path = kv::test::InstallModule("kvtestdlg.so", "C:\\drivers");
  HMODULE m = LoadLibraryA(path.c_str());
  ASSERT_NE(m, nullptr) << GetLastError();
  PushScript(Script{100, {Click(11), Enter()}});
  UINT second = 0;
  // Captures nothing, which is what allows the lambda to convert to a plain dialog procedure
  // pointer.
  auto proc = [](HWND d, UINT msg, WPARAM wp, LPARAM) -> INT_PTR {
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
      // The controls are gone once DialogBoxParamA returns, so the check state is carried out in
      // the result: 100 plus BST_CHECKED, which is 1, gives 101.
      EndDialog(d, LOWORD(wp) == IDOK ? (INT_PTR)(100 + IsDlgButtonChecked(d, 11)) : 0);
      return TRUE;
    }
    return FALSE;
  };
  EXPECT_EQ(DialogBoxParamA(m, MAKEINTRESOURCEA(100), nullptr, proc, 0), 101);
  (void)second;
  // Bitmaps of the module.
  HBITMAP bm = LoadBitmapA(m, MAKEINTRESOURCEA(300));
  ASSERT_NE(bm, nullptr);
  BITMAP info;
  ASSERT_EQ(GetObjectA(bm, sizeof info, &info), (int)sizeof info);
  EXPECT_EQ(info.bmWidth, 2);
  EXPECT_EQ(info.bmBitsPixel, 1);
  HDC dc = CreateCompatibleDC(nullptr);
  // GetPixel reads through a device context, so the bitmap is selected into one. The old object is
  // put back before the context and the bitmap are deleted.
  HGDIOBJ old = SelectObject(dc, bm);
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(255, 255, 255));  // bottom row: left pixel set
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 255, 255));
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bm);
  EXPECT_EQ(LoadBitmapA(m, MAKEINTRESOURCEA(301)), nullptr);
  // A modeless dialog returns at once and needs no script, but the test has to destroy it, and
  // does so before the module is unloaded.
  HWND modeless = CreateDialogParamA(m, MAKEINTRESOURCEA(100), nullptr, proc, 0);
  ASSERT_NE(modeless, nullptr);
  EXPECT_NE(GetDlgItem(modeless, 10), nullptr);
  DestroyWindow(modeless);
  FreeLibrary(m);
}

// Checks that a refused text reports the line at fault, then that a good text with a comment,
// escapes and mixed flags produces the right windows.
TEST(Templates, BadTextIsRefusedWithTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "no dialog line"},
      {"dialog 1 2 3\n", "line 1: dialog needs x y cx cy"},
      {"dialog 0 0 10 10\ncontrol 1 Button \"x 0 0 1 1\n", "line 2: control needs a quoted text"},
      {"dialog 0 0 10 10\nstyle WS_NOPE\n", "line 2: bad style"},
      {"dialog 0 0 10 10\nfrobnicate\n", "line 2: unknown keyword"},
      {"dialog 0 0 10 10\ncontrol 1 Button \"x\" 0 0 1 1 BS_AUTOCHECKBOX 0 extra\n", "line 2: extra text at end of line"},
      {"dialog 0 0 99999999 10\n", "line 1: dialog needs x y cx cy"},
  };
  // The cases include an unclosed quote, which ends at the line break, and 99999999, which is
  // outside the accepted number range. An empty text has no line to blame, so its message carries
  // no line number.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(RegisterDialogTemplate(nullptr, 1, c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  std::string error;
  EXPECT_TRUE(RegisterDialogTemplate(nullptr, 1,
                                     "# comment\ndialog 0 0 10 10\ncaption \"A \\\"quoted\\\" one\"\n"
                                     "control 5 Static \"t\" 0 0 1 1 SS_LEFT|NOTVISIBLE|0x100\n",
                                     &error))
      << error;
  // No dialog procedure is needed, as only the created windows are inspected.
  HWND d = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(1), nullptr, nullptr, 0);
  ASSERT_NE(d, nullptr);
  char cap[32];
  GetWindowTextA(d, cap, sizeof cap);
  EXPECT_STREQ(cap, "A \"quoted\" one");
  HWND s = GetDlgItem(d, 5);
  EXPECT_FALSE(GetWindowLongA(s, GWL_STYLE) & WS_VISIBLE);
  // The flags mix names with the plain number 0x100, which is SS_NOTIFY, so this shows that
  // numbers are combined with the names.
  EXPECT_TRUE(GetWindowLongA(s, GWL_STYLE) & SS_NOTIFY);
  DestroyWindow(d);
}

}  // namespace
