// Entry points of kvspool, which the spooler binds by name.
#include <windows.h>

#include "platform/modules/kvmodules.h"
#include "spool/splentry.h"

// Turns off thread attach and detach calls at load time, as nothing here acts on them, and lists
// the seven DrvSpl entry points under numbers 1 to 7 beside the load routine.
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}

KV_EXPORT_TABLE(KV_EXPORT_ENTRY(1, DrvSplAbort), KV_EXPORT_ENTRY(2, DrvSplClose), KV_EXPORT_ENTRY(3, DrvSplEndDoc),
                KV_EXPORT_ENTRY(4, DrvSplEndPage), KV_EXPORT_ENTRY(5, DrvSplStartDoc),
                KV_EXPORT_ENTRY(6, DrvSplStartPage), KV_EXPORT_ENTRY(7, DrvSplWritePrinter),
                KV_EXPORT_NAMED(DllEntryPoint));
