// Buttons (push, check, radio, group box) and statics.
#include <cstring>
#include <string>

#include "platform/user/controls_shared.h"

using namespace kv::ui;

namespace {

// Walks back from btn to the nearest child with WS_GROUP, or to the first child, then forward
// until the next WS_GROUP. For children A (group), B, C and D (group) with btn C, it visits A and
// B, skips C and stops at D.
void UncheckGroup(HWND btn) {
  // Other auto radio buttons of the same group (up to the next WS_GROUP).
  auto p = Get(ParentOf(btn));
  if (!p) return;
  auto& k = p->children;
  auto it = std::find(k.begin(), k.end(), btn);
  if (it == k.end()) return;
  auto start = it;
  while (start != k.begin() && !(StyleOf(*start) & WS_GROUP)) --start;
  for (auto j = start; j != k.end(); ++j) {
    if (j != start && (StyleOf(*j) & WS_GROUP)) break;
    if (*j == btn) continue;
    auto w = Get(*j);
    if (!w || strcasecmp(w->cls->name.c_str(), "Button") != 0) continue;
    // BM_SETCHECK only stores the state and repaints, so the parent gets no BN_CLICKED for the
    // buttons that lose their check.
    if ((w->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendMessageA(*j, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

}  // namespace

namespace kv::ui {

// Keeps the check, pushed and image state of one button. A mouse press sets pushed and the release
// performs the click; the space key and BM_CLICK join the same path, so all of them change the
// state and notify the parent alike. The type is read from the style on each message, so
// BM_SETSTYLE takes effect with the next one.
LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = State<ButtonState>(h);
  DWORD type = StyleOf(h) & BS_TYPEMASK;
  switch (msg) {
    case WM_NCHITTEST:
      return type == BS_GROUPBOX ? HTTRANSPARENT : HTCLIENT;
    case WM_GETDLGCODE:
      return DLGC_BUTTON | (type == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : 0);
    case BM_GETCHECK: return s->check;
    case BM_SETCHECK: {
      UINT v = (UINT)wp;
      if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW || type == BS_GROUPBOX) return 0;
      // Only the three-state types can hold BST_INDETERMINATE (2); a check box or radio button
      // given 2 becomes checked (1).
      if (v == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) v = BST_CHECKED;
      if (v > BST_INDETERMINATE) v = BST_CHECKED;
      if (s->check != v) {
        s->check = v;
        InvalidateRect(h, nullptr, FALSE);
      }
      if (v == BST_CHECKED && type == BS_AUTORADIOBUTTON) {
        // Only one checked radio in a group; the tab stop follows it.
      }
      return 0;
    }
    // The check value fills the low two bits, so the flags can be added: checked, pushed and
    // focused gives 1 | 4 | 8 = 13.
    case BM_GETSTATE: return s->check | (s->pushed ? BST_PUSHED : 0) | (GetFocus() == h ? BST_FOCUS : 0);
    case BM_SETSTATE: s->pushed = wp != 0; InvalidateRect(h, nullptr, FALSE); return 0;
    case BM_SETSTYLE:
      // Button styles live in the low 16 bits and window styles above them: style 0x50010000 with
      // wp 3 becomes 0x50010003, still visible and a tab stop.
      SetWindowLongA(h, GWL_STYLE, (LONG)((StyleOf(h) & ~0xFFFFu) | (wp & 0xFFFF)));
      if (LOWORD(lp)) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case BM_SETIMAGE: { LRESULT old = (LRESULT)s->image; s->image = (HANDLE)lp; return old; }
    case BM_GETIMAGE: return (LRESULT)s->image;
    case BM_CLICK:
    case WM_LBUTTONUP: {
      // A release counts only after a press on this button, while BM_CLICK needs none.
      if (msg == WM_LBUTTONUP && !s->pushed) return 0;
      s->pushed = false;
      if (type == BS_GROUPBOX || !IsWindowEnabled(h)) return 0;
      // The state changes before the parent hears of the click.
      if (type == BS_AUTOCHECKBOX) SendMessageA(h, BM_SETCHECK, s->check ? BST_UNCHECKED : BST_CHECKED, 0);
      else if (type == BS_AUTO3STATE) SendMessageA(h, BM_SETCHECK, (s->check + 1) % 3, 0);
      else if (type == BS_AUTORADIOBUTTON) {
        SendMessageA(h, BM_SETCHECK, BST_CHECKED, 0);
        UncheckGroup(h);
      }
      InvalidateRect(h, nullptr, FALSE);
      // The notification comes last because the parent may destroy the button in response; s must
      // not be used after it.
      NotifyParent(h, BN_CLICKED);
      return 0;
    }
    case WM_LBUTTONDOWN:
      if (type == BS_GROUPBOX) return 0;
      s->pushed = true;
      if (StyleOf(h) & WS_TABSTOP || type != BS_GROUPBOX) SetFocus(h);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (StyleOf(h) & BS_NOTIFY) NotifyParent(h, BN_DOUBLECLICKED);
      // The second press of a double click arrives as this message instead of WM_LBUTTONDOWN, so
      // pushed is set here for the release that follows to count.
      s->pushed = true;
      return 0;
    case WM_KEYDOWN:
      // Space clicks on key down. Pushed is set first because the release path ignores a release
      // without a press.
      if (wp == VK_SPACE) { s->pushed = true; return ButtonProc(h, WM_LBUTTONUP, 0, 0); }
      return 0;
    case WM_SETFOCUS:
      if (StyleOf(h) & BS_NOTIFY) NotifyParent(h, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (StyleOf(h) & BS_NOTIFY) NotifyParent(h, BN_KILLFOCUS);
      s->pushed = false;
      return 0;
    case WM_PAINT:
      PaintControl(h);
      return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// ---------------------------------------------------------------- Static

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = State<StaticState>(h);
  switch (msg) {
    case WM_NCHITTEST:
      // Without SS_NOTIFY a static is transparent to the mouse: the click
      // reaches the window beneath, usually the dialog.
      return (StyleOf(h) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONUP:
      if (StyleOf(h) & SS_NOTIFY) NotifyParent(h, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (StyleOf(h) & SS_NOTIFY) NotifyParent(h, STN_DBLCLK);
      return 0;
    case STM_SETIMAGE: case STM_SETICON: {
      LRESULT old = (LRESULT)s->image;
      // STM_SETICON carries its handle in wp, STM_SETIMAGE in lp. The previous handle goes back to
      // the sender and is not freed here.
      s->image = msg == STM_SETICON ? (HANDLE)wp : (HANDLE)lp;
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case STM_GETIMAGE: case STM_GETICON: return (LRESULT)s->image;
    case WM_PAINT: PaintControl(h); return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

}  // namespace kv::ui
