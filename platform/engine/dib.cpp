// Device-independent bitmaps turned into engine bitmaps for the driver.
#include "platform/engine/front.h"
#include "platform/raster/kvraster.h"

namespace kv::engine {

// Releases the bitmap even when MakeDibSurface gave up after creating it, since hbm is stored
// before the last checks.
DibSurface::~DibSurface() {
  if (hbm) EngDeleteSurface(reinterpret_cast<HSURF>(hbm));
}

// Checks header and sizes, fills out->palette, then creates and locks the bitmap, so a false
// return can leave out partly filled. Refused input sets ERROR_INVALID_PARAMETER; a failed
// EngCreateBitmap just returns false. Palette entries are appended, so out must arrive with an
// empty palette.
bool MakeDibSurface(const DibSpec& dib, UINT usage, DibSurface* out, bool borrow) {
  const BITMAPINFO* bi = dib.info;
  auto bad = [] {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  };
  if (!bi || !dib.bits || usage != 0 /* DIB_RGB_COLORS */) return bad();
  const BITMAPINFOHEADER& h = bi->bmiHeader;
  // INT32_MIN is refused because its negation, needed below for the height of top-down pictures,
  // does not fit a LONG.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 124 || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == INT32_MIN || h.biPlanes != 1)
    return bad();
  ULONG format;
  switch (h.biBitCount) {
    case 1: format = BMF_1BPP; break;
    case 4: format = BMF_4BPP; break;
    case 8: format = BMF_8BPP; break;
    case 16: format = BMF_16BPP; break;
    case 24: format = BMF_24BPP; break;
    case 32: format = BMF_32BPP; break;
    default: return bad();
  }
  bool bitfields = h.biCompression == BI_BITFIELDS;
  bool rle = (h.biCompression == BI_RLE8 && h.biBitCount == 8) || (h.biCompression == BI_RLE4 && h.biBitCount == 4);
  // The packed length of a run-length picture does not follow from its dimensions, so biSizeImage
  // must give it, within bitsSize when that is known.
  if (rle && (h.biHeight < 0 || h.biSizeImage == 0 || (dib.bitsSize && dib.bitsSize < h.biSizeImage))) return bad();
  if (h.biCompression != BI_RGB && !rle && !(bitfields && (h.biBitCount == 16 || h.biBitCount == 32))) return bad();
  LONG width = h.biWidth, height = h.biHeight > 0 ? h.biHeight : -h.biHeight;
  if (width > 65536 || height > 65536) return bad();
  LONG stride = StrideFor(format, width);
  // Computed in 64 bits: 65536 by 65536 at 32 bits per pixel has rows of 262144 bytes and needs
  // 2^34 bytes.
  uint64_t need = uint64_t(stride) * uint64_t(height);
  if (!rle && dib.bitsSize && dib.bitsSize < need) return bad();
  if (!rle && h.biSizeImage && h.biSizeImage < need && !dib.bitsSize) return bad();

  EPalette& pal = out->palette;
  const BYTE* table = reinterpret_cast<const BYTE*>(bi) + h.biSize;
  if (h.biBitCount <= 8) {
    ULONG max = 1u << h.biBitCount;
    // A count of 0 means a full table. A shorter one is padded with black, so a 4-bit picture with
    // 3 colours still gets 16 entries, one for each pixel value.
    ULONG n = h.biClrUsed ? h.biClrUsed : max;
    if (n > max) return bad();
    pal.mode = PAL_INDEXED;
    const RGBQUAD* q = reinterpret_cast<const RGBQUAD*>(table);
    for (ULONG i = 0; i < n; i++)
      pal.colors.push_back(q[i].rgbRed | (q[i].rgbGreen << 8) | (static_cast<ULONG>(q[i].rgbBlue) << 16));
    while (pal.colors.size() < max) pal.colors.push_back(0);
  } else if (bitfields) {
    // The masks follow a plain header, or stand in the larger ones.
    const DWORD* m = reinterpret_cast<const DWORD*>(h.biSize >= 52 ? reinterpret_cast<const BYTE*>(bi) + 40 : table);
    pal.mode = PAL_BITFIELDS;
    pal.maskR = m[0], pal.maskG = m[1], pal.maskB = m[2];
    if (!pal.maskR || !pal.maskG || !pal.maskB) return bad();
  } else if (h.biBitCount == 16) {
    pal.mode = PAL_BITFIELDS;
    pal.maskR = 0x7C00, pal.maskG = 0x03E0, pal.maskB = 0x001F;
  } else {
    pal.mode = PAL_BGR;
  }
  // The engine bitmap has the picture's own row order, so the stored bytes
  // copy over as they are, or are read in place when borrowed (rows at a
  // word boundary only, as the engine's own are).
  const bool inPlace = borrow && !rle && reinterpret_cast<uintptr_t>(dib.bits) % 4 == 0;
  // Plain pictures supply every row, so zeroing is skipped; run-length data can jump over pixels,
  // which then need a defined value.
  const FLONG rows = (h.biHeight < 0 ? BMF_TOPDOWN : 0) | (rle ? 0 : BMF_NOZEROINIT);
  // A borrowed picture must outlive the surface, and drawing on the surface would change the
  // caller's bits despite their const.
  out->hbm = EngCreateBitmap({width, height}, stride, format, rows, inPlace ? const_cast<void*>(dib.bits) : nullptr);
  if (!out->hbm) return false;
  out->so = EngLockSurface(reinterpret_cast<HSURF>(out->hbm));
  if (rle) {
    // Run-length pictures are decoded into plain rows (bottom row first).
    static const RGBQUAD table[256] = {};
    kv::raster::BitmapView v = kv::raster::MakeView(
        h.biBitCount == 8 ? kv::raster::Format::Bpp8 : kv::raster::Format::Bpp4, width, height, out->so->pvBits,
        stride, true, table, 256);
    if (!v.Valid()) return bad();
    kv::raster::DecodeRle(static_cast<const uint8_t*>(dib.bits), h.biSizeImage, h.biBitCount == 4, v);
    return true;
  }
  if (!inPlace) std::memcpy(out->so->pvBits, dib.bits, need);
  return true;
}

}  // namespace kv::engine
