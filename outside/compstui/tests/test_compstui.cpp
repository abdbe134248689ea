// The property sheet stand-in drives a three-page sheet through its
// callback's reasons, page activation, apply, cancel and refusals.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <compstui.h>

#include <string>
#include <vector>

#include "platform/files/kvpath.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_modules.h"
#include "platform/testing/kvgolden.h"
#include "platform/user/kvrender.h"
#include "platform/user/kvuiscript.h"

namespace {

using namespace kv::ui;

// What a test shares with the callbacks: they append to the log in call order and read the
// switches that make them refuse.
struct Events {
  std::vector<std::string> log;
  HMODULE pages = nullptr;
  PROPSHEETUI_INFO* info = nullptr;
  // Entry i belongs to the page numbered i + 1.
  LONG_PTR handles[3] = {};
  bool refuseLeave = false;  // page 2 keeps the user
  int refuseApply = 0;       // page 3 answers PSNRET_INVALID this many times
  LRESULT lastResult = -1;
  bool initFails = false;
};
// PageProc and SheetCallback reach the events through this pointer without checking it, so a sheet
// may run only between SetUp and TearDown.
Events* gEv = nullptr;

// Logs each notice it handles with the page's number, 1 to 3. Answers travel in DWLP_MSGRESULT,
// and TRUE says that one was given.
INT_PTR CALLBACK PageProc(HWND d, UINT m, WPARAM, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    auto* psp = (PROPSHEETPAGEW*)lp;
    // Later messages do not carry the page's number, so it is kept in the window.
    SetWindowLongPtrA(d, DWLP_USER, psp->lParam);
    gEv->log.push_back("init " + std::to_string(psp->lParam));
    return TRUE;
  }
  if (m != WM_NOTIFY) return FALSE;
  int page = (int)GetWindowLongPtrA(d, DWLP_USER);
  auto* n = (PSHNOTIFY*)lp;
  std::string p = std::to_string(page);
  switch (n->hdr.code) {
    case PSN_SETACTIVE: gEv->log.push_back("setactive " + p); SetWindowLongPtrA(d, DWLP_MSGRESULT, 0); return TRUE;
    case PSN_KILLACTIVE:
      gEv->log.push_back("killactive " + p);
      SetWindowLongPtrA(d, DWLP_MSGRESULT, page == 2 && gEv->refuseLeave);
      return TRUE;
    case PSN_APPLY: {
      gEv->log.push_back("apply " + p + (n->lParam ? " ok" : ""));
      if (page == 3 && gEv->refuseApply > 0) {
        --gEv->refuseApply;
        // A refusal returns before the result is set, so the log shows "apply 3" with no "reason
        // result" after it.
        SetWindowLongPtrA(d, DWLP_MSGRESULT, PSNRET_INVALID_NOCHANGEPAGE);
        return TRUE;
      }
      // Calls back into SheetCallback through the sheet, so "reason result" follows "apply" in the
      // log. Page 1 reports CPSUI_OK, which is 1, when its button 101 is checked, and 5 otherwise.
      gEv->info->pfnComPropSheet(gEv->info->hComPropSheet, CPSFUNC_SET_RESULT, gEv->handles[page - 1],
                                 IsDlgButtonChecked(d, 100 + page) ? CPSUI_OK : 5);
      SetWindowLongPtrA(d, DWLP_MSGRESULT, PSNRET_NOERROR);
      return TRUE;
    }
    case PSN_RESET: gEv->log.push_back("reset " + p); return TRUE;
    case PSN_HELP: gEv->log.push_back("help " + p); return TRUE;
    case TTN_NEEDTEXTW:
      // Pages are wide windows: their tooltips ask for wide text.
      ((NMTTDISPINFOW*)lp)->lpszText = (LPWSTR)u"wide tip";
      return TRUE;
  }
  return FALSE;
}

// Plays the caller's part. The info pointer is kept on each call so that PageProc can reach the
// sheet's function through it.
LONG CALLBACK SheetCallback(PROPSHEETUI_INFO* info, LPARAM lParam) {
  gEv->info = info;
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      gEv->log.push_back("reason init");
      if (gEv->initFails) return -1;
      for (int i = 0; i < 3; ++i) {
        PROPSHEETPAGEW psp{};
        psp.dwSize = sizeof psp;
        psp.dwFlags = PSP_HASHELP;
        psp.hInstance = gEv->pages;
        // Pages 1, 2 and 3 use templates 201, 202 and 203.
        psp.pszTemplate = MAKEINTRESOURCEW(201 + i);
        psp.pfnDlgProc = PageProc;
        psp.lParam = i + 1;
        HPROPSHEETPAGE h = CreatePropertySheetPageW(&psp);
        if (!h) return -1;
        gEv->handles[i] = info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_HPROPSHEETPAGE, (LPARAM)h, 0);
        if (!gEv->handles[i]) return -1;
      }
      // A starting value that stays visible to the caller when no page sets a result.
      info->Result = 77;
      return 1;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto* h = (PROPSHEETUI_INFO_HEADER*)lParam;
      h->pTitle = u"Test printer";
      gEv->log.push_back("reason header");
      return 1;
    }
    case PROPSHEETUI_REASON_SET_RESULT: {
      auto* sr = (SETRESULT_INFO*)lParam;
      gEv->lastResult = sr->Result;
      // The sheet copies this field to the caller's DWORD, so the last page to apply decides the
      // result.
      info->Result = (ULONG_PTR)sr->Result;
      gEv->log.push_back("reason result " + std::to_string(sr->Result));
      return 1;
    }
    case PROPSHEETUI_REASON_DESTROY:
      gEv->log.push_back(std::string("reason destroy ") + (lParam ? "ok" : "cancel"));
      return 1;
  }
  return -1;
}

class Sheet : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string lib = kv::test::InstallModule("compstui.so", "C:\\Windows\\System32");
    // The printer-interface library asks for it by its usual file name.
    std::string so = kv::MapPath(lib.c_str());
    // Drops the three characters of ".so", so compstui.so becomes compstui.dll, the name loaded
    // next.
    std::string dll = so.substr(0, so.size() - 3) + ".dll";
    ASSERT_EQ(rename(so.c_str(), dll.c_str()), 0);
    module_ = LoadLibraryA("compstui.dll");
    ASSERT_NE(module_, nullptr) << GetLastError();
    run_ = (PFNCOMMONPROPSHEETUIW)GetProcAddress(module_, "CommonPropertySheetUIW");
    ASSERT_NE(run_, nullptr);
    ev_.pages = LoadLibraryA(kv::test::InstallModule("kvtestpages.so", "C:\\drivers").c_str());
    ASSERT_NE(ev_.pages, nullptr);
    gEv = &ev_;
  }
  void TearDown() override {
    // A script that no sheet took must not drive a sheet of the next test.
    ClearScripts();
    FreeLibrary(ev_.pages);
    FreeLibrary(module_);
    gEv = nullptr;
  }
  // Queues the steps under -1, the same number RunSheet takes its script by, and runs the sheet
  // without an owner.
  LONG Run(std::vector<Step> steps, DWORD* result) {
    PushScript(Script{-1, std::move(steps)});
    return run_(nullptr, SheetCallback, 0, result);
  }
  kv::test::FreshRoot root_;
  HMODULE module_ = nullptr;
  PFNCOMMONPROPSHEETUIW run_ = nullptr;
  Events ev_;
};

// Page takes an index from 0 while the log counts from 1, so Page(2) opens page 3. Buttons 101 and
// 103 are both checked, so both pages report 1.
TEST_F(Sheet, OkAppliesEveryCreatedPageAndReportsTheResult) {
  DWORD result = 0;
  EXPECT_EQ(Run({Click(101), Page(2), Click(103), Ok()}, &result), CPSUI_OK);
  std::vector<std::string> want{
      "reason init", "reason header", "init 1", "setactive 1", "killactive 1", "init 3", "setactive 3",
      "killactive 3", "apply 1 ok", "reason result 1", "apply 3 ok", "reason result 1", "reason destroy ok"};
  EXPECT_EQ(ev_.log, want);  // page 2 was never shown, so never created
  EXPECT_EQ(result, 1u);
}

// The Apply step logs "apply 1" without "ok", and the sheet stays open for the next step. The 5
// set by it is still reported although the sheet is cancelled afterwards.
TEST_F(Sheet, CancelResetsAndApplyKeepsTheSheetOpen) {
  DWORD result = 0;
  EXPECT_EQ(Run({Apply(), Page(1), Help(), Cancel()}, &result), CPSUI_CANCEL);
  std::vector<std::string> want{"reason init", "reason header", "init 1", "setactive 1", "killactive 1",
                                "apply 1", "reason result 5", "killactive 1", "init 2", "setactive 2", "help 2",
                                "reset 1", "reset 2", "reason destroy cancel"};
  EXPECT_EQ(ev_.log, want);
  EXPECT_EQ(result, 5u);
}

// The sheet's own buttons work when clicked: a click on Cancel ends the
// sheet before the script's next step (here OK) runs, a click on OK applies.
TEST_F(Sheet, ClicksOnTheSheetsButtons) {
  // A step's window is the page, so the click goes to its parent, the sheet. The sheet's loop acts
  // on it before taking the next step.
  auto press = [](int id) {
    return Call([id](HWND page) { EXPECT_TRUE(RunStep(GetParent(page), Click(id))); });
  };
  DWORD result = 0;
  EXPECT_EQ(Run({press(IDCANCEL), Ok()}, &result), CPSUI_CANCEL);
  std::vector<std::string> cancelled{"reason init", "reason header", "init 1", "setactive 1", "reset 1",
                                     "reason destroy cancel"};
  EXPECT_EQ(ev_.log, cancelled);
  // Both runs write to the same log, so the first one's entries are dropped.
  ev_.log.clear();
  EXPECT_EQ(Run({Click(101), press(IDOK), Cancel()}, &result), CPSUI_OK);
  std::vector<std::string> applied{"reason init", "reason header", "init 1", "setactive 1", "killactive 1",
                                   "apply 1 ok", "reason result 1", "reason destroy ok"};
  EXPECT_EQ(ev_.log, applied);
}

// The first Page(2) gives a lone "killactive 2"; the Call step then lifts the refusal and the
// second one succeeds. The first OK stops at page 3, and the second asks all three pages again. No
// button is checked, so the results are 5.
TEST_F(Sheet, PageThatRefusesToCloseKeepsTheUser) {
  ev_.refuseLeave = true;
  ev_.refuseApply = 1;
  DWORD result = 0;
  EXPECT_EQ(Run({Page(1), Page(2), Call([](HWND) { gEv->refuseLeave = false; }), Page(2), Ok(), Ok()}, &result),
            CPSUI_OK);
  std::vector<std::string> want{
      "reason init", "reason header", "init 1", "setactive 1", "killactive 1", "init 2", "setactive 2",
      // page 2 refuses to let the user go to page 3 and to close the sheet
      "killactive 2",
      "killactive 2", "init 3", "setactive 3",
      // page 3 refuses the first OK; the sheet stays
      "killactive 3", "apply 1 ok", "reason result 5", "apply 2 ok", "reason result 5", "apply 3 ok",
      "killactive 3", "apply 1 ok", "reason result 5", "apply 2 ok", "reason result 5", "apply 3 ok",
      "reason result 5", "reason destroy ok"};
  EXPECT_EQ(ev_.log, want);
}

TEST_F(Sheet, GoldenPictureOfAPageAndOfTheSheet) {
  DWORD result = 0;
  // The pictures are taken inside a step because the windows exist only while the sheet runs. Page
  // 2 is given a checked button and some text first.
  Run({Page(1), Click(102), Type(202, "two"), Call([](HWND page) {
         kv::raster::Bitmap pic;
         ASSERT_TRUE(kv::ui::RenderWindow(page, pic));
         EXPECT_GOLDEN("sheet_page", pic.View());
         ASSERT_TRUE(kv::ui::RenderWindow(GetParent(page), pic));
         EXPECT_GOLDEN("sheet_whole", pic.View());
       }),
       Cancel()},
      &result);
}

TEST_F(Sheet, PageTooltipsAskForWideText) {
  DWORD result = 0;
  Run({Call([](HWND page) {
         HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, TTS_ALWAYSTIP, 0, 0, 0, 0, page, nullptr, nullptr,
                                    nullptr);
         ASSERT_NE(tip, nullptr);
         TOOLINFOA ti{};
         ti.cbSize = sizeof ti;
         ti.uFlags = TTF_IDISHWND;
         ti.hwnd = page;
         ti.uId = (UINT_PTR)GetDlgItem(page, 101);
         // With callback text the tooltip asks the window in ti.hwnd, here the page, and PageProc
         // supplies the string.
         ti.lpszText = LPSTR_TEXTCALLBACKA;
         SendMessageA(tip, TTM_ADDTOOLA, 0, (LPARAM)&ti);
         // A relayed mouse move over control 101 stands for the pointer resting on the tool.
         MSG m{GetDlgItem(page, 101), WM_MOUSEMOVE, 0, 0, 0, {0, 0}};
         SendMessageA(tip, TTM_RELAYEVENT, 0, (LPARAM)&m);
         EXPECT_EQ(kv::ui::TooltipText(tip), "wide tip");
         DestroyWindow(tip);
       }),
       Cancel()},
      &result);
}

TEST_F(Sheet, FailedInitAndScriptThatRunsOut) {
  ev_.initFails = true;
  DWORD result = 9;
  EXPECT_EQ(Run({}, &result), ERR_CPSUI_GETLASTERROR);
  // The destroy reason arrives even though init failed and no page was added.
  EXPECT_EQ(ev_.log, (std::vector<std::string>{"reason init", "reason destroy cancel"}));
  ev_.initFails = false;
  ev_.log.clear();
  // A missing script and one without steps end alike: page 1 is shown, then RunSheet cancels. No
  // page applied, so the 77 from init comes back.
  EXPECT_EQ(run_(nullptr, SheetCallback, 0, &result), CPSUI_CANCEL);  // no script: cancelled at once
  EXPECT_EQ(result, 77u);
  EXPECT_EQ(ev_.log.back(), "reason destroy cancel");
}

}  // namespace
