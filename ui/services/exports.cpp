// Entry points of the printer-interface library kvui by ordinal and name.
#include <type_traits>

#include "platform/modules/kvmodules.h"
#include "ui/pages/kvpages.h"
#include "ui/services/kvitems.h"
#include "ui/services/kvuievents.h"
#include "ui/services/kvuisvc.h"

// DllInitialize is the library's entry point as well (the last entry, which
// is no export). One export a line.
KV_EXPORT_TABLE(KV_EXPORT_ENTRY(100, CreateStruct),
                KV_EXPORT_ENTRY(101, DestroyStruct),
                KV_EXPORT_ENTRY(102, BasicUIDlgProc),
                KV_EXPORT_ENTRY(103, DRVUIGetJobData),
                KV_EXPORT_ENTRY(104, DRVUIGetJobDataEx),
                KV_EXPORT_ENTRY(105, DevQueryPrintEx),
                KV_EXPORT_ENTRY(106, DllInitialize),
                KV_EXPORT_ENTRY(107, DrvAdvancedDocumentProperties),
                KV_EXPORT_ENTRY(108, DrvConvertDevMode),
                KV_EXPORT_ENTRY(109, DrvDeviceCapabilities),
                KV_EXPORT_ENTRY(110, DrvDevicePropertySheets),
                KV_EXPORT_ENTRY(111, DrvDocumentEvent),
                KV_EXPORT_ENTRY(112, DrvDocumentProperties),
                KV_EXPORT_ENTRY(113, DrvDocumentPropertySheets),
                KV_EXPORT_ENTRY(114, DrvPrinterEvent),
                KV_EXPORT_ENTRY(115, DrvUpgradePrinter),
                KV_EXPORT_ENTRY(116, KVDD_GetCmdLevel),
                KV_EXPORT_ENTRY(117, KVDD_GetData),
                KV_EXPORT_ENTRY(118, KVDD_GetDrivInfo),
                KV_EXPORT_ENTRY(119, KVDD_GetOrgDevMode),
                KV_EXPORT_ENTRY(120, KVDD_GetRange),
                KV_EXPORT_ENTRY(121, KVDD_SetData),
                KV_EXPORT_ENTRY(122, LayoutUIDlgProc),
                KV_EXPORT_ENTRY(123, PaperUIDlgProc),
                KV_EXPORT_ENTRY(124, PropUIProc),
                KV_EXPORT_ENTRY(125, UtyUIDlgProc),
                KV_EXPORT_ENTRY(126, PrinterProperties),
                KV_EXPORT_ENTRYPOINT(DllInitialize));

// Other modules bind these entries with the types of kvbandrecords.h and
// kvuisvc.h; the definitions must have exactly those types.
static_assert(std::is_same_v<decltype(&CreateStruct), PFN_CreateStruct>);
// A caller that binds an export at run time casts the address to the pointer type, and the
// compiler cannot see a mismatch there. These checks turn a changed parameter, return type or
// calling convention into a build error. Taking the address also needs a single function of that
// name, so adding an overload fails here too.
static_assert(std::is_same_v<decltype(&DestroyStruct), PFN_DestroyStruct>);
static_assert(std::is_same_v<decltype(&DRVUIGetJobDataEx), PFN_DRVUIGetJobDataEx>);
// This function is listed in the table twice, as export 106 and as the entry point, so one
// signature has to serve both uses.
static_assert(std::is_same_v<decltype(&DllInitialize), KV_DLLMAIN>);
// The Drv entries are looked up by the Windows print system, so their types are fixed from
// outside. DrvDocumentEvent, DrvPrinterEvent and DrvUpgradePrinter have the same check at the end
// of events.cpp.
static_assert(std::is_same_v<decltype(&DevQueryPrintEx), PFN_DevQueryPrintEx>);
static_assert(std::is_same_v<decltype(&DrvDeviceCapabilities), PFN_DrvDeviceCapabilities>);
static_assert(std::is_same_v<decltype(&DrvConvertDevMode), PFN_DrvConvertDevMode>);
static_assert(std::is_same_v<decltype(&DrvDocumentProperties), PFN_DrvDocumentProperties>);
// Both property sheet entries share one callback type, so a change to one signature cannot be made
// to suit that sheet alone.
static_assert(std::is_same_v<decltype(&DrvDocumentPropertySheets), PFNPROPSHEETUI>);
static_assert(std::is_same_v<decltype(&DrvDevicePropertySheets), PFNPROPSHEETUI>);
static_assert(std::is_same_v<decltype(&PrinterProperties), PFN_PrinterProperties>);
static_assert(std::is_same_v<decltype(&DrvAdvancedDocumentProperties), PFN_DrvAdvancedDocumentProperties>);
// Windows calls dialog procedures through DLGPROC. Checking the exact type here means no cast is
// needed to pass them on.
static_assert(std::is_same_v<decltype(&PropUIProc), DLGPROC>);
static_assert(std::is_same_v<decltype(&BasicUIDlgProc), DLGPROC>);
