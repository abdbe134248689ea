// Module and file names of the printer data file, the driver files folder
// and the language choice of the UI resources.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/modname/kvmodname.h"
#include "ui/services/kvuisvc.h"

namespace {

constexpr char kPrinterKey[] = "SOFTWARE\\KAVRO\\PRINTER\\";

void CopyBounded(LPSTR out, SIZE_T size, LPCSTR in) {
  if (!out || size == 0) return;
  SIZE_T n = in ? std::strlen(in) : 0;
  if (n >= size) n = size - 1;
  if (n) std::memcpy(out, in, n);
  out[n] = '\0';
}

// A path of the printer's driver (ANSI) from DRIVER_INFO_2.
bool DriverInfoPath(HANDLE printer, LPWSTR DRIVER_INFO_2W::*field, char* out) {
  out[0] = '\0';
  if (!printer) return false;
  DWORD needed = 0;
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  if (needed == 0) return false;
  HGLOBAL h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, needed);
  if (!h) return false;
  auto* info = static_cast<DRIVER_INFO_2W*>(GlobalLock(h));
  bool ok = GetPrinterDriverW(printer, nullptr, 2, reinterpret_cast<LPBYTE>(info), needed, &needed) &&
            info->*field &&
            WideCharToMultiByte(CP_ACP, 0, info->*field, -1, out, KV_PATH_MAX, nullptr, nullptr) > 0;
  GlobalUnlock(h);
  GlobalFree(h);
  if (!ok) out[0] = '\0';
  return ok;
}

// The printer's data file and driver file paths (ANSI).
bool DataFileOf(HANDLE printer, char* out) { return DriverInfoPath(printer, &DRIVER_INFO_2W::pDataFile, out); }
bool DriverFileOf(HANDLE printer, char* out) { return DriverInfoPath(printer, &DRIVER_INFO_2W::pDriverPath, out); }

// File-name part of a path, without folder and extension.
void BaseName(LPCSTR path, LPSTR out, SIZE_T size) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  SIZE_T n = 0;
  const char* dot = std::strrchr(name, '.');
  SIZE_T length = dot ? static_cast<SIZE_T>(dot - name) : std::strlen(name);
  for (; n < length && n + 1 < size; ++n) out[n] = name[n];
  if (size) out[n] = '\0';
}

}  // namespace

INT KVUIGetModuleName(WORD keyNumber, LPSTR path, LPCSTR dataFile) {
  return KVGetModuleName(0, keyNumber, path, dataFile);
}

INT GetModuleNameFromDat(HANDLE printer, LPSTR path, WORD keyNumber) {
  if (!path) return 0;
  path[0] = '\0';
  char dataFile[KV_PATH_MAX];
  if (!DataFileOf(printer, dataFile)) return 0;
  return KVUIGetModuleName(keyNumber, path, dataFile);
}

INT LangMatching(HANDLE printer) {
  char dataFile[KV_PATH_MAX];
  if (!DataFileOf(printer, dataFile)) return 0;
  char value[KV_PATH_MAX];
  // Without a language key the primary resources are the ones to use.
  if (!KVUIGetModuleName(kKeyLangIDI, value, dataFile)) return 1;
  char base[KV_PATH_MAX];
  BaseName(value, base, sizeof base);
  unsigned lang = static_cast<unsigned>(std::atoi(base)) & 0xFFFFu;
  unsigned user = GetUserDefaultLangID();
  if ((lang & 0x3FFu) != (user & 0x3FFu)) return 0;
  return ((lang >> 10) == (user >> 10) || lang < 1024) ? 1 : 0;
}

namespace {
INT ByLanguage(HANDLE printer, LPSTR path, WORD primary, WORD secondary) {
  if (!LangMatching(printer) && GetModuleNameFromDat(printer, path, secondary)) return 1;
  return GetModuleNameFromDat(printer, path, primary);
}
}  // namespace

INT Get_UIName2(HANDLE printer, LPSTR path) { return GetModuleNameFromDat(printer, path, kKeyUIModuleI); }
INT Get_UIRcName2(HANDLE printer, LPSTR path) { return ByLanguage(printer, path, kKeyUIRESModuleI, kKeyUIRES2ModuleI); }
INT Get_HelpName2(HANDLE printer, LPSTR path) { return ByLanguage(printer, path, kKeyHelpFile, kKeyHelpFileS); }
INT Get_DATName2(HANDLE printer, LPSTR path) { return GetModuleNameFromDat(printer, path, kKeyDatFileI); }
INT Get_CFGName2(HANDLE printer, LPSTR path) { return GetModuleNameFromDat(printer, path, kKeyCfgFileI); }
INT Get_UtilName2(HANDLE printer, LPSTR path) { return GetModuleNameFromDat(printer, path, kKeyUtilModuleI); }
INT Get_INFName2(HANDLE printer, LPSTR path) { return GetModuleNameFromDat(printer, path, kKeyInfFileNameI); }
INT Get_LUMENName2(HANDLE printer, LPSTR path) { return GetModuleNameFromDat(printer, path, kKeySTM3ModuleI); }
INT Get_WatSetDialogName(HANDLE printer, LPSTR path) { return GetModuleNameFromDat(printer, path, kKeyWaterMarkDialog); }
INT Get_INKLevelControl(HANDLE printer, LPSTR path) { return GetModuleNameFromDat(printer, path, kKeyInkDispControl); }

INT MakeSTMParameter(LPSTR text, HANDLE /*printer*/, INT /*request*/, DWORD* /*jobId*/) {
  if (text) text[0] = '\0';
  return -1;
}

INT Get_UCFName2(HANDLE printer, LPSTR path) {
  char driver[256];
  if (!GetModuleNameFromDat(printer, path, kKeyUcfFileI) || !GetModelName(printer, driver)) return 0;
  return GetKVDirPathName(driver, path);
}

INT Get_WATName2(HANDLE printer, LPSTR path) {
  char driver[256];
  if (!GetModuleNameFromDat(printer, path, kKeyWatFileI) || !GetModelName(printer, driver)) return 0;
  return GetKVDirPathName(driver, path);
}

INT Get_DevIDMDL2(HANDLE printer, LPSTR name) {
  char path[KV_PATH_MAX];
  if (!name) return 0;
  name[0] = '\0';
  if (!GetModuleNameFromDat(printer, path, kKeyModelNameI)) return 0;
  BaseName(path, name, 32);
  return 1;
}

INT Get_QWModuleNameSP(LPCSTR dataFile, LPSTR path) { return KVUIGetModuleName(kKeyQWModule, path, dataFile); }
INT Get_HTNameSP(LPCSTR dataFile, LPSTR path) { return KVUIGetModuleName(kKeyHalftoneEngineModule, path, dataFile); }
INT Get_RondoRCNameSP(LPCSTR dataFile, LPSTR path) { return KVUIGetModuleName(kKeyOutPutResource, path, dataFile); }
INT Get_DATNameSP(LPCSTR dataFile, LPSTR path) { return KVUIGetModuleName(kKeyDatFileI, path, dataFile); }
INT Get_CFGNameSP(LPCSTR dataFile, LPSTR path) { return KVUIGetModuleName(kKeyCfgFileI, path, dataFile); }

INT Get_RondoRC_NumSP(LPCSTR dataFile, INT* count) {
  char path[KV_PATH_MAX];
  if (count) *count = 0;
  if (!KVUIGetModuleName(kKeyOutPutResouceNum, path, dataFile)) return 0;
  char base[KV_PATH_MAX];
  BaseName(path, base, sizeof base);
  if (count) *count = std::atoi(base);
  return 1;
}

INT Get_UCFNameSP(LPCSTR dataFile, LPSTR path, LPCSTR driverName) {
  if (!KVUIGetModuleName(kKeyUcfFileI, path, dataFile) || !driverName) return 0;
  return GetKVDirPathName(driverName, path);
}

INT GetKVDirPathName(LPCSTR driverName, LPSTR path) {
  if (!path || !driverName) return 0;
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  char file[KV_PATH_MAX];
  CopyBounded(file, sizeof file, name);
  char folder[KV_PATH_MAX];
  if (!GetKVFilesPath(driverName, folder)) return 0;
  if (std::strlen(folder) + std::strlen(file) >= KV_PATH_MAX) return 0;
  std::strcpy(path, folder);
  std::strcat(path, file);
  return 1;
}

INT GetDriverDirectoryPath(HANDLE printer, LPSTR path) {
  if (!path) return 0;
  path[0] = '\0';
  char dataFile[KV_PATH_MAX];
  if (!DataFileOf(printer, dataFile)) return 0;
  char* slash = nullptr;
  for (char* p = dataFile; *p; ++p)
    if (*p == '\\' || *p == '/') slash = p;
  if (slash) *slash = '\0';
  CopyBounded(path, KV_PATH_MAX, dataFile);
  return 1;
}

INT Get_KVPDrvDir(HANDLE printer, LPSTR path) {
  if (!path) return 0;
  path[0] = '\0';
  char driver[KV_PATH_MAX];
  if (!DriverFileOf(printer, driver)) return 0;
  char* slash = nullptr;
  for (char* p = driver; *p; ++p)
    if (*p == '\\' || *p == '/') slash = p;
  if (slash) slash[1] = '\0';
  CopyBounded(path, KV_PATH_MAX, driver);
  return 1;
}

INT GetModelName(HANDLE printer, LPSTR name) {
  WCHAR wide[64];
  if (!name) return 0;
  name[0] = '\0';
  if (!KVGetPrinterInfo(printer, wide)) return 0;
  return WideCharToMultiByte(CP_ACP, 0, wide, -1, name, 256, nullptr, nullptr) > 0 ? 1 : 0;
}

INT GetFriendlyName(HANDLE printer, LPSTR name) {
  if (!name) return 0;
  name[0] = '\0';
  HGLOBAL h = MyGetPrinter(printer, 2);
  if (!h) return 0;
  auto* info = static_cast<PRINTER_INFO_2W*>(GlobalLock(h));
  bool ok = info->pPrinterName &&
            WideCharToMultiByte(CP_ACP, 0, info->pPrinterName, -1, name, 256, nullptr, nullptr) > 0;
  GlobalUnlock(h);
  GlobalFree(h);
  if (!ok) name[0] = '\0';
  return ok ? 1 : 0;
}

void Exc_FriendlyName(LPCSTR name, LPSTR out, SIZE_T size) {
  CopyBounded(out, size, name);
  for (char* p = out; p && *p; ++p)
    if (*p == '\\') *p = ',';
}

INT KVInitDir(LPCSTR driverName, LPSTR folder) {
  if (!driverName || !folder) return 0;
  if (std::strlen(driverName) + 32 >= KV_PATH_MAX) return 0;
  char levels[3][KV_PATH_MAX];
  std::strcpy(levels[0], "C:\\Program Files");
  std::strcpy(levels[1], "C:\\Program Files\\KAVRO");
  std::strcpy(levels[2], levels[1]);
  std::strcat(levels[2], "\\");
  std::strcat(levels[2], driverName);
  for (auto& level : levels) {
    if (GetFileAttributesA(level) != INVALID_FILE_ATTRIBUTES) continue;
    if (!CreateDirectoryA(level, nullptr) && GetFileAttributesA(level) == INVALID_FILE_ATTRIBUTES) return 0;
  }
  CopyBounded(folder, KV_PATH_MAX, levels[2]);
  return 1;
}

INT KVInitRegistry(LPCSTR keyPath, LPCSTR printerName) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return 0;
  INT ok = 1;
  if (printerName) {
    char part[KV_PATH_MAX];
    Exc_FriendlyName(printerName, part, sizeof part);
    HKEY sub = nullptr;
    if (RegCreateKeyExA(key, part, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr) != ERROR_SUCCESS) ok = 0;
    else RegCloseKey(sub);
  }
  RegCloseKey(key);
  return ok;
}

INT KVDevmodeDriverName(const tagKVDEVMODE* dm, LPSTR name) {
  if (!dm || !name) return 0;
  name[0] = '\0';
  WCHAR wide[33];
  std::memcpy(wide, reinterpret_cast<const BYTE*>(dm) + offsetof(tagKVDEVMODE, driverName), 64);
  wide[32] = 0;
  return WideCharToMultiByte(CP_ACP, 0, wide, -1, name, 256, nullptr, nullptr) > 0 ? 1 : 0;
}

INT GetKVFilesPath(LPCSTR driverName, LPSTR path) {
  if (!driverName || !path) return 0;
  path[0] = '\0';
  char keyPath[KV_PATH_MAX];
  int n = std::snprintf(keyPath, sizeof keyPath, "%s%s", kPrinterKey, driverName);
  if (n < 0 || n >= KV_PATH_MAX) return 0;
  const REGSAM access = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, access, &key) != ERROR_SUCCESS) {
    if (!KVInitRegistry(keyPath, nullptr)) return 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, access, &key) != ERROR_SUCCESS) return 0;
  }
  char value[KV_PATH_MAX] = {};
  DWORD type = 0, size = 256;
  if (RegQueryValueExA(key, "KVFilesPath", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ && size > 1) {
    value[sizeof value - 1] = '\0';
    CopyBounded(path, KV_PATH_MAX, value);
    RegCloseKey(key);
    return 1;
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

INT KVReadHeadId(LPCSTR driverName, LPCSTR printerName, printinf00* record) {
  if (!driverName || !printerName || !record) return 0;
  char part[KV_PATH_MAX];
  Exc_FriendlyName(printerName, part, sizeof part);
  char keyPath[2 * KV_PATH_MAX];
  std::snprintf(keyPath, sizeof keyPath, "%s%s\\%s", kPrinterKey, driverName, part);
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
