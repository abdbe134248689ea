// FindFirstFile / FindNextFile / FindClose: the names of a folder that
// match a pattern with * and ?, compared without regard to case.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/files/fileobject.h"
#include "platform/files/kvpath.h"

namespace kv {
namespace {

// A search is a snapshot: FindFirstFileA fills entries before the handle exists and nothing
// changes them later, so only the position needs the lock. Later changes in the folder do not
// show.
struct FindObject : KernelObject {
  FindObject() : KernelObject(ObjectKind::FindFile) {}
  std::vector<WIN32_FIND_DATAA> entries;  // taken when the search starts
  size_t next = 0;
  std::mutex mutex;  // guards next
};

// tolower is undefined for negative values other than EOF, hence the cast for bytes above 127.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Classic wildcard match: * any run, ? one character.
bool Glob(const char* p, const char* n) {
  // The last * seen and the place in the name where the text after it is currently being tried.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    // A * in the pattern is kept out of the literal comparison, so it stays a wildcard even when
    // the name contains a * too.
    if (*p == '?' || (*p && *p != '*' && Lower(*p) == Lower(*n))) {
      ++p;
      ++n;
    } else if (*p == '*') {
      star = p++;
      resume = n;
    } else if (star) {
      // On a mismatch the last * swallows one more character and matching restarts behind it. For
      // "*ab" on "aab", the b fails at the second a, then the retry from there succeeds. Earlier
      // stars never need another try.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // Trailing stars may match nothing, but other leftovers mean the name was too short: "a?" does
  // not match "a".
  return *p == '\0';
}

// As Windows matches: a name without an extension also matches patterns
// that expect an empty one ("*.", "*.*", "name.*").
bool Matches(const std::string& pattern, const std::string& name) {
  if (Glob(pattern.c_str(), name.c_str())) return true;
  // "README" fails "*.*" as it stands, but matches as "README.".
  return name.find('.') == std::string::npos && Glob(pattern.c_str(), (name + ".").c_str());
}

WIN32_FIND_DATAA EntryOf(const std::string& name, const struct stat& st) {
  WIN32_FIND_DATAA data;
  std::memset(&data, 0, sizeof data);
  data.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR) && !S_ISDIR(st.st_mode)) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  int64_t write = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  int64_t change = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  // struct stat has no birth time, so the earlier of change and write time is used. GetFileTime
  // prefers the real birth time, so the two can differ for one file.
  data.ftCreationTime = FileTimeFromUnixNanos(change < write ? change : write);
  data.ftLastAccessTime = FileTimeFromUnixNanos(int64_t(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec);
  data.ftLastWriteTime = FileTimeFromUnixNanos(write);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size);
  // Copies the NUL too. It fits because FindFirstFileA drops names of MAX_PATH bytes or more.
  std::memcpy(data.cFileName, name.c_str(), name.size() + 1);
  return data;
}

}  // namespace
}  // namespace kv

KVAPI HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFileName || !*lpFileName || !lpFindFileData) {
    SetLastError(!lpFindFileData ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string full = kv::FullWindowsPath(lpFileName);
  size_t length = std::strlen(lpFileName);
  // The empty name was refused above, so length - 1 is a valid index.
  if (lpFileName[length - 1] == '\\' || lpFileName[length - 1] == '/') {
    // "folder\" names nothing to look for.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  size_t sep = full.find_last_of('\\');
  // The folder keeps its trailing backslash, so a drive root is three characters, as in "C:\",
  // which the driveRoot test relies on.
  std::string folder = full.substr(0, sep + 1);
  std::string pattern = full.substr(sep + 1);
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string nativeFolder = kv::MapPath(folder.c_str());
  DIR* dir = ::opendir(nativeFolder.c_str());
  if (!dir) {
    // A missing folder reports ERROR_PATH_NOT_FOUND, while an existing folder without a match
    // reports ERROR_FILE_NOT_FOUND.
    SetLastError(errno == ENOTDIR || errno == ENOENT ? ERROR_PATH_NOT_FOUND : kv::ErrnoToWin(errno, nativeFolder));
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<kv::FindObject>();
  bool driveRoot = folder.size() == 3 && folder[1] == ':';
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if ((name == "." || name == "..") && driveRoot) continue;
    if (name.size() >= MAX_PATH || !kv::Matches(pattern, name)) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  // "." and ".." first, as a folder lists them.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // All other names share rank 2, and the stable sort leaves them in the order readdir gave.
    auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
    return rank(a) < rank(b);
  });
  for (const std::string& name : names) {
    struct stat st;
    // stat follows symbolic links, so a link is listed with its target's data and a dangling one
    // is left out.
    if (::stat((nativeFolder + "/" + name).c_str(), &st) != 0) continue;  // removed meanwhile
    find->entries.push_back(kv::EntryOf(name, st));
  }
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *lpFindFileData = find->entries[0];
  // Entry 0 has just been handed out. The position is set before InsertHandle takes the object
  // over.
  find->next = 1;
  HANDLE handle = kv::InsertHandle(std::move(find));
  if (!handle) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

KVAPI BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  auto find = kv::LookupHandleAs<kv::FindObject>(hFindFile, kv::ObjectKind::FindFile);
  if (!find) return FALSE;
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held across the test and the increment, so two threads sharing a handle get different entries.
  std::lock_guard<std::mutex> lock(find->mutex);
  // The position stays at the end, so further calls keep failing the same way.
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lpFindFileData = find->entries[find->next++];
  return TRUE;
}

KVAPI BOOL WINAPI FindClose(HANDLE hFindFile) {
  // Checking the kind first keeps this call from closing a file or other object's handle.
  if (!kv::LookupHandle(hFindFile, kv::ObjectKind::FindFile)) return FALSE;
  return kv::CloseKernelHandle(hFindFile);
}
