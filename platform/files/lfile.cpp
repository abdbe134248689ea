// The 16-bit era file functions: _lcreat, _lopen, _lread, _lwrite,
// _llseek, _lclose and OpenFile. An HFILE is the value of a file handle.
#include <sys/stat.h>

#include <cstring>

#include "platform/files/fileobject.h"
#include "platform/files/kvpath.h"

namespace {

// HFILE_ERROR and other negative values name no file (and must not reach
// the pseudo-handle of the current process, (HANDLE)-1).
HANDLE ToHandle(HFILE file) { return file < 0 ? nullptr : reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)); }

// The narrowing cast keeps table handles whole, because kLastHandle fits in 31 bits.
HFILE ToHfile(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? HFILE_ERROR : static_cast<HFILE>(reinterpret_cast<intptr_t>(handle));
}

// The access mode is in the low two bits; the unused value 3 falls to read access.
DWORD AccessOf(UINT style) {
  switch (style & 3u) {
    case OF_WRITE:
      return GENERIC_WRITE;
    case OF_READWRITE:
      return GENERIC_READ | GENERIC_WRITE;
    default:
      return GENERIC_READ;
  }
}

// The style says what to deny, the result what is still allowed. OF_READWRITE |
// OF_SHARE_DENY_WRITE is 0x22: 0x22 & 0x70 = 0x20 gives FILE_SHARE_READ, while AccessOf sees 0x22
// & 3 = 2.
DWORD ShareOf(UINT style) {
  switch (style & 0x70u) {
    case OF_SHARE_EXCLUSIVE:
      return 0;
    case OF_SHARE_DENY_WRITE:
      return FILE_SHARE_READ;
    case OF_SHARE_DENY_READ:
      return FILE_SHARE_WRITE;
    default:  // compatibility mode and deny-none
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

// A colon counts too, so a drive-relative name such as `C:x.txt` is not searched for.
bool HasFolder(const char* name) { return std::strpbrk(name, "\\/:") != nullptr; }

bool IsFile(const std::string& winPath) {
  struct stat st;
  return ::stat(kv::MapPath(winPath.c_str()).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The full name OpenFile works on: names without a folder are looked for
// in the current, system and Windows folders (when not creating).
std::string Resolve(const char* name, bool searching) {
  if (searching && !HasFolder(name)) {
    // The order decides which file wins; the empty entry stands for the current directory. If none
    // has the file, the name in the current directory is returned and the open that follows
    // reports the failure.
    for (const char* folder : {"", "C:\\Windows\\System32\\", "C:\\Windows\\"}) {
      std::string candidate = *folder ? folder + std::string(name) : kv::FullWindowsPath(name);
      if (IsFile(candidate)) return kv::FullWindowsPath(candidate.c_str());
    }
  }
  return kv::FullWindowsPath(name);
}

}  // namespace

KVAPI HFILE WINAPI _lcreat(LPCSTR lpPathName, int iAttribute) {
  DWORD attributes = (iAttribute & 1) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  return ToHfile(CreateFileA(lpPathName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             CREATE_ALWAYS, attributes, nullptr));
}

KVAPI HFILE WINAPI _lopen(LPCSTR lpPathName, int iReadWrite) {
  UINT style = static_cast<UINT>(iReadWrite);
  return ToHfile(CreateFileA(lpPathName, AccessOf(style), ShareOf(style), nullptr, OPEN_EXISTING, 0, nullptr));
}

KVAPI UINT WINAPI _lread(HFILE hFile, LPVOID lpBuffer, UINT uBytes) {
  DWORD done = 0;
  // Failure is 0xFFFFFFFF as a UINT, which keeps it apart from 0, the count at the end of the
  // file.
  if (!ReadFile(ToHandle(hFile), lpBuffer, uBytes, &done, nullptr)) return static_cast<UINT>(HFILE_ERROR);
  return done;
}

KVAPI UINT WINAPI _lwrite(HFILE hFile, LPCSTR lpBuffer, UINT uBytes) {
  DWORD done = 0;
  if (!WriteFile(ToHandle(hFile), lpBuffer, uBytes, &done, nullptr)) return static_cast<UINT>(HFILE_ERROR);
  return done;
}

KVAPI LONG WINAPI _llseek(HFILE hFile, LONG lOffset, int iOrigin) {
  DWORD position = SetFilePointer(ToHandle(hFile), lOffset, nullptr, static_cast<DWORD>(iOrigin));
  // A position from 0x80000000 up would turn negative as a LONG and look like an error code, so it
  // is reported as HFILE_ERROR.
  if (position == INVALID_SET_FILE_POINTER || position > 0x7FFFFFFFu) return HFILE_ERROR;
  return static_cast<LONG>(position);
}

KVAPI HFILE WINAPI _lclose(HFILE hFile) { return CloseHandle(ToHandle(hFile)) ? 0 : HFILE_ERROR; }

KVAPI HFILE WINAPI OpenFile(LPCSTR lpFileName, LPOFSTRUCT lpReOpenBuff, UINT uStyle) {
  if (!lpReOpenBuff) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HFILE_ERROR;
  }
  // Callers may look at either nErrCode or GetLastError, so each failure from here on sets both.
  auto fail = [&](DWORD error) {
    lpReOpenBuff->nErrCode = static_cast<WORD>(error);
    SetLastError(error);
    return HFILE_ERROR;
  };
  lpReOpenBuff->cBytes = sizeof(OFSTRUCT);
  lpReOpenBuff->fFixedDisk = 1;
  lpReOpenBuff->nErrCode = 0;
  if (uStyle & (OF_PARSE | OF_PROMPT | OF_CANCEL | OF_VERIFY)) return fail(ERROR_NOT_SUPPORTED);
  std::string name;
  if (uStyle & OF_REOPEN) {
    // The length is bounded because the caller's buffer may lack a terminator; such a name comes
    // out OFS_MAXPATHNAME long and is refused by the length check below.
    name.assign(lpReOpenBuff->szPathName, strnlen(lpReOpenBuff->szPathName, OFS_MAXPATHNAME));
  } else {
    if (!lpFileName || !*lpFileName) return fail(ERROR_PATH_NOT_FOUND);
    // A file being created is not searched for, so it cannot replace one of the same name in a
    // system folder.
    name = Resolve(lpFileName, !(uStyle & OF_CREATE));
  }
  // szPathName holds OFS_MAXPATHNAME bytes, so the name must be at least one shorter to leave room
  // for its terminator.
  if (name.size() >= OFS_MAXPATHNAME) return fail(ERROR_FILENAME_EXCED_RANGE);
  if (!(uStyle & OF_REOPEN)) std::memcpy(lpReOpenBuff->szPathName, name.c_str(), name.size() + 1);

  if (uStyle & OF_DELETE) {
    if (!DeleteFileA(name.c_str())) return fail(GetLastError());
    // 1 only reports success; it is not a file to be closed.
    return 1;
  }
  DWORD access = AccessOf(uStyle);
  DWORD disposition = OPEN_EXISTING;
  if (uStyle & OF_CREATE) {
    disposition = CREATE_ALWAYS;
    // OF_READ is 0, so OF_CREATE alone looks the same as OF_CREATE | OF_READ; both get a file that
    // can be written.
    if ((uStyle & 3u) == OF_READ) access = GENERIC_READ | GENERIC_WRITE;
  }
  HANDLE handle = CreateFileA(name.c_str(), access, ShareOf(uStyle), nullptr, disposition, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(GetLastError());
  HFILE result = ToHfile(handle);
  if (uStyle & OF_EXIST) CloseHandle(handle);  // only tests for the file; the value is still returned
  SetLastError(ERROR_SUCCESS);
  return result;
}
