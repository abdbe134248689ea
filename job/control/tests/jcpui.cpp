// A printer-interface library for the preview tests: its job data are
// fixed margins, trimming offsets and an edge offset, answered only for
// version 1 and a data-file path.
#include <cstring>

#include <windows.h>

#include "job/control/jcp.h"
#include "platform/base/kvendian.h"
#include "platform/modules/kvmodules.h"

extern "C" BOOL WINAPI DRVUIGetJobDataEx(tagKVDEVMODE* devmode, tagDRVUIDATAEX* data) {
  BYTE* d = reinterpret_cast<BYTE*>(data);
  if (!devmode || !d || kv::LoadLE32(d) != 1 || !d[20]) return FALSE;
  const LONG margins[4] = {3, 4, 5, 6}, trims[4] = {1, 1, 2, 2};
  for (int i = 0; i < 4; ++i) {
    kv::StoreLE32(d + 4 + 4 * i, static_cast<uint32_t>(margins[i]));
    kv::StoreLE32(d + 284 + 4 * i, static_cast<uint32_t>(trims[i]));
  }
  kv::StoreLE32(d + 280, 0);
  return TRUE;
}
static_assert(std::is_same_v<decltype(&DRVUIGetJobDataEx), PFN_JcpGetJobDataEx>);

KV_EXPORT_TABLE(KV_EXPORT_NAMED(DRVUIGetJobDataEx));
