// The page pattern: tooltip slots and texts, context help on pages and the
// help tables, the permission lock, the text-fitting helpers and the text
// height of a window's font.
#include <algorithm>
#include <cstring>
#include <latch>
#include <strings.h>
#include <thread>

#include <commctrl.h>

#include "platform/base/kvconvert.h"
#include "platform/base/kvstrings.h"
#include "ui/pages/tests/sheet_fixture.h"

namespace {

using namespace kv::ui;
using pagetest::SheetTest;

// Adds nothing to SheetTest; it groups the tests of the helpers that the pages and dialogs share.
// Some run a whole sheet, others call a helper directly on a small window built from text.
class Framework : public SheetTest {};

TEST_F(Framework, SixteenThreadsHoldTooltipSlots) {
  // One thread more than there are slots, so exactly one must come away without.
  constexpr int kThreads = 17;
  int index[kThreads];
  int checkedBefore[kThreads];
  // The first latch lets the test wait until every thread has made its claim. The second keeps the
  // threads alive with their slots until the results are checked; otherwise a slot given back
  // early could serve a second thread and all seventeen would succeed.
  std::latch claimed(kThreads), release(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread writes only its own element, and the test reads the arrays after the latch has
      // counted all threads, so no lock is needed.
      checkedBefore[t] = CheckTTInstanceIndex();
      index[t] = GetTTInstanceIndex();
      claimed.count_down();
      release.wait();
      // This call gives the thread's slot back, whatever its name suggests.
      SetTTInstanceIndex();
    });
  claimed.wait();
  std::vector<int> taken;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(checkedBefore[t], -1);
    if (index[t] >= 0) taken.push_back(index[t]);
  }
  // Sixteen distinct slots; the seventeenth thread has none.
  std::sort(taken.begin(), taken.end());
  ASSERT_EQ(taken.size(), 16u);
  // Sorted, the slots must read 0 to 15, which rules out duplicates and numbers out of range at
  // once.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(taken[static_cast<size_t>(i)], i);
  release.count_down();
  for (auto& t : threads) t.join();
  // A thread id of 0 marks a free slot; it is read after the joins, when every thread has
  // released.
  for (const tagTTInstanceInfo& slot : TTHelp) EXPECT_EQ(slot.threadId.load(), 0u);
  // The same thread keeps its slot; releasing twice is harmless.
  int mine = GetTTInstanceIndex();
  EXPECT_EQ(GetTTInstanceIndex(), mine);
  EXPECT_EQ(CheckTTInstanceIndex(), mine);
  SetTTInstanceIndex();
  SetTTInstanceIndex();
  EXPECT_EQ(CheckTTInstanceIndex(), -1);
}

TEST_F(Framework, SaveDialogTooltips) {
  std::vector<BYTE> in = StoredDevmode();
  std::vector<std::pair<int, std::string>> shown;
  LRESULT tools = -1;
  // The mouse move is posted and then pumped, so it goes through the message loop before the
  // tooltip's text is read. The point (2, 2) lies just inside the control.
  auto hover = [&](HWND d, int id) {
    PostMessageA(GetDlgItem(d, id), WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
    PumpPending();
    shown.emplace_back(id, TooltipText(KVTTWindow(KV_TT_SAVE)));
  };
  RunDocument({WithPage([&](HWND page, _CBSTRUC* cb) {
                 OnDialog(KV_TEMPLATE_SAVE, {Call([&](HWND d) {
                            // Counted from inside the dialog, while its tooltip window exists.
                            tools = SendMessageA(KVTTWindow(KV_TT_SAVE), TTM_GETTOOLCOUNT, 0, 0);
                            for (int id : {2601, 2602, 2603, 2604, 2}) hover(d, id);
                          })});
                 // DialogBoxParamA returns only when the dialog has closed, so the script must be
                 // registered before this call.
                 DialogBoxParamA(cb->hResModule, MAKEINTRESOURCEA(KV_TEMPLATE_SAVE), page, SaveDlgProc,
                                 reinterpret_cast<LPARAM>(cb));
               }),
               Cancel()},
              in);
  // Every control but the two static texts has a tool.
  EXPECT_EQ(tools, 5);
  const std::vector<std::pair<int, std::string>> want = {
      {2601, "The settings you have saved. Pick one to overwrite or delete it."},
      {2602, "The name the settings are saved under (at most 16 characters)."},
      {2603, "Saves the current settings under this name."},
      {2604, "Deletes the saved settings of this name."},
      {2, "Closes the dialog without saving."}};
  // The order counts too: the pairs must come in the order in which the controls were hovered.
  EXPECT_EQ(shown, want);
}

TEST_F(Framework, StaticTextsGetToolsOnThePaperPageOnly) {
  std::vector<BYTE> in = StoredDevmode();
  LRESULT basic = -1, paper = -1;
  int basicControls = 0, paperChildren = 0;
  RunDocument({Call([&](HWND page) {
                 // The tool count and the number of controls are taken in the same step, while the
                 // Basic page and its tooltip window are there.
                 basic = SendMessageA(KVTTWindow(KV_TT_BASIC), TTM_GETTOOLCOUNT, 0, 0);
                 // Every control of the Basic page but its static texts.
                 EnumChildWindows(
                     page,
                     [](HWND child, LPARAM n) {
                       char name[32] = {};
                       GetClassNameA(child, name, sizeof name);
                       // The callback captures nothing, so that it converts to a plain function
                       // pointer; the counter travels in the LPARAM. Returning TRUE keeps the
                       // enumeration going.
                       if (strcasecmp(name, "Static") != 0) ++*reinterpret_cast<int*>(n);
                       return TRUE;
                     },
                     reinterpret_cast<LPARAM>(&basicControls));
               }),
               Page(1), Call([&](HWND page) {
                 paper = SendMessageA(KVTTWindow(KV_TT_PAPER), TTM_GETTOOLCOUNT, 0, 0);
                 EnumChildWindows(page, [](HWND, LPARAM n) { return ++*reinterpret_cast<int*>(n), TRUE; },
                                  reinterpret_cast<LPARAM>(&paperChildren));
               }),
               Cancel()},
              in);
  // Without this check, a page with no controls and no tools would pass the comparison as 0 equal
  // to 0.
  EXPECT_GT(basicControls, 0);
  EXPECT_EQ(basic, basicControls);
  // Every child of the Paper page, static texts too, has a tool.
  EXPECT_GT(paperChildren, 1);
  EXPECT_EQ(paper, paperChildren);
  // The pages are gone: the first one destroyed gave the slot back.
  EXPECT_EQ(CheckTTInstanceIndex(), -1);
}

TEST_F(Framework, TextAnswersFromTheMap) {
  HWND d = CreateDialogFromText(
      "dialog 0 0 100 40\ncontrol 10 Button \"a\" 0 0 40 12\ncontrol 11 Button \"b\" 0 14 40 12\n"
      "control 12 Button \"c\" 0 28 40 12\n",
      nullptr, [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; }, 0);
  ASSERT_NE(d, nullptr);
  // The tooltip texts are string resources of this module, so it stays loaded until the last
  // answer has been read.
  HMODULE res = LoadLibraryA(WinPath("kvuires.so").c_str());
  ASSERT_NE(res, nullptr);
  ASSERT_GE(GetTTInstanceIndex(), 0);
  // The three buttons cover the three outcomes: 10 has a text, 11 keeps what the request already
  // holds, and 12 is missing from the map.
  const KVTIPENTRY map[] = {{10, 3602}, {11, KV_TIP_KEEP}};
  auto ansi = [&](int id, UINT code = TTN_NEEDTEXTA) {
    NMTTDISPINFOA di{};
    // The request names its tool by window handle, not by control id, so the answer has to find
    // the id from the window before it can search the map.
    di.hdr = NMHDR{nullptr, reinterpret_cast<UINT_PTR>(GetDlgItem(d, id)), code};
    // A marker text that shows whether the answer replaced the pointer or left it alone.
    di.lpszText = const_cast<char*>("before");
    BOOL answered = KVTTAnswer(&di.hdr, res, KV_TT_SAVE, map, 2);
    // The text is copied into a string at once, so a later request cannot change what is compared.
    return std::make_pair(answered, std::string(di.lpszText));
  };
  EXPECT_EQ(ansi(10), std::make_pair(TRUE, std::string("Saves the current settings under this name.")));
  EXPECT_EQ(ansi(11), std::make_pair(TRUE, std::string("before")));  // left as it is
  EXPECT_EQ(ansi(12), std::make_pair(TRUE, std::string("")));        // not in the map
  // A dialog does not answer the pages' wide request, nor other codes.
  EXPECT_EQ(ansi(10, TTN_NEEDTEXTW).first, FALSE);
  EXPECT_EQ(ansi(10, PSN_APPLY).first, FALSE);
  // A page answers wide.
  NMTTDISPINFOW wi{};
  wi.hdr = NMHDR{nullptr, reinterpret_cast<UINT_PTR>(GetDlgItem(d, 10)), TTN_NEEDTEXTW};
  EXPECT_TRUE(KVTTAnswer(&wi.hdr, res, KV_TT_BASIC, map, 2));
  // char16_t is a separate type from the wide text's own, hence the cast; the first five letters
  // are enough to show that the text came out wide.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wi.lpszText)).substr(0, 5), u"Saves");
  SetTTInstanceIndex();
  FreeLibrary(res);
  DestroyWindow(d);
}

TEST_F(Framework, HelpOnPages) {
  std::vector<BYTE> in = StoredDevmode();
  const std::string file = HelpFile();
  ASSERT_NE(file.find("kvhelp.hlp"), std::string::npos);
  // The steps should cause five help calls in this order: F1, the direct WM_HELP, the right click,
  // Help on the first page and Help on page 3.
  RunDocument({Call([](HWND page) {
                 // F1 on a control, and the "?" pointer on it (the same message).
                 HWND c = GetDlgItem(page, 2013);
                 SetFocus(c);
                 // Posted and pumped, since F1 becomes WM_HELP only on its way through the message
                 // loop.
                 PostMessageA(c, WM_KEYDOWN, VK_F1, 1);
                 PumpPending();
                 HELPINFO hi{sizeof hi, HELPINFO_WINDOW, 2013, c, 0, {5, 5}};
                 SendMessageA(page, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
               }),
               RightClickAt(20, 20), Help(), Page(3), Help(), Cancel()},
              in);
  std::vector<HelpCall> calls = TakeHelpCalls();
  ASSERT_EQ(calls.size(), 5u);
  for (const HelpCall& c : calls) EXPECT_EQ(c.file, file);
  for (int i : {0, 1}) {
    EXPECT_EQ(calls[i].command, static_cast<UINT>(HELP_WM_HELP));
    ASSERT_GE(calls[i].ids.size(), 2u);
    // The list starts with 900 and 256, the pair that BasicDlgHelpIDs holds for control 900,
    // although the key was pressed on 2013.
    EXPECT_EQ(calls[i].ids[0], 900u);
    EXPECT_EQ(calls[i].ids[1], 256u);
  }
  EXPECT_EQ(calls[2].command, static_cast<UINT>(HELP_CONTEXTMENU));
  EXPECT_EQ(calls[3].command, static_cast<UINT>(HELP_CONTEXT));
  // The Help button opens a topic by number, and each page brings its own: 256 on the first page,
  // 1024 on page 3.
  EXPECT_EQ(calls[3].data, 256u);
  EXPECT_EQ(calls[4].data, 1024u);
}

TEST_F(Framework, HelpTables) {
  struct Case {
    const DWORD* table;
    DWORD control, topic;
  } cases[] = {
      {BasicDlgHelpIDs, 900, 256},   {BasicDlgHelpIDs, 2003, 309},        {BasicDlgHelpIDs, 2046, 341},
      {BasicDlgHelpIDs, 2048, KV_NO_TOPIC}, {BasicDlgHelpIDs, 4242, KV_NO_TOPIC}, {UtyDlgHelpIDs, 2332, 1072},
      {aPaperDlgHelpIDs, 2220, 533}, {aLayDlgHelpIDs, 2434, 800},         {DetailDlgHelpIDs, 2093, 1397},
      {UserPapSetDlgHelpIDs, 2550, 5888}, {aPageDlgHelpIDs, 2455, 1541},  {JNLDlgHelpIDs, 2503, 2336},
      {PosDlgHelpIDs, 2959, 1824},   {PrninfDlgHelpIDs, 2360, 4869},      {aDuplexDlgHelpIDx, 2460, KV_NO_TOPIC},
  };
  // Controls such as 4242 have no topic and must give KV_NO_TOPIC, which shows that the search
  // stops at the end of the table.
  for (const Case& c : cases) EXPECT_EQ(KVHelpTopicOf(c.table, c.control), c.topic) << c.control;
  // Every table ends with {0, 0} after an even number of words.
  for (const DWORD* t : {BasicDlgHelpIDs, UtyDlgHelpIDs, aPaperDlgHelpIDs, aLayDlgHelpIDs, DetailDlgHelpIDs,
                         UserPapSetDlgHelpIDs, aPageDlgHelpIDs, JNLDlgHelpIDs, PosDlgHelpIDs, PrninfDlgHelpIDs,
                         aDuplexDlgHelpIDx}) {
    // Walks pair by pair and stops only where both words are 0, so a pair with a single 0 does not
    // end the table. More than 2 words means at least two pairs before the end.
    size_t n = 0;
    while (t[n] || t[n + 1]) n += 2;
    EXPECT_GT(n, 2u);
  }
}

// A page with a lock list, run in the sheet library with its own record.
struct LockPage {
  // A minimal page built on the shared page functions: KVPageInit takes the record at the start,
  // and KVPageCommon gets every later message together with the page's description.
  static INT_PTR CALLBACK Proc(HWND page, UINT m, WPARAM wp, LPARAM lp) {
    // The tables are static because the description is rebuilt for each message and only points at
    // them.
    static const WORD kLock[] = {101};
    static const DWORD kHelp[] = {950, 1, 0, 0};
    const KVPAGEDESC desc{0, 1, kHelp, kLock, 1};
    if (m == WM_INITDIALOG) {
      KVPageInit(page, lp);
      return TRUE;
    }
    // A handler that enables the locked control again.
    if (m == WM_COMMAND && LOWORD(wp) == 102) EnableWindow(GetDlgItem(page, 101), TRUE);
    // The shared handler runs after the page's own, so for a click on 102 it sees control 101
    // already enabled and has to leave it locked in the end.
    return KVPageCommon(page, m, wp, lp, desc);
  }
  // The callback adds the page on the INIT call and answers 1 to the other reasons without doing
  // anything.
  static LONG CALLBACK Sheet(PROPSHEETUI_INFO* info, LPARAM) {
    if (info->Reason != PROPSHEETUI_REASON_INIT) return 1;
    PROPSHEETPAGEW psp{};
    psp.dwSize = sizeof psp;
    // Not a loaded module: the handle and the number 950 together are the key under which the test
    // registers the template.
    psp.hInstance = reinterpret_cast<HINSTANCE>(0x950);
    psp.pszTemplate = reinterpret_cast<LPCWSTR>(MAKEINTRESOURCEW(950));
    psp.pfnDlgProc = Proc;
    // Hands on the pointer that the test gave to CommonPropertySheetUIW, so the page works on the
    // test's own record.
    psp.lParam = info->lParamInit;
    info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_HPROPSHEETPAGE,
                          reinterpret_cast<LPARAM>(CreatePropertySheetPageW(&psp)), 0);
    return 1;
  }
};

TEST_F(Framework, LockedControlsStayLocked) {
  ASSERT_TRUE(RegisterDialogTemplate(reinterpret_cast<HINSTANCE>(0x950), 950,
                                     "dialog 0 0 120 60\nstyle WS_CHILD\ncaption \"Lock\"\n"
                                     "control 101 Button \"locked\" 4 4 80 12 BS_AUTOCHECKBOX\n"
                                     "control 102 Button \"enable\" 4 20 80 14\n"));
  // With permission 0 the listed control must stay locked; with 1 the same steps must leave it
  // usable.
  for (DWORD permission : {0u, 1u}) {
    SCOPED_TRACE(permission);
    tagUIDATA ui{};
    ui.permission = permission;
    _CBSTRUC cb{};
    cb.lpUiData = &ui;
    cb.hPrinter = printer_;
    // Each flag starts on the value that one of the two runs does not expect, so a step that never
    // ran makes that run fail.
    bool enabledAtStart = false, enabledAfterHandler = true, checked = true;
    // Draws the whole sheet and drops the picture; the state of the control is read only after the
    // page has been painted.
    auto paint = [](HWND page) {
      kv::raster::Bitmap picture;
      RenderWindow(TopOf(page), picture);
    };
    PushScript(Script{-1,
                      {Call([&](HWND page) {
                         paint(page);
                         enabledAtStart = IsWindowEnabled(GetDlgItem(page, 101));
                       }),
                       Click(102), Call([&](HWND page) {
                         paint(page);
                         enabledAfterHandler = IsWindowEnabled(GetDlgItem(page, 101));
                       }),
                       Click(101), Call([&](HWND page) { checked = IsDlgButtonChecked(page, 101) == BST_CHECKED; }),
                       Cancel()}});
    HMODULE lib = LoadLibraryA("compstui.dll");
    ASSERT_NE(lib, nullptr);
    auto run = reinterpret_cast<PFNCOMMONPROPSHEETUIW>(GetProcAddress(lib, "CommonPropertySheetUIW"));
    DWORD result = 0;
    run(nullptr, LockPage::Sheet, reinterpret_cast<LPARAM>(&cb), &result);
    FreeLibrary(lib);
    EXPECT_EQ(enabledAtStart, permission != 0);
    EXPECT_EQ(enabledAfterHandler, permission != 0);
    // A click on a disabled box does not check it, so the box shows the lock as a user would meet
    // it.
    EXPECT_EQ(checked, permission != 0);
  }
  // Drops the registered template, so that later tests do not find it.
  ForgetDialogTemplates();
}

TEST_F(Framework, FittingTextIntoAWindow) {
  HWND d = CreateDialogFromText("dialog 0 0 200 40\ncontrol 10 Static \"\" 0 0 60 10\n", nullptr,
                                [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; }, 0);
  ASSERT_NE(d, nullptr);
  HWND s = GetDlgItem(d, 10);
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // Measures with the same font that the helper is given, and puts the old font back before the
  // context is released.
  auto width = [&](const char* text) {
    HDC dc = GetDC(s);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
    SelectObject(dc, old);
    ReleaseDC(s, dc);
    return size.cx;
  };
  RECT client{};
  GetClientRect(s, &client);
  char text[64] = "Short";
  EXPECT_EQ(GetClientFitText(s, font, text), 1);
  EXPECT_STREQ(text, "Short");
  std::strcpy(text, "A rather long text that cannot fit");
  // The result is 1 for a shortened text as well as for one that fitted from the start; only a
  // changed text tells them apart.
  EXPECT_EQ(GetClientFitText(s, font, text), 1);
  EXPECT_LT(width(text), client.right);
  EXPECT_EQ(std::string(text).substr(std::strlen(text) - 3), "...");
  // What stands before the dots must be an unchanged beginning of the original text.
  EXPECT_EQ(std::string("A rather long text that cannot fit").rfind(std::string(text, std::strlen(text) - 3), 0), 0u);
  // A text exactly as wide as the window is shortened too.
  std::strcpy(text, "Exactly");
  MoveWindow(s, 0, 0, width("Exactly"), 10, FALSE);
  EXPECT_EQ(GetClientFitText(s, font, text), 1);
  EXPECT_STRNE(text, "Exactly");
  // Nothing fits a window one pixel wide; an empty text never fits.
  MoveWindow(s, 0, 0, 1, 10, FALSE);
  std::strcpy(text, "Wide");
  // The result 0 also promises that the text is left as it was.
  EXPECT_EQ(GetClientFitText(s, font, text), 0);
  EXPECT_STREQ(text, "Wide");
  text[0] = '\0';
  EXPECT_EQ(GetClientFitText(s, font, text), 0);
  DestroyWindow(d);
}

TEST_F(Framework, CuttingNamesOnCharacterBoundaries) {
  char text[32];
  std::strcpy(text, "ABCDEFGHIJKLMNOPQRST");
  // Twenty letters are cut to the limit of 16 bytes, A to P.
  EXPECT_EQ(CheckStringName(text, 16), 1);
  EXPECT_STREQ(text, "ABCDEFGHIJKLMNOP");
  std::strcpy(text, "short");
  CheckStringName(text, 16);
  EXPECT_STREQ(text, "short");
  // On a double-byte system a character is never split: when byte 16 is
  // the second byte of one, the name keeps 15 bytes.
  ASSERT_TRUE(kv::SetCodePages(932, 932));
  // The letters fill bytes 1 to 15 and the pair \x82\xA0 would take bytes 16 and 17. A cut at 16
  // would keep only its first half, so the whole character goes.
  std::strcpy(text, "ABCDEFGHIJKLMNO\x82\xA0Z");
  CheckStringName(text, 16);
  EXPECT_STREQ(text, "ABCDEFGHIJKLMNO");
  // One letter fewer puts the pair on bytes 15 and 16, so it fits whole and only the Z is dropped.
  std::strcpy(text, "ABCDEFGHIJKLMN\x82\xA0Z");
  CheckStringName(text, 16);
  EXPECT_STREQ(text, "ABCDEFGHIJKLMN\x82\xA0");
  // Back to single-byte code pages, so that the tests that follow do not run under 932.
  kv::SetCodePages(1252, 437);
}

TEST_F(Framework, TheTextHeightOfAWindowsFont) {
  HWND window = CreateWindowExA(0, "STATIC", "text", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  LOGFONTA lf{};
  // A negative height asks for the size of the characters without internal leading, so the full
  // text height must come out above 30.
  lf.lfHeight = -30;
  std::strcpy(lf.lfFaceName, "DejaVu Sans");
  HFONT font = CreateFontIndirectA(&lf);
  // WM_SETFONT does not pass ownership on: the test deletes the font itself, after the window that
  // uses it is gone.
  SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, font);
  TEXTMETRICA metrics{};
  ASSERT_TRUE(GetTextMetricsA(dc, &metrics));
  // The context goes first, because a font must not be deleted while it is still selected into
  // one.
  DeleteDC(dc);
  EXPECT_GT(metrics.tmHeight, 30);
  EXPECT_EQ(GetTextHeight(window), metrics.tmHeight);
  DestroyWindow(window);
  DeleteObject(font);
  // A window that is gone has no context.
  EXPECT_EQ(GetTextHeight(window), 0);
}

}  // namespace
