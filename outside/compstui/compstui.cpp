// A property sheet that runs under a script: pages, activation, apply,
// cancel and the caller's callback reasons.
#include "outside/compstui/compstui.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/user/kvuiscript.h"

namespace {

// One page of the sheet. The window stays null until Show first brings the page up, and that null
// is how Apply and Cancel know to pass over a page the user never visited.
struct PageRec {
  HPROPSHEETPAGE page = nullptr;
  HWND hwnd = nullptr;
};

// The state of one CommonPropertySheetUIW call, which owns it. Its address serves twice: as
// hComPropSheet for the callback and as the pointer kept in the sheet window's extra bytes.
struct Sheet {
  uint32_t magic = 0x43505353;
  PFNPROPSHEETUI pfn = nullptr;
  LPARAM lParam = 0;
  PROPSHEETUI_INFO info{};
  std::vector<std::unique_ptr<PageRec>> pages;
  HWND hwnd = nullptr;
  int current = -1;
  bool changed = false;
  int pressed = 0;  // a button of the sheet that was clicked, not yet acted on
};

constexpr int kApplyButton = 0x3021;

// Turns a handle back into its sheet. Null, or a record without the mark, gives null, which
// ComPropSheet answers with 0.
Sheet* SheetOf(HANDLE h) {
  auto* s = (Sheet*)h;
  return s && s->magic == 0x43505353 ? s : nullptr;
}

LONG_PTR CALLBACK ComPropSheet(HANDLE hSheet, UINT function, LPARAM lParam1, LPARAM lParam2) {
  Sheet* s = SheetOf(hSheet);
  if (!s) return 0;
  switch (function) {
    case CPSFUNC_ADD_HPROPSHEETPAGE: {
      // A null page or a 65th one is refused with 0. A refused page is not recorded, so the sheet
      // does not destroy it later.
      if (!lParam1 || s->pages.size() >= 64) return 0;
      auto rec = std::make_unique<PageRec>();
      rec->page = (HPROPSHEETPAGE)lParam1;
      // The record's address is the page's handle. The vector holds pointers to heap records, so
      // the handle stays good when the vector grows.
      LONG_PTR handle = (LONG_PTR)rec.get();
      s->pages.push_back(std::move(rec));
      return handle;
    }
    case CPSFUNC_SET_RESULT: {
      SETRESULT_INFO sr{sizeof(SETRESULT_INFO), 0, (HANDLE)lParam1, (LRESULT)lParam2};
      // The callback sees the sheet's one info record throughout.
      WORD reason = s->info.Reason;
      s->info.Reason = PROPSHEETUI_REASON_SET_RESULT;
      LONG r = s->pfn(&s->info, (LPARAM)&sr);
      // This call nests inside other work, such as a page answering PSN_APPLY, so the earlier
      // reason is put back in the shared record. What the callback leaves in info.Result is what
      // the caller gets in the end.
      s->info.Reason = reason;
      return r;
    }
    case CPSFUNC_GET_PAGECOUNT:
      return (LONG_PTR)s->pages.size();
  }
  return 0;
}

// Layout in pixels. A page sits at x = 7 + 2 = 9 and y = 7 + 20 + 2 = 29, just under the tabs.
constexpr int kMargin = 7;
constexpr int kTabHeight = 20;
constexpr int kButtonHeight = 22;

// Paints the tabs with the pages' titles, the current one raised.
void PaintTabs(HWND h, Sheet* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc || !s) {
    EndPaint(h, &ps);
    return;
  }
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  int x = kMargin;
  HPEN dark = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  for (size_t i = 0; i < s->pages.size(); ++i) {
    std::string t = kv::ui::PageTitle(s->pages[i]->page);
    SIZE sz{0, 0};
    GetTextExtentPoint32A(dc, t.c_str(), (int)t.size(), &sz);
    bool cur = (int)i == s->current;
    // The text is inset by 6 on both sides, hence the 12. A title 40 wide at x = 7 ends at 59 and
    // the next tab starts at 60. The current tab is 2 taller at the top.
    RECT r{x, kMargin + (cur ? 0 : 2), x + sz.cx + 12, kMargin + kTabHeight};
    HGDIOBJ op = SelectObject(dc, light);
    MoveToEx(dc, r.left, r.bottom, nullptr);
    LineTo(dc, r.left, r.top);
    LineTo(dc, r.right, r.top);
    SelectObject(dc, dark);
    LineTo(dc, r.right, r.bottom);
    // The first pen goes back into the DC, so neither of the two made here is still selected when
    // they are deleted after the loop.
    SelectObject(dc, op);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    TextOutA(dc, r.left + 6, r.top + 3, t.c_str(), (int)t.size());
    x = r.right + 1;
  }
  DeleteObject(dark);
  DeleteObject(light);
  SelectObject(dc, oldFont);
  EndPaint(h, &ps);
}

// The sheet pointer is null until CommonPropertySheetUIW stores it after creating the window, so
// the messages sent during creation must cope without it.
LRESULT CALLBACK SheetProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = (Sheet*)GetWindowLongPtrA(h, 0);
  switch (msg) {
    case WM_PAINT:
      PaintTabs(h, s);
      return 0;
    case PSM_CHANGED:
      if (s) s->changed = true;
      return 0;
    case PSM_UNCHANGED:
      if (s) s->changed = false;
      return 0;
    case PSM_GETCURRENTPAGEHWND:
      return s && s->current >= 0 ? (LRESULT)s->pages[(size_t)s->current]->hwnd : 0;
    case WM_COMMAND: {
      // A click on one of the sheet's own buttons: done by the sheet's loop.
      const int id = LOWORD(wp);
      if (s && HIWORD(wp) == BN_CLICKED && (id == IDOK || id == IDCANCEL || id == kApplyButton || id == IDHELP)) {
        // The click is only noted, because acting on it could destroy the button while its message
        // is still being handled. There is one slot: a second click before the loop looks replaces
        // the first.
        s->pressed = id;
        return 0;
      }
      break;
    }
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// Sends synchronously and returns the page's answer, which a dialog procedure leaves in
// DWLP_MSGRESULT.
LRESULT Notify(Sheet* s, HWND page, UINT code, LPARAM lParam) {
  PSHNOTIFY n{};
  n.hdr.hwndFrom = s->hwnd;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lParam = lParam;
  return SendMessageW(page, WM_NOTIFY, 0, (LPARAM)&n);
}

// Creates the page's window on its first visit and makes it current. When creation fails, the
// current page stays as it was. The index must be in range.
bool Show(Sheet* s, int index) {
  PageRec& p = *s->pages[(size_t)index];
  if (!p.hwnd) {
    p.hwnd = kv::ui::CreatePageWindow(p.page, s->hwnd);
    if (!p.hwnd) return false;
  }
  MoveWindow(p.hwnd, kMargin + 2, kMargin + kTabHeight + 2, 0, 0, FALSE);
  RECT pr;
  GetWindowRect(p.hwnd, &pr);
  SIZE size = kv::ui::PageSize(p.page);
  MoveWindow(p.hwnd, kMargin + 2, kMargin + kTabHeight + 2, size.cx, size.cy, FALSE);
  ShowWindow(p.hwnd, SW_SHOW);
  // Set before PSN_SETACTIVE, so that a page asking for PSM_GETCURRENTPAGEHWND while it handles
  // that notice gets its own window.
  s->current = index;
  InvalidateRect(s->hwnd, nullptr, TRUE);
  Notify(s, p.hwnd, PSN_SETACTIVE, 0);
  kv::ui::PumpPending();
  return true;
}

bool Leave(Sheet* s) {
  if (s->current < 0) return true;
  HWND h = s->pages[(size_t)s->current]->hwnd;
  // A page answers TRUE to keep the user on it.
  if (Notify(s, h, PSN_KILLACTIVE, 0)) return false;
  return true;
}

// Index counts from 0. It relies on a current page being there to hide, which holds because
// RunSheet starts only after page 0 was shown.
bool SwitchTo(Sheet* s, int index) {
  if (index < 0 || index >= (int)s->pages.size() || index == s->current) return false;
  if (!Leave(s)) return false;
  HWND old = s->pages[(size_t)s->current]->hwnd;
  ShowWindow(old, SW_HIDE);
  if (!Show(s, index)) {
    ShowWindow(old, SW_SHOW);
    return false;
  }
  return true;
}

// Asks the current page first, then sends PSN_APPLY in page order and stops at the first refusal.
// Pages before the refusing one have applied by then and are asked again next time. The flag only
// tells pages whether OK (1) or Apply (0) was pressed; the caller ends the sheet.
bool Apply(Sheet* s, bool closing) {
  if (!Leave(s)) return false;
  for (size_t i = 0; i < s->pages.size(); ++i) {
    HWND h = s->pages[i]->hwnd;
    if (!h) continue;
    LRESULT r = Notify(s, h, PSN_APPLY, closing ? 1 : 0);
    if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
      // PSNRET_INVALID brings the refusing page to the front, while PSNRET_INVALID_NOCHANGEPAGE
      // leaves the user where they are.
      if (r == PSNRET_INVALID && (int)i != s->current) {
        ShowWindow(s->pages[(size_t)s->current]->hwnd, SW_HIDE);
        Show(s, (int)i);
      }
      return false;
    }
  }
  s->changed = false;
  return true;
}

// Only the current page can refuse, by a nonzero answer. After that the created pages are told to
// drop their changes.
bool Cancel(Sheet* s) {
  if (s->current >= 0 && Notify(s, s->pages[(size_t)s->current]->hwnd, PSN_QUERYCANCEL, 0)) return false;
  for (auto& p : s->pages)
    if (p->hwnd) Notify(s, p->hwnd, PSN_RESET, 0);
  return true;
}

// Windows go before the page handles they were made from. The null checks let it run when the
// sheet window could not be created.
void Close(Sheet* s) {
  for (auto& p : s->pages) {
    if (p->hwnd && IsWindow(p->hwnd)) DestroyWindow(p->hwnd);
    p->hwnd = nullptr;
  }
  if (s->hwnd && IsWindow(s->hwnd)) DestroyWindow(s->hwnd);
  s->hwnd = nullptr;
  for (auto& p : s->pages) DestroyPropertySheetPage(p->page);
  s->pages.clear();
}

// Runs the sheet until the scripted user presses OK or Cancel; true for OK.
bool RunSheet(Sheet* s) {
  std::optional<kv::ui::Script> script = kv::ui::TakeScript(-1);
  size_t next = 0;
  for (;;) {
    kv::ui::PumpPending();
    if (s->pressed) {
      // The person clicked a button of the sheet itself.
      const int button = s->pressed;
      // Cleared before acting, so a click that arrives during Apply or Cancel is kept for the next
      // round.
      s->pressed = 0;
      if (button == IDOK && Apply(s, true)) return true;
      if (button == IDCANCEL && Cancel(s)) return false;
      if (button == kApplyButton) Apply(s, false);
      if (button == IDHELP && s->current >= 0) Notify(s, s->pages[(size_t)s->current]->hwnd, PSN_HELP, 0);
      continue;
    }
    if (!script || next >= script->steps.size()) {
      // Out of steps: the user closes the sheet with Cancel.
      Cancel(s);
      // Ends the sheet whatever Cancel answered: with no steps left, a page that keeps refusing
      // would hold the loop forever.
      return false;
    }
    const kv::ui::Step& step = script->steps[next++];
    switch (step.kind) {
      case kv::ui::Step::kPage: SwitchTo(s, step.index); break;
      case kv::ui::Step::kApply: Apply(s, false); break;
      case kv::ui::Step::kOk:
        // A refused OK is not an end: the loop goes on with the next step.
        if (Apply(s, true)) return true;
        break;
      case kv::ui::Step::kCancel:
        if (Cancel(s)) return false;
        break;
      case kv::ui::Step::kHelp:
        if (s->current >= 0) Notify(s, s->pages[(size_t)s->current]->hwnd, PSN_HELP, 0);
        break;
      default:
        if (s->current >= 0) kv::ui::RunStep(s->pages[(size_t)s->current]->hwnd, step);
        break;
    }
  }
}

// The sheet's window class lives while a sheet runs: the library may be
// unloaded between sheets, and a class left behind would name a procedure
// that is gone. Sheets on several threads share one registration.
std::mutex gClassLock;
// Guarded by gClassLock. With two sheets at once it goes 1, 2, 1, 0: the first registers the class
// and the last one out removes it.
int gClassUsers = 0;

struct SheetClass {
  SheetClass() {
    std::lock_guard<std::mutex> hold(gClassLock);
    if (gClassUsers++ > 0) return;
    WNDCLASSA wc{};
    wc.lpfnWndProc = SheetProc;
    // Room for the sheet pointer that SheetProc reads at offset 0.
    wc.cbWndExtra = sizeof(void*);
    wc.lpszClassName = "KvPropertySheet";
    RegisterClassA(&wc);
  }
  ~SheetClass() {
    std::lock_guard<std::mutex> hold(gClassLock);
    if (--gClassUsers == 0) UnregisterClassA("KvPropertySheet", nullptr);
  }
};

}  // namespace

// The callback adds its pages under the init reason, then fills in the header; the sheet runs
// modally, and the destroy reason comes last.
extern "C" LONG WINAPI CommonPropertySheetUIW(HWND owner, PFNPROPSHEETUI pfn, LPARAM lParam, LPDWORD pResult) {
  if (!pfn) return ERR_CPSUI_INVALID_LPARAM;
  auto s = std::make_unique<Sheet>();
  s->pfn = pfn;
  s->lParam = lParam;
  PROPSHEETUI_INFO& info = s->info;
  info.cbSize = sizeof(PROPSHEETUI_INFO);
  info.Version = PROPSHEETUI_INFO_VERSION;
  info.Flags = 0;
  info.Reason = PROPSHEETUI_REASON_INIT;
  info.hComPropSheet = (HANDLE)s.get();
  info.pfnComPropSheet = ComPropSheet;
  info.lParamInit = lParam;
  // Each return after the init call passes through here once, so the callback can free what it set
  // up even when the sheet never opened.
  auto destroy = [&](BOOL ok) {
    info.Reason = PROPSHEETUI_REASON_DESTROY;
    pfn(&info, ok);
  };
  if (pfn(&info, lParam) <= 0) {
    destroy(FALSE);
    // Close is not reached on this path, so pages added before the callback gave up are released
    // here.
    for (auto& p : s->pages) DestroyPropertySheetPage(p->page);
    return ERR_CPSUI_GETLASTERROR;
  }
  if (s->pages.empty()) {
    destroy(FALSE);
    return ERR_CPSUI_NO_PROPSHEETPAGE;
  }
  PROPSHEETUI_INFO_HEADER header{};
  header.cbSize = sizeof header;
  header.hWndParent = owner;
  info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
  pfn(&info, (LPARAM)&header);
  std::string title = "Properties";
  if (header.pTitle) {
    title.clear();
    // The window is created with a narrow title, so characters from 128 up become '?'.
    for (const WCHAR* p = header.pTitle; *p; ++p) title.push_back(*p < 128 ? (char)*p : '?');
    if (!(header.Flags & PSUIHDRF_EXACT_PTITLE)) title += " Properties";
  }
  // Declared before the window is made; its destructor runs on return, when Close has already
  // destroyed the windows of the class.
  SheetClass sheetClass;
  HWND top = owner;
  while (top && (GetWindowLongA(top, GWL_STYLE) & WS_CHILD)) top = GetParent(top);
  // As large as the largest page, with the tabs above and the buttons below.
  SIZE most{0, 0};
  for (auto& p : s->pages) {
    SIZE z = kv::ui::PageSize(p->page);
    most.cx = std::max(most.cx, z.cx);
    most.cy = std::max(most.cy, z.cy);
  }
  // For a largest page of 400 by 100, cw is 400 + 14 + 4 = 418 and ch is 100 + 20 + 21 + 4 + 22 =
  // 167.
  int cw = most.cx + 2 * kMargin + 4, ch = most.cy + kTabHeight + 3 * kMargin + 4 + kButtonHeight;
  s->hwnd = CreateWindowExA(0, "KvPropertySheet", title.c_str(), WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, cw + 6,
                            ch + 24, top, nullptr, nullptr, nullptr);
  if (!s->hwnd) {
    destroy(FALSE);
    Close(s.get());
    return ERR_CPSUI_GETLASTERROR;
  }
  SetWindowLongPtrA(s->hwnd, 0, (LONG_PTR)s.get());
  {
    // The sheet's own buttons; the script presses them by name.
    const char* names[] = {"OK", "Cancel", "Apply", "Help"};
    const int ids[] = {IDOK, IDCANCEL, kApplyButton, IDHELP};
    int x = cw - kMargin;
    // Placed from the right, 80 apart: with cw = 418, Help is at 336, Apply at 256, Cancel at 176
    // and OK at 96. A hidden Apply leaves its gap.
    for (int i = 3; i >= 0; --i) {
      x -= 75;
      HWND b = CreateWindowExA(0, "Button", names[i], WS_CHILD | WS_VISIBLE | (i == 0 ? BS_DEFPUSHBUTTON : 0), x,
                               ch - kMargin - kButtonHeight, 70, kButtonHeight, s->hwnd, (HMENU)(uintptr_t)ids[i],
                               nullptr, nullptr);
      SendMessageA(b, WM_SETFONT, (WPARAM)GetStockObject(DEFAULT_GUI_FONT), 0);
      if (i == 2 && header.Flags & PSUIHDRF_NOAPPLYNOW) ShowWindow(b, SW_HIDE);
      x -= 5;
    }
  }
  // Remembered so that an owner that was disabled before the call stays disabled after it.
  bool ownerEnabled = top && IsWindowEnabled(top);
  if (top) EnableWindow(top, FALSE);
  bool ok = false;
  if (Show(s.get(), 0)) ok = RunSheet(s.get());
  Close(s.get());
  if (top && ownerEnabled) EnableWindow(top, TRUE);
  // Filled in after a cancel too, but left untouched by the error returns above.
  if (pResult) *pResult = (DWORD)info.Result;
  destroy(ok);
  return ok ? CPSUI_OK : CPSUI_CANCEL;
}
