// Entry points of kvjob: the job control functions by ordinal.
#include <windows.h>

#include <type_traits>

#include "contracts/jcentry.h"
#include "job/control/jcp.h"
#include "job/control/kvjob.h"
#include "platform/modules/kvmodules.h"

namespace {
// Forms the module boundary of the job control library: thin wrappers take untyped pointers, cast
// them to the job control's own types and forward the call. Compile-time checks tie the wrappers
// to the shared entry types before the export table publishes them by ordinal and name.
HINSTANCE g_instance = nullptr;
}  // namespace

// Runs under the loader lock, so it must stay this small. Thread attach and detach calls are
// switched off.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

namespace {

// The exported entries have the boundary types of jcentry.h.
void* EntryStartDoc(void* docHeader, void* privatePart, void* channel, void* preview, DWORD flags) {
  return JCStartDoc(docHeader, privatePart, channel, static_cast<PPSMSharedMemory*>(preview), flags);
}
// The cast is unchecked: the pointer must be the context that EntryStartDoc returned.
BOOL EntryEndDoc(void* context) { return JCEndDoc(static_cast<JobContext*>(context)); }
BOOL EntryAbortDoc(void* context) { return JCAbortDoc(static_cast<JobContext*>(context)); }
BOOL EntrySendPage(void* context, LPCSTR pagePath, DWORD deleteFlag, DWORD tileMask) {
  return JCSendPage(static_cast<JobContext*>(context), pagePath, deleteFlag, tileMask);
}
// The export table casts these functions to plain pointers and loses their types, so a changed
// signature would go unnoticed without these checks.
static_assert(std::is_same_v<decltype(&EntryStartDoc), PFN_JCStartDoc>);
static_assert(std::is_same_v<decltype(&EntryEndDoc), PFN_JCEndDoc>);
static_assert(std::is_same_v<decltype(&EntryAbortDoc), PFN_JCAbortDoc>);
static_assert(std::is_same_v<decltype(&EntrySendPage), PFN_JCSendPage>);
// The preview entries are exported as defined, with the preview program's types.
#define KV_JCP_CHECK(name, ordinal, result, parameters) static_assert(std::is_same_v<decltype(&name), PFN_##name>);
KV_JCP_ENTRIES(KV_JCP_CHECK)
#undef KV_JCP_CHECK

}  // namespace

// The trailing comma lets the expanded list stand in front of the final entry. The same list
// drives the type checks above, so an entry added to it is both checked and exported.
#define KV_JCP_EXPORT(name, ordinal, result, parameters) KV_EXPORT_ENTRY(ordinal, name),
KV_EXPORT_TABLE(KvExport{1, "JCStartDoc", reinterpret_cast<const void*>(&EntryStartDoc)},
                KvExport{2, "JCEndDoc", reinterpret_cast<const void*>(&EntryEndDoc)},
                KvExport{3, "JCAbortDoc", reinterpret_cast<const void*>(&EntryAbortDoc)},
                KvExport{4, "JCSendPage", reinterpret_cast<const void*>(&EntrySendPage)},
                KvExport{11, "JCService", reinterpret_cast<const void*>(&JCPSetObject)},
                KV_JCP_ENTRIES(KV_JCP_EXPORT) KV_EXPORT_NAMED(DllMain));
#undef KV_JCP_EXPORT
