// Packed DIBs: reading BMP files (and thumbnail files) into one block of
// moveable global memory, and the small questions asked of such blocks.
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "watermark/mark_internal.h"

namespace kv::mark {

namespace {

const BITMAPINFOHEADER* Info(const void* h) { return static_cast<const BITMAPINFOHEADER*>(h); }
const BITMAPCOREHEADER* Core(const void* h) { return static_cast<const BITMAPCOREHEADER*>(h); }

WORD CountFromBits(WORD bits) {
  switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
  }
  return 0;
}

bool KnownBitCount(WORD bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Allocates a moveable, zero-filled block and locks it.
BYTE* NewBlock(size_t size) {
  HGLOBAL h = GlobalAlloc(GHND, size);
  if (!h) return nullptr;
  BYTE* p = static_cast<BYTE*>(GlobalLock(h));
  if (!p) GlobalFree(h);
  return p;
}

}  // namespace

class FileSource : public DibSource {
 public:
  explicit FileSource(HANDLE file) : file_(file) {}
  DWORD Read(void* out, DWORD n) override {
    DWORD got = 0;
    if (!ReadFile(file_, out, n, &got, nullptr)) return 0;
    return got;
  }
  void Skip(LONG delta) override { SetFilePointer(file_, delta, nullptr, FILE_CURRENT); }
  DWORD Length() override {
    DWORD high = 0;
    DWORD low = GetFileSize(file_, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0xFFFFFFFF;
    return high ? 0xFFFFFFFF : low;
  }

 private:
  HANDLE file_;
};

WORD DibColorCount(const void* header) {
  if (!header) return 0;
  if (Info(header)->biSize == sizeof(BITMAPCOREHEADER)) return CountFromBits(Core(header)->bcBitCount);
  if (Info(header)->biClrUsed) return static_cast<WORD>(Info(header)->biClrUsed & 0xFFFF);
  return CountFromBits(Info(header)->biBitCount);
}

DWORD DibColorTableSize(const void* header) {
  const BITMAPINFOHEADER* h = Info(header);
  if (h->biSize == sizeof(BITMAPINFOHEADER) && (h->biBitCount == 16 || h->biBitCount == 32) &&
      h->biCompression == BI_BITFIELDS)
    return 12;
  return 4u * DibColorCount(header);
}

DWORD DibHeaderSize(const void* header) { return Info(header)->biSize; }

WORD DibWidth(const void* header) {
  if (Info(header)->biSize == sizeof(BITMAPCOREHEADER)) return Core(header)->bcWidth;
  return static_cast<WORD>(Info(header)->biWidth & 0xFFFF);
}

DWORD DibHeight(const void* header) {
  if (Info(header)->biSize == sizeof(BITMAPCOREHEADER)) return Core(header)->bcHeight;
  LONG h = Info(header)->biHeight;
  return h < 0 ? 0u - static_cast<DWORD>(h) : static_cast<DWORD>(h);
}

BYTE* DibBits(void* dib) {
  return static_cast<BYTE*>(dib) + DibHeaderSize(dib) + DibColorTableSize(dib);
}
const BYTE* DibBits(const void* dib) {
  return static_cast<const BYTE*>(dib) + DibHeaderSize(dib) + DibColorTableSize(dib);
}

void FreeDib(const void* dib) {
  if (!dib) return;
  HGLOBAL h = GlobalHandle(dib);
  if (!h) return;
  GlobalUnlock(h);
  GlobalFree(h);
}

HPALETTE MakeDibPalette(const void* dib) {
  if (!dib || DibHeaderSize(dib) != sizeof(BITMAPINFOHEADER)) return nullptr;
  const BITMAPINFOHEADER* h = Info(dib);
  // Only a real colour table is read: bit-field masks are not colours.
  WORD count = DibColorTableSize(dib) == 4u * DibColorCount(dib) ? DibColorCount(dib) : 0;
  WORD entries = count ? count : (h->biBitCount == 24 ? 256 : 0);
  if (!entries) return nullptr;
  size_t bytes = offsetof(LOGPALETTE, palPalEntry) + sizeof(PALETTEENTRY) * entries;
  std::vector<BYTE> block;
  try {
    block.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  LOGPALETTE* pal = reinterpret_cast<LOGPALETTE*>(block.data());
  pal->palVersion = 0x300;
  pal->palNumEntries = entries;
  // The colour table lies directly behind the 40-byte header.
  const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(static_cast<const BYTE*>(dib) + sizeof(BITMAPINFOHEADER));
  for (WORD i = 0; i < entries; ++i) {
    PALETTEENTRY& e = pal->palPalEntry[i];
    if (count) {
      e.peRed = table[i].rgbRed;
      e.peGreen = table[i].rgbGreen;
      e.peBlue = table[i].rgbBlue;
    } else {
      e.peRed = static_cast<BYTE>(32 * (i % 8));
      e.peGreen = static_cast<BYTE>(32 * ((i / 8) % 8));
      e.peBlue = static_cast<BYTE>(64 * (i / 64));
    }
    e.peFlags = 0;
  }
  return CreatePalette(pal);
}

uint64_t DibDrawnSize(const void* header) {
  const BITMAPINFOHEADER* h = Info(header);
  if (!header || (h->biSize != sizeof(BITMAPINFOHEADER) && h->biSize != 108)) return 0;
  const uint64_t table = DibColorTableSize(header);
  uint64_t pixels = h->biSizeImage;
  if (h->biCompression == BI_RGB || h->biCompression == BI_BITFIELDS) {
    const uint64_t row = (uint64_t{h->biBitCount} * static_cast<uint64_t>(h->biWidth < 0 ? 0 : h->biWidth) + 31) / 32 * 4;
    pixels = row * static_cast<uint64_t>(std::llabs(static_cast<long long>(h->biHeight)));
  }
  return h->biSize + table + pixels;
}

WORD ParseDib(DibSource& src, LPBITMAPINFOHEADER* dib, DWORD* size) {
  *dib = nullptr;
  BYTE fileHeader[14];
  if (src.Read(fileHeader, 14) != 14) return WMDIB_CANNOTOPEN;
  if (fileHeader[0] != 'B' || fileHeader[1] != 'M') return WMDIB_NOTBMP;

  BITMAPINFOHEADER h{};
  if (src.Read(&h, sizeof h) != sizeof h) return WMDIB_NOTBMP;
  const WORD colors = DibColorCount(&h);
  const DWORD headerSize = h.biSize;
  if (headerSize == sizeof(BITMAPCOREHEADER)) {
    BITMAPCOREHEADER c;
    std::memcpy(&c, &h, sizeof c);
    h = BITMAPINFOHEADER{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = c.bcWidth;
    h.biHeight = c.bcHeight;
    h.biPlanes = c.bcPlanes;
    h.biBitCount = c.bcBitCount;
    h.biCompression = BI_RGB;
    h.biClrUsed = h.biClrImportant = colors;
    src.Skip(-28);
  } else if (headerSize != sizeof(BITMAPINFOHEADER) && headerSize != 108) {
    return WMDIB_NOTBMP;
  }
  // A picture needs a size, a pixel format that rows can be counted in, a
  // compression the drawing code knows for that format, and no more colours
  // than the format can name (the drawing code reads the table by them).
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || !KnownBitCount(h.biBitCount))
    return WMDIB_NOTBMP;
  switch (h.biCompression) {
    case BI_RGB: break;
    case BI_RLE8: if (h.biBitCount != 8) return WMDIB_NOTBMP; break;
    case BI_RLE4: if (h.biBitCount != 4) return WMDIB_NOTBMP; break;
    case BI_BITFIELDS: if (h.biBitCount != 16 && h.biBitCount != 32) return WMDIB_NOTBMP; break;
    default: return WMDIB_NOTBMP;
  }
  if (h.biClrUsed > (h.biBitCount <= 8 ? (1u << h.biBitCount) : 256u)) return WMDIB_NOTBMP;

  // A file beyond the limit is too large whatever its pixels say.
  if (src.Length() > kMaxDibFile) return WMDIB_TOOLARGE;

  // The rows the header implies: uncompressed pictures are drawn from all of
  // them, so a smaller declared size is refused; a compressed one is drawn
  // from the bytes it declares.
  const uint64_t row = ((uint64_t)h.biBitCount * (uint64_t)h.biWidth + 31) / 32 * 4;
  const uint64_t implied = row * (uint64_t)std::llabs(h.biHeight);
  const bool compressed = h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4;
  if (h.biSizeImage == 0 || h.biCompression == BI_RGB) {
    // No file within the size limit holds more pixels than that.
    if (implied > kMaxDibFile) return WMDIB_NOTBMP;
    h.biSizeImage = static_cast<DWORD>(implied);
  } else if (h.biSizeImage > kMaxDibFile || (!compressed && h.biSizeImage < implied)) {
    return WMDIB_NOTBMP;
  }
  if (h.biClrUsed == 0) h.biClrUsed = colors;

  // First block: the header as it stood in the file, the masks and the
  // colour table.
  const DWORD keptHeader = headerSize == sizeof(BITMAPCOREHEADER) ? sizeof(BITMAPINFOHEADER) : headerSize;
  BYTE* first = NewBlock(keptHeader + 4u * colors + 12);
  if (!first) return WMDIB_NOMEMORY;
  std::memcpy(first, &h, sizeof h);
  BYTE* at = first + sizeof h;
  if (headerSize == 108) {
    src.Read(at, 108 - sizeof h);
    at += 108 - sizeof h;
  } else if (h.biCompression == BI_BITFIELDS) {
    src.Read(at, 12);
    at += 12;
  }
  if (colors) {
    if (headerSize == sizeof(BITMAPCOREHEADER)) {
      src.Read(at, 3u * colors);
      // Widen the triples in place, last first, into quads.
      for (int i = colors - 1; i >= 0; --i) {
        RGBTRIPLE t;
        std::memcpy(&t, at + 3 * i, 3);
        RGBQUAD q{t.rgbtBlue, t.rgbtGreen, t.rgbtRed, 0};
        std::memcpy(at + 4 * i, &q, 4);
      }
    } else {
      src.Read(at, 4u * colors);
    }
  }

  const DWORD table = DibColorTableSize(first);
  const DWORD total = keptHeader + table + h.biSizeImage;
  // What drawing the block reads lies inside it.
  if (DibDrawnSize(first) > total) {
    FreeDib(first);
    return WMDIB_NOTBMP;
  }
  BYTE* block = NewBlock(total);
  if (!block) {
    FreeDib(first);
    return WMDIB_NOMEMORY;
  }
  std::memcpy(block, first, keptHeader + table);
  FreeDib(first);
  *size = total;
  // The pixel rows follow the colour table directly; a short file leaves the
  // rest of the pixel area zero.
  src.Read(block + keptHeader + table, h.biSizeImage);
  *dib = reinterpret_cast<LPBITMAPINFOHEADER>(block);
  return WMDIB_OK;
}

}  // namespace kv::mark

// Reads a BMP file into a packed DIB (see PFN_ReadDib).
WORD WINAPI ReadDib(LPCSTR path, LPBITMAPINFOHEADER* dib, DWORD* size) {
  if (!dib) return WMDIB_CANNOTOPEN;
  kv::mark::FreeDib(*dib);
  *dib = nullptr;
  if (!path || !size) return WMDIB_CANNOTOPEN;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return WMDIB_CANNOTOPEN;
  kv::mark::FileSource source(file);
  WORD status = kv::mark::ParseDib(source, dib, size);
  CloseHandle(file);
  return status;
}
static_assert(std::is_same_v<decltype(&ReadDib), PFN_ReadDib>);
