// Watermark records: their default rectangles and bitmap shapes, the
// default built-in record, the devmode's watermark fields from the file, the
// file's creation and thumbnail names, and packed bitmaps.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "ui/services/kvgeometry_internal.h"
#include "ui/services/kvuisvc.h"


// Returns 1 when the path exists afterwards and leaves an existing file's content alone.
// InitWatData needs this before KVWriteWatFile, which opens existing files only.
INT KVInitFile(LPCSTR path) {
  if (!path) return 0;
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return 1;
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CREATE_NEW also fails when another process made the file after the first check; the second
  // look counts that as success.
  if (file == INVALID_HANDLE_VALUE) return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
  CloseHandle(file);
  return 1;
}

// Joins the driver's files folder, the bitmap's name without its extension and ".SWB": a bitmap
// "C:\Marks\Draft.bmp" gives the folder followed by "Draft.SWB". No separator is added, so the
// folder must end with one. `out` needs room for KV_PATH_MAX bytes and is an empty string when the
// folder is unknown or the result too long.
INT KV_MakeSWBFileName(LPCSTR driverName, LPSTR out, LPCSTR bitmapPath) {
  if (!driverName || !out || !bitmapPath) return 0;
  out[0] = '\0';
  char folder[KV_PATH_MAX];
  if (!GetKVFilesPath(driverName, folder)) return 0;
  const char* name = bitmapPath;
  for (const char* p = bitmapPath; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  // Searching from the name on keeps a dot in a folder name from being taken for the extension.
  const char* dot = std::strrchr(name, '.');
  size_t stem = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
  // The 5 counts ".SWB" and its terminator.
  if (std::strlen(folder) + stem + 5 > KV_PATH_MAX) return 0;
  size_t n = std::strlen(folder);
  std::memcpy(out, folder, n);
  std::memcpy(out + n, name, stem);
  std::memcpy(out + n + stem, ".SWB", 5);
  return 1;
}

// The bitmap's width as a percentage of its height, read from the file's headers: 400 x 200 pixels
// give 200. A 0 means that the ratio is unknown.
WORD CalcDefMRatio(const tagWATERSET* records, INT index, tagKVDEVMODE* /*devmode*/) {
  if (!records || index < 0 || index >= KV_WATERMARK_RECORDS) return 0;
  char path[sizeof records[index].Source + 1];
  KVWatSource(records[index], path, sizeof path);
  if (!path[0]) return 0;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BYTE head[14 + 40] = {};
  DWORD done = 0;
  // 26 bytes are enough for the file header and a core header; the longer info header is checked
  // for below.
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
    // A top-down bitmap stores a negative height.
    height = std::llabs(static_cast<int32_t>(kv::LoadLE32(info + 8)));
  }
  return static_cast<WORD>(kv::ui::Div(width * 100, height));
}

// Fits the mark into the print area with the bitmap's proportions kept. Rect is in ten-thousandths
// of the area's sides, and Size is the percentage of the side that limits the mark. Size, Position
// and Source must be set before the call.
void SetDefWMPos(tagKVDEVMODE* dm, tagWATERSET* records, INT index) {
  if (!dm || !records || index < 0 || index >= KV_WATERMARK_RECORDS) return;
  tagWATERSET& rec = records[index];
  int64_t W = dm->outputPrintWidth, H = dm->outputPrintLength;
  if (dm->dm.dmOrientation == DMORIENT_LANDSCAPE) std::swap(W, H);
  const int64_t R = CalcDefMRatio(records, index, dm);
  const int64_t S = rec.Size;
  // Integer arithmetic from left to right; a division by an empty side or
  // an unknown ratio gives 0, so an unreadable bitmap or an empty area gives
  // an empty rectangle at the position.
  using kv::ui::Div;
  int64_t d, e;
  // A mark narrower in proportion than the page is limited by the height, any other by the width.
  // With W 2000, H 4000, Size 50 and R 200, the page ratio is 50, so d is 5000 and e is 2500 * 100
  // / 200 = 1250: 1000 x 500 units, again a ratio of 200.
  if (R < static_cast<SHORT>(Div(W * 100, H))) {
    e = S * 100;
    d = R * Div(e * H, W) / 100;
  } else {
    d = S * 100;
    e = Div(Div(d * W, H) * 100, R);
  }
  // g and f are the space left beside and above the mark. In the example above position 0 gives
  // the rectangle 2500, 4375, 7500, 5625.
  const int64_t g = 10000 - d, h = g / 2, f = 10000 - e;
  int64_t l, t, r, b;
  switch (rec.Position) {
    case 0: l = h, t = f / 2, r = 10000 - h, b = 10000 - f / 2; break;
    case 1: l = 0, t = 0, r = d, b = e; break;
    case 2: l = h, t = 0, r = 10000 - h, b = e; break;
    case 3: l = g, t = 0, r = 10000, b = e; break;
    case 4: l = 0, t = f / 2, r = d, b = 10000 - f / 2; break;
    case 5: l = g, t = f / 2, r = 10000, b = 10000 - f / 2; break;
    case 6: l = 0, t = f, r = d, b = 10000; break;
    case 7: l = h, t = f, r = 10000 - h, b = 10000; break;
    case 8: l = g, t = f, r = 10000, b = 10000; break;
    default: {
      // Any other code keeps the centre of the rectangle.
      const int64_t ol = rec.Rect[0], ot = rec.Rect[1], orr = rec.Rect[2], ob = rec.Rect[3];
      // The new size is laid around the old midpoint and may reach outside 0 to 10000: old edges
      // 1000 and 3000 with d 5000 give -500 and 4500.
      l = ol + (orr - ol) / 2 - d / 2;
      r = l + d;
      t = (ob - ot) / 2 + ot - e / 2;
      b = t + e;
      break;
    }
  }
  auto fit = [](int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  rec.Rect[0] = fit(l);
  rec.Rect[1] = fit(t);
  rec.Rect[2] = fit(r);
  rec.Rect[3] = fit(b);
}

// Source must already be filled in, because both the rectangle and the file stamp come from that
// bitmap. Without a devmode the rectangle stays as it was.
INT SetDefEXWatData(tagWATERSET* records, tagKVDEVMODE* dm, tagUIInstanceInfo* data, INT index, BOOL fullDensity) {
  if (!records || index < 0 || index >= KV_WATERMARK_RECORDS) return 0;
  tagWATERSET& rec = records[index];
  rec.BuiltIn = 1;
  rec.IsBitmap = 1;
  rec.Flags = static_cast<SHORT>(rec.Flags | 1);
  rec.Index = static_cast<SHORT>(index);
  rec.Size = 50;
  std::memset(rec.Color, 0, sizeof rec.Color);
  rec.Position = 0;
  if (dm) SetDefWMPos(dm, records, index);
  // Full density keeps the black set above; otherwise the mark is pale and takes the colour of its
  // letter.
  if (fullDensity) {
    rec.Density = 100;
  } else {
    rec.Density = 20;
    const BYTE* c = KVMarkColor(data ? data->resModule : nullptr, index);
    std::memcpy(rec.Color, c, 3);
  }
  // Cleared first, so a bitmap that cannot be opened leaves a zero stamp and not an old one.
  rec.SourceSize = 0;
  rec.SourceDate = rec.SourceTime = 0;
  char path[sizeof rec.Source + 1];
  KVWatSource(rec, path, sizeof path);
  HANDLE file = path[0] ? CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                        : INVALID_HANDLE_VALUE;
  if (file != INVALID_HANDLE_VALUE) {
    rec.SourceSize = static_cast<LONG>(GetFileSize(file, nullptr));
    FILETIME written{};
    WORD date = 0, time = 0;
    if (GetFileTime(file, nullptr, nullptr, &written) && FileTimeToDosDateTime(&written, &date, &time)) {
      rec.SourceDate = date;
      rec.SourceTime = time;
    }
    CloseHandle(file);
  }
  return 1;
}

// Picks the character at `index` from string resource 1831: with "ABF", index 1 gives 'B' and
// index 3 gives '\0', as does a missing module or string.
char KVMarkLetter(HMODULE resModule, INT index) {
  char letters[33] = {};
  const int n = (resModule && index >= 0) ? LoadStringA(resModule, 1831, letters, sizeof letters) : 0;
  return index >= 0 && index < n ? letters[index] : '\0';
}

// The result is never null and points to static data, so callers copy the three bytes and must not
// free it. An unknown letter, '\0' included, gives black.
const BYTE* KVMarkColor(HMODULE resModule, INT index) {
  // Blue, green and red of each letter.
  static const BYTE kBlack[3] = {0, 0, 0};
  static const struct {
    char letter;
    BYTE bgr[3];
  } kColors[] = {{'A', {255, 255, 0}}, {'B', {255, 0, 0}}, {'F', {255, 0, 255}},
                 {'L', {0, 255, 0}},   {'R', {0, 0, 255}}, {'Y', {0, 255, 255}}};
  const char c = KVMarkLetter(resModule, index);
  for (const auto& k : kColors)
    if (k.letter == c) return k.bgr;
  return kBlack;
}

// Copies the record chosen by wmIndex into the devmode, after recomputing its rectangle for the
// devmode's page size and orientation. On failure only bit 0 of wmFlags is cleared and the other
// fields keep their values.
INT ModifyWaterMark(tagKVDEVMODE* dm, HANDLE printer) {
  if (!dm) return 0;
  char path[KV_PATH_MAX];
  PTR_WMHEADER_99 header{};
  tagWATERSET* records = nullptr;
  INT held = 0;
  if (Get_WATName2(printer, path)) records = KVLoadWatRecords(path, &header, &held);
  // Only a record the file holds whole is taken.
  if (!records || dm->wmIndex >= held) {
    KVUIFree(records);
    dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~1u);
    return 0;
  }
  tagWATERSET& rec = records[dm->wmIndex];
  LONG old[4];
  std::memcpy(old, rec.Rect, sizeof old);
  SetDefWMPos(dm, records, dm->wmIndex);
  // The file is rewritten only when the default rectangle moved.
  if (std::memcmp(old, rec.Rect, sizeof old) != 0) KVWriteWatFile(path, nullptr, records, KV_WATERMARK_RECORDS);
  dm->wmDensity = static_cast<WORD>(rec.Density);
  for (int i = 0; i < 4; ++i) dm->wmRect[i] = rec.Rect[i];
  dm->wmSize = static_cast<WORD>(rec.Size);
  std::memcpy(dm->wmColor, rec.Color, 3);
  dm->wmRatio = CalcDefMRatio(records, dm->wmIndex, dm);
  WORD flags = KVWatFlagsWithKind(static_cast<WORD>(rec.Flags), rec.IsBitmap != 0);
  // The position code goes in from bit 8 up, raised by one so that the centre (0) differs from no
  // code: 0 adds 0x100 and 8 adds 0x900. Code 9 and negative codes add nothing.
  if (rec.Position >= 0 && rec.Position != 9) flags = static_cast<WORD>(flags | ((rec.Position + 1) << 8));
  dm->wmFlags = flags;
  KVUIFree(records);
  return 1;
}

// The other DIB helpers tell the header kinds apart by this value: 12 for a core header, 40 for an
// info header.
DWORD GetDibInfoHeaderSize(const void* dib) { return dib ? kv::LoadLE32(static_cast<const BYTE*>(dib)) : 0; }

// Both header kinds keep the width at offset 4, so one 16-bit read serves them for widths up to
// 65535.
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
    // A colour count in the header overrides the depth: 8 bits with a count of 16 give 16 colours,
    // with a count of 0 they give 256.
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
    // Here three 4-byte channel masks stand between the header and the pixels instead of a colour
    // table.
    if ((bits == 16 || bits == 32) && kv::LoadLE32(b + 16) == BI_BITFIELDS) return 12;
  }
  return static_cast<WORD>(DibNumColors(dib) * 4u);
}

// Points into the caller's block, so it must not be freed by itself. An info header with 256
// colours puts the pixels at 40 + 1024 = 1064. No size is checked here; KVCheckPackedDib does that
// for thumbnails.
BYTE* GetDibBitsAddr(void* dib) {
  if (!dib) return nullptr;
  return static_cast<BYTE*>(dib) + GetDibInfoHeaderSize(dib) + PaletteSize(dib);
}
