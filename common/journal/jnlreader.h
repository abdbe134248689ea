// Reader of the journal record stream: the length of every record from its
// kind and flags, checked against the bytes at hand, and a decoder of every
// record into plain values. Nothing here reads outside the given bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "common/journal/jnlwriter.h"

namespace kv::jnl {

enum class JnlStatus {
  Ok,
  Truncated,    // the record runs past the bytes at hand
  UnknownKind,  // not a record kind of the stream
  Malformed,    // lengths or counts inside the record do not add up
};

// Length of the record that starts at `data`. On success the whole record
// lies within `size` bytes.
JnlStatus JnlRecordLength(const uint8_t* data, size_t size, uint32_t* length);

// Where the variable parts of a record lie: byte offsets from the record's
// start, 0 for a part the record does not carry. This is what a player that
// keeps records in place needs besides their length.
// The reader sets every field.
struct JnlLayout {
  uint8_t kind;
  bool isLong;
  uint32_t length;
  // Text: the JnlTextExtra block (its length word), the opaque part, the
  // glyph run (its count).
  uint32_t extraAt, opaqueAt, runAt;
  // Glyph bitmaps: the JnlGlyphHeader and bits behind the head; pattern
  // brushes: the JnlBitmapHeader, table and bits. Its byte count.
  uint32_t payloadAt, payloadBytes;
  // Bit-block transfers: the source rectangle, the source bitmap (behind its
  // length word) and its byte count; the mask origin and the mask bitmap.
  uint32_t sourceRectAt, sourceAt, sourceBytes;
  uint32_t maskOriginAt, maskAt, maskBytes;
};

// The length and parts of the record at `data`, checked as JnlRecordLength
// checks them.
JnlStatus JnlRecordLayout(const uint8_t* data, size_t size, JnlLayout* layout);

struct JnlBitmapView {
  uint16_t format = 0;
  uint16_t subCode = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t rowBytes = 0;
  uint32_t tableBytes = 0;
  uint32_t bitsBytes = 0;
  const uint8_t* table = nullptr;
  const uint8_t* bits = nullptr;
};

struct JnlDocView {
  uint8_t kind = 0;
  uint16_t devmodeSize = 0;
  const JnlDocHeader* header = nullptr;
  const uint8_t* devmode = nullptr;
};
struct JnlPassThroughView {
  uint32_t size = 0;
  const uint8_t* data = nullptr;
};
struct JnlStartPageView {};
struct JnlEndPageView {
  uint8_t flags = 0;
  uint8_t complexity = 0;
};
struct JnlReservedView {
  uint8_t kind = 0;
};
struct JnlTextOutView {
  uint8_t flags = 0;
  uint16_t font = 0;
  JnlRect background{};
  int32_t charWidth = 0;
  int32_t charHeight = 0;
  bool hasExtra = false;
  uint8_t style = 0;
  uint16_t orientation = 0;
  std::vector<JnlRect> extraRects;
  bool hasOpaque = false;
  JnlRect opaqueRect{};
  uint32_t opaqueColor = 0;
  bool hasGlyphRun = false;
  JnlPoint fontOffset{};
  std::vector<JnlTextChar> chars;
};
struct JnlGlyphView {
  int32_t x = 0;
  int32_t y = 0;
  bool reference = false;  // the glyph is in the player's cache already
  uint16_t cacheSlot = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t bitsBytes = 0;
  const uint8_t* bits = nullptr;
};
struct JnlBeginPathView {
  bool clipPath = false;
  bool hasBounds = false;
  JnlRect bounds{};
};
struct JnlPathDataView {
  uint8_t flags = 0;  // without the long-coordinates bit
  uint16_t pointKind = 0;
  uint32_t count = 0;
  std::vector<JnlPoint> points;  // the points of kinds 1, 3, 4, 6, 7, 18 ...
  const uint8_t* raw = nullptr;  // the bytes behind the 8-byte head
  uint32_t rawBytes = 0;
};
struct JnlEndPathView {
  uint8_t flags = 0;
};
struct JnlBitBltView {
  uint16_t rop4 = 0;
  JnlRect dest{};
  bool hasSource = false;
  JnlRect source{};
  JnlBitmapView sourceBitmap;
  bool hasMask = false;
  JnlPoint maskOrigin{};
  JnlBitmapView mask;
};
struct JnlClipView {
  bool hasRect = false;
  JnlRect rect{};
};
struct JnlResetClipView {};
struct JnlPenView {
  uint8_t styleFlags = 0;
  uint8_t shape = 0;
  int16_t miterLimit = 0;
  int16_t width = 0;
  uint32_t color = 0;
  std::vector<int32_t> style;
};
struct JnlBrushView {
  uint8_t kind = 0;
  uint8_t hatch = 0;
  uint32_t color = 0;
  uint32_t background = 0;
  bool hasPattern = false;
  JnlBitmapView pattern;
};
struct JnlTextColorView {
  uint32_t color = 0;
};
struct JnlMixView {
  uint16_t mix = 0;
};

using JnlView = std::variant<JnlDocView, JnlPassThroughView, JnlStartPageView, JnlEndPageView, JnlReservedView,
                             JnlTextOutView, JnlGlyphView, JnlBeginPathView, JnlPathDataView, JnlEndPathView,
                             JnlBitBltView, JnlClipView, JnlResetClipView, JnlPenView, JnlBrushView,
                             JnlTextColorView, JnlMixView>;

struct JnlDecoded {
  uint8_t kind = 0;
  bool isLong = false;
  uint32_t length = 0;
  JnlView view;
};

// Decodes the record at `data` (which must lie within `size` bytes).
// Pointers in the result point into `data`.
JnlStatus JnlDecode(const uint8_t* data, size_t size, JnlDecoded* out);

// Walks a stream: calls `visit` for each record in order; stops at the first
// record that does not read and returns its status (Ok at the end).
template <typename Visit>
JnlStatus JnlWalk(const uint8_t* data, size_t size, Visit&& visit) {
  size_t pos = 0;
  while (pos < size) {
    uint32_t length = 0;
    JnlStatus st = JnlRecordLength(data + pos, size - pos, &length);
    if (st != JnlStatus::Ok) return st;
    if (!visit(data + pos, length)) return JnlStatus::Ok;
    pos += length;
  }
  return JnlStatus::Ok;
}

}  // namespace kv::jnl
