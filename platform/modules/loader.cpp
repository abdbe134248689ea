// The module loader: one table per process of the modules loaded through
// LoadLibrary, keyed by the real path of their file, with reference counts.
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/kvconvert.h"
#include "platform/base/kvstrings.h"
#include "platform/files/kvpath.h"
#include "platform/modules/kvmodules.h"
#include "platform/modules/kvmodules_control.h"
#include "platform/modules/loader_internal.h"

namespace kv::loader {
namespace {

// Handles are opaque numbers that are never reused within a process, so a
// handle freed at its last reference stays invalid.
constexpr uintptr_t kProgramHandle = 0x00400000;
constexpr uintptr_t kFirstHandle = 0x10000000;
// Successive modules get 0x10000000, 0x10010000 and so on, well above the program's handle.
constexpr uintptr_t kHandleStep = 0x10000;

// The mutex guards the table and the program's record. It is recursive because entry points run
// while it is held and may call loader functions again on the same thread.
struct State {
  std::recursive_mutex mutex;
  // The map owns the records. A Module pointer survives the insertion or removal of other modules
  // and dies when its own entry is erased.
  std::map<uintptr_t, std::unique_ptr<Module>> modules;  // by handle
  uintptr_t nextHandle = kFirstHandle;
  Module program;
  bool programReady = false;
};

State& TheState() {
  static State* state = new State;  // never destroyed: modules may unload late
  return *state;
}

HMODULE ToHandle(uintptr_t value) { return reinterpret_cast<HMODULE>(value); }

bool IsFile(const std::string& native) {
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A drive prefix counts too, so "C:kvrec.so" is taken as a path and not searched for in the
// folders.
bool HasSeparator(const std::string& name) {
  return name.find('\\') != std::string::npos || name.find('/') != std::string::npos ||
         (name.size() >= 2 && name[1] == ':');
}

std::string BaseName(const std::string& winPath) {
  size_t cut = winPath.find_last_of("\\/:");
  return cut == std::string::npos ? winPath : winPath.substr(cut + 1);
}

// readlink writes no terminator, so the string is built from the returned length; a failure gives
// an empty path.
std::string ProgramNativePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The Windows folder of the program, when it lies inside the root.
std::string ProgramFolder() {
  std::string win = kv::UnmapPath(ProgramNativePath());
  size_t cut = win.find_last_of('\\');
  return cut == std::string::npos ? std::string() : win.substr(0, cut);
}

// The Windows path of the file a name stands for, or empty when none exists.
std::string Resolve(const std::string& name) {
  // A name with a path in it is tried at that one place only.
  if (HasSeparator(name)) {
    std::string full = kv::FullWindowsPath(name.c_str());
    return IsFile(kv::MapPath(full.c_str())) ? full : std::string();
  }
  // The safe search order: the program's folder, the system folders, then
  // the current directory.
  std::vector<std::string> folders;
  if (std::string program = ProgramFolder(); !program.empty()) folders.push_back(program);
  folders.insert(folders.end(), {"C:\\Windows\\System32", "C:\\Windows", kv::CurrentDirectory()});
  for (const std::string& folder : folders) {
    std::string full = kv::FullWindowsPath((folder + "\\" + name).c_str());
    if (IsFile(kv::MapPath(full.c_str()))) return full;
  }
  return std::string();
}

// Links and different spellings of a path lead to one real path, which lets Load recognise a file
// it has open already. When it cannot be resolved, the native path serves as the key.
std::string RealPath(const std::string& native) {
  char buf[PATH_MAX];
  return ::realpath(native.c_str(), buf) ? std::string(buf) : native;
}

// dlopen reports failures only as text, so the error code is picked by searching the message: 127
// for an undefined symbol, 126 for a file that cannot be opened, 193 for the rest.
DWORD ErrorFromDl(const char* message) {
  std::string m = message ? message : "";
  if (m.find("undefined symbol") != std::string::npos) return ERROR_PROC_NOT_FOUND;
  if (m.find("cannot open shared object file") != std::string::npos) return ERROR_MOD_NOT_FOUND;
  return ERROR_BAD_EXE_FORMAT;
}

// An entry with neither name nor ordinal is returned at once and so beats a "DllMain" listed
// before it; otherwise the first "DllMain" counts. Null means there is nothing to call, which
// callers treat as a successful attach.
KV_DLLMAIN EntryPoint(const Module& m) {
  if (!m.exports) return nullptr;
  const void* named = nullptr;
  for (uint32_t i = 0; i < m.exports->count; ++i) {
    const KvExport& e = m.exports->entries[i];
    if (!e.name && e.ordinal == 0) return reinterpret_cast<KV_DLLMAIN>(const_cast<void*>(e.address));
    if (!named && e.name && std::strcmp(e.name, "DllMain") == 0) named = e.address;
  }
  return reinterpret_cast<KV_DLLMAIN>(const_cast<void*>(named));
}

// Fills the program's record on first use; the caller holds the lock. It is marked attached so
// that GetProcAddress searches its exports, yet its entry point is not called here.
void PrepareProgram(State& s) {
  if (s.programReady) return;
  s.programReady = true;
  s.program.handle = ToHandle(kProgramHandle);
  s.program.dl = ::dlopen(nullptr, RTLD_NOW);
  s.program.refs = 1;
  s.program.attached = true;
  s.program.nativePath = ProgramNativePath();
  if (s.program.dl) {
    s.program.exports = static_cast<const KvExportTable*>(::dlsym(s.program.dl, "KvModuleExports"));
    s.program.resources = static_cast<const KvResourceTable*>(::dlsym(s.program.dl, "KvModuleResources"));
  }
}

// Null and the program's fixed handle both mean the program. The caller must hold the lock for as
// long as it uses the result; an unknown or freed handle gives null.
Module* FindLocked(State& s, HMODULE handle) {
  if (!handle || reinterpret_cast<uintptr_t>(handle) == kProgramHandle) {
    PrepareProgram(s);
    return &s.program;
  }
  auto it = s.modules.find(reinterpret_cast<uintptr_t>(handle));
  return it == s.modules.end() ? nullptr : it->second.get();
}

// The order matters: the detach call needs the library still mapped, and erasing the entry
// destroys *m, so dl is copied out before that and closed last. Callers set unloading first, so
// that a nested FreeLibrary from the detach call does not start a second unload.
void Unload(State& s, Module* m) {
  if (m->attached) {
    if (KV_DLLMAIN entry = EntryPoint(*m)) entry(reinterpret_cast<HINSTANCE>(m->handle), DLL_PROCESS_DETACH, nullptr);
  }
  void* dl = m->dl;
  s.modules.erase(reinterpret_cast<uintptr_t>(m->handle));
  if (dl) ::dlclose(dl);
}

// Resolves the name, then either counts a reference on the entry with the same real path or opens
// the file and adds an entry. The lock is held across the entry point call, so other threads wait
// until the attach has succeeded or been undone.
HMODULE Load(const char* name, HANDLE hFile, DWORD flags) {
  constexpr DWORD kDataFlags = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE |
                               LOAD_LIBRARY_AS_IMAGE_RESOURCE;
  constexpr DWORD kKnownFlags = kDataFlags | DONT_RESOLVE_DLL_REFERENCES | LOAD_WITH_ALTERED_SEARCH_PATH;
  if (!name || !*name || hFile || (flags & ~kKnownFlags)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool attach = (flags & (kDataFlags | DONT_RESOLVE_DLL_REFERENCES)) == 0;
  std::string winPath = Resolve(name);
  if (winPath.empty()) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string native = kv::MapPath(winPath.c_str());
  std::string real = RealPath(native);

  State& s = TheState();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  for (auto& [value, m] : s.modules) {
    // A module in the middle of its detach call is passed over, so loading its file from there
    // makes a new entry with a new handle.
    if (m->realPath != real || m->unloading) continue;
    ++m->refs;
    // A module loaded first as a data file is attached by its first ordinary load: refs goes from
    // 1 to 2 and the entry point runs. If it refuses, refs returns to 1 and the data file load
    // stays usable.
    if (attach && !m->attached) {
      // Set before the call, so that a nested load of the same module does not attach it twice.
      m->attached = true;
      if (KV_DLLMAIN entry = EntryPoint(*m)) {
        if (!entry(reinterpret_cast<HINSTANCE>(m->handle), DLL_PROCESS_ATTACH, nullptr)) {
          m->attached = false;
          --m->refs;
          ::SetLastError(ERROR_DLL_INIT_FAILED);
          return nullptr;
        }
      }
    }
    return m->handle;
  }

  ::dlerror();
  // RTLD_NOW makes a missing symbol fail here instead of at its first use. RTLD_LOCAL keeps a
  // module's symbols, such as the KvModuleExports each one defines, out of the lookup for modules
  // loaded later.
  void* dl = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    ::SetLastError(ErrorFromDl(::dlerror()));
    return nullptr;
  }
  // The export table is what marks a library as a module, so even one with resources only must
  // export an empty table. The resource table may be absent.
  auto exports = static_cast<const KvExportTable*>(::dlsym(dl, "KvModuleExports"));
  if (!exports) {
    ::dlclose(dl);
    ::SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  auto module = std::make_unique<Module>();
  Module* m = module.get();
  m->handle = ToHandle(s.nextHandle);
  s.nextHandle += kHandleStep;
  m->dl = dl;
  m->exports = exports;
  m->resources = static_cast<const KvResourceTable*>(::dlsym(dl, "KvModuleResources"));
  m->nativePath = native;
  m->realPath = real;
  m->winPath = winPath;
  m->refs = 1;
  // Entered in the table before the attach call, so the entry point can already use its own
  // handle.
  s.modules[reinterpret_cast<uintptr_t>(m->handle)] = std::move(module);
  if (attach) {
    m->attached = true;
    if (KV_DLLMAIN entry = EntryPoint(*m)) {
      if (!entry(reinterpret_cast<HINSTANCE>(m->handle), DLL_PROCESS_ATTACH, nullptr)) {
        // A refused attach gets no detach call.
        m->attached = false;
        m->unloading = true;
        // This destroys *m; nothing may read it afterwards.
        Unload(s, m);
        ::SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
      }
    }
  }
  return m->handle;
}

// Copies a string into a caller's buffer the way GetModuleFileName does.
template <typename Char>
DWORD CopyOut(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  // size counts characters, including the terminator. A text of 10 characters needs size 11; with
  // size 10, nine are copied and terminated and 10 is returned.
  if (!buffer || size == 0) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (text.size() < size) {
    std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
  }
  std::memcpy(buffer, text.data(), (size - 1) * sizeof(Char));
  buffer[size - 1] = 0;
  ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

// Prefers the path mapped back from the native one and falls back to the path recorded at load.
bool FileNameOf(HMODULE hModule, std::string* out) {
  State& s = TheState();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  Module* m = FindLocked(s, hModule);
  if (!m) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  if (m == &s.program) {
    std::string win = kv::UnmapPath(m->nativePath);
    if (win.empty()) {
      size_t cut = m->nativePath.find_last_of('/');
      // A program at /opt/app/kvrun outside the root becomes C:\kvrun.
      win = "C:\\" + (cut == std::string::npos ? m->nativePath : m->nativePath.substr(cut + 1));
    }
    *out = win;
    return true;
  }
  std::string win = kv::UnmapPath(m->nativePath);
  *out = win.empty() ? m->winPath : win;
  return true;
}

}  // namespace

// Runs fn under the lock, so the module cannot be unloaded by another thread meanwhile; fn must
// not keep the reference. False means an unknown handle, while null selects the program.
bool WithModule(HMODULE handle, const std::function<void(Module&)>& fn) {
  State& s = TheState();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  Module* m = FindLocked(s, handle);
  if (!m) return false;
  fn(*m);
  return true;
}

}  // namespace kv::loader

using kv::loader::Module;

KVAPI HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  return kv::loader::Load(lpLibFileName, hFile, dwFlags);
}

KVAPI HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) { return LoadLibraryExA(lpLibFileName, nullptr, 0); }

KVAPI HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (!lpLibFileName) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryExA(kv::WideToUtf8(lpLibFileName).c_str(), hFile, dwFlags);
}

KVAPI HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

// Adds no reference, so the handle lasts only as long as the loads already counted. Names are
// compared with the recorded Windows path without regard to case, and modules loaded as data files
// are found too.
KVAPI HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  using namespace kv::loader;
  State& s = TheState();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (!lpModuleName) {
    PrepareProgram(s);
    return s.program.handle;
  }
  std::string name = lpModuleName;
  bool byPath = HasSeparator(name);
  std::string full = byPath ? kv::FullWindowsPath(name.c_str()) : std::string();
  for (auto& [value, m] : s.modules) {
    if (m->unloading) continue;
    if (byPath ? kv::EqualsNoCase(m->winPath, full) : kv::EqualsNoCase(BaseName(m->winPath), name))
      return m->handle;
  }
  ::SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

KVAPI HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return GetModuleHandleA(nullptr);
  return GetModuleHandleA(kv::WideToUtf8(lpModuleName).c_str());
}

KVAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  const void* found = nullptr;
  DWORD error = ERROR_PROC_NOT_FOUND;
  bool known = kv::loader::WithModule(hModule, [&](Module& m) {
    if (!m.attached || !m.exports || !lpProcName) return;
    const bool byOrdinal = IS_INTRESOURCE(lpProcName);
    const uint32_t ordinal = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lpProcName));
    // Ordinal 0 marks entries exported by name only, so it must not match them here.
    if (byOrdinal && ordinal == 0) return;
    for (uint32_t i = 0; i < m.exports->count; ++i) {
      const KvExport& e = m.exports->entries[i];
      if (byOrdinal ? e.ordinal == ordinal : (e.name && std::strcmp(e.name, lpProcName) == 0)) {
        found = e.address;
        return;
      }
    }
  });
  // Separates a bad handle (126) from an entry that is missing or belongs to a module not attached
  // (127).
  if (!known) error = ERROR_MOD_NOT_FOUND;
  if (!found) {
    ::SetLastError(error);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(const_cast<void*>(found));
}

KVAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  using namespace kv::loader;
  State& s = TheState();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  // The program is not reference counted, so freeing it succeeds and changes nothing.
  if (!hLibModule || reinterpret_cast<uintptr_t>(hLibModule) == kProgramHandle) return TRUE;
  auto it = s.modules.find(reinterpret_cast<uintptr_t>(hLibModule));
  if (it == s.modules.end() || it->second->unloading) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  Module* m = it->second.get();
  // Two loads of one file need two calls; only the second reaches 0 and unloads.
  if (--m->refs == 0) {
    m->unloading = true;
    Unload(s, m);
  }
  return TRUE;
}

KVAPI DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string name;
  if (!kv::loader::FileNameOf(hModule, &name)) return 0;
  return kv::loader::CopyOut(name, lpFilename, nSize);
}

KVAPI DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string name;
  if (!kv::loader::FileNameOf(hModule, &name)) return 0;
  // Converted before copying, so nSize and the result count UTF-16 units here, not bytes.
  return kv::loader::CopyOut(kv::Utf8ToWide(name), lpFilename, nSize);
}

// There are no thread calls to switch off, so the handle is not looked at.
KVAPI BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) { return TRUE; }

namespace kv {

// Copies the path under the lock, so the result outlives the module.
std::string ModuleNativePath(HMODULE module) {
  std::string path;
  loader::WithModule(module, [&](loader::Module& m) { path = m.nativePath; });
  return path;
}

}  // namespace kv
