// The built-in controls: their registration and the state behind each.
// Each family lives in a file of its own: ctl_buttons.cpp (buttons and
// statics), ctl_edit.cpp, ctl_lists.cpp (list and combo boxes),
// ctl_ranges.cpp (up-down, trackbar, slider) and ctl_tooltips.cpp.
#include "platform/user/controls_shared.h"

namespace kv::ui {

void Register(const char* name, WNDPROC proc) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  RegisterClassA(&wc);
}

ButtonState* ButtonOf(HWND h) { return State<ButtonState>(h); }
ListState* ListOf(HWND h) { return State<ListState>(h); }
RangeState* RangeOf(HWND h) { return State<RangeState>(h); }
EditState* EditOf(HWND h) { return State<EditState>(h); }
TooltipState* TooltipOf(HWND h) { return State<TooltipState>(h); }

void RegisterControlClasses() {
  RegisterDialogClass();
  Register("Button", ButtonProc);
  Register("Static", StaticProc);
  Register("Edit", EditProc);
  Register("ListBox", ListBoxProc);
  Register("ComboBox", ComboProc);
  Register(UPDOWN_CLASSA, UpDownProc);
  Register(TRACKBAR_CLASSA, TrackbarProc);
  Register(TOOLTIPS_CLASSA, TooltipProc);
}

}  // namespace kv::ui
