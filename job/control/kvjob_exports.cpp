// Entry points of kvjob: the job control functions by ordinal.
#include <windows.h>

#include <type_traits>

#include "contracts/jcentry.h"
#include "job/control/jcp.h"
#include "job/control/kvjob.h"
#include "platform/modules/kvmodules.h"

namespace {
HINSTANCE g_instance = nullptr;
}  // namespace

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
BOOL EntryEndDoc(void* context) { return JCEndDoc(static_cast<JobContext*>(context)); }
BOOL EntryAbortDoc(void* context) { return JCAbortDoc(static_cast<JobContext*>(context)); }
BOOL EntrySendPage(void* context, LPCSTR pagePath, DWORD deleteFlag, DWORD tileMask) {
  return JCSendPage(static_cast<JobContext*>(context), pagePath, deleteFlag, tileMask);
}
static_assert(std::is_same_v<decltype(&EntryStartDoc), PFN_JCStartDoc>);
static_assert(std::is_same_v<decltype(&EntryEndDoc), PFN_JCEndDoc>);
static_assert(std::is_same_v<decltype(&EntryAbortDoc), PFN_JCAbortDoc>);
static_assert(std::is_same_v<decltype(&EntrySendPage), PFN_JCSendPage>);
// The preview entries are exported as defined, with the preview program's types.
static_assert(std::is_same_v<decltype(&JCPInit), PFN_JCPInit>);
static_assert(std::is_same_v<decltype(&JCPFree), PFN_JCPFree>);
static_assert(std::is_same_v<decltype(&JCPDuplicateHandle), PFN_JCPDuplicateHandle>);
static_assert(std::is_same_v<decltype(&JCPAnalyzePage), PFN_JCPAnalyzePage>);
static_assert(std::is_same_v<decltype(&JCPGetPageData), PFN_JCPGetPageData>);
static_assert(std::is_same_v<decltype(&JCPGetObjectCount), PFN_JCPGetObjectCount>);
static_assert(std::is_same_v<decltype(&JCPGetObjectList), PFN_JCPGetObjectList>);
static_assert(std::is_same_v<decltype(&JCPGetObject), PFN_JCPGetObject>);
static_assert(std::is_same_v<decltype(&JCPSetObject), PFN_JCPSetObject>);
static_assert(std::is_same_v<decltype(&JCPGetWatermark), PFN_JCPGetWatermark>);
static_assert(std::is_same_v<decltype(&JCPSetWatermark), PFN_JCPSetWatermark>);
static_assert(std::is_same_v<decltype(&JCPGetPagePrint), PFN_JCPGetPagePrint>);
static_assert(std::is_same_v<decltype(&JCPSetPagePrint), PFN_JCPSetPagePrint>);
static_assert(std::is_same_v<decltype(&JCPRenderRect), PFN_JCPRenderRect>);
static_assert(std::is_same_v<decltype(&JCPRenderRectEx), PFN_JCPRenderRectEx>);
static_assert(std::is_same_v<decltype(&JCPCancelRender), PFN_JCPCancelRender>);
static_assert(std::is_same_v<decltype(&JCPGetRenderProgress), PFN_JCPGetRenderProgress>);

}  // namespace

KV_EXPORT_TABLE(KvExport{1, "JCStartDoc", reinterpret_cast<const void*>(&EntryStartDoc)},
                KvExport{2, "JCEndDoc", reinterpret_cast<const void*>(&EntryEndDoc)},
                KvExport{3, "JCAbortDoc", reinterpret_cast<const void*>(&EntryAbortDoc)},
                KvExport{4, "JCSendPage", reinterpret_cast<const void*>(&EntrySendPage)},
                KvExport{11, "JCService", reinterpret_cast<const void*>(&JCPSetObject)},
                KV_EXPORT_ENTRY(20, JCPInit), KV_EXPORT_ENTRY(21, JCPFree), KV_EXPORT_ENTRY(22, JCPAnalyzePage), KV_EXPORT_ENTRY(23, JCPGetPageData),
                KV_EXPORT_ENTRY(24, JCPGetObjectCount), KV_EXPORT_ENTRY(25, JCPGetObjectList),
                KV_EXPORT_ENTRY(26, JCPGetObject), KV_EXPORT_ENTRY(27, JCPSetObject),
                KV_EXPORT_ENTRY(28, JCPGetWatermark), KV_EXPORT_ENTRY(29, JCPSetWatermark),
                KV_EXPORT_ENTRY(30, JCPGetPagePrint), KV_EXPORT_ENTRY(31, JCPSetPagePrint),
                KV_EXPORT_ENTRY(32, JCPRenderRect), KV_EXPORT_ENTRY(36, JCPCancelRender), KV_EXPORT_ENTRY(37, JCPGetRenderProgress),
                KV_EXPORT_ENTRY(38, JCPDuplicateHandle), KV_EXPORT_ENTRY(39, JCPRenderRectEx), KV_EXPORT_NAMED(DllMain));
