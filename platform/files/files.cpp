// File handles: opening with dispositions and sharing, reading, writing,
// positions, sizes and times; CloseHandle and DuplicateHandle.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/base/kvconvert.h"
#include "platform/files/fileobject.h"
#include "platform/files/kvdatafile.h"
#include "platform/files/kvfiles_control.h"
#include "platform/files/kvpath.h"

namespace kv {
namespace {

// Gives Windows file handles on top of POSIX descriptors. An open runs through OpenFileObject,
// which checks the arguments, opens the descriptor, tests it against the process-wide share table
// and registers the new object there; CreateFileA then puts it behind a handle. Calls on a handle
// look the object up again, and those that move or flush data also check the rights recorded at
// the open before they touch the descriptor. The object's destructor undoes the open: it leaves
// the table, removes a delete-on-close name and closes the descriptor. Failures are reported
// through the Windows last error, mostly translated from errno.
struct FileIdHash {
  size_t operator()(const FileId& id) const { return std::hash<uint64_t>()(uint64_t(id.dev) * 1000003u ^ id.ino); }
};

// The open files of this process by file identity, for the sharing rules.
struct ShareTable {
  std::mutex mutex;
  // Holds plain pointers, so an entry must never outlive its object: OpenFileObject adds it as the
  // last step of a successful open, and the FileObject destructor erases it under the same lock.
  // One file opened three times has three entries under one id.
  std::unordered_multimap<FileId, const FileObject*, FileIdHash> open;  // guarded by mutex
};

ShareTable& Shares() {
  // The table is never freed because the exit handler and late FileObject destructors may still
  // need it.
  static ShareTable* table = new ShareTable;  // outlives static destructors
  return *table;
}

// Reduces the access bits to the kRight* bits. Executing counts as reading, and delete-on-close
// counts as asking for deletion: GENERIC_WRITE with FILE_FLAG_DELETE_ON_CLOSE gives 2 | 4 = 6.
// Access to attributes alone gives 0, which keeps the open out of the sharing rules.
DWORD RightsOf(DWORD access, DWORD flags) {
  DWORD rights = 0;
  if (access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE)) rights |= kRightRead;
  if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) rights |= kRightWrite;
  if ((access & (DELETE | GENERIC_ALL)) || (flags & FILE_FLAG_DELETE_ON_CLOSE)) rights |= kRightDelete;
  return rights;
}

// Whether two opens of one file exclude each other.
bool Conflicts(DWORD rightsA, DWORD shareA, DWORD rightsB, DWORD shareB) {
  // Each side's rights are tested against the other side's share mode, so both must agree. If the
  // first open reads and shares only reading, a second that writes is refused even when it shares
  // everything, because the first did not share writing.
  auto excludes = [](DWORD rights, DWORD share) {
    return ((rights & kRightRead) && !(share & FILE_SHARE_READ)) ||
           ((rights & kRightWrite) && !(share & FILE_SHARE_WRITE)) ||
           ((rights & kRightDelete) && !(share & FILE_SHARE_DELETE));
  };
  return excludes(rightsA, shareB) || excludes(rightsB, shareA);
}

// Caller holds the share table's lock.
// Opens without data or delete rights take no part in sharing.
bool SharingAllowsLocked(const FileId& id, DWORD rights, DWORD share) {
  if (!rights) return true;
  auto range = Shares().open.equal_range(id);
  for (auto it = range.first; it != range.second; ++it) {
    // Entries without rights are passed over here just as a new open without rights is let through
    // above; the rule holds in both directions.
    if (it->second->rights && Conflicts(it->second->rights, it->second->share, rights, share)) return false;
  }
  return true;
}

FileId IdOf(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

// Removes the name of a delete-on-close file if it still names that file
// (it may have been moved or replaced).
void UnlinkIfSame(const std::string& path, const FileId& id) {
  struct stat st;
  // Uses lstat so that the name itself is compared and a link is not followed to its target. A
  // name that is already gone is left at that, without an error.
  if (::lstat(path.c_str(), &st) == 0 && IdOf(st) == id) ::unlink(path.c_str());
}

// At exit the open handles are never closed (the handle table lives on),
// so delete-on-close files are removed here, as the end of a process
// closes its handles.
void RemoveDeleteOnCloseFilesAtExit() {
  std::lock_guard<std::mutex> lock(Shares().mutex);
  // Two delete-on-close opens of one file are harmless here: the first removes the name, and for
  // the second lstat finds nothing or another file.
  for (const auto& [id, file] : Shares().open)
    if (file->deleteOnClose) UnlinkIfSame(file->nativePath, id);
}

// What truncating an empty file to nothing leaves: the file's write time
// set to now. 0, or -1 with errno.
int UpdateWriteTime(int fd) {
  // The first entry is the access time, which stays as it is; the second is the write time.
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  return ::futimens(fd, times);
}

}  // namespace

// Runs when the last reference goes, be it a handle or a call still using the file. The order
// matters: while the descriptor is open the file system cannot give the inode number to a new
// file, so neither a leftover table entry nor the identity check before the unlink can hit a
// stranger.
FileObject::~FileObject() {
  // An open that failed was never registered. It must not take the lock here, and has nothing to
  // erase.
  if (registered) {
    std::lock_guard<std::mutex> lock(Shares().mutex);
    auto range = Shares().open.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
      // Other opens of the same file share the key, so the entry is found by object address and
      // only that one is erased.
      if (it->second == this) {
        Shares().open.erase(it);
        break;
      }
    }
  }
  if (deleteOnClose) UnlinkIfSame(nativePath, id);
  if (fd >= 0) ::close(fd);
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a bare "b" gives "." for the
// current folder.
std::string NativeParent(const std::string& native) {
  size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

DWORD ErrnoToWin(int err, const std::string& native) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    // The stat below may change errno, but the code being translated was passed by value. Callers
    // that work on a descriptor pass no path and get the plain file error.
    case ENOENT: {
      if (native.empty()) return ERROR_FILE_NOT_FOUND;
      struct stat st;
      std::string parent = NativeParent(native);
      if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
      return ERROR_FILE_NOT_FOUND;
    }
    // A component in the middle of the path is not a folder, or its links never end, so the path
    // is at fault and not the file.
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBUSY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

bool RejectEmptyPath(LPCSTR path) {
  if (path && *path) return false;
  SetLastError(ERROR_PATH_NOT_FOUND);
  return true;
}

DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  // The size must exceed the length to leave room for the NUL. For "abc", size 3 copies nothing
  // and returns 4, while size 4 copies four bytes and returns 3; a result not below the size given
  // thus means nothing was written.
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

bool MayDeleteOpenFile(const std::string& native) {
  struct stat st;
  // lstat looks at the name itself, since removing or renaming acts on a link and not on its
  // target.
  if (::lstat(native.c_str(), &st) != 0) return true;
  std::lock_guard<std::mutex> lock(Shares().mutex);
  // Asks as if a new open wanted deletion and shared everything. Its share mode then excludes
  // nobody, so the answer depends only on whether each existing open shares delete.
  if (SharingAllowsLocked(IdOf(st), kRightDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) return true;
  SetLastError(ERROR_SHARING_VIOLATION);
  return false;
}

// Works in stages whose order must be kept: arguments, a first look at the path, the open itself,
// a second look through the descriptor, sharing, truncation, registration. Nothing in an existing
// file is changed before sharing has allowed the open.
std::shared_ptr<FileObject> OpenFileObject(const std::string& native, DWORD desiredAccess, DWORD shareMode,
                                           DWORD disposition, DWORD flagsAndAttributes) {
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (shareMode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DWORD rights = RightsOf(desiredAccess, flagsAndAttributes);
  const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // Truncating needs the write right, and this is refused before the file is touched.
  if (disposition == TRUNCATE_EXISTING && !(rights & kRightWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flagsAndAttributes & FILE_FLAG_OVERLAPPED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }

  struct stat st;
  // An early answer only, since the file can change before it is opened; O_EXCL and the fstat
  // below settle what was really opened. A failing stat is no error yet, as the file may be about
  // to be created.
  if (::stat(native.c_str(), &st) == 0) {
    if (disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return nullptr;
    }
    // Folders are not opened as files; read-only files refuse writing,
    // truncating and deletion even when the process could override the mode.
    if (S_ISDIR(st.st_mode) ||
        (!(st.st_mode & S_IWUSR) && ((rights & (kRightWrite | kRightDelete)) || truncates))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }

  // An open for deletion or attributes alone also ends up as O_RDONLY, so the descriptor may allow
  // more than the caller asked for; ReadFile therefore goes by the recorded rights.
  int accessFlags = (rights & kRightRead) && (rights & kRightWrite) ? O_RDWR
                    : (rights & kRightWrite)                        ? O_WRONLY
                                                                    : O_RDONLY;
  // The mode applies to a newly created file and not to the descriptor that creates it: the
  // creator of a read-only file can still write it, while later opens for writing are refused by
  // the S_IWUSR test above.
  const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  // The file is opened before the share table is locked, and without
  // waiting: a pipe or a device may keep an open waiting for ever, and no
  // other thread's open may wait behind it. A pipe nobody reads fails at
  // once; what is opened blocks on its reads and writes as usual.
  const int openFlags = accessFlags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  auto file = std::make_shared<FileObject>();
  bool created = false;
  int fd = -1;
  // The limit ends a race with someone who keeps creating and removing the file. It also ends the
  // case of a link to a missing file, where the exclusive create reports EEXIST and the plain open
  // ENOENT each time round.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    if (disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) {
      // Creating exclusively first shows for certain whether this call made the file. That decides
      // between truncating and leaving alone, and whether ERROR_ALREADY_EXISTS is reported.
      fd = ::open(native.c_str(), openFlags | O_CREAT | O_EXCL, mode);
      if (fd >= 0) {
        created = true;
        break;
      }
      if (errno == EINTR) continue;
      // For CREATE_NEW an existing file is the final answer; the other two dispositions go on to
      // open it.
      if (errno != EEXIST || disposition == CREATE_NEW) break;
    }
    fd = ::open(native.c_str(), openFlags);
    if (fd < 0 && errno == EINTR) continue;
    if (fd < 0 && errno == EACCES && !(rights & (kRightRead | kRightWrite))) {
      // Opened for attributes or deletion only: no data access is needed.
      fd = ::open(native.c_str(), O_PATH | O_CLOEXEC);
    }
    // Removed between the two opens: try to create it again.
    if (fd < 0 && !(errno == ENOENT && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING)) break;
  }
  if (fd < 0) {
    // ENXIO is the pipe opened for writing that nobody reads. No call may come between the failed
    // open and this line, or errno would be lost.
    SetLastError(errno == ENXIO ? ERROR_NOT_READY : ErrnoToWin(errno, native));
    return nullptr;
  }
  file->fd = fd;  // closed by the object from here on
  // The identity and size are taken from the descriptor, because the name may have come to mean
  // another file since the first stat.
  if (::fstat(fd, &st) != 0) {
    SetLastError(ErrnoToWin(errno, native));
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // O_NONBLOCK was wanted for the open alone. An O_PATH descriptor does not carry the flag and is
  // left as it is.
  const int status = ::fcntl(fd, F_GETFL);
  if (status != -1 && (status & O_NONBLOCK)) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  file->id = IdOf(st);
  // Held from the sharing check until the object is in the table, so two threads opening the same
  // file cannot both pass the check without seeing each other. The early returns below release the
  // lock before the object is destroyed, since the lock was declared later.
  std::lock_guard<std::mutex> lock(Shares().mutex);
  if (!SharingAllowsLocked(file->id, rights, shareMode)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return nullptr;
  }
  // Must follow the sharing check: a refused open may not empty a file that others are using.
  if (!created && truncates) {
    // An empty file only gets its write time: the file system takes a file
    // cut to nothing as one rewritten in place and writes all its new data
    // out when it is closed (a temporary file made empty by GetTempFileName
    // and written with a whole page would go to the disk, and its deletion
    // would wait for the disk to discard it).
    const int cut = st.st_size == 0 ? UpdateWriteTime(fd) : ::ftruncate(fd, 0);
    if (cut != 0) {
      SetLastError(ErrnoToWin(errno, native));
      return nullptr;
    }
    // Takes the write bits from an existing file that is recreated as read-only: mode 0644 becomes
    // 0444. The mask 07777 drops the file type bits from st_mode, and the open descriptor keeps
    // its access.
    if (disposition == CREATE_ALWAYS && (flagsAndAttributes & FILE_ATTRIBUTE_READONLY))
      ::fchmod(fd, st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) & 07777);
  }
  // Filled in before the object enters the table, where other opens read them. Setting
  // deleteOnClose only now also means that a refused open never removes the file when its object
  // is destroyed.
  file->rights = rights;
  file->share = shareMode;
  file->nativePath = native;
  file->deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  if (file->deleteOnClose) {
    static std::once_flag registered;
    // One handler serves all files, as it walks the whole table at exit.
    std::call_once(registered, [] { std::atexit(RemoveDeleteOnCloseFilesAtExit); });
  }
  Shares().open.emplace(file->id, file.get());
  file->registered = true;
  // Set on success too, because callers learn from it whether the file was there before.
  SetLastError(!created && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return file;
}

// Opens a regular file and refuses everything else, returning -1 with errno set. O_NONBLOCK keeps
// the open from waiting on a pipe until fstat can tell what it is.
int OpenDataFile(const std::string& native, int flags, mode_t mode) {
  int fd;
  do fd = ::open(native.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Gives a pipe opened for writing the same error as one that does open and is then refused
    // below, so DataFileProblem has one wording for both.
    if (errno == ENXIO) errno = EINVAL;  // a pipe with nobody at its other end
    return -1;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Chosen before the close, which may change errno. The zeroed stat makes a failed fstat come
    // out as EINVAL.
    const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = e;
    return -1;
  }
  // Blocking mode is restored unless the caller asked for O_NONBLOCK in its own flags.
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Turns an errno value, such as one left by OpenDataFile, into words. The special cases are
// phrased to follow a file name in a message.
std::string DataFileProblem(int error) {
  switch (error) {
    case EISDIR:
      return "is a folder, not a file";
    case EINVAL:
      return "is not a plain file (a pipe or a device)";
    case ELOOP:
      return "is a link, which is not followed here";
    default:
      return std::strerror(error);
  }
}

// The returned pointer keeps the descriptor open for as long as the caller holds it, even if
// another thread closes the handle in the middle of a read.
std::shared_ptr<FileObject> LookupFile(HANDLE handle) { return LookupHandleAs<FileObject>(handle, ObjectKind::File); }

// The descriptor still belongs to the file object: the caller must not close it, and may use it
// only while the handle stays open.
int NativeFd(HANDLE hFile) {
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  return file ? file->fd : -1;
}

// Reports the reduced rights and not the original bits: a file opened with FILE_READ_DATA comes
// back as GENERIC_READ. A handle with only the delete right gives 0, the same as an invalid
// handle.
DWORD FileHandleAccess(HANDLE hFile) {
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return 0;
  return ((file->rights & kRightRead) ? GENERIC_READ : 0u) | ((file->rights & kRightWrite) ? GENERIC_WRITE : 0u);
}


}  // namespace kv

using kv::FileObject;
using kv::LookupFile;

// The descriptor is closed by the object's destructor, so a duplicate handle or a call still
// running keeps the file open.
KVAPI BOOL WINAPI CloseHandle(HANDLE hObject) { return kv::CloseKernelHandle(hObject); }

KVAPI BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                                  LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle,
                                  DWORD dwOptions) {
  // The pseudo handle of the current process; duplication works only within this process.
  const HANDLE self = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
  if (hSourceProcessHandle != self || hTargetProcessHandle != self) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::shared_ptr<kv::KernelObject> object = kv::LookupHandle(hSourceHandle);
  if (!object) return FALSE;
  HANDLE copy = nullptr;
  // Both handles name the same object and so share one file position. A null target is accepted,
  // which with DUPLICATE_CLOSE_SOURCE just closes the source.
  if (lpTargetHandle) {
    copy = kv::InsertHandle(object);
    if (!copy) return FALSE;
    *lpTargetHandle = copy;
  }
  // Comes after the insert, so that a failure there leaves the source handle open.
  if (dwOptions & DUPLICATE_CLOSE_SOURCE) kv::CloseKernelHandle(hSourceHandle);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

KVAPI HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (kv::RejectEmptyPath(lpFileName)) return INVALID_HANDLE_VALUE;
  std::shared_ptr<FileObject> file = kv::OpenFileObject(kv::MapPath(lpFileName), dwDesiredAccess, dwShareMode,
                                                        dwCreationDisposition, dwFlagsAndAttributes);
  if (!file) return INVALID_HANDLE_VALUE;
  // Saved across InsertHandle, which may change it, so that the caller still sees
  // ERROR_ALREADY_EXISTS.
  DWORD error = GetLastError();
  HANDLE handle = kv::InsertHandle(std::move(file));
  if (!handle) return INVALID_HANDLE_VALUE;
  SetLastError(error);
  return handle;
}

KVAPI HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  std::string name = kv::WideToUtf8(lpFileName);
  // A null name is passed on as null, so that CreateFileA rejects it with its usual error.
  return CreateFileA(lpFileName ? name.c_str() : nullptr, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                     dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

KVAPI BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                           LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The descriptor alone would not refuse this, as a file opened for deletion or attributes may
  // have an O_RDONLY one.
  if (!(file->rights & kv::kRightRead)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD done = 0;
  // Goes on until the count is filled, because read may return less. With 10 bytes left and 16
  // asked for, the first round gives 10, the next gives 0, and the call succeeds with 10.
  while (done < nNumberOfBytesToRead) {
    ssize_t n = ::read(file->fd, static_cast<char*>(lpBuffer) + done, nNumberOfBytesToRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Bytes read before the error have already moved the file position, so their number is
      // reported even though the call fails.
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
      SetLastError(errno == EISDIR ? ERROR_INVALID_FUNCTION : ERROR_READ_FAULT);
      return FALSE;
    }
    if (n == 0) break;  // end of file: success with fewer bytes
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  return TRUE;
}

KVAPI BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                            LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(file->rights & kv::kRightWrite)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD done = 0;
  while (done < nNumberOfBytesToWrite) {
    ssize_t n = ::write(file->fd, static_cast<const char*>(lpBuffer) + done, nNumberOfBytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      // A write that returns 0 is taken as a full disk, which also keeps the loop from spinning.
      // It is tested first because errno means nothing in that case.
      SetLastError(n == 0 || errno == ENOSPC || errno == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return TRUE;
}

namespace {

// Moves the file position; false with the Windows error set.
bool Seek(HANDLE hFile, int64_t distance, DWORD method, int64_t limit, int64_t* result) {
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return false;
  int64_t base = 0;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = ::lseek(file->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = ::fstat(file->fd, &st) == 0 ? st.st_size : -1;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Reached for objects without a position, such as pipes, where lseek fails.
  if (base < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, distance, &target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  if (target > limit) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (::lseek(file->fd, target, SEEK_SET) < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *result = target;
  return true;
}

}  // namespace

KVAPI DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                  DWORD dwMoveMethod) {
  // The low half goes through uint32_t so that its sign does not spread into the high half: high 1
  // and low 0x10 give 0x100000010, high -1 and low 0xFFFFFFF0 give -16. Without a high part the
  // low one is itself signed.
  int64_t distance = lpDistanceToMoveHigh
                         ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                                static_cast<uint32_t>(lDistanceToMove))
                         : lDistanceToMove;
  // Without a high part the new position must fit 32 bits (and not be
  // mistaken for the error value).
  int64_t limit = lpDistanceToMoveHigh ? INT64_MAX : 0xFFFFFFFELL;
  int64_t position = 0;
  if (!Seek(hFile, distance, dwMoveMethod, limit, &position)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
  // A position whose low part is 0xFFFFFFFF is told apart by the error 0.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

KVAPI BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                                   DWORD dwMoveMethod) {
  int64_t position = 0;
  if (!Seek(hFile, liDistanceToMove.QuadPart, dwMoveMethod, INT64_MAX, &position)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
  return TRUE;
}

// Cuts or extends the file at the current position: at 4096 a file of 10000 bytes keeps 4096, and
// at 20000 it grows, the new part reading as zeros. The position does not move.
KVAPI BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!(file->rights & kv::kRightWrite)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  off_t position = ::lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(file->fd, position) != 0) {
    SetLastError(kv::ErrnoToWin(errno));
    return FALSE;
  }
  return TRUE;
}

// Needs no particular right, so it also works on a handle opened for attributes only.
KVAPI BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  struct stat st;
  if (::fstat(file->fd, &st) != 0) {
    SetLastError(kv::ErrnoToWin(errno));
    return FALSE;
  }
  if (lpFileSize) lpFileSize->QuadPart = st.st_size;
  return TRUE;
}

KVAPI DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
  // A size whose low half is 0xFFFFFFFF looks like INVALID_FILE_SIZE; error 0 tells the two apart.
  // A size of 0x100000005 returns 5 with 1 as the high half.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size.QuadPart);
}

KVAPI BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!(file->rights & kv::kRightWrite)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // fsync reports EINVAL for objects that cannot be synchronised, such as pipes; that counts as
  // success.
  if (::fsync(file->fd) != 0 && errno != EINVAL) {
    SetLastError(kv::ErrnoToWin(errno));
    return FALSE;
  }
  return TRUE;
}
