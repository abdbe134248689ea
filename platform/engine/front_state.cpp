// The printer drawing front: the context's pen, brush, colours, modes and
// clip region, and the engine objects made from them for one call.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/engine/front.h"

namespace kv::engine {

using namespace front;

// Hands out the numbers that tell one clip region from another. Counting starts at 1, which leaves
// 0 free for Text to mean that its cached clip has not been set up yet.
ULONG front::NextClipUniq() {
  static std::atomic<ULONG> u{1};
  return u++;
}

namespace {

// The 8 x 8 hatch pictures, a set bit where the hatch line is.
const BYTE kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal
    {0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08, 0x08},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

}  // namespace

bool PrinterDCImpl::MakeClip(const RECTL& opBounds, EClip* c) const {
  return MakeClip(opBounds, ClipRegion(), clipUniq, c);
}

// Builds the clip object for one operation from the region cut to the surface; a null region
// stands for the whole surface. False means that no pixel can be touched, which the drawing
// methods treat as success and not as an error.
bool PrinterDCImpl::MakeClip(const RECTL& opBounds, const RectRegion* region, ULONG uniq, EClip* c) const {
  SURFOBJ* so = Surface();
  RECTL surf{0, 0, so->sizlBitmap.cx, so->sizlBitmap.cy};
  RectRegion eff(surf);
  if (region) eff = RectRegion::Combine(*region, eff, kRgnAnd);
  if (eff.Empty()) return false;
  RECTL bounds = Intersect(eff.Bounds(), opBounds);
  if (Empty(bounds)) return false;
  // A driver may keep its own form of a clip under this number, so the same number must not be
  // used for two different regions.
  c->co.iUniq = uniq;
  c->co.iMode = TC_RECTANGLES;
  c->co.fjOptions = 0;
  // When the whole operation lies inside the single rectangle, the clip is marked trivial and the
  // driver need not clip at all.
  if (eff.Rects().size() == 1 && Inside(opBounds, eff.Rects()[0])) {
    c->co.iDComplexity = DC_TRIVIAL;
    c->co.iFComplexity = FC_RECT;
    c->co.rclBounds = bounds;
    c->rects = {eff.Rects()[0]};
    return true;
  }
  c->rects = eff.Rects();
  // The bounds are cut to the operation, while the rectangle list stays that of the whole region.
  c->co.rclBounds = bounds;
  c->co.iDComplexity = c->rects.size() == 1 ? DC_RECT : DC_COMPLEX;
  // One rectangle gives FC_RECT, two to four give FC_RECT4, and five or more give FC_COMPLEX.
  c->co.iFComplexity = c->rects.size() == 1 ? FC_RECT : c->rects.size() <= 4 ? FC_RECT4 : FC_COMPLEX;
  return true;
}

// Brings the cached objects in line with the attribute block. Brushes and the font are merely
// dropped here and made again when PenBrush, FillBrush or Font next asks for them; the clip region
// is rebuilt at once.
void PrinterDCImpl::Realize() {
  const uint32_t d = a->TakeDirty();
  if (d & DcAttributes::kPen) penBrush.reset();
  if (d & DcAttributes::kBrush) {
    // The brush's pattern points into the DIB or hatch surface, so all three go together, the
    // brush first.
    fillBrush.reset();
    patternDib.reset();
    hatchSurface.reset();
  }
  // This clears just the shortcut. The realised fonts stay in the list, where Font can find them
  // again.
  if (d & DcAttributes::kFont) font = nullptr;
  if (d & DcAttributes::kClip) {
    RectRegion r = a->hasClip ? RectRegion::FromRects(a->clip.data(), a->clip.size()) : RectRegion();
    // A region set again as it was keeps its number.
    if (a->hasClip != hasClip || !(r == clip)) {
      hasClip = a->hasClip;
      clip = std::move(r);
      // The new number also makes Text rebuild its cached rectangle clip, which remembers the
      // number it was based on.
      clipUniq = NextClipUniq();
    }
  }
}

void PrinterDCImpl::DropFonts() {
  // The pointer refers to a font the list owns, so it is cleared before the list is.
  font = nullptr;
  fonts.clear();
}

PaintState PrinterDCImpl::Painting() const { return PaintStateOf(*a); }

void PrinterDCImpl::SolidBrush(COLORREF color, EBrush* b) const {
  b->kind = 0;
  b->color = color;
  b->bo.iSolidColor = DeviceColor(color);
  b->target = SurfaceFromHandle(dev->hsurf);
}

// The brush is made on first use and stays owned by this object, so callers must not keep the
// pointer past a pen change.
EBrush* PrinterDCImpl::PenBrush() {
  if (PenIsNull()) return nullptr;
  if (!penBrush) {
    penBrush = std::make_unique<EBrush>();
    SolidBrush(a->pen.color, penBrush.get());
  }
  return penBrush.get();
}

// Returns the cached brush or makes one from the style: 0 is solid, 2 is a hatch, 3 and 5 are DIB
// patterns. Null means a null brush or a failure. The result stays owned by this object.
EBrush* PrinterDCImpl::FillBrush() {
  if (BrushIsNull()) return nullptr;
  if (fillBrush) return fillBrush.get();
  const BrushDesc& brush = a->brush;
  const COLORREF bkColor = a->bkColor;
  auto b = std::make_unique<EBrush>();
  b->target = SurfaceFromHandle(dev->hsurf);
  b->color = brush.color;
  b->bkColor = bkColor;
  if (brush.style == 0) {
    SolidBrush(brush.color, b.get());
  } else if (brush.style == 2 && brush.hatch >= 0 && brush.hatch < HS_DDI_MAX) {
    b->kind = 1;
    b->iHatch = static_cast<ULONG>(brush.hatch);
    // This value tells the driver that the brush has no single colour and must be realised from
    // its pattern.
    b->bo.iSolidColor = 0xFFFFFFFF;
    HBITMAP hb = EngCreateBitmap({8, 8}, 4, BMF_1BPP, BMF_TOPDOWN, nullptr);
    if (!hb) return nullptr;
    hatchSurface.reset(SurfaceFromHandle(reinterpret_cast<HSURF>(hb)));
    // Scans are padded to 32 bits, so an 8-pixel row takes one byte of every four: row 3 is
    // written at byte 12.
    for (int r = 0; r < 8; r++)
      static_cast<BYTE*>(hatchSurface->so.pvScan0)[r * 4] = kHatch[brush.hatch][r];
    b->pattern = hatchSurface.get();
    // Entry 0 is the background, entry 1 the hatch line.
    b->patXlate.src.mode = PAL_INDEXED;
    b->patXlate.src.colors = {bkColor & 0xFFFFFF, brush.color & 0xFFFFFF};
    b->patXlate.dst = DevicePalette();
    b->patXlate.Build();
    b->patXlate.xo.iSrcType = 0;  // the entries are device colours of an indexed pattern
  } else if ((brush.style == 3 || brush.style == 5) && brush.pattern.info) {
    b->kind = 2;
    b->bo.iSolidColor = 0xFFFFFFFF;
    patternDib = std::make_unique<DibSurface>();
    if (!MakeDibSurface(brush.pattern, 0, patternDib.get())) return nullptr;
    b->pattern = ESurface::From(patternDib->so);
    b->patXlate.src = patternDib->palette;
    b->patXlate.dst = DevicePalette();
    b->patXlate.Build();
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Stored once it is complete, so a failure above leaves no half-made brush in the cache and the
  // next call tries again.
  fillBrush = std::move(b);
  return fillBrush.get();
}

// Translates the pen into the driver's line attributes. la->pstyle points into the styles vector,
// so the caller has to keep that vector alive and unchanged for as long as la is in use.
void PrinterDCImpl::LineAttrs(LINEATTRS* la, std::vector<FLOAT_LONG>* styles) const {
  const PenDesc& pen = a->pen;
  *la = LINEATTRS{};
  styles->clear();
  // A pen wider than one pixel is treated as geometric even when it is not marked so, since the
  // cosmetic branch fixes the width at 1.
  bool geometric = pen.geometric || pen.width > 1;
  // Dash and gap lengths in pen widths, indexed by pen style 1 to 4; row 0 is a placeholder for
  // the solid style.
  static const LONG cosmetic[5][6] = {{0}, {6, 2}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  static const int cosmeticCount[5] = {0, 2, 2, 4, 6};
  int style = pen.style;
  if (geometric) {
    la->fl = LA_GEOMETRIC;
    la->elWidth.e = static_cast<FLOATL>(PenWidth());
    la->iJoin = pen.join == 1 ? JOIN_BEVEL : pen.join == 2 ? JOIN_MITER : JOIN_ROUND;
    la->iEndCap = pen.endCap == 1 ? ENDCAP_SQUARE : pen.endCap == 2 ? ENDCAP_BUTT : ENDCAP_ROUND;
    la->eMiterLimit = 10.0f;
    if (style >= 1 && style <= 4) {
      for (int i = 0; i < cosmeticCount[style]; i++) {
        FLOAT_LONG v;
        // Geometric lengths go in the float member and grow with the pen: style 1 with a
        // PenWidth() of 5 gives a dash of 30 and a gap of 10. User styles below are taken as they
        // are, without scaling.
        v.e = static_cast<FLOATL>(cosmetic[style][i] * PenWidth());
        styles->push_back(v);
      }
    } else if (style == 7) {
      for (DWORD d : pen.userStyle) {
        FLOAT_LONG v;
        v.e = static_cast<FLOATL>(d);
        styles->push_back(v);
      }
    }
  } else {
    la->elWidth.l = 1;
    la->iJoin = JOIN_ROUND;
    la->iEndCap = ENDCAP_ROUND;
    if (style == 8) la->fl |= LA_ALTERNATE;
    if (style >= 1 && style <= 4) {
      for (int i = 0; i < cosmeticCount[style]; i++) {
        FLOAT_LONG v;
        v.l = cosmetic[style][i];
        styles->push_back(v);
      }
    } else if (style == 7) {
      for (DWORD d : pen.userStyle) {
        FLOAT_LONG v;
        v.l = static_cast<LONG>(d);
        styles->push_back(v);
      }
    }
  }
  // With no dash lengths, cstyle and pstyle keep the zeros set at the top and the line is not
  // marked as styled.
  if (!styles->empty()) {
    la->fl |= LA_STYLED;
    la->cstyle = static_cast<ULONG>(styles->size());
    la->pstyle = styles->data();
  }
}

namespace {

// A copy of a packed DIB that the attribute block keeps (null when its
// header does not say how long it is).
std::shared_ptr<const std::vector<uint8_t>> PackedCopy(const DibSpec& dib, DibSpec* inCopy) {
  if (!dib.info || !dib.bits || dib.info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return nullptr;
  const BITMAPINFOHEADER& h = dib.info->bmiHeader;
  // A negative height marks a top-down DIB, so its size is what counts. It is widened to 64 bits
  // first because the absolute value of the smallest 32-bit number does not fit in 32 bits.
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 65536 || std::abs(int64_t(h.biHeight)) > 65536) return nullptr;
  size_t table = 0;
  // A colour count of 0 or above 256 means a full table: 8 bits per pixel then gives 1024 bytes,
  // while a count of 16 gives 64. Bit-field DIBs with the plain header carry three masks, 12
  // bytes, after it.
  if (h.biBitCount <= 8) table = 4u * (h.biClrUsed && h.biClrUsed <= 256u ? h.biClrUsed : (1u << h.biBitCount));
  else if (h.biCompression == BI_BITFIELDS && h.biSize == sizeof(BITMAPINFOHEADER)) table = 12;
  size_t info = h.biSize + table;
  // Rows are padded to 32 bits: 10 pixels of 24 bits are 240 bits and take 32 bytes.
  uint64_t stride = (uint64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  size_t bits = dib.bitsSize ? dib.bitsSize : static_cast<size_t>(stride * uint64_t(std::abs(int64_t(h.biHeight))));
  auto out = std::make_shared<std::vector<uint8_t>>(info + bits);
  std::memcpy(out->data(), dib.info, info);
  std::memcpy(out->data() + info, dib.bits, bits);
  // These pointers lead into the returned vector, so inCopy is valid just as long as someone holds
  // that vector.
  inCopy->info = reinterpret_cast<const BITMAPINFO*>(out->data());
  inCopy->bits = out->data() + info;
  inCopy->bitsSize = bits;
  return out;
}

}  // namespace

void PrinterDC::SelectPen(const PenDesc& pen) {
  LOCK_DEVICE;
  impl_->a->SelectPen(pen);
}

void PrinterDC::SelectBrush(const BrushDesc& brush) {
  LOCK_DEVICE;
  BrushDesc b = brush;
  std::shared_ptr<const std::vector<uint8_t>> packed;
  if (b.style == 3 || b.style == 5) {
    // The pattern is copied because the brush may be used long after the caller's DIB is gone. If
    // it cannot be copied, an empty spec is selected and no error is reported here.
    packed = PackedCopy(brush.pattern, &b.pattern);
    if (!packed) b.pattern = DibSpec{};
  }
  impl_->a->SelectBrush(b, std::move(packed));
}

bool PrinterDC::SelectFont(const LOGFONTW& font) {
  LOCK_DEVICE;
  impl_->a->SelectFont(&font);
  return true;
}

COLORREF PrinterDC::SetTextColor(COLORREF c) {
  LOCK_DEVICE;
  std::swap(impl_->a->textColor, c);
  return c;
}
COLORREF PrinterDC::SetBkColor(COLORREF c) {
  LOCK_DEVICE;
  COLORREF old = impl_->a->bkColor;
  // The hatch brush has the background colour in its table, so this colour goes through the
  // block's own method and not through a plain swap as the text colour does.
  impl_->a->SetBkColor(c);
  return old;
}
int PrinterDC::SetBkMode(int mode) {
  LOCK_DEVICE;
  std::swap(impl_->a->bkMode, mode);
  return mode;
}
int PrinterDC::SetROP2(int rop2) {
  LOCK_DEVICE;
  // An unknown mode returns 0 and leaves the current one as it was; the two setters below do the
  // same.
  if (rop2 < 1 || rop2 > 16) return 0;
  std::swap(impl_->a->rop2, rop2);
  return rop2;
}
int PrinterDC::SetPolyFillMode(int mode) {
  LOCK_DEVICE;
  if (mode != kAlternate && mode != kWinding) return 0;
  std::swap(impl_->a->fillMode, mode);
  return mode;
}
int PrinterDC::SetStretchBltMode(int mode) {
  LOCK_DEVICE;
  if (mode < BLACKONWHITE || mode > HALFTONE) return 0;
  std::swap(impl_->a->stretchMode, mode);
  return mode;
}
UINT PrinterDC::SetTextAlign(UINT align) {
  LOCK_DEVICE;
  std::swap(impl_->a->align, align);
  return align;
}
void PrinterDC::SetBrushOrg(int x, int y) {
  LOCK_DEVICE;
  impl_->a->brushOrg = {x, y};
}

// Combines rectangles into the clip region and returns 1 for an empty result, 2 for one rectangle,
// 3 for several and 0 for bad arguments. It changes just the attribute block; Realize carries the
// region over to the drawing side.
int PrinterDC::ExtSelectClipRgn(const RECT* rects, size_t count, int mode) {
  LOCK_DEVICE;
  PrinterDCImpl& d = *impl_;
  constexpr int kNull = 1, kSimple = 2, kComplex = 3;
  if (mode < kRgnAnd || mode > kRgnCopy || (count && !rects)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DcAttributes& at = *d.a;
  // Null rectangles in copy mode remove the clip region altogether, which is different from
  // storing an empty one that hides everything.
  if (!rects && mode == kRgnCopy) {
    at.SetClip(false, nullptr, 0);
    return kSimple;
  }
  RectRegion r = RectRegion::FromRects(rects, count);
  RectRegion current;
  if (at.hasClip) {
    current = RectRegion::FromRects(at.clip.data(), at.clip.size());
  } else {
    // Without a clip region the whole surface is the region combined with.
    SURFOBJ* so = d.Surface();
    LONG w = so ? so->sizlBitmap.cx : d.dev->gdiinfo.ulHorzRes, h = so ? so->sizlBitmap.cy : d.dev->gdiinfo.ulVertRes;
    current = RectRegion(RECTL{0, 0, w, h});
  }
  current = mode == kRgnCopy ? r : RectRegion::Combine(current, r, mode);
  std::vector<RECT> out;
  for (const RECTL& q : current.Rects()) out.push_back(RECT{q.left, q.top, q.right, q.bottom});
  at.SetClip(true, out.data(), out.size());
  return current.Empty() ? kNull : current.Rects().size() == 1 ? kSimple : kComplex;
}

int PrinterDC::IntersectClipRect(int left, int top, int right, int bottom) {
  RECT r{left, top, right, bottom};
  return ExtSelectClipRgn(&r, 1, kRgnAnd);
}

int PrinterDC::ExcludeClipRect(int left, int top, int right, int bottom) {
  RECT r{left, top, right, bottom};
  // With no clip region set, the rectangle is cut out of the whole surface.
  return ExtSelectClipRgn(&r, 1, kRgnDiff);
}

}  // namespace kv::engine
