// The one open of data files (documents, pictures, scripts, logs, profiles)
// by their native paths, for the platform, the host programs and the
// stand-ins: only plain files, and no open waits on a pipe or a device.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/base/kvbase.h"

namespace kv {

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
