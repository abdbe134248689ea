// Drawing records: colours, raster-operation tables, clipping, pens,
// brushes, mixes, paths and bit-block transfers.
#include <algorithm>
#include <array>
#include <utility>
#include <cmath>
#include <cstring>
#include <new>

#include "kernel/journal/kvdraw.h"

namespace kvrec {

using namespace kv::jnl;

namespace {

// The code is a truth table indexed by pattern, source and destination bits. An operand matters if
// swapping its value changes some result, so the halves of the table are compared. For 0xCC both
// nibbles are equal, so no pattern; the bit pairs differ, so it needs the source; neighbouring
// bits are equal, so no destination.
constexpr BYTE Rop3Flags(int r) {
  return static_cast<BYTE>((((r >> 4) & 0x0F) != (r & 0x0F) ? ROP_PATTERN : 0) |
                           (((r >> 2) & 0x33) != (r & 0x33) ? ROP_SOURCE : 0) |
                           (((r >> 1) & 0x55) != (r & 0x55) ? ROP_DEST : 0));
}

// A ROP2 code r (1 .. 16) is the truth table r - 1 over (pen, destination),
// the pen in the high two bits.
constexpr BYTE Rop2Flags(int r) {
  // The same comparison on a four-entry table. Code 13 gives t = 12: its upper pair 3 differs from
  // its lower pair 0, so it uses the pen, while the destination makes no difference.
  int t = (r - 1) & 0x0F;
  return static_cast<BYTE>((((t >> 2) & 3) != (t & 3) ? ROP_PATTERN : 0) |
                           (((t >> 1) & 5) != (t & 5) ? ROP_DEST : 0));
}

// Expands the sequence 0 to 255 so that entry i holds Rop3Flags(i).
template <int... I>
constexpr auto Rop3Table(std::integer_sequence<int, I...>) {
  return std::array<BYTE, sizeof...(I)>{Rop3Flags(I)...};
}

// A colour of 0xFFFFFFFF marks a brush that is not solid and has to be realised. A null brush
// counts as no pattern.
bool IsPattern(BRUSHOBJ* pbo) { return pbo && pbo->iSolidColor == 0xFFFFFFFF; }

// The weights add up to 128, so the shift by 7 brings white back to exactly 255. Pure green gives
// 76 * 255 >> 7 = 151.
ULONG Grey(ULONG r, ULONG g, ULONG b) { return ((76 * g + 38 * r + 14 * b) >> 7) & 0xFF; }

JnlRect ToRect(const RECTL& r) { return JnlRect{r.left, r.top, r.right, r.bottom}; }

// Path points have four fraction bits. The shift drops them and so rounds down, for negative
// coordinates as well.
JnlPoint FixToPoint(const POINTFIX& f) { return JnlPoint{f.x >> 4, f.y >> 4}; }

// Adds to the object count if the record was written, and passes the outcome on so that calls can
// be chained with &&.
bool Count(KVPDEV* p, bool ok, ULONG n = 1) {
  if (ok) CountObject(p, n);
  return ok;
}

// Replaces a state record with a copy of new bytes.
bool Keep(StateRecord** slot, const std::vector<uint8_t>& bytes) {
  // The copy is made before the old record is freed, so when memory runs out the slot still holds
  // a valid record.
  StateRecord* r = MakeRecord(bytes);
  if (!r) return false;
  if (*slot) EngFreeMem(*slot);
  *slot = r;
  return true;
}

ULONG PixelBits(ULONG format) {
  switch (format) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: case BMF_4RLE: return 4;
    case BMF_8BPP: case BMF_8RLE: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    // Zero marks a format without a known pixel size; MakeBitmapPart refuses such a surface.
    default: return 0;
  }
}

// The translation of a source pixel value to a device colour.
ULONG XlateIndex(XLATEOBJ* pxlo, ULONG bits, ULONG i) {
  // Without a real translation, a 1-bit pixel becomes black or white and other values stand for
  // themselves. An index beyond the translation vector yields 0 instead of a read past its end.
  if (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) return bits == 1 ? (i ? 0xFFFFFFu : 0u) : i;
  if (pxlo->flXlate & XO_TABLE) {
    const ULONG* v = pxlo->pulXlate ? pxlo->pulXlate : XLATEOBJ_piVector(pxlo);
    if (v && i < pxlo->cEntries) return v[i];
    if (v) return 0;
  }
  return XLATEOBJ_iXlate(pxlo, i);
}

// The bits of each colour field of 16- and 32-bit pixels (red, green, blue).
void MakeBitFieldsMask(XLATEOBJ* pxlo, ULONG bits, ULONG masks[3]) {
  // Finds the masks by experiment: each pixel bit is translated alone, and the colour bytes it
  // lands in tell which field it belongs to. With an identity translation of 32-bit pixels, bits
  // 16 to 23 form the first mask.
  masks[0] = masks[1] = masks[2] = 0;
  for (ULONG i = 0; i < bits; ++i) {
    ULONG c = (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) ? (1u << i) : XLATEOBJ_iXlate(pxlo, 1u << i);
    if (c & 0xFF0000) masks[0] |= 1u << i;
    if (c & 0x00FF00) masks[1] |= 1u << i;
    if (c & 0x0000FF) masks[2] |= 1u << i;
  }
}

// Scales a field of any width to 0 .. 255. For mask 0x7C00 and pixel 0x4000 the field is 16 of 31,
// which gives 16 * 255 / 31 = 131. An empty mask has to return early, since the search for its
// lowest bit would not end.
ULONG FieldValue(ULONG pixel, ULONG mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  ULONG max = mask >> shift;
  return ((pixel & mask) >> shift) * 255 / max;
}

ULONG TransOneUnitsColor(ULONG pixel, const ULONG masks[3]) {
  return Grey(FieldValue(pixel, masks[0]), FieldValue(pixel, masks[1]), FieldValue(pixel, masks[2]));
}

// Whether a 16- or 32-bit source carries its three masks.
bool NeedsBitFields(XLATEOBJ* pxlo, ULONG bits) {
  if (!pxlo) return false;
  if (pxlo->iSrcType == PAL_BITFIELDS) return true;
  if (pxlo->flXlate & (XO_TRIVIAL | XO_TABLE)) return false;
  // Translates a pixel with all its usual colour bits set. If the result is not white, the fields
  // lie elsewhere: in a 5-6-5 pixel, 0x7FFF leaves the top red bit clear.
  ULONG ones = bits == 16 ? 0x7FFFu : 0xFFFFFFu;
  return (XLATEOBJ_iXlate(pxlo, ones) & 0xFFFFFF) != 0xFFFFFF;
}

// The grey-image buffer of the device, at least `size` bytes.
BYTE* GreyBuffer(KVPDEV* p, ULONG size) {
  // One buffer per device is reused and replaced when it is too small, without keeping its
  // contents. The result is therefore valid until the next call, and callers don't free it. If the
  // allocation fails, the stored size drops to 0 so that the next call tries again.
  JnlModuleState* s = State(p);
  if (s->greyImage && s->greyImageSize >= size) return s->greyImage;
  if (s->greyImage) EngFreeMem(s->greyImage);
  s->greyImage = static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, size ? size : 4, KV_POOL_TAG));
  s->greyImageSize = s->greyImage ? size : 0;
  return s->greyImage;
}

// A ROP4 holds two ROP3 codes, the foreground in the low byte and the background above it. An
// operand counts as used if either of them needs it.
bool RectUsesRop(ROP4 rop4, BYTE what) {
  return ((ROP3_ELEMENT_TABLE[rop4 & 0xFF] | ROP3_ELEMENT_TABLE[(rop4 >> 8) & 0xFF]) & what) != 0;
}

// A zero-filled engine bitmap, locked.
struct TempSurface {
  HBITMAP h = nullptr;
  SURFOBJ* so = nullptr;
  // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits and take 12 bytes. If locking
  // fails, the bitmap handle stays set and the destructor removes it. Call it once per object, as
  // a second call would overwrite the handles.
  bool Make(LONG w, LONG h0, ULONG format) {
    if (w <= 0 || h0 <= 0) return false;
    LONG stride = static_cast<LONG>(((static_cast<uint64_t>(w) * PixelBits(format) + 31) / 32) * 4);
    h = EngCreateBitmap(SIZEL{w, h0}, stride, format, BMF_TOPDOWN, nullptr);
    if (!h) return false;
    so = EngLockSurface(reinterpret_cast<HSURF>(h));
    return so != nullptr;
  }
  // The surface has to be unlocked before its bitmap is deleted.
  ~TempSurface() {
    if (so) EngUnlockSurface(so);
    if (h) EngDeleteSurface(reinterpret_cast<HSURF>(h));
  }
};

}  // namespace

const std::array<BYTE, 256> ROP3_ELEMENT_TABLE = Rop3Table(std::make_integer_sequence<int, 256>{});
// Entry 0 is a filler, so that the codes 1 to 16 index the table directly.
const std::array<BYTE, 17> ROP2_ELEMENT_TABLE = {0,           Rop2Flags(1),  Rop2Flags(2),  Rop2Flags(3),
                                                 Rop2Flags(4),  Rop2Flags(5),  Rop2Flags(6),  Rop2Flags(7),
                                                 Rop2Flags(8),  Rop2Flags(9),  Rop2Flags(10), Rop2Flags(11),
                                                 Rop2Flags(12), Rop2Flags(13), Rop2Flags(14), Rop2Flags(15),
                                                 Rop2Flags(16)};

// Looks at the foreground mix alone, in the low byte. The range test comes before the lookup, so
// other values can't read beyond the 17 entries.
bool MixUsesPattern(MIX mix) {
  ULONG r = mix & 0xFF;
  return r >= 1 && r <= 16 && (ROP2_ELEMENT_TABLE[r] & ROP_PATTERN);
}

bool IsColor(KVPDEV* p) { return (p->modeWord & KVMODE_COLOR) != 0; }

// Expects red in the low byte. Multiplying by 0x010101 copies the grey value into all three colour
// bytes.
ULONG GreyOf(ULONG c) { return Grey(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF) * 0x010101u; }

// Exchanges the outer colour bytes and drops the top one: 0x112233 becomes 0x332211. On a grey
// device the result is then reduced to grey, which relies on red being in the low byte after the
// exchange.
ULONG BrushObj_TransColor(KVPDEV* p, ULONG c) {
  ULONG r = (c & 0xFF00) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF);
  return IsColor(p) ? r : GreyOf(r);
}

// In black-text mode white stays white and any other colour becomes black. Pens and text take
// their colour from here; solid brushes use BrushObj_TransColor directly and keep theirs.
ULONG InkColor(KVPDEV* p, ULONG c) {
  if (State(p)->stateFlags & JNLF_BLACKTEXT) return (c & 0xFFFFFF) == 0xFFFFFF ? 0xFFFFFFu : 0u;
  return BrushObj_TransColor(p, c);
}

// The mix is sent just when it differs from the last one written. The stored value changes after a
// successful write, so a failed record is tried again next time. SendSetTextColor works the same
// way.
bool SendSetRop2Mix(KVPDEV* p, MIX mix) {
  JnlModuleState* s = State(p);
  mix &= 0xFFFF;
  if (mix == s->currentMix) return true;
  if (!Count(p, WriteSetRop2Mix(SinkOf(p), static_cast<uint16_t>(mix)))) return false;
  s->currentMix = mix;
  return true;
}

bool SendSetTextColor(KVPDEV* p, ULONG color) {
  JnlModuleState* s = State(p);
  color &= 0xFFFFFF;
  if (color == s->currentTextColor) return true;
  if (!Count(p, WriteSetTextColor(SinkOf(p), color))) return false;
  s->currentTextColor = color;
  return true;
}

// Measures how long a horizontal distance becomes under the transform: a width of 2 with factors 3
// and 4 gives (6, 8), length 10. The cap comes before the conversion to an integer, which would be
// undefined for larger values. The minimum of 1 keeps thin lines visible.
LONG TransCoordinate(XFORMOBJ* pxo, FLOATL w) {
  XFORML xf{1, 0, 0, 1, 0, 0};
  if (pxo) XFORMOBJ_iGetXform(pxo, &xf);
  double x = std::trunc(static_cast<double>(w) * xf.eM11);
  double y = std::trunc(static_cast<double>(w) * xf.eM12);
  double h = std::sqrt(x * x + y * y);
  LONG v = h > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(h);
  return v < 1 ? 1 : v;
}

// Builds the complete pen record in memory and compares it byte for byte with the last one sent,
// so an unchanged pen adds nothing to the stream. Null line attributes mean a plain pen of width
// 1.
bool SendSetPen(KVPDEV* p, LINEATTRS* la, XFORMOBJ* pxo, BRUSHOBJ* pbo) {
  JnlModuleState* s = State(p);
  JnlPen pen{};
  std::vector<int32_t> style;
  pen.width = 1;
  if (la) {
    const bool geometric = (la->fl & LA_GEOMETRIC) != 0;
    if (la->cstyle && la->pstyle) pen.styleFlags |= kPenStyled;
    if (la->fl & LA_ALTERNATE) pen.styleFlags |= kPenAlternate;
    if (geometric) pen.styleFlags |= kPenGeometric;
    if (la->fl & LA_STARTGAP) pen.styleFlags |= kPenStartGap;
    LONG width;
    if (geometric) {
      if (la->iEndCap == ENDCAP_SQUARE) pen.shape |= kPenCapSquare;
      if (la->iEndCap == ENDCAP_BUTT) pen.shape |= kPenCapFlat;
      if (la->iJoin == JOIN_BEVEL) pen.shape |= kPenJoinBevel;
      if (la->iJoin == JOIN_MITER) pen.shape |= kPenJoinMiter;
      pen.miterLimit = static_cast<int16_t>(std::clamp<double>(std::trunc(la->eMiterLimit), -32768, 32767));
      // A geometric width is a floating-point world value and goes through the transform; the
      // cosmetic width is an integer and is used as it is, at least 1. The style lengths below
      // follow the same split.
      width = TransCoordinate(pxo, la->elWidth.e);
    } else {
      width = std::max<LONG>(1, la->elWidth.l);
    }
    pen.width = static_cast<int16_t>(std::min<LONG>(width, 0x7FFF));
    // The style array is attached if kPenStyled is the one flag set among the low four bits. The
    // vector lives outside this block because the pen points into it until the record is built.
    if ((pen.styleFlags & 0x0F) == kPenStyled) {
      for (ULONG i = 0; i < la->cstyle; ++i)
        style.push_back(geometric ? TransCoordinate(pxo, la->pstyle[i].e) : la->pstyle[i].l);
      pen.style = style.data();
      pen.styleCount = static_cast<uint32_t>(style.size());
    }
  }
  // A pattern brush has no single colour, so its pen is recorded with 0; SendLine and SendEndPath
  // send the pattern itself as a brush.
  if (!pbo || IsPattern(pbo)) pen.color = 0;
  else pen.color = InkColor(p, pbo->iSolidColor);
  std::vector<uint8_t> bytes = RecordBytes([&](const JnlSink& k) { return WriteSetPen(k, pen); });
  if (bytes.empty()) return false;
  // CheckCurrentPen: every field of the record, the style array included.
  if (s->currentPen && s->currentPen->size == bytes.size() &&
      std::memcmp(s->currentPen->bytes, bytes.data(), bytes.size()) == 0)
    return true;
  if (!Count(p, WriteBytes(p, bytes.data(), static_cast<uint32_t>(bytes.size())))) return false;
  return Keep(&s->currentPen, bytes);
}

bool CheckCurrentBrush(const BYTE* a, ULONG an, const BYTE* b, ULONG bn) {
  // Records of different length or kind (byte 2) differ at once. The minimum of 12 bytes covers
  // the comparison of the kinds without a bitmap.
  if (an < 12 || bn < 12 || an != bn || a[2] != b[2]) return false;
  if (a[2] != kBrushPattern) return std::memcmp(a, b, 12) == 0;
  constexpr ULONG kHead = 16 + kBitmapHeaderSize;
  if (an < kHead || std::memcmp(a, b, kHead) != 0) return false;
  ULONG table = kv::LoadLE32(a + 16 + 16);
  // The table size comes from the record and is checked before the loop uses it. The same size
  // holds for the other record, because the heads have just compared equal.
  if (table > an - kHead) return false;
  // Table entries are compared by their 24 colour bits, so a difference in the unused top byte
  // does not send the brush again. The pixel data after the table has to match exactly.
  for (ULONG i = 0; i + 4 <= table; i += 4)
    if ((kv::LoadLE32(a + kHead + i) & 0xFFFFFF) != (kv::LoadLE32(b + kHead + i) & 0xFFFFFF)) return false;
  return std::memcmp(a + kHead + table, b + kHead + table, an - kHead - table) == 0;
}

// Fetching the realised brush makes the engine call JnlRealizeBrush if that has not happened yet.
// The path and line hooks do this before they send anything, so a brush that can't be realised
// leaves no partial output.
bool RealizeIfPattern(BRUSHOBJ* pbo) { return !IsPattern(pbo) || BRUSHOBJ_pvGetRbrush(pbo) != nullptr; }

// A null brush is nothing to do and counts as success. A pattern brush already carries its
// finished record from JnlRealizeBrush, which is copied; a solid one is built here. Either way it
// is written just when it differs from the current brush.
bool SendSetBrush(KVPDEV* p, BRUSHOBJ* pbo) {
  if (!pbo) return true;
  JnlModuleState* s = State(p);
  std::vector<uint8_t> bytes;
  if (IsPattern(pbo)) {
    auto* r = static_cast<StateRecord*>(BRUSHOBJ_pvGetRbrush(pbo));
    if (!r) return false;
    bytes.assign(r->bytes, r->bytes + r->size);
  } else {
    JnlBrush solid{};
    solid.kind = kBrushSolid;
    solid.color = BrushObj_TransColor(p, pbo->iSolidColor);
    bytes = RecordBytes([&](const JnlSink& k) { return WriteSetBrush(k, solid); });
  }
  if (bytes.empty()) return false;
  if (s->currentBrush && CheckCurrentBrush(s->currentBrush->bytes, s->currentBrush->size, bytes.data(),
                                           static_cast<ULONG>(bytes.size())))
    return true;
  if (!Count(p, WriteBytes(p, bytes.data(), static_cast<uint32_t>(bytes.size())))) return false;
  return Keep(&s->currentBrush, bytes);
}

// ---------------------------------------------------------------------------
// Clipping.

bool SendClip(KVPDEV* p, CLIPOBJ* pco) {
  JnlModuleState* s = State(p);
  // Four times -1 stands for no rectangle in force, and the last branch tests for that to decide
  // whether a reset is needed.
  auto invalidate = [&] {
    for (LONG& v : s->clipRect) v = -1;
  };
  bool ok = true;
  if (pco && pco->iDComplexity == DC_RECT) {
    RECTL r = pco->rclBounds;
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    const LONG v[4] = {r.left, r.top, r.right, r.bottom};
    // While a clip path is in force, the remembered rectangle does not describe the clip, so the
    // rectangle is sent even if its numbers are unchanged.
    if ((s->stateFlags & JNLF_CLIPPATH) || std::memcmp(v, s->clipRect, sizeof v) != 0) {
      JnlRect jr = ToRect(r);
      ok = Count(p, WriteClip(SinkOf(p), &jr));
      if (ok) {
        std::memcpy(s->clipRect, v, sizeof v);
        s->stateFlags &= ~JNLF_CLIPPATH;
      }
    }
  } else if (pco && pco->iDComplexity != DC_TRIVIAL) {
    // On the change to a clip path, the old identifier is cleared to force the path out, and the
    // rectangle is forgotten.
    if (!(s->stateFlags & JNLF_CLIPPATH)) {
      s->lastClipId = 0;
      s->stateFlags |= JNLF_CLIPPATH;
      invalidate();
    }
    // The same nonzero identifier as last time means the path is already in the stream and need
    // not be repeated. An identifier of 0 gives no such assurance, so the path is sent again.
    if (pco->iUniq == 0 || pco->iUniq != s->lastClipId) {
      PATHOBJ* ppo = CLIPOBJ_ppoGetPath(pco);
      if (!ppo) return false;
      ok = SendBeginPath(p, ppo, 0x0D0D, true) && SendOutput(p, ppo) &&
           Count(p, WriteEndPath(SinkOf(p), kEpAlternate));
      // The path belongs to the caller of CLIPOBJ_ppoGetPath and is deleted whether or not sending
      // it worked.
      EngDeletePath(ppo);
      // A clip path that did not reach the stream is sent again next time.
      if (!ok) s->stateFlags &= ~JNLF_CLIPPATH;
    }
    // A clip record without a rectangle puts the path sent last into force; it is written even
    // when the path itself was not repeated.
    ok = ok && Count(p, WriteClip(SinkOf(p), nullptr));
  } else if ((s->stateFlags & JNLF_CLIPPATH) || s->clipRect[0] != -1 || s->clipRect[1] != -1 ||
             s->clipRect[2] != -1 || s->clipRect[3] != -1) {
    ok = Count(p, WriteResetClip(SinkOf(p)));
    if (ok) {
      s->stateFlags &= ~JNLF_CLIPPATH;
      invalidate();
    }
  }
  // After a failure the identifier becomes 0, so a later clip path can't be taken for one already
  // sent.
  s->lastClipId = ok ? (pco ? pco->iUniq : 0xFFFFFFFFu) : 0;
  return ok;
}

// ---------------------------------------------------------------------------
// Paths.

ULONG CheckPathCount(PATHOBJ* ppo) {
  // Adds up the points of all batches. This leaves the enumeration at its end, so a caller that
  // wants the points has to start it again.
  ULONG n = 0;
  PATHDATA pd;
  PATHOBJ_vEnumStart(ppo);
  BOOL more;
  do {
    std::memset(&pd, 0, sizeof pd);
    more = PATHOBJ_bEnum(ppo, &pd);
    n += pd.count;
  } while (more);
  return n;
}

namespace {

// The path's bounds in device pixels.
JnlRect PathBoundsOf(PATHOBJ* ppo) {
  RECTFX b{};
  PATHOBJ_vGetBounds(ppo, &b);
  return JnlRect{b.xLeft >> 4, b.yTop >> 4, b.xRight >> 4, b.yBottom >> 4};
}

}  // namespace

bool SendBeginPath(KVPDEV* p, PATHOBJ* ppo, MIX mix, bool clipPath) {
  // The mix goes out before the path is opened, so no other record falls between the beginning and
  // its points.
  if (!SendSetRop2Mix(p, mix)) return false;
  JnlRect r = PathBoundsOf(ppo);
  return Count(p, WriteBeginPath(SinkOf(p), clipPath, &r));
}

bool SendOutput(KVPDEV* p, PATHOBJ* ppo) {
  // Every piece takes the form that the bounds of the whole path need.
  const JnlRect bounds = PathBoundsOf(ppo);
  const int32_t corners[4] = {bounds.left, bounds.top, bounds.right, bounds.bottom};
  const uint8_t form = CheckShortorLong(JnlGroup::Rect, corners) ? kLongCoords : 0;
  PATHOBJ_vEnumStart(ppo);
  std::vector<JnlPoint> pts;
  BOOL more;
  do {
    PATHDATA pd{};
    more = PATHOBJ_bEnum(ppo, &pd);
    // An empty batch does not end the loop: continue goes on to test whether more batches follow.
    if (pd.count == 0 || !pd.pptfx) continue;
    pts.resize(pd.count);
    for (ULONG i = 0; i < pd.count; ++i) pts[i] = FixToPoint(pd.pptfx[i]);
    uint8_t flags = form | ((pd.flags & PD_BEGINSUBPATH) ? kPdBeginSubpath : 0) |
                    ((pd.flags & PD_ENDSUBPATH) ? kPdEndSubpath : 0) | ((pd.flags & PD_CLOSEFIGURE) ? kPdClose : 0);
    // The kind is chosen per batch, so a path that mixes curves and straight lines becomes several
    // records.
    uint16_t kind = (pd.flags & PD_BEZIERS) ? kPtBezier : kPtPolyline;
    if (!Count(p, WritePathData(SinkOf(p), flags, kind, pts.data(), pd.count))) return false;
  } while (more);
  return true;
}

// Closes a path begun with SendBeginPath. Pen and brush are sent first, since the end record just
// names which of them to use.
bool SendEndPath(KVPDEV* p, FLONG mode, BRUSHOBJ* stroke, LINEATTRS* la, XFORMOBJ* pxo, BRUSHOBJ* fill) {
  if (stroke && !SendSetPen(p, la, pxo, stroke)) return false;
  // There is one current brush. A pattern stroke can use it when nothing is filled; with a fill
  // the brush belongs to the fill, and the stroke is drawn with the pen, in colour 0 for a
  // pattern.
  const bool strokeBrush = stroke && !fill && IsPattern(stroke);
  if (!SendSetBrush(p, fill ? fill : (strokeBrush ? stroke : nullptr))) return false;
  uint8_t flags = ((mode & FP_WINDINGMODE) ? kEpWinding : kEpAlternate);
  if (stroke) flags |= strokeBrush ? kEpStrokeBrush : kEpStrokePen;
  if (fill) flags |= kEpFillBrush;
  return Count(p, WriteEndPath(SinkOf(p), flags));
}

// A line is a single path-data record without begin and end, so that record's own flags say
// whether the pen or the brush draws it. Pen, brush and mix have to be sent before it.
bool SendLine(KVPDEV* p, POINTL a, POINTL b, LINEATTRS* la, XFORMOBJ* pxo, BRUSHOBJ* pbo, MIX mix) {
  if (!SendSetPen(p, la, pxo, pbo)) return false;
  const bool pattern = IsPattern(pbo);
  if (pattern && !SendSetBrush(p, pbo)) return false;
  if (!SendSetRop2Mix(p, mix)) return false;
  const JnlPoint pts[2] = {{a.x, a.y}, {b.x, b.y}};
  return Count(p, WritePathData(SinkOf(p), pattern ? kPdStrokeBrush : kPdStrokePen, kPtPolyline, pts, 2));
}

// Takes one rectangle, or a list that ends with an all-zero one. A single rectangle is sent even
// if it is all zeros. No rectangles at all is success without output.
bool SendRects(KVPDEV* p, const RECTL* rects, bool list, BRUSHOBJ* pbo, MIX mix) {
  if (!rects) return true;
  std::vector<JnlPoint> pts;
  for (const RECTL* r = rects;; ++r) {
    if (list && !r->left && !r->top && !r->right && !r->bottom) break;
    pts.push_back({r->left, r->top});
    pts.push_back({r->right, r->bottom});
    if (!list) break;
  }
  if (pts.empty()) return true;
  if (!SendSetBrush(p, pbo) || !SendSetRop2Mix(p, mix)) return false;
  // Each rectangle is two consecutive points, so the count passed on is twice the number of
  // rectangles.
  return Count(p, WritePathData(SinkOf(p), kPdFillBrush, kPtRects, pts.data(), static_cast<uint32_t>(pts.size())));
}

// ---------------------------------------------------------------------------
// Bitmaps.

bool MakeBitmapPart(KVPDEV* p, SURFOBJ* pso, XLATEOBJ* pxlo, BitmapPart* out) {
  // Describes a surface for a record without necessarily copying it. The bits may point into the
  // surface, into the device's grey buffer or into out->owned, so the part has to be used before
  // the surface changes or another grey bitmap is made.
  if (!pso || !pso->pvScan0) return false;
  const ULONG fmt = pso->iBitmapFormat;
  const ULONG bits = PixelBits(fmt);
  if (!bits) return false;
  const LONG w = pso->sizlBitmap.cx, h = pso->sizlBitmap.cy;
  if (w <= 0 || h <= 0) return false;
  // A bottom-up surface has a negative row step. It is widened before the sign is turned, since
  // the smallest 32-bit value has no positive counterpart.
  const ULONG rowBytes = static_cast<ULONG>(pso->lDelta < 0 ? -static_cast<int64_t>(pso->lDelta) : pso->lDelta);
  // A row has to be long enough for its pixels. Run-length data has no fixed rows and is exempt.
  if (static_cast<uint64_t>(rowBytes) * 8 < static_cast<uint64_t>(w) * bits && fmt != BMF_4RLE && fmt != BMF_8RLE)
    return false;
  JnlBitmap& b = out->bitmap;
  b = JnlBitmap{};
  b.width = w;
  b.height = h;
  b.rowBytes = rowBytes;
  const bool srcRgb = pxlo && pxlo->iSrcType == PAL_RGB;
  const bool colour = IsColor(p);
  auto row = [&](LONG y) { return static_cast<const BYTE*>(pso->pvScan0) + static_cast<int64_t>(y) * pso->lDelta; };

  if (fmt == BMF_4RLE || fmt == BMF_8RLE) {
    b.format = fmt == BMF_4RLE ? kBmp4 : kBmp8;
    b.subCode = fmt == BMF_4RLE ? kBmpRle4 : kBmpRle8;
    b.bits = pso->pvBits ? pso->pvBits : pso->pvScan0;
    b.bitsBytes = pso->cjBits;
  } else if (!colour && bits >= 16) {
    // Grey output: one grey byte per pixel, rows of a multiple of 4 bytes.
    const ULONG greyRow = (static_cast<ULONG>(w) + 3) & ~3u;
    const uint64_t size = static_cast<uint64_t>(greyRow) * static_cast<ULONG>(h);
    if (size > 0x7FFFFFF0u) return false;
    BYTE* g = GreyBuffer(p, static_cast<ULONG>(size));
    if (!g) return false;
    State(p)->greyRowBytes = greyRow;
    ULONG masks[3];
    if (bits != 24) MakeBitFieldsMask(pxlo, bits, masks);
    for (LONG y = 0; y < h; ++y) {
      const BYTE* s = row(y);
      BYTE* d = g + static_cast<size_t>(y) * greyRow;
      // The buffer is reused, so the padding at the row's end would otherwise carry old bytes into
      // the record.
      std::memset(d, 0, greyRow);
      for (LONG x = 0; x < w; ++x) {
        if (bits == 24) {
          const BYTE* px = s + x * 3;
          // With an RGB source the first byte is red, otherwise blue, and the arguments are turned
          // round to match.
          d[x] = static_cast<BYTE>(srcRgb ? Grey(px[0], px[1], px[2]) : Grey(px[2], px[1], px[0]));
        } else {
          ULONG v = bits == 16 ? kv::LoadLE16(s + x * 2) : kv::LoadLE32(s + x * 4);
          d[x] = static_cast<BYTE>(TransOneUnitsColor(v, masks));
        }
      }
    }
    b.format = kBmpGrey8;
    b.rowBytes = greyRow;
    b.bits = g;
    b.bitsBytes = static_cast<uint32_t>(size);
    // Grey pixels are final values, so this branch leaves before the colour table is built.
    return true;
  } else {
    b.format = bits == 1 ? kBmp1 : bits == 4 ? kBmp4 : bits == 8 ? kBmp8 : bits == 16 ? kBmp16 : bits == 24 ? kBmp24 : kBmp32;
    const uint64_t size = static_cast<uint64_t>(rowBytes) * static_cast<ULONG>(h);
    if (size > 0x7FFFFFF0u) return false;
    if (srcRgb && (bits == 24 || bits == 32)) {
      // Red and blue change places in a copy, top row first.
      out->owned.reset(new (std::nothrow) BYTE[static_cast<size_t>(size)]);
      if (!out->owned) return false;
      const ULONG step = bits / 8;
      for (LONG y = 0; y < h; ++y) {
        BYTE* d = out->owned.get() + static_cast<size_t>(y) * rowBytes;
        std::memcpy(d, row(y), rowBytes);
        for (LONG x = 0; x < w; ++x) std::swap(d[x * step], d[x * step + 2]);
      }
      b.bits = out->owned.get();
    } else {
      // The surface's rows go into the record as they lie, in either order.
      b.bits = pso->pvScan0;
      // Keeps the sign, so the writer can step from the top row through a bottom-up surface.
      b.rowStep = pso->lDelta;
    }
    b.bitsBytes = static_cast<uint32_t>(size);
  }
  // Colour tables.
  if (bits <= 8) {
    // One entry per possible pixel value: 2, 16 or 256. The entries of an RGB source have red in
    // the low byte and are exchanged for colour output; for grey output the source type decides
    // which byte is weighted as red.
    const ULONG n = 1u << bits;
    out->table.resize(n);
    for (ULONG i = 0; i < n; ++i) {
      ULONG e = XlateIndex(pxlo, bits, i) & 0xFFFFFF;
      if (colour) {
        if (srcRgb) e = (e & 0xFF00) | ((e & 0xFF) << 16) | ((e >> 16) & 0xFF);
      } else {
        e = srcRgb ? Grey(e & 0xFF, (e >> 8) & 0xFF, (e >> 16) & 0xFF) * 0x010101u
                   : Grey((e >> 16) & 0xFF, (e >> 8) & 0xFF, e & 0xFF) * 0x010101u;
      }
      out->table[i] = e;
    }
  } else if (bits != 24 && NeedsBitFields(pxlo, bits)) {
    ULONG masks[3];
    MakeBitFieldsMask(pxlo, bits, masks);
    out->table.assign(masks, masks + 3);
    b.subCode = kBmpBitFields;
  }
  // Taken last, because resizing the table earlier may have moved its storage.
  b.table = out->table.data();
  b.tableBytes = static_cast<uint32_t>(out->table.size() * 4);
  return true;
}

bool SendBitBlt(KVPDEV* p, SURFOBJ* src, SURFOBJ* mask, XLATEOBJ* pxlo, const RECTL* dest, const RECTL* srcRect,
                const POINTL* maskAt, BRUSHOBJ* pbo, const POINTL* brushOrg, ROP4 rop4) {
  if (!dest) return false;
  const BYTE fg = rop4 & 0xFF, bg = (rop4 >> 8) & 0xFF;
  const bool useSource = src && srcRect && RectUsesRop(rop4, ROP_SOURCE);
  // The mask chooses between the two ROP3 codes, so when they are equal it has no influence and is
  // left out.
  const bool useMask = mask && maskAt && fg != bg;
  if (pbo && brushOrg && RectUsesRop(rop4, ROP_PATTERN)) {
    // A brush that can't be sent stops the transfer only if neither source nor mask is left to
    // draw.
    if (!SendSetBrush(p, pbo) && !useSource && !useMask) return false;
  }
  BitmapPart source, maskPart;
  if (useSource && !MakeBitmapPart(p, src, pxlo, &source)) return false;
  if (useMask) {
    if (!mask->pvBits || mask->iBitmapFormat != BMF_1BPP) return false;
    JnlBitmap& m = maskPart.bitmap;
    m.format = kBmp1;
    m.width = mask->sizlBitmap.cx;
    m.height = mask->sizlBitmap.cy;
    m.rowBytes = static_cast<uint32_t>(mask->lDelta < 0 ? -static_cast<int64_t>(mask->lDelta) : mask->lDelta);
    m.bits = mask->pvBits;
    m.bitsBytes = mask->cjBits;
  }
  JnlRect d = ToRect(*dest);
  JnlRect s = useSource ? ToRect(*srcRect) : JnlRect{};
  JnlPoint mp = useMask ? JnlPoint{maskAt->x, maskAt->y} : JnlPoint{};
  // A bit-block transfer adds two to the object count, where the other records in this file add
  // one.
  return Count(p,
               WriteBitBlt(SinkOf(p), static_cast<uint16_t>(rop4), d, useSource ? &s : nullptr,
                           useSource ? &source.bitmap : nullptr, useMask ? &mp : nullptr,
                           useMask ? &maskPart.bitmap : nullptr),
               2);
}

// ---------------------------------------------------------------------------
// Brushes.

bool StoreRealisedBrush(BRUSHOBJ* pbo, const std::vector<uint8_t>& record) {
  if (record.empty()) return false;
  // The engine allocates this memory along with the brush, so nothing here frees it. The size is
  // the part before the bytes plus the record itself.
  auto* r = static_cast<StateRecord*>(
      BRUSHOBJ_pvAllocRbrush(pbo, static_cast<ULONG>(offsetof(StateRecord, bytes) + record.size())));
  if (!r) return false;
  r->size = static_cast<ULONG>(record.size());
  std::memcpy(r->bytes, record.data(), record.size());
  pbo->pvRbrush = r;
  return true;
}

bool BrushObj_CreateHatchOrPtn(KVPDEV* p, BRUSHOBJ* pbo, SURFOBJ* pattern, XLATEOBJ* pxlo) {
  BitmapPart part;
  if (!MakeBitmapPart(p, pattern, pxlo, &part)) return false;
  JnlBrush brush{};
  brush.kind = kBrushPattern;
  brush.pattern = &part.bitmap;
  // The record holds its own copy of the pattern, so the bitmap part and its source may go once it
  // is built.
  return StoreRealisedBrush(pbo, RecordBytes([&](const JnlSink& k) { return WriteSetBrush(k, brush); }));
}

// Turns a brush into a finished record stored with the brush object, for SendSetBrush to copy
// later. Nothing is written to the stream here. Dither colours, hatches and patterns are told
// apart in that order.
BOOL JnlRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* target, SURFOBJ* pattern, SURFOBJ*, XLATEOBJ* pxlo, ULONG iHatch) {
  KVPDEV* p = DeviceOf(target);
  if (!p || !pbo) return FALSE;
  JnlBrush brush{};
  if (iHatch & RB_DITHERCOLOR) {
    // A dither request: the solid colour it names (red in the low byte).
    ULONG c = iHatch & 0xFFFFFF;
    brush.kind = kBrushSolid;
    brush.color = IsColor(p) ? c : GreyOf(c);
    return StoreRealisedBrush(pbo, RecordBytes([&](const JnlSink& k) { return WriteSetBrush(k, brush); }));
  }
  if (iHatch < HS_DDI_MAX) {
    auto colourOf = [&](ULONG i) {
      ULONG e = XlateIndex(pxlo, 1, i) & 0xFFFFFF;
      // Colours from an RGB source already have red in the low byte, the order the record uses, so
      // they skip the exchange in BrushObj_TransColor.
      if (pxlo && pxlo->iSrcType == PAL_RGB) return IsColor(p) ? e : GreyOf(e);
      return BrushObj_TransColor(p, e);
    };
    brush.kind = kBrushHatch;
    brush.hatch = static_cast<uint8_t>(iHatch);
    brush.color = colourOf(1);
    brush.background = colourOf(0);
    return StoreRealisedBrush(pbo, RecordBytes([&](const JnlSink& k) { return WriteSetBrush(k, brush); }));
  }
  if (!pattern) return FALSE;
  const LONG w = pattern->sizlBitmap.cx, h = pattern->sizlBitmap.cy;
  if (IsColor(p)) {
    if (w == h && (w == 8 || w == 16 || w == 32)) return BrushObj_CreateHatchOrPtn(p, pbo, pattern, pxlo);
    const LONG big = std::max(w, h);
    // The side is the smallest of 8, 16 and 32 that covers the pattern, and 32 for larger ones: 12
    // x 20 goes onto a 32 x 32 tile.
    const LONG e = big <= 8 ? 8 : big <= 16 ? 16 : 32;
    TempSurface tmp;
    if (!tmp.Make(e, e, BMF_24BPP)) return FALSE;
    RECTL r{0, 0, e, e};
    POINTL org{0, 0};
    // 0xF0 is a plain pattern copy, so the engine repeats the pattern over the tile. The result is
    // 24-bit colour and needs no further translation.
    if (!EngBitBlt(tmp.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, pbo, &org, 0xF0F0)) return FALSE;
    return BrushObj_CreateHatchOrPtn(p, pbo, tmp.so, nullptr);
  }
  if (pattern->iBitmapFormat == BMF_1BPP && w == 8 && h == 8) return BrushObj_CreateHatchOrPtn(p, pbo, pattern, pxlo);
  // Grey output: the engine halftones the pattern onto the device, 8 x 8,
  // and hands the result back through copy-bits.
  JnlModuleState* s = State(p);
  // The brush is parked in the device state before the engine is called. JnlCopyBits sees the
  // flag, turns the halftoned bits into the brush record and clears the pointer.
  s->pendingBrush = pbo;
  s->pendingBrushIndex = iHatch;
  s->stateFlags |= JNLF_PENDINGBRUSH;
  RECTL dst{0, 0, 8, 8};
  RECTL src{0, 0, w, h};
  BOOL ok = EngStretchBlt(target, pattern, nullptr, nullptr, pxlo, nullptr, nullptr, &dst, &src, nullptr, HALFTONE);
  // A cleared pointer is the proof that copy-bits was reached and stored the brush. The flag is
  // reset in either case, as a later ordinary copy would otherwise be taken for a brush.
  ok = ok && s->pendingBrush == nullptr;
  s->stateFlags &= ~JNLF_PENDINGBRUSH;
  s->pendingBrush = nullptr;
  return ok ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Hooks.

BOOL JnlBitBlt(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  KVPDEV* p = DeviceOf(trg);
  if (!p || !prclTrg) return FALSE;
  const BYTE fg = rop4 & 0xFF, bg = (rop4 >> 8) & 0xFF;
  // With two different codes the mask really matters, and the engine carries out the whole
  // operation.
  if (mask && fg != bg)
    return EngBitBlt(trg, src, mask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
  if (!SendClip(p, pco)) return FALSE;
  // A failed pattern ends the call if the operation has no source. With a source it goes on, in
  // line with the rule in SendBitBlt.
  if ((ROP3_ELEMENT_TABLE[fg] & ROP_PATTERN) && !RealizeIfPattern(pbo) && !RectUsesRop(rop4, ROP_SOURCE))
    return FALSE;
  const LONG w = prclTrg->right - prclTrg->left, h = prclTrg->bottom - prclTrg->top;
  RECTL srcRect{};
  if (pptlSrc) srcRect = RECTL{pptlSrc->x, pptlSrc->y, pptlSrc->x + w, pptlSrc->y + h};
  // 0xEA means destination OR (source AND pattern). It is split in two: 0xC0 ANDs source and
  // pattern into a temporary bitmap, and 0xEE ORs that onto the page.
  if (!IsColor(p) && (rop4 & 0xFFFF) == 0xEAEA && src && pptlSrc && pbo) {
    // Grey output: the source and the brush are combined first, then laid
    // over the destination.
    TempSurface tmp;
    RECTL local{0, 0, w, h};
    // The temporary bitmap starts at 0,0, so the brush origin moves with it: origin 10 and target
    // left 100 give -90, which keeps the pattern in step with the page.
    POINTL org = pptlBrush ? POINTL{pptlBrush->x - prclTrg->left, pptlBrush->y - prclTrg->top} : POINTL{0, 0};
    if (tmp.Make(w, h, BMF_24BPP) &&
        EngBitBlt(tmp.so, src, nullptr, nullptr, pxlo, &local, pptlSrc, nullptr, pbo, &org, 0xC0C0))
      return SendBitBlt(p, tmp.so, nullptr, nullptr, prclTrg, &local, nullptr, nullptr, nullptr, 0xEEEE) ? TRUE
                                                                                                         : FALSE;
  }
  return SendBitBlt(p, src, mask, pxlo, prclTrg, pptlSrc ? &srcRect : nullptr, pptlMask, pbo, pptlBrush, rop4)
             ? TRUE
             : FALSE;
}

BOOL JnlStretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* pxlo, COLORADJUSTMENT* pca,
                   POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask, ULONG iMode) {
  KVPDEV* p = DeviceOf(dst);
  if (!p || !prclDest || !prclSrc || !src) return FALSE;
  if (mask) return EngStretchBlt(dst, src, mask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, iMode);
  if (!SendClip(p, pco)) return FALSE;
  // An unmirrored stretch is recorded with both rectangles as they are, so no scaled copy of the
  // pixels is made here.
  if (prclDest->right >= prclDest->left && prclDest->bottom >= prclDest->top)
    return SendBitBlt(p, src, nullptr, pxlo, prclDest, prclSrc, nullptr, nullptr, nullptr, 0xCCCC) ? TRUE : FALSE;
  // A mirrored target: the engine stretches into a bitmap of the target's
  // size, mirrored the same way, which is recorded unstretched.
  RECTL n = *prclDest;
  if (n.left > n.right) std::swap(n.left, n.right);
  if (n.top > n.bottom) std::swap(n.top, n.bottom);
  const LONG w = n.right - n.left, h = n.bottom - n.top;
  TempSurface tmp;
  if (!tmp.Make(w, h, src->iBitmapFormat)) return FALSE;
  // Swapped edges stay swapped in local coordinates. A target from 100 to 40 has w = 60 and
  // becomes 60 to 0, while the normalised rectangle is 40 to 100.
  RECTL t{prclDest->left <= prclDest->right ? 0 : w, prclDest->top <= prclDest->bottom ? 0 : h, 0, 0};
  t.right = w - t.left;
  t.bottom = h - t.top;
  // No translation is passed, so the temporary bitmap keeps the source's pixel values and pxlo is
  // applied once, when it is recorded. COLORONCOLOR drops pixels instead of blending them, which
  // would make nonsense of palette indexes.
  if (!EngStretchBlt(tmp.so, src, nullptr, nullptr, nullptr, nullptr, nullptr, &t, prclSrc, nullptr, COLORONCOLOR))
    return FALSE;
  RECTL all{0, 0, w, h};
  return SendBitBlt(p, tmp.so, nullptr, pxlo, &n, &all, nullptr, nullptr, nullptr, 0xCCCC) ? TRUE : FALSE;
}

// Serves three cases: reading from the device, receiving the halftoned brush for JnlRealizeBrush,
// and an ordinary copy recorded with the source-copy code 0xCC.
BOOL JnlCopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest, POINTL* pptlSrc) {
  if (!dst || !src || !prclDest) return FALSE;
  if (src->iType == STYPE_DEVICE) {
    // The device surface holds no bits: what is read from it is white.
    return EngEraseSurface(dst, prclDest, 0xFFFFFF);
  }
  KVPDEV* p = DeviceOf(dst);
  if (!p) return FALSE;
  JnlModuleState* s = State(p);
  // Has to come before the clip and the transfer: these bits belong to a brush and must not appear
  // on the page.
  if (s->stateFlags & JNLF_PENDINGBRUSH) {
    if (!s->pendingBrush || !BrushObj_CreateHatchOrPtn(p, s->pendingBrush, src, pxlo)) return FALSE;
    // Tells JnlRealizeBrush that the brush was stored. A second copy during the same realisation
    // finds no brush and fails.
    s->pendingBrush = nullptr;
    return TRUE;
  }
  if (!pptlSrc || !SendClip(p, pco)) return FALSE;
  const LONG w = prclDest->right - prclDest->left, h = prclDest->bottom - prclDest->top;
  RECTL srcRect{pptlSrc->x, pptlSrc->y, pptlSrc->x + w, pptlSrc->y + h};
  return SendBitBlt(p, src, nullptr, pxlo, prclDest, &srcRect, nullptr, nullptr, nullptr, 0xCCCC) ? TRUE : FALSE;
}

BOOL JnlStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL*, LINEATTRS* la,
                   MIX mix) {
  KVPDEV* p = DeviceOf(pso);
  if (!p || !ppo) return FALSE;
  if (MixUsesPattern(mix) && !RealizeIfPattern(pbo)) return FALSE;
  if (!SendClip(p, pco)) return FALSE;
  // A path of just two points is a single line and is sent as one record instead of a begin, data
  // and end sequence.
  if (CheckPathCount(ppo) == 2) {
    POINTFIX pts[2];
    ULONG n = 0;
    PATHOBJ_vEnumStart(ppo);
    BOOL more;
    do {
      PATHDATA pd{};
      more = PATHOBJ_bEnum(ppo, &pd);
      // The two points may arrive in separate batches, so the counter runs across them, and its
      // limit guards the array.
      for (ULONG i = 0; i < pd.count && n < 2; ++i) pts[n++] = pd.pptfx[i];
    } while (more);
    JnlPoint a = FixToPoint(pts[0]), b = FixToPoint(pts[1]);
    return SendLine(p, POINTL{a.x, a.y}, POINTL{b.x, b.y}, la, pxo, pbo, mix) ? TRUE : FALSE;
  }
  return (SendBeginPath(p, ppo, mix, false) && SendOutput(p, ppo) &&
          SendEndPath(p, FP_ALTERNATEMODE, pbo, la, pxo, nullptr))
             ? TRUE
             : FALSE;
}

// The fill mode goes through to the end record, which becomes winding or alternate; a null pen
// brush there means no outline.
BOOL JnlFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL*, MIX mix, FLONG flOptions) {
  KVPDEV* p = DeviceOf(pso);
  if (!p || !ppo) return FALSE;
  if (MixUsesPattern(mix) && !RealizeIfPattern(pbo)) return FALSE;
  if (!SendClip(p, pco)) return FALSE;
  return (SendBeginPath(p, ppo, mix, false) && SendOutput(p, ppo) &&
          SendEndPath(p, flOptions, nullptr, nullptr, nullptr, pbo))
             ? TRUE
             : FALSE;
}

BOOL JnlStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                          LINEATTRS* la, BRUSHOBJ* pboFill, POINTL*, MIX mixFill, FLONG flOptions) {
  KVPDEV* p = DeviceOf(pso);
  if (!p || !ppo) return FALSE;
  // Both brushes have to be ready before the first record is written. A null brush passes, as it
  // is not a pattern.
  if (MixUsesPattern(mixFill) && (!RealizeIfPattern(pboFill) || !RealizeIfPattern(pboStroke))) return FALSE;
  if (!SendClip(p, pco)) return FALSE;
  return (SendBeginPath(p, ppo, mixFill, false) && SendOutput(p, ppo) &&
          SendEndPath(p, flOptions, pboStroke, la, pxo, pboFill))
             ? TRUE
             : FALSE;
}

// The coordinates are whole pixels already, so they are used without the shift that path points
// need. With no line attributes, SendSetPen records a pen of width 1.
BOOL JnlLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL*, MIX mix) {
  KVPDEV* p = DeviceOf(pso);
  if (!p) return FALSE;
  if (MixUsesPattern(mix) && !RealizeIfPattern(pbo)) return FALSE;
  if (!SendClip(p, pco)) return FALSE;
  return SendLine(p, POINTL{x1, y1}, POINTL{x2, y2}, nullptr, nullptr, pbo, mix) ? TRUE : FALSE;
}

}  // namespace kvrec
