// Kernel images (the platform loader), data modules (read-only file
// mappings) and resources of either.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "platform/base/kvconvert.h"
#include "platform/engine/engknob.h"
#include "platform/engine/engobj.h"
#include "platform/engine/spl.h"
#include "platform/files/kvfiles.h"
#include "platform/files/kvpath.h"
#include "platform/memory/kvmemory_control.h"
#include "platform/memory/kvpages.h"
#include "platform/modules/kvmodules.h"
#include "platform/modules/kvmodules_control.h"

namespace kv::engine {
namespace {

// Hands out two kinds of handles. Executable images go straight to the platform loader and keep
// its handle, while data modules become EModule objects whose address is the handle and which a
// registry lists. EngLoadModule maps the file read-only and registers the object, and EngMapModule
// then returns that mapping without further work. EngFindResource serves both kinds: for a data
// module it opens the file a second time through the loader on first use and keeps that module in
// the object. EngFreeModule gives back both the mapping and the resource module.
struct EModule {
  ULONG magic = 0x4D4F444C;  // 'MODL'
  std::u16string winPath;
  void* view = nullptr;
  size_t size = 0;
  HMODULE resources = nullptr;  // the file opened as a resource module, on demand
};

// Created on first use and never destroyed, so handles can still be checked while static objects
// are torn down at exit.
Registry& Modules() {
  static auto* r = new Registry;
  return *r;
}

// The registry is asked before the cast, so a handle it does not list gives null and is never read
// as an EModule.
EModule* ModuleFromHandle(HANDLE h) { return Modules().Has(h) ? static_cast<EModule*>(h) : nullptr; }

bool IsBareName(const std::string& p) { return p.find_first_of("\\/:") == std::string::npos; }

}  // namespace


}  // namespace kv::engine

using namespace kv::engine;

// The result is the loader's own handle and is not registered here, so EngMapModule and
// EngFreeModule do not accept it.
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
  if (IsBareName(name)) {
    // A bare name is looked up in the printer driver folder. The cast matters where char is
    // signed: a byte of 0x80 would otherwise widen to 0xFF80.
    for (char c : PrinterDriverFolder() + "\\") winPath.push_back(static_cast<unsigned char>(c));
  }
  winPath += reinterpret_cast<const char16_t*>(pwsz);
  std::string native = kv::MapPath(kv::WideToUtf8(reinterpret_cast<LPCWSTR>(winPath.c_str())).c_str());
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    EngSetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // The size limit lets EngMapModule report the size in a ULONG without truncation.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0x7FFFFFFF) {
    ::close(fd);
    EngSetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (AllocationShouldFail()) {
    ::close(fd);
    EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* m = new (std::nothrow) EModule;
  if (!m) {
    ::close(fd);
    return nullptr;
  }
  m->winPath = winPath;
  m->size = static_cast<size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file keeps a null view, which EngMapModule replaces
  // with a valid address.
  if (m->size) {
    void* v = ::mmap(nullptr, m->size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (v == MAP_FAILED) {
      ::close(fd);
      delete m;
      EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    m->view = v;
  }
  ::close(fd);
  // The mapping stays valid after its descriptor is closed. Registering comes last, so a listed
  // module is complete.
  Modules().Add(m);
  return m;
}

KVAPI PVOID WINAPI EngMapModule(HANDLE h, PULONG pSize) {
  EModule* m = ModuleFromHandle(h);
  if (!m) {
    if (pSize) *pSize = 0;
    EngSetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (pSize) *pSize = static_cast<ULONG>(m->size);
  // An empty file maps to a view of no bytes that is still a valid address.
  static const BYTE empty = 0;
  return m->view ? m->view : const_cast<BYTE*>(&empty);
}

KVAPI void WINAPI EngFreeModule(HANDLE h) {
  EModule* m = ModuleFromHandle(h);
  if (!m) return;
  // Taken off the list first, so no lookup finds the object while its parts are released.
  Modules().Remove(m);
  if (m->view) kv::UnmapPages(m->view, m->size);
  if (m->resources) FreeLibrary(m->resources);
  m->magic = 0;
  delete m;
}

// The size is zeroed up front, so each failure leaves 0 there. A handle the registry does not know
// is taken as an image handle from EngLoadImage.
KVAPI PVOID WINAPI EngFindResource(HANDLE h, int iName, int iType, PULONG pulSize) {
  if (pulSize) *pulSize = 0;
  HMODULE module = nullptr;
  if (EModule* m = ModuleFromHandle(h)) {
    // A data module is a module file too: its resource table is read through
    // the loader, without running it.
    if (!m->resources)
      m->resources = LoadLibraryExW(reinterpret_cast<LPCWSTR>(m->winPath.c_str()), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    module = m->resources;
  } else {
    module = static_cast<HMODULE>(h);
  }
  if (!module) {
    EngSetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  uint32_t size = 0;
  const unsigned char* data =
      kv::FindModuleResource(module, static_cast<uint32_t>(iType), static_cast<uint32_t>(iName), &size);
  if (!data) {
    EngSetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (pulSize) *pulSize = size;
  return const_cast<unsigned char*>(data);
}
