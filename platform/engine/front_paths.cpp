// The printer drawing front: lines, curves, shapes and paths.
#include <algorithm>

#include "platform/engine/front.h"
#include "platform/engine/paint.h"
#include "platform/raster/kvraster.h"

namespace kv::engine {

using namespace front;

bool PrinterDCImpl::DrawPath(PathBuilder& b, bool stroke, bool fill, bool closeOpen) {
  if (PenIsNull()) stroke = false;
  if (BrushIsNull()) fill = false;
  if (!stroke && !fill) return true;
  if (closeOpen) b.CloseFigure();
  PathBuilder original = b;
  if (!(dev->devinfo.flGraphicsCaps & GCAPS_BEZIERS)) b.FlattenBeziers();
  EPath path;
  b.Finish(&path);
  if (path.runs.empty()) return true;
  RECTFX fxb;
  PathBounds(path, &fxb);
  LONG grow = stroke ? PenWidth() / 2 + 1 : 1;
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
  FLONG options = fillMode == kWinding ? FP_WINDINGMODE : FP_ALTERNATEMODE;
  auto sfp = hooks.Get<PFN_DrvStrokeAndFillPath>(INDEX_DrvStrokeAndFillPath);
  auto fp = hooks.Get<PFN_DrvFillPath>(INDEX_DrvFillPath);
  auto sp = hooks.Get<PFN_DrvStrokePath>(INDEX_DrvStrokePath);
  if (stroke && fill && sfp && Hooked(HOOK_STROKEANDFILLPATH))
    return sfp(so, &path.po, &clipObj.co, &world.xo, &pb->bo, &la, &fb->bo, &brushOrg, Mix(), options);
  // What the driver does not hook the engine paints itself on a bitmap.
  PaintState st;
  st.pen = &pen;
  st.brush = &brush;
  st.rop2 = rop2;
  st.winding = fillMode == kWinding;
  st.textColor = textColor;
  st.bkColor = bkColor;
  st.bkOpaque = bkMode == kOpaque;
  st.brushOrg = brushOrg;
  bool ok = true;
  if (fill) {
    if (fp && Hooked(HOOK_FILLPATH)) ok = fp(so, &path.po, &clipObj.co, &fb->bo, &brushOrg, Mix(), options) && ok;
    else ok = PaintPath(so, DevicePalette(), clipObj, original, st, false, true) && ok;
  }
  if (stroke) {
    PATHOBJ_vEnumStart(&path.po);
    if (sp && Hooked(HOOK_STROKEPATH)) ok = sp(so, &path.po, &clipObj.co, &world.xo, &pb->bo, &brushOrg, &la, Mix()) && ok;
    else ok = PaintPath(so, DevicePalette(), clipObj, original, st, true, false) && ok;
  }
  return ok;
}

// Inside a path bracket a figure joins the path; otherwise it is drawn.
bool PrinterDCImpl::AddOrDraw(PathBuilder& figure, bool stroke, bool fill) {
  if (inPath) {
    pathBuilder.Append(figure);
    return true;
  }
  if (!Ready()) return false;
  return DrawPath(figure, stroke, fill, false);
}

bool PrinterDC::MoveTo(int x, int y, POINT* previous) {
  LOCK_DEVICE;
  if (previous) *previous = impl_->cur;
  impl_->cur = {x, y};
  if (impl_->inPath) impl_->pathBuilder.MoveTo(Fx(x, y));
  return true;
}

bool PrinterDC::LineTo(int x, int y) {
  LOCK_DEVICE;
  PrinterDCImpl& d = *impl_;
  POINT from = d.cur;
  d.cur = {x, y};
  if (d.inPath) {
    if (!d.pathBuilder.HasCurrent()) d.pathBuilder.MoveTo(Fx(from.x, from.y));
    d.pathBuilder.LineTo(Fx(x, y));
    return true;
  }
  if (!d.Ready()) return false;
  if (d.PenIsNull()) return true;
  // A one-pixel solid pen goes to the driver's line hook when it has one.
  auto lineTo = d.hooks.Get<PFN_DrvLineTo>(INDEX_DrvLineTo);
  bool simple = !d.pen.geometric && d.pen.width <= 1 && d.pen.style == 0;
  if (simple && lineTo && d.Hooked(HOOK_LINETO)) {
    RECTL bounds = Ordered(from.x, from.y, x, y);
    bounds.right++, bounds.bottom++;
    EClip clipObj;
    if (!d.MakeClip(bounds, &clipObj)) return true;
    EBrush* pb = d.PenBrush();
    if (lineTo(d.Surface(), &clipObj.co, &pb->bo, from.x, from.y, x, y, &bounds, d.Mix())) return true;
  }
  PathBuilder b;
  b.MoveTo(Fx(from.x, from.y));
  b.LineTo(Fx(x, y));
  return d.DrawPath(b, true, false, false);
}

bool PrinterDC::Polyline(const POINT* pts, int count) {
  LOCK_DEVICE;
  if (count < 2 || !pts) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  PathBuilder b;
  b.MoveTo(Fx(pts[0].x, pts[0].y));
  for (int i = 1; i < count; i++) b.LineTo(Fx(pts[i].x, pts[i].y));
  return impl_->AddOrDraw(b, true, false);
}

bool PrinterDC::PolylineTo(const POINT* pts, int count) {
  LOCK_DEVICE;
  if (count < 1 || !pts) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  PathBuilder b;
  b.MoveTo(Fx(impl_->cur.x, impl_->cur.y));
  for (int i = 0; i < count; i++) b.LineTo(Fx(pts[i].x, pts[i].y));
  impl_->cur = pts[count - 1];
  return impl_->AddOrDraw(b, true, false);
}

bool PrinterDC::Polygon(const POINT* pts, int count) {
  INT c = count;
  return PolyPolygon(pts, &c, 1);
}

bool PrinterDC::PolyPolygon(const POINT* pts, const INT* counts, int polygons) {
  LOCK_DEVICE;
  if (!pts || !counts || polygons < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  PathBuilder b;
  const POINT* p = pts;
  for (int k = 0; k < polygons; k++) {
    if (counts[k] < 2) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    b.MoveTo(Fx(p[0].x, p[0].y));
    for (int i = 1; i < counts[k]; i++) b.LineTo(Fx(p[i].x, p[i].y));
    b.CloseFigure();
    p += counts[k];
  }
  return impl_->AddOrDraw(b, true, true);
}

bool PrinterDC::PolyBezier(const POINT* pts, int count) {
  LOCK_DEVICE;
  if (!pts || count < 4 || (count - 1) % 3 != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  PathBuilder b;
  b.MoveTo(Fx(pts[0].x, pts[0].y));
  for (int i = 1; i + 2 < count; i += 3)
    b.BezierTo(Fx(pts[i].x, pts[i].y), Fx(pts[i + 1].x, pts[i + 1].y), Fx(pts[i + 2].x, pts[i + 2].y));
  return impl_->AddOrDraw(b, true, false);
}

bool PrinterDC::PolyBezierTo(const POINT* pts, int count) {
  LOCK_DEVICE;
  if (!pts || count < 3 || count % 3 != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  PathBuilder b;
  b.MoveTo(Fx(impl_->cur.x, impl_->cur.y));
  for (int i = 0; i + 2 < count; i += 3)
    b.BezierTo(Fx(pts[i].x, pts[i].y), Fx(pts[i + 1].x, pts[i + 1].y), Fx(pts[i + 2].x, pts[i + 2].y));
  impl_->cur = pts[count - 1];
  return impl_->AddOrDraw(b, true, false);
}

bool PrinterDC::Rectangle(int left, int top, int right, int bottom) {
  LOCK_DEVICE;
  RECTL r = Ordered(left, top, right, bottom);
  if (r.right - r.left < 2 || r.bottom - r.top < 2) return true;
  // The right and bottom edges are not part of the rectangle.
  PathBuilder b;
  b.MoveTo(Fx(r.left, r.top));
  b.LineTo(Fx(r.right - 1, r.top));
  b.LineTo(Fx(r.right - 1, r.bottom - 1));
  b.LineTo(Fx(r.left, r.bottom - 1));
  b.CloseFigure();
  return impl_->AddOrDraw(b, true, true);
}

bool PrinterDC::Ellipse(int left, int top, int right, int bottom) {
  LOCK_DEVICE;
  RECTL r = Ordered(left, top, right, bottom);
  if (r.right - r.left < 2 || r.bottom - r.top < 2) return true;
  double l = r.left, t = r.top, rr = r.right - 1, bb = r.bottom - 1;
  double cx = (l + rr) / 2, cy = (t + bb) / 2, rx = (rr - l) / 2, ry = (bb - t) / 2;
  constexpr double k = 0.5522847498;  // control distance of a quarter circle
  PathBuilder b;
  b.MoveTo(FxD(rr, cy));
  b.BezierTo(FxD(rr, cy - k * ry), FxD(cx + k * rx, t), FxD(cx, t));
  b.BezierTo(FxD(cx - k * rx, t), FxD(l, cy - k * ry), FxD(l, cy));
  b.BezierTo(FxD(l, cy + k * ry), FxD(cx - k * rx, bb), FxD(cx, bb));
  b.BezierTo(FxD(cx + k * rx, bb), FxD(rr, cy + k * ry), FxD(rr, cy));
  b.CloseFigure();
  return impl_->AddOrDraw(b, true, true);
}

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

static bool UsePath(PrinterDCImpl& d, bool stroke, bool fill) {
  if (!d.pathReady) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!d.Ready()) return false;
  PathBuilder b = std::move(d.pathBuilder);
  d.pathBuilder = PathBuilder();
  d.pathReady = false;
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
  kv::raster::Path path;
  for (const PathBuilder::Figure& f : d.pathBuilder.Figures()) {
    if (f.segs.empty()) continue;
    path.MoveTo(f.start.x / 16.0, f.start.y / 16.0);
    for (const PathBuilder::Seg& seg : f.segs) {
      if (seg.bezier)
        path.BezierTo(seg.pts[0].x / 16.0, seg.pts[0].y / 16.0, seg.pts[1].x / 16.0, seg.pts[1].y / 16.0,
                      seg.pts[2].x / 16.0, seg.pts[2].y / 16.0);
      else
        path.LineTo(seg.pts[0].x / 16.0, seg.pts[0].y / 16.0);
    }
    path.CloseFigure();
  }
  kv::raster::Region covered;
  if (!kv::raster::FillPathRegion(path, d.fillMode == kWinding ? kv::raster::FillMode::Winding
                                                                : kv::raster::FillMode::Alternate,
                                  covered)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  std::vector<RECT> rects = covered.Rects();
  d.pathBuilder = PathBuilder();
  d.pathReady = false;
  return ExtSelectClipRgn(rects.data(), rects.size(), mode) != 0;
}

}  // namespace kv::engine
