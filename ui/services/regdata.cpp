// The registry layout of the driver and its printers: the shared keys and
// the driver files folder with their access list, their defaults, the
// per-job hand-shake with the spooler side and the head-ID record.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/regfolders/kvregfolders.h"
#include "ui/services/kvgeometry_internal.h"
#include "ui/services/kvuievents.h"

using kv::ui::CopyBounded;

namespace {

// One entry for every user: the rights to read and write, not to delete,
// nor to change the list or the owner; no inheritance.
KV_ACCESS_ENTRY g_keyEntry[] = {{KV_ACCESS_ALLOWED, KV_SHARED_KEY_RIGHTS, "Everyone"}};
KV_SECURITY_DESCRIPTOR g_keyDescriptor{KV_SECURITY_REVISION, 1, g_keyEntry};
SECURITY_ATTRIBUTES g_keySecurity{sizeof(SECURITY_ATTRIBUTES), &g_keyDescriptor, FALSE};
KV_ACCESS_ENTRY g_fileEntry[] = {
    {KV_ACCESS_ALLOWED, GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | DELETE, "Everyone"}};
KV_SECURITY_DESCRIPTOR g_fileDescriptor{KV_SECURITY_REVISION, 1, g_fileEntry};
SECURITY_ATTRIBUTES g_fileSecurity{sizeof(SECURITY_ATTRIBUTES), &g_fileDescriptor, FALSE};

bool DriverKeyPath(LPCSTR driverName, char* out, size_t size) {
  if (!driverName || !driverName[0]) return false;
  int n = std::snprintf(out, size, "%s%s", KV_PRINTER_KEY, driverName);
  return n > 0 && static_cast<size_t>(n) < size;
}

HKEY OpenShared(const char* keyPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KV_SHARED_KEY_ACCESS, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

// A value's size; 0 when it is missing.
DWORD ValueSize(HKEY key, const char* name, DWORD* type) {
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return 0;
  return size;
}

// The first `size` bytes of a value (a longer one is read whole and cut);
// false when it is missing or shorter.
bool ReadPrefix(HKEY key, const char* name, void* out, DWORD size, DWORD* type) {
  DWORD have = ValueSize(key, name, type);
  if (have < size) return false;
  std::vector<BYTE> bytes(have);
  if (RegQueryValueExA(key, name, nullptr, type, bytes.data(), &have) != ERROR_SUCCESS || have < size) return false;
  std::memcpy(out, bytes.data(), size);
  return true;
}

bool SameSubmission(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

SYSTEMTIME JobSubmitted(HANDLE printer, DWORD jobId) {
  SYSTEMTIME when{};
  DWORD needed = 0;
  GetJobW(printer, jobId, 1, nullptr, 0, &needed);
  if (needed < sizeof(JOB_INFO_1W)) return when;
  std::vector<BYTE> buffer(needed);
  if (GetJobW(printer, jobId, 1, buffer.data(), needed, &needed))
    when = reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Submitted;
  return when;
}

}  // namespace

SECURITY_ATTRIBUTES* KVSharedKeySecurity() { return &g_keySecurity; }
SECURITY_ATTRIBUTES* KVSharedFileSecurity() { return &g_fileSecurity; }

void GetProgramFilesPath(LPSTR path) { KVReadProgramFilesPath(path); }

INT KVInitDir(LPCSTR driverName, LPSTR folder) {
  char full[KV_PATH_MAX];
  if (!folder || !KVDriverFilesFolder(driverName, full)) return 0;
  // The Program Files folder, its "KAVRO" and the driver's folder, one
  // level after the other.
  std::string path(full);
  const size_t last = path.find_last_of('\\');
  const size_t middle = last == std::string::npos ? last : path.find_last_of('\\', last - 1);
  if (middle == std::string::npos) return 0;
  for (const std::string& level : {path.substr(0, middle), path.substr(0, last), path}) {
    if (GetFileAttributesA(level.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    if (!CreateDirectoryA(level.c_str(), KVSharedFileSecurity()) &&
        GetFileAttributesA(level.c_str()) == INVALID_FILE_ATTRIBUTES)
      return 0;
  }
  CopyBounded(folder, KV_PATH_MAX, full);
  return 1;
}

INT KVInitRegistry(LPCSTR keyPath, LPCSTR printerName) {
  if (!keyPath) return 0;
  // An existing key opens with the rights its list gives every user.
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KV_SHARED_KEY_ACCESS, KVSharedKeySecurity(), &key,
                      nullptr) != ERROR_SUCCESS)
    return 0;
  INT ok = 1;
  if (printerName) {
    char part[KV_PATH_MAX];
    Exc_FriendlyName(printerName, part, sizeof part);
    HKEY sub = nullptr;
    if (!part[0] || RegCreateKeyExA(key, part, 0, nullptr, 0, KV_SHARED_KEY_ACCESS, KVSharedKeySecurity(), &sub,
                                    nullptr) != ERROR_SUCCESS)
      ok = 0;
    else
      RegCloseKey(sub);
  }
  RegCloseKey(key);
  return ok;
}

INT GetKVFilesPath(LPCSTR driverName, LPSTR path) {
  if (!driverName || !path) return 0;
  path[0] = '\0';
  char keyPath[KV_PATH_MAX], expected[KV_PATH_MAX];
  if (!DriverKeyPath(driverName, keyPath, sizeof keyPath) || !KVDriverFilesFolder(driverName, expected)) return 0;
  HKEY key = OpenShared(keyPath);
  if (!key) {
    if (!KVInitRegistry(keyPath, nullptr) || !(key = OpenShared(keyPath))) return 0;
  }
  // Every user may write the value: only the driver's own files folder is
  // taken from it.
  char value[KV_PATH_MAX] = {};
  DWORD type = 0, size = 256;
  if (RegQueryValueExA(key, "KVFilesPath", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ && size > 1) {
    value[256] = '\0';
    if (KVTrustedFolder(value, expected)) {
      CopyBounded(path, KV_PATH_MAX, value);
      RegCloseKey(key);
      return 1;
    }
  }
  char folder[KV_PATH_MAX];
  if (!KVInitDir(driverName, folder) || std::strlen(folder) + 2 > KV_PATH_MAX) {
    RegCloseKey(key);
    return 0;
  }
  std::strcat(folder, "\\");
  RegSetValueExA(key, "KVFilesPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                 static_cast<DWORD>(std::strlen(folder) + 1));
  RegCloseKey(key);
  CopyBounded(path, KV_PATH_MAX, folder);
  return 1;
}

INT SetTempPath(LPCSTR driverName, LPCSTR printerName) {
  char keyPath[KV_PATH_MAX];
  if (!DriverKeyPath(driverName, keyPath, sizeof keyPath)) return 1;
  char folder[KV_PATH_MAX] = {};
  const bool haveFolder = KVInitDir(driverName, folder) == 1;
  KVInitRegistry(keyPath, printerName);
  HKEY key = OpenShared(keyPath);
  if (!key) return 1;
  DWORD type = 0;
  // "TempFilePath" gets no default: without it the spooler side takes the
  // temporary folder the spooler gives each job (removed with the job, and
  // after a crash), where the application's folder would keep what a killed
  // job leaves. A folder the user chooses is stored there and used.
  if (haveFolder && ValueSize(key, "KVFilesPath", &type) <= 1 && std::strlen(folder) + 2 <= KV_PATH_MAX) {
    std::strcat(folder, "\\");
    RegSetValueExA(key, "KVFilesPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                   static_cast<DWORD>(std::strlen(folder) + 1));
  }
  if (ValueSize(key, "PMFlag", &type) < 2) {
    const BYTE monitor[2] = {KV_PM_MONITOR, 0};
    RegSetValueExA(key, "PMFlag", 0, REG_BINARY, monitor, sizeof monitor);
  }
  RegCloseKey(key);
  return 1;
}

INT RefreshRegData(HANDLE printer) {
  char driver[256], keyPath[KV_PATH_MAX];
  if (!GetModelName(printer, driver)) return 0;
  if (!DriverKeyPath(driver, keyPath, sizeof keyPath)) return 1;
  if (HKEY key = OpenShared(keyPath)) {
    for (const char* name : {"TempFilePath", "KVFilesPath", "PMFlag"}) RegDeleteValueA(key, name);
    RegCloseKey(key);
  }
  return 1;
}

INT CheckStatusBit(LPCSTR driverName, WORD* flags, PDWORD jobId, HANDLE printer) {
  if (!flags || !jobId) return 0;
  const SYSTEMTIME submitted = JobSubmitted(printer, *jobId);
  char keyPath[KV_PATH_MAX];
  HKEY key = DriverKeyPath(driverName, keyPath, sizeof keyPath) ? OpenShared(keyPath) : nullptr;
  if (!key) return 0;
  char name[40];
  std::snprintf(name, sizeof name, "KAVROPPEXESMNAME%u", static_cast<unsigned>(*jobId));
  DWORD type = 0;
  if (ValueSize(key, name, &type)) {
    // The spooler side came first, or a job of the same id left it.
    JobHandshake stored{};
    const bool whole = ReadPrefix(key, name, &stored, sizeof stored, &type);
    RegDeleteValueA(key, name);
    if (whole && SameSubmission(stored.submitted, submitted)) {
      *flags = stored.flags;
      RegCloseKey(key);
      return 1;
    }
  }
  WORD pm = 0;
  if (!ReadPrefix(key, "PMFlag", &pm, sizeof pm, &type)) {
    RegCloseKey(key);
    return 0;
  }
  JobHandshake value{};
  value.flags = pm;
  value.submitted = submitted;
  RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(&value), sizeof value);
  *flags = pm;
  RegCloseKey(key);
  return 1;
}

INT KVReadHeadId(LPCSTR driverName, LPCSTR printerName, printinf00* record) {
  if (!driverName || !printerName || !record) return 0;
  char part[KV_PATH_MAX];
  Exc_FriendlyName(printerName, part, sizeof part);
  char keyPath[2 * KV_PATH_MAX];
  std::snprintf(keyPath, sizeof keyPath, "%s%s\\%s", KV_PRINTER_KEY, driverName, part);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  printinf00 value{};
  DWORD type = 0, size = sizeof value;
  LSTATUS status = RegQueryValueExA(key, "KB_HEADID", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || size != sizeof value) return 0;
  *record = value;
  return 1;
}
