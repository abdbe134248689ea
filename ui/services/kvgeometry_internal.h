// Look-ups and unit conversions shared by the services.
#pragma once

#include <cstdint>
#include <cstring>

#include "ui/services/kvuisvc.h"

namespace kv::ui {

// The DAT paper, user paper (among the first userPaperCount slots) or source
// with an id; NULL when there is none.
const tagDATPAPER* FindPaper(const tagUIInstanceInfo* data, int id, int* index = nullptr);
const PTR_USERPAPERSTRUCT* FindUserPaper(const tagUIInstanceInfo* data, int id, int* index = nullptr);
const tagDATBIN* FindBin(const tagUIInstanceInfo* data, int id, int* index = nullptr);

LONG MmToDots(LONG v);
LONG InchToDots(LONG v);
LONG UnitToDots(LONG v, DWORD unit);
POINT CustomSize(const tagKVDEVMODE* dm);
POINT UserPaperSize(const PTR_USERPAPERSTRUCT* u);
// Bits shifted to the place of source index k in a source mask (0 when the
// index lies outside the 16-bit mask).
WORD MaskBits(WORD bits, int k);
// Whether the papers and sources of a loaded DAT file hold sizes that the
// geometry can add and subtract without overflow (0 to 2^20 dots or tenths
// of a millimetre each).
bool DatGeometryOk(const tagUIInstanceInfo* data);

// Private fields that the rules use as indexes into the model tables, put
// back inside the tables: values outside fall back to `before`'s, or to the
// first record.
void CheckIndexes(tagKVDEVMODE* dm, const tagKVDEVMODE& before, tagUIInstanceInfo* data);

// a / b, 0 for a zero divisor.
int Div(int64_t a, int64_t b);

// Copies a text into `size` bytes, cut and always terminated (a null text
// gives an empty one).
inline void CopyBounded(char* out, size_t size, const char* in) {
  if (!out || size == 0) return;
  size_t n = in ? strnlen(in, size - 1) : 0;
  if (n) std::memcpy(out, in, n);
  out[n] = '\0';
}

}  // namespace kv::ui
