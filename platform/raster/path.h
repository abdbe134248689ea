// Paths of lines and Béziers, pens, and the coverage, fill and stroke of
// paths.
//
// Part of the raster core: platform/raster/kvraster.h says what holds for
// all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/raster/region.h"
#include "platform/raster/rop.h"

namespace kv::raster {

struct PointD { double x = 0, y = 0; };

enum class FillMode { Alternate = 1, Winding = 2 };  // ALTERNATE, WINDING

// Figures of lines and cubic Béziers. A figure starts with MoveTo; CloseFigure
// joins its end to its start.
class KV_EXPORT Path {
 public:
  enum class Verb : uint8_t { Move, Line, Bezier /* 3 points */, Close };

  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void BezierTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void CloseFigure();
  void AddPolygon(const PointD* pts, size_t count);  // closed figure
  void AddRect(double left, double top, double right, double bottom);
  void AddEllipse(double left, double top, double right, double bottom);
  void Clear();
  // Appends another path; figures stay apart.
  void Append(const Path& other);

  bool Empty() const { return verbs_.empty(); }
  const std::vector<Verb>& Verbs() const { return verbs_; }
  const std::vector<PointD>& Points() const { return points_; }
  // The bounds of the control points (empty rectangle for an empty path).
  void ControlBounds(double& left, double& top, double& right, double& bottom) const;
  // Replaces every Bézier by lines whose distance from the curve is at most
  // `tolerance` pixels (subdivision; deterministic).
  Path Flattened(double tolerance = 0.25) const;
  // Applies x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy.
  void Transform(double m11, double m12, double m21, double m22, double dx, double dy);

 private:
  std::vector<Verb> verbs_;
  std::vector<PointD> points_;
  bool open_ = false;
};

// Pen styles with the system's values (PS_SOLID .. PS_ALTERNATE, the end
// caps and joins of geometric pens).
enum class PenStyle { Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4, Null = 5,
                      InsideFrame = 6, UserStyle = 7, Alternate = 8 };
enum class EndCap { Round = 0, Square = 1, Flat = 2 };
enum class LineJoin { Round = 0, Bevel = 1, Miter = 2 };

// A cosmetic pen is one pixel wide whatever its width; its dashes count in
// pixels and its lines are stepped exactly (the last pixel of each line is
// not drawn). A geometric pen has a width, caps, joins, a mitre limit (ratio
// of mitre length to width) and dashes in multiples of its width (user dash
// lengths are in pixels).
struct Pen {
  PenStyle style = PenStyle::Solid;
  bool geometric = false;
  double width = 1;
  EndCap cap = EndCap::Round;
  LineJoin join = LineJoin::Round;
  double miterLimit = 10;
  std::vector<double> userDashes;  // on, off, on, off ... for UserStyle
};

// Coverage of a filled path (aliased: a pixel is in when its centre is
// inside; deterministic), optionally limited to `bounds`.
KV_EXPORT bool FillPathRegion(const Path& path, FillMode mode, Region& out,
                              const RECT* bounds = nullptr);
// Coverage of a stroked path: `dashOn` gets the pixels of the drawn dashes,
// `dashOff` (when not null) those of the gaps between them for styled pens
// (an opaque background paints them in the background colour).
KV_EXPORT bool StrokePathRegion(const Path& path, const Pen& pen, Region& dashOn,
                                Region* dashOff = nullptr, const RECT* bounds = nullptr);
// Fills `path` with `brush` and `rop` into `dst` (clipped by ctx.clip).
KV_EXPORT bool FillPath(const BitmapView& dst, const Path& path, FillMode mode, const Brush& brush,
                        uint8_t rop, const DrawContext& ctx);
// Strokes `path` with `pen` painted by `brush` (a solid brush of the pen
// colour for ordinary pens) and `rop`; gaps of styled pens get ctx's
// background colour when ctx.bkOpaque.
KV_EXPORT bool StrokePath(const BitmapView& dst, const Path& path, const Pen& pen,
                          const Brush& brush, uint8_t rop, const DrawContext& ctx);

}  // namespace kv::raster
