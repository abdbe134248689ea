// The printer drawing front: lines, curves, shapes and paths.
#include <algorithm>

#include "platform/engine/front.h"
#include "platform/engine/paint.h"
#include "platform/raster/kvraster.h"

namespace kv::engine {

using namespace front;

// Draws one finished path with the pen, the brush or both. The builder is scratch space here: it
// may be closed and flattened in place. A true result also covers the cases where nothing is
// drawn, because both tools are null, the path has no runs or the clip hides it.
bool PrinterDCImpl::DrawPath(PathBuilder& b, bool stroke, bool fill, bool closeOpen) {
  if (PenIsNull()) stroke = false;
  if (BrushIsNull()) fill = false;
  if (!stroke && !fill) return true;
  if (closeOpen) b.CloseFigure();
  // Copied after closing but before flattening, so PaintPath gets the curves even when the
  // driver's path holds line segments instead.
  PathBuilder original = b;
  if (!(dev->devinfo.flGraphicsCaps & GCAPS_BEZIERS)) b.FlattenBeziers();
  EPath path;
  b.Finish(&path);
  if (path.runs.empty()) return true;
  RECTFX fxb;
  PathBounds(path, &fxb);
  LONG grow = stroke ? PenWidth() / 2 + 1 : 1;
  // Path coordinates are 28.4 fixed point. The low edges round down and the high edges round up,
  // so 35 (2 3/16 pixels) gives 2 as a left edge and 3 as a right one. With a PenWidth() of 5,
  // grow then adds 3 pixels on each side.
  RECTL bounds{(fxb.xLeft >> 4) - grow, (fxb.yTop >> 4) - grow, ((fxb.xRight + 15) >> 4) + grow,
               ((fxb.yBottom + 15) >> 4) + grow};
  EClip clipObj;
  if (!MakeClip(bounds, &clipObj)) return true;  // nothing of it is visible
  SURFOBJ* so = Surface();
  EXform world;
  LINEATTRS la;
  std::vector<FLOAT_LONG> styles;
  LineAttrs(&la, &styles);
  EBrush* pb = stroke ? PenBrush() : nullptr;
  EBrush* fb = fill ? FillBrush() : nullptr;
  if ((stroke && !pb) || (fill && !fb)) return false;
  FLONG options = a->fillMode == kWinding ? FP_WINDINGMODE : FP_ALTERNATEMODE;
  POINTL brushOrg{a->brushOrg.x, a->brushOrg.y};
  auto sfp = hooks.Get<PFN_DrvStrokeAndFillPath>(INDEX_DrvStrokeAndFillPath);
  auto fp = hooks.Get<PFN_DrvFillPath>(INDEX_DrvFillPath);
  auto sp = hooks.Get<PFN_DrvStrokePath>(INDEX_DrvStrokePath);
  // The combined hook has priority and its result is final: a false from it does not lead to the
  // separate calls below.
  if (stroke && fill && sfp && Hooked(HOOK_STROKEANDFILLPATH))
    return sfp(so, &path.po, &clipObj.co, &world.xo, &pb->bo, &la, &fb->bo, &brushOrg, Mix(), options);
  // What the driver does not hook the engine paints itself on a bitmap.
  const PaintState st = Painting();
  bool ok = true;
  // The fill goes first so that the stroke lies on top of it. Each call stands to the left of "&&
  // ok", so a failed fill does not keep the stroke from running.
  if (fill) {
    if (fp && Hooked(HOOK_FILLPATH)) ok = fp(so, &path.po, &clipObj.co, &fb->bo, &brushOrg, Mix(), options) && ok;
    else ok = PaintPath(so, DevicePalette(), clipObj, original, st, false, true) && ok;
  }
  if (stroke) {
    // A fill hook may have enumerated the path to its end, so the enumeration is rewound before
    // the stroke hook reads it.
    PATHOBJ_vEnumStart(&path.po);
    if (sp && Hooked(HOOK_STROKEPATH)) ok = sp(so, &path.po, &clipObj.co, &world.xo, &pb->bo, &brushOrg, &la, Mix()) && ok;
    else ok = PaintPath(so, DevicePalette(), clipObj, original, st, true, false) && ok;
  }
  return ok;
}

// Inside a path bracket a shape's outline joins the path; otherwise the pen
// strokes the outline and the brush fills the area, in one call of the
// driver when they are the same figures.
bool PrinterDCImpl::DrawShape(const Shape& s) {
  if (inPath) {
    pathBuilder.Append(s.outline);
    return true;
  }
  if (!s.stroke && !s.fill) return true;  // nothing to draw
  if (!Ready()) return false;
  bool stroke = s.stroke && !PenIsNull(), fill = s.fill && !BrushIsNull();
  // A single DrawPath call is enough unless the shape has an area of its own and both tools are in
  // use. A fill without a stroke takes Area() instead of the outline.
  if (!s.ownArea || !stroke || !fill) {
    PathBuilder b = fill && !stroke ? s.Area() : s.outline;
    return DrawPath(b, stroke, fill, false);
  }
  PathBuilder area = s.area, outline = s.outline;
  bool filled = DrawPath(area, false, true, false);
  // The stroke call stands to the left of &&, so the outline is still drawn when the fill failed.
  return DrawPath(outline, true, false, false) && filled;
}

bool PrinterDC::MoveTo(int x, int y, POINT* previous) {
  LOCK_DEVICE;
  if (previous) *previous = impl_->a->cur;
  impl_->a->cur = {x, y};
  if (impl_->inPath) impl_->pathBuilder.MoveTo(Fx(x, y));
  return true;
}

bool PrinterDC::LineTo(int x, int y) {
  LOCK_DEVICE;
  PrinterDCImpl& d = *impl_;
  POINT from = d.a->cur;
  // The position moves before any test, so it is at the new point even when the device is not
  // ready or the pen is null.
  d.a->cur = {x, y};
  if (d.inPath) {
    // Right after BeginPath the builder is empty, so the figure has to start at the position held
    // before this call.
    if (!d.pathBuilder.HasCurrent()) d.pathBuilder.MoveTo(Fx(from.x, from.y));
    d.pathBuilder.LineTo(Fx(x, y));
    return true;
  }
  if (!d.Ready()) return false;
  if (d.PenIsNull()) return true;
  // A one-pixel solid pen goes to the driver's line hook when it has one.
  auto lineTo = d.hooks.Get<PFN_DrvLineTo>(INDEX_DrvLineTo);
  const PenDesc& pen = d.a->pen;
  bool simple = !pen.geometric && pen.width <= 1 && pen.style == 0;
  if (simple && lineTo && d.Hooked(HOOK_LINETO)) {
    RECTL bounds = Ordered(from.x, from.y, x, y);
    // Right and bottom edges are exclusive. A line from (10,20) to (50,20) gets the bounds
    // 10,20,51,21; without the increments they would have no height and the line would count as
    // invisible.
    bounds.right++, bounds.bottom++;
    EClip clipObj;
    if (!d.MakeClip(bounds, &clipObj)) return true;
    EBrush* pb = d.PenBrush();
    // A false from the hook is not yet a failure: the line falls through and is drawn as a shape
    // by DrawPath.
    if (lineTo(d.Surface(), &clipObj.co, &pb->bo, from.x, from.y, x, y, &bounds, d.Mix())) return true;
  }
  Shape s;
  LineShape(from, POINT{x, y}, &s);
  return d.DrawShape(s);
}

bool PrinterDC::Polyline(const POINT* pts, int count) {
  LOCK_DEVICE;
  Shape s;
  return PolylineShape(pts, count, &s) && impl_->DrawShape(s);
}

bool PrinterDC::PolylineTo(const POINT* pts, int count) {
  LOCK_DEVICE;
  Shape s;
  if (!PolylineToShape(impl_->a->cur, pts, count, &s)) return false;
  // Set once the shape is built, so rejected points leave the position alone, while a drawing
  // failure afterwards does not restore it.
  impl_->a->cur = pts[count - 1];
  return impl_->DrawShape(s);
}

bool PrinterDC::Polygon(const POINT* pts, int count) {
  INT c = count;
  return PolyPolygon(pts, &c, 1);
}

bool PrinterDC::PolyPolygon(const POINT* pts, const INT* counts, int polygons) {
  LOCK_DEVICE;
  Shape s;
  return PolyPolygonShape(pts, counts, polygons, &s) && impl_->DrawShape(s);
}

bool PrinterDC::PolyBezier(const POINT* pts, int count) {
  LOCK_DEVICE;
  Shape s;
  return PolyBezierShape(pts, count, &s) && impl_->DrawShape(s);
}

bool PrinterDC::PolyBezierTo(const POINT* pts, int count) {
  LOCK_DEVICE;
  Shape s;
  if (!PolyBezierToShape(impl_->a->cur, pts, count, &s)) return false;
  impl_->a->cur = pts[count - 1];
  return impl_->DrawShape(s);
}

bool PrinterDC::Rectangle(int left, int top, int right, int bottom) {
  LOCK_DEVICE;
  Shape s;
  return RectangleShape(left, top, right, bottom, &s) && impl_->DrawShape(s);
}

bool PrinterDC::Ellipse(int left, int top, int right, int bottom) {
  LOCK_DEVICE;
  Shape s;
  return EllipseShape(left, top, right, bottom, &s) && impl_->DrawShape(s);
}

bool PrinterDC::DrawShape(const Shape& shape) {
  LOCK_DEVICE;
  return impl_->DrawShape(shape);
}

// Starts a fresh bracket and drops a path that was still open or waiting for use. Until EndPath,
// DrawShape collects outlines instead of drawing them.
bool PrinterDC::BeginPath() {
  LOCK_DEVICE;
  impl_->inPath = true;
  impl_->pathReady = false;
  impl_->pathBuilder = PathBuilder();
  return true;
}

bool PrinterDC::EndPath() {
  LOCK_DEVICE;
  if (!impl_->inPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  impl_->inPath = false;
  impl_->pathReady = true;
  return true;
}

bool PrinterDC::AbortPath() {
  LOCK_DEVICE;
  impl_->inPath = impl_->pathReady = false;
  impl_->pathBuilder = PathBuilder();
  return true;
}

bool PrinterDC::CloseFigure() {
  LOCK_DEVICE;
  if (!impl_->inPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  impl_->pathBuilder.CloseFigure();
  return true;
}

// Consumes the ended path. A device that is not ready leaves the path in place for another try,
// but once it is taken out it is gone, whatever DrawPath returns.
static bool UsePath(PrinterDCImpl& d, bool stroke, bool fill) {
  if (!d.pathReady) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!d.Ready()) return false;
  PathBuilder b = std::move(d.pathBuilder);
  d.pathBuilder = PathBuilder();
  d.pathReady = false;
  // The last argument closes open figures when filling, so with StrokeAndFillPath the closing edge
  // is stroked as well.
  return d.DrawPath(b, stroke, fill, fill);
}

bool PrinterDC::StrokePath() {
  LOCK_DEVICE;
  return UsePath(*impl_, true, false);
}
bool PrinterDC::FillPath() {
  LOCK_DEVICE;
  return UsePath(*impl_, false, true);
}
bool PrinterDC::StrokeAndFillPath() {
  LOCK_DEVICE;
  return UsePath(*impl_, true, true);
}

bool PrinterDC::SelectClipPath(int mode) {
  LOCK_DEVICE;
  PrinterDCImpl& d = *impl_;
  if (!d.pathReady || mode < kRgnAnd || mode > kRgnCopy) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The pixels the path covers, with the context's fill mode, become a
  // region that is combined into the clip region.
  kv::raster::Path path = RasterPath(d.pathBuilder);
  kv::raster::Region covered;
  if (!kv::raster::FillPathRegion(path, d.a->fillMode == kWinding ? kv::raster::FillMode::Winding
                                                                : kv::raster::FillMode::Alternate,
                                  covered)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  std::vector<RECT> rects = covered.Rects();
  d.pathBuilder = PathBuilder();
  d.pathReady = false;
  // ExtSelectClipRgn uses LOCK_DEVICE again while this method's own is in force, so the macro has
  // to tolerate nesting on one thread.
  return ExtSelectClipRgn(rects.data(), rects.size(), mode) != 0;
}

}  // namespace kv::engine
