// Files and folders by name: deleting, copying, moving, attributes,
// folders, the installation's folders, temporary files and full paths.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstring>

#include "platform/base/kvconvert.h"
#include "platform/files/fileobject.h"
#include "platform/files/kvpath.h"

namespace {

// Implements the Windows calls that work on files and folders by name on top of POSIX calls. Most
// of them reject an empty name, map the rest to a native path with kv::MapPath, check what is
// there and report failure through SetLastError; the W functions convert to UTF-8 and call their A
// versions. The read-only attribute lives in the owner's write bit, which unlink and rename do not
// look at, so deleting and replacing test it first. The temporary folder is kept per thread, while
// the current directory belongs to the process.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Attributes of a native path, or INVALID_FILE_ATTRIBUTES with the error set.
DWORD AttributesOf(const std::string& native) {
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    SetLastError(kv::ErrnoToWin(errno, native));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // Only the owner's write bit counts: mode 0644 gives ARCHIVE, 0444 gives ARCHIVE | READONLY.
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// Copies one file's bytes, mode and last write time by native paths.
BOOL CopyNative(const std::string& from, const std::string& to, bool failIfExists) {
  // Both files are opened through kv::OpenFileObject with share modes, not with a bare open(). The
  // source lets others read or delete it meanwhile; the target is shared with nobody.
  std::shared_ptr<kv::FileObject> source =
      kv::OpenFileObject(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
  if (!source) return FALSE;
  // Taken before the first read, so the access time passed on to the copy is the one from before
  // copying.
  struct stat st;
  if (::fstat(source->fd, &st) != 0) {
    SetLastError(kv::ErrnoToWin(errno));
    return FALSE;
  }
  std::shared_ptr<kv::FileObject> target =
      kv::OpenFileObject(to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0);
  if (!target) return FALSE;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(source->fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastError(ERROR_READ_FAULT);
      target->deleteOnClose = true;  // leave no partial copy behind
      return FALSE;
    }
    if (n == 0) break;
    // write() may take only part of the buffer: with n = 65536 and a first write of 40000, the
    // next pass writes the remaining 25536.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(target->fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // w == 0 is tested first because errno is meaningful only after a negative result.
        SetLastError(w == 0 || errno == ENOSPC || errno == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
        target->deleteOnClose = true;
        return FALSE;
      }
      done += w;
    }
  }
  // The times are set after the last write, which would otherwise change them. The mode can also
  // wait until now: taking away write permission does not affect a descriptor that is already
  // open.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(target->fd, times);
  ::fchmod(target->fd, st.st_mode & 07777);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The name to rename to: a target that is the source itself under another
// case keeps the case the caller wrote.
std::string RenameTarget(const std::string& fromNative, const char* toWin, const std::string& toNative) {
  // To rename `readme.txt` to `README.TXT`, MapPath finds the existing file for both names, and a
  // plain rename would change nothing. Device and inode show that the two are one file, and the
  // result is its folder plus the last part as the caller wrote it.
  struct stat a, b;
  if (::lstat(fromNative.c_str(), &a) != 0 || ::lstat(toNative.c_str(), &b) != 0) return toNative;
  if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return toNative;
  std::string full = kv::FullWindowsPath(toWin);
  size_t sep = full.find_last_of('\\');
  return kv::NativeParent(toNative) + "/" + full.substr(sep + 1);
}

BOOL MoveNative(LPCSTR fromWin, LPCSTR toWin, DWORD flags) {
  std::string from = kv::MapPath(fromWin);
  std::string to = kv::MapPath(toWin);
  struct stat src, dst;
  // lstat looks at a symbolic link itself, so the link is moved and not what it points to.
  if (::lstat(from.c_str(), &src) != 0) {
    SetLastError(kv::ErrnoToWin(errno, from));
    return FALSE;
  }
  std::string target = RenameTarget(from, toWin, to);
  // RenameTarget returns something other than `to` only when it has put the caller's spelling
  // back, so a difference means a change of case on the same file. That file must not count as an
  // existing target.
  bool sameFile = target != to;
  if (sameFile && target == from) return TRUE;  // nothing to do
  bool targetExists = !sameFile && ::lstat(to.c_str(), &dst) == 0;
  if (targetExists) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    // rename() needs only write access to the folder and would replace a read-only file, so that
    // case is refused here, as is any replacement that involves a folder.
    if (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode) || !(dst.st_mode & S_IWUSR)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!kv::MayDeleteOpenFile(to)) return FALSE;
  }
  if (!kv::MayDeleteOpenFile(from)) return FALSE;
  // The target may appear between the lstat above and this call. RENAME_NOREPLACE makes the kernel
  // check and rename in one step, and a late arrival fails with EEXIST.
  int rc = targetExists ? ::rename(from.c_str(), target.c_str())
                        : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL && !targetExists) {
    // The file system cannot refuse to replace: link and unlink instead.
    rc = S_ISDIR(src.st_mode) ? ::rename(from.c_str(), target.c_str()) : ::link(from.c_str(), target.c_str());
    // link() also fails with EEXIST when the name is taken. The old name goes only after the new
    // one exists, so the file is never without a name.
    if (rc == 0 && !S_ISDIR(src.st_mode)) ::unlink(from.c_str());
  }
  if (rc == 0) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  // Saved at once, because later calls may change errno.
  int err = errno;
  if (err == EEXIST) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // EXDEV means the two paths are on different file systems, where rename() cannot work. Only
  // non-folders are copied instead, and the source is removed only after the copy has succeeded.
  if (err == EXDEV && !S_ISDIR(src.st_mode) && (flags & MOVEFILE_COPY_ALLOWED)) {
    if (!CopyNative(from, target, !(flags & MOVEFILE_REPLACE_EXISTING))) return FALSE;
    ::unlink(from.c_str());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  SetLastError(kv::ErrnoToWin(err, target));
  return FALSE;
}

// These names must agree with the folders that CreateUsualFolders makes under the root and with
// the ones OpenFile searches.
std::string WindowsDirectory() { return "C:\\Windows"; }
std::string SystemDirectory() { return "C:\\Windows\\System32"; }

}  // namespace

KVAPI BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  if (kv::RejectEmptyPath(lpFileName)) return FALSE;
  std::string native = kv::MapPath(lpFileName);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) {
    SetLastError(kv::ErrnoToWin(errno, native));
    return FALSE;
  }
  // Without this test unlink() would remove a read-only file, since it asks only for write access
  // to the folder.
  if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!kv::MayDeleteOpenFile(native)) return FALSE;
  if (::unlink(native.c_str()) != 0) {
    SetLastError(kv::ErrnoToWin(errno, native));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

KVAPI BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  std::string name = kv::WideToUtf8(lpFileName);
  // A null name is passed on as null, so that the A version sees what the caller gave and not a
  // converted string.
  return DeleteFileA(lpFileName ? name.c_str() : nullptr);
}

KVAPI BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  if (kv::RejectEmptyPath(lpExistingFileName) || kv::RejectEmptyPath(lpNewFileName)) return FALSE;
  return CopyNative(kv::MapPath(lpExistingFileName), kv::MapPath(lpNewFileName), bFailIfExists != FALSE);
}

KVAPI BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  // An existing target makes the move fail, because MOVEFILE_REPLACE_EXISTING is not passed; a
  // move to another file system may fall back to a copy.
  return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

KVAPI BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  // Flags that cannot be honoured are refused, so a caller never takes a delayed move for one that
  // has been done.
  if ((dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) ||
      (dwFlags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (kv::RejectEmptyPath(lpExistingFileName) || kv::RejectEmptyPath(lpNewFileName)) return FALSE;
  return MoveNative(lpExistingFileName, lpNewFileName, dwFlags);
}

KVAPI DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  if (kv::RejectEmptyPath(lpFileName)) return INVALID_FILE_ATTRIBUTES;
  return AttributesOf(kv::MapPath(lpFileName));
}

KVAPI DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  std::string name = kv::WideToUtf8(lpFileName);
  return GetFileAttributesA(lpFileName ? name.c_str() : nullptr);
}

KVAPI BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  if (kv::RejectEmptyPath(lpFileName)) return FALSE;
  std::string native = kv::MapPath(lpFileName);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    SetLastError(kv::ErrnoToWin(errno, native));
    return FALSE;
  }
  // A folder's read-only bit does not stop files being made in it on
  // Windows; the folder's mode is left alone.
  if (S_ISDIR(st.st_mode)) return TRUE;
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears all three write bits, 0664 to 0444; clearing it gives back only the
  // owner's, 0444 to 0644. Other attributes are ignored and the call still succeeds.
  if (dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if (!(mode & S_IWUSR)) {
    mode |= S_IWUSR;
  }
  // chmod is skipped when the mode would stay the same, so such a call succeeds even on a file
  // owned by another user.
  if (mode != (st.st_mode & 07777) && ::chmod(native.c_str(), mode) != 0) {
    SetLastError(kv::ErrnoToWin(errno, native));
    return FALSE;
  }
  return TRUE;
}

KVAPI BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  if (kv::RejectEmptyPath(lpPathName)) return FALSE;
  std::string native = kv::MapPath(lpPathName);
  // Makes one level only: a missing parent gives ENOENT, reported as ERROR_PATH_NOT_FOUND. The
  // process's umask narrows the 0777.
  if (::mkdir(native.c_str(), 0777) != 0) {
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS
                 : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                   : kv::ErrnoToWin(errno, native));
    return FALSE;
  }
  return TRUE;
}

KVAPI BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  std::string name = kv::WideToUtf8(lpPathName);
  return CreateDirectoryA(lpPathName ? name.c_str() : nullptr, lpSecurityAttributes);
}

KVAPI BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
  if (kv::RejectEmptyPath(lpPathName)) return FALSE;
  std::string native = kv::MapPath(lpPathName);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) {
    SetLastError(kv::ErrnoToWin(errno, native));
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  // Both sides are mapped paths, so a different spelling of the current folder's case still
  // matches.
  if (native == kv::MapPath(kv::CurrentDirectory().c_str())) {
    SetLastError(ERROR_SHARING_VIOLATION);  // the current folder is in use
    return FALSE;
  }
  if (::rmdir(native.c_str()) != 0) {
    // POSIX lets rmdir() report a folder with contents as EEXIST or ENOTEMPTY; the first needs its
    // own translation, because elsewhere it means that a name is taken.
    SetLastError(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : kv::ErrnoToWin(errno, native));
    return FALSE;
  }
  return TRUE;
}

namespace {
// Empty means the default folder. Otherwise SetThreadTempFolder makes sure it ends in a separator,
// so callers can append a file name directly. Each thread has its own copy, so no lock is needed.
thread_local std::string t_tempFolder;
}  // namespace

void kv::SetThreadTempFolder(const std::string& winFolder) {
  t_tempFolder = winFolder;
  if (!t_tempFolder.empty() && !IsSeparator(t_tempFolder.back())) t_tempFolder += '\\';
}

KVAPI DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  if (!t_tempFolder.empty()) return kv::CopyOut(t_tempFolder, lpBuffer, nBufferLength);
  return kv::CopyOut(WindowsDirectory() + "\\Temp\\", lpBuffer, nBufferLength);
}

KVAPI UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string folder = lpPathName;
  // The name must fit a MAX_PATH buffer with its prefix, number and ".TMP".
  if (folder.size() > MAX_PATH - 14) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  if (!folder.empty() && !IsSeparator(folder.back())) folder += '\\';
  std::string prefix = lpPrefixString ? std::string(lpPrefixString).substr(0, 3) : std::string();
  // Only the low 16 bits reach the name, which keeps the number to four digits: 0x12345 gives
  // "2345".
  auto nameOf = [&](UINT unique) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", unique & 0xFFFFu);
    return folder + prefix + hex + ".TMP";
  };
  // A number chosen by the caller only builds the name: no file is created, and neither the folder
  // nor the name is checked.
  if (uUnique != 0) {
    std::string name = nameOf(uUnique);
    std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return uUnique;
  }

  std::string nativeFolder = kv::MapPath(lpPathName);
  struct stat st;
  if (::stat(nativeFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  // Start at a number that differs between processes and between calls, and
  // take the first name whose file this call creates itself (exclusive
  // create), so that concurrent callers never get the same name.
  static std::atomic<uint32_t> counter{0};
  uint32_t seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() / 1000) ^
                  (static_cast<uint32_t>(::getpid()) * 2654435761u) ^ (counter.fetch_add(1) * 40503u);
  for (uint32_t i = 0; i < 0xFFFFu; ++i) {
    // Zero is left out because a return of 0 means failure. With seed 65534 the first number is
    // 0xFFFF, and the next is 65535 % 65535 + 1 = 1.
    UINT unique = ((seed + i) % 0xFFFFu) + 1;  // 1 .. 0xFFFF
    std::string name = nameOf(unique);
    // A file of that name in another case counts as existing.
    std::string native = kv::MapPath(name.c_str());
    int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
      SetLastError(ERROR_SUCCESS);
      return unique;
    }
    // Only a name already taken is worth another try; other errors, such as a folder that cannot
    // be written to, end the search at once.
    if (errno != EEXIST) {
      SetLastError(kv::ErrnoToWin(errno, native));
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

KVAPI UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return kv::CopyOut(WindowsDirectory(), lpBuffer, uSize);
}

KVAPI UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return kv::CopyOut(SystemDirectory(), lpBuffer, uSize);
}

KVAPI UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName) {
  // Null asks about the current drive: the first three characters of `C:\Windows` are `C:\`.
  std::string root = lpRootPathName ? lpRootPathName : kv::CurrentDirectory().substr(0, 3);
  std::string native;
  bool remote = false;
  if (root.size() >= 2 && std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':' &&
      (root.size() == 2 || (root.size() == 3 && IsSeparator(root[2])))) {
    // The backslash is added because MapPath reads a bare `C:` as the current directory on that
    // drive, not as its root.
    native = kv::MapPath(root.substr(0, 2).append("\\").c_str());
  } else if (root.size() > 2 && IsSeparator(root[0]) && IsSeparator(root[1])) {
    native = kv::MapPath(root.c_str());
    remote = true;
  } else {
    return DRIVE_NO_ROOT_DIR;
  }
  struct stat st;
  // A drive exists when its folder does, so `D:` gives DRIVE_NO_ROOT_DIR until there is a `d`
  // folder under the root.
  if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DRIVE_NO_ROOT_DIR;
  return remote ? DRIVE_REMOTE : DRIVE_FIXED;
}

KVAPI DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  return kv::CopyOut(kv::CurrentDirectory(), lpBuffer, nBufferLength);
}

KVAPI BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
  if (kv::RejectEmptyPath(lpPathName)) return FALSE;
  std::string native = kv::MapPath(lpPathName);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    SetLastError(kv::ErrnoToWin(errno, native));
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  // Stored only after the checks, so a failed call keeps the old directory, and in full form,
  // because later relative paths are resolved against it.
  kv::SetCurrentDirectoryPath(kv::FullWindowsPath(lpPathName));
  return TRUE;
}

KVAPI DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string full = kv::FullWindowsPath(lpFileName);
  size_t length = std::strlen(lpFileName);
  bool endsWithSeparator = IsSeparator(lpFileName[length - 1]);
  // FullWindowsPath drops a trailing separator, so the caller's is put back; a drive root already
  // ends in one.
  if (endsWithSeparator && full.back() != '\\') full += '\\';
  DWORD result = kv::CopyOut(full, lpBuffer, nBufferLength);
  // The file part points into lpBuffer, so it is set only when the result equals the full length.
  // For `C:\a\b.txt` the last backslash is at 4 and the part starts at 5; a path ending in a
  // separator has none and gives null.
  if (lpFilePart && result == full.size()) {
    size_t sep = full.find_last_of('\\');
    *lpFilePart = endsWithSeparator || sep + 1 >= full.size() ? nullptr : lpBuffer + sep + 1;
  }
  return result;
}
