// Bitmap payloads of bit-block transfers and pattern brushes: the check of
// their bounds, the conversion of 16- and 32-bit pixels to 24-bit copies,
// the expansion of palette images, lightening and release.
#include "job/control/jnlobjects.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "job/control/pagejournal.h"
#include "platform/base/kvendian.h"

namespace {

// Bits per pixel of a bitmap format (the real depth of 16- and 32-bit ones).
DWORD FormatBits(WORD format) {
  switch (format) {
    case 0: return 1;
    case 1: return 4;
    case 2: case 3: return 8;
    case 4: return 16;
    case 5: case 6: return 24;
    case 7: return 32;
    default: return 0;
  }
}

}  // namespace

DWORD JcCheckBitmap(const BYTE* p, uint64_t length) {
  if (!p || length < 24) return 0;
  WORD format = kv::LoadLE16(p), sub = kv::LoadLE16(p + 2);
  LONG width = kv::LoadLES32(p + 4), height = kv::LoadLES32(p + 8);
  uint64_t rowBytes = kv::LoadLE32(p + 12), table = kv::LoadLE32(p + 16), bits = kv::LoadLE32(p + 20);
  DWORD bpp = FormatBits(format);
  if (!bpp || width < 0 || height < 0) return 0;
  if (24 + table + bits > length) return 0;
  if (sub == 1 || sub == 2) return bpp;  // run-length data: the module reads it by its length
  if (rowBytes * 8 < static_cast<uint64_t>(width) * bpp) return 0;
  if (rowBytes * static_cast<uint64_t>(height) > bits) return 0;
  if (sub == 3 && table < 12) return bpp;  // left unconverted, still readable
  return bpp;
}

namespace {

// Converts 16- or 32-bit pixels to 24-bit rows through masks (red, green,
// blue): each channel's field scaled to 0..255 (field x 255 / field's
// maximum). Writes header + pixels into `out`, the rows' padding zeroed.
void ConvertMasked(const BYTE* src, BYTE* out, DWORD bpp, const DWORD masks[3], DWORD outRow) {
  LONG width = kv::LoadLES32(src + 4), height = kv::LoadLES32(src + 8);
  DWORD rowBytes = kv::LoadLE32(src + 12), table = kv::LoadLE32(src + 16);
  const BYTE* pixels = src + 24 + table;
  std::memcpy(out, src, 24);
  kv::StoreLE16(out, static_cast<uint16_t>(5));
  kv::StoreLE16(out + 2, static_cast<uint16_t>(0));
  kv::StoreLE32(out + 12, static_cast<uint32_t>(static_cast<LONG>(outRow)));
  kv::StoreLE32(out + 16, static_cast<uint32_t>(0));
  kv::StoreLE32(out + 20, static_cast<uint32_t>(static_cast<LONG>(outRow * static_cast<DWORD>(height))));
  int shift[3];
  DWORD max[3];
  for (int k = 0; k < 3; ++k) {
    DWORD m = masks[k];
    shift[k] = 0;
    while (m && !(m & 1)) {
      m >>= 1;
      ++shift[k];
    }
    max[k] = m;
  }
  const size_t pixelBytes = 3 * static_cast<size_t>(width);
  BYTE* dst = out + 24;
  auto rowOf = [&](LONG y) { return pixels + static_cast<size_t>(y) * rowBytes; };
  auto outOf = [&](LONG y) {
    BYTE* o = dst + static_cast<size_t>(y) * outRow;
    std::memset(o + pixelBytes, 0, outRow - pixelBytes);
    return o;
  };
  if (bpp == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF) {
    // Eight-bit fields in blue, green, red order: the scale is 1, the
    // pixels' first three bytes are the 24-bit pixel.
    for (LONG y = 0; y < height; ++y) {
      const BYTE* row = rowOf(y);
      BYTE* o = outOf(y);
      LONG x = 0;
      if constexpr (std::endian::native == std::endian::little) {
        for (; x + 4 <= width; x += 4) {
          // Four pixels' twelve bytes in three words.
          uint32_t p[4], w[3];
          std::memcpy(p, row + 4 * x, sizeof p);
          w[0] = (p[0] & 0xFFFFFFu) | (p[1] << 24);
          w[1] = ((p[1] >> 8) & 0xFFFFu) | (p[2] << 16);
          w[2] = ((p[2] >> 16) & 0xFFu) | (p[3] << 8);
          std::memcpy(o + 3 * x, w, sizeof w);
        }
      }
      for (; x < width; ++x) {
        o[3 * x] = row[4 * x];
        o[3 * x + 1] = row[4 * x + 1];
        o[3 * x + 2] = row[4 * x + 2];
      }
    }
    return;
  }
  constexpr DWORD kLevelsMax = 1024;
  if (max[0] < kLevelsMax && max[1] < kLevelsMax && max[2] < kLevelsMax) {
    // Fields of up to ten bits: each field value's scaled level from a table.
    BYTE level[3][kLevelsMax];
    for (int k = 0; k < 3; ++k)
      for (DWORD i = 0; i <= max[k]; ++i) level[k][i] = max[k] ? static_cast<BYTE>(i * 255 / max[k]) : 0;
    for (LONG y = 0; y < height; ++y) {
      const BYTE* row = rowOf(y);
      BYTE* o = outOf(y);
      for (LONG x = 0; x < width; ++x) {
        DWORD v = bpp == 16 ? kv::LoadLE16(row + 2 * x) : kv::LoadLE32(row + 4 * x);
        o[3 * x] = level[2][(v >> shift[2]) & max[2]];      // blue
        o[3 * x + 1] = level[1][(v >> shift[1]) & max[1]];  // green
        o[3 * x + 2] = level[0][(v >> shift[0]) & max[0]];  // red
      }
    }
    return;
  }
  for (LONG y = 0; y < height; ++y) {
    const BYTE* row = rowOf(y);
    BYTE* o = outOf(y);
    for (LONG x = 0; x < width; ++x) {
      DWORD v = bpp == 16 ? kv::LoadLE16(row + 2 * x) : kv::LoadLE32(row + 4 * x);
      BYTE ch[3];
      for (int k = 0; k < 3; ++k) ch[k] = max[k] ? static_cast<BYTE>(((v >> shift[k]) & max[k]) * 255 / max[k]) : 0;
      o[3 * x] = ch[2];      // blue
      o[3 * x + 1] = ch[1];  // green
      o[3 * x + 2] = ch[0];  // red
    }
  }
}

// The block of a 24-bit copy of a width x height bitmap (header and rows of
// whole words), taken with `flags`: NULL when it would pass 2 GB, or when
// memory fails (the job's memory bit set).
BYTE* NewCopy24(JobContext* c, LONG width, LONG height, UINT flags, uint64_t* outRow, uint64_t* total) {
  *outRow = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
  *total = 24 + *outRow * static_cast<uint64_t>(height);
  if (*total > 0x7FFFFFFF) return nullptr;
  BYTE* out = static_cast<BYTE*>(GlobalAlloc(flags, static_cast<SIZE_T>(*total)));
  if (!out) c->errorBits |= JCE_MEMORY;
  return out;
}

}  // namespace

BOOL JcLoadBitmap(JobContext* c, BitmapData* d, uintptr_t payload, BYTE** baseCell, DWORD length, BOOL expand) {
  *d = BitmapData{};
  d->payload = payload;
  d->baseCell = baseCell;
  const BYTE* p = d->Bytes();
  DWORD bpp = JcCheckBitmap(p, length);
  if (!bpp) return FALSE;
  WORD format = kv::LoadLE16(p), sub = kv::LoadLE16(p + 2);
  LONG width = kv::LoadLES32(p + 4), height = kv::LoadLES32(p + 8);
  DWORD table = kv::LoadLE32(p + 16), bits = kv::LoadLE32(p + 20);
  d->size = 24 + table + bits;
  if ((format == 4 || format == 7) && (sub == 0 || (sub == 3 && table >= 12))) {
    DWORD masks[3];
    if (sub == 0) {
      // Plain 16- and 32-bit pixels hold blue in their low bits (5-5-5 and
      // 8-8-8), as format 5 holds blue in its first byte.
      if (format == 4) { masks[0] = 0x7C00; masks[1] = 0x3E0; masks[2] = 0x1F; }
      else { masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF; }
    } else {
      for (int k = 0; k < 3; ++k) masks[k] = kv::LoadLE32(p + 24 + 4 * k);
    }
    uint64_t outRow, total;
    // Every byte is written: the header, the pixels and the rows' padding.
    BYTE* out = NewCopy24(c, width, height, GMEM_FIXED, &outRow, &total);
    if (!out) return FALSE;
    ConvertMasked(p, out, bpp, masks, static_cast<DWORD>(outRow));
    d->payload = reinterpret_cast<uintptr_t>(out);
    d->baseCell = nullptr;
    d->size = static_cast<DWORD>(total);
    d->flags |= BMD_PRIVATE;
    return TRUE;
  }
  if (format == 2 && sub == 0 && expand) {
    uint64_t outRow, total;
    BYTE* out = NewCopy24(c, width, height, GPTR, &outRow, &total);
    if (!out) return FALSE;
    std::memcpy(out, p, 24);
    kv::StoreLE16(out, static_cast<uint16_t>(5));
    kv::StoreLE16(out + 2, static_cast<uint16_t>(0));
    kv::StoreLE32(out + 12, static_cast<uint32_t>(static_cast<LONG>(outRow)));
    kv::StoreLE32(out + 16, static_cast<uint32_t>(0));
    kv::StoreLE32(out + 20, static_cast<uint32_t>(static_cast<LONG>(outRow * static_cast<uint64_t>(height))));
    const BYTE* palette = p + 24;
    const BYTE* pixels = p + 24 + table;
    DWORD rowBytes = kv::LoadLE32(p + 12);
    DWORD entries = table / 4;
    for (LONG y = 0; y < height; ++y) {
      const BYTE* row = pixels + static_cast<size_t>(y) * rowBytes;
      BYTE* o = out + 24 + static_cast<size_t>(y) * outRow;
      for (LONG x = 0; x < width; ++x) {
        DWORD i = row[x];
        if (i < entries) std::memcpy(o + 3 * x, palette + 4 * i, 3);  // an index beyond the palette stays black
      }
    }
    d->payload = reinterpret_cast<uintptr_t>(out);
    d->baseCell = nullptr;
    d->size = static_cast<DWORD>(total);
    d->flags |= BMD_PRIVATE | BMD_EXPANDED;
    return TRUE;
  }
  return TRUE;
}

void JcLightenBitmap(BYTE* p, DWORD length, DWORD percent, BOOL useColour, DWORD colour) {
  if (!JcCheckBitmap(p, length)) return;
  if (percent > 100) percent = 100;
  WORD format = kv::LoadLE16(p);
  LONG width = kv::LoadLES32(p + 4), height = kv::LoadLES32(p + 8);
  DWORD rowBytes = kv::LoadLE32(p + 12), table = kv::LoadLE32(p + 16);
  auto light = [percent](DWORD v) { return static_cast<BYTE>(255 - (255 - v) * percent / 100); };
  // Black in device order (blue, green, red) from the record colour.
  BYTE mark[3] = {light((colour >> 16) & 0xFF), light((colour >> 8) & 0xFF), light(colour & 0xFF)};
  auto lightenTriple = [&](BYTE* px) {
    if (useColour && px[0] == 0 && px[1] == 0 && px[2] == 0) {
      std::memcpy(px, mark, 3);
      return;
    }
    for (int k = 0; k < 3; ++k) px[k] = light(px[k]);
  };
  if (format <= 2) {
    for (DWORD i = 0; i + 4 <= table; i += 4) lightenTriple(p + 24 + i);
  } else if (format == 3) {
    BYTE* pixels = p + 24 + table;
    for (LONG y = 0; y < height; ++y)
      for (LONG x = 0; x < width; ++x) {
        BYTE& v = pixels[static_cast<size_t>(y) * rowBytes + x];
        v = (useColour && v == 0) ? mark[1] : light(v);
      }
  } else if (format == 5) {
    BYTE* pixels = p + 24 + table;
    for (LONG y = 0; y < height; ++y)
      for (LONG x = 0; x < width; ++x) lightenTriple(pixels + static_cast<size_t>(y) * rowBytes + 3 * x);
  }
}

void JcFreeBitmap(BitmapData* d) {
  if (d->flags & BMD_PRIVATE) GlobalFree(reinterpret_cast<void*>(d->payload));
  *d = BitmapData{};
}
