// What the Utility page and its dialogs share: the calls into the outside
// utility module, the printer's port, and the environment values of the
// driver's registry key.
#include <cstdio>
#include <cstring>

#include "common/regfolders/kvregfolders.h"
#include "ui/pages/kvutility.h"
#include "ui/services/kvuievents.h"

namespace {

// An entry of the utility module: printer, driver, port and model names.
typedef void(WINAPI* UtilityEntry)(LPSTR printer, LPSTR driver, LPSTR port, LPSTR model);

// The environment key of the record's driver.
bool EnvironmentKey(const _CBSTRUC* cb, char* path, size_t size) {
  char driver[64];
  KVDriverNameA(cb ? cb->lpDevmode : nullptr, driver, sizeof driver);
  // With an empty name the joined path would be KV_PRINTER_KEY alone, not a driver's key, so this
  // counts as failure.
  if (!driver[0]) return false;
  const int n = std::snprintf(path, size, "%s%s", KV_PRINTER_KEY, driver);
  // snprintf returns the length it wanted, so a result of size or more means the path was cut and
  // must not be opened.
  return n > 0 && static_cast<size_t>(n) < size;
}

// A stored folder that can take the temporary files.
bool UsableStoredFolder(const char* path) {
  if (std::strlen(path) < 2 || !KVTempFolderAcceptable(path)) return false;
  const DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_READONLY);
}

}  // namespace

// Leaves out empty when there is no devmode; otherwise it holds at most 31 bytes of the driver
// name in the ANSI code page.
void KVDriverNameA(const tagKVDEVMODE* devmode, LPSTR out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!devmode) return;
  // The 64 bytes copied are 32 characters; the 33rd stays zero and ends a name that fills its
  // field.
  WCHAR wide[33] = {};
  std::memcpy(wide, reinterpret_cast<const BYTE*>(devmode) + offsetof(tagKVDEVMODE, driverName), 64);
  char text[64] = {};
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  text[31] = '\0';
  std::snprintf(out, size, "%s", text);
}

// Appends the port to whatever out already holds, so the caller must pass a terminated string,
// empty if only the port is wanted.
void CheckPortName(const tagKVDEVMODE* /*devmode*/, LPCSTR printerName, LPSTR out, size_t size) {
  if (!out || size == 0) return;
  char entry[256] = {};
  if (printerName && printerName[0])
    GetProfileStringA("PrinterPorts", printerName, "", entry, sizeof entry);
  // The entry is "driver,port,timeout,timeout": the port is its second field.
  const char* port = "LPT1:";
  // For "winspool,Ne00:,15,45" the copy starts as "Ne00:,15,45" and is cut at its first comma to
  // "Ne00:". No entry at all gives LPT1:, an entry without a comma gives an empty port.
  char field[256] = {};
  if (const char* comma = std::strchr(entry, ',')) {
    std::snprintf(field, sizeof field, "%s", comma + 1);
    if (char* end = std::strchr(field, ',')) *end = '\0';
    port = field;
  } else if (entry[0]) {
    port = "";
  }
  const size_t used = strnlen(out, size);
  if (used < size) std::snprintf(out + used, size - used, "%s", port);
}

// Runs one named entry of the utility module. The caller's path buffer receives the module's file
// name and is emptied first, so it is a valid string even on an early return.
void CallFalco5(_CBSTRUC* cb, tagKVDEVMODE* devmode, LPSTR path, LPCSTR entry) {
  if (path) path[0] = '\0';
  if (!cb || !devmode || !path || !entry) return;
  // The printer name: the spooler's, or the devmode's device name.
  char name[256] = {};
  if (HGLOBAL h = MyGetPrinter(cb->hPrinter, 2)) {
    const auto* info = static_cast<const PRINTER_INFO_2W*>(GlobalLock(h));
    if (info && info->pPrinterName)
      WideCharToMultiByte(CP_ACP, 0, info->pPrinterName, -1, name, sizeof name - 1, nullptr, nullptr);
    GlobalUnlock(h);
    GlobalFree(h);
  }
  if (!name[0]) {
    // dmDeviceName may use all its characters without a terminator; the extra zeroed element
    // supplies one.
    WCHAR device[CCHDEVICENAME + 1] = {};
    std::memcpy(device, devmode->dm.dmDeviceName, sizeof devmode->dm.dmDeviceName);
    WideCharToMultiByte(CP_ACP, 0, device, -1, name, sizeof name - 1, nullptr, nullptr);
  }
  const size_t length = std::strlen(name);
  // The zeroed block is two bytes longer than the name, so copying only the characters still
  // leaves it terminated.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, length + 2);
  if (!block) return;
  auto* printer = static_cast<char*>(GlobalLock(block));
  std::memcpy(printer, name, length);

  char driver[32];
  KVDriverNameA(devmode, driver, sizeof driver);
  char port[260] = {};
  CheckPortName(devmode, printer, port, sizeof port);
  char model[32] = {};
  char modelName[KV_PATH_MAX] = {};
  if (Get_DevIDMDL2(cb->hPrinter, modelName)) std::snprintf(model, sizeof model, "%s", modelName);

  if (Get_UtilName2(cb->hPrinter, path)) {
    if (HMODULE module = LoadLibraryA(path)) {
      // The strings passed live only for the duration of this call, and fn is valid only until
      // FreeLibrary. A module without the entry is skipped silently.
      if (auto fn = reinterpret_cast<UtilityEntry>(GetProcAddress(module, entry))) fn(printer, driver, port, model);
      FreeLibrary(module);
    }
  }
  GlobalUnlock(block);
  GlobalFree(block);
}

BOOL KVTempFolderAcceptable(LPCSTR path) {
  if (!path) return FALSE;
  const size_t n = strnlen(path, MAX_PATH);
  // Accepts 3 to 244 characters, so "C:\" is the shortest form that gets as far as the folder
  // check.
  return n >= 3 && n <= MAX_PATH - 16 && KVTrustedFolder(path, nullptr);
}

// Fills the folder and flags from the driver's key, with fallbacks for both. TempPathChosen
// becomes TRUE only for a folder read from the registry, which KVWriteEnvironment relies on.
void KVReadEnvironment(const _CBSTRUC* cb, KVUTILITYSTATE* state) {
  if (!state) return;
  state->TempPathEdit[0] = '\0';
  state->TempPathChosen = FALSE;
  bool pmRead = false;
  char keyPath[KV_PATH_MAX];
  HKEY key = nullptr;
  if (EnvironmentKey(cb, keyPath, sizeof keyPath) &&
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char folder[sizeof state->TempPathEdit] = {};
    // One byte is held back so that a stored string without its terminator still ends in the
    // zeroed array.
    DWORD type = 0, size = sizeof folder - 1;
    if (RegQueryValueExA(key, "TempFilePath", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ && UsableStoredFolder(folder)) {
      std::memcpy(state->TempPathEdit, folder, sizeof folder);
      state->TempPathChosen = TRUE;
    }
    BYTE flags[2] = {};
    // The previous query overwrote size, so it is set again.
    size = sizeof flags;
    if (RegQueryValueExA(key, "PMFlag", nullptr, &type, flags, &size) == ERROR_SUCCESS && size >= 1) {
      // Low byte first: stored bytes 01 02 give 0x0201, and a single byte 01 gives 0x0001.
      state->PmFlags = static_cast<WORD>(flags[0] | (size >= 2 ? flags[1] << 8 : 0));
      pmRead = true;
    }
    RegCloseKey(key);
  }
  // Without a readable value bit 0 is switched on and the other bits keep what the state held.
  if (!pmRead) state->PmFlags = static_cast<WORD>(state->PmFlags | 1);
  if (!state->TempPathEdit[0]) {
    char temp[MAX_PATH] = {};
    const DWORD n = GetTempPathA(sizeof temp, temp);
    // GetTempPathA gives 0 on failure; a path too long for the edit field is also replaced by the
    // Windows directory.
    if (n == 0 || n >= sizeof state->TempPathEdit) GetWindowsDirectoryA(temp, sizeof temp);
    std::snprintf(state->TempPathEdit, sizeof state->TempPathEdit, "%s", temp);
  }
}

// Returns 1 only when the folder was stored; the flags are written whenever the key opens, even if
// the result is 0.
INT KVWriteEnvironment(const _CBSTRUC* cb, const KVUTILITYSTATE* state) {
  if (!cb || !state) return 0;
  char driver[64];
  KVDriverNameA(cb->lpDevmode, driver, sizeof driver);
  ChkRegKey_Att(driver, nullptr);
  char keyPath[KV_PATH_MAX];
  HKEY key = nullptr;
  if (!EnvironmentKey(cb, keyPath, sizeof keyPath) ||
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return 0;
  // Only a folder that the spooler side will take is stored, and only one
  // that was stored or chosen: the system's folder shown in its place must
  // not replace the spooler's own folder of each job.
  char folder[sizeof state->TempPathEdit];
  std::memcpy(folder, state->TempPathEdit, sizeof folder);
  folder[sizeof folder - 1] = '\0';
  INT written = 0;
  if (state->TempPathChosen && KVTempFolderAcceptable(folder) &&
      RegSetValueExA(key, "TempFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                     static_cast<DWORD>(std::strlen(folder) + 1)) == ERROR_SUCCESS)
    written = 1;
  // Same byte order as KVReadEnvironment expects: 0x0201 is stored as 01 02.
  const BYTE flags[2] = {static_cast<BYTE>(state->PmFlags & 0xFF), static_cast<BYTE>(state->PmFlags >> 8)};
  RegSetValueExA(key, "PMFlag", 0, REG_BINARY, flags, sizeof flags);
  RegCloseKey(key);
  return written;
}
