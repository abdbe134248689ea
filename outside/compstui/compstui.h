// The common property sheet library stand-in.
#pragma once

#include <windows.h>
#include <compstui.h>

extern "C" LONG WINAPI CommonPropertySheetUIW(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI, LPARAM lParam,
                                              LPDWORD pResult);
