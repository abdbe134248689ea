// A printer-interface library for the preview tests: its job data are
// fixed margins, trimming offsets and an edge offset, answered only for
// version 1 and a data-file path.
#include <cstring>

#include <windows.h>

#include <type_traits>

#include "contracts/jobdata.h"
#include "platform/modules/kvmodules.h"

extern "C" BOOL WINAPI DRVUIGetJobDataEx(tagKVDEVMODE* devmode, tagDRVUIDATAEX* data) {
  if (!devmode || !data || data->version != 1 || !data->dataFile[0]) return FALSE;
  data->left = 3;
  data->top = 4;
  data->right = 5;
  data->bottom = 6;
  const LONG trims[4] = {1, 1, 2, 2};
  for (int i = 0; i < 4; ++i) data->trim[i] = trims[i];
  data->edgeOffset = 0;
  return TRUE;
}
static_assert(std::is_same_v<decltype(&DRVUIGetJobDataEx), PFN_DRVUIGetJobDataEx>);

KV_EXPORT_TABLE(KV_EXPORT_NAMED(DRVUIGetJobDataEx));
