// kvdata: the resource module of the ink-jet family. It carries data only
// (and its version resource); its only code is the library entry point,
// which accepts every reason of call and is no export.
#include "platform/modules/kvmodules.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) { return TRUE; }

KV_EXPORT_TABLE(KV_EXPORT_ENTRYPOINT(DllMain));
