// Entry points of kvoutu: the channel is opened by ordinal 1; its other
// operations are reached through the channel record.
#include <windows.h>

#include "channel/kvout_api.h"
#include "platform/modules/kvmodules.h"

namespace {
HINSTANCE g_instance = nullptr;
}

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
  return TRUE;
}

KV_EXPORT_TABLE(KV_EXPORT_ENTRY(1, KVOUTStartPrinter), KV_EXPORT_ENTRY(100, DllEntryPoint));
