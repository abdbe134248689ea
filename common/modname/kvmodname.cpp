// The user-mode key table and the module-name lookup.
#include "common/modname/kvmodname.h"

#include <cstring>

#include <windows.h>

namespace {

constexpr char kSection[] = "User Mode Printer Driver Information";

// Key names by number; NULL where a number has no key.
constexpr WORD kKeyCount = 90;
struct KeyTable {
  LPCSTR name[kKeyCount] = {};
  constexpr KeyTable() {
#define KV_USER_MODE_KEY_NAME(number, key) name[number] = #key;
    KV_USER_MODE_KEYS(KV_USER_MODE_KEY_NAME)
#undef KV_USER_MODE_KEY_NAME
  }
};
constexpr KeyTable kKeys;

}  // namespace

LPCSTR KVUserModeKeyName(WORD keyNumber) { return keyNumber < kKeyCount ? kKeys.name[keyNumber] : nullptr; }

INT KVGetModuleName(DWORD /*reserved*/, WORD keyNumber, LPSTR path, LPCSTR dataFile) {
  if (!path) return 0;
  path[0] = '\0';
  LPCSTR key = KVUserModeKeyName(keyNumber);
  if (!key || !dataFile) return 0;
  char value[KV_MODULE_PATH_MAX];
  DWORD length = GetPrivateProfileStringA(kSection, key, "Error", value, sizeof(value), dataFile);
  // A value that filled the buffer may have been cut.
  if (length == 0 || length >= sizeof(value) - 1 || std::strcmp(value, "Error") == 0) return 0;
  const char* slash = std::strrchr(dataFile, '\\');
  const char* other = std::strrchr(dataFile, '/');
  if (!slash || (other && other > slash)) slash = other;
  if (!slash) return 0;
  size_t directory = static_cast<size_t>(slash - dataFile) + 1;
  if (directory + length >= KV_MODULE_PATH_MAX) return 0;
  std::memcpy(path, dataFile, directory);
  std::memcpy(path + directory, value, length + 1);
  return 1;
}
