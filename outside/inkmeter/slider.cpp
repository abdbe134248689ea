// The sliders: a track with tick marks and a thumb. The preset slider of the
// Basic page jumps to an end with operation 7; the step slider of the Detail
// dialog moves one step. Both move to a click, and one step with the arrow
// keys, and tell the parent with WM_HSCROLL.
#include <algorithm>

#include "outside/inkmeter/control.h"
#include "outside/inkmeter/kvinkctl.h"

namespace {

using kvink::Fill;

// Draws and runs two slider controls with one window procedure, SliderProc, over a Slider record
// kept for each window. Messages go first to kvink::CommonMessage, which is also given Paint; what
// remains are operations sent with WM_USER, clicks and arrow keys. Clicks, keys and operation 7
// pass through MoveTo, which clamps, repaints and tells the parent, while operations 0 and 2
// change the position without telling it. The range has to be set first, since positions are
// clamped to it and ticks are counted from min.
struct Slider {
  int min = 0, max = 0, pos = 0, step = 1, page = 0;
  bool ticks[64] = {};       // tick marks at min + i
  int middle = -1;           // the step slider's middle mark
};

Slider* Of(HWND h) { return kvink::StateOf<Slider>(h); }

// An upper bound below min counts as min, because std::clamp needs ordered bounds: with min 5 and
// max 0 the result is 5 for any value.
int Clamp(const Slider& s, int v) { return std::clamp(v, s.min, std::max(s.min, s.max)); }

// SendMessageA returns after the parent has handled the move, so its handler may change the slider
// meanwhile. The position travels as 16 bits: -3 arrives as 0xFFFD and has to be read as signed.
void Report(HWND h, int code, const Slider& s) {
  SendMessageA(GetParent(h), WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(s.pos)),
               MAKELPARAM(0, static_cast<WORD>(reinterpret_cast<UINT_PTR>(h))));
}

void MoveTo(HWND h, Slider& s, int pos, int code) {
  pos = Clamp(s, pos);
  // An unchanged position, such as a step at the end of the range, sends nothing.
  if (pos == s.pos) return;
  s.pos = pos;
  InvalidateRect(h, nullptr, TRUE);
  Report(h, code, s);
}

// The x of a position on the track.
int XOf(const RECT& c, const Slider& s, int pos) {
  // The margins leave room for the thumb, which covers 4 pixels on either side of x. In a client
  // area 111 wide the track runs from 5 to 105, so position 3 of 0 to 10 lies at 5 + 100 * 3 / 10
  // = 35.
  const int left = c.left + 5, right = c.right - 6;
  if (s.max <= s.min) return left;
  return left + (right - left) * (pos - s.min) / (s.max - s.min);
}

void Paint(HDC dc, const RECT& c, const Slider& s, bool enabled) {
  const int mid = c.top + (c.bottom - c.top) / 2 - 2;
  Fill(dc, RECT{c.left + 4, mid - 1, c.right - 4, mid + 2}, GetSysColor(COLOR_3DSHADOW));
  Fill(dc, RECT{c.left + 4, mid + 1, c.right - 4, mid + 2}, RGB(255, 255, 255));
  const COLORREF mark = enabled ? RGB(0, 0, 0) : GetSysColor(COLOR_GRAYTEXT);
  for (int p = s.min; p <= s.max; ++p) {
    const bool end = p == s.min || p == s.max;
    // The bound is tested before the index, as a range may hold more than the 64 positions ticks
    // covers.
    const bool tick = p - s.min < 64 && s.ticks[p - s.min];
    if (!end && !tick && p != s.middle) continue;
    const int x = XOf(c, s, p);
    Fill(dc, RECT{x, c.bottom - 4, x + 1, c.bottom - 1}, mark);
  }
  if (s.max > s.min || s.max == s.min) {
    const int x = XOf(c, s, s.pos);
    RECT thumb{x - 4, mid - 6, x + 5, mid + 6};
    Fill(dc, thumb, enabled ? GetSysColor(COLOR_BTNFACE) : GetSysColor(COLOR_3DLIGHT));
    Fill(dc, RECT{thumb.left, thumb.top, thumb.right, thumb.top + 1}, RGB(255, 255, 255));
    Fill(dc, RECT{thumb.left, thumb.top, thumb.left + 1, thumb.bottom}, RGB(255, 255, 255));
    Fill(dc, RECT{thumb.left, thumb.bottom - 1, thumb.right, thumb.bottom}, GetSysColor(COLOR_3DDKSHADOW));
    Fill(dc, RECT{thumb.right - 1, thumb.top, thumb.right, thumb.bottom}, GetSysColor(COLOR_3DDKSHADOW));
  }
}

LRESULT SliderProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam, bool preset) {
  if (LRESULT result = 0; kvink::CommonMessage<Slider>(h, message, Paint, &result)) return result;
  // Without this answer a dialog would take the arrow keys to move the focus.
  if (message == WM_GETDLGCODE) return DLGC_WANTARROWS;
  Slider* s = Of(h);
  if (!s) return DefWindowProcA(h, message, wParam, lParam);
  switch (message) {
    case WM_USER:
      switch (wParam) {
        case 0:
          s->min = static_cast<SHORT>(LOWORD(lParam));
          s->max = static_cast<SHORT>(HIWORD(lParam));
          // Ticks are offsets from min and would shift with a new one, so they have to be set
          // again after the range.
          std::fill(std::begin(s->ticks), std::end(s->ticks), false);
          s->pos = Clamp(*s, s->pos);
          break;
        case 1: s->step = std::max(1, static_cast<int>(lParam)); return 0;
        case 2: s->pos = Clamp(*s, static_cast<int>(lParam)); break;
        case 3: return s->pos;
        case 4: s->page = static_cast<int>(lParam); return 0;
        case 5:
          if (preset) {
            const LPARAM i = lParam - s->min;
            if (i >= 0 && i < 64) s->ticks[i] = true;
          } else {
            s->middle = static_cast<int>(lParam);
          }
          break;
        case 7:
          if (preset) MoveTo(h, *s, lParam ? s->max : s->min, lParam ? SB_RIGHT : SB_LEFT);
          else MoveTo(h, *s, s->pos + (lParam ? s->step : -s->step), lParam ? SB_LINERIGHT : SB_LINELEFT);
          return s->pos;
        default: return 0;
      }
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(h);
      RECT c;
      GetClientRect(h, &c);
      const int x = static_cast<SHORT>(LOWORD(lParam));
      // The position nearest to the click.
      int best = s->min;
      // Of two equally near positions the lower one is kept, since the comparison is strict.
      for (int p = s->min; p <= s->max; ++p)
        if (std::abs(XOf(c, *s, p) - x) < std::abs(XOf(c, *s, best) - x)) best = p;
      MoveTo(h, *s, best, SB_THUMBPOSITION);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_LEFT || wParam == VK_DOWN) MoveTo(h, *s, s->pos - s->step, SB_LINELEFT);
      else if (wParam == VK_RIGHT || wParam == VK_UP) MoveTo(h, *s, s->pos + s->step, SB_LINERIGHT);
      return 0;
  }
  return DefWindowProcA(h, message, wParam, lParam);
}

LRESULT CALLBACK PresetProc(HWND h, UINT m, WPARAM w, LPARAM l) { return SliderProc(h, m, w, l, true); }
LRESULT CALLBACK StepProc(HWND h, UINT m, WPARAM w, LPARAM l) { return SliderProc(h, m, w, l, false); }

}  // namespace

bool KVRegisterSliders(HINSTANCE module) {
  return KVRegisterClass(module, KV_PRESET_SLIDER_CLASS, PresetProc) &&
         KVRegisterClass(module, KV_STEP_SLIDER_CLASS, StepProc);
}
