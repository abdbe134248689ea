// The watermark file of a printer driver: reading and writing it, its
// creation and renewal for the user's language, one record's name and
// bitmap, and the thumbnail of the current mark with its renewal through the
// watermark library. Every user may write the file, so its counts are
// believed only as far as the file holds records, every text field is read
// within its bounds and every thumbnail is checked against its own size.
#include <algorithm>
#include <cstring>

#include "common/wmfile/kvwmfile.h"
#include "ui/services/kvgeometry_internal.h"
#include "ui/services/kvuisvc.h"

namespace {

constexpr int kRecords = KV_WATERMARK_RECORDS;
constexpr DWORD kRecordBytes = KV_WATERMARK_RECORD_SIZE;
constexpr DWORD kAllRecordBytes = kRecords * kRecordBytes;

void ReadError(const char* text) { MessageBoxA(nullptr, text, "Read Error", MB_OK); }

// A text field as a terminated string in `out` (at most size - 1 bytes).
void FieldCopy(char* out, size_t size, const char* field, size_t fieldSize) {
  if (!out || !size) return;
  size_t n = std::min(strnlen(field, fieldSize), size - 1);
  std::memcpy(out, field, n);
  out[n] = '\0';
}

void SetText(char* field, size_t fieldSize, const char* text) {
  std::memset(field, 0, fieldSize);
  if (text) std::memcpy(field, text, std::min(std::strlen(text), fieldSize - 1));
}

// The records a file of `bytes` holds whole, and the counts its header may
// claim: built-in ones first, all of them within those records.
void ClampCounts(PTR_WMHEADER_99* h, DWORD bytes) {
  DWORD held = bytes > KV_WATERMARK_HEADER_SIZE ? (bytes - KV_WATERMARK_HEADER_SIZE) / kRecordBytes : 0;
  held = std::min<DWORD>(held, kRecords);
  // The header is packed: its fields are read by value, never bound.
  const DWORD claimedBuiltIn = h->BuiltInCount, claimedUsers = h->UserCount;
  const DWORD builtIn = std::min(claimedBuiltIn, held);
  h->BuiltInCount = builtIn;
  h->UserCount = std::min(claimedUsers, held - builtIn);
}

HANDLE OpenWat(const char* path, DWORD access) {
  return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool WriteAll(HANDLE file, const void* data, DWORD size) {
  DWORD done = 0;
  return WriteFile(file, data, size, &done, nullptr) && done == size;
}

// The watermark library's readers, bound for one operation.
struct MarkLibrary {
  HMODULE module = nullptr;
  PFN_ReadDib readDib = nullptr;
  PFN_CreateSmallDIB createSmall = nullptr;

  explicit MarkLibrary(HANDLE printer) {
    module = KVLoadWatermarkLibrary(printer);
    if (!module) return;
    readDib = reinterpret_cast<PFN_ReadDib>(GetProcAddress(module, "ReadDib"));
    createSmall = reinterpret_cast<PFN_CreateSmallDIB>(GetProcAddress(module, "CreateSmallDIB"));
  }
  ~MarkLibrary() {
    if (module) FreeLibrary(module);
  }
  MarkLibrary(const MarkLibrary&) = delete;
  MarkLibrary& operator=(const MarkLibrary&) = delete;
  bool Ready() const { return readDib && createSmall; }
};

// The thumbnail's depth: 8 bits for the user's own bitmaps, 1 for built-in
// and text marks.
INT ThumbBits(const tagWATERSET& r, int index, int builtIn) { return index >= builtIn && r.IsBitmap ? 8 : 1; }

// Makes the record's thumbnail from its source bitmap in `folder` and stores
// its path in the record; false when the bitmap cannot be read.
bool MakeThumbnail(const MarkLibrary& lib, HWND window, tagWATERSET& r, INT bits, const char* folder) {
  if (!lib.Ready()) return false;
  char source[sizeof r.Source + 1];
  FieldCopy(source, sizeof source, r.Source, sizeof r.Source);
  LPBITMAPINFOHEADER dib = nullptr;
  DWORD size = 0;
  if (!source[0] || lib.readDib(source, &dib, &size) != WMDIB_OK || !dib) return false;
  char path[KV_PATH_MAX] = {};
  lib.createSmall(window, dib, bits, path, source, FALSE, folder);
  KVUIFree(dib);
  path[KV_PATH_MAX - 1] = '\0';
  SetText(r.Thumb, sizeof r.Thumb, path);
  return path[0] != '\0';
}

// The driver files folder of the devmode's driver (or else the printer's).
bool FilesFolder(const tagKVDEVMODE* dm, HANDLE printer, char* folder) {
  char driver[256] = {};
  if (!(dm && KVDevmodeDriverName(dm, driver) && driver[0]) && !GetModelName(printer, driver)) return false;
  return GetKVFilesPath(driver, folder) != 0;
}

// The header and the records of the file (records it does not hold whole
// are zero), the counts clamped to those records. `whole` tells whether the
// file was complete and its counts needed no clamping.
bool ReadWat(const char* path, PTR_WMHEADER_99* header, tagWATERSET* records, bool* whole, INT* heldCount) {
  if (!path || !header || !records) return false;
  std::memset(records, 0, kAllRecordBytes);
  HANDLE file = OpenWat(path, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0, more = 0;
  const bool ok = ReadFile(file, header, sizeof *header, &done, nullptr) && done == sizeof *header;
  if (ok) {
    ReadFile(file, records, kAllRecordBytes, &more, nullptr);
    // A record cut short is not read at all.
    const DWORD held = more / kRecordBytes * kRecordBytes;
    std::memset(reinterpret_cast<BYTE*>(records) + held, 0, kAllRecordBytes - held);
    const PTR_WMHEADER_99 claimed = *header;
    ClampCounts(header, done + held);
    if (heldCount) *heldCount = static_cast<INT>(held / kRecordBytes);
    if (whole)
      *whole = held == kAllRecordBytes && claimed.BuiltInCount == header->BuiltInCount &&
               claimed.UserCount == header->UserCount;
  }
  CloseHandle(file);
  return ok;
}

// Cuts a text to at most `max` bytes without splitting a double-byte
// character.
void CutText(char* text, size_t max) {
  size_t end = std::strlen(text);
  while (end > max) {
    end = static_cast<size_t>(CharPrevA(text, text + end) - text);
    text[end] = '\0';
  }
}

// A thumbnail file: "BM", the header's offset 14 (the bitmap header, not the
// pixels) and bfSize - 14 bytes of a packed DIB whose header, colour table
// and pixel rows all lie inside those bytes. A moveable block of the DIB, or
// null.
void* ReadThumbnail(const char* path, INT* size) {
  DWORD bytes = 0;
  HANDLE file = kv::wm::OpenThumbnail(path, &bytes);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  void* dib = nullptr;
  if (bytes >= sizeof(BITMAPINFOHEADER)) {
    DWORD done = 0;
    dib = KVUIAlloc(bytes);
    if (dib && (!ReadFile(file, dib, bytes, &done, nullptr) || done != bytes || !KVCheckPackedDib(dib, bytes))) {
      KVUIFree(dib);
      dib = nullptr;
    }
    if (dib) *size = static_cast<INT>(bytes);
  }
  CloseHandle(file);
  return dib;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading and writing.

void KVWatName(const tagWATERSET& record, char* out, size_t size) {
  FieldCopy(out, size, record.Name, sizeof record.Name);
}

void KVSetWatName(tagWATERSET& record, const char* name) {
  // Cut on a character boundary of the whole name.
  char cut[256] = {};
  if (name) {
    std::memcpy(cut, name, std::min(std::strlen(name), sizeof cut - 1));
    CutText(cut, KV_WATERMARK_NAME_MAX);
  }
  SetText(record.Name, sizeof record.Name, cut);
}

void KVWatSource(const tagWATERSET& record, char* out, size_t size) {
  FieldCopy(out, size, record.Source, sizeof record.Source);
}

INT KVReadWatFile(LPCSTR path, PTR_WMHEADER_99* header, tagWATERSET* records, INT* held) {
  if (held) *held = 0;
  return ReadWat(path, header, records, nullptr, held) ? 1 : 0;
}

tagWATERSET* KVLoadWatRecords(LPCSTR path, PTR_WMHEADER_99* header, INT* held) {
  auto* records = static_cast<tagWATERSET*>(KVUIAlloc(kAllRecordBytes));
  if (records && !KVReadWatFile(path, header, records, held)) {
    KVUIFree(records);
    records = nullptr;
  }
  return records;
}

INT KVWriteWatFile(LPCSTR path, const PTR_WMHEADER_99* header, const tagWATERSET* records, INT count) {
  if (!path || !records) return 0;
  count = std::clamp(count, 0, kRecords);
  HANDLE file = OpenWat(path, GENERIC_WRITE);
  if (file == INVALID_HANDLE_VALUE) return 0;
  bool ok = header ? WriteAll(file, header, sizeof *header)
                   : SetFilePointer(file, KV_WATERMARK_HEADER_SIZE, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
  ok = ok && WriteAll(file, records, static_cast<DWORD>(count) * kRecordBytes);
  CloseHandle(file);
  return ok ? 1 : 0;
}

HMODULE KVLoadWatermarkLibrary(HANDLE printer) {
  char path[KV_PATH_MAX];
  if (!Get_WatSetDialogName(printer, path)) return nullptr;
  return LoadLibraryA(path);
}

INT KVCheckPackedDib(const void* dib, SIZE_T bytes) {
  if (!dib || bytes < sizeof(BITMAPINFOHEADER)) return 0;
  const BYTE* b = static_cast<const BYTE*>(dib);
  const DWORD headerSize = kv::LoadLE32(b);
  const int32_t width = static_cast<int32_t>(kv::LoadLE32(b + 4));
  const int32_t height = static_cast<int32_t>(kv::LoadLE32(b + 8));
  const WORD bits = kv::LoadLE16(b + 14);
  const DWORD compression = kv::LoadLE32(b + 16);
  const DWORD used = kv::LoadLE32(b + 32);
  if (headerSize != sizeof(BITMAPINFOHEADER) || compression != BI_RGB) return 0;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return 0;
  if (width <= 0 || width > 32767 || height == 0 || height < -32767 || height > 32767) return 0;
  if (bits <= 8 && used > (1u << bits)) return 0;
  const uint64_t stride = (uint64_t{bits} * static_cast<uint64_t>(width) + 31) / 32 * 4;
  const uint64_t need = uint64_t{headerSize} + PaletteSize(dib) + stride * static_cast<uint64_t>(std::abs(height));
  return need <= bytes ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The file of a property sheet.

INT InitWatData(HWND window, tagKVDEVMODE* devmode, tagUIInstanceInfo* data) {
  if (!data) return 0;
  char path[KV_PATH_MAX];
  if (!Get_WATName2(data->printer, path)) return 0;
  const int builtIn = data->watModelMarks ? std::clamp(data->watModelMarkCount, 0, kRecords) : 0;
  auto* fresh = static_cast<tagWATERSET*>(KVUIAlloc(kAllRecordBytes));
  auto* old = static_cast<tagWATERSET*>(KVUIAlloc(kAllRecordBytes));
  if (!fresh || !old) {
    KVUIFree(fresh);
    KVUIFree(old);
    return 0;
  }
  // The built-in records for the user's language.
  for (int i = 0; i < builtIn; ++i) {
    tagWATERSET& r = fresh[i];
    char name[KV_WATERMARK_NAME_MAX + 1], bitmap[sizeof r.Source + 1];
    KVWatName(data->watModelMarks[i], name, sizeof name);
    KVWatSource(data->watModelMarks[i], bitmap, sizeof bitmap);
    KVSetWatName(r, name);
    SetText(r.Source, sizeof r.Source, bitmap);
    char driver[256] = {}, thumb[KV_PATH_MAX] = {};
    if ((devmode && KVDevmodeDriverName(devmode, driver) && driver[0]) || GetModelName(data->printer, driver))
      KV_MakeSWBFileName(driver, thumb, bitmap);
    SetText(r.Thumb, sizeof r.Thumb, thumb);
    SetDefEXWatData(fresh, devmode, data, i, FALSE);
  }
  const WORD lang = GetUserDefaultLangID();
  PTR_WMHEADER_99 header{};
  bool write = true;
  bool whole = false;
  if (!ReadWat(path, &header, old, &whole, nullptr)) {
    // A new file (or one too short for its header, made again).
    KVInitFile(path);
    header = PTR_WMHEADER_99{lang, KV_WATERMARK_VERSION, static_cast<DWORD>(builtIn), 0,
                             data->datHeader ? data->datHeader->watermarkLimit : 0u};
  } else if (header.LangId == lang) {
    // Up to date; a damaged file is written again whole with what it holds.
    std::memcpy(fresh, old, kAllRecordBytes);
    write = !whole;
  } else {
    // Another language: new built-in records, the user's own behind them.
    const int users = std::min(static_cast<int>(header.UserCount), kRecords - builtIn);
    for (int k = 0; k < users; ++k) {
      fresh[builtIn + k] = old[header.BuiltInCount + k];
      fresh[builtIn + k].Index = static_cast<SHORT>(builtIn + k);
    }
    header = PTR_WMHEADER_99{lang, header.Version, static_cast<DWORD>(builtIn), static_cast<DWORD>(users),
                             header.DatWord};
  }
  INT result = 1;
  if (write) {
    // The built-in marks get their thumbnails at once.
    char folder[KV_PATH_MAX];
    if (FilesFolder(devmode, data->printer, folder)) {
      MarkLibrary lib(data->printer);
      for (int i = 0; i < static_cast<int>(header.BuiltInCount); ++i) {
        char thumb[sizeof fresh[i].Thumb + 1];
        FieldCopy(thumb, sizeof thumb, fresh[i].Thumb, sizeof fresh[i].Thumb);
        if (GetFileAttributesA(thumb) == INVALID_FILE_ATTRIBUTES) MakeThumbnail(lib, window, fresh[i], 1, folder);
      }
    }
    result = KVWriteWatFile(path, &header, fresh, kRecords);
  }
  if (result) {
    data->watBuiltInCount = static_cast<INT>(header.BuiltInCount);
    data->watUserCount = static_cast<INT>(header.UserCount);
    data->watTotalCount = data->watBuiltInCount + data->watUserCount;
  }
  KVUIFree(fresh);
  KVUIFree(old);
  return result;
}

INT LoadWatMark(INT index, LPSTR name, LPSTR bitmapPath, tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* data,
                HANDLE printer) {
  if (name) name[0] = '\0';
  if (bitmapPath) bitmapPath[0] = '\0';
  char path[KV_PATH_MAX];
  PTR_WMHEADER_99 header{};
  tagWATERSET* records = nullptr;
  if (Get_WATName2(printer, path)) records = KVLoadWatRecords(path, &header);
  if (!records) {
    ReadError("Open Error For Read .Wat");
    return 0;
  }
  const int total = static_cast<int>(header.BuiltInCount + header.UserCount);
  if (data) {
    data->watBuiltInCount = static_cast<INT>(header.BuiltInCount);
    data->watUserCount = static_cast<INT>(header.UserCount);
    data->watTotalCount = total;
  }
  INT found = 0;
  if (index >= 0 && index < total) {
    if (name) KVWatName(records[index], name, 72);
    if (bitmapPath) KVWatSource(records[index], bitmapPath, KV_PATH_MAX);
    found = 1;
  }
  KVUIFree(records);
  return found;
}

INT LoadExData(INT index, tagKVDEVMODE* dm, tagUIInstanceInfo* data, HANDLE printer) {
  if (!dm) return 0;
  char path[KV_PATH_MAX];
  PTR_WMHEADER_99 header{};
  tagWATERSET* records = nullptr;
  if (Get_WATName2(printer, path)) records = KVLoadWatRecords(path, &header);
  if (!records) {
    if (data) data->watRecords = nullptr;
    ReadError("Open Error For Read .Wat");
    return 0;
  }
  INT ok = 0;
  if (index >= 0 && index < kRecords) {
    const tagWATERSET& rec = records[index];
    dm->wmFlags = KVWatFlagsWithKind(static_cast<WORD>(rec.Flags), rec.IsBitmap != 0);
    dm->wmDensity = static_cast<WORD>(rec.Density);
    dm->wmSize = static_cast<WORD>(rec.Size);
    std::memcpy(dm->wmColor, rec.Color, 3);
    ok = 1;
  }
  KVUIFree(records);
  return ok;
}

WORD KVWatFlagsWithKind(WORD flags, BOOL bitmap) {
  return bitmap ? static_cast<WORD>((flags | 4) & ~2u) : static_cast<WORD>((flags | 2) & ~4u);
}

// ---------------------------------------------------------------------------
// Thumbnails.

INT UpdateSmallDib(HWND window, tagWATERSET* records, INT index, tagKVDEVMODE* devmode, INT builtInCount,
                   HANDLE printer) {
  if (!records || index < 0 || index >= kRecords) return 0;
  char folder[KV_PATH_MAX], path[KV_PATH_MAX];
  if (!FilesFolder(devmode, printer, folder) || !Get_WATName2(printer, path)) return 0;
  MarkLibrary lib(printer);
  if (!lib.Ready()) return 1;
  if (!MakeThumbnail(lib, window, records[index], ThumbBits(records[index], index, builtInCount), folder)) return 0;
  if (!KVWriteWatFile(path, nullptr, records, kRecords)) {
    ReadError("Open Error For Read .Wat");
    return 0;
  }
  return 1;
}

void KVFreeWatThumbnail(tagUIInstanceInfo* data) {
  if (!data) return;
  KVUIFree(data->watDib);
  KVUIFree(data->watDibSource);
  data->watDib = data->watDibSource = nullptr;
  data->watDibSize = 0;
}

INT LoadWatMarkWithDib(HWND window, INT index, LPSTR name, LPSTR bitmapPath, tagKVDEVMODE* devmode,
                       tagUIInstanceInfo* data) {
  if (name) name[0] = '\0';
  if (bitmapPath) bitmapPath[0] = '\0';
  if (!data) return 0;
  KVFreeWatThumbnail(data);
  char path[KV_PATH_MAX];
  PTR_WMHEADER_99 header{};
  tagWATERSET* records = nullptr;
  if (Get_WATName2(data->printer, path)) records = KVLoadWatRecords(path, &header);
  if (!records) {
    ReadError("Open File Error : Wat File");
    return 0;
  }
  const int builtIn = static_cast<int>(header.BuiltInCount);
  const int total = builtIn + static_cast<int>(header.UserCount);
  data->watBuiltInCount = builtIn;
  data->watUserCount = static_cast<INT>(header.UserCount);
  data->watTotalCount = total;
  INT result = 0;
  if (index >= 0 && index < total) {
    tagWATERSET& r = records[index];
    char source[sizeof r.Source + 1];
    KVWatSource(r, source, sizeof source);
    kv::wm::Stamp stamp;
    if (kv::wm::ReadStamp(source, &stamp)) {
      // A bitmap changed since its thumbnail was made gets a new one.
      if (kv::wm::RenewStamp(r, stamp)) UpdateSmallDib(window, records, index, devmode, builtIn, data->printer);
      if (name) KVWatName(r, name, 72);
      if (bitmapPath) KVWatSource(r, bitmapPath, KV_PATH_MAX);
      char thumb[sizeof r.Thumb + 1];
      FieldCopy(thumb, sizeof thumb, r.Thumb, sizeof r.Thumb);
      if (GetFileAttributesA(thumb) == INVALID_FILE_ATTRIBUTES) {
        char folder[KV_PATH_MAX];
        MarkLibrary lib(data->printer);
        if (FilesFolder(devmode, data->printer, folder) &&
            MakeThumbnail(lib, window, r, ThumbBits(r, index, builtIn), folder))
          KVWriteWatFile(path, nullptr, records, kRecords);
        FieldCopy(thumb, sizeof thumb, r.Thumb, sizeof r.Thumb);
      }
      INT bytes = 0;
      void* dib = ReadThumbnail(thumb, &bytes);
      void* copy = dib ? KVUIAlloc(static_cast<SIZE_T>(bytes)) : nullptr;
      if (copy) {
        std::memcpy(copy, dib, static_cast<size_t>(bytes));
        data->watDibSource = dib;
        data->watDib = copy;
        data->watDibSize = bytes;
        result = 1;
      } else {
        KVUIFree(dib);
      }
    }
  }
  KVUIFree(records);
  return result;
}
