// Module-name lookup of the user-mode modules: a key number names an entry of
// the printer data file's section "User Mode Printer Driver Information",
// whose value is a file beside the data file.
#pragma once

#include "platform/base/kvbase.h"

// The largest path the lookup gives, with its NUL.
#define KV_MODULE_PATH_MAX 260

// The key name of a key number, or NULL when the number has no key.
LPCSTR KVUserModeKeyName(WORD keyNumber);

// Fills `path` (KV_MODULE_PATH_MAX characters) with the data file's directory
// and the key's value. 1 on success; 0 for a NULL buffer or data file, a
// number without a key, a missing key or file, the value "Error", or a path
// that would not fit (the buffer then holds "").
INT KVGetModuleName(DWORD reserved, WORD keyNumber, LPSTR path, LPCSTR dataFile);
