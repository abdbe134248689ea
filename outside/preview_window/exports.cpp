// Entry points of the preview window, looked up by name.
#include <type_traits>

#include "platform/modules/kvmodules.h"
#include "contracts/pvcallbacks.h"

extern "C" {
// Declares the three preview functions, checks at compile time that each has exactly the function
// pointer type the contract names for it, and lists them by name in the export table.
DWORD GetDLLVersion(void);
HWND InitPreview(DWORD zero, const PreviewCallbacks* callbacks, LONG watermarkSupport);
void StartPreview(void);
}
static_assert(std::is_same_v<decltype(&GetDLLVersion), PFN_GetDLLVersion>);
static_assert(std::is_same_v<decltype(&InitPreview), PFN_InitPreview>);
static_assert(std::is_same_v<decltype(&StartPreview), PFN_StartPreview>);

KV_EXPORT_TABLE(KV_EXPORT_NAMED(GetDLLVersion), KV_EXPORT_NAMED(InitPreview), KV_EXPORT_NAMED(StartPreview));
