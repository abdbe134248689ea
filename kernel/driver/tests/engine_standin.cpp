// Stand-ins of the engine's module, resource and printer services, for the
// builds whose engine does not provide them yet. They behave as the
// engine's own are specified to: kernel images through the platform loader,
// data modules as read-only copies of a file (a bare name is looked up in
// the printer driver folder), resources through the module's table, and the
// printer services as the spooler's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kernel/driver/kvengsvc.h"
#include "platform/base/kvstrings.h"
#include "platform/files/kvpath.h"
#include "platform/modules/kvmodules.h"

namespace {

// The object's address serves as the module handle. winPath is kept so that EngFindResource can
// load the same file again as a resource library on first need.
struct DataModule {
  std::u16string winPath;
  std::vector<unsigned char> bytes;
  HMODULE resources = nullptr;
};

std::mutex gLock;
// Allocated once and not destroyed at exit, so a module freed during static destruction still
// finds a valid set.
std::set<DataModule*>& Modules() {
  static auto* s = new std::set<DataModule*>;
  return *s;
}

// Looks the address up without dereferencing it, so an image handle or an unknown value can be
// passed and yields null.
DataModule* FromHandle(HANDLE h) {
  std::lock_guard<std::mutex> g(gLock);
  auto* m = static_cast<DataModule*>(h);
  return Modules().count(m) ? m : nullptr;
}

}  // namespace

KVAPI HANDLE WINAPI EngLoadImage(LPWSTR pwszDriver) {
  if (!pwszDriver || !*pwszDriver) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryW(pwszDriver);
}

KVAPI PVOID WINAPI EngFindImageProcAddress(HANDLE hModule, LPSTR lpProcName) {
  if (!hModule || !lpProcName) return nullptr;
  return reinterpret_cast<PVOID>(GetProcAddress(static_cast<HMODULE>(hModule), lpProcName));
}

KVAPI void WINAPI EngUnloadImage(HANDLE hModule) {
  if (hModule) FreeLibrary(static_cast<HMODULE>(hModule));
}

KVAPI HANDLE WINAPI EngLoadModule(LPWSTR pwsz) {
  if (!pwsz || !*pwsz) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = kv::WideToUtf8(pwsz);
  std::u16string winPath;
  // A name with a slash, backslash or colon is taken as a path: "C:\kvppres.so" stays as it is,
  // while "kvppres.so" gets the driver folder in front.
  if (name.find_first_of("\\/:") == std::string::npos) {
    for (char c : kv::spl::DriverFolder() + "\\") winPath.push_back(static_cast<unsigned char>(c));
  }
  winPath += reinterpret_cast<const char16_t*>(pwsz);
  // winPath stays in Windows form for LoadLibraryExW; open needs the host path.
  std::string native = kv::MapPath(kv::WideToUtf8(reinterpret_cast<LPCWSTR>(winPath.c_str())).c_str());
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    EngSetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  struct stat st;
  // Opening a directory read-only succeeds, so the file type has to be checked separately.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    EngSetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto* m = new DataModule;
  m->winPath = winPath;
  m->bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop continues from where it stopped
  // until the buffer is full, the file ends or an error occurs.
  while (got < m->bytes.size()) {
    ssize_t r = ::read(fd, m->bytes.data() + got, m->bytes.size() - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  // Drops the unread tail: if 100 bytes were expected and reading stopped at 60, the module has 60
  // bytes, not 40 trailing zeros.
  m->bytes.resize(got);
  // The module enters the set only once it is completely filled, and from then on FromHandle
  // recognizes it.
  std::lock_guard<std::mutex> g(gLock);
  Modules().insert(m);
  return m;
}

KVAPI PVOID WINAPI EngMapModule(HANDLE h, PULONG pSize) {
  DataModule* m = FromHandle(h);
  if (!m) {
    if (pSize) *pSize = 0;
    return nullptr;
  }
  if (pSize) *pSize = static_cast<ULONG>(m->bytes.size());
  // An empty file maps to a valid pointer with size 0, because null is the answer for an unknown
  // handle.
  static const unsigned char empty = 0;
  return m->bytes.empty() ? const_cast<unsigned char*>(&empty) : m->bytes.data();
}

// Ends the life of the pointer EngMapModule returned, which points into the module's own bytes.
// Handles not in the set are ignored, so an image handle must go to EngUnloadImage instead.
KVAPI void WINAPI EngFreeModule(HANDLE h) {
  DataModule* m = FromHandle(h);
  if (!m) return;
  {
    std::lock_guard<std::mutex> g(gLock);
    Modules().erase(m);
  }
  if (m->resources) FreeLibrary(m->resources);
  delete m;
}

// Accepts both kinds of handle: one from EngLoadModule goes through its resource library, any
// other is used directly as a loaded image. The size is zeroed first, so each failing return
// reports 0.
KVAPI PVOID WINAPI EngFindResource(HANDLE h, int iName, int iType, PULONG pulSize) {
  if (pulSize) *pulSize = 0;
  HMODULE module = nullptr;
  if (DataModule* m = FromHandle(h)) {
    // Loaded on the first lookup and reused afterwards; EngFreeModule releases it. As a data file,
    // the library is mapped without running its code.
    if (!m->resources)
      m->resources = LoadLibraryExW(reinterpret_cast<LPCWSTR>(m->winPath.c_str()), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    module = m->resources;
  } else {
    module = static_cast<HMODULE>(h);
  }
  if (!module) return nullptr;
  uint32_t size = 0;
  const unsigned char* data =
      kv::FindModuleResource(module, static_cast<uint32_t>(iType), static_cast<uint32_t>(iName), &size);
  if (!data) return nullptr;
  if (pulSize) *pulSize = size;
  return const_cast<unsigned char*>(data);
}

KVAPI BOOL WINAPI EngGetPrinter(HANDLE hPrinter, DWORD dwLevel, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  return GetPrinterW(hPrinter, dwLevel, pPrinter, cbBuf, pcbNeeded);
}

KVAPI DWORD WINAPI EngGetPrinterData(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                                     LPDWORD pcbNeeded) {
  return GetPrinterDataW(hPrinter, pValueName, pType, pData, nSize, pcbNeeded);
}
