// Reader of the journal record stream.
#include "common/journal/jnlreader.h"

#include <cstring>
#include <utility>

#include "common/journal/jnlpoints.h"
#include "platform/base/kvendian.h"

namespace kv::jnl {
namespace {

// Measures and decodes single journal records with one shared walk, so a measured length and a
// decoded one follow the same rules. The walk, Read, picks a branch by the kind byte and moves a
// Cursor over the head and then the optional parts in stream order, noting part offsets on the
// way. JnlRecordLength and JnlRecordLayout run it without building values; JnlDecode runs it with
// them. Views keep pointers into the caller's bytes, so that buffer must outlive them. Layouts and
// lengths count only when the status is Ok.
#define KV_READ_INLINE inline __attribute__((always_inline))

// A cursor over one record's bytes. Take hands out the next n bytes when the
// record holds them, checked once for a whole head or part; a failed take
// ends the record there, so nothing after it reads. This is the inner loop
// of every reader of the stream, the player's parse included.
class Cursor {
 public:
  Cursor(const uint8_t* p, size_t size) : base_(p), size_(size) {}
  KV_READ_INLINE bool ok() const { return ok_; }
  KV_READ_INLINE size_t pos() const { return pos_; }
  KV_READ_INLINE const uint8_t* Take(uint64_t n) {
    // Comparing with the remainder instead of adding n to pos_ keeps a huge n from wrapping, and
    // pos_ never passes size_, so the subtraction cannot wrap either. With size 10 and pos 4,
    // Take(8) fails because 8 > 6.
    if (n > size_ - pos_) {
      ok_ = false;
      // Shrinking the size to the position makes a later take of one or more bytes fail too.
      // Take(0) still returns a non-null pointer, but ok() stays false.
      size_ = pos_;
      return nullptr;
    }
    const uint8_t* p = base_ + pos_;
    pos_ += static_cast<size_t>(n);
    return p;
  }

 private:
  const uint8_t* base_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Coordinates of the short (16-bit) or long (32-bit) form.
KV_READ_INLINE int32_t CoordAt(const uint8_t* p, bool isLong, int index) {
  // The index counts coordinates, not points: index 4 is at byte 8 in the short form and byte 16
  // in the long form. Short values are sign-extended.
  return isLong ? LoadLES32(p + 4 * index) : LoadLES16(p + 2 * index);
}
KV_READ_INLINE JnlPoint PointAt(const uint8_t* p, bool isLong) {
  return JnlPoint{CoordAt(p, isLong, 0), CoordAt(p, isLong, 1)};
}
KV_READ_INLINE JnlRect RectAt(const uint8_t* p, bool isLong) {
  return JnlRect{CoordAt(p, isLong, 0), CoordAt(p, isLong, 1), CoordAt(p, isLong, 2), CoordAt(p, isLong, 3)};
}

// Reads a bitmap part (L word, header, table, bits, padding); `at` and
// `bytes` receive where the header starts and L.
KV_READ_INLINE bool ReadBitmap(Cursor& c, JnlBitmapView* out, uint32_t* at, uint32_t* bytes) {
  const uint8_t* word = c.Take(4);
  if (!word) return false;
  const uint32_t body = LoadLE32(word);
  // The body must hold at least the 24-byte header and be a multiple of four, which keeps the next
  // part aligned. This failure leaves the cursor ok, so callers can tell it from running out of
  // bytes.
  if (body < kBitmapHeaderSize || (body & 3)) return false;
  const uint32_t startAt = static_cast<uint32_t>(c.pos());
  const uint8_t* h = c.Take(body);
  if (!h) return false;
  const uint32_t tableBytes = LoadLE32(h + 16), bitsBytes = LoadLE32(h + 20);
  // The sum is made in 64 bits because two large 32-bit sizes could wrap and seem to fit. A table
  // of 8 and bits of 100 need a body of at least 132; a larger body is accepted, the rest being
  // padding.
  if (static_cast<uint64_t>(kBitmapHeaderSize) + tableBytes + bitsBytes > body) return false;
  // The measuring walk passes null here, so the size checks run the same but no view is filled.
  if (out) {
    out->format = LoadLE16(h);
    out->subCode = LoadLE16(h + 2);
    out->width = LoadLES32(h + 4);
    out->height = LoadLES32(h + 8);
    out->rowBytes = LoadLE32(h + 12);
    out->tableBytes = tableBytes;
    out->bitsBytes = bitsBytes;
    out->table = h + kBitmapHeaderSize;
    out->bits = out->table + tableBytes;
  }
  *at = startAt;
  *bytes = body;
  return true;
}

// Walks one record: its length and where its parts lie into `at`, and with
// Decode its values into `*out`. Measuring (the player's parse of every
// record) builds no view: the decode's work is compiled out of it.
template <bool Decode>
JnlStatus Read(const uint8_t* data, size_t size, JnlDecoded* out, JnlLayout& at) {
  if (size < 1) return JnlStatus::Truncated;
  const uint8_t kind = data[0];
  Cursor c(data, size);
  bool isLong = false;
  // Clearing the layout first gives absent parts their offset of 0. A record that fails later can
  // leave some offsets set, while kind and length stay 0.
  at = JnlLayout{};
  auto here = [&c] { return static_cast<uint32_t>(c.pos()); };
  auto keep = [&](auto&& v) {
    if constexpr (Decode) out->view = std::forward<decltype(v)>(v);
  };
  // Sorts out a false from ReadBitmap. A bitmap length of 26 is Malformed since no take failed; a
  // length of 100 with 60 bytes left is Truncated.
  auto truncatedOr = [&](JnlStatus other) { return c.ok() ? other : JnlStatus::Truncated; };
  constexpr auto kTruncated = JnlStatus::Truncated;

  switch (kind) {
    case JNL_STARTPAGE:
    case JNL_RESETCLIP:
    case JNL_RESERVED21:
    case JNL_RESERVED22:
      if (!c.Take(4)) return kTruncated;
      if (kind == JNL_STARTPAGE) keep(JnlStartPageView{});
      else if (kind == JNL_RESETCLIP) keep(JnlResetClipView{});
      else keep(JnlReservedView{kind});
      break;
    case JNL_ENDPAGE: {
      const uint8_t* p = c.Take(4);
      if (!p) return kTruncated;
      keep(JnlEndPageView{p[1], p[2]});
      break;
    }
    case JNL_SETTEXTCOLOR: {
      const uint8_t* p = c.Take(4);
      if (!p) return kTruncated;
      // The colour is the three bytes behind the kind, lowest first: 0x11, 0x22, 0x33 give
      // 0x332211.
      keep(JnlTextColorView{p[1] | static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]) << 16});
      break;
    }
    case JNL_SETROP2MIX: {
      const uint8_t* p = c.Take(4);
      if (!p) return kTruncated;
      keep(JnlMixView{LoadLE16(p + 2)});
      break;
    }
    case JNL_ENDPATH: {
      const uint8_t* p = c.Take(4);
      if (!p) return kTruncated;
      keep(JnlEndPathView{p[1]});
      break;
    }
    case JNL_STARTDOC:
    case JNL_RESETDOC: {
      const uint8_t* p = c.Take(4);
      if (!p) return kTruncated;
      JnlDocView v;
      v.kind = kind;
      v.devmodeSize = LoadLE16(p + 2);
      v.header = reinterpret_cast<const JnlDocHeader*>(c.Take(sizeof(JnlDocHeader)));
      if (!v.header) return kTruncated;
      // The devmode is padded in the stream but devmodeSize keeps the unpadded size. For 578 bytes
      // the take is 580, and the record is 4 + 1200 + 580 = 1784 bytes long.
      const uint8_t* devmode = c.Take(Pad4(v.devmodeSize));
      if (!devmode) return kTruncated;
      // Take(0) returns a valid pointer, so an absent devmode has to be turned into null here.
      v.devmode = v.devmodeSize ? devmode : nullptr;
      keep(v);
      break;
    }
    case JNL_PASSTHROUGH: {
      const uint8_t* p = c.Take(8);
      if (!p) return kTruncated;
      JnlPassThroughView v;
      v.size = LoadLE32(p + 4);
      const uint8_t* tag = c.Take(8);
      if (!tag) return kTruncated;
      // The tag is compared before the data is taken, so a wrong tag reports Malformed even when
      // the data is cut short too.
      if (std::memcmp(tag, kPassThroughTag, sizeof kPassThroughTag) != 0) return JnlStatus::Malformed;
      v.data = c.Take(v.size);
      if (!v.data) return kTruncated;
      keep(v);
      break;
    }
    case JNL_TEXTOUT16:
    case JNL_TEXTOUT32: {
      isLong = kind == JNL_TEXTOUT32;
      // Four bytes of kind, flags and font, then six coordinates: the background rectangle,
      // character width and character height. That makes 16 bytes short and 28 long.
      const uint8_t* head = c.Take(isLong ? 28 : 16);
      if (!head) return kTruncated;
      const uint8_t flags = head[1];
      JnlTextOutView v;
      if constexpr (Decode) {
        v.flags = flags;
        v.font = LoadLE16(head + 2);
        v.background = RectAt(head + 4, isLong);
        v.charWidth = CoordAt(head + 4, isLong, 4);
        v.charHeight = CoordAt(head + 4, isLong, 5);
      }
      if (flags & kTextExtra) {
        at.extraAt = here();
        const uint8_t* word = c.Take(4);
        if (!word) return kTruncated;
        const uint32_t extra = LoadLE32(word);
        if (extra & 3) return JnlStatus::Malformed;
        const uint8_t* block = c.Take(extra);
        if (!block) return kTruncated;
        // This test follows the take, so a block of 4 bytes that is also cut off reports
        // Truncated. Eight bytes are the least that hold the style, orientation and rectangle
        // count read below.
        if (extra < 8) return JnlStatus::Malformed;
        const uint16_t n = LoadLE16(block + 6);
        const uint32_t rectSize = isLong ? 16 : 8;
        // The rectangle count must fit the block: 3 short rectangles need 8 + 24 = 32 bytes. A
        // longer block is accepted, and the cursor has already moved past its whole length.
        if (8ull + static_cast<uint64_t>(n) * rectSize > extra) return JnlStatus::Malformed;
        if constexpr (Decode) {
          v.hasExtra = true;
          v.style = block[0];
          v.orientation = LoadLE16(block + 4);
          v.extraRects.reserve(n);
          for (uint16_t i = 0; i < n; ++i) v.extraRects.push_back(RectAt(block + 8 + i * rectSize, isLong));
        }
      }
      if (flags & kTextOpaque) {
        at.opaqueAt = here();
        const uint8_t* opaque = c.Take(isLong ? 20 : 12);
        if (!opaque) return kTruncated;
        if constexpr (Decode) {
          v.hasOpaque = true;
          v.opaqueRect = RectAt(opaque, isLong);
          v.opaqueColor = LoadLE32(opaque + (isLong ? 16 : 8));
        }
      }
      if (flags & kTextGlyphRun) {
        at.runAt = here();
        const uint8_t* word = c.Take(4);
        if (!word) return kTruncated;
        // Widened to 64 bits so that the most negative count can be negated below without
        // overflow.
        const int64_t count = LoadLES32(word);
        if constexpr (Decode) v.hasGlyphRun = true;
        if (count > 0) {
          // A positive count is skipped as a block of unknown content.
          const uint64_t skip = (static_cast<uint64_t>(count) + (isLong ? 23 : 15)) & ~3ull;
          // The skip length includes the count word already taken, hence the minus 4. A short-form
          // count of 10 gives (10 + 15) rounded down to 24, so 20 more bytes are taken. A decode
          // then has hasGlyphRun set but no chars.
          if (!c.Take(skip - 4)) return kTruncated;
        } else {
          const uint64_t n = static_cast<uint64_t>(-count);
          const uint64_t point = isLong ? 8 : 4, entry = isLong ? 12 : 8;
          // A count of zero or below means that many characters negated, behind one font offset
          // that is present even for zero. A short-form count of -2 takes 4 + 2 * 8 = 20 bytes.
          const uint8_t* run = c.Take(point + n * entry);
          if (!run) return kTruncated;
          if constexpr (Decode) {
            v.fontOffset = PointAt(run, isLong);
            // Reserving after the take bounds the allocation by the bytes really present, not by a
            // count the record merely claims.
            v.chars.reserve(static_cast<size_t>(n));
            for (uint64_t i = 0; i < n; ++i) {
              const uint8_t* e = run + point + i * entry;
              JnlTextChar ch;
              ch.code = LoadLE16(e);
              ch.x = CoordAt(e + 4, isLong, 0);
              ch.y = CoordAt(e + 4, isLong, 1);
              v.chars.push_back(ch);
            }
          }
        }
      }
      keep(std::move(v));
      break;
    }
    case JNL_GLYPHBMP16:
    case JNL_GLYPHBMP32: {
      isLong = kind == JNL_GLYPHBMP32;
      const uint8_t* head = c.Take(isLong ? 16 : 8);
      if (!head) return kTruncated;
      const int32_t len = isLong ? LoadLES32(head + 4) : LoadLES16(head + 2);
      JnlGlyphView v;
      v.x = CoordAt(head + (isLong ? 8 : 4), isLong, 0);
      v.y = CoordAt(head + (isLong ? 8 : 4), isLong, 1);
      if (len <= 0) {
        v.reference = true;
        // A negative length names a cached glyph: -5 means slot 5. Zero and anything below -2001
        // are refused, and the 64-bit negation keeps the lowest 32-bit value from overflowing.
        if (len == 0 || static_cast<uint32_t>(-static_cast<int64_t>(len)) > kGlyphCacheSlots)
          return JnlStatus::Malformed;
        v.cacheSlot = static_cast<uint16_t>(-len);
      } else {
        const uint32_t body = static_cast<uint32_t>(len);
        const uint32_t headerSize = isLong ? 16 : 8;
        // A positive length counts the glyph header and bits together, so it must cover the
        // header, 8 bytes short or 16 long, and keep the record aligned.
        if ((body & 3) || body < headerSize) return JnlStatus::Malformed;
        at.payloadAt = here();
        at.payloadBytes = body;
        const uint8_t* g = c.Take(body);
        if (!g) return kTruncated;
        v.cacheSlot = LoadLE16(g);
        if (isLong) {
          v.bitsBytes = LoadLE32(g + 4);
          v.width = LoadLES32(g + 8);
          v.height = LoadLES32(g + 12);
        } else {
          v.bitsBytes = LoadLE16(g + 2);
          v.width = LoadLES16(g + 4);
          v.height = LoadLES16(g + 6);
        }
        // The bits may be shorter than the body, which leaves room for padding, but may not run
        // past it. The slot limit is the same as for references.
        if (static_cast<uint64_t>(headerSize) + v.bitsBytes > body || v.cacheSlot > kGlyphCacheSlots)
          return JnlStatus::Malformed;
        v.bits = g + headerSize;
      }
      keep(v);
      break;
    }
    case JNL_BEGINPATH:
    case JNL_CLIP: {
      const uint8_t* p = c.Take(4);
      if (!p) return kTruncated;
      const uint8_t flags = p[1];
      isLong = (flags & kLongCoords) != 0;
      // Bit 0x01 is both kPathBounds and kClipRect, so one branch reads the optional rectangle of
      // both kinds. Here the form comes from a flag, not from the kind.
      const bool hasRect = (flags & 0x01) != 0;
      JnlRect r{};
      if (hasRect) {
        const uint8_t* rect = c.Take(isLong ? 16 : 8);
        if (!rect) return kTruncated;
        r = RectAt(rect, isLong);
      }
      if (kind == JNL_BEGINPATH) {
        JnlBeginPathView v;
        v.clipPath = (flags & kPathIsClip) != 0;
        v.hasBounds = hasRect;
        v.bounds = r;
        keep(v);
      } else {
        JnlClipView v;
        v.hasRect = hasRect;
        v.rect = r;
        keep(v);
      }
      break;
    }
    case JNL_PATHDATA: {
      const uint8_t* head = c.Take(8);
      if (!head) return kTruncated;
      JnlPathDataView v;
      const uint8_t flags = head[1];
      isLong = (flags & kLongCoords) != 0;
      v.flags = flags & static_cast<uint8_t>(~kLongCoords);
      v.pointKind = LoadLE16(head + 2);
      v.count = LoadLE32(head + 4);
      // Point kinds that no player knows are n points that draw nothing.
      if (!JnlPointCountFits(v.pointKind, v.count)) return JnlStatus::Malformed;
      const uint64_t ps = JnlPointSize(isLong);
      const size_t start = c.pos();
      v.raw = head + 8;
      switch (JnlPointFormOf(v.pointKind)) {
        case JnlPointForm::RowGroups:
          // Groups vary in size, so each must be read to find the next. Each takes at least 8
          // bytes, so a huge count ends when the bytes do.
          for (uint32_t g = 0; g < v.count; ++g) {
            JnlRowGroup group;
            const size_t left = size - c.pos();
            if (!JnlReadRowGroup(data + c.pos(), left, &group))
              return left >= 8 && LoadLES16(data + c.pos()) < 0 ? JnlStatus::Malformed : kTruncated;
            c.Take(group.size);
          }
          break;
        case JnlPointForm::Figures: {
          const uint8_t* counts = c.Take(4ull * v.count);
          if (!counts) return kTruncated;
          uint64_t total = 0;
          for (uint32_t f = 0; f < v.count; ++f) total += LoadLE32(counts + 4ull * f);
          // Figure counts of 3 and 4 in the short form take 8 bytes of counts and 7 * 4 = 28 of
          // points. The points vector stays empty for figures and row groups; their data is
          // reached through raw.
          if (!c.Take(total * ps)) return kTruncated;
          break;
        }
        case JnlPointForm::Points:
        case JnlPointForm::ColoredPoint: {
          const uint64_t extra = JnlPointFormOf(v.pointKind) == JnlPointForm::ColoredPoint ? 4 : 0;
          // The coloured point has 4 more bytes for its colour, which is not decoded into a field
          // but lies in raw behind the point.
          const uint8_t* points = c.Take(static_cast<uint64_t>(v.count) * ps + extra);
          if (!points) return kTruncated;
          if constexpr (Decode) {
            v.points.reserve(v.count);
            for (uint32_t i = 0; i < v.count; ++i) v.points.push_back(PointAt(points + i * ps, isLong));
          }
          break;
        }
      }
      // Taken before the padding, so rawBytes covers the point data alone.
      v.rawBytes = static_cast<uint32_t>(c.pos() - start);
      // Row groups can end off a four-byte boundary: one group with 1 value is 10 bytes, so the
      // record stands at 18 and 2 padding bytes bring it to 20.
      if (!c.Take(Pad4(static_cast<uint32_t>(c.pos())) - c.pos())) return kTruncated;
      keep(std::move(v));
      break;
    }
    case JNL_BITBLT16:
    case JNL_BITBLT32: {
      isLong = kind == JNL_BITBLT32;
      const uint32_t rectBytes = isLong ? 16 : 8;
      const uint8_t* head = c.Take(4 + rectBytes);
      if (!head) return kTruncated;
      const uint8_t flags = head[1];
      JnlBitBltView v;
      v.rop4 = LoadLE16(head + 2);
      v.dest = RectAt(head + 4, isLong);
      if (flags & kBltSource) {
        v.hasSource = true;
        at.sourceRectAt = here();
        const uint8_t* rect = c.Take(rectBytes);
        if (!rect) return kTruncated;
        v.source = RectAt(rect, isLong);
        if (!ReadBitmap(c, Decode ? &v.sourceBitmap : nullptr, &at.sourceAt, &at.sourceBytes))
          return truncatedOr(JnlStatus::Malformed);
      }
      if (flags & kBltMask) {
        v.hasMask = true;
        at.maskOriginAt = here();
        // A mask origin is one point, half the size of a rectangle. Source parts come first in the
        // stream, so the mask's offsets depend on the source bitmap's length.
        const uint8_t* origin = c.Take(rectBytes / 2);
        if (!origin) return kTruncated;
        v.maskOrigin = PointAt(origin, isLong);
        if (!ReadBitmap(c, Decode ? &v.mask : nullptr, &at.maskAt, &at.maskBytes))
          return truncatedOr(JnlStatus::Malformed);
      }
      keep(v);
      break;
    }
    case JNL_SETPEN: {
      const uint8_t* p = c.Take(16);
      if (!p) return kTruncated;
      JnlPenView v;
      v.styleFlags = p[2];
      v.shape = p[3];
      v.miterLimit = LoadLES16(p + 4);
      v.width = LoadLES16(p + 6);
      v.color = LoadLE32(p + 8);
      // The low four bits must be exactly 7: flags 0x17, styled and geometric, carry a list of
      // lengths, while 0x08 does not.
      if ((v.styleFlags & 0x0F) == kPenStyled) {
        const uint8_t* word = c.Take(4);
        if (!word) return kTruncated;
        const uint32_t n = LoadLE32(word);
        // The 64-bit factor matters: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and
        // pass as an empty list.
        const uint8_t* lengths = c.Take(4ull * n);
        if (!lengths) return kTruncated;
        if constexpr (Decode) {
          v.style.reserve(n);
          for (uint32_t i = 0; i < n; ++i) v.style.push_back(LoadLES32(lengths + 4ull * i));
        }
      }
      keep(std::move(v));
      break;
    }
    case JNL_SETBRUSH: {
      const uint8_t* p = c.Take(12);
      if (!p) return kTruncated;
      JnlBrushView v;
      v.kind = p[2];
      v.hatch = p[3];
      v.color = LoadLE32(p + 4);
      v.background = LoadLE32(p + 8);
      if (v.kind == kBrushPattern) {
        v.hasPattern = true;
        // Other brush kinds end after the 12-byte head. The bitmap's length word follows the head,
        // so payloadAt is 16.
        if (!ReadBitmap(c, Decode ? &v.pattern : nullptr, &at.payloadAt, &at.payloadBytes))
          return truncatedOr(JnlStatus::Malformed);
      }
      keep(v);
      break;
    }
    default:
      // Without a known kind there is no length, so a walk such as JnlWalk cannot step over the
      // record and stops there.
      return JnlStatus::UnknownKind;
  }

  // Pass-through data is unpadded and may end anywhere; other kinds must end on a four-byte
  // boundary.
  if (kind != JNL_PASSTHROUGH && (c.pos() & 3)) return JnlStatus::Malformed;
  // The length and offsets are kept in 32 bits, so a longer record is refused instead of being
  // reported with a cut-off length.
  if (c.pos() > 0xFFFFFFFFull) return JnlStatus::Malformed;
  at.kind = kind;
  at.isLong = isLong;
  at.length = static_cast<uint32_t>(c.pos());
  if constexpr (Decode) {
    out->kind = kind;
    out->isLong = isLong;
    out->length = at.length;
  }
  return JnlStatus::Ok;
}

}  // namespace

JnlStatus JnlRecordLength(const uint8_t* data, size_t size, uint32_t* length) {
  JnlLayout parts;
  JnlStatus st = Read<false>(data, size, nullptr, parts);
  // The caller's length is written only on success, and may be null when just the status is
  // wanted.
  if (st == JnlStatus::Ok && length) *length = parts.length;
  return st;
}

JnlStatus JnlRecordLayout(const uint8_t* data, size_t size, JnlLayout* layout) {
  JnlLayout parts;
  // The walk fills the caller's layout in place, so a failed call may leave it partly set, or
  // untouched when size is 0.
  return Read<false>(data, size, nullptr, layout ? *layout : parts);
}

JnlStatus JnlDecode(const uint8_t* data, size_t size, JnlDecoded* out) {
  JnlDecoded decoded;
  JnlLayout parts;
  JnlStatus st = Read<true>(data, size, &decoded, parts);
  // Decoding into a local first leaves the caller's result unchanged on failure. The move hands
  // over the vectors without copying their elements.
  if (st == JnlStatus::Ok && out) *out = std::move(decoded);
  return st;
}

}  // namespace kv::jnl
