// The platform's own view of loaded modules: their resource tables (the
// engine's resource lookup reads modules through them) and native paths.
//
// System code does not include this header: it is for tests, host
// programs, stand-ins and the platform itself.
#pragma once

#include <string>
#include <cstdint>

#include "platform/modules/kvmodules.h"

namespace kv {

// The bytes of resource (type, id) of a loaded module, or null (then *size
// is 0). The kernel's resource lookup reads modules through this.
KV_EXPORT const unsigned char* FindModuleResource(HMODULE module, uint32_t type, uint32_t id,
                                                  uint32_t* size);
// The whole resource table of a loaded module (null when it has none).
KV_EXPORT const KvResourceTable* ModuleResources(HMODULE module);
// The native path a loaded module was opened from (empty when unknown).
KV_EXPORT std::string ModuleNativePath(HMODULE module);

}  // namespace kv
