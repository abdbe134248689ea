// Painting of windows: paint cycles, window device contexts and the
// owner-drawn items of the built-in controls.
#include <cstring>

#include "platform/user/kvcontrols.h"
#include "platform/user/wnd.h"

using namespace kv::ui;

namespace kv::ui {

// Runs the paint cycle and turns it into owner-draw requests. BeginPaint clears the pending
// update, hands out a window DC with the full client area as the paint rectangle and offers the
// window a background erase; EndPaint gives the DC back. PaintControl wraps one such cycle around
// WM_DRAWITEM messages to the parent, and a control without an owner-draw style gets the cycle but
// no drawing here.
bool IsWindowUnicodeFlag(HWND h) {
  auto w = Get(h);
  return w && w->unicode;
}

namespace {
// The parent gets a pointer to a local record, so it is valid only until SendMessageA returns.
void DrawItem(HWND h, HDC dc, UINT type, UINT item, UINT state, ULONG_PTR data, RECT rc) {
  DRAWITEMSTRUCT di{};
  di.CtlType = type;
  di.CtlID = (UINT)GetDlgCtrlID(h);
  di.itemID = item;
  di.itemAction = ODA_DRAWENTIRE;
  di.itemState = state | (IsWindowEnabled(h) ? 0 : ODS_DISABLED) | (GetFocus() == h ? ODS_FOCUS : 0);
  di.hwndItem = h;
  di.hDC = dc;
  di.rcItem = rc;
  di.itemData = data;
  SendMessageA(GetParent(h), WM_DRAWITEM, di.CtlID, (LPARAM)&di);
}
}  // namespace

void PaintControl(HWND h) {
  auto w = Get(h);
  if (!w) return;
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  RECT rc;
  GetClientRect(h, &rc);
  const std::string& cls = w->cls->name;
  DWORD style = w->style;
  if (strcasecmp(cls.c_str(), "Button") == 0 && (style & BS_TYPEMASK) == BS_OWNERDRAW) {
    auto* b = ButtonOf(h);
    DrawItem(h, dc, ODT_BUTTON, 0, b && b->pushed ? ODS_SELECTED : 0, 0, rc);
  } else if (strcasecmp(cls.c_str(), "Static") == 0 && (style & SS_TYPEMASK) == SS_OWNERDRAW) {
    DrawItem(h, dc, ODT_STATIC, 0, 0, 0, rc);
  } else if (strcasecmp(cls.c_str(), "ComboBox") == 0 && (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE))) {
    auto* l = ListOf(h);
    RECT field{0, 0, rc.right - 16, rc.bottom};
    // A negative cur means no selection: the field is still drawn, with zero data and an item
    // number of (UINT)-1.
    ULONG_PTR data = l->cur >= 0 ? l->items[(size_t)l->cur].data : 0;
    DrawItem(h, dc, ODT_COMBOBOX, (UINT)l->cur, ODS_COMBOBOXEDIT | (GetFocus() == h ? ODS_SELECTED : 0), data, field);
    if (l->dropped) {
      // The open list hangs below the field.
      for (size_t i = 0; i < l->items.size(); ++i) {
        // With a field 20 high and rows of 16, item 1 spans 36 to 52.
        RECT r{0, rc.bottom + (LONG)i * l->itemHeight, rc.right, rc.bottom + (LONG)(i + 1) * l->itemHeight};
        DrawItem(h, dc, ODT_COMBOBOX, (UINT)i, (int)i == l->cur ? ODS_SELECTED : 0, l->items[i].data, r);
      }
    }
  } else if (strcasecmp(cls.c_str(), "ListBox") == 0 && (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE))) {
    auto* l = ListOf(h);
    for (size_t i = (size_t)l->top; i < l->items.size(); ++i) {
      LONG y = (LONG)(i - (size_t)l->top) * l->itemHeight;
      if (y >= rc.bottom) break;
      // Multiple-selection lists keep a flag per item; other lists compare with cur.
      bool sel = (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) ? l->items[i].selected : (int)i == l->cur;
      DrawItem(h, dc, ODT_LISTBOX, (UINT)i, sel ? ODS_SELECTED : 0, l->items[i].data, RECT{0, y, rc.right, y + l->itemHeight});
    }
  }
  EndPaint(h, &ps);
}

}  // namespace kv::ui

KVAPI HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  auto w = Get(hwnd);
  if (!w || !ps) return nullptr;
  memset(ps, 0, sizeof *ps);
  // Read before ValidateRect, so that validation cannot affect the decision to erase.
  bool erase = w->erase;
  ValidateRect(hwnd, nullptr);
  ps->hdc = WindowDC(hwnd);
  GetClientRect(hwnd, &ps->rcPaint);
  // A zero answer means the window did not erase, and fErase then leaves that to the painter.
  if (erase && ps->hdc) ps->fErase = !SendMessageA(hwnd, WM_ERASEBKGND, (WPARAM)ps->hdc, 0);
  return ps->hdc;
}

KVAPI BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps && ps->hdc) ReleaseWindowDC(hwnd, ps->hdc);
  return TRUE;
}

KVAPI HDC WINAPI GetDC(HWND hwnd) {
  // A null window skips the check and goes on to WindowDC.
  if (hwnd && !IsWindow(hwnd)) return nullptr;
  return WindowDC(hwnd);
}

KVAPI int WINAPI ReleaseDC(HWND hwnd, HDC dc) {
  if (!dc) return 0;
  ReleaseWindowDC(hwnd, dc);
  return 1;
}
