// Module loading and resources.
//
// A module is a shared object (`kvrec.so`, no `lib` prefix) that exports one
// C symbol, `KvModuleExports`, listing its entry points by ordinal and name,
// and optionally `KvModuleResources`, its compiled resources. Modules are
// loaded by their Windows path, which maps onto the root folder.
//
// Entry point of a module: the entry of its export table with neither an
// ordinal nor a name (KV_EXPORT_ENTRYPOINT: the library's entry point, which
// GetProcAddress never finds), else an entry named "DllMain". It is called
// as `BOOL DllMain(HINSTANCE, DWORD reason, LPVOID)`
// with DLL_PROCESS_ATTACH after a load and DLL_PROCESS_DETACH before the
// unload at the last FreeLibrary; a FALSE answer to the attach call fails the
// load with ERROR_DLL_INIT_FAILED. Thread attach and detach calls are never
// made. A module loaded only as a data file is not attached.
#pragma once

#include <cstdint>

#include "platform/base/kvbase.h"

// ---------------------------------------------------------------------------
// The tables a module exports.

extern "C" {

// One entry point: ordinal 0 = by name only; name null = by ordinal only.
struct KvExport {
  uint32_t ordinal;
  const char* name;
  const void* address;
};
struct KvExportTable {
  uint32_t count;
  const KvExport* entries;
};

// One resource: numeric type and id, and its bytes.
struct KvResource {
  uint32_t type;
  uint32_t id;
  uint32_t size;
  const unsigned char* data;
};
struct KvResourceTable {
  uint32_t count;
  const KvResource* entries;
};

}  // extern "C"

#define KV_MODULE_SYMBOL extern "C" __attribute__((visibility("default")))

// The export definition of a module, in its one export source:
//   KV_EXPORT_TABLE(KV_EXPORT_ENTRY(1, KvEnable), KV_EXPORT_NAMED(DllMain));
#define KV_EXPORT_TABLE(...)                                                   \
  static const KvExport kvModuleExportEntries[] = {__VA_ARGS__};               \
  KV_MODULE_SYMBOL const KvExportTable KvModuleExports = {                     \
      static_cast<uint32_t>(sizeof(kvModuleExportEntries) / sizeof(KvExport)), \
      kvModuleExportEntries}
// A module with no entry points at all (resources only).
#define KV_EXPORT_TABLE_EMPTY() \
  KV_MODULE_SYMBOL const KvExportTable KvModuleExports = {0, nullptr}

// Entry by ordinal and name, by name only, by ordinal only.
#define KV_EXPORT_ENTRY(ordinal, function) \
  KvExport { (ordinal), #function, reinterpret_cast<const void*>(&(function)) }
#define KV_EXPORT_NAMED(function) \
  KvExport { 0, #function, reinterpret_cast<const void*>(&(function)) }
#define KV_EXPORT_ORDINAL(ordinal, function) \
  KvExport { (ordinal), nullptr, reinterpret_cast<const void*>(&(function)) }
// The library's entry point, which is no export.
#define KV_EXPORT_ENTRYPOINT(function) \
  KvExport { 0, nullptr, reinterpret_cast<const void*>(&(function)) }

// ---------------------------------------------------------------------------
// Library loading.

// A generic entry point, cast by the caller to the entry's real type. It is
// `void (*)(void)` so that such casts compile cleanly with -Wextra (compilers
// treat that type as matching every function type).
#ifndef KV_FARPROC_DEFINED
#define KV_FARPROC_DEFINED
typedef void(WINAPI* FARPROC)(void);
typedef void(WINAPI* NEARPROC)(void);
typedef void(WINAPI* PROC)(void);
#endif

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040

#ifndef ERROR_DLL_INIT_FAILED
#define ERROR_DLL_INIT_FAILED 1114L
#endif

typedef BOOL(WINAPI* KV_DLLMAIN)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

// Loads a module by Windows path. A bare file name is looked for in the
// program's folder (when it lies in the root), C:\Windows\System32,
// C:\Windows, then the current directory. Loading a
// file that is loaded already returns the same module and counts a
// reference. Errors: 126 not found, 193 not a module, 127 a symbol it needs
// is missing, 87 bad arguments, 1114 its entry point refused.
KVAPI HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
KVAPI HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
// hFile must be null. LOAD_LIBRARY_AS_DATAFILE (and its exclusive and image
// resource forms) and DONT_RESOLVE_DLL_REFERENCES skip the entry point; the
// resources of such a module are readable, its entries are not found.
KVAPI HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
KVAPI HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// Finds a loaded module by full path or by file name; never loads. A null
// name gives the program.
KVAPI HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
KVAPI HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
// By name, or by ordinal with MAKEINTRESOURCE(n). 127 when unknown.
KVAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
KVAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// Windows path of a module; a null module gives the program. Returns the
// length copied; a short buffer is filled, terminated, and gives nSize with
// ERROR_INSUFFICIENT_BUFFER. A program outside the root is named
// C:\<file name>.
KVAPI DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
KVAPI DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
KVAPI BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

// ---------------------------------------------------------------------------
// Resources.

#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_FONTDIR MAKEINTRESOURCEA(7)
#define RT_FONT MAKEINTRESOURCEA(8)
#define RT_ACCELERATOR MAKEINTRESOURCEA(9)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEA(11)
#define RT_VERSION MAKEINTRESOURCEA(16)

// Resource names and types are numbers (MAKEINTRESOURCE(n)) or "#n" strings.
KVAPI HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
KVAPI HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
KVAPI HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage);
KVAPI DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
// The resource's bytes stay valid while the module is loaded.
KVAPI HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
KVAPI LPVOID WINAPI LockResource(HGLOBAL hResData);
KVAPI BOOL WINAPI FreeResource(HGLOBAL hResData);
// String tables: block uID / 16 + 1 of type RT_STRING holds 16 length-
// prefixed UTF-16 strings. Returns the length copied (truncated to the
// buffer, always terminated), 0 when the string is missing or empty.
// LoadStringW with cchBufferMax 0 stores a pointer to the read-only string
// in lpBuffer and returns its length. LoadStringA gives the Western code
// page (1252); characters outside it become '?'.
KVAPI int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
KVAPI int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
