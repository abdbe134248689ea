// Entry points of the page module.
#include "pagemodule/dspl.h"
#include "platform/modules/kvmodules.h"

// Each number is written out beside its function, so adding or moving an entry leaves the numbers
// of the others unchanged.
KV_EXPORT_TABLE(KV_EXPORT_ENTRY(1, DsplStartDoc), KV_EXPORT_ENTRY(200, DsplCancelJob),
                KV_EXPORT_ENTRY(100, UMRPStart), KV_EXPORT_ENTRY(101, UMRPEnd), KV_EXPORT_ENTRY(102, UMRPStartRect),
                KV_EXPORT_ENTRY(103, UMRPEndRect), KV_EXPORT_ENTRY(1000, KVDataOut),
                KV_EXPORT_ENTRY(1001, UMRPDataOut));
