// Entry points of kvtone: plain names (ordinals 1 to 8) and their decorated
// aliases (9 to 16).
#include "contracts/kvtone.h"
#include "platform/modules/kvmodules.h"

// Publishes the colour-management and halftone calls to importing modules, pairing each function's
// address with two names, so a call through either one runs the same code. The aliases are
// numbered in alphabetical order, not in the order of the plain entries, and their ordinals and
// names are literals that must be kept in step by hand. By the stdcall convention the suffix
// counts argument bytes in 32-bit code: @20 means five four-byte arguments, @44 eleven.
KV_EXPORT_TABLE(KV_EXPORT_ENTRY(kOrdCmNew, CmNew), KV_EXPORT_ENTRY(kOrdCmSetResource, CmSetResource),
                KV_EXPORT_ENTRY(kOrdCmDelete, CmDelete), KV_EXPORT_ENTRY(kOrdCmGetLut, CmGetLut),
                KV_EXPORT_ENTRY(kOrdHalftoneNew, HalftoneNew),
                KV_EXPORT_ENTRY(kOrdHalftoneSetResource, HalftoneSetResource),
                KV_EXPORT_ENTRY(kOrdHalftone, Halftone), KV_EXPORT_ENTRY(kOrdHalftoneDelete, HalftoneDelete),
                KvExport{9, "_A_CmDelete@4", reinterpret_cast<const void*>(&CmDelete)},
                KvExport{10, "_A_CmGetLut@4", reinterpret_cast<const void*>(&CmGetLut)},
                KvExport{11, "_A_CmNew@20", reinterpret_cast<const void*>(&CmNew)},
                KvExport{12, "_A_CmSetResource@12", reinterpret_cast<const void*>(&CmSetResource)},
                KvExport{13, "_A_Halftone@44", reinterpret_cast<const void*>(&Halftone)},
                KvExport{14, "_A_HalftoneDelete@4", reinterpret_cast<const void*>(&HalftoneDelete)},
                KvExport{15, "_A_HalftoneNew@20", reinterpret_cast<const void*>(&HalftoneNew)},
                KvExport{16, "_A_HalftoneSetResource@12", reinterpret_cast<const void*>(&HalftoneSetResource)});
