// The shapes of the drawing calls as paths.
#include "platform/engine/shapes.h"

#include <algorithm>
#include <cmath>

namespace kv::engine {
namespace {

// Turns the arguments of drawing calls into Shapes, whose figures are in 28.4 fixed point, and
// PathBuilders into raster paths. Each shape function checks its arguments, resets the output, and
// then adds figures through Lines, Beziers or AddEllipse; Box does the sorting and the empty case
// for rectangles and ellipses. Refuse is the common way out for bad arguments. RasterPath is the
// step after that, dividing the fixed-point figures back to pixels for the rasterizer.
POINTFIX Fx(LONG x, LONG y) { return {x * 16, y * 16}; }
POINTFIX FxD(double x, double y) {
  return {static_cast<FIX>(std::lround(x * 16)), static_cast<FIX>(std::lround(y * 16))};
}

bool Refuse() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

// The ellipse inscribed in [l, r] x [t, b], from its right end clockwise (as
// the screen shows it) through its bottom.
void AddEllipse(PathBuilder& p, double l, double t, double r, double b) {
  constexpr double k = 0.5522847498307936;  // control distance of a quarter circle
  // Curves start and end on the box at its axis points, with control points k radii along the
  // tangent: for a radius of 5 that is about 2.76 pixels.
  double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
  p.MoveTo(FxD(r, cy));
  p.BezierTo(FxD(r, cy + k * ry), FxD(cx + k * rx, b), FxD(cx, b));
  p.BezierTo(FxD(cx - k * rx, b), FxD(l, cy + k * ry), FxD(l, cy));
  p.BezierTo(FxD(l, cy - k * ry), FxD(cx - k * rx, t), FxD(cx, t));
  p.BezierTo(FxD(cx + k * rx, t), FxD(r, cy - k * ry), FxD(r, cy));
  p.CloseFigure();
}

void Lines(PathBuilder& p, POINT from, const POINT* pts, int count) {
  p.MoveTo(Fx(from.x, from.y));
  for (int i = 0; i < count; i++) p.LineTo(Fx(pts[i].x, pts[i].y));
}

void Beziers(PathBuilder& p, POINT from, const POINT* pts, int count) {
  p.MoveTo(Fx(from.x, from.y));
  // Takes three points per curve, two controls and an end; each curve starts where the one before
  // ended.
  for (int i = 0; i + 2 < count; i += 3)
    p.BezierTo(Fx(pts[i].x, pts[i].y), Fx(pts[i + 1].x, pts[i + 1].y), Fx(pts[i + 2].x, pts[i + 2].y));
}

// The rectangle in order; false (with an empty shape) when it has no width or
// no height.
bool Box(int left, int top, int right, int bottom, Shape* out, RECTL* r) {
  *out = Shape();
  *r = {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  // An empty box is not an error: the callers return true with neither stroke nor fill set, so
  // nothing is drawn.
  if (r->left == r->right || r->top == r->bottom) {
    out->stroke = false;
    return false;
  }
  out->fill = true;
  return true;
}

Shape Stroked() {
  Shape s;
  s.stroke = true;
  s.fill = false;
  return s;
}

}  // namespace

bool LineShape(POINT from, POINT to, Shape* out) {
  *out = Stroked();
  Lines(out->outline, from, &to, 1);
  return true;
}

bool PolylineShape(const POINT* pts, int count, Shape* out) {
  if (!pts || count < 2) return Refuse();
  *out = Stroked();
  Lines(out->outline, pts[0], pts + 1, count - 1);
  return true;
}

bool PolylineToShape(POINT from, const POINT* pts, int count, Shape* out) {
  if (!pts || count < 1) return Refuse();
  *out = Stroked();
  Lines(out->outline, from, pts, count);
  return true;
}

bool PolyPolygonShape(const POINT* pts, const INT* counts, int polygons, Shape* out) {
  if (!pts || !counts || polygons < 1) return Refuse();
  *out = Shape();
  out->fill = true;
  const POINT* p = pts;
  for (int k = 0; k < polygons; k++) {
    // The counts are checked as the polygons are added, so a refusal at a later one leaves the
    // earlier figures in out.
    if (counts[k] < 2) return Refuse();
    // Lines begins with MoveTo, which makes each polygon a figure of its own; p then skips the
    // points just used. Counts of 3 and 4 read points 0 to 2 and 3 to 6.
    Lines(out->outline, p[0], p + 1, counts[k] - 1);
    out->outline.CloseFigure();
    p += counts[k];
  }
  return true;
}

bool PolyBezierShape(const POINT* pts, int count, Shape* out) {
  // One start plus three points per curve: 4 and 7 points pass, 5 and 6 are refused.
  if (!pts || count < 4 || (count - 1) % 3 != 0) return Refuse();
  *out = Stroked();
  Beziers(out->outline, pts[0], pts + 1, count - 1);
  return true;
}

bool PolyBezierToShape(POINT from, const POINT* pts, int count, Shape* out) {
  // The start comes from the caller here, so the count must be a multiple of 3.
  if (!pts || count < 3 || count % 3 != 0) return Refuse();
  *out = Stroked();
  Beziers(out->outline, from, pts, count);
  return true;
}

bool RectangleShape(int left, int top, int right, int bottom, Shape* out) {
  RECTL r;
  if (!Box(left, top, right, bottom, out, &r)) return true;
  PathBuilder& p = out->outline;
  p.MoveTo(Fx(r.left, r.top));
  // The outline runs through the last covered pixels: for 0, 0, 10, 5 its far corner is 9, 4.
  p.LineTo(Fx(r.right - 1, r.top));
  p.LineTo(Fx(r.right - 1, r.bottom - 1));
  p.LineTo(Fx(r.left, r.bottom - 1));
  p.CloseFigure();
  return true;
}

bool EllipseShape(int left, int top, int right, int bottom, Shape* out) {
  RECTL r;
  if (!Box(left, top, right, bottom, out, &r)) return true;
  out->ownArea = true;
  // Pen and brush get different ellipses: for a box of 0 to 10 the outline has radius 4.5 around
  // 4.5, the filled area radius 5 around 5.
  AddEllipse(out->outline, r.left, r.top, r.right - 1, r.bottom - 1);
  AddEllipse(out->area, r.left, r.top, r.right, r.bottom);
  return true;
}

kv::raster::Path RasterPath(const PathBuilder& b, LONG dx, LONG dy) {
  kv::raster::Path path;
  // Dividing by 16.0 keeps the fraction: 40 with dx = 3 becomes 5.5.
  auto X = [&](FIX v) { return v / 16.0 + dx; };
  auto Y = [&](FIX v) { return v / 16.0 + dy; };
  for (const PathBuilder::Figure& f : b.Figures()) {
    if (f.segs.empty()) continue;
    path.MoveTo(X(f.start.x), Y(f.start.y));
    for (const PathBuilder::Seg& s : f.segs) {
      if (s.bezier)
        path.BezierTo(X(s.pts[0].x), Y(s.pts[0].y), X(s.pts[1].x), Y(s.pts[1].y), X(s.pts[2].x), Y(s.pts[2].y));
      else
        path.LineTo(X(s.pts[0].x), Y(s.pts[0].y));
    }
    if (f.closed) path.CloseFigure();
  }
  return path;
}

}  // namespace kv::engine
