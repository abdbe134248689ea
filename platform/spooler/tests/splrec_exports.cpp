// The spooler-side driver's entry points, by the ordinals the spooler knows.
#include <windows.h>

#include "platform/modules/kvmodules.h"

extern "C" {
// C linkage hides parameter types from the linker, so keep these equal to splrec.cpp by hand.
HANDLE DrvSplStartDoc(HANDLE, DWORD);
BOOL DrvSplStartPage(HANDLE);
BOOL DrvSplEndPage(HANDLE);
BOOL DrvSplWritePrinter(HANDLE, LPVOID, DWORD, LPDWORD);
void DrvSplEndDoc(HANDLE);
void DrvSplAbort(HANDLE);
void DrvSplClose(HANDLE);
}

// Ordinals follow the names' alphabetical order, not the call order: DrvSplStartDoc is 5,
// DrvSplClose 2.
KV_EXPORT_TABLE(KV_EXPORT_ENTRY(1, DrvSplAbort), KV_EXPORT_ENTRY(2, DrvSplClose), KV_EXPORT_ENTRY(3, DrvSplEndDoc),
                KV_EXPORT_ENTRY(4, DrvSplEndPage), KV_EXPORT_ENTRY(5, DrvSplStartDoc),
                KV_EXPORT_ENTRY(6, DrvSplStartPage), KV_EXPORT_ENTRY(7, DrvSplWritePrinter));
