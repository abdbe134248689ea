// What the built-in controls share: their state behind the window, the
// style and parent of a window, class registration and the window
// procedures that controls.cpp registers.
#pragma once

#include <memory>

#include "platform/user/kvcommctrl.h"
#include "platform/user/kvcontrols.h"
#include "platform/user/wnd.h"

namespace kv::ui {

void RegisterDialogClass();
bool ControlScroll(HWND ctl, bool up);

// The control state of window `h`, made on first use.
template <class S>
S* State(HWND h) {
  auto w = Get(h);
  if (!w) return nullptr;
  if (!w->ctl) w->ctl = std::make_unique<S>();
  return dynamic_cast<S*>(w->ctl.get());
}

inline DWORD StyleOf(HWND h) { return (DWORD)GetWindowLongA(h, GWL_STYLE); }
inline HWND ParentOf(HWND h) {
  auto w = Get(h);
  return w ? w->parent : nullptr;
}

// Registers the window class `name` with procedure `proc`.
void Register(const char* name, WNDPROC proc);

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK ListBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK ComboProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK UpDownProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK TrackbarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK SliderProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK TooltipProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace kv::ui
