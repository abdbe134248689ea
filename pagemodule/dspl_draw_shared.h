// What the drawing records share: the extent of two record coordinates, the
// state the engine was last told (colour, mix, pen, brush) and the reading of
// the bitmap blocks of pattern brushes and pictures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pagemodule/dspl.h"
#include "platform/base/kvendian.h"

namespace kvdspl {

// The extent from one record coordinate to another: coordinates may lie
// anywhere in 32 bits, their difference is kept within them.
inline LONG Extent(LONG from, LONG to) {
  return LONG(std::clamp<int64_t>(int64_t(to) - from, INT32_MIN, INT32_MAX));
}

// A colour-table entry (blue first) in the record colour form.
inline DWORD FromDevice(DWORD entry) { return ((entry >> 16) & 0xFF) | (entry & 0xFF00) | ((entry & 0xFF) << 16); }

// Sets the engine colour `which` (0 the colour, 1 the second) and the mix,
// each sent only when it differs from what the engine was last told.
bool SetColor(DsplTable* t, DWORD color, DWORD which);
bool SetRop(DsplTable* t, DWORD rop);
// Pens, text and pixels draw in plain colour: a pattern that a fill or a
// brush stroke left in the engine is taken off first.
bool PlainColour(DsplTable* t);

inline WORD PenCode(const DsplTable* t) { return t->pen.styleFlags & 0x0F; }
inline bool PenIsNull(const DsplTable* t) { return PenCode(t) == 5; }
inline bool PenStyled(const DsplTable* t) {
  WORD c = PenCode(t);
  return (c >= 1 && c <= 4) || c == 7;
}

// Applies the pen before a stroke: 1 applied, 0 null pen, -1 failure.
int ApplyPen(DsplTable* t, bool background);
// Applies the brush before a fill: 0 solid, 1 hollow, 2 hatch, 3 pattern,
// -1 failure.
int ApplyBrush(DsplTable* t, bool sameRop);

// Rows of a bitmap block, each `stride` bytes, from the header's rows.
struct Bmp {
  WORD format, sub;
  LONG width, height;
  DWORD rowBytes, tableBytes, bitsBytes;
  const BYTE* table;
  const BYTE* bits;
};
bool ReadBmp(const BYTE* p, Bmp& b);
// Rows of the bits that are really there.
inline LONG RowsPresent(const Bmp& b) {
  if (b.rowBytes == 0) return 0;
  return LONG(std::min<uint64_t>(uint64_t(b.height), b.bitsBytes / b.rowBytes));
}
inline DWORD TableEntry(const Bmp& b, DWORD i) { return (i + 1) * 4 <= b.tableBytes ? kv::LoadLE32(b.table + i * 4) : 0; }

// Picks columns [x0, x0 + w) and rows [y0, y0 + h) of a 1-bit picture into
// rows of (w + 7) / 8 bytes; rows beyond `rowsPresent` stay 0.
std::vector<BYTE> Repack1(const BYTE* bits, DWORD stride, LONG rowsPresent, LONG widthPresent, LONG x0, LONG y0, LONG w,
                          LONG h);

}  // namespace kvdspl
