// What the window classes of the ink-level display module share: their
// registration, their state in GWLP_USERDATA, the messages they all answer
// alike, and solid fills.
#pragma once

#include <windows.h>

// Registers a class of the module; true as well when the class is already
// there with the same procedure.
bool KVRegisterClass(HINSTANCE module, const char* name, WNDPROC proc);

namespace kvink {

void Fill(HDC dc, RECT r, COLORREF colour);

// The state of a control, made at WM_CREATE and freed at WM_NCDESTROY.
template <class State>
State* StateOf(HWND h) {
  return reinterpret_cast<State*>(GetWindowLongPtrA(h, GWLP_USERDATA));
}

// The messages every control answers alike: its state made and freed, a
// repaint when it is enabled or disabled, and WM_PAINT: the client area in
// the button face colour, then `paint` draws the state (a control without
// one shows the face only). True when the message was one of them, its
// answer in `result`.
template <class State>
bool CommonMessage(HWND h, UINT message, void (*paint)(HDC dc, const RECT& client, const State& state, bool enabled),
                   LRESULT* result) {
  switch (message) {
    case WM_CREATE:
      SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new State));
      break;
    case WM_NCDESTROY:
      delete StateOf<State>(h);
      SetWindowLongPtrA(h, GWLP_USERDATA, 0);
      break;
    case WM_ENABLE:
      InvalidateRect(h, nullptr, TRUE);
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = BeginPaint(h, &ps)) {
        RECT client;
        GetClientRect(h, &client);
        Fill(dc, client, GetSysColor(COLOR_BTNFACE));
        if (const State* state = StateOf<State>(h)) paint(dc, client, *state, IsWindowEnabled(h) != FALSE);
      }
      EndPaint(h, &ps);
      break;
    }
    default:
      return false;
  }
  *result = 0;
  return true;
}

}  // namespace kvink
