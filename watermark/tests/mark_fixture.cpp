/*
 * Builds bitmap data in memory and puts files on the test drive for the watermark tests. MakeBmp
 * turns a shape into the bytes of a BMP file, well formed or not, which WriteWinFile can store;
 * MakeDib makes the packed form in global memory, and TextRecord fills a text mark's record around
 * the default font. The helpers keep no state between calls. WriteWinFile creates no folders, so
 * MakeWinFolder has to go first for a new one.
 */
#include "watermark/tests/mark_fixture.h"

#include <cstring>
#include <stdexcept>

namespace kv::mark::test {

std::vector<BYTE> MakeBmp(const BmpShape& s) {
  std::vector<BYTE> out(14, 0);
  out[0] = static_cast<BYTE>(s.magic[0]);
  out[1] = static_cast<BYTE>(s.magic[1]);
  const bool core = s.headerSize == 12;
  WORD colors = 0;
  // An explicit clrUsed sets the table's length; otherwise a depth up to 8 gives the full table,
  // 256 entries for 8 bits. The 12-byte header has no such field, so clrUsed is ignored there.
  if (s.clrUsed && !core) colors = static_cast<WORD>(s.clrUsed);
  else if (s.bits <= 8) colors = static_cast<WORD>(1u << s.bits);
  std::vector<BYTE> header(s.headerSize >= 12 ? s.headerSize : 40, 0);
  kv::StoreLE32(&header[0], s.headerSize);
  if (core) {
    kv::StoreLE16(&header[4], static_cast<WORD>(s.width));
    kv::StoreLE16(&header[6], static_cast<WORD>(s.height));
    kv::StoreLE16(&header[8], 1);
    kv::StoreLE16(&header[10], s.bits);
  } else {
    kv::StoreLE32(&header[4], static_cast<DWORD>(s.width));
    kv::StoreLE32(&header[8], static_cast<DWORD>(s.height));
    kv::StoreLE16(&header[12], 1);
    kv::StoreLE16(&header[14], s.bits);
    kv::StoreLE32(&header[16], s.compression);
    kv::StoreLE32(&header[20], s.sizeImage);
    kv::StoreLE32(&header[32], s.clrUsed);
  }
  out.insert(out.end(), header.begin(), header.end());
  // Only the 40-byte header needs the 5-6-5 masks appended; the 108-byte one has room for them
  // inside.
  if (!core && s.headerSize == 40 && s.compression == BI_BITFIELDS) {
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    for (DWORD m : masks) {
      BYTE b[4];
      kv::StoreLE32(b, m);
      out.insert(out.end(), b, b + 4);
    }
  }
  for (WORD i = 0; i < colors; ++i) {
    // A grey ramp from 0 to 255: with 16 colours entry 1 is 255 / 15 = 17. A one-entry table would
    // divide by zero, so it is black.
    BYTE v = static_cast<BYTE>(colors > 1 ? i * 255 / (colors - 1) : 0);
    out.push_back(v);
    out.push_back(v);
    out.push_back(v);
    if (!core) out.push_back(0);
  }
  // Everything before the pixels is in place now, so the size is their offset: 14 + 40 + 1024 =
  // 1078 for 8 bits.
  kv::StoreLE32(&out[10], static_cast<DWORD>(out.size()));
  if (s.pixels) {
    // Rows are padded to 4 bytes: 30 pixels at 8 bits take (240 + 31) / 32 * 4 = 32. From 64 MiB
    // on no pixels are appended, so a header can claim huge dimensions without the memory for
    // them.
    uint64_t row = ((uint64_t)s.bits * (uint64_t)(s.width < 0 ? 0 : s.width) + 31) / 32 * 4;
    uint64_t n = row * (uint64_t)(s.height < 0 ? -s.height : s.height);
    if (s.pixelBytes >= 0) n = static_cast<uint64_t>(s.pixelBytes);
    if (n < (1u << 26)) out.insert(out.end(), static_cast<size_t>(n), s.fill);
  }
  kv::StoreLE32(&out[2], static_cast<DWORD>(out.size()));
  return out;
}

void WriteWinFile(const std::string& path, const std::vector<BYTE>& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

std::vector<BYTE> ReadWinFile(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::vector<BYTE> out(GetFileSize(h, nullptr));
  DWORD got = 0;
  if (!out.empty()) ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
  CloseHandle(h);
  out.resize(got);
  return out;
}

bool WinFileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void MakeWinFolder(const std::string& path) {
  std::string part;
  for (size_t i = 0; i < path.size(); ++i) {
    // i > 2 passes over the root's separator. For C:\a\b the loop makes C:\a and the last call
    // C:\a\b; the failure for a folder that already exists is ignored.
    if ((path[i] == '\\' || path[i] == '/') && i > 2) CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
  }
  CreateDirectoryA(path.c_str(), nullptr);
}

LPBITMAPINFOHEADER MakeDib(LONG w, LONG h, WORD bits, BYTE fill) {
  const DWORD colors = bits <= 8 ? 1u << bits : 0;
  const DWORD row = (bits * static_cast<DWORD>(w) + 31) / 32 * 4;
  const DWORD image = row * static_cast<DWORD>(h < 0 ? -h : h);
  // The block stays locked and belongs to the caller. 30 by 30 at 8 bits takes 40 + 1024 + 32 * 30
  // = 2024 bytes.
  HGLOBAL g = GlobalAlloc(GHND, 40 + 4 * colors + image);
  BYTE* p = static_cast<BYTE*>(GlobalLock(g));
  BITMAPINFOHEADER bih{};
  bih.biSize = 40;
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biPlanes = 1;
  bih.biBitCount = bits;
  bih.biSizeImage = image;
  bih.biClrUsed = colors;
  std::memcpy(p, &bih, 40);
  for (DWORD i = 0; i < colors; ++i) {
    BYTE v = static_cast<BYTE>(i * 255 / (colors - 1));
    RGBQUAD q{v, v, v, 0};
    std::memcpy(p + 40 + 4 * i, &q, 4);
  }
  std::memset(p + 40 + 4 * colors, fill, image);
  return reinterpret_cast<LPBITMAPINFOHEADER>(p);
}

tagWATERSET TextRecord(const char* name, const char* text, double angle, LONG circle, LONG frame) {
  tagWATERSET r;
  std::memset(&r, 0, sizeof r);
  SetField(r.Name, sizeof r.Name, name);
  SetField(r.Text, sizeof r.Text, text);
  r.Angle = angle;
  r.Circle = circle;
  r.Frame = frame;
  BYTE font[92];
  DefaultMarkFont(font, FALSE);
  LOGFONTA lf;
  std::memcpy(&lf, font, sizeof lf);
  // Radians become tenths of a degree with the sign turned: -0.5236 gives about 300, which is 30
  // degrees counter-clockwise.
  lf.lfEscapement = lf.lfOrientation = TruncL(angle * -572.9577951308232);
  SetRecordFont(r, lf);
  r.Density = 20;
  r.Size = 50;
  r.Flags = 1;
  return r;
}

}  // namespace kv::mark::test
