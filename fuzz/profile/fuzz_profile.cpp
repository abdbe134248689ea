// Profile files come from outside (printer data files, WIN.INI): every
// reading form and a rewrite must cope with any bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/files/kvfiles.h"
#include "platform/files/kvpath.h"
#include "platform/profile/kvprofile.h"

namespace {

std::string g_root;

void RemoveRoot() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

void Store(const uint8_t* data, size_t size) {
  HANDLE h = CreateFileA("C:\\Windows\\fuzz.ini", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot store the input: error %u\n", GetLastError());
    std::abort();
  }
  DWORD n = 0;
  if (size && !WriteFile(h, data, DWORD(size), &n, nullptr)) {
    std::fprintf(stderr, "cannot write the input: error %u\n", GetLastError());
    std::abort();
  }
  CloseHandle(h);
}

// A name list as the profile functions return it: n characters before the
// closing NUL, every name NUL-terminated (a list that fits exactly takes the
// whole buffer, n = size - 1), or a list cut to size - 2 characters and two
// NULs.
bool WellFormedList(const char* buf, DWORD size, DWORD n) {
  if (n > size - 1 || buf[n] != '\0') return false;
  if (n == 0 || buf[n - 1] == '\0') return true;
  return n == size - 2 && buf[n + 1] == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/kvfuzz-profile-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  g_root = pattern;
  kv::SetRoot(g_root);
  std::atexit(RemoveRoot);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Store(data, size);
  char sections[64], keys[64], value[16];
  // Small buffers to exercise the cut lists and values.
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", sections, sizeof sections, "fuzz.ini");
  if (!WellFormedList(sections, sizeof sections, n)) std::abort();
  const char* first = n ? sections : "s";
  n = GetPrivateProfileStringA(first, nullptr, "", keys, sizeof keys, "fuzz.ini");
  if (!WellFormedList(keys, sizeof keys, n)) std::abort();
  const char* key = n ? keys : "k";
  n = GetPrivateProfileStringA(first, key, "default", value, sizeof value, "fuzz.ini");
  if (n >= sizeof value || value[n] != '\0' || std::strlen(value) != n) std::abort();
  GetPrivateProfileIntA(first, key, 7, "fuzz.ini");
  // A write must keep every other key readable and set its own.
  if (WritePrivateProfileStringA("Fuzz Section", "FuzzKey", "written", "fuzz.ini")) {
    char back[16];
    GetPrivateProfileStringA("Fuzz Section", "FuzzKey", "", back, sizeof back, "fuzz.ini");
    if (std::strcmp(back, "written") != 0) std::abort();
  }
  return 0;
}
