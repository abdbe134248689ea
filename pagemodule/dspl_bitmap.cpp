// Bitmap blocks of the journal: their header, the 1-bit repacking of
// pattern brushes and masks, and run-length decoding.
#include <algorithm>
#include <cstring>
#include <vector>

#include "pagemodule/dspl.h"
#include "pagemodule/dspl_draw_shared.h"
#include "platform/base/kvendian.h"

namespace kvdspl {

// Interprets bitmap blocks and unpacks their pixels. ReadBmp reads a 24-byte little-endian header
// and points at the colour table and bits behind it without copying, so the block must outlive the
// result. Repack1 cuts a window out of 1-bit rows, and DsplDecodeRle expands run-length data into
// a buffer the caller supplies.
bool ReadBmp(const BYTE* p, Bmp& b) {
  if (!p) return false;
  b.format = kv::LoadLE16(p);
  b.sub = kv::LoadLE16(p + 2);
  b.width = kv::LoadLES32(p + 4);
  b.height = kv::LoadLES32(p + 8);
  b.rowBytes = kv::LoadLE32(p + 12);
  b.tableBytes = kv::LoadLE32(p + 16);
  b.bitsBytes = kv::LoadLE32(p + 20);
  b.table = p + 24;
  b.bits = p + 24 + b.tableBytes;
  return b.width > 0 && b.height > 0 && b.width <= 0x100000 && b.height <= 0x100000;
}

std::vector<BYTE> Repack1(const BYTE* bits, DWORD stride, LONG rowsPresent, LONG widthPresent, LONG x0, LONG y0, LONG w,
                          LONG h) {
  const size_t out = size_t((w + 7) / 8);
  std::vector<BYTE> v(out * size_t(h), 0);
  for (LONG y = 0; y < h; ++y) {
    LONG sy = y0 + y;
    // Window rows outside the source stay zero, as do columns further down, so the window may
    // start at negative coordinates or reach past the picture.
    if (sy < 0 || sy >= rowsPresent) continue;
    const BYTE* row = bits + uint64_t(sy) * stride;
    for (LONG x = 0; x < w; ++x) {
      LONG sx = x0 + x;
      if (sx < 0 || sx >= widthPresent) continue;
      // The leftmost pixel is the highest bit. With x0 = 3, output pixel 0 tests mask 0x10 of the
      // first source byte and sets 0x80.
      if (row[sx >> 3] & (0x80 >> (sx & 7))) v[size_t(y) * out + size_t(x >> 3)] |= BYTE(0x80 >> (x & 7));
    }
  }
  return v;
}

}  // namespace kvdspl

// Decodes BMP run-length data (8 or 4 bits) into `rows` rows of `stride`
// bytes, the first encoded line at the top. Runs, literals and deltas are
// cut at the bitmap's edges; skipped pixels stay 0.
void DsplDecodeRle(const BYTE* data, DWORD size, bool four, LONG width, LONG rows, DWORD stride, BYTE* out) {
  LONG x = 0, y = 0;
  auto put = [&](LONG px, BYTE v) {
    if (px < 0 || px >= width || y < 0 || y >= rows) return;
    BYTE* row = out + uint64_t(y) * stride;
    if (four) {
      if (uint64_t(px / 2) >= stride) return;
      BYTE& b = row[px / 2];
      // Two pixels share a byte, the even one in the high half; the other half is kept.
      b = (px & 1) ? BYTE((b & 0xF0) | (v & 0x0F)) : BYTE((b & 0x0F) | (v << 4));
    } else {
      if (uint64_t(px) >= stride) return;
      row[px] = v;
    }
  };
  DWORD i = 0;
  while (i + 1 < size && y < rows) {
    BYTE n = data[i], v = data[i + 1];
    i += 2;
    if (n) {
      // A 4-bit run alternates the two halves of its value: count 5 with 0xA3 gives A, 3, A, 3, A.
      for (LONG k = 0; k < n && x < width; ++k, ++x) put(x, four ? ((k & 1) ? v & 0x0F : v >> 4) : v);
      continue;
    }
    if (v == 0) {
      x = 0;
      ++y;
    } else if (v == 1) {
      break;
    } else if (v == 2) {
      if (i + 1 >= size) break;
      x += data[i];
      y += data[i + 1];
      i += 2;
      if (x > width) x = width;
    } else {
      DWORD bytes = four ? (DWORD(v) + 1) / 2 : v;
      // Literal data is padded to an even length: five 4-bit pixels fill 3 bytes, but the input
      // moves on by 4.
      DWORD padded = (bytes + 1) & ~1u;
      for (LONG k = 0; k < v && i + DWORD(four ? k / 2 : k) < size; ++k) {
        BYTE b = data[i + DWORD(four ? k / 2 : k)];
        if (x < width) put(x, four ? ((k & 1) ? b & 0x0F : b >> 4) : b);
        ++x;
      }
      if (x > width) x = width;
      i += padded;
    }
  }
}
