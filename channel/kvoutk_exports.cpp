// Entry point of kvoutk: KvEnable fills the driver's table for the output
// module.
#include "channel/kvout_api.h"
#include "contracts/kvmodtable.h"
#include "platform/modules/kvmodules.h"

namespace {

// Offers the kernel channel's operations to the driver as index and address pairs, which KvEnable
// passes to KvFillTable with the caller's table. The casts erase the signatures, so a caller must
// convert each address back to its real type before calling it. The physical-page calls have no
// row here and are reached through the channel record.
const KvIndexAddress kOutIndexAddress[] = {
    {KVOUT_INDEX_START, reinterpret_cast<KvModuleFn>(&KVOUTStartPrinter)},
    {KVOUT_INDEX_END, reinterpret_cast<KvModuleFn>(&KVOUTEndPrinter)},
    {KVOUT_INDEX_ABORT, reinterpret_cast<KvModuleFn>(&KVOUTAbortPrinter)},
    {KVOUT_INDEX_WRITEBYTE, reinterpret_cast<KvModuleFn>(&KVOUTWriteBYTE)},
    {KVOUT_INDEX_WRITESTR, reinterpret_cast<KvModuleFn>(&KVOUTWriteStr)},
    {KVOUT_INDEX_WRITECHAR, reinterpret_cast<KvModuleFn>(&KVOUTWriteChar)},
    {KVOUT_INDEX_FLUSH, reinterpret_cast<KvModuleFn>(&KVOUTFlushPrinter)},
    {KVOUT_INDEX_PRINTF, reinterpret_cast<KvModuleFn>(&KVOUTPrintf)},
    {KVOUT_INDEX_SETSPOOLTYPE, reinterpret_cast<KvModuleFn>(&KVOUTSetSpoolType)},
};

}  // namespace

extern "C" ULONG_PTR KvEnable(KvModuleTable* table) {
  // The count follows the array's size, so a new row needs no change here.
  if (table) KvFillTable(table, kOutIndexAddress, static_cast<int>(sizeof kOutIndexAddress / sizeof kOutIndexAddress[0]));
  return 1;
}

KV_EXPORT_TABLE(KV_EXPORT_ENTRY(1, KvEnable));
