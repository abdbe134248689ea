// Entry points of the recording test driver.
#include <winddi.h>

#include "platform/engine/tests/testdrv/testdrv.h"
#include "platform/modules/kvmodules.h"

BOOL DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
TestDrvLog* TestDrvGetLog();

KV_EXPORT_TABLE(KV_EXPORT_ENTRY(1, DrvEnableDriver), KV_EXPORT_NAMED(TestDrvGetLog));
