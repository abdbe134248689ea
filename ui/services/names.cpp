// Module and file names of the printer data file, the driver files folder
// and the language choice of the UI resources.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/modname/kvmodname.h"
#include "ui/services/kvgeometry_internal.h"
#include "ui/services/kvuisvc.h"

using kv::ui::CopyBounded;

namespace {

// A text of the printer's driver (ANSI) from DRIVER_INFO_2, into `size`
// bytes.
bool DriverInfoPath(HANDLE printer, LPWSTR DRIVER_INFO_2W::*field, char* out, int size = KV_PATH_MAX) {
  // The output is emptied first, so each failure path leaves an empty string.
  out[0] = '\0';
  if (!printer) return false;
  DWORD needed = 0;
  // This call only asks for the size; it is expected to fail and set `needed`, so its result is
  // not looked at.
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  if (needed == 0) return false;
  HGLOBAL h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, needed);
  if (!h) return false;
  auto* info = static_cast<DRIVER_INFO_2W*>(GlobalLock(h));
  // The strings of the record lie in the same block, so the chosen field has to be converted
  // before the block is freed.
  bool ok = GetPrinterDriverW(printer, nullptr, 2, reinterpret_cast<LPBYTE>(info), needed, &needed) &&
            info->*field &&
            WideCharToMultiByte(CP_ACP, 0, info->*field, -1, out, size, nullptr, nullptr) > 0;
  GlobalUnlock(h);
  GlobalFree(h);
  // A failed conversion may have written part of the text.
  if (!ok) out[0] = '\0';
  return ok;
}

// The printer's data file and driver file paths (ANSI).
bool DataFileOf(HANDLE printer, char* out) { return DriverInfoPath(printer, &DRIVER_INFO_2W::pDataFile, out); }
bool DriverFileOf(HANDLE printer, char* out) { return DriverInfoPath(printer, &DRIVER_INFO_2W::pDriverPath, out); }

// File-name part of a path, without folder and extension.
void BaseName(LPCSTR path, LPSTR out, SIZE_T size) {
  // The name starts after the last separator, and the dot is searched only from there, so a dot in
  // a folder name does not count. "C:\drv.1\1041.dll" gives "1041".
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  SIZE_T n = 0;
  const char* dot = std::strrchr(name, '.');
  SIZE_T length = dot ? static_cast<SIZE_T>(dot - name) : std::strlen(name);
  // One byte is kept back for the terminator, so a long name is cut to size - 1 characters.
  for (; n < length && n + 1 < size; ++n) out[n] = name[n];
  if (size) out[n] = '\0';
}

}  // namespace

INT KVUIGetModuleName(WORD keyNumber, LPSTR path, LPCSTR dataFile) {
  return KVGetModuleName(0, keyNumber, path, dataFile);
}

// Two steps: the spooler gives the printer's data file, then the key is looked up in that file. A
// null path or an unknown data file gives 0.
INT GetModuleNameFromDat(HANDLE printer, LPSTR path, WORD keyNumber) {
  if (!path) return 0;
  path[0] = '\0';
  char dataFile[KV_PATH_MAX];
  if (!DataFileOf(printer, dataFile)) return 0;
  return KVUIGetModuleName(keyNumber, path, dataFile);
}

// Returns 1 when the primary resources suit the user's language. The language is stored as a
// decimal number in the base name of the key's value.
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
  // The low 10 bits are the primary language and must agree: 1033 (0x409) and 2057 (0x809) both
  // give 9.
  if ((lang & 0x3FFu) != (user & 0x3FFu)) return 0;
  // The sublanguage must agree too, unless the data file gives none. A value of 1033 does not
  // match a user with 2057, but a plain 9 is below 1024 and matches both.
  return ((lang >> 10) == (user >> 10) || lang < 1024) ? 1 : 0;
}

namespace {
// The secondary key is tried only on a language mismatch, and if the data file lacks it the
// primary one is used after all.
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

// The data file supplies only the file name; the folder comes from the driver's name, so the
// user's slots are kept per driver. The lookup has to come first, because GetKVDirPathName takes
// the name out of `path` and overwrites it. After a failure `path` may still hold the first
// result, so the return value decides.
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

// The name buffer must hold 32 bytes; a longer model name is cut to 31 characters. The value is
// treated like a path, so folder and extension are dropped.
INT Get_DevIDMDL2(HANDLE printer, LPSTR name) {
  char path[KV_PATH_MAX];
  if (!name) return 0;
  name[0] = '\0';
  if (!GetModuleNameFromDat(printer, path, kKeyModelNameI)) return 0;
  BaseName(path, name, 32);
  return 1;
}

// This group takes the data file's path directly and needs no printer handle; ResolvePaths uses it
// when it was given none.
INT Get_QWModuleNameSP(LPCSTR dataFile, LPSTR path) { return KVUIGetModuleName(kKeyQWModule, path, dataFile); }
INT Get_HTNameSP(LPCSTR dataFile, LPSTR path) { return KVUIGetModuleName(kKeyHalftoneEngineModule, path, dataFile); }
INT Get_RondoRCNameSP(LPCSTR dataFile, LPSTR path) { return KVUIGetModuleName(kKeyOutPutResource, path, dataFile); }
INT Get_DATNameSP(LPCSTR dataFile, LPSTR path) { return KVUIGetModuleName(kKeyDatFileI, path, dataFile); }
INT Get_CFGNameSP(LPCSTR dataFile, LPSTR path) { return KVUIGetModuleName(kKeyCfgFileI, path, dataFile); }

// The number is written as the base name of the key's value, so "4.x" gives 4 and a name without
// leading digits gives 0. The count may be null when only the key's presence matters.
INT Get_RondoRC_NumSP(LPCSTR dataFile, INT* count) {
  char path[KV_PATH_MAX];
  if (count) *count = 0;
  if (!KVUIGetModuleName(kKeyOutPutResouceNum, path, dataFile)) return 0;
  char base[KV_PATH_MAX];
  BaseName(path, base, sizeof base);
  if (count) *count = std::atoi(base);
  return 1;
}

// The driver name has to be passed in, as there is no printer to ask for it.
INT Get_UCFNameSP(LPCSTR dataFile, LPSTR path, LPCSTR driverName) {
  if (!KVUIGetModuleName(kKeyUcfFileI, path, dataFile) || !driverName) return 0;
  return GetKVDirPathName(driverName, path);
}

// `path` is both input and output: its file name is kept and its folder replaced. With the folder
// "D:\kv\", "C:\a\x.ucf" becomes "D:\kv\x.ucf". The buffer must hold KV_PATH_MAX bytes.
INT GetKVDirPathName(LPCSTR driverName, LPSTR path) {
  if (!path || !driverName) return 0;
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  char file[KV_PATH_MAX];
  // The name points into `path`, so it is copied before `path` is overwritten.
  CopyBounded(file, sizeof file, name);
  char folder[KV_PATH_MAX];
  if (!GetKVFilesPath(driverName, folder)) return 0;
  // Both parts together may take at most KV_PATH_MAX - 1 characters, which leaves the terminator.
  // They are joined without adding a separator, so the folder has to end in one.
  if (std::strlen(folder) + std::strlen(file) >= KV_PATH_MAX) return 0;
  std::strcpy(path, folder);
  std::strcat(path, file);
  return 1;
}

INT KVGetDataFile(HANDLE printer, LPSTR path) {
  if (!path) return 0;
  return DataFileOf(printer, path) ? 1 : 0;
}

// Gives the folder of the data file without the final separator, unlike Get_KVPDrvDir; callers
// that add a file name must put one in.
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
  // The separator stays, because the program starters append a file name directly to this folder.
  if (slash) slash[1] = '\0';
  CopyBounded(path, KV_PATH_MAX, driver);
  return 1;
}

// The buffer must hold 256 bytes; a name that does not fit makes the conversion fail and leaves an
// empty string instead of a cut name.
INT GetModelName(HANDLE printer, LPSTR name) {
  if (!name) return 0;
  name[0] = '\0';
  // The whole name, as the spooler side names the driver's registry key (the
  // devmode's field keeps only its first 31 characters).
  return DriverInfoPath(printer, &DRIVER_INFO_2W::pName, name, 256) ? 1 : 0;
}

INT GetFriendlyName(HANDLE printer, LPSTR name) {
  if (!name) return 0;
  name[0] = '\0';
  // The block returned here belongs to this function, and the printer name lies inside it, so it
  // is freed only after the conversion.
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

// Works on the copy and leaves `name` unchanged. "\\srv\prn" becomes ",,srv,prn", which no longer
// reads as a path.
void Exc_FriendlyName(LPCSTR name, LPSTR out, SIZE_T size) {
  CopyBounded(out, size, name);
  for (char* p = out; p && *p; ++p)
    if (*p == '\\') *p = ',';
}

INT KVDevmodeDriverName(const tagKVDEVMODE* dm, LPSTR name) {
  if (!dm || !name) return 0;
  name[0] = '\0';
  WCHAR wide[33];
  std::memcpy(wide, reinterpret_cast<const BYTE*>(dm) + offsetof(tagKVDEVMODE, driverName), 64);
  // The field's 32 characters may all be in use, so the terminator is set in the extra element.
  wide[32] = 0;
  return WideCharToMultiByte(CP_ACP, 0, wide, -1, name, 256, nullptr, nullptr) > 0 ? 1 : 0;
}
