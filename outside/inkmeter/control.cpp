/*
 * Registers window classes, accepting a name already taken only if its procedure is the same, and
 * fills rectangles with a brush made and deleted within the call.
 */
#include "outside/inkmeter/control.h"

bool KVRegisterClass(HINSTANCE module, const char* name, WNDPROC proc) {
  WNDCLASSA existing;
  if (GetClassInfoA(nullptr, name, &existing)) return existing.lpfnWndProc == proc;
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = module;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  return RegisterClassA(&wc) != 0;
}

namespace kvink {

void Fill(HDC dc, RECT r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

}  // namespace kvink
