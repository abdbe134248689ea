// Entry points of the printer-interface library kvui by ordinal and name.
#include "platform/modules/kvmodules.h"
#include "ui/services/kvuisvc.h"

KV_EXPORT_TABLE(KV_EXPORT_ENTRY(100, CreateStruct), KV_EXPORT_ENTRY(101, DestroyStruct),
                KV_EXPORT_ENTRY(103, DRVUIGetJobData), KV_EXPORT_ENTRY(104, DRVUIGetJobDataEx));
