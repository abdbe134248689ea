// The version line of the pages and the version page of the device sheet.
#include <cstdio>
#include <cstring>

#include "ui/pages/kvpages.h"

void DrawVersionInfo(HWND window, HANDLE printer, char* text, size_t size, int control, HMODULE resModule) {
  if (!text || size == 0) return;
  if (!text[0]) {
    char label[128] = {}, version[128] = {}, inf[KV_PATH_MAX] = {};
    KVLoadString(resModule, 8064, label, sizeof label);
    if (Get_INFName2(printer, inf))
      GetPrivateProfileStringA("VersionInformation", "DriverVersion", "4.00", version, sizeof version, inf);
    if (!version[0]) std::snprintf(version, sizeof version, "4.00");
    // The line is cut to the buffer it is kept in.
    std::snprintf(text, size, "%s %s", label, version);
  }
  SetDlgItemTextA(window, control, text);
}

extern "C" INT_PTR CALLBACK PropUIProc(HWND window, UINT message, WPARAM /*wParam*/, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
      const auto* cb = psp ? reinterpret_cast<const _CBSTRUC*>(psp->lParam) : nullptr;
      HANDLE printer = cb ? cb->hPrinter : nullptr;
      char path[KV_PATH_MAX] = {};
      HMODULE res = Get_UIRcName2(printer, path) ? LoadLibraryA(path) : nullptr;
      // Built anew at every opening.
      char text[128] = {};
      DrawVersionInfo(window, printer, text, sizeof text, 31105, res);
      if (res) FreeLibrary(res);
      break;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      break;
    }
  }
  return TRUE;
}
