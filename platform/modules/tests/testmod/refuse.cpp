// A module whose entry point refuses to attach.
#include "platform/modules/kvmodules.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) { return reason != DLL_PROCESS_ATTACH; }

KV_EXPORT_TABLE(KV_EXPORT_NAMED(DllMain));
