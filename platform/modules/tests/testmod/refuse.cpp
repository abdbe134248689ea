// A module whose entry point (no export) refuses to attach.
#include "platform/modules/kvmodules.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) { return reason != DLL_PROCESS_ATTACH; }

KV_EXPORT_TABLE(KV_EXPORT_ENTRYPOINT(DllMain));
