// Entry points of the printer-interface library kvui by ordinal and name.
#include <type_traits>

#include "platform/modules/kvmodules.h"
#include "ui/services/kvuisvc.h"

KV_EXPORT_TABLE(KV_EXPORT_ENTRY(100, CreateStruct), KV_EXPORT_ENTRY(101, DestroyStruct),
                KV_EXPORT_ENTRY(103, DRVUIGetJobData), KV_EXPORT_ENTRY(104, DRVUIGetJobDataEx));

// Other modules bind these entries with the types of kvbandrecords.h and
// kvuisvc.h; the definitions must have exactly those types.
static_assert(std::is_same_v<decltype(&CreateStruct), PFN_CreateStruct>);
static_assert(std::is_same_v<decltype(&DestroyStruct), PFN_DestroyStruct>);
static_assert(std::is_same_v<decltype(&DRVUIGetJobDataEx), PFN_DRVUIGetJobDataEx>);
