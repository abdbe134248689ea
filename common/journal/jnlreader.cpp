// Reader of the journal record stream.
#include "common/journal/jnlreader.h"

#include <cstring>

namespace kv::jnl {
namespace {

// A cursor over one record's bytes; every read is bounded by `end_`.
class Cursor {
 public:
  Cursor(const uint8_t* p, size_t size) : base_(p), size_(size) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  const uint8_t* here() const { return base_ + pos_; }
  bool Need(uint64_t n) {
    if (!ok_ || n > size_ - pos_) ok_ = false;
    return ok_;
  }
  void Skip(uint64_t n) {
    if (Need(n)) pos_ += static_cast<size_t>(n);
  }
  uint8_t U8() { return Need(1) ? base_[pos_++] : 0; }
  uint16_t U16() {
    if (!Need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(base_[pos_] | (base_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = static_cast<uint32_t>(base_[pos_]) | (static_cast<uint32_t>(base_[pos_ + 1]) << 8) |
                 (static_cast<uint32_t>(base_[pos_ + 2]) << 16) | (static_cast<uint32_t>(base_[pos_ + 3]) << 24);
    pos_ += 4;
    return v;
  }
  int32_t Coord(bool isLong) {
    return isLong ? static_cast<int32_t>(U32()) : static_cast<int16_t>(U16());
  }
  JnlPoint Point(bool isLong) {
    JnlPoint p;
    p.x = Coord(isLong);
    p.y = Coord(isLong);
    return p;
  }
  JnlRect Rect(bool isLong) {
    JnlRect r;
    r.left = Coord(isLong);
    r.top = Coord(isLong);
    r.right = Coord(isLong);
    r.bottom = Coord(isLong);
    return r;
  }

 private:
  const uint8_t* base_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

bool IsPlayedPointKind(uint16_t kind) {
  switch (kind) {
    case 1: case 3: case 4: case 5: case 6: case 7: case 18: case 20: case 22: case 23:
    case 39: case 72: case 80: case 81: case 256: case 16404: case 16406:
      return true;
    default:
      return false;
  }
}

// Reads a bitmap part (L word, header, table, bits, padding).
bool ReadBitmap(Cursor& c, JnlBitmapView* out) {
  uint32_t body = c.U32();
  if (!c.ok() || body < kBitmapHeaderSize || (body & 3) || !c.Need(body)) return false;
  const uint8_t* start = c.here();
  JnlBitmapView v;
  v.format = c.U16();
  v.subCode = c.U16();
  v.width = static_cast<int32_t>(c.U32());
  v.height = static_cast<int32_t>(c.U32());
  v.rowBytes = c.U32();
  v.tableBytes = c.U32();
  v.bitsBytes = c.U32();
  uint64_t used = static_cast<uint64_t>(kBitmapHeaderSize) + v.tableBytes + v.bitsBytes;
  if (used > body) return false;
  v.table = start + kBitmapHeaderSize;
  v.bits = v.table + v.tableBytes;
  if (out) *out = v;
  c.Skip(body - kBitmapHeaderSize);
  return c.ok();
}

// Walks (and, when `out` is given, decodes) one record. Returns the status
// and sets `*length`.
JnlStatus Read(const uint8_t* data, size_t size, uint32_t* length, JnlDecoded* out) {
  if (size < 1) return JnlStatus::Truncated;
  const uint8_t kind = data[0];
  Cursor c(data, size);
  bool isLong = false;
  JnlView view;
  auto truncatedOr = [&](JnlStatus other) { return c.ok() ? other : JnlStatus::Truncated; };

  switch (kind) {
    case JNL_STARTPAGE:
    case JNL_RESETCLIP:
    case JNL_RESERVED21:
    case JNL_RESERVED22:
      c.Skip(4);
      if (kind == JNL_STARTPAGE) view = JnlStartPageView{};
      else if (kind == JNL_RESETCLIP) view = JnlResetClipView{};
      else view = JnlReservedView{kind};
      break;
    case JNL_ENDPAGE: {
      c.U8();
      JnlEndPageView v;
      v.flags = c.U8();
      v.complexity = c.U8();
      c.U8();
      view = v;
      break;
    }
    case JNL_SETTEXTCOLOR: {
      c.U8();
      JnlTextColorView v;
      v.color = c.U8();
      v.color |= static_cast<uint32_t>(c.U8()) << 8;
      v.color |= static_cast<uint32_t>(c.U8()) << 16;
      view = v;
      break;
    }
    case JNL_SETROP2MIX: {
      c.Skip(2);
      JnlMixView v;
      v.mix = c.U16();
      view = v;
      break;
    }
    case JNL_ENDPATH: {
      c.U8();
      JnlEndPathView v;
      v.flags = c.U8();
      c.Skip(2);
      view = v;
      break;
    }
    case JNL_STARTDOC:
    case JNL_RESETDOC: {
      c.Skip(2);
      JnlDocView v;
      v.kind = kind;
      v.devmodeSize = c.U16();
      if (!c.Need(sizeof(JnlDocHeader))) return JnlStatus::Truncated;
      v.header = reinterpret_cast<const JnlDocHeader*>(c.here());
      c.Skip(sizeof(JnlDocHeader));
      v.devmode = v.devmodeSize ? c.here() : nullptr;
      c.Skip(Pad4(v.devmodeSize));
      view = v;
      break;
    }
    case JNL_PASSTHROUGH: {
      c.Skip(4);
      JnlPassThroughView v;
      v.size = c.U32();
      if (!c.Need(8)) return JnlStatus::Truncated;
      if (std::memcmp(c.here(), kPassThroughTag, sizeof kPassThroughTag) != 0) return JnlStatus::Malformed;
      c.Skip(8);
      v.data = c.here();
      c.Skip(v.size);
      view = v;
      break;
    }
    case JNL_TEXTOUT16:
    case JNL_TEXTOUT32: {
      isLong = kind == JNL_TEXTOUT32;
      c.U8();
      JnlTextOutView v;
      v.flags = c.U8();
      v.font = c.U16();
      v.background = c.Rect(isLong);
      v.charWidth = c.Coord(isLong);
      v.charHeight = c.Coord(isLong);
      if (v.flags & kTextExtra) {
        v.hasExtra = true;
        uint32_t extra = c.U32();
        if (!c.ok()) return JnlStatus::Truncated;
        if (extra & 3) return JnlStatus::Malformed;
        if (!c.Need(extra)) return JnlStatus::Truncated;
        size_t extraEnd = c.pos() + extra;
        if (extra < 8) return JnlStatus::Malformed;
        v.style = c.U8();
        c.Skip(3);
        v.orientation = c.U16();
        uint16_t n = c.U16();
        uint32_t rectSize = isLong ? 16 : 8;
        if (8ull + static_cast<uint64_t>(n) * rectSize > extra) return JnlStatus::Malformed;
        if (out) {
          for (uint16_t i = 0; i < n; ++i) v.extraRects.push_back(c.Rect(isLong));
        }
        c.Skip(extraEnd - c.pos());
      }
      if (v.flags & kTextOpaque) {
        v.hasOpaque = true;
        v.opaqueRect = c.Rect(isLong);
        v.opaqueColor = c.U32();
      }
      if (v.flags & kTextGlyphRun) {
        v.hasGlyphRun = true;
        int64_t count = static_cast<int32_t>(c.U32());
        if (!c.ok()) return JnlStatus::Truncated;
        if (count >= 0) {
          // A positive count is skipped as a block of unknown content.
          uint64_t skip = isLong ? ((static_cast<uint64_t>(count) + 23) & ~3ull)
                                 : ((static_cast<uint64_t>(count) + 15) & ~3ull);
          c.Skip(skip - 4);
        } else {
          uint64_t n = static_cast<uint64_t>(-count);
          uint64_t entry = isLong ? 12 : 8;
          v.fontOffset = c.Point(isLong);
          if (!c.Need(n * entry)) return JnlStatus::Truncated;
          if (out) {
            v.chars.reserve(static_cast<size_t>(n));
            for (uint64_t i = 0; i < n; ++i) {
              JnlTextChar ch;
              ch.code = c.U16();
              c.Skip(2);
              ch.x = c.Coord(isLong);
              ch.y = c.Coord(isLong);
              v.chars.push_back(ch);
            }
          } else {
            c.Skip(n * entry);
          }
        }
      }
      view = std::move(v);
      break;
    }
    case JNL_GLYPHBMP16:
    case JNL_GLYPHBMP32: {
      isLong = kind == JNL_GLYPHBMP32;
      c.Skip(isLong ? 4 : 2);
      int32_t len = isLong ? static_cast<int32_t>(c.U32()) : static_cast<int16_t>(c.U16());
      JnlGlyphView v;
      v.x = c.Coord(isLong);
      v.y = c.Coord(isLong);
      if (!c.ok()) return JnlStatus::Truncated;
      if (len <= 0) {
        v.reference = true;
        if (len == 0 || static_cast<uint32_t>(-static_cast<int64_t>(len)) > kGlyphCacheSlots)
          return JnlStatus::Malformed;
        v.cacheSlot = static_cast<uint16_t>(-len);
      } else {
        uint32_t body = static_cast<uint32_t>(len);
        uint32_t headerSize = isLong ? 16 : 8;
        if ((body & 3) || body < headerSize) return JnlStatus::Malformed;
        if (!c.Need(body)) return JnlStatus::Truncated;
        size_t bodyEnd = c.pos() + body;
        v.cacheSlot = c.U16();
        if (isLong) {
          c.Skip(2);
          v.bitsBytes = c.U32();
          v.width = static_cast<int32_t>(c.U32());
          v.height = static_cast<int32_t>(c.U32());
        } else {
          v.bitsBytes = c.U16();
          v.width = static_cast<int16_t>(c.U16());
          v.height = static_cast<int16_t>(c.U16());
        }
        if (static_cast<uint64_t>(headerSize) + v.bitsBytes > body || v.cacheSlot > kGlyphCacheSlots)
          return JnlStatus::Malformed;
        v.bits = c.here();
        c.Skip(bodyEnd - c.pos());
      }
      view = v;
      break;
    }
    case JNL_BEGINPATH:
    case JNL_CLIP: {
      c.U8();
      uint8_t flags = c.U8();
      c.Skip(2);
      isLong = (flags & kLongCoords) != 0;
      bool hasRect = (flags & 0x01) != 0;
      JnlRect r{};
      if (hasRect) r = c.Rect(isLong);
      if (kind == JNL_BEGINPATH) {
        JnlBeginPathView v;
        v.clipPath = (flags & kPathIsClip) != 0;
        v.hasBounds = hasRect;
        v.bounds = r;
        view = v;
      } else {
        JnlClipView v;
        v.hasRect = hasRect;
        v.rect = r;
        view = v;
      }
      break;
    }
    case JNL_PATHDATA: {
      c.U8();
      JnlPathDataView v;
      uint8_t flags = c.U8();
      isLong = (flags & kLongCoords) != 0;
      v.flags = flags & static_cast<uint8_t>(~kLongCoords);
      v.pointKind = c.U16();
      v.count = c.U32();
      if (!c.ok()) return JnlStatus::Truncated;
      if (!IsPlayedPointKind(v.pointKind)) return JnlStatus::Malformed;
      const uint64_t ps = isLong ? 8 : 4;
      v.raw = c.here();
      size_t start = c.pos();
      if (v.pointKind == kPtRowGroups) {
        for (uint32_t g = 0; g < v.count; ++g) {
          uint16_t values = c.U16();
          if (!c.ok()) return JnlStatus::Truncated;
          c.Skip(4 + 2ull * values + 2);
          if (!c.ok()) return JnlStatus::Truncated;
        }
      } else if (v.pointKind == kPtFigures1 || v.pointKind == kPtFigures2) {
        uint64_t total = 0;
        if (!c.Need(4ull * v.count)) return JnlStatus::Truncated;
        for (uint32_t f = 0; f < v.count; ++f) total += c.U32();
        c.Skip(total * ps);
      } else {
        uint64_t extra = v.pointKind == kPtColoredPoint ? 4 : 0;
        if (!c.Need(static_cast<uint64_t>(v.count) * ps + extra)) return JnlStatus::Truncated;
        if (out) {
          v.points.reserve(v.count);
          for (uint32_t i = 0; i < v.count; ++i) v.points.push_back(c.Point(isLong));
          c.Skip(extra);
        } else {
          c.Skip(static_cast<uint64_t>(v.count) * ps + extra);
        }
      }
      if (!c.ok()) return JnlStatus::Truncated;
      v.rawBytes = static_cast<uint32_t>(c.pos() - start);
      c.Skip(Pad4(static_cast<uint32_t>(c.pos())) - c.pos());
      view = std::move(v);
      break;
    }
    case JNL_BITBLT16:
    case JNL_BITBLT32: {
      isLong = kind == JNL_BITBLT32;
      c.U8();
      uint8_t flags = c.U8();
      JnlBitBltView v;
      v.rop4 = c.U16();
      v.dest = c.Rect(isLong);
      if (flags & kBltSource) {
        v.hasSource = true;
        v.source = c.Rect(isLong);
        if (!ReadBitmap(c, &v.sourceBitmap)) return truncatedOr(JnlStatus::Malformed);
      }
      if (flags & kBltMask) {
        v.hasMask = true;
        v.maskOrigin = c.Point(isLong);
        if (!ReadBitmap(c, &v.mask)) return truncatedOr(JnlStatus::Malformed);
      }
      view = v;
      break;
    }
    case JNL_SETPEN: {
      c.Skip(2);
      JnlPenView v;
      v.styleFlags = c.U8();
      v.shape = c.U8();
      v.miterLimit = static_cast<int16_t>(c.U16());
      v.width = static_cast<int16_t>(c.U16());
      v.color = c.U32();
      c.U32();
      if ((v.styleFlags & 0x0F) == kPenStyled) {
        uint32_t n = c.U32();
        if (!c.ok()) return JnlStatus::Truncated;
        if (!c.Need(4ull * n)) return JnlStatus::Truncated;
        if (out) {
          v.style.reserve(n);
          for (uint32_t i = 0; i < n; ++i) v.style.push_back(static_cast<int32_t>(c.U32()));
        } else {
          c.Skip(4ull * n);
        }
      }
      view = std::move(v);
      break;
    }
    case JNL_SETBRUSH: {
      c.Skip(2);
      JnlBrushView v;
      v.kind = c.U8();
      v.hatch = c.U8();
      v.color = c.U32();
      v.background = c.U32();
      if (v.kind == kBrushPattern) {
        v.hasPattern = true;
        if (!ReadBitmap(c, &v.pattern)) return truncatedOr(JnlStatus::Malformed);
      }
      view = v;
      break;
    }
    default:
      return JnlStatus::UnknownKind;
  }

  if (!c.ok()) return JnlStatus::Truncated;
  if (kind != JNL_PASSTHROUGH && (c.pos() & 3)) return JnlStatus::Malformed;
  if (c.pos() > 0xFFFFFFFFull) return JnlStatus::Malformed;
  *length = static_cast<uint32_t>(c.pos());
  if (out) {
    out->kind = kind;
    out->isLong = isLong;
    out->length = *length;
    out->view = std::move(view);
  }
  return JnlStatus::Ok;
}

}  // namespace

JnlStatus JnlRecordLength(const uint8_t* data, size_t size, uint32_t* length) {
  uint32_t len = 0;
  JnlStatus st = Read(data, size, &len, nullptr);
  if (st == JnlStatus::Ok && length) *length = len;
  return st;
}

JnlStatus JnlDecode(const uint8_t* data, size_t size, JnlDecoded* out) {
  uint32_t len = 0;
  JnlDecoded decoded;
  JnlStatus st = Read(data, size, &len, &decoded);
  if (st == JnlStatus::Ok && out) *out = std::move(decoded);
  return st;
}

}  // namespace kv::jnl
