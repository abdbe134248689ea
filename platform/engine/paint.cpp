// The engine's own painting on a device whose surface is an engine bitmap
// and whose driver does not hook the call: paths, lines and text are painted
// by the raster core.
#include <algorithm>

#include "platform/engine/paint.h"
#include "platform/engine/shapes.h"
#include "platform/raster/kvraster.h"

namespace kv::engine {
namespace {

namespace kr = kv::raster;

// Paints paths and text on engine bitmaps by handing them to the raster core. PaintPath and
// PaintText first have MakeTarget describe the surface as a raster view with colours and clip,
// then draw and advance the surface's iUniq. PaintPathOn does the path work on a plain view and
// knows nothing of surfaces, so contexts without one can call it with a state from PaintStateOf. A
// Target points into itself (the view at its colours, the context at its clip), so it must be
// filled where it is used and not be copied or moved afterwards.
struct Target {
  kr::BitmapView view;
  std::vector<RGBQUAD> colors;
  kr::Region clip;
  kr::DrawContext ctx;
};

// Expects a fresh Target, since colours are appended to it. False means the surface has no bits,
// is no bitmap or has a format not listed here; the callers turn that into ERROR_NOT_SUPPORTED.
bool MakeTarget(SURFOBJ* so, const EPalette& pal, const EClip& clip, Target* t) {
  if (!so || !so->pvScan0 || so->iType != STYPE_BITMAP) return false;
  kr::Format f;
  switch (so->iBitmapFormat) {
    case BMF_1BPP: f = kr::Format::Bpp1; break;
    case BMF_4BPP: f = kr::Format::Bpp4; break;
    case BMF_8BPP: f = kr::Format::Bpp8; break;
    case BMF_16BPP: f = kr::Format::Rgb555; break;
    case BMF_24BPP: f = kr::Format::Bgr24; break;
    case BMF_32BPP: f = kr::Format::Bgrx32; break;
    default: return false;
  }
  if (kr::IsIndexed(f)) {
    // Palette entries carry red in the low byte while RGBQUAD starts with blue, so entry 0x0000FF
    // becomes {0, 0, 255, 0}.
    for (ULONG c : pal.colors) t->colors.push_back({BYTE(c >> 16), BYTE(c >> 8), BYTE(c), 0});
    if (t->colors.empty()) t->colors = kr::DefaultColors(f);
  }
  t->view.format = f;
  t->view.width = so->sizlBitmap.cx;
  t->view.height = so->sizlBitmap.cy;
  t->view.bits = static_cast<uint8_t*>(so->pvScan0);
  t->view.stride = so->lDelta;
  // Taken only once the colours are complete, because a later push_back could move the array.
  t->view.colors = t->colors.empty() ? nullptr : t->colors.data();
  t->view.colorCount = static_cast<uint32_t>(t->colors.size());
  if (!t->view.Valid()) return false;
  // A trivial clip leaves the context's clip null, meaning the whole bitmap.
  if (clip.co.iDComplexity != DC_TRIVIAL) {
    std::vector<RECT> rects;
    for (const RECTL& r : clip.rects) {
      // Each rectangle is cut to the clip bounds. With bounds from 20 to 60 across, 0 to 100
      // becomes 20 to 60, while 70 to 90 becomes 70 to 60 and is dropped.
      RECT c{std::max(r.left, clip.co.rclBounds.left), std::max(r.top, clip.co.rclBounds.top),
             std::min(r.right, clip.co.rclBounds.right), std::min(r.bottom, clip.co.rclBounds.bottom)};
      if (c.left < c.right && c.top < c.bottom) rects.push_back(c);
    }
    t->clip.SetRects(rects.data(), rects.size());
    t->ctx.clip = &t->clip;
  }
  return true;
}

}  // namespace

// The state points at the pen and brush inside the block, so the block must outlive it. A null pen
// (style 5) or null brush (style 1) becomes a null pointer, which PaintPathOn skips.
PaintState PaintStateOf(const DcAttributes& a) {
  PaintState st;
  st.pen = a.pen.style == 5 ? nullptr : &a.pen;
  st.brush = a.brush.style == 1 ? nullptr : &a.brush;
  st.rop2 = a.rop2;
  st.winding = a.fillMode == 2;
  st.textColor = a.textColor;
  st.bkColor = a.bkColor;
  st.bkOpaque = a.bkMode == 2;
  st.brushOrg = a.brushOrg;
  return st;
}

// Style, cap and join are cast by number, so the raster enums must keep the values of PenDesc. A
// cosmetic pen of width 3 becomes geometric; width 0 becomes 1 and stays cosmetic.
kr::Pen RasterPen(const PenDesc& p) {
  kr::Pen pen;
  pen.style = static_cast<kr::PenStyle>(p.style);
  pen.geometric = p.geometric || p.width > 1;
  pen.width = std::max(1, p.width);
  pen.cap = static_cast<kr::EndCap>(p.endCap);
  pen.join = static_cast<kr::LineJoin>(p.join);
  for (DWORD d : p.userStyle) pen.userDashes.push_back(d);
  return pen;
}

// Fills before it strokes, so the outline lies over the edge of the fill. A failed fill does not
// stop the stroke but still makes the result false; a pattern that cannot be loaded returns before
// anything is painted.
bool PaintPathOn(const kr::BitmapView& dst, const kr::Region* clip, const kr::Path* area, const kr::Path* outline,
                 const PaintState& st) {
  kr::DrawContext ctx;
  ctx.mono.textColor = st.textColor;
  ctx.mono.bkColor = st.bkColor;
  ctx.bkOpaque = st.bkOpaque;
  ctx.clip = clip;
  uint8_t rop = 0;
  if (!kr::Rop3FromRop2(st.rop2, rop)) rop = kr::kPatCopy;
  bool ok = true;
  if (area && st.brush) {
    kr::Brush brush = kr::Brush::SolidColor(st.brush->color);
    // Declared outside the branches because the brush is given the address of its view, which must
    // last until FillPath has run.
    kr::Bitmap pattern;
    if (st.brush->style == 2) {
      brush = kr::Brush::Hatched(static_cast<kr::HatchStyle>(st.brush->hatch), st.brush->color);
    } else if (st.brush->style == 3 || st.brush->style == 5) {
      if (st.pattern) {
        brush = kr::Brush::Patterned(st.pattern);
      } else {
        if (!st.brush->pattern.info) return false;
        const BITMAPINFOHEADER& h = st.brush->pattern.info->bmiHeader;
        // Bytes after the header: four per colour up to 8 bits per pixel, so 1024 for 8 bits with
        // biClrUsed 0, and above that room for three masks.
        size_t table = h.biBitCount <= 8 ? 4u * (h.biClrUsed ? h.biClrUsed : (1u << h.biBitCount)) : 12;
        // Used only when the brush does not say how many bytes it has. A negative height marks a
        // top-down bitmap, so its absolute value counts the rows.
        size_t bits = size_t(kr::StrideFor(kr::FormatForBitCount(h.biBitCount), h.biWidth)) *
                      size_t(h.biHeight < 0 ? -h.biHeight : h.biHeight);
        if (!kr::LoadDib(st.brush->pattern.info, h.biSize + table, st.brush->pattern.bits,
                         st.brush->pattern.bitsSize ? st.brush->pattern.bitsSize : bits, pattern))
          return false;
        brush = kr::Brush::Patterned(&pattern.View());
      }
    }
    // Set after the style is chosen, since the assignments above replace the whole brush.
    brush.origin = st.brushOrg;
    ok = kr::FillPath(dst, *area, st.winding ? kr::FillMode::Winding : kr::FillMode::Alternate, brush, rop, ctx) && ok;
  }
  if (outline && st.pen)
    ok = kr::StrokePath(dst, *outline, RasterPen(*st.pen), kr::Brush::SolidColor(st.pen->color), rop, ctx) && ok;
  return ok;
}

bool PaintPath(SURFOBJ* so, const EPalette& pal, const EClip& clip, const PathBuilder& b, const PaintState& st,
               bool stroke, bool fill) {
  Target t;
  if (!MakeTarget(so, pal, clip, &t)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  kr::Path path = RasterPath(b);
  bool ok = PaintPathOn(t.view, t.ctx.clip, fill ? &path : nullptr, stroke ? &path : nullptr, st);
  // Advanced even after a failure, because part of the path may already be on the surface.
  so->iUniq++;
  return ok;
}

// Paints the opaque rectangle first, then the glyphs, then the extra rectangles in the text
// colour, so the background never covers ink.
bool PaintText(SURFOBJ* so, const EPalette& pal, const EClip& clip, EStr& str, const RECTL* opaque,
               const std::vector<RECTL>& extra, COLORREF text, COLORREF bk) {
  Target t;
  if (!MakeTarget(so, pal, clip, &t)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  if (opaque) {
    RECT r{opaque->left, opaque->top, opaque->right, opaque->bottom};
    kr::PatBlt(t.view, r, kr::Brush::SolidColor(bk), kr::kPatCopy, t.ctx);
  }
  kr::Brush ink = kr::Brush::SolidColor(text);
  static const RGBQUAD mono[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  for (GLYPHPOS& g : str.gp) {
    GlyphEntry* e = str.font && str.font->glyph ? str.font->glyph(str.font, g.hg, true) : nullptr;
    GLYPHBITS* gb = e ? e->def.pgb : nullptr;
    // Glyphs without bits or with an empty box are passed over, and the text still counts as
    // painted.
    if (!gb || gb->sizlBitmap.cx <= 0 || gb->sizlBitmap.cy <= 0) continue;
    // The glyph's ink chooses the text colour; elsewhere the page stays.
    kr::BitmapView m = kr::MakeView(kr::Format::Bpp1, gb->sizlBitmap.cx, gb->sizlBitmap.cy, gb->aj,
                                    (gb->sizlBitmap.cx + 7) / 8, false, mono, 2);
    if (!m.Valid()) continue;
    // ptlOrigin leads from the glyph's position to the top left of its bitmap: at y 50 with origin
    // -12 and 16 rows, it covers rows 38 to 53.
    LONG x = g.ptl.x + gb->ptlOrigin.x, y = g.ptl.y + gb->ptlOrigin.y;
    RECT r{x, y, x + gb->sizlBitmap.cx, y + gb->sizlBitmap.cy};
    kr::MaskBlt(t.view, r, nullptr, POINT{0, 0}, m, POINT{0, 0}, &ink, kr::kPatCopy, kr::kDstCopy, t.ctx);
  }
  // An all-zero rectangle ends the list early; otherwise the vector's end does.
  for (const RECTL& e : extra) {
    if (e.left == 0 && e.top == 0 && e.right == 0 && e.bottom == 0) break;
    kr::PatBlt(t.view, RECT{e.left, e.top, e.right, e.bottom}, ink, kr::kPatCopy, t.ctx);
  }
  so->iUniq++;
  return true;
}

}  // namespace kv::engine
