// Entry point of kvrec: the driver binds KvEnable by name.
#include "kernel/journal/kvrec.h"
#include "platform/modules/kvmodules.h"

extern "C" ULONG_PTR KvEnable(KvModuleTable* table) { return kvrec::KvEnable(table); }

KV_EXPORT_TABLE(KV_EXPORT_NAMED(KvEnable));
