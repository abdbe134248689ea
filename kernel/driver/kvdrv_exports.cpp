// Entry point of kvdrv: the graphics engine finds DrvEnableDriver by name.
#include "kernel/driver/kvdrv.h"
#include "platform/modules/kvmodules.h"

KV_EXPORT_TABLE(KV_EXPORT_NAMED(DrvEnableDriver));
