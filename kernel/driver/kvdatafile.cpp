// The kernel section of the printer data file and the resource module.
#include <cstring>

#include "common/kvcommon.h"
#include "common/kvengcommon.h"
#include "kernel/driver/kvdrv.h"

namespace kvdrv {
namespace {

const char kSectionHeader[] = "[Kernel Mode Printer Driver Information]";
constexpr ULONG kSectionHeaderLength = sizeof kSectionHeader - 1;  // 40

const char* KeyName(int key) {
  switch (key) {
    case KVKEY_RESOURCE: return "ResourceModule";
    case KVKEY_IMAGEPAGE: return "ImagePageModule";
    case KVKEY_PRINTERPAGE: return "PrinterPageModule";
    case KVKEY_JOURNAL: return "JournalModule";
    case KVKEY_COMPRESS: return "CompressModule";
    case KVKEY_OUTPUT: return "OutputModule";
    case KVKEY_COLOR: return "ColorManageModule";
    case KVKEY_WATFILE: return "WatFileI";
    default: return nullptr;
  }
}

// True when the n bytes at text[at] equal s (the text may hold NULs).
bool MatchAt(const char* text, ULONG size, ULONG at, const char* s, ULONG n) {
  return at <= size && size - at >= n && std::memcmp(text + at, s, n) == 0;
}

// Position of the first line feed at or after `from` that is directly
// followed by s, or size when there is none.
ULONG FindLineStart(const char* text, ULONG size, ULONG from, const char* s, ULONG n) {
  for (ULONG i = from; i < size; ++i) {
    if (text[i] == '\n' && MatchAt(text, size, i + 1, s, n)) return i;
  }
  return size;
}

}  // namespace

PBYTE GetDataFile(HDEV hdev, ULONG* size, PWSTR dirOut, ULONG dirChars) {
  if (size) *size = 0;
  if (!dirOut || dirChars == 0) return nullptr;
  dirOut[0] = 0;
  LPWSTR name = EngGetPrinterDataFileName(hdev);
  if (!name) return nullptr;
  ULONG length = KVWStrlen(name) / 2;
  if (length >= dirChars) return nullptr;
  // The directory keeps its trailing backslash.
  ULONG cut = 0;
  for (ULONG i = 0; i < length; ++i)
    if (name[i] == u'\\' || name[i] == u'/') cut = i + 1;
  std::memcpy(dirOut, name, cut * sizeof(WCHAR));
  dirOut[cut] = 0;

  HANDLE module = EngLoadModule(name);
  if (!module) return nullptr;
  ULONG bytes = 0;
  PVOID view = EngMapModule(module, &bytes);
  PBYTE copy = nullptr;
  if (view && bytes < 0x7FFFFFFF) {
    copy = static_cast<PBYTE>(EngAllocMem(FL_ZERO_MEMORY, bytes + 1, KV_POOL_TAG));
    if (copy) {
      std::memcpy(copy, view, bytes);
      if (size) *size = bytes;
    }
  }
  EngFreeModule(module);
  return copy;
}

int GetModuleName(const char* text, ULONG size, int key, char* value, ULONG valueSize) {
  const char* keyName = KeyName(key);
  if (!text || !keyName || !value || valueSize == 0) return 0;
  value[0] = 0;
  const ULONG keyLength = static_cast<ULONG>(std::strlen(keyName));
  // The section header counts only at the start of a line after a line feed.
  ULONG header = FindLineStart(text, size, 0, kSectionHeader, kSectionHeaderLength);
  if (header >= size) return 0;
  // The first line after the header that begins with the key wins, whatever
  // section it stands in; a longer key that begins with it matches too.
  ULONG line = FindLineStart(text, size, header + 1 + kSectionHeaderLength, keyName, keyLength);
  if (line >= size) return 0;
  // One character after the key is skipped untested (normally '=').
  ULONG begin = line + 1 + keyLength + 1;
  if (begin > size) return 0;
  ULONG end = begin;
  while (end < size && text[end] != '\r' && text[end] != '\n') ++end;
  if (end - begin >= valueSize) return 0;
  std::memcpy(value, text + begin, end - begin);
  value[end - begin] = 0;
  return 1;
}

int KVGetModuleName(HDEV hdev, int key, PWSTR pathOut, ULONG pathChars) {
  ULONG size = 0;
  PBYTE text = GetDataFile(hdev, &size, pathOut, pathChars);
  if (!text) return 0;
  char value[16];
  int found = GetModuleName(reinterpret_cast<const char*>(text), size, key, value, sizeof value);
  EngFreeMem(text);
  if (!found || value[0] == 0) {
    pathOut[0] = 0;
    return 0;
  }
  PWSTR wide = KVMultiByteToUnicode(value);
  if (!wide) {
    pathOut[0] = 0;
    return 0;
  }
  ULONG dir = KVWStrlen(pathOut) / 2;
  ULONG add = KVWStrlen(wide) / 2;
  int ok = 0;
  if (dir + add < pathChars) {
    std::memcpy(pathOut + dir, wide, add * sizeof(WCHAR));
    pathOut[dir + add] = 0;
    ok = 1;
  } else {
    pathOut[0] = 0;
  }
  EngFreeMem(wide);
  return ok;
}

PVOID KVGetResource(HANDLE module, int id, int type, ULONG* sizeOut) {
  if (sizeOut) *sizeOut = 0;
  if (!module) return nullptr;
  ULONG size = 0;
  PVOID data = EngFindResource(module, id, type, &size);
  if (!data) return nullptr;
  if (type == KVRT_DEFDEVDATA && size < KV_DEFDEVDATA_SIZE) return nullptr;
  if (size >= 0x7FFFFFFF) return nullptr;
  // One spare zero byte after the copy keeps a string at its end terminated.
  PVOID copy = EngAllocMem(FL_ZERO_MEMORY, size + 1, KV_POOL_TAG);
  if (!copy) return nullptr;
  std::memcpy(copy, data, size);
  if (sizeOut) *sizeOut = size;
  return copy;
}

LONG KVGetPrinterID(HANDLE module, const char* modelName) {
  ULONG size = 0;
  PBYTE range = static_cast<PBYTE>(KVGetResource(module, KVRID_PRINTERIDRANGE, KVRT_PRINTERIDRANGE, &size));
  if (!range) return -1;
  if (size < 4) {
    EngFreeMem(range);
    return -1;
  }
  const ULONG first = kv::LoadLE16(range);
  const ULONG last = kv::LoadLE16(range + 2);
  EngFreeMem(range);
  LONG notFound = 0;
  const char* name = modelName ? modelName : "";
  for (ULONG id = first; id <= last; ++id) {
    ULONG recSize = 0;
    PBYTE rec = static_cast<PBYTE>(KVGetResource(module, static_cast<int>(id), KVRT_MODELREC, &recSize));
    if (!rec) {
      notFound = -1;
      continue;
    }
    // The name is compared inside the record only (the copy carries a spare
    // NUL behind the record).
    const bool match = recSize >= 11 && KVStrcmp(reinterpret_cast<PCSTR>(rec + 10), name) == 0;
    const LONG result = recSize >= 4 ? kv::LoadLE16(rec + 2) : 0;
    EngFreeMem(rec);
    if (match) return result;
  }
  return notFound;
}

ULONG_PTR KVGetPaperInfo(const BYTE* table, ULONG tableSize, WORD paperId, int request, ULONG resolution) {
  if (!table || tableSize < 6 || request < 0 || request > 6) return 0;
  constexpr ULONG kEntry = 34;
  ULONG count = kv::LoadLE32(table);
  const ULONG unit = kv::LoadLE16(table + 4);
  // The count is capped at the entries that the resource really holds.
  if (count > (tableSize - 6) / kEntry) count = (tableSize - 6) / kEntry;
  for (ULONG i = 0; i < count; ++i) {
    const BYTE* e = table + 6 + i * kEntry;
    if (kv::LoadLE16(e) != paperId) continue;
    switch (request) {
      case 0: return (static_cast<ULONG>(kv::LoadLE16(e + 6)) << 16) | kv::LoadLE16(e + 8);
      case 1: return kv::LoadLE16(e + 4);
      case 2: {
        if (unit == 0) return 0;
        ULONG w = (resolution * kv::LoadLE16(e + 10) / unit) & 0xFFFF;
        ULONG h = (resolution * kv::LoadLE16(e + 12) / unit) & 0xFFFF;
        return (w << 16) | h;
      }
      case 3: return reinterpret_cast<ULONG_PTR>(e + 14);
      case 4: return reinterpret_cast<ULONG_PTR>(e + 24);
      case 5: return reinterpret_cast<ULONG_PTR>(e);
      case 6: return kv::LoadLE16(e + 2);
    }
  }
  return 0;
}

int KVLoadString(HANDLE module, WORD id, PWSTR buffer, int size, int stringSet) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  ULONG full = id;
  if (stringSet == 0) full += 10000;  // the second string set
  ULONG tableSize = 0;
  PVOID table = module ? EngFindResource(module, static_cast<int>(full / 16 + 1), 6, &tableSize) : nullptr;
  if (!table) return 0;
  kv::ByteReader reader(static_cast<const uint8_t*>(table), tableSize);
  for (ULONG i = 0; i < full % 16; ++i) reader.Skip(size_t{reader.LE16()} * 2);
  size_t n = reader.LE16();
  if (!reader.ok() || reader.remaining() < n * 2) return 0;
  const uint8_t* text = reader.here();
  size_t copy = n < static_cast<size_t>(size - 1) ? n : static_cast<size_t>(size - 1);
  for (size_t i = 0; i < copy; ++i) buffer[i] = static_cast<WCHAR>(kv::LoadLE16(text + 2 * i));
  buffer[copy] = 0;
  return static_cast<int>(copy);
}

WORD KVGetPaperID(HANDLE module, const BYTE* table, ULONG tableSize, PCWSTR name, int stringSet) {
  if (!table || tableSize < 6 || !name) return 0;
  constexpr ULONG kEntry = 34;
  ULONG count = kv::LoadLE32(table);
  if (count > (tableSize - 6) / kEntry + 1) count = (tableSize - 6) / kEntry + 1;
  // The last entry of the table is not searched.
  for (ULONG i = 0; i + 1 < count; ++i) {
    const BYTE* e = table + 6 + i * kEntry;
    WCHAR text[64];
    KVLoadString(module, kv::LoadLE16(e + 4), text, 64, stringSet);
    if (KVWStrcmp(text, name) == 0) return kv::LoadLE16(e);
  }
  return 0;
}

int IsMotherLang(WORD languageId) {
  const WORD primary = languageId & 0x3FF;
  const WORD sub = languageId >> 10;
  switch (GETACP()) {
    case 932: return primary == 0x11;
    case 936: return primary == 4 && sub == 2;
    case 949: return primary == 0x12;
    case 950: return primary == 4 && sub == 1;
    default: return 0;
  }
}

}  // namespace kvdrv
