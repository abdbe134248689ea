// Entry point of the colour-table data module (kvctab.so).
#pragma once

#include <cstdint>

#include "platform/base/kvbase.h"

// Resource type of the colour-table resources; a resource's id is its
// number plus one.
constexpr uint32_t kCtResourceType = 1100;

// Gives the bytes (and byte count) of colour-table resource `number`; FALSE
// when the module has no such resource.
extern "C" BOOL WINAPI CtGetResource(int32_t number, const void** bytes, DWORD* size);
typedef BOOL(WINAPI* PFN_CtGetResource)(int32_t number, const void** bytes, DWORD* size);
