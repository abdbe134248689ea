// The point data of a path-data record (JNL_PATHDATA, behind its 8-byte
// head), by point kind. The reader measures a record by these rules and
// every player that walks its points (the job control's bounds and poster
// moves, the page module's drawing) walks it by the same ones, so that no
// walk can leave the bytes the reader measured.
#pragma once

#include <cstdint>

#include "common/journal/jnlformat.h"
#include "platform/base/kvendian.h"

namespace kv::jnl {

// How the bytes behind the head are laid out.
enum class JnlPointForm : uint8_t {
  Points,        // count points {x, y}
  RowGroups,     // count groups of row spans (kind 5), see JnlReadRowGroup
  Figures,       // count u32 point counts, then the points of all figures
  ColoredPoint,  // one point, then a u32 record colour (kind 256)
};

constexpr JnlPointForm JnlPointFormOf(uint16_t kind) {
  if (kind == kPtRowGroups) return JnlPointForm::RowGroups;
  if (kind == kPtFigures1 || kind == kPtFigures2) return JnlPointForm::Figures;
  if (kind == kPtColoredPoint) return JnlPointForm::ColoredPoint;
  return JnlPointForm::Points;
}

// The counts a record of a point kind may carry. Figures of a fixed number
// of points (the five points of kinds 3, 23 and 39, the two of kind 7, the
// three of kind 72 and the one of kind 256) are drawn from all of them: a
// record with fewer is refused as a data error. Closed polygons (20, 22)
// count their points in 16 bits. Every other kind takes any count.
struct JnlPointCount {
  uint32_t least;
  uint32_t most;
};
constexpr JnlPointCount JnlPointCountOf(uint16_t kind) {
  switch (kind) {
    case 3: case 23: case 39: return {5, UINT32_MAX};
    case 7: return {2, UINT32_MAX};
    case 72: return {3, UINT32_MAX};
    case 20: case 22: return {0, 0xFFFF};
    case kPtColoredPoint: return {1, 1};
    default: return {0, UINT32_MAX};
  }
}
constexpr bool JnlPointCountFits(uint16_t kind, uint32_t count) {
  const JnlPointCount c = JnlPointCountOf(kind);
  return count >= c.least && count <= c.most;
}

// One group of row spans (point kind 5): {i16 v, i16 first row, i16 end
// row, v i16 x values (pairs of start and end x), i16 closing word}, 2v + 8
// bytes, in both coordinate forms. A negative value count is no group.
struct JnlRowGroup {
  uint32_t values = 0;  // v
  int16_t firstRow = 0;
  int16_t endRow = 0;
  const uint8_t* x = nullptr;  // the v values
  uint32_t size = 0;           // 2v + 8
  uint32_t Pairs() const { return values / 2; }
  int16_t X(uint32_t i) const { return LoadLES16(x + 2 * i); }
};
// Reads the group at `p`, of which `left` bytes are at hand. False when the
// group does not lie within them or its value count is negative.
inline bool JnlReadRowGroup(const uint8_t* p, uint64_t left, JnlRowGroup* group) {
  if (left < 8) return false;
  const int16_t v = LoadLES16(p);
  if (v < 0) return false;
  const uint32_t size = 2u * static_cast<uint32_t>(v) + 8;
  if (size > left) return false;
  group->values = static_cast<uint32_t>(v);
  group->firstRow = LoadLES16(p + 2);
  group->endRow = LoadLES16(p + 4);
  group->x = p + 6;
  group->size = size;
  return true;
}

// Bytes of one point in the short or long form.
constexpr uint32_t JnlPointSize(bool isLong) { return isLong ? 8 : 4; }

}  // namespace kv::jnl
