// Profile strings: reading and writing INI files the way Windows does.
#include "platform/profile/kvprofile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/kvdatafile.h"
#include "platform/files/kvpath.h"

namespace {

const char kWinIni[] = "win.ini";

struct Entry {
  std::string key;
  std::string value;  // the text after '=', untrimmed
  size_t line;
};

struct Section {
  std::string name;
  size_t header;    // line of "[name]"
  size_t lastLine;  // last line that belongs to it (header or an entry)
  std::vector<Entry> entries;
};

struct IniFile {
  std::vector<std::string> lines;  // without their line ends
  std::string eol = "\r\n";
  bool bom = false;
  std::vector<Section> sections;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// A value as the caller sees it: without surrounding blanks and without one
// pair of matching quotes around it.
std::string CleanValue(const std::string& raw) {
  std::string v = Trim(raw);
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  return v;
}

IniFile Parse(const std::string& text) {
  IniFile ini;
  size_t start = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    ini.bom = true;
    start = 3;
  }
  bool eolSeen = false;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos && !eolSeen) {
      ini.eol = !line.empty() && line.back() == '\r' ? "\r\n" : "\n";
      eolSeen = true;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ini.lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    // Names and values are C strings: a NUL byte in a line ends it.
    std::string t = Trim(ini.lines[i].substr(0, ini.lines[i].find('\0')));
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      ini.sections.push_back(Section{Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)),
                                     i, i, {}});
      continue;
    }
    if (ini.sections.empty()) continue;  // lines before the first section belong to none
    Section& section = ini.sections.back();
    size_t eq = t.find('=');
    if (eq == std::string::npos) {
      section.entries.push_back(Entry{t, std::string(), i});
    } else {
      section.entries.push_back(Entry{Trim(t.substr(0, eq)), t.substr(eq + 1), i});
    }
    section.lastLine = i;
  }
  return ini;
}

std::string Serialize(const IniFile& ini) {
  std::string out = ini.bom ? "\xEF\xBB\xBF" : "";
  for (const std::string& line : ini.lines) out += line + ini.eol;
  return out;
}

Section* FindSection(IniFile& ini, const char* name) {
  for (Section& s : ini.sections)
    if (kv::EqualsNoCase(s.name, Trim(name))) return &s;
  return nullptr;
}

Entry* FindEntry(Section& section, const char* key) {
  for (Entry& e : section.entries)
    if (kv::EqualsNoCase(e.key, Trim(key))) return &e;
  return nullptr;
}

// The native path of a profile file: bare names live in the Windows folder.
std::string ProfilePath(LPCSTR fileName) {
  std::string name = fileName && *fileName ? fileName : kWinIni;
  if (name.find_first_of("\\/:") == std::string::npos) name = "C:\\Windows\\" + name;
  return kv::MapPath(name.c_str());
}

// A profile larger than this is not read: the printer's files are a few
// kilobytes, and one of gigabytes would be read on every look-up.
constexpr size_t kMaxProfileBytes = size_t{1} << 20;

enum class Read { kOk, kFailed, kTooLarge };

Read ReadAll(int fd, std::string* text) {
  text->clear();
  struct stat st{};
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxProfileBytes) return Read::kTooLarge;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Read::kFailed;
    if (n == 0) return Read::kOk;
    if (text->size() + static_cast<size_t>(n) > kMaxProfileBytes) return Read::kTooLarge;  // it grew meanwhile
    text->append(buf, static_cast<size_t>(n));
  }
}

// The file's content, or false when it cannot be read: ERROR_FILE_NOT_FOUND,
// or ERROR_FILE_TOO_LARGE for one over the limit. Only a plain file is read,
// and no open waits on a pipe or a device.
bool Load(LPCSTR fileName, IniFile* ini) {
  std::string path = ProfilePath(fileName);
  int fd = kv::OpenDataFile(path, O_RDONLY);
  std::string text;
  const Read read = fd >= 0 ? ReadAll(fd, &text) : Read::kFailed;
  if (fd >= 0) ::close(fd);
  if (read != Read::kOk) {
    SetLastError(read == Read::kTooLarge ? ERROR_FILE_TOO_LARGE : ERROR_FILE_NOT_FOUND);
    *ini = IniFile();
    return false;
  }
  *ini = Parse(text);
  return true;
}

DWORD CopyValue(const std::string& value, LPSTR buffer, DWORD size) {
  size_t n = value.size() < size ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

// A list of NUL-terminated names followed by one more NUL; cut to size - 2
// characters (and two NULs) when it does not fit.
DWORD CopyList(const std::vector<std::string>& names, LPSTR buffer, DWORD size) {
  std::string all;
  for (const std::string& name : names) {
    all += name;
    all.push_back('\0');
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  if (all.size() + 1 <= size) {
    std::memcpy(buffer, all.data(), all.size());
    buffer[all.size()] = '\0';
    if (all.empty() && size > 1) buffer[1] = '\0';
    return static_cast<DWORD>(all.size());
  }
  std::memcpy(buffer, all.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

// Rewrites a profile file under an exclusive lock: `edit` changes the
// parsed content and returns whether anything changed.
template <class Edit>
BOOL Rewrite(LPCSTR fileName, bool createIfMissing, Edit edit) {
  std::string path = ProfilePath(fileName);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = kv::OpenDataFile(path, O_RDONLY | (createIfMissing ? O_CREAT : 0), 0666);
    if (fd < 0) {
      if (errno == ENOENT && !createIfMissing) return TRUE;  // nothing to delete
      SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
      return FALSE;
    }
    struct stat locked, current;
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &locked) != 0) {
      ::close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Another writer may have replaced the file while we waited for the lock.
    if (::stat(path.c_str(), &current) != 0 || current.st_ino != locked.st_ino || current.st_dev != locked.st_dev) {
      ::close(fd);
      continue;
    }
    if (!(locked.st_mode & S_IWUSR)) {  // a read-only file stays as it is
      ::close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    std::string text;
    const Read read = ReadAll(fd, &text);
    if (read != Read::kOk) {
      ::close(fd);
      SetLastError(read == Read::kTooLarge ? ERROR_FILE_TOO_LARGE : ERROR_READ_FAULT);
      return FALSE;
    }
    IniFile ini = Parse(text);
    if (!edit(ini)) {
      ::close(fd);
      return TRUE;
    }
    std::string out = Serialize(ini);
    std::string temp = path + ".kvnewXXXXXX";
    int tfd = ::mkostemp(temp.data(), O_CLOEXEC);
    bool ok = tfd >= 0;
    for (size_t done = 0; ok && done < out.size();) {
      ssize_t n = ::write(tfd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += static_cast<size_t>(n);
    }
    if (tfd >= 0) {
      ok = ok && ::fchmod(tfd, locked.st_mode & 07777) == 0 && ::fsync(tfd) == 0;
      ok = ::close(tfd) == 0 && ok;
    }
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
      if (tfd >= 0) ::unlink(temp.c_str());
      ::close(fd);
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
    ::close(fd);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  return FALSE;
}

}  // namespace

KVAPI DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                            LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
  if (!lpReturnedString || nSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  IniFile ini;
  bool loaded = Load(lpFileName, &ini);
  if (!lpAppName) {
    std::vector<std::string> names;
    for (const Section& s : ini.sections) names.push_back(s.name);
    return CopyList(names, lpReturnedString, nSize);
  }
  Section* section = FindSection(ini, lpAppName);
  if (!lpKeyName) {
    std::vector<std::string> keys;
    if (section)
      for (const Entry& e : section->entries) keys.push_back(e.key);
    return CopyList(keys, lpReturnedString, nSize);
  }
  if (section) {
    if (Entry* entry = FindEntry(*section, lpKeyName)) {
      if (loaded) SetLastError(ERROR_SUCCESS);
      return CopyValue(CleanValue(entry->value), lpReturnedString, nSize);
    }
  }
  std::string fallback = lpDefault ? lpDefault : "";
  while (!fallback.empty() && IsBlank(fallback.back())) fallback.pop_back();
  if (loaded) SetLastError(ERROR_SUCCESS);
  return CopyValue(fallback, lpReturnedString, nSize);
}

KVAPI UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
  if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
  char buf[64];
  if (GetPrivateProfileStringA(lpAppName, lpKeyName, "", buf, sizeof buf, lpFileName) == 0)
    return static_cast<UINT>(nDefault);
  const char* p = buf;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  return negative ? 0u - value : value;
}

KVAPI BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                             LPCSTR lpFileName) {
  if (!lpAppName) {
    // All three null asks to flush a cache, which there is not.
    SetLastError(!lpKeyName && !lpString ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string app = Trim(lpAppName);
  std::string key = lpKeyName ? Trim(lpKeyName) : std::string();
  std::string value = lpString ? lpString : "";
  // A line end in a value or a name would make new lines of its own.
  if (app.find_first_of("\r\n]") != std::string::npos || key.find_first_of("\r\n=") != std::string::npos ||
      value.find_first_of("\r\n") != std::string::npos || (lpKeyName && key.empty())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool deleting = !lpKeyName || !lpString;
  return Rewrite(lpFileName, !deleting, [&](IniFile& ini) {
    Section* section = FindSection(ini, app.c_str());
    if (!lpKeyName) {  // remove the section with its lines
      if (!section) return false;
      size_t end = ini.lines.size();
      for (const Section& s : ini.sections)
        if (s.header > section->header) {
          end = s.header;
          break;
        }
      ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(section->header),
                      ini.lines.begin() + static_cast<std::ptrdiff_t>(end));
      return true;
    }
    Entry* entry = section ? FindEntry(*section, key.c_str()) : nullptr;
    if (!lpString) {  // remove the key
      if (!entry) return false;
      ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(entry->line));
      return true;
    }
    std::string line = key + "=" + value;
    if (entry) {
      if (ini.lines[entry->line] == line) return false;
      ini.lines[entry->line] = line;
    } else if (section) {
      ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(section->lastLine + 1), line);
    } else {
      ini.lines.push_back("[" + app + "]");
      ini.lines.push_back(line);
    }
    return true;
  });
}

KVAPI DWORD WINAPI GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                                     DWORD nSize) {
  return GetPrivateProfileStringA(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize, kWinIni);
}

KVAPI UINT WINAPI GetProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault) {
  return GetPrivateProfileIntA(lpAppName, lpKeyName, nDefault, kWinIni);
}

KVAPI BOOL WINAPI WriteProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString) {
  return WritePrivateProfileStringA(lpAppName, lpKeyName, lpString, kWinIni);
}
