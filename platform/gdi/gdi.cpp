#include "platform/gdi/kvgdi.h"
#include "platform/user/wnd.h"

KVAPI HBRUSH WINAPI GetSysColorBrush(int i) { return (HBRUSH)(uintptr_t)(0x100 + i); }

namespace kv::ui {
HDC WindowDC(HWND) { return nullptr; }
void ReleaseWindowDC(HWND, HDC) {}
}  // namespace kv::ui
