// The watermark file of a printer driver: its records, their default
// rectangles and bitmap shapes, reading one record, and the devmode's
// watermark fields from it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "ui/services/kvgeometry_internal.h"
#include "ui/services/kvuisvc.h"

namespace {

constexpr DWORD kRecordsBytes = KV_WATERMARK_RECORDS * KV_WATERMARK_RECORD_SIZE;

void ReadError(const char* text) { MessageBoxA(nullptr, text, "Read Error", MB_OK); }

bool ReadExact(HANDLE file, void* out, DWORD size) {
  DWORD done = 0;
  return ReadFile(file, out, size, &done, nullptr) && done == size;
}

// The header and the 30 records of the watermark file.
bool ReadWatFile(const char* path, PTR_WMHEADER_99* header, tagWATERSET* records) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = ReadExact(file, header, sizeof *header) && ReadExact(file, records, kRecordsBytes);
  CloseHandle(file);
  return ok;
}

bool WriteRecords(const char* path, const tagWATERSET* records) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  bool ok = SetFilePointer(file, KV_WATERMARK_HEADER_SIZE, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
            WriteFile(file, records, kRecordsBytes, &done, nullptr) && done == kRecordsBytes;
  CloseHandle(file);
  return ok;
}

// A text field of a record as a terminated string.
void CopyField(char* out, size_t outSize, const char* field, size_t fieldSize) {
  size_t n = strnlen(field, fieldSize);
  n = std::min(n, outSize - 1);
  std::memcpy(out, field, n);
  out[n] = '\0';
}

// Records are heap blocks: 30 of them are 24 kB.
struct Records {
  tagWATERSET* r = static_cast<tagWATERSET*>(std::calloc(KV_WATERMARK_RECORDS, sizeof(tagWATERSET)));
  ~Records() { std::free(r); }
  Records() = default;
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
};

WORD FlagsWithKind(WORD flags, bool bitmap) {
  return bitmap ? static_cast<WORD>((flags | 4) & ~2u) : static_cast<WORD>((flags | 2) & ~4u);
}

}  // namespace

INT KVInitFile(LPCSTR path) {
  if (!path) return 0;
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return 1;
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
  CloseHandle(file);
  return 1;
}

INT KV_MakeSWBFileName(LPCSTR driverName, LPSTR out, LPCSTR bitmapPath) {
  if (!driverName || !out || !bitmapPath) return 0;
  out[0] = '\0';
  char folder[KV_PATH_MAX];
  if (!GetKVFilesPath(driverName, folder)) return 0;
  const char* name = bitmapPath;
  for (const char* p = bitmapPath; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  size_t stem = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
  if (std::strlen(folder) + stem + 5 > KV_PATH_MAX) return 0;
  size_t n = std::strlen(folder);
  std::memcpy(out, folder, n);
  std::memcpy(out + n, name, stem);
  std::memcpy(out + n + stem, ".SWB", 5);
  return 1;
}

WORD CalcDefMRatio(const tagWATERSET* records, INT index, tagKVDEVMODE* /*devmode*/) {
  if (!records || index < 0 || index >= KV_WATERMARK_RECORDS) return 0;
  char path[sizeof records[index].bitmapPath + 1];
  CopyField(path, sizeof path, records[index].bitmapPath, sizeof records[index].bitmapPath);
  if (!path[0]) return 0;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BYTE head[14 + 40] = {};
  DWORD done = 0;
  bool ok = ReadFile(file, head, sizeof head, &done, nullptr) && done >= 14 + 12;
  CloseHandle(file);
  if (!ok || head[0] != 'B' || head[1] != 'M') return 0;
  const BYTE* info = head + 14;
  int64_t width = 0, height = 0;
  DWORD headerSize = kv::LoadLE32(info);
  if (headerSize == sizeof(BITMAPCOREHEADER)) {
    width = kv::LoadLE16(info + 4);
    height = kv::LoadLE16(info + 6);
  } else {
    if (done < sizeof head) return 0;
    width = std::llabs(static_cast<int32_t>(kv::LoadLE32(info + 4)));
    height = std::llabs(static_cast<int32_t>(kv::LoadLE32(info + 8)));
  }
  if (height == 0) return 0;
  return static_cast<WORD>(width * 100 / height);
}

void SetDefWMPos(tagKVDEVMODE* dm, tagWATERSET* records, INT index) {
  if (!dm || !records || index < 0 || index >= KV_WATERMARK_RECORDS) return;
  tagWATERSET& rec = records[index];
  int64_t W = dm->outputPrintWidth, H = dm->outputPrintLength;
  if (dm->dm.dmOrientation == DMORIENT_LANDSCAPE) std::swap(W, H);
  int64_t R = CalcDefMRatio(records, index, dm);
  // Without a shape or an area there is no default rectangle to compute.
  if (R <= 0 || W <= 0 || H <= 0) return;
  int64_t S = rec.size;
  int64_t d, e;
  if (R < static_cast<SHORT>(W * 100 / H)) {
    e = S * 100;
    d = R * (e * H / W) / 100;
  } else {
    d = S * 100;
    e = d * W / H * 100 / R;
  }
  int64_t g = 10000 - d, h = g / 2, f = 10000 - e;
  int64_t l, t, r, b;
  switch (rec.position) {
    case 0: l = h, t = f / 2, r = 10000 - h, b = 10000 - f / 2; break;
    case 1: l = 0, t = 0, r = d, b = e; break;
    case 2: l = h, t = 0, r = 10000 - h, b = e; break;
    case 3: l = g, t = 0, r = 10000, b = e; break;
    case 4: l = 0, t = f / 2, r = d, b = 10000 - f / 2; break;
    case 5: l = g, t = f / 2, r = 10000, b = 10000 - f / 2; break;
    case 6: l = 0, t = f, r = d, b = 10000; break;
    case 7: l = h, t = f, r = 10000 - h, b = 10000; break;
    case 8: l = g, t = f, r = 10000, b = 10000; break;
    case 9: {
      int64_t ol = rec.rect[0], ot = rec.rect[1], orr = rec.rect[2], ob = rec.rect[3];
      l = ol + (orr - ol) / 2 - d / 2;
      r = l + d;
      t = (ob - ot) / 2 + ot - e / 2;
      b = t + e;
      break;
    }
    default: return;
  }
  auto fit = [](int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  rec.rect[0] = fit(l);
  rec.rect[1] = fit(t);
  rec.rect[2] = fit(r);
  rec.rect[3] = fit(b);
}

INT SetDefEXWatData(tagWATERSET* records, tagKVDEVMODE* dm, tagUIInstanceInfo* data, INT index, BOOL fullDensity) {
  if (!records || index < 0 || index >= KV_WATERMARK_RECORDS) return 0;
  tagWATERSET& rec = records[index];
  rec.builtIn = 1;
  rec.bitmap = 1;
  rec.flags = static_cast<WORD>(rec.flags | 1);
  rec.index = static_cast<WORD>(index);
  rec.size = 50;
  std::memset(rec.color, 0, sizeof rec.color);
  rec.position = 0;
  if (dm) SetDefWMPos(dm, records, index);
  if (fullDensity) {
    rec.density = 100;
  } else {
    rec.density = 20;
    char letters[33] = {};
    int n = (data && data->resModule) ? LoadStringA(data->resModule, 1831, letters, sizeof letters) : 0;
    char c = index < n ? letters[index] : '\0';
    bool b = c == 'A' || c == 'B' || c == 'F', g = c == 'A' || c == 'L' || c == 'Y', r = c == 'F' || c == 'R' || c == 'Y';
    rec.color[0] = b ? 255 : 0;
    rec.color[1] = g ? 255 : 0;
    rec.color[2] = r ? 255 : 0;
  }
  rec.bitmapSize = 0;
  rec.bitmapDate = rec.bitmapTime = 0;
  char path[sizeof rec.bitmapPath + 1];
  CopyField(path, sizeof path, rec.bitmapPath, sizeof rec.bitmapPath);
  HANDLE file = path[0] ? CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                        : INVALID_HANDLE_VALUE;
  if (file != INVALID_HANDLE_VALUE) {
    rec.bitmapSize = static_cast<LONG>(GetFileSize(file, nullptr));
    FILETIME written{};
    WORD date = 0, time = 0;
    if (GetFileTime(file, nullptr, nullptr, &written) && FileTimeToDosDateTime(&written, &date, &time)) {
      rec.bitmapDate = date;
      rec.bitmapTime = time;
    }
    CloseHandle(file);
  }
  return 1;
}

INT LoadWatMark(INT index, LPSTR name, LPSTR bitmapPath, tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* data,
                HANDLE printer) {
  if (name) name[0] = '\0';
  if (bitmapPath) bitmapPath[0] = '\0';
  char path[KV_PATH_MAX];
  PTR_WMHEADER_99 header{};
  Records records;
  if (!records.r || !Get_WATName2(printer, path) || !ReadWatFile(path, &header, records.r)) {
    ReadError("Open Error For Read .Wat");
    return 0;
  }
  // Counts beyond the 30 records are not believed.
  int builtIn = static_cast<int>(std::min<DWORD>(DWORD{header.builtInCount}, KV_WATERMARK_RECORDS));
  int users = static_cast<int>(std::min<DWORD>(DWORD{header.userCount}, static_cast<DWORD>(KV_WATERMARK_RECORDS - builtIn)));
  if (data) {
    data->watBuiltInCount = builtIn;
    data->watUserCount = users;
    data->watTotalCount = builtIn + users;
  }
  if (index < 0 || index >= builtIn + users) return 0;
  const tagWATERSET& rec = records.r[index];
  if (name) CopyField(name, sizeof rec.name, rec.name, sizeof rec.name);
  if (bitmapPath) CopyField(bitmapPath, sizeof rec.bitmapPath, rec.bitmapPath, sizeof rec.bitmapPath);
  return 1;
}

INT LoadExData(INT index, tagKVDEVMODE* dm, tagUIInstanceInfo* /*data*/, HANDLE printer) {
  if (!dm) return 0;
  char path[KV_PATH_MAX];
  PTR_WMHEADER_99 header{};
  Records records;
  if (!records.r || !Get_WATName2(printer, path) || !ReadWatFile(path, &header, records.r)) {
    ReadError("Open Error For Read .Wat");
    return 0;
  }
  if (index < 0 || index >= KV_WATERMARK_RECORDS) return 0;
  const tagWATERSET& rec = records.r[index];
  dm->wmFlags = FlagsWithKind(rec.flags, rec.bitmap != 0);
  dm->wmDensity = rec.density;
  dm->wmSize = rec.size;
  std::memcpy(dm->wmColor, rec.color, 3);
  return 1;
}

INT ModifyWaterMark(tagKVDEVMODE* dm, HANDLE printer) {
  if (!dm) return 0;
  auto off = [dm]() {
    dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~1u);
    return 0;
  };
  char path[KV_PATH_MAX];
  PTR_WMHEADER_99 header{};
  Records records;
  if (!records.r || dm->wmIndex >= KV_WATERMARK_RECORDS || !Get_WATName2(printer, path) ||
      !ReadWatFile(path, &header, records.r))
    return off();
  tagWATERSET& rec = records.r[dm->wmIndex];
  LONG old[4];
  std::memcpy(old, rec.rect, sizeof old);
  SetDefWMPos(dm, records.r, dm->wmIndex);
  // The file is rewritten only when the default rectangle moved.
  if (std::memcmp(old, rec.rect, sizeof old) != 0) WriteRecords(path, records.r);
  WORD flags = rec.flags;
  dm->wmDensity = rec.density;
  for (int i = 0; i < 4; ++i) dm->wmRect[i] = rec.rect[i];
  dm->wmSize = rec.size;
  std::memcpy(dm->wmColor, rec.color, 3);
  dm->wmRatio = CalcDefMRatio(records.r, dm->wmIndex, dm);
  flags = FlagsWithKind(flags, rec.bitmap != 0);
  if (rec.position != 9) flags = static_cast<WORD>(flags | ((rec.position + 1) << 8));
  dm->wmFlags = flags;
  return 1;
}

DWORD GetDibInfoHeaderSize(const void* dib) { return dib ? kv::LoadLE32(static_cast<const BYTE*>(dib)) : 0; }

DWORD GetDibWidth(const void* dib) { return dib ? kv::LoadLE16(static_cast<const BYTE*>(dib) + 4) : 0; }

DWORD GetDibHeight(const void* dib) {
  if (!dib) return 0;
  const BYTE* b = static_cast<const BYTE*>(dib);
  if (GetDibInfoHeaderSize(dib) == sizeof(BITMAPCOREHEADER)) return kv::LoadLE16(b + 6);
  return static_cast<DWORD>(std::llabs(static_cast<int32_t>(kv::LoadLE32(b + 8))));
}

WORD DibNumColors(const void* dib) {
  if (!dib) return 0;
  const BYTE* b = static_cast<const BYTE*>(dib);
  WORD bits = 0;
  if (GetDibInfoHeaderSize(dib) == sizeof(BITMAPCOREHEADER)) {
    bits = kv::LoadLE16(b + 10);
  } else {
    DWORD used = kv::LoadLE32(b + 32);
    if (used) return static_cast<WORD>(std::min<DWORD>(used, 0xFFFF));
    bits = kv::LoadLE16(b + 14);
  }
  switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

WORD PaletteSize(const void* dib) {
  if (!dib) return 0;
  const BYTE* b = static_cast<const BYTE*>(dib);
  if (GetDibInfoHeaderSize(dib) == sizeof(BITMAPINFOHEADER)) {
    WORD bits = kv::LoadLE16(b + 14);
    if ((bits == 16 || bits == 32) && kv::LoadLE32(b + 16) == BI_BITFIELDS) return 12;
  }
  return static_cast<WORD>(DibNumColors(dib) * 4u);
}

BYTE* GetDibBitsAddr(void* dib) {
  if (!dib) return nullptr;
  return static_cast<BYTE*>(dib) + GetDibInfoHeaderSize(dib) + PaletteSize(dib);
}
