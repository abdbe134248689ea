// Resources of loaded modules: the compiled KvModuleResources table of each
// module, read by number of type and id.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/kvconvert.h"
#include "platform/base/kvendian.h"
#include "platform/base/kvstrings.h"
#include "platform/modules/kvmodules.h"
#include "platform/modules/kvmodules_control.h"
#include "platform/modules/loader_internal.h"

namespace {

// A resource name or type: MAKEINTRESOURCE(n) or "#n". Other strings name
// nothing in our tables.
std::optional<uint32_t> NumberOf(const char* name) {
  // A pointer value below 0x10000 is itself the number and no address, so this test has to come
  // before name[0] is read.
  if (IS_INTRESOURCE(name)) return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
  // Asking for a digit right after "#" refuses "#" alone, and also "#-1" and "# 5", which strtoul
  // would otherwise accept.
  if (name[0] != '#' || name[1] < '0' || name[1] > '9') return std::nullopt;
  char* end = nullptr;
  unsigned long v = std::strtoul(name + 1, &end, 10);
  // The digits must reach the end of the string and fit 16 bits, so "#12x" and "#65536" give no
  // number.
  if (*end || v > 0xFFFF) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::optional<uint32_t> NumberOf(const WCHAR* name) {
  if (IS_INTRESOURCE(name)) return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
  return NumberOf(kv::WideToUtf8(name).c_str());
}

// Scans the table in order and returns the first match. On failure *error tells whether the type
// occurs at all: if some entry has it, only the id was wrong. On success *error is left as it was.
const KvResource* Find(const KvResourceTable* table, uint32_t type, uint32_t id, DWORD* error) {
  if (!table || table->count == 0) {
    *error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return nullptr;
  }
  bool typeSeen = false;
  for (uint32_t i = 0; i < table->count; ++i) {
    const KvResource& r = table->entries[i];
    if (r.type != type) continue;
    typeSeen = true;
    if (r.id == id) return &r;
  }
  *error = typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
  return nullptr;
}

// Takes the type first, and a bad type is reported before a bad id. The error starts as
// ERROR_MOD_NOT_FOUND and keeps that value when WithModule finds no module and never runs the
// lambda.
HRSRC FindNumbered(HMODULE hModule, std::optional<uint32_t> type, std::optional<uint32_t> id) {
  const KvResource* found = nullptr;
  DWORD error = ERROR_MOD_NOT_FOUND;
  kv::loader::WithModule(hModule, [&](kv::loader::Module& m) {
    if (!type) {
      error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    } else if (!id) {
      error = ERROR_RESOURCE_NAME_NOT_FOUND;
    } else {
      found = Find(m.resources, *type, *id, &error);
    }
  });
  if (!found) {
    ::SetLastError(error);
    return nullptr;
  }
  // The handle is the address of the table entry, so nothing is allocated and finding the same
  // resource twice gives equal handles.
  return reinterpret_cast<HRSRC>(const_cast<KvResource*>(found));
}

// The entry a resource handle stands for, when it belongs to the module.
const KvResource* Entry(HMODULE hModule, HRSRC hResInfo) {
  const KvResource* entry = nullptr;
  const auto* wanted = reinterpret_cast<const KvResource*>(hResInfo);
  kv::loader::WithModule(hModule, [&](kv::loader::Module& m) {
    if (!m.resources || !wanted) return;
    // The handle is only compared with the addresses of the module's own entries and not read
    // through, so one taken from another module is refused without touching its memory.
    for (uint32_t i = 0; i < m.resources->count; ++i) {
      if (&m.resources->entries[i] == wanted) entry = wanted;
    }
  });
  if (!entry) ::SetLastError(ERROR_INVALID_HANDLE);
  return entry;
}

// String uID of a module's string tables: its UTF-16 text inside the
// resource (not terminated) and its length; false when missing.
bool FindString(HINSTANCE hInstance, UINT uID, const unsigned char** text, size_t* length) {
  uint32_t size = 0;
  // A block holds 16 strings and blocks count from 1: uID 17 is in block (17 >> 4) + 1 = 2, at
  // index 17 & 15 = 1.
  const uint32_t block = (uID >> 4) + 1;
  const unsigned char* data = kv::FindModuleResource(hInstance, 6, block, &size);
  if (!data) {
    ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  kv::ByteReader reader(data, size);
  // Each string is a 16-bit length followed by that many code units, with no terminator. To reach
  // index 1, one length is read and twice that many bytes are skipped. An unused slot has length 0
  // and counts as found, with empty text.
  for (UINT index = 0; index < (uID & 15); ++index) reader.Skip(size_t{reader.LE16()} * 2);
  size_t n = reader.LE16();
  // The stated length must fit in what is left of the block, or the callers would copy from beyond
  // the resource.
  if (!reader.ok() || reader.remaining() < n * 2) {
    ::SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  *text = reader.here();
  *length = n;
  return true;
}

// The Western code page for the code units 0x80 to 0x9F.
char ToWestern(char16_t c) {
  // Entry i is the code unit of byte 0x80 + i, and 0 marks a byte without one. So 0x20AC becomes
  // 0x80, while 0x2603 is not in the table and becomes '?'.
  static const char16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] && kHigh[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

// Null is refused before any number is read. MAKEINTRESOURCE(0) is a null pointer too, so it ends
// here, whereas "#0" goes on to the search.
KVAPI HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  if (!lpName || !lpType) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return FindNumbered(hModule, NumberOf(lpType), NumberOf(lpName));
}

KVAPI HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  if (!lpName || !lpType) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return FindNumbered(hModule, NumberOf(lpType), NumberOf(lpName));
}

KVAPI HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage) {
  // Our resources are language-neutral: every language finds them.
  return FindResourceA(hModule, lpName, lpType);
}

// A size of 0 can mean an empty resource or a refused handle; only for the latter does Entry set
// the last error.
KVAPI DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  const KvResource* r = Entry(hModule, hResInfo);
  return r ? r->size : 0;
}

// Returns the address of the data inside the module, not a copy. That is why LockResource can hand
// it back unchanged and FreeResource has nothing to release.
KVAPI HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
  const KvResource* r = Entry(hModule, hResInfo);
  return r ? const_cast<unsigned char*>(r->data) : nullptr;
}

KVAPI LPVOID WINAPI LockResource(HGLOBAL hResData) { return hResData; }

KVAPI BOOL WINAPI FreeResource(HGLOBAL hResData) { return FALSE; }

KVAPI int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const unsigned char* text = nullptr;
  size_t length = 0;
  if (!FindString(hInstance, uID, &text, &length)) {
    // A missing string still leaves an empty, terminated buffer, provided there is room for the
    // terminator.
    if (cchBufferMax > 0) lpBuffer[0] = 0;
    return 0;
  }
  if (cchBufferMax == 0) {
    // The caller gets a pointer to the read-only string itself.
    const void* p = text;
    // With size 0, lpBuffer is really the address of a pointer variable, so the pointer's bytes
    // are stored there. The text has no terminator, and the caller has to rely on the returned
    // length.
    std::memcpy(lpBuffer, &p, sizeof p);
    return static_cast<int>(length);
  }
  // Keeps one place for the terminator: 18 characters into a buffer of 6 give n = 5.
  size_t n = length < static_cast<size_t>(cchBufferMax) ? length : static_cast<size_t>(cchBufferMax) - 1;
  for (size_t i = 0; i < n; ++i) lpBuffer[i] = kv::LoadLE16(text + 2 * i);
  lpBuffer[n] = 0;
  return static_cast<int>(n);
}

KVAPI int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  // Unlike the wide form, size 0 is refused here, so lpBuffer[0] can be written on each path
  // below.
  if (!lpBuffer || cchBufferMax <= 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const unsigned char* text = nullptr;
  size_t length = 0;
  if (!FindString(hInstance, uID, &text, &length)) {
    lpBuffer[0] = 0;
    return 0;
  }
  size_t n = length < static_cast<size_t>(cchBufferMax) ? length : static_cast<size_t>(cchBufferMax) - 1;
  for (size_t i = 0; i < n; ++i) lpBuffer[i] = ToWestern(kv::LoadLE16(text + 2 * i));
  lpBuffer[n] = 0;
  return static_cast<int>(n);
}

namespace kv {

const unsigned char* FindModuleResource(HMODULE module, uint32_t type, uint32_t id, uint32_t* size) {
  const KvResource* found = nullptr;
  DWORD error = ERROR_MOD_NOT_FOUND;
  loader::WithModule(module, [&](loader::Module& m) { found = Find(m.resources, type, id, &error); });
  // The size is written on failure too, as 0, so a caller never keeps an old value. A null size is
  // allowed.
  if (size) *size = found ? found->size : 0;
  if (!found) ::SetLastError(error);
  return found ? found->data : nullptr;
}

// Null means either that the handle is not a loaded module or that the module has no table; no
// error is set here to tell them apart.
const KvResourceTable* ModuleResources(HMODULE module) {
  const KvResourceTable* table = nullptr;
  loader::WithModule(module, [&](loader::Module& m) { table = m.resources; });
  return table;
}

}  // namespace kv
