// Entry points of kvjob: the job control functions by ordinal.
#include <windows.h>

#include "job/control/kvjob.h"
#include "platform/modules/kvmodules.h"

namespace {
HINSTANCE g_instance = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

KV_EXPORT_TABLE(KV_EXPORT_ENTRY(1, JCStartDoc), KV_EXPORT_ENTRY(2, JCEndDoc), KV_EXPORT_ENTRY(3, JCAbortDoc),
                KV_EXPORT_ENTRY(4, JCSendPage), KV_EXPORT_NAMED(DllMain));
