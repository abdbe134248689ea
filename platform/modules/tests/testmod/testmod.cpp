// A module for the loader tests: entries by name and ordinal, an entry point
// that reports its calls, and resources of every kind.
#include "platform/modules/kvmodules.h"

namespace {
void (*g_observer)(HINSTANCE, DWORD) = nullptr;
int g_value = 41;
int g_attaches = 0;
HINSTANCE g_instance = nullptr;
}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    ++g_attaches;
    g_instance = instance;
  }
  if (g_observer) g_observer(instance, reason);
  return TRUE;
}

// The test hands in a function that hears every later entry-point call.
void WINAPI TestSetObserver(void (*observer)(HINSTANCE, DWORD)) { g_observer = observer; }

int WINAPI TestAdd(int a, int b) { return a + b; }
int WINAPI TestNext() { return ++g_value; }
int WINAPI TestOrdinalOnly() { return 7; }
int WINAPI TestAttachCount() { return g_attaches; }
HINSTANCE WINAPI TestInstance() { return g_instance; }

}  // extern "C"

KV_EXPORT_TABLE(KV_EXPORT_ENTRY(1, TestAdd),
                KV_EXPORT_ENTRY(2, TestNext),
                KV_EXPORT_ORDINAL(20, TestOrdinalOnly),
                KV_EXPORT_NAMED(TestSetObserver),
                KV_EXPORT_NAMED(TestAttachCount),
                KV_EXPORT_NAMED(TestInstance),
                KV_EXPORT_NAMED(DllMain));
