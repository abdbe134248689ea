// Open files: the kernel object behind a file handle and the sharing rules
// between the open files of this process. Internal to the files part.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/files/kvfiles.h"
#include "platform/files/kvhandle.h"

namespace kv {

// What an open is allowed to do, reduced to the three rights that sharing
// modes speak of.
enum : DWORD { kRightRead = 1, kRightWrite = 2, kRightDelete = 4 };

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

class FileObject : public KernelObject {
 public:
  FileObject() : KernelObject(ObjectKind::File) {}
  ~FileObject() override;

  int fd = -1;
  DWORD rights = 0;  // kRight* bits
  DWORD share = 0;   // FILE_SHARE_* bits
  FileId id;
  std::string nativePath;
  bool deleteOnClose = false;
  bool registered = false;  // in the sharing table
};

// Opens or creates a file as CreateFile does, by native path. Returns null
// with the Windows error set; on success the last error is 0, or
// ERROR_ALREADY_EXISTS when CREATE_ALWAYS / OPEN_ALWAYS found the file.
std::shared_ptr<FileObject> OpenFileObject(const std::string& native, DWORD desiredAccess, DWORD shareMode,
                                           DWORD disposition, DWORD flagsAndAttributes);

// The open file a handle names, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<FileObject> LookupFile(HANDLE handle);

// True when removing or renaming the file at `native` is allowed by the
// files of this process that have it open (all of them share delete);
// otherwise sets ERROR_SHARING_VIOLATION. A missing file is allowed.
bool MayDeleteOpenFile(const std::string& native);

// Translates errno into the Windows error code. For ENOENT the code is
// ERROR_PATH_NOT_FOUND when the folder of `native` is missing, else
// ERROR_FILE_NOT_FOUND.
DWORD ErrnoToWin(int err, const std::string& native = std::string());

// True when the path is null or empty (sets ERROR_PATH_NOT_FOUND).
bool RejectEmptyPath(LPCSTR path);

// The native folder part of a native path.
std::string NativeParent(const std::string& native);

// Copies `text` into a caller's buffer with the usual size-query rule:
// returns the length without NUL when it fits, else the size needed with it.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size);

// FILETIME (100 ns since 1601-01-01 UTC) and Unix time in nanoseconds.
FILETIME FileTimeFromUnixNanos(int64_t nanos);
int64_t UnixNanosFromFileTime(const FILETIME& time);

}  // namespace kv
