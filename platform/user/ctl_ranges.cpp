// Range controls: up-down, trackbar and the stand-in slider class, and a
// person's scroll on any of them or on a module's control that takes the
// arrow keys.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/user/controls_shared.h"

using namespace kv::ui;

namespace kv::ui {

// ---------------------------------------------------------------- Up-down

LRESULT CALLBACK UpDownProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // In this state min may be greater than max. The range then runs downwards, and a step up lowers
  // the number.
  auto* s = State<RangeState>(h);
  DWORD style = StyleOf(h);
  switch (msg) {
    case WM_CREATE:
      s->min = 100;  // an up-down's default range runs from 100 down to 0
      s->max = 0;
      if (style & UDS_AUTOBUDDY) {
        auto p = Get(ParentOf(h));
        if (p) {
          auto it = std::find(p->children.begin(), p->children.end(), h);
          // The buddy is the sibling just before this control in the parent's list of children. A
          // first child gets none.
          if (it != p->children.begin() && it != p->children.end()) s->buddy = *(it - 1);
        }
      }
      return 0;
    // The low word carries the maximum and the high word the minimum, both signed, so negative
    // limits work.
    case UDM_SETRANGE: s->max = (SHORT)LOWORD(lp); s->min = (SHORT)HIWORD(lp); return 0;
    case UDM_SETRANGE32: s->min = (int)wp; s->max = (int)lp; return 0;
    case UDM_GETRANGE: return MAKELRESULT((WORD)s->max, (WORD)s->min);
    case UDM_GETRANGE32:
      if (wp) *(int*)wp = s->min;
      if (lp) *(int*)lp = s->max;
      return 0;
    case UDM_SETPOS: {
      int old = s->pos;
      // The default range of 100 to 0 is upside down, and std::clamp needs its bounds in rising
      // order.
      int lo = std::min(s->min, s->max), hi = std::max(s->min, s->max);
      s->pos = std::clamp((int)(SHORT)LOWORD(lp), lo, hi);
      // The buddy is reached by its control ID within this control's parent, so it must be a child
      // of the same parent. The last argument writes the number as signed.
      if ((style & UDS_SETBUDDYINT) && s->buddy) SetDlgItemInt(ParentOf(h), GetDlgCtrlID(s->buddy), (UINT)s->pos, TRUE);
      return old;
    }
    case UDM_GETPOS: return MAKELRESULT((WORD)s->pos, 0);
    case UDM_SETBUDDY: { HWND old = s->buddy; s->buddy = (HWND)wp; return (LRESULT)old; }
    case UDM_GETBUDDY: return (LRESULT)s->buddy;
    case WM_LBUTTONUP: {
      // The upper half steps up, the lower half down.
      RECT c;
      GetClientRect(h, &c);
      bool up = (SHORT)HIWORD(lp) < c.bottom / 2;
      // A click takes the same way as a person's scroll, so the parent is asked and told, and
      // wrapping is respected. In a control 20 high, y 9 steps up and y 10 steps down.
      ControlScroll(h, up);
      return 0;
    }
    case WM_PAINT: PaintControl(h); return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// ---------------------------------------------------------------- Trackbar

LRESULT CALLBACK TrackbarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = State<RangeState>(h);
  // The limits can be set one at a time, which may leave max below min for a while. The upper
  // bound is then min itself: with min 50 and max 10 the position becomes 50.
  auto clampPos = [&] { s->pos = std::clamp(s->pos, s->min, std::max(s->min, s->max)); };
  switch (msg) {
    case WM_CREATE: s->min = 0; s->max = 100; s->line = 1; s->page = 20; return 0;
    case TBM_GETPOS: return s->pos;
    case TBM_GETRANGEMIN: return s->min;
    case TBM_GETRANGEMAX: return s->max;
    case TBM_SETPOS: s->pos = (int)lp; clampPos(); if (wp) InvalidateRect(h, nullptr, FALSE); return 0;
    case TBM_SETRANGE: s->min = (SHORT)LOWORD(lp); s->max = (SHORT)HIWORD(lp); clampPos(); return 0;
    case TBM_SETRANGEMIN: s->min = (int)lp; clampPos(); return 0;
    case TBM_SETRANGEMAX: s->max = (int)lp; clampPos(); return 0;
    case TBM_SETTIC: s->tics.push_back((int)lp); return TRUE;
    case TBM_CLEARTICS: s->tics.clear(); return 0;
    // The two ends of the range count as tick marks but are not kept in the list. TBM_GETTIC below
    // reaches only the added ones and gives -1 past them.
    case TBM_GETNUMTICS: return (LRESULT)s->tics.size() + 2;
    case TBM_GETTIC: return (size_t)wp < s->tics.size() ? s->tics[(size_t)wp] : -1;
    case TBM_SETTICFREQ: s->freq = (int)wp; return 0;
    case TBM_SETPAGESIZE: { int o = s->page; s->page = (int)lp; return o; }
    case TBM_GETPAGESIZE: return s->page;
    case TBM_SETLINESIZE: { int o = s->line; s->line = (int)lp; return o; }
    case TBM_GETLINESIZE: return s->line;
    case TBM_SETSEL: return 0;
    case WM_PAINT: PaintControl(h); return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// ---------------------------------------------------------------- Slider stand-in
//
// The pages drive it with WM_USER and an operation in wParam: 0 range as
// MAKELONG(min, max), 1 step, 2 set position, 3 get position, 4 page size,
// 5 tick marks, 7 one step in direction lParam (0 down, 1 up). It reports
// moves with WM_HSCROLL carrying its handle in the high word of lParam.

LRESULT CALLBACK SliderProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = State<RangeState>(h);
  if (msg == WM_CREATE) {
    // With both limits 0 the position can't leave 0 until operation 0 sets a range.
    s->min = 0;
    s->max = 0;
    s->line = 1;
    return 0;
  }
  if (msg == WM_USER) {
    switch (wp) {
      case 0: s->min = (SHORT)LOWORD(lp); s->max = (SHORT)HIWORD(lp); s->pos = std::clamp(s->pos, s->min, std::max(s->min, s->max)); InvalidateRect(h, nullptr, FALSE); return 0;
      // A step of zero or less becomes 1, so a step can't stand still or turn round.
      case 1: s->line = std::max(1, (int)lp); return 0;
      case 2: s->pos = std::clamp((int)lp, s->min, std::max(s->min, s->max)); InvalidateRect(h, nullptr, FALSE); return 0;
      case 3: return s->pos;
      case 4: s->page = (int)lp; return 0;
      case 5: s->freq = (int)lp; return 0;
      // ControlScroll also sends the parent its WM_HSCROLL, so the answer is the position after
      // the parent has handled the move.
      case 7: ControlScroll(h, lp != 0); return s->pos;
    }
    return 0;
  }
  switch (msg) {
    case WM_LBUTTONUP: {
      RECT c;
      GetClientRect(h, &c);
      // An empty range is taken as 1 here; the clamp further down still brings the result back to
      // min.
      int range = std::max(1, s->max - s->min);
      int x = (SHORT)LOWORD(lp);
      // Adding half the width rounds to the nearest position: with a range of 0 to 10 and a width
      // of 200, x 50 gives (500 + 100) / 200 = 3.
      int pos = s->min + (int)((long long)x * range + c.right / 2) / std::max<LONG>(1, c.right);
      s->pos = std::clamp(pos, s->min, std::max(s->min, s->max));
      InvalidateRect(h, nullptr, FALSE);
      // The position is stored first, so the parent may ask for it while it handles the message.
      // Only the low 16 bits of the handle fit into the high word.
      SendMessageA(ParentOf(h), WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, (WORD)s->pos), MAKELPARAM(0, (WORD)(uintptr_t)h));
      return 0;
    }
    case WM_PAINT: PaintControl(h); return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// Registering the same name again succeeds. A name that already belongs to a class with another
// window procedure gives false, and that class is left as it is.
bool RegisterSliderClass(const char* className) {
  if (!className) return false;
  WNDCLASSA probe;
  if (GetClassInfoA(nullptr, className, &probe)) return probe.lpfnWndProc == SliderProc;
  Register(className, SliderProc);
  return true;
}

// The class name is chosen by the caller, so the window procedure is what tells a slider. A window
// whose procedure has since been replaced no longer counts as one.
bool IsSlider(HWND h) { return GetWindowLongPtrA(h, GWLP_WNDPROC) == (LONG_PTR)SliderProc; }

namespace {

// Names the controls whose position ControlScroll changes itself. It must be asked before the
// state is read as a RangeState, since other classes are driven by key messages instead.
bool IsOwnRangeClass(HWND ctl, const std::string& cls) {
  return strcasecmp(cls.c_str(), UPDOWN_CLASSA) == 0 || strcasecmp(cls.c_str(), TRACKBAR_CLASSA) == 0 ||
         IsSlider(ctl);
}

}  // namespace

// Moves a control by one step and tells its parent. False means that the control is unknown,
// disabled or doesn't take the arrow keys. True means the step was delivered, not that the
// position changed.
bool ControlScroll(HWND ctl, bool up) {
  auto w = Get(ctl);
  if (!w || !IsWindowEnabled(ctl)) return false;
  // A control of a class of its own (a module's slider) is scrolled as a
  // person does it from the keyboard: with the arrow key, when it wants
  // the arrow keys.
  if (!IsOwnRangeClass(ctl, w->cls->name)) {
    if (!(SendMessageA(ctl, WM_GETDLGCODE, 0, 0) & DLGC_WANTARROWS)) return false;
    const WPARAM key = up ? VK_UP : VK_DOWN;
    SendMessageA(ctl, WM_KEYDOWN, key, 1);
    // The value describes a key release: a repeat count of 1, with the two top bits saying that
    // the key was down and is now going up.
    SendMessageA(ctl, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    return true;
  }
  auto* s = State<RangeState>(ctl);
  if (!s) return false;
  HWND parent = w->parent;
  const std::string& cls = w->cls->name;
  if (strcasecmp(cls.c_str(), UPDOWN_CLASSA) == 0) {
    // Up-downs report to their parent with WM_VSCROLL (WM_HSCROLL when
    // horizontal) after UDN_DELTAPOS.
    int delta = (s->min > s->max ? -1 : 1) * (up ? 1 : -1);
    NMUPDOWN nm{NMHDR{ctl, (UINT_PTR)GetDlgCtrlID(ctl), UDN_DELTAPOS}, s->pos, delta};
    // The parent hears of the step before it happens. A nonzero answer stops it, and a changed
    // iDelta in the record replaces the step used below.
    if (SendMessageA(parent, WM_NOTIFY, (WPARAM)GetDlgCtrlID(ctl), (LPARAM)&nm)) return true;
    int lo = std::min(s->min, s->max), hi = std::max(s->min, s->max);
    int np = s->pos + nm.iDelta;
    if (np < lo || np > hi) {
      // Going past one end lands on the other: in a range of 0 to 10, a step up from 10 gives 11
      // and wraps to 0. Without the style the position stops at the end.
      if (StyleOf(ctl) & UDS_WRAP) np = np < lo ? hi : lo;
      else np = std::clamp(np, lo, hi);
    }
    s->pos = np;
    if ((StyleOf(ctl) & UDS_SETBUDDYINT) && s->buddy) SetDlgItemInt(parent, GetDlgCtrlID(s->buddy), (UINT)np, TRUE);
    UINT m = (StyleOf(ctl) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
    SendMessageA(parent, m, MAKEWPARAM(SB_THUMBPOSITION, (WORD)np), (LPARAM)ctl);
    SendMessageA(parent, m, MAKEWPARAM(SB_ENDSCROLL, (WORD)np), (LPARAM)ctl);
    return true;
  }
  if (strcasecmp(cls.c_str(), TRACKBAR_CLASSA) == 0) {
    s->pos = std::clamp(s->pos + (up ? s->line : -s->line), s->min, std::max(s->min, s->max));
    UINT m = (StyleOf(ctl) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    // Up raises the position, which scroll codes call line down. The high word is 0, so a parent
    // that needs the position has to ask with TBM_GETPOS.
    SendMessageA(parent, m, MAKEWPARAM(up ? TB_LINEDOWN : TB_LINEUP, 0), (LPARAM)ctl);
    SendMessageA(parent, m, MAKEWPARAM(TB_ENDTRACK, 0), (LPARAM)ctl);
    InvalidateRect(ctl, nullptr, FALSE);
    return true;
  }
  if (IsSlider(ctl)) {
    s->pos = std::clamp(s->pos + (up ? s->line : -s->line), s->min, std::max(s->min, s->max));
    InvalidateRect(ctl, nullptr, FALSE);
    // Unlike the trackbar, the slider sends its new position along in the high word, and no
    // closing message follows.
    SendMessageA(parent, WM_HSCROLL, MAKEWPARAM(up ? SB_LINEDOWN : SB_LINEUP, (WORD)s->pos),
                 MAKELPARAM(0, (WORD)(uintptr_t)ctl));
    return true;
  }
  return false;
}

}  // namespace kv::ui
