// The platform's own view of file mappings, for tests: the size of a
// mapping and the view that holds an address.
//
// System code does not include this header: it is for tests, host
// programs, stand-ins and the platform itself.
#pragma once

#include <cstdint>
#include <cstddef>

#include "platform/ipc/kvipc.h"

namespace kv {

// The size in bytes of the mapping a handle names (for a named mapping
// opened by name: the size its creator gave it), or 0 with
// ERROR_INVALID_HANDLE. Readers of shared blocks check what a block claims
// against this.
KV_EXPORT uint64_t MappingSize(HANDLE hFileMappingObject);

// The view that contains `address`: its base address and its length in
// bytes (from the base to the end of what was mapped). False with
// ERROR_INVALID_ADDRESS when no view of this process contains it.
KV_EXPORT bool QueryView(const void* address, void** base, size_t* size);

}  // namespace kv
