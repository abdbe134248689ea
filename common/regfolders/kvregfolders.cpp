// Folders named by registry values that every user may write.
#include "common/regfolders/kvregfolders.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The path without trailing separators (a drive root keeps its own).
std::string Trimmed(const char* path) {
  // Stops at three characters so that a root stays a root: "C:\Temp\\" becomes "C:\Temp", while
  // "C:\" is kept, since "C:" alone would mean the drive's current folder.
  std::string p(path);
  while (p.size() > 3 && IsSeparator(p.back())) p.pop_back();
  return p;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares only the first n characters, so both strings must hold at least n. Case is folded for A
// to Z alone, and '/' equals '\'.
bool SameText(const std::string& a, const std::string& b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = Lower(a[i]), y = Lower(b[i]);
    if (IsSeparator(x) && IsSeparator(y)) continue;
    if (x != y) return false;
  }
  return true;
}

}  // namespace

INT KVReadProgramFilesPath(LPSTR path) {
  if (!path) return 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return 0;
  char value[257] = {};
  // The query is offered one byte less than the buffer holds. Registry text may be stored without
  // its NUL, and the last byte is kept for one.
  DWORD type = 0, size = 256;
  LSTATUS status = RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(key);
  value[256] = '\0';
  // An empty value or one of another type falls through to the drive of the Windows folder.
  if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && value[0]) {
    std::snprintf(path, MAX_PATH, "%s", value);
    return 1;
  }
  char windows[MAX_PATH] = {};
  UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  // "D:\Windows" gives 'D'; when the call fails n is 0 and 'C' is used.
  char drive = (n >= 2 && windows[1] == ':') ? windows[0] : 'C';
  std::snprintf(path, MAX_PATH, "%c:\\Program Files", drive);
  return 1;
}

INT KVDriverFilesFolder(LPCSTR driverName, LPSTR folder) {
  if (!driverName || !folder || !driverName[0] || std::strpbrk(driverName, "\\/:") ||
      std::strcmp(driverName, ".") == 0 || std::strcmp(driverName, "..") == 0)
    return 0;
  char programs[MAX_PATH] = "C:\\Program Files";
  // The result may be ignored: on 0 the buffer still holds the default set above.
  KVReadProgramFilesPath(programs);
  // Only a full path with a drive.
  if (!(Lower(programs[0]) >= 'a' && Lower(programs[0]) <= 'z' && programs[1] == ':' && IsSeparator(programs[2])))
    std::snprintf(programs, sizeof programs, "C:\\Program Files");
  std::string p = Trimmed(programs);
  // A root such as "D:\" already ends in a separator, so none is added and the path gets no empty
  // part.
  const char* separator = IsSeparator(p.back()) ? "" : "\\";
  int n = std::snprintf(folder, MAX_PATH, "%s%sKAVRO\\%s", p.c_str(), separator, driverName);
  // snprintf returns the length the whole text needs, so MAX_PATH or more means it was cut. The
  // cut path is cleared, as it would name another folder.
  if (n < 0 || n >= MAX_PATH) {
    folder[0] = '\0';
    return 0;
  }
  return 1;
}

BOOL KVTrustedFolder(LPCSTR path, LPCSTR within) {
  if (!path) return FALSE;
  size_t n = strnlen(path, MAX_PATH);
  // Lengths from 3 to MAX_PATH - 1 pass, so the indexes 0 to 2 below exist.
  if (n < 3 || n >= MAX_PATH) return FALSE;
  char d = Lower(path[0]);
  if (d < 'a' || d > 'z' || path[1] != ':' || !IsSeparator(path[2])) return FALSE;
  std::string p = Trimmed(path);
  // Walks the names after "C:\". For "C:\a\..\b" the parts are "a" and then "..", which ends the
  // check. Without this, a path could begin with `within` and still lead out of it.
  for (size_t i = 3; i <= p.size();) {
    size_t j = p.find_first_of("\\/", i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part.empty() || part == "." || part == "..") return FALSE;
    i = j + 1;
  }
  DWORD a = GetFileAttributesA(p.c_str());
  // The failure value has all bits set, the directory bit too, so it must be tested first.
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return FALSE;
  if (!within) return TRUE;
  std::string w = Trimmed(within);
  if (p.size() < w.size() || !SameText(p, w, w.size())) return FALSE;
  // A shared prefix is not enough: with "C:\Drv" as w, "C:\DrvOther" has 'O' where a separator
  // must stand. When w is a root such as "C:\", its own last character is that separator.
  return p.size() == w.size() || IsSeparator(p[w.size()]) || IsSeparator(w.back());
}
