// A second process for the registry tests.
//   kvreg_helper <root> write <key> <prefix> <count>   writes <prefix><i> = i
//   kvreg_helper <root> read <key> <name> <text>       exit 0 when it matches
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/kvpath.h"
#include "platform/registry/kvregistry.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  kv::SetRoot(argv[1]);
  const std::string op = argv[2];
  HKEY key = nullptr;
  if (op == "write") {
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[3], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) return 3;
    int count = std::atoi(argv[5]);
    for (int i = 0; i < count; ++i) {
      std::string name = std::string(argv[4]) + std::to_string(i);
      DWORD value = static_cast<DWORD>(i);
      if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != 0) return 4;
    }
  } else if (op == "read") {
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, argv[3], 0, KEY_READ, &key) != 0) return 3;
    char buf[256];
    DWORD size = sizeof buf, type = 0;
    if (RegQueryValueExA(key, argv[4], nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != 0) return 4;
    if (type != REG_SZ || size != std::strlen(argv[5]) + 1 || std::strcmp(buf, argv[5]) != 0) return 5;
  } else {
    return 2;
  }
  RegCloseKey(key);
  return 0;
}
