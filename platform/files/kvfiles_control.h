// The platform's own view of file handles: the native descriptor behind a
// handle and the access it was opened with.
//
// System code does not include this header: it is for tests, host
// programs, stand-ins and the platform itself.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/files/kvfiles.h"

namespace kv {

// The native file descriptor of a file handle, or -1 with
// ERROR_INVALID_HANDLE. The descriptor belongs to the handle: dup() it to
// keep it after CloseHandle.
KV_EXPORT int NativeFd(HANDLE hFile);

// GENERIC_READ and/or GENERIC_WRITE as the file handle was opened, or 0 with
// ERROR_INVALID_HANDLE when it is not a file handle.
KV_EXPORT DWORD FileHandleAccess(HANDLE hFile);

// Opens a data file (a document, a picture, a script, a log) by its native
// path with open(2) `flags`: never waiting on a pipe or a device, and only
// a plain file; a folder fails with EISDIR and anything else that is not a
// plain file with EINVAL (the descriptor closed again). The descriptor is
// blocking once open. -1 with errno on failure.
KV_EXPORT int OpenDataFile(const std::string& native, int flags, mode_t mode = 0600);

// Why OpenDataFile failed, in words ("is a folder", "is not a plain file"
// ...), for the errno it left.
KV_EXPORT std::string DataFileProblem(int error);

}  // namespace kv
