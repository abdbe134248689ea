// Path records: the start of a path, its point data (bounds by the layout
// of its point kind, moved by a poster tile's offset) and its end.
#include "job/control/jnlobjects.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/journal/jnlpoints.h"
#include "job/control/jnlplay.h"

using namespace jnlplay;

namespace {

inline void GrowBox(RECT* r, LONG x, LONG y, bool* first) {
  if (*first) {
    *r = RECT{x, y, x, y};
    *first = false;
    return;
  }
  r->left = std::min(r->left, x);
  r->top = std::min(r->top, y);
  r->right = std::max(r->right, x);
  r->bottom = std::max(r->bottom, y);
}

// Grows a rectangle by g on every side, saturating.
void Grow(RECT* r, LONG g) {
  r->left = Sat(static_cast<int64_t>(r->left) - g);
  r->top = Sat(static_cast<int64_t>(r->top) - g);
  r->right = Sat(static_cast<int64_t>(r->right) + g);
  r->bottom = Sat(static_cast<int64_t>(r->bottom) + g);
}

}  // namespace

BeginPathObject::BeginPathObject(uintptr_t offset, JobContext* c, BYTE** baseCell)
    : JournalObject(offset, c, baseCell) {
  objectFlags = JOF_GROUP;
  ++c->pathDepth;
}

BOOL BeginPathObject::Prepare() {
  const BYTE* r = Record();
  if (!(r[1] & 0x1)) return TRUE;
  bool isLong = (r[1] & 0x80) != 0;
  bounds = RECT{Coord(r + 4, isLong, 0), Coord(r + 4, isLong, 1), Coord(r + 4, isLong, 2), Coord(r + 4, isLong, 3)};
  context->openPath = this;
  if (context->bandCount == 0) context->bandCount = 1;
  DWORD w = context->docHeader.sheetWidth, h = context->docHeader.sheetHeight;
  bool alongWidth = w >= h;
  int64_t longer = alongWidth ? w : h;
  int64_t extent = alongWidth ? static_cast<int64_t>(bounds.right) - bounds.left
                              : static_cast<int64_t>(bounds.bottom) - bounds.top;
  if (extent < 0) extent = -extent;
  if (longer / context->bandCount * 5 < extent) context->pathState |= JCP_LONG_PATH;
  return TRUE;
}

BOOL BeginPathObject::Query() { return (Record()[1] & 0x40) != 0; }

BOOL BeginPathObject::Play() {
  PageModuleTable* t = Table(context);
  if (!t->DsplBeginPath || !t->DsplBeginPath(context, Record())) return FALSE;
  PageJournal* j = Journal();
  if (j && j->objectList) ++context->pathDepth;
  return TRUE;
}

PathDataObject::PathDataObject(uintptr_t offset, JobContext* c, BYTE** baseCell)
    : JournalObject(offset, c, baseCell) {
  if (c->pathDepth > 0) objectFlags = JOF_GROUP;
}

BOOL PathDataObject::Prepare() {
  using namespace kv::jnl;
  const BYTE* r = Record();
  bool isLong = (r[1] & 0x80) != 0;
  WORD kind = kv::LoadLE16(r + 2);
  DWORD n = kv::LoadLE32(r + 4);
  const BYTE* pts = r + 8;
  // The reader measured the record by the layout of its point kind; the
  // walks below follow the same layout and stay within what it measured.
  const uint64_t body = recordSize > 8 ? recordSize - 8 : 0;
  auto px = [&](DWORD i) { return Coord(pts, isLong, static_cast<int>(2 * i)); };
  auto py = [&](DWORD i) { return Coord(pts, isLong, static_cast<int>(2 * i + 1)); };
  RECT box{};
  bool first = true;
  switch (kind) {
    // Point lists, and rectangle lists (two corners each, the underline and
    // strike-out bars of a string among them): the box of all points.
    case 1: case 6: case 18: case 20: case 22:
      for (DWORD i = 0; i < n; ++i) GrowBox(&box, px(i), py(i), &first);
      break;
    case 3: case 7: case 23: case 39: case 72:
      for (DWORD i = 0; i < n && i < 2; ++i) GrowBox(&box, px(i), py(i), &first);
      break;
    case 4:
      if (n >= 1) {
        LONG row = py(0);
        for (DWORD i = 1; i < n; ++i) {
          GrowBox(&box, px(i), row, &first);
          GrowBox(&box, py(i), row, &first);
        }
      }
      break;
    case kPtRowGroups: {
      uint64_t at = 0;
      JnlRowGroup g;
      for (DWORD i = 0; i < n && JnlReadRowGroup(pts + at, body - at, &g); ++i, at += g.size) {
        for (DWORD k = 0; k < g.values; ++k) {
          GrowBox(&box, g.X(k), g.firstRow, &first);
          GrowBox(&box, g.X(k), g.endRow, &first);
        }
      }
      break;
    }
    case kPtColoredPoint:
      if (n >= 1) box = RECT{px(0), py(0), Sat(static_cast<int64_t>(px(0)) + 1), Sat(static_cast<int64_t>(py(0)) + 1)};
      break;
    case kPtFigures1: case kPtFigures2: {
      uint64_t total = 0;
      for (DWORD i = 0; i < n; ++i) total += kv::LoadLE32(pts + 4 * static_cast<size_t>(i));
      const BYTE* fp = pts + 4 * static_cast<size_t>(n);
      for (uint64_t i = 0; i < total; ++i)
        GrowBox(&box, Coord(fp + i * JnlPointSize(isLong), isLong, 0), Coord(fp + i * JnlPointSize(isLong), isLong, 1),
                &first);
      break;
    }
    default:
      // Any other kind: its n points with an empty box.
      break;
  }
  bounds = box;
  if (context->pathDepth > 0 && (kind == 18 || kind == 1) && (context->pathState & JCP_LONG_PATH)) {
    objectFlags |= JOF_NEEDS_BOUNDS;
    if (r[1] & 0x2) {
      objectFlags |= JOF_BOUNDS_SOURCE;
      ++context->boundedCount;
    }
    if (r[1] & 0x1) {
      context->pathBounds = box;
    } else {
      RECT& pb = context->pathBounds;
      pb.left = std::min(pb.left, box.left);
      pb.top = std::min(pb.top, box.top);
      pb.right = std::max(pb.right, box.right);
      pb.bottom = std::max(pb.bottom, box.bottom);
    }
    bounds = context->pathBounds;
  }
  if ((r[1] & 0x4) && !context->openPath) Grow(&bounds, context->penHalfWidth);
  return TRUE;
}

BOOL PathDataObject::Play() {
  PageModuleTable* t = Table(context);
  BYTE* r = Record();
  if (!t->DsplDrawOutput) return FALSE;
  if (r[1] & 0x2) context->pathState |= JCP_CLIP_PATH_ENDED;
  PageJournal* j = Journal();
  bool shift = Poster(context) && j && (j->tileOffset.x || j->tileOffset.y);
  bool isLong = (r[1] & 0x80) != 0;
  WORD kind = kv::LoadLE16(r + 2);
  DWORD n = kv::LoadLE32(r + 4);
  // Only plain point lists are moved for a tile: the row spans of kinds 4
  // and 5 and the figures keep their places.
  const kv::jnl::JnlPointForm form = kv::jnl::JnlPointFormOf(kind);
  bool plain = kind != kv::jnl::kPtSpans &&
               (form == kv::jnl::JnlPointForm::Points || form == kv::jnl::JnlPointForm::ColoredPoint);
  // In place and back again: the coordinates wrap within their form, so
  // that the second move restores every one of them exactly.
  const size_t ps = kv::jnl::JnlPointSize(isLong);
  auto move = [&](LONG dx, LONG dy) {
    for (BYTE* p = r + 8; p < r + 8 + static_cast<size_t>(n) * ps; p += ps) {
      PutCoord(p, isLong, 0, static_cast<LONG>(static_cast<uint32_t>(Coord(p, isLong, 0)) + static_cast<uint32_t>(dx)));
      PutCoord(p, isLong, 1, static_cast<LONG>(static_cast<uint32_t>(Coord(p, isLong, 1)) + static_cast<uint32_t>(dy)));
    }
  };
  if (shift && plain) move(-j->tileOffset.x, -j->tileOffset.y);
  BOOL ok = t->DsplDrawOutput(context, r, r + 8);
  if (shift && plain) move(j->tileOffset.x, j->tileOffset.y);
  return ok;
}

EndPathObject::EndPathObject(uintptr_t offset, JobContext* c, BYTE** baseCell) : JournalObject(offset, c, baseCell) {
  objectFlags = JOF_GROUP | JOF_GROUP_END;
  if (c->pathDepth > 0) --c->pathDepth;
}

BOOL EndPathObject::Prepare() {
  context->pathState &= ~JCP_LONG_PATH;
  if ((Record()[1] & 0x4) && context->openPath) {
    Grow(&static_cast<JournalObject*>(context->openPath)->bounds, context->penHalfWidth);
  }
  context->openPath = nullptr;
  return TRUE;
}

BOOL EndPathObject::Play() {
  PageModuleTable* t = Table(context);
  if (!t->DsplEndPath || !t->DsplEndPath(context, Record())) return FALSE;
  PageJournal* j = Journal();
  if (j && j->objectList && context->pathDepth > 0) --context->pathDepth;
  return TRUE;
}
