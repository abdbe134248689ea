// The colour-table data module: hands the caller the bytes of a colour-table
// resource by its number.
#include <cstdint>

#include <windows.h>

#include "contracts/kvctab.h"

extern "C" const KvResourceTable KvModuleResources;

extern "C" BOOL WINAPI CtGetResource(int32_t number, const void** bytes, DWORD* size) {
  if (!bytes || number < 0 || number >= 0xFFFF) return FALSE;
  const uint32_t id = static_cast<uint32_t>(number) + 1;
  for (uint32_t i = 0; i < KvModuleResources.count; ++i) {
    const KvResource& r = KvModuleResources.entries[i];
    if (r.type == kCtResourceType && r.id == id) {
      *bytes = r.data;
      if (size) *size = r.size;
      return TRUE;
    }
  }
  return FALSE;
}
