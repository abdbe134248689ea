// Entry points of kvtone: plain names (ordinals 1 to 8) and their decorated
// aliases (9 to 16).
#include "platform/modules/kvmodules.h"
#include "tone/tone_api.h"

KV_EXPORT_TABLE(KV_EXPORT_ENTRY(1, CmNew), KV_EXPORT_ENTRY(2, CmSetResource), KV_EXPORT_ENTRY(3, CmDelete),
                KV_EXPORT_ENTRY(4, CmGetLut), KV_EXPORT_ENTRY(5, HalftoneNew),
                KV_EXPORT_ENTRY(6, HalftoneSetResource), KV_EXPORT_ENTRY(7, Halftone),
                KV_EXPORT_ENTRY(8, HalftoneDelete),
                KvExport{9, "_A_CmDelete@4", reinterpret_cast<const void*>(&CmDelete)},
                KvExport{10, "_A_CmGetLut@4", reinterpret_cast<const void*>(&CmGetLut)},
                KvExport{11, "_A_CmNew@20", reinterpret_cast<const void*>(&CmNew)},
                KvExport{12, "_A_CmSetResource@12", reinterpret_cast<const void*>(&CmSetResource)},
                KvExport{13, "_A_Halftone@44", reinterpret_cast<const void*>(&Halftone)},
                KvExport{14, "_A_HalftoneDelete@4", reinterpret_cast<const void*>(&HalftoneDelete)},
                KvExport{15, "_A_HalftoneNew@20", reinterpret_cast<const void*>(&HalftoneNew)},
                KvExport{16, "_A_HalftoneSetResource@12", reinterpret_cast<const void*>(&HalftoneSetResource)});
