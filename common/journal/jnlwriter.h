// Writers of the journal record stream: each call writes one record, in
// pieces, through a byte sink, choosing the short or long form by the values
// it must carry.
#pragma once

#include <cstdint>
#include <vector>

#include "common/journal/jnlformat.h"

namespace kv::jnl {

struct JnlRect {
  int32_t left, top, right, bottom;
  bool operator==(const JnlRect&) const = default;
};
struct JnlPoint {
  int32_t x, y;
  bool operator==(const JnlPoint&) const = default;
};

// The channel a record is written through. `write` answers false when the
// bytes could not be written; a writer stops at the first failure.
struct JnlSink {
  void* context;
  bool (*write)(void* context, const void* data, uint32_t size);
};

// A sink that appends to a byte vector (tests, tools, in-memory pages).
struct JnlVectorSink {
  std::vector<uint8_t> bytes;
  JnlSink sink();
};

// A bitmap part: JnlBitmapHeader fields plus the colour table and the bits,
// which are copied into the record as they are. With a `rowStep` other than
// 0 the rows lie that many bytes apart in `bits` (negative for rows stored
// bottom row first) and are written one after the other, top row first;
// `bitsBytes` is then rowBytes x height.
struct JnlBitmap {
  uint16_t format;
  uint16_t subCode;
  int32_t width;
  int32_t height;
  uint32_t rowBytes;
  const void* table;
  uint32_t tableBytes;
  const void* bits;
  uint32_t bitsBytes;
  int64_t rowStep = 0;
};

struct JnlTextChar {
  uint16_t code;
  int32_t x, y;
};

struct JnlTextOut {
  uint16_t font;
  JnlRect background;
  int32_t charWidth;
  int32_t charHeight;
  uint8_t style;          // kTextItalic | kTextBold | kTextVertical
  uint16_t orientation;   // tenths of a degree
  const JnlRect* extraRects;
  uint16_t extraCount;
  const JnlRect* opaqueRect;  // null: no opaque part
  uint32_t opaqueColor;
  JnlPoint fontOffset;
  const JnlTextChar* chars;
  uint32_t charCount;
};

struct JnlPen {
  uint8_t styleFlags;   // kPenStyled / kPenAlternate / kPenGeometric / kPenStartGap
  uint8_t shape;        // end caps and joins
  int16_t miterLimit;
  int16_t width;
  uint32_t color;
  const int32_t* style;  // dash and gap lengths, written when styleFlags & 0x0F is kPenStyled
  uint32_t styleCount;
};

struct JnlBrush {
  uint8_t kind;   // kBrushSolid / kBrushHatch / kBrushPattern
  uint8_t hatch;  // 0..5 for hatch brushes
  uint32_t color;       // solid colour, or the hatch foreground
  uint32_t background;  // hatch background
  const JnlBitmap* pattern;  // pattern brushes
};

// Value groups of the short/long decision.
enum class JnlGroup { Point, Rect, Size, Value };
// Answers true (long) when any member's magnitude is above 0x7FFF, and for a
// missing group.
bool CheckShortorLong(JnlGroup group, const int32_t* values);

// Object count of a page to its end-page complexity byte.
uint8_t JnlComplexity(uint64_t objectCount);

// Byte count of a bitmap part (the u32 L word included), or 0 when it would
// not fit the 32-bit length.
uint32_t BitmapBlockSize(const JnlBitmap& bitmap);

bool WriteStartPage(const JnlSink& sink);
bool WriteEndPage(const JnlSink& sink, uint8_t flags, uint8_t complexity);
bool WriteTextOut(const JnlSink& sink, const JnlTextOut& text);
bool WriteGlyphBitmap(const JnlSink& sink, int32_t x, int32_t y, uint16_t cacheSlot, int32_t width,
                      int32_t height, const void* bits, uint32_t bitsBytes);
bool WriteGlyphReference(const JnlSink& sink, int32_t x, int32_t y, uint16_t cacheSlot);
bool WriteBeginPath(const JnlSink& sink, bool clipPath, const JnlRect* bounds);
// Flags bit 7 (kLongCoords) asks for 32-bit points; points beyond 16 bits
// get them anyway.
bool WritePathData(const JnlSink& sink, uint8_t flags, uint16_t pointKind, const JnlPoint* points,
                   uint32_t count);
bool WriteEndPath(const JnlSink& sink, uint8_t flags);
bool WriteBitBlt(const JnlSink& sink, uint16_t rop4, const JnlRect& dest, const JnlRect* source,
                 const JnlBitmap* sourceBitmap, const JnlPoint* maskOrigin, const JnlBitmap* mask);
bool WriteClip(const JnlSink& sink, const JnlRect* rect);
bool WriteResetClip(const JnlSink& sink);
bool WriteSetPen(const JnlSink& sink, const JnlPen& pen);
bool WriteSetBrush(const JnlSink& sink, const JnlBrush& brush);
bool WriteSetTextColor(const JnlSink& sink, uint32_t color);
bool WriteSetRop2Mix(const JnlSink& sink, uint16_t mix);
// Kind 17 or 18: head, the document header, the ink-jet devmode (n bytes,
// 0 for the page-printer family), zero padding.
bool WriteDocRecord(const JnlSink& sink, uint8_t kind, const JnlDocHeader* header, const void* devmode,
                    uint16_t devmodeSize);
// The 16-byte pass-through header and the raw bytes, unpadded.
bool WritePassThrough(const JnlSink& sink, const void* data, uint32_t size);

}  // namespace kv::jnl
