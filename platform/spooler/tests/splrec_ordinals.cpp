// The same driver exporting its entry points by ordinal only.
#include <windows.h>

#include "platform/modules/kvmodules.h"

extern "C" {
HANDLE DrvSplStartDoc(HANDLE, DWORD);
BOOL DrvSplStartPage(HANDLE);
BOOL DrvSplEndPage(HANDLE);
BOOL DrvSplWritePrinter(HANDLE, LPVOID, DWORD, LPDWORD);
void DrvSplEndDoc(HANDLE);
void DrvSplAbort(HANDLE);
void DrvSplClose(HANDLE);
}

// With no names to look up, the numbers must match those in splrec_exports.cpp: were 1 and 2
// swapped, a caller wanting DrvSplAbort would reach DrvSplClose, which deletes the recording.
KV_EXPORT_TABLE(KV_EXPORT_ORDINAL(1, DrvSplAbort), KV_EXPORT_ORDINAL(2, DrvSplClose),
                KV_EXPORT_ORDINAL(3, DrvSplEndDoc), KV_EXPORT_ORDINAL(4, DrvSplEndPage),
                KV_EXPORT_ORDINAL(5, DrvSplStartDoc), KV_EXPORT_ORDINAL(6, DrvSplStartPage),
                KV_EXPORT_ORDINAL(7, DrvSplWritePrinter));
