// The Windows functions of the registry (the A forms, and the W forms that
// convert names and string data to and from the UTF-8 the registry keeps),
// and its test and administration controls.
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/kvconvert.h"
#include "platform/files/kvpath.h"
#include "platform/registry/kvregistry.h"
#include "platform/registry/kvregistry_control.h"
#include "platform/registry/registry_internal.h"

// --- the Windows functions ------------------------------------------------------

namespace {

using kv::reg::KeyInfo;

// The W forms convert data of these three types; other data, REG_LINK included, passes byte for
// byte.
bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::string Narrow(const WCHAR* s) { return kv::WideToUtf8(s); }

// Wide string data as stored (UTF-8), and back.
std::string StoredFromWide(const BYTE* data, DWORD size) {
  // An odd last byte is dropped: 5 bytes give 2 units. Copying into a string of units also avoids
  // reading 16-bit values from a pointer that may not be aligned for them.
  std::u16string units(size / 2, u'\0');
  if (size >= 2) std::memcpy(units.data(), data, units.size() * 2);
  // The length is passed along, so the zeros that separate and end the strings of a REG_MULTI_SZ
  // do not cut the data short.
  return kv::WideToUtf8(std::u16string_view(units.data(), units.size()));
}
std::string WideFromStored(const std::string& stored) {
  // The result is a byte buffer for CopyData, not text: its size is twice the number of units, so
  // 4 units give 8 bytes.
  std::u16string units = kv::Utf8ToWide(stored);
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

// Copies value data out the way RegQueryValueEx does.
LONG CopyData(const std::string& data, LPBYTE lpData, LPDWORD lpcbData) {
  // Without a size pointer the caller wants only the type or the mere existence of the value.
  // Callers have already refused a buffer that comes without its size.
  if (!lpcbData) return ERROR_SUCCESS;
  const DWORD need = static_cast<DWORD>(data.size());
  if (!lpData) {
    *lpcbData = need;
    return ERROR_SUCCESS;
  }
  // Nothing is copied in part: 10 bytes for a buffer of 4 leave the buffer alone, set *lpcbData to
  // 10 and return 234. No terminator is added to string data, which goes out as it was set.
  if (*lpcbData < need) {
    *lpcbData = need;
    return ERROR_MORE_DATA;
  }
  if (need) std::memcpy(lpData, data.data(), need);
  *lpcbData = need;
  return ERROR_SUCCESS;
}

// Copies a name into a buffer of *cch characters (with its terminator);
// *cch becomes its length. 234 when it does not fit.
template <typename Char>
LONG CopyName(const std::basic_string<Char>& name, Char* buffer, LPDWORD cch) {
  if (!buffer || !cch) return ERROR_INVALID_PARAMETER;
  // The terminator needs room but is not counted in the result: `Port` needs *cch to be at least 5
  // and sets it to 4. Lengths are bytes in the A forms and UTF-16 units in the W forms.
  if (name.size() + 1 > *cch) {
    // Unlike CopyData, a short buffer leaves *cch as it was, so the caller does not learn the
    // needed size here. The buffer becomes an empty string if it has room for one character.
    if (*cch) buffer[0] = 0;
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
  buffer[name.size()] = 0;
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

void ToFileTime(int64_t unixSeconds, PFILETIME ft) {
  if (!ft) return;
  // A FILETIME counts steps of 100 nanoseconds from 1601, so the seconds between 1601 and 1970 are
  // added before scaling. Unix time 0 becomes 116444736000000000, which is then split into two
  // 32-bit halves.
  uint64_t t = static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
  ft->dwLowDateTime = static_cast<DWORD>(t);
  ft->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

}  // namespace

KVAPI LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  // ulOptions is accepted but has no effect.
  return kv::reg::OpenKey(hKey, lpSubKey, samDesired, phkResult);
}

KVAPI LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  // Null has to stay null, since Narrow needs a string. The temporary that Narrow returns lives
  // until the end of the full expression, so its c_str() is valid for the whole call, here and in
  // the other W forms.
  return kv::reg::OpenKey(hKey, lpSubKey ? Narrow(lpSubKey).c_str() : nullptr, samDesired, phkResult);
}

KVAPI LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  // With no access argument, the caller asks for whatever the key's list allows.
  return kv::reg::OpenKey(hKey, lpSubKey, MAXIMUM_ALLOWED, phkResult);
}

KVAPI LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                                     REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                     PHKEY phkResult, LPDWORD lpdwDisposition) {
  // Reserved and dwOptions go no further, so a volatile key is stored like any other.
  return kv::reg::CreateKey(hKey, lpSubKey, lpClass, samDesired, lpSecurityAttributes, phkResult, lpdwDisposition);
}

KVAPI LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                     REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                     PHKEY phkResult, LPDWORD lpdwDisposition) {
  // CreateKey makes the same test, but the path is narrowed before that call.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  // Held in a variable of its own so that the pointer passed below stays valid during the call.
  std::string cls = lpClass ? Narrow(lpClass) : std::string();
  return kv::reg::CreateKey(hKey, Narrow(lpSubKey).c_str(), lpClass ? cls.c_str() : nullptr, samDesired,
                            lpSecurityAttributes, phkResult, lpdwDisposition);
}

KVAPI LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  // Null is turned into an empty path here and so opens hKey itself, while RegCreateKeyExA answers
  // null with ERROR_INVALID_PARAMETER.
  return kv::reg::CreateKey(hKey, lpSubKey ? lpSubKey : "", nullptr, MAXIMUM_ALLOWED, nullptr, phkResult, nullptr);
}

KVAPI LSTATUS WINAPI RegCloseKey(HKEY hKey) { return kv::reg::CloseKey(hKey); }

KVAPI LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                      LPBYTE lpData, LPDWORD lpcbData) {
  // Checked before the query, because CopyData takes a missing size pointer as success and would
  // leave the buffer unfilled without a word.
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  DWORD type = 0;
  std::string data;
  LONG rc = kv::reg::QueryValue(hKey, lpValueName, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  // Set before the copy, so a size query or a short buffer (234) still reports the type.
  if (lpType) *lpType = type;
  return CopyData(data, lpData, lpcbData);
}

KVAPI LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                      LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  DWORD type = 0;
  std::string data;
  LONG rc = kv::reg::QueryValue(hKey, lpValueName ? Narrow(lpValueName).c_str() : nullptr, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  if (lpType) *lpType = type;
  // Converted before the size is compared, so a size query also reports UTF-16 bytes: a stored
  // `abc` with its terminator is 4 bytes and is reported as 8.
  return CopyData(IsStringType(type) ? WideFromStored(data) : data, lpData, lpcbData);
}

KVAPI LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                    DWORD cbData) {
  // Null data with a count of zero is valid and stores an empty value.
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::string data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
  return kv::reg::SetValue(hKey, lpValueName, dwType, data);
}

KVAPI LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                    DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  // cbData counts bytes for string types too, not characters. The type given by the caller alone
  // decides on conversion, so reading back as another type is not possible without setting the
  // value again.
  std::string data = !lpData ? std::string()
                     : IsStringType(dwType) ? StoredFromWide(lpData, cbData)
                                            : std::string(reinterpret_cast<const char*>(lpData), cbData);
  return kv::reg::SetValue(hKey, lpValueName ? Narrow(lpValueName).c_str() : nullptr, dwType, data);
}

KVAPI LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) { return kv::reg::DeleteValue(hKey, lpValueName); }

KVAPI LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  // A null name is passed on as null and means the unnamed value.
  return kv::reg::DeleteValue(hKey, lpValueName ? Narrow(lpValueName).c_str() : nullptr);
}

KVAPI LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) { return kv::reg::DeleteKey(hKey, lpSubKey); }

KVAPI LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  // Tested here because Narrow runs before DeleteKey can refuse the null.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return kv::reg::DeleteKey(hKey, Narrow(lpSubKey).c_str());
}

KVAPI LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  std::string name, cls;
  int64_t written = 0;
  LONG rc = kv::reg::EnumKey(hKey, dwIndex, &name, &cls, &written);
  if (rc != ERROR_SUCCESS) return rc;
  rc = CopyName(name, lpName, lpcchName);
  // The class is copied only once the name has fitted. The time is filled in either way, and a
  // caller given 234 can ask for the same index again, as no position is kept between calls.
  if (rc == ERROR_SUCCESS && lpClass) rc = CopyName(cls, lpClass, lpcchClass);
  ToFileTime(written, lpftLastWriteTime);
  return rc;
}

KVAPI LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                   LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  std::string name, cls;
  int64_t written = 0;
  LONG rc = kv::reg::EnumKey(hKey, dwIndex, &name, &cls, &written);
  if (rc != ERROR_SUCCESS) return rc;
  // Converted first, because the caller's buffer is measured in UTF-16 units, whose number can
  // differ from the stored bytes.
  rc = CopyName(kv::Utf8ToWide(name), lpName, lpcchName);
  if (rc == ERROR_SUCCESS && lpClass) rc = CopyName(kv::Utf8ToWide(cls), lpClass, lpcchClass);
  ToFileTime(written, lpftLastWriteTime);
  return rc;
}

KVAPI LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::string name, data;
  DWORD type = 0;
  LONG rc = kv::reg::EnumValue(hKey, dwIndex, &name, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  rc = CopyName(name, lpValueName, lpcchValueName);
  // A name that does not fit ends the call before the type and data are written.
  if (rc != ERROR_SUCCESS) return rc;
  if (lpType) *lpType = type;
  // If only the data is too long, the name is already copied and *lpcchValueName now holds its
  // length instead of the buffer's size. The caller must set it again before the retry.
  return CopyData(data, lpData, lpcbData);
}

KVAPI LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::string name, data;
  DWORD type = 0;
  LONG rc = kv::reg::EnumValue(hKey, dwIndex, &name, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  rc = CopyName(kv::Utf8ToWide(name), lpValueName, lpcchValueName);
  if (rc != ERROR_SUCCESS) return rc;
  if (lpType) *lpType = type;
  // As in RegQueryValueExW, the sizes are those of the converted data.
  return CopyData(IsStringType(type) ? WideFromStored(data) : data, lpData, lpcbData);
}

KVAPI LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                      LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  KeyInfo info;
  LONG rc = kv::reg::QueryInfo(hKey, &info);
  if (rc != ERROR_SUCCESS) return rc;
  // A class buffer that is too short ends the call before any count is written. Without a buffer,
  // lpcchClass alone receives the class length, terminator not counted.
  if (lpClass) {
    rc = CopyName(info.cls, lpClass, lpcchClass);
    if (rc != ERROR_SUCCESS) return rc;
  } else if (lpcchClass) {
    *lpcchClass = static_cast<DWORD>(info.cls.size());
  }
  // Each output is optional. The name and class lengths are in bytes without a terminator, so a
  // buffer for RegEnumKeyExA or RegEnumValueA needs one more.
  if (lpcSubKeys) *lpcSubKeys = info.subKeys;
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyLen;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = info.maxClassLen;
  if (lpcValues) *lpcValues = info.values;
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLen;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueLen;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = info.securitySize;
  ToFileTime(info.written, lpftLastWriteTime);
  return ERROR_SUCCESS;
}

namespace kv {

LONG RegistryDenyAccess(HKEY root, const char* subKey, DWORD rights) {
  return reg::WithAccessList(
      root, subKey, true,
      [&](reg::AccessList& list) {
        std::vector<RegistryAccessEntry> entries = list ? *list : std::vector<RegistryAccessEntry>{};
        // Without a list everything was allowed; keep that for the other rights.
        if (!list) entries.push_back({KV_ACCESS_ALLOWED, KEY_ALL_ACCESS, "Everyone"});
        // Entries are checked in order, so the denial must stand before any entry that allows the
        // right. Denying KEY_SET_VALUE on a key without a list gives two entries: the denial for
        // this user, then everything for Everyone. Repeated calls add further entries, as nothing
        // is merged.
        entries.insert(entries.begin(), {KV_ACCESS_DENIED, rights, RegistryUserName()});
        list = entries;
      },
      true);
}

LONG RegistrySetAccessList(HKEY root, const char* subKey, bool hasList, const std::vector<RegistryAccessEntry>& list) {
  // The key is created when missing, even if the call only removes a list.
  return reg::WithAccessList(
      root, subKey, true,
      [&](reg::AccessList& stored) {
        // With hasList true an empty vector is stored as a list without entries, which is not the
        // same as no list; with hasList false the vector is ignored.
        if (hasList) stored = list; else stored.reset();
      },
      true);
}

LONG RegistryGetAccessList(HKEY root, const char* subKey, bool* hasList, std::vector<RegistryAccessEntry>* list) {
  if (!hasList || !list) return ERROR_INVALID_PARAMETER;
  // Neither creates nor stores, so a missing key gives ERROR_FILE_NOT_FOUND. The outputs are
  // filled by the callback and stay untouched when the call fails before reaching it.
  return reg::WithAccessList(
      root, subKey, false,
      [&](reg::AccessList& stored) {
        *hasList = stored.has_value();
        *list = stored ? *stored : std::vector<RegistryAccessEntry>{};
      },
      false);
}

std::string RegistryUserName() { return reg::Me().user; }

// Open builds the same path itself; the two must change together. Asking for it does not create
// the file.
std::string RegistryDatabasePath() { return RootPath() + "/registry.db"; }

std::string RegistryFailureWords(LONG error) {
  const std::string db = "the registry database " + RegistryDatabasePath();
  switch (error) {
    case ERROR_BADDB:
      // The -wal file can hold committed changes that are not yet in the main file, so the three
      // belong together.
      return db + " is damaged: move it aside, with its -wal and -shm files, and run again (the printer is then "
                  "installed afresh; the root's printers, their settings and waiting jobs are forgotten)";
    case ERROR_DISK_FULL:
      return "the disk is full: " + db + " cannot take the change";
    case ERROR_WRITE_PROTECT:
      return db + " cannot be written: its file system is read-only";
    // IsRegistryFailure does not count this code, which a key's access list can cause as well; the
    // words here fit only a file that Open was not permitted to use.
    case ERROR_ACCESS_DENIED:
      return db + " may not be written by this user";
    case ERROR_BUSY:
      return db + " stays busy (another program holds it)";
    case ERROR_OUTOFMEMORY:
      return "out of memory while " + db + " was used";
    default:
      return db + " failed (error " + std::to_string(error) + ")";
  }
}

}  // namespace kv
