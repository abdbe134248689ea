// Entry points of the ink-level display module: only its load and unload,
// which register and remove its window classes.
#include "outside/inkmeter/kvinkctl.h"
#include "platform/modules/kvmodules.h"

namespace {

BOOL WINAPI InkDllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) return KVRegisterMeter(module) && KVRegisterSliders(module);
  if (reason == DLL_PROCESS_DETACH) KVUnregisterControls(module);
  return TRUE;
}

}  // namespace

KV_EXPORT_TABLE(KvExport{0, "DllMain", reinterpret_cast<const void*>(&InkDllMain)});
