// Files of the thumbnail folder: unique names, source stamps and the ".SWB"
// thumbnail files with their writer, checker and maker.
#include <cstring>
#include <type_traits>
#include <vector>

#include "common/wmfile/kvwmfile.h"
#include "watermark/mark_internal.h"

namespace kv::mark {

// Makes, names and checks thumbnail files, and reads and writes the fixed-size text fields that
// hold their paths. CreateSmallDIB scales a picture into a screen bitmap, reads it back as a
// packed DIB and gives it to WriteSmallDibFile, which picks the name and writes the file. The path
// buffer carries the source name in and the thumbnail name out, so it must have room for MAX_PATH
// bytes. CheckSmallDibFile later tells whether a record's thumbnail can still be used.
size_t FieldLength(const char* field, size_t cap) {
  size_t n = 0;
  while (n < cap && field[n]) ++n;
  return n;
}

std::string FieldText(const char* field, size_t cap) { return std::string(field, FieldLength(field, cap)); }

// Clears the whole field first, so nothing of a longer old text remains, and keeps at most cap - 1
// bytes, so a zero ends it. cap must be at least 1, since cap - 1 would wrap at 0.
void SetField(char* field, size_t cap, const std::string& text) {
  size_t n = text.size() < cap ? text.size() : cap - 1;
  std::memset(field, 0, cap);
  std::memcpy(field, text.data(), n);
}

std::string WmGetFolder(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  // The separator stays on, so a file name can be appended directly: "C:\a\b.bmp" gives "C:\a\".
  if (cut != std::string::npos) return path.substr(0, cut + 1);
  // "C:b.bmp" gives "C:" without a backslash, because adding one would turn the drive's current
  // folder into its root.
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  // No folder in the path: the Windows folder.
  char windows[MAX_PATH] = {};
  UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
  // When the buffer is too small the call returns the size it needs, not a length, so that value
  // must not be used to build the string.
  std::string folder(windows, n < MAX_PATH ? n : 0);
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

std::string WmMakeUniqueFile(const std::string& folder, const char* prefix, const char* ext) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    char temp[MAX_PATH + 16] = {};
    // With 0 as its number the call also creates the file it names. Only the stem is wanted:
    // "SWB1A.TMP" leads to "SWB1A.SWB".
    if (!GetTempFileNameA(folder.c_str(), prefix, 0, temp)) return std::string();
    std::string name = temp;
    size_t dot = name.find_last_of('.');
    size_t slash = name.find_last_of("\\/");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
    name += '.';
    name += ext;
    // The chosen file is made at once, exclusively, so that a name another
    // caller takes meanwhile is never shared.
    HANDLE h = name.size() < MAX_PATH ? CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr)
                                      : INVALID_HANDLE_VALUE;
    // Deleted only after the attempt at the final name, so the stem stays reserved until then. If
    // that name was taken, the next round asks for a new stem.
    DeleteFileA(temp);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return name;
    }
    // Another stem would not make the path shorter, so trying again is pointless.
    if (name.size() >= MAX_PATH) return std::string();
  }
  return std::string();
}

// Makes an empty file if there is none; CREATE_NEW leaves an existing file and its contents alone.
void CreateMarkFile(const char* path) {
  if (!path || !*path) return;
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

void StoreSourceStamp(tagWATERSET& record) {
  std::string source = FieldText(record.Source, sizeof record.Source);
  kv::wm::Stamp stamp;
  // If ReadStamp fails, the record keeps the stamp it has.
  if (kv::wm::ReadStamp(source.c_str(), &stamp)) kv::wm::RenewStamp(record, stamp);
}

// Puts the source's file name, with its extension replaced, behind folder, which must already end
// in a separator or a drive colon. "C:\pics\a.bmp" with "D:\t\" gives "D:\t\a.SWB"; a source that
// ends in a separator gives an empty name.
std::string SmallDibName(const std::string& source, const std::string& folder) {
  size_t cut = source.find_last_of("\\/");
  std::string file = cut == std::string::npos ? source : source.substr(cut + 1);
  if (file.empty()) return std::string();
  // The extension is that of the file name only: a dot in the folder never
  // counts, and a name without one gets ".SWB" added so that the thumbnail
  // can never be the source itself.
  size_t dot = file.find_last_of('.');
  // A leading dot is part of the name, so ".bmp" becomes ".bmp.SWB".
  if (dot == std::string::npos || dot == 0) file += ".SWB";
  else file = file.substr(0, dot + 1) + "SWB";
  std::string name = folder + file;
  if (name.size() >= MAX_PATH) return std::string();
  return name;
}

BOOL SmallDibExists(const char* source, const char* folder) {
  if (!source || !folder) return FALSE;
  std::string name = SmallDibName(source, folder);
  if (name.empty()) return FALSE;
  OFSTRUCT of{};
  // OF_EXIST opens the file and closes it again, so the result is only a yes or no and needs no
  // closing.
  return OpenFile(name.c_str(), &of, OF_EXIST) != HFILE_ERROR ? TRUE : FALSE;
}

void WriteSmallDibFile(DWORD blockSize, const void* block, LPSTR path, BOOL uniqueName, const char* folder) {
  // Copied out first, because SetField below overwrites the same buffer with the new name.
  std::string source = FieldText(path, MAX_PATH);
  std::string name = uniqueName ? WmMakeUniqueFile(folder ? folder : "", "SWB", "SWB")
                                : SmallDibName(source, folder ? folder : "");
  // Without a name of its own the thumbnail is not written, and the path is
  // emptied: it must never name the source.
  SetField(path, MAX_PATH, name);
  if (name.empty()) return;
  std::vector<BYTE> file(14 + static_cast<size_t>(blockSize));
  file[0] = 'B';
  file[1] = 'M';
  kv::StoreLE32(&file[2], blockSize + 14);
  kv::StoreLE32(&file[10], 14);
  std::memcpy(&file[14], block, blockSize);
  CreateMarkFile(name.c_str());
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
  // The file was opened without being emptied; cutting it here removes the tail of a longer, older
  // thumbnail.
  SetEndOfFile(h);
  CloseHandle(h);
}

// Answers 0 for a bad index, when RenewStamp returns true, or when the record names another
// source. Otherwise the answer is what OpenThumbnail sets. With skipSource, or when the source's
// stamp cannot be read, the thumbnail alone decides.
DWORD CheckSmallDibFile(DWORD, tagWATERSET* records, const char* source, int i, int n, BOOL skipSource) {
  if (!records || i < 0 || i >= n) return 0;
  tagWATERSET& r = records[i];
  kv::wm::Stamp stamp;
  if (!skipSource && kv::wm::ReadStamp(source, &stamp)) {
    if (kv::wm::RenewStamp(r, stamp)) return 0;
    if (FieldText(r.Source, sizeof r.Source) != std::string(source ? source : "")) return 0;
  }
  // Only the file's completeness is tested: its length must hold the DIB.
  const std::string thumb = FieldText(r.Thumb, sizeof r.Thumb);
  DWORD answer = 0;
  HANDLE h = kv::wm::OpenThumbnail(thumb.c_str(), &answer);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return answer;
}

// Makes the longer side 128 and the other proportional: 640 by 480 gives 128 by 96. Smaller
// pictures are enlarged. A zero side stays zero, which CreateSmallDIB refuses.
void ThumbnailSize(DWORD w, DWORD h, LONG* tw, LONG* th) {
  if (w > h) {
    *tw = 128;
    *th = static_cast<LONG>(static_cast<uint64_t>(h) * 128 / w);
  } else {
    *th = 128;
    *tw = h ? static_cast<LONG>(static_cast<uint64_t>(w) * 128 / h) : 0;
  }
  // A very thin picture keeps one row or column.
  if (w && h) {
    if (*tw < 1) *tw = 1;
    // 1000 by 3 would give a height of 384 / 1000 = 0.
    if (*th < 1) *th = 1;
  }
}

}  // namespace kv::mark

using namespace kv::mark;

// Makes the thumbnail of a packed DIB and writes its ".SWB" file.
DWORD WINAPI CreateSmallDIB(HWND window, const BITMAPINFOHEADER* dib, INT bitsPerPixel, LPSTR path,
                                       LPCSTR source, BOOL uniqueName, LPCSTR folder) {
  if (!dib || !path) return 0;
  // A depth other than 1 or 8 becomes 8, so the colour table has 2 or 256 entries.
  if (bitsPerPixel != 1 && bitsPerPixel != 8) bitsPerPixel = 8;
  const DWORD colors = 1u << bitsPerPixel;
  LONG w = 0, h = 0;
  ThumbnailSize(DibWidth(dib), DibHeight(dib), &w, &h);
  // A picture without pixels cannot be scaled: no thumbnail.
  if (w <= 0 || h <= 0) {
    path[0] = 0;
    return 0;
  }
  std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 4 * colors);
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biPlanes = 1;
  bih.biBitCount = static_cast<WORD>(bitsPerPixel);
  bih.biCompression = BI_RGB;
  bih.biClrUsed = colors;
  std::memcpy(info.data(), &bih, sizeof bih);
  BITMAPINFO* bmi = reinterpret_cast<BITMAPINFO*>(info.data());

  HDC screen = GetDC(window);
  HBITMAP bitmap = CreateDIBitmap(screen, &bih, 0, nullptr, nullptr, DIB_RGB_COLORS);
  DWORD result = 0;
  if (bitmap) {
    // Without a pixel buffer this call only completes the header in info, which is copied to the
    // front of the block below.
    GetDIBits(screen, bitmap, 0, static_cast<UINT>(h), nullptr, bmi, DIB_RGB_COLORS);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    HPALETTE palette = nullptr;
    HPALETTE oldPalette = nullptr;
    // Only a palette display of at most 8 bits needs the picture's own colours realized before
    // drawing.
    if (GetDeviceCaps(screen, BITSPIXEL) <= 8 && (GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE)) {
      palette = MakeDibPalette(dib);
      if (palette) {
        oldPalette = SelectPalette(memory, palette, FALSE);
        RealizePalette(memory);
      }
    }
    // When shrinking to one bit, BLACKONWHITE combines dropped rows with kept ones so that thin
    // black lines survive; COLORONCOLOR simply drops them.
    SetStretchBltMode(memory, bitsPerPixel == 1 ? BLACKONWHITE : COLORONCOLOR);
    StretchDIBits(memory, 0, 0, w, h, 0, 0, DibWidth(dib), static_cast<int>(DibHeight(dib)), DibBits(dib),
                  reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS, SRCCOPY);
    // GetDIBits requires that the bitmap is not selected into a device context, so it is taken out
    // before the pixels are read.
    SelectObject(memory, oldBitmap);

    // Rows are padded to four bytes: 101 pixels at 8 bits take 104.
    const size_t stride = (static_cast<size_t>(w) * bitsPerPixel + 31) / 32 * 4;
    size_t blockSize = static_cast<size_t>(w) * h + 4 * colors + 552;
    // The header, table and padded rows that GetDIBits fills must fit. For 128 by 96 at 8 bits
    // this is 13352, and blockSize is already 13864.
    const size_t needed = sizeof bih + 4 * colors + stride * h;
    if (blockSize < needed) blockSize = needed;
    std::vector<BYTE> block(blockSize);
    std::memcpy(block.data(), info.data(), info.size());
    GetDIBits(screen, bitmap, 0, static_cast<UINT>(h), block.data() + info.size(),
              reinterpret_cast<BITMAPINFO*>(block.data()), DIB_RGB_COLORS);

    if (palette) {
      // A palette must leave the device context before it can be deleted.
      SelectPalette(memory, oldPalette, FALSE);
      DeleteObject(palette);
    }
    DeleteDC(memory);
    DeleteObject(bitmap);
    // WriteSmallDibFile derives the thumbnail's name from the source name it finds in path.
    SetField(path, MAX_PATH, source ? FieldText(source, MAX_PATH) : std::string());
    WriteSmallDibFile(static_cast<DWORD>(blockSize), block.data(), path, uniqueName, folder);
    result = static_cast<DWORD>(blockSize);
  } else {
    path[0] = 0;
  }
  ReleaseDC(window, screen);
  return result;
}
static_assert(std::is_same_v<decltype(&CreateSmallDIB), PFN_CreateSmallDIB>);
