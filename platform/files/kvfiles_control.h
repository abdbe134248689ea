// The platform's own view of file handles: the native descriptor behind a
// handle and the access it was opened with.
//
// System code does not include this header: it is for tests, host
// programs, stand-ins and the platform itself.
#pragma once

#include "platform/files/kvfiles.h"

namespace kv {

// The native file descriptor of a file handle, or -1 with
// ERROR_INVALID_HANDLE. The descriptor belongs to the handle: dup() it to
// keep it after CloseHandle.
KV_EXPORT int NativeFd(HANDLE hFile);

// GENERIC_READ and/or GENERIC_WRITE as the file handle was opened, or 0 with
// ERROR_INVALID_HANDLE when it is not a file handle.
KV_EXPORT DWORD FileHandleAccess(HANDLE hFile);

}  // namespace kv
