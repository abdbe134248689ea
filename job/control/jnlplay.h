// What the journal object classes share while they play a record: the
// coordinates of the short and long record forms, the bound page module's
// table, and the poster tile shift that a record's coordinates lose.
#pragma once

#include <algorithm>
#include <cstdint>

#include <windows.h>

#include "job/control/jobcontext.h"
#include "job/control/pagejournal.h"
#include "job/control/saturate.h"
#include "platform/base/kvendian.h"

namespace jnlplay {

// A coordinate of the short (16-bit) or long (32-bit) form.
inline LONG Coord(const BYTE* p, bool isLong, int index) {
  return isLong ? kv::LoadLES32(p + 4 * index) : kv::LoadLES16(p + 2 * index);
}
inline void PutCoord(BYTE* p, bool isLong, int index, LONG v) {
  if (isLong)
    kv::StoreLE32(p + 4 * index, static_cast<uint32_t>(v));
  else
    kv::StoreLE16(p + 2 * index, static_cast<uint16_t>(v));
}

inline PageModuleTable* Table(JobContext* c) { return JcTable(c); }
inline bool Poster(const JobContext* c) { return (c->renderFlags & JCR_POSTER) != 0; }

// The offset of the poster tile being played, which the page coordinates of
// a record lose while it plays; false when there is none.
inline bool TileShift(const JobContext* c, const PageJournal* j, POINT* offset) {
  if (!Poster(c) || !j || (!j->tileOffset.x && !j->tileOffset.y)) return false;
  *offset = j->tileOffset;
  return true;
}

// Coordinate pairs moved by minus a tile offset, kept within the record's
// form: a point pushed beyond 16 bits stays as far off the sheet as the
// form reaches.
inline LONG FitForm(int64_t v, bool isLong) {
  return isLong ? Sat(v) : static_cast<LONG>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}
inline void MovePoints(BYTE* p, bool isLong, DWORD points, const POINT& by) {
  for (DWORD i = 0; i < points; ++i, p += isLong ? 8 : 4) {
    PutCoord(p, isLong, 0, FitForm(static_cast<int64_t>(Coord(p, isLong, 0)) - by.x, isLong));
    PutCoord(p, isLong, 1, FitForm(static_cast<int64_t>(Coord(p, isLong, 1)) - by.y, isLong));
  }
}

}  // namespace jnlplay
