// The shapes of the drawing calls, built into paths once for every device
// that draws them: the user-mode drawing of memory and window contexts and
// the printer drawing front hand the same figures to their painters, so that
// a shape has one edge rule wherever it is drawn.
//
// Coordinates are device pixels in 28.4 fixed point, with pixel (x, y)
// covering [x, x + 1) x [y, y + 1): a filled figure covers the pixels whose
// centres lie inside it, and a pen is centred on the pixel centres of the
// line it strokes (a line along y = 5 covers row 5).
//
// The edge rules: a rectangle's outline runs through its outer pixels (right
// and bottom edges excluded), the brush fills inside the outline (so that a
// rectangle drawn without a pen is one pixel smaller on the right and
// bottom; a rectangle of one pixel has no outline to stroke); an ellipse's
// outline is inscribed in the same outer pixels and the brush fills the
// ellipse inscribed in the whole rectangle. Polygons are filled and stroked
// along their points, polylines, Béziers and lines are stroked.
#pragma once

#include "platform/engine/engobj.h"
#include "platform/raster/path.h"

namespace kv::engine {

struct Shape {
  PathBuilder outline;   // what the pen strokes
  PathBuilder area;      // what the brush fills, when `ownArea`; else the outline
  bool ownArea = false;
  bool stroke = true;    // the figures are for the pen
  bool fill = false;     // and for the brush
  const PathBuilder& Area() const { return ownArea ? area : outline; }
};

// Each builder fails (false, last error 87) for arguments that make no shape
// the call allows; an empty shape (a rectangle without width) succeeds with
// neither pen nor brush to draw.
KV_EXPORT bool LineShape(POINT from, POINT to, Shape* out);
KV_EXPORT bool PolylineShape(const POINT* pts, int count, Shape* out);
// Starts at `from`, the current position.
KV_EXPORT bool PolylineToShape(POINT from, const POINT* pts, int count, Shape* out);
KV_EXPORT bool PolyPolygonShape(const POINT* pts, const INT* counts, int polygons, Shape* out);
KV_EXPORT bool PolyBezierShape(const POINT* pts, int count, Shape* out);
KV_EXPORT bool PolyBezierToShape(POINT from, const POINT* pts, int count, Shape* out);
KV_EXPORT bool RectangleShape(int left, int top, int right, int bottom, Shape* out);
KV_EXPORT bool EllipseShape(int left, int top, int right, int bottom, Shape* out);

// The figures of a path as a raster path (device pixels), moved by (dx, dy).
KV_EXPORT kv::raster::Path RasterPath(const PathBuilder& b, LONG dx = 0, LONG dy = 0);

}  // namespace kv::engine
