// Writers of the journal record stream.
#include "common/journal/jnlwriter.h"

#include <cstring>
#include <utility>

namespace kv::jnl {
namespace {

// Turns journal records into bytes and hands them to a caller's sink. Each public writer checks
// its arguments first, picks the short or long form from the values it must carry, and then feeds
// the fields in stream order to a Piece on its stack. The Piece gathers small fields in a buffer,
// passes large payloads through untouched, and remembers the first failed write. Finish must be
// the last call, because it sends what is still buffered and gives the writer its result.
// Arguments refused before a Piece is used leave the sink untouched, while a write that fails
// midway may leave part of a record behind.
const uint8_t szPadding[4] = {0, 0, 0, 0};

// Collects the fixed parts of a record before they go to the sink; payloads
// (bits, tables, raw data) are written straight from the caller's memory.
class Piece {
 public:
  // Keeps a reference to the sink, so the sink must outlive the Piece. The writers meet this by
  // using the Piece only within one call.
  explicit Piece(const JnlSink& sink) : sink_(sink) {}
  void U8(uint32_t v) { Put(&v, 1); }
  void U16(uint32_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    Put(b, 2);
  }
  // Fields are laid down low byte first by shifting, so the stream order does not depend on the
  // host. For example 0x123456 becomes 56 34 12 00.
  void U32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    Put(b, 4);
  }
  // The 16-bit form just cuts the value, so callers must have settled `isLong` over every
  // coordinate of the record beforehand.
  void Coord(int32_t v, bool isLong) { isLong ? U32(static_cast<uint32_t>(v)) : U16(static_cast<uint16_t>(v)); }
  void Point(const JnlPoint& p, bool isLong) {
    Coord(p.x, isLong);
    Coord(p.y, isLong);
  }
  void Rect(const JnlRect& r, bool isLong) {
    Coord(r.left, isLong);
    Coord(r.top, isLong);
    Coord(r.right, isLong);
    Coord(r.bottom, isLong);
  }
  // Sends what was collected, then `size` bytes of payload.
  void Payload(const void* data, uint32_t size) {
    // The buffered fields belong in front of the payload, so they have to leave first; otherwise
    // the bits would overtake their own header.
    Flush();
    // An empty payload is skipped and its pointer may be null. A null pointer with a size counts
    // as a failed write.
    if (size && ok_) ok_ = data && sink_.write(sink_.context, data, size);
  }
  // Adds the zeros that bring `written` bytes to a multiple of four: 5 bytes get 3, 8 bytes get
  // none. The caller passes the size of the unaligned part, which must itself begin on a multiple
  // of four.
  void Pad(uint32_t written) {
    uint32_t pad = Pad4(written) - written;
    if (pad) Put(szPadding, pad);
  }
  bool Finish() {
    Flush();
    return ok_;
  }

 private:
  void Put(const void* p, size_t n) {
    // Makes room by sending the buffer early. A single item must therefore never be larger than
    // the buffer; the field writers pass at most 4 bytes.
    if (used_ + n > sizeof buf_) Flush();
    std::memcpy(buf_ + used_, p, n);
    used_ += n;
  }
  void Flush() {
    // After the first failure nothing more reaches the sink, but the buffer is still emptied below
    // so that later fields keep fitting.
    if (used_ && ok_) ok_ = sink_.write(sink_.context, buf_, static_cast<uint32_t>(used_));
    used_ = 0;
  }
  const JnlSink& sink_;
  uint8_t buf_[256];
  size_t used_ = 0;
  bool ok_ = true;
};

bool RectFits(const JnlRect& r) {
  return FitsShort(r.left) && FitsShort(r.top) && FitsShort(r.right) && FitsShort(r.bottom);
}
bool PointFits(const JnlPoint& p) { return FitsShort(p.x) && FitsShort(p.y); }

// Body of a bitmap part behind its L word: header, table and bits.
uint64_t BitmapBody(const JnlBitmap& b) {
  // The sum is taken in 64 bits because table and bits sizes near 4 GB would wrap in 32;
  // BitmapFits relies on the true value.
  return static_cast<uint64_t>(kBitmapHeaderSize) + b.tableBytes + b.bitsBytes;
}

void PutBitmap(Piece& piece, const JnlBitmap& b) {
  // The cast keeps the value only because the callers have passed the bitmap through BitmapFits
  // first.
  uint32_t body = static_cast<uint32_t>(BitmapBody(b));
  // The length word counts the padding but not itself. A 24-byte header with 8 table bytes and 5
  // bits bytes is 37, so 40 is written and Pad adds 3 zeros at the end.
  piece.U32(Pad4(body));
  piece.U16(b.format);
  piece.U16(b.subCode);
  piece.U32(static_cast<uint32_t>(b.width));
  piece.U32(static_cast<uint32_t>(b.height));
  piece.U32(b.rowBytes);
  piece.U32(b.tableBytes);
  piece.U32(b.bitsBytes);
  piece.Payload(b.table, b.tableBytes);
  if (b.rowStep == 0) {
    piece.Payload(b.bits, b.bitsBytes);
  } else {
    const auto* bits = static_cast<const uint8_t*>(b.bits);
    // `rowStep` is signed and 64 bits wide, so a negative step walks back through memory from
    // `bits`, which has to point at the top row. Only `rowBytes` of each step are sent, which
    // leaves gaps between rows out.
    for (int32_t y = 0; y < b.height; ++y) piece.Payload(bits + y * b.rowStep, b.rowBytes);
  }
  piece.Pad(body);
}

// Rows apart hold exactly rowBytes x height bytes, each row at least a row.
bool BitmapFits(const JnlBitmap& b) {
  // These checks apply only to rows lying apart; with a step of 0 the bits are taken as one block
  // and are not compared with the height. Rows of 4 bytes and a height of 3 need `bitsBytes` 12
  // and a step of at least 4 in either direction.
  if (b.rowStep != 0 &&
      (b.height < 0 || !b.bits || static_cast<uint64_t>(b.rowBytes) * static_cast<uint32_t>(b.height) != b.bitsBytes ||
       static_cast<uint64_t>(b.rowStep < 0 ? -b.rowStep : b.rowStep) < b.rowBytes))
    return false;
  // The limit leaves room below 2^32 for rounding up to four and for the length word that
  // BitmapBlockSize adds.
  return BitmapBody(b) <= 0xFFFFFFF0ull;
}

}  // namespace

JnlSink JnlVectorSink::sink() {
  // The lambda captures nothing, so it converts to the plain function pointer of JnlSink; the
  // vector travels as `context`. The returned sink points at this object, which must stay in place
  // while the sink is in use.
  return JnlSink{this, [](void* context, const void* data, uint32_t size) {
                   auto* self = static_cast<JnlVectorSink*>(context);
                   const uint8_t* p = static_cast<const uint8_t*>(data);
                   self->bytes.insert(self->bytes.end(), p, p + size);
                   return true;
                 }};
}

bool CheckShortorLong(JnlGroup group, const int32_t* values) {
  if (!values) return true;
  // Rect has four members, Value one, and both Point and Size two; `values` must hold that many.
  int count = group == JnlGroup::Rect ? 4 : group == JnlGroup::Value ? 1 : 2;
  for (int i = 0; i < count; ++i) {
    if (!FitsShort(values[i])) return true;
  }
  return false;
}

uint8_t JnlComplexity(uint64_t objectCount) {
  uint64_t c = objectCount / kComplexityUnit;
  // Clamping comes before the cast, so a huge object count ends at the maximum instead of wrapping
  // to a small byte.
  return static_cast<uint8_t>(c > kComplexityMax ? kComplexityMax : c);
}

uint32_t BitmapBlockSize(const JnlBitmap& bitmap) {
  if (!BitmapFits(bitmap)) return 0;
  return 4 + Pad4(static_cast<uint32_t>(BitmapBody(bitmap)));
}

bool WriteStartPage(const JnlSink& sink) {
  Piece p(sink);
  p.U32(JNL_STARTPAGE);
  return p.Finish();
}

bool WriteEndPage(const JnlSink& sink, uint8_t flags, uint8_t complexity) {
  Piece p(sink);
  p.U8(JNL_ENDPAGE);
  p.U8(flags);
  p.U8(complexity > kComplexityMax ? kComplexityMax : complexity);
  p.U8(0);
  return p.Finish();
}

bool WriteTextOut(const JnlSink& sink, const JnlTextOut& t) {
  // The upper limit on the count lets it be negated as a signed 32-bit number further down.
  if (t.charCount == 0 || t.charCount > 0x7FFFFFFFu || (t.extraCount && !t.extraRects) || !t.chars) return false;
  // Every coordinate the record carries must fit the form it is written in.
  bool isLong = !RectFits(t.background) || !FitsShort(t.charWidth) || !FitsShort(t.charHeight) ||
                !PointFits(t.fontOffset) || (t.opaqueRect && !RectFits(*t.opaqueRect));
  // One form serves the whole record, so a single far rectangle or character makes every
  // coordinate long. Both loops stop at the first value that does not fit.
  for (uint16_t i = 0; i < t.extraCount && !isLong; ++i) isLong = !RectFits(t.extraRects[i]);
  for (uint32_t i = 0; i < t.charCount && !isLong; ++i) isLong = !FitsShort(t.chars[i].x) || !FitsShort(t.chars[i].y);

  uint8_t flags = kTextExtra | kTextGlyphRun | (t.opaqueRect ? kTextOpaque : 0);
  Piece p(sink);
  p.U8(isLong ? JNL_TEXTOUT32 : JNL_TEXTOUT16);
  p.U8(flags);
  p.U16(t.font);
  p.Rect(t.background, isLong);
  p.Coord(t.charWidth, isLong);
  p.Coord(t.charHeight, isLong);
  // JnlTextExtra
  p.U32(8 + (isLong ? 16u : 8u) * t.extraCount);
  p.U8(t.style);
  p.U8(0);
  p.U16(0);
  p.U16(t.orientation);
  p.U16(t.extraCount);
  for (uint16_t i = 0; i < t.extraCount; ++i) p.Rect(t.extraRects[i], isLong);
  if (t.opaqueRect) {
    p.Rect(*t.opaqueRect, isLong);
    p.U32(t.opaqueColor);
  }
  // JnlGlyphRun
  p.U32(static_cast<uint32_t>(-static_cast<int32_t>(t.charCount)));
  p.Point(t.fontOffset, isLong);
  for (uint32_t i = 0; i < t.charCount; ++i) {
    p.U16(t.chars[i].code);
    p.U16(0);
    p.Coord(t.chars[i].x, isLong);
    p.Coord(t.chars[i].y, isLong);
  }
  return p.Finish();
}

bool WriteGlyphBitmap(const JnlSink& sink, int32_t x, int32_t y, uint16_t cacheSlot, int32_t width,
                      int32_t height, const void* bits, uint32_t bitsBytes) {
  // The size limit keeps the 16 bytes added for the long form, and the rounding, within 32 bits.
  // Slot 0 is accepted here, unlike in WriteGlyphReference.
  if (cacheSlot > kGlyphCacheSlots || width < 0 || height < 0 || bitsBytes > 0x7FFFFFF0u) return false;
  // The short form's length field must hold the padded record body.
  uint32_t shortBody = Pad4(8 + bitsBytes);
  // Large bits force the long form even when every coordinate is small, since the short form has
  // only 16 bits for its length.
  bool isLong = !FitsShort(x) || !FitsShort(y) || !FitsShort(width) || !FitsShort(height) ||
                shortBody > static_cast<uint32_t>(kShortLimit);
  Piece p(sink);
  if (isLong) {
    uint32_t body = Pad4(16 + bitsBytes);
    p.U8(JNL_GLYPHBMP32);
    p.U8(0);
    p.U16(0);
    p.U32(body);
    p.U32(static_cast<uint32_t>(x));
    p.U32(static_cast<uint32_t>(y));
    p.U16(cacheSlot);
    p.U16(0);
    p.U32(bitsBytes);
    p.U32(static_cast<uint32_t>(width));
    p.U32(static_cast<uint32_t>(height));
  } else {
    p.U8(JNL_GLYPHBMP16);
    p.U8(0);
    p.U16(shortBody);
    p.U16(static_cast<uint16_t>(x));
    p.U16(static_cast<uint16_t>(y));
    p.U16(cacheSlot);
    p.U16(bitsBytes);
    p.U16(static_cast<uint16_t>(width));
    p.U16(static_cast<uint16_t>(height));
  }
  p.Payload(bits, bitsBytes);
  // Both glyph headers, 8 and 16 bytes, are multiples of four, so padding the bits alone brings
  // the body to the length already written.
  p.Pad(bitsBytes);
  return p.Finish();
}

bool WriteGlyphReference(const JnlSink& sink, int32_t x, int32_t y, uint16_t cacheSlot) {
  if (cacheSlot == 0 || cacheSlot > kGlyphCacheSlots) return false;
  bool isLong = !FitsShort(x) || !FitsShort(y);
  // A reference stores the negated slot where a glyph with bits stores its body length, and the
  // sign tells the two apart. Slot 7 becomes 0xFFFFFFF9, of which the short form keeps 0xFFF9.
  uint32_t negated = static_cast<uint32_t>(-static_cast<int32_t>(cacheSlot));
  Piece p(sink);
  if (isLong) {
    p.U8(JNL_GLYPHBMP32);
    p.U8(0);
    p.U16(0);
    p.U32(negated);
    p.U32(static_cast<uint32_t>(x));
    p.U32(static_cast<uint32_t>(y));
  } else {
    p.U8(JNL_GLYPHBMP16);
    p.U8(0);
    p.U16(negated);
    p.U16(static_cast<uint16_t>(x));
    p.U16(static_cast<uint16_t>(y));
  }
  return p.Finish();
}

bool WriteBeginPath(const JnlSink& sink, bool clipPath, const JnlRect* bounds) {
  // A rectangle of four zeros is treated like a null pointer: the record then carries no bounds
  // and no bounds flag.
  bool hasBounds = bounds && (bounds->left || bounds->top || bounds->right || bounds->bottom);
  bool isLong = hasBounds && !RectFits(*bounds);
  Piece p(sink);
  p.U8(JNL_BEGINPATH);
  p.U8((hasBounds ? kPathBounds : 0) | (clipPath ? kPathIsClip : 0) | (isLong ? kLongCoords : 0));
  p.U16(0);
  if (hasBounds) p.Rect(*bounds, isLong);
  return p.Finish();
}

bool WritePathData(const JnlSink& sink, uint8_t flags, uint16_t pointKind, const JnlPoint* points,
                   uint32_t count) {
  // The limit keeps the point data below 2^31 bytes, as a long point takes 8.
  if ((count && !points) || count > 0x0FFFFFFFu) return false;
  // The caller may ask for the long form (a piece of a path whose bounds
  // need it); points that do not fit 16 bits force it.
  bool isLong = (flags & kLongCoords) != 0;
  for (uint32_t i = 0; i < count && !isLong; ++i) isLong = !PointFits(points[i]);
  Piece p(sink);
  p.U8(JNL_PATHDATA);
  p.U8((flags & ~kLongCoords) | (isLong ? kLongCoords : 0));
  p.U16(pointKind);
  p.U32(count);
  for (uint32_t i = 0; i < count; ++i) p.Point(points[i], isLong);
  return p.Finish();
}

bool WriteEndPath(const JnlSink& sink, uint8_t flags) {
  Piece p(sink);
  p.U8(JNL_ENDPATH);
  p.U8(flags);
  p.U16(0);
  return p.Finish();
}

bool WriteBitBlt(const JnlSink& sink, uint16_t rop4, const JnlRect& dest, const JnlRect* source,
                 const JnlBitmap* sourceBitmap, const JnlPoint* maskOrigin, const JnlBitmap* mask) {
  bool hasSource = source && sourceBitmap;
  bool hasMask = maskOrigin && mask;
  // A rectangle or mask origin without its bitmap is refused. A bitmap without its rectangle or
  // origin is simply not written.
  if ((source && !sourceBitmap) || (maskOrigin && !mask)) return false;
  if ((hasSource && !BitmapFits(*sourceBitmap)) || (hasMask && !BitmapFits(*mask))) return false;
  // Only the parts that will be written take part in the choice, and source, destination and mask
  // origin then share one form.
  bool isLong = !RectFits(dest) || (hasSource && !RectFits(*source)) || (hasMask && !PointFits(*maskOrigin));
  Piece p(sink);
  p.U8(isLong ? JNL_BITBLT32 : JNL_BITBLT16);
  p.U8((hasSource ? kBltSource : 0) | (hasMask ? kBltMask : 0));
  p.U16(rop4);
  p.Rect(dest, isLong);
  if (hasSource) {
    p.Rect(*source, isLong);
    PutBitmap(p, *sourceBitmap);
  }
  if (hasMask) {
    p.Point(*maskOrigin, isLong);
    PutBitmap(p, *mask);
  }
  return p.Finish();
}

bool WriteClip(const JnlSink& sink, const JnlRect* rect) {
  Piece p(sink);
  p.U8(JNL_CLIP);
  if (!rect) {
    p.U8(0);
    p.U16(0);
    return p.Finish();
  }
  // Edges are put in order on a copy, so the caller's rectangle stays as it was.
  JnlRect r = *rect;
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  bool isLong = !RectFits(r);
  p.U8(kClipRect | (isLong ? kLongCoords : 0));
  p.U16(0);
  p.Rect(r, isLong);
  return p.Finish();
}

bool WriteResetClip(const JnlSink& sink) {
  Piece p(sink);
  p.U32(JNL_RESETCLIP);
  return p.Finish();
}

bool WriteSetPen(const JnlSink& sink, const JnlPen& pen) {
  // The low four bits hold the line style; the other flag bits do not decide whether dash lengths
  // follow.
  bool styled = (pen.styleFlags & 0x0F) == kPenStyled;
  if (styled && (!pen.style || pen.styleCount == 0 || pen.styleCount > 0x10000)) return false;
  Piece p(sink);
  p.U8(JNL_SETPEN);
  p.U8(0);
  p.U8(pen.styleFlags);
  p.U8(pen.shape);
  p.U16(static_cast<uint16_t>(pen.miterLimit));
  p.U16(static_cast<uint16_t>(pen.width));
  p.U32(pen.color);
  p.U32(0);
  if (styled) {
    // An odd-length style is written twice, so that dashes and gaps alternate.
    uint32_t times = (pen.styleCount & 1) ? 2 : 1;
    // The count written is that of the entries that follow, so a style of 3, 1, 2 is announced as
    // 6 entries.
    p.U32(pen.styleCount * times);
    for (uint32_t t = 0; t < times; ++t) {
      for (uint32_t i = 0; i < pen.styleCount; ++i) p.U32(static_cast<uint32_t>(pen.style[i]));
    }
  }
  return p.Finish();
}

bool WriteSetBrush(const JnlSink& sink, const JnlBrush& brush) {
  bool pattern = brush.kind == kBrushPattern;
  if (pattern && (!brush.pattern || !BitmapFits(*brush.pattern))) return false;
  Piece p(sink);
  p.U8(JNL_SETBRUSH);
  p.U8(0);
  p.U8(brush.kind);
  // Hatch and background are written as zero for brushes that do not use them, and so is the
  // colour of a pattern brush, whatever the caller left there.
  p.U8(brush.kind == kBrushHatch ? brush.hatch : 0);
  p.U32(pattern ? 0 : brush.color);
  p.U32(brush.kind == kBrushHatch ? brush.background : 0);
  if (pattern) PutBitmap(p, *brush.pattern);
  return p.Finish();
}

bool WriteSetTextColor(const JnlSink& sink, uint32_t color) {
  Piece p(sink);
  p.U8(JNL_SETTEXTCOLOR);
  p.U8(color & 0xFF);
  p.U8((color >> 8) & 0xFF);
  // Only the low three bytes of the colour have a place in this four-byte record; the top byte is
  // dropped.
  p.U8((color >> 16) & 0xFF);
  return p.Finish();
}

bool WriteSetRop2Mix(const JnlSink& sink, uint16_t mix) {
  Piece p(sink);
  p.U8(JNL_SETROP2MIX);
  p.U8(0);
  p.U16(mix);
  return p.Finish();
}

bool WriteDocRecord(const JnlSink& sink, uint8_t kind, const JnlDocHeader* header, const void* devmode,
                    uint16_t devmodeSize) {
  if ((kind != JNL_STARTDOC && kind != JNL_RESETDOC) || !header || (devmodeSize && !devmode)) return false;
  Piece p(sink);
  p.U8(kind);
  p.U8(0);
  p.U16(devmodeSize);
  p.Payload(header, sizeof *header);
  p.Payload(devmode, devmodeSize);
  // Only the devmode is padded: 578 bytes are followed by 2 zeros. The length in the head stays
  // the unpadded 578.
  p.Pad(devmodeSize);
  return p.Finish();
}

bool WritePassThrough(const JnlSink& sink, const void* data, uint32_t size) {
  if (size && !data) return false;
  Piece p(sink);
  p.U8(JNL_PASSTHROUGH);
  p.U8(0);
  p.U16(0);
  // The raw size is written as it is and no padding follows, so the record after this one may
  // begin at an offset that is not a multiple of four.
  p.U32(size);
  for (char c : kPassThroughTag) p.U8(static_cast<uint8_t>(c));
  p.Payload(data, size);
  return p.Finish();
}

}  // namespace kv::jnl
