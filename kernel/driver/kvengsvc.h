// The engine services that the driver calls: the engine header, plus, while
// the engine of this build does not provide its module, resource and printer
// services yet, their declarations as weak references (a call through an
// unresolved one is never made: see KvEngineServicesPresent).
#pragma once

#include "platform/engine/kvengine.h"
#include "platform/spooler/kvspooler.h"

#ifdef KVDRV_DECLARE_ENGINE_IO
#define KVDRV_WEAK extern "C" __attribute__((weak, visibility("default")))
KVDRV_WEAK HANDLE WINAPI EngLoadImage(LPWSTR pwszDriver);
KVDRV_WEAK PVOID WINAPI EngFindImageProcAddress(HANDLE hModule, LPSTR lpProcName);
KVDRV_WEAK void WINAPI EngUnloadImage(HANDLE hModule);
KVDRV_WEAK HANDLE WINAPI EngLoadModule(LPWSTR pwsz);
KVDRV_WEAK PVOID WINAPI EngMapModule(HANDLE h, PULONG pSize);
KVDRV_WEAK void WINAPI EngFreeModule(HANDLE h);
KVDRV_WEAK PVOID WINAPI EngFindResource(HANDLE h, int iName, int iType, PULONG pulSize);
KVDRV_WEAK BOOL WINAPI EngGetPrinter(HANDLE hPrinter, DWORD dwLevel, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
KVDRV_WEAK DWORD WINAPI EngGetPrinterData(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData,
                                          DWORD nSize, LPDWORD pcbNeeded);
#undef KVDRV_WEAK
// True when every service above is bound in this process.
inline bool KvEngineServicesPresent() {
  return EngLoadImage && EngFindImageProcAddress && EngUnloadImage && EngLoadModule && EngMapModule &&
         EngFreeModule && EngFindResource && EngGetPrinter && EngGetPrinterData;
}
#else
inline bool KvEngineServicesPresent() { return true; }
#endif
