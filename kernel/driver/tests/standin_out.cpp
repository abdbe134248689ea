// kvtoutk: a recording stand-in of the kernel output channel. It keeps every
// byte that reaches it in memory, where the tests read it, and can be told
// to fail its start or its flushes.
#include <cstring>
#include <vector>

#include "contracts/kvout.h"
#include "contracts/kvmodtable.h"
#include "platform/engine/kvengine.h"
#include "platform/modules/kvmodules.h"

namespace {

constexpr ULONG kTag = 0x6D6B7644;  // "Dvkm"
std::vector<unsigned char> gBytes;
std::vector<DWORD> gWrites;  // sizes of the writes, in order
int gFailStart = 0;
int gFailFlush = 0;

SHORT StartPrinter(const KVOUTREQ* request, KVOUTCHNL** channel) {
  if (!request || !request->hPrinter || !channel) return KVOUT_NO_PRINTER;
  if (gFailStart) return KVOUT_NO_MEMORY;
  auto* c = static_cast<KVOUTCHNL*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(KVOUTCHNL), kTag));
  if (!c) return KVOUT_NO_MEMORY;
  c->hPrinter = request->hPrinter;
  c->state = KVOUT_HEALTHY;
  *channel = c;
  return KVOUT_OK;
}

SHORT EndPrinter(KVOUTCHNL* c) {
  if (!c) return KVOUT_END_FAILED;
  EngFreeMem(c);
  return KVOUT_OK;
}

DWORD WriteBYTE(KVOUTCHNL* c, const void* data, DWORD n) {
  if (!c || !(c->state & KVOUT_HEALTHY)) return 0;
  const auto* b = static_cast<const unsigned char*>(data);
  gBytes.insert(gBytes.end(), b, b + n);
  gWrites.push_back(n);
  return 1;
}

DWORD FlushPrinter(KVOUTCHNL* c) {
  if (!c) return 0;
  if (gFailFlush) {
    c->state &= ~KVOUT_HEALTHY;
    return 0;
  }
  return (c->state & KVOUT_HEALTHY) ? 1 : 0;
}

const KvIndexAddress kList[] = {
    {KVOUT_INDEX_START, reinterpret_cast<KvModuleFn>(&StartPrinter)},
    {KVOUT_INDEX_END, reinterpret_cast<KvModuleFn>(&EndPrinter)},
    {KVOUT_INDEX_ABORT, reinterpret_cast<KvModuleFn>(&EndPrinter)},
    {KVOUT_INDEX_WRITEBYTE, reinterpret_cast<KvModuleFn>(&WriteBYTE)},
    {KVOUT_INDEX_FLUSH, reinterpret_cast<KvModuleFn>(&FlushPrinter)},
};

}  // namespace

extern "C" ULONG_PTR KvEnable(KvModuleTable* table) {
  if (table) KvFillTable(table, kList, static_cast<int>(sizeof kList / sizeof kList[0]));
  return 1;
}

// Test access: the bytes so far, the write sizes, reset and failure knobs.
extern "C" const unsigned char* StandinOutBytes(size_t* size) {
  *size = gBytes.size();
  return gBytes.data();
}
extern "C" const DWORD* StandinOutWrites(size_t* count) {
  *count = gWrites.size();
  return gWrites.data();
}
extern "C" void StandinOutReset(int failStart, int failFlush) {
  gBytes.clear();
  gWrites.clear();
  gFailStart = failStart;
  gFailFlush = failFlush;
}

KV_EXPORT_TABLE(KV_EXPORT_NAMED(KvEnable), KV_EXPORT_NAMED(StandinOutBytes), KV_EXPORT_NAMED(StandinOutWrites),
                KV_EXPORT_NAMED(StandinOutReset));
