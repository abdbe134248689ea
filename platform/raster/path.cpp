// Paths: figures of lines and Béziers, flattening, and their aliased
// coverage when filled or stroked (cairo without antialiasing for the
// coverage, our own stepping for cosmetic lines).
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/raster/raster_internal.h"

namespace kv::raster {

using namespace detail;

// ---------------------------------------------------------------------------
// Path

void Path::MoveTo(double x, double y) {
  // Each verb owns a fixed number of entries in points_: one for Move and Line, three for Bezier,
  // none for Close. Readers walk both lists in step, so any code that adds a verb must add exactly
  // that many points.
  verbs_.push_back(Verb::Move);
  points_.push_back({x, y});
  open_ = true;
}

// A line with no open figure starts a new one at the last stored point, or at (0,0) on an empty
// path. Every Line and Bezier verb therefore follows a Move within its own figure, which Flattened
// and the stroker depend on.
void Path::LineTo(double x, double y) {
  if (!open_) {
    MoveTo(points_.empty() ? 0 : points_.back().x, points_.empty() ? 0 : points_.back().y);
  }
  verbs_.push_back(Verb::Line);
  points_.push_back({x, y});
}

void Path::BezierTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (!open_) MoveTo(points_.empty() ? 0 : points_.back().x, points_.empty() ? 0 : points_.back().y);
  verbs_.push_back(Verb::Bezier);
  points_.push_back({x1, y1});
  points_.push_back({x2, y2});
  points_.push_back({x3, y3});
}

void Path::CloseFigure() {
  // A second close in a row adds no verb. The current point stays the last stored one, because
  // Close stores no point.
  if (!open_) return;
  verbs_.push_back(Verb::Close);
  open_ = false;
}

// A null or empty list leaves the path as it was. A single point gives a Move and a Close with no
// line between them.
void Path::AddPolygon(const PointD* pts, size_t count) {
  if (pts == nullptr || count == 0) return;
  MoveTo(pts[0].x, pts[0].y);
  for (size_t i = 1; i < count; ++i) LineTo(pts[i].x, pts[i].y);
  CloseFigure();
}

// Corners run left-top, right-top, right-bottom, left-bottom. With l < r and t < b that is the
// same turning direction as AddEllipse, so nested shapes from the two add up under the winding
// rule instead of cutting holes.
void Path::AddRect(double l, double t, double r, double b) {
  MoveTo(l, t);
  LineTo(r, t);
  LineTo(r, b);
  LineTo(l, b);
  CloseFigure();
}

void Path::AddEllipse(double l, double t, double r, double b) {
  // The control distance, 4/3 * (sqrt(2) - 1), with which one cubic closely follows a quarter
  // circle. For the box (0,0)-(10,10) the first arc goes from (10,5) to (5,10) with control points
  // near (10,7.76) and (7.76,10).
  const double k = 0.5522847498307936;
  double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
  MoveTo(r, cy);
  BezierTo(r, cy + k * ry, cx + k * rx, b, cx, b);
  BezierTo(cx - k * rx, b, l, cy + k * ry, l, cy);
  BezierTo(l, cy - k * ry, cx - k * rx, t, cx, t);
  BezierTo(cx + k * rx, t, r, cy - k * ry, r, cy);
  CloseFigure();
}

void Path::Clear() {
  verbs_.clear();
  points_.clear();
  open_ = false;
}

// Replays the other path through this one's own methods, so open_ ends up right for whatever is
// added next. `pi` must move by each verb's point count.
void Path::Append(const Path& other) {
  size_t pi = 0;
  for (Verb v : other.verbs_) {
    switch (v) {
      case Verb::Move: MoveTo(other.points_[pi].x, other.points_[pi].y); ++pi; break;
      case Verb::Line: LineTo(other.points_[pi].x, other.points_[pi].y); ++pi; break;
      case Verb::Bezier:
        BezierTo(other.points_[pi].x, other.points_[pi].y, other.points_[pi + 1].x, other.points_[pi + 1].y,
                 other.points_[pi + 2].x, other.points_[pi + 2].y);
        pi += 3;
        break;
      case Verb::Close: CloseFigure(); break;
    }
  }
}

// Takes in Bézier control points too. A cubic stays within the hull of its four points, so the box
// can be larger than the curve but never smaller. An empty path gives all zeros.
void Path::ControlBounds(double& l, double& t, double& r, double& b) const {
  l = t = r = b = 0;
  if (points_.empty()) return;
  l = r = points_[0].x;
  t = b = points_[0].y;
  for (const PointD& p : points_) {
    l = std::min(l, p.x);
    r = std::max(r, p.x);
    t = std::min(t, p.y);
    b = std::max(b, p.y);
  }
}

namespace {

// Appends line segments for one cubic, from p0 (already the current point of `out`) to p3, by
// halving it until each piece is flat enough.
void FlattenBezier(Path& out, PointD p0, PointD p1, PointD p2, PointD p3, double tol, int depth) {
  // Distance of the inner control points from the chord bounds the error.
  double dx = p3.x - p0.x, dy = p3.y - p0.y;
  double len = std::sqrt(dx * dx + dy * dy);
  double d1, d2;
  // With the ends nearly coincident there is no chord to measure from and the division by `len`
  // would fail, so the distances are taken from p0. A loop that returns to its start is thus still
  // split.
  if (len < 1e-9) {
    d1 = std::hypot(p1.x - p0.x, p1.y - p0.y);
    d2 = std::hypot(p2.x - p0.x, p2.y - p0.y);
  } else {
    d1 = std::fabs((p1.x - p0.x) * dy - (p1.y - p0.y) * dx) / len;
    d2 = std::fabs((p2.x - p0.x) * dy - (p2.y - p0.y) * dx) / len;
  }
  // A cubic strays from its chord by at most 3/4 of the larger control distance: at 0.12 pixels
  // the bound is 0.09, which passes a tolerance of 0.1. The depth limit caps one curve at 65536
  // segments.
  if (depth >= 16 || std::max(d1, d2) * 0.75 <= tol) {
    out.LineTo(p3.x, p3.y);
    return;
  }
  // De Casteljau's construction at the midpoint: m lies on the curve, and (p0, a, ab, m) and (m,
  // bc, c, p3) are the control points of its halves. The first half must be emitted first to keep
  // the segments in order.
  PointD a{(p0.x + p1.x) / 2, (p0.y + p1.y) / 2}, b{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2},
      c{(p2.x + p3.x) / 2, (p2.y + p3.y) / 2};
  PointD ab{(a.x + b.x) / 2, (a.y + b.y) / 2}, bc{(b.x + c.x) / 2, (b.y + c.y) / 2};
  PointD m{(ab.x + bc.x) / 2, (ab.y + bc.y) / 2};
  FlattenBezier(out, p0, a, ab, m, tol, depth + 1);
  FlattenBezier(out, m, bc, c, p3, tol, depth + 1);
}

}  // namespace

Path Path::Flattened(double tolerance) const {
  // Written as a negated comparison so that NaN is raised to the minimum along with zero and
  // negative values.
  if (!(tolerance > 0.001)) tolerance = 0.001;
  Path out;
  size_t pi = 0;
  // `cur` is the start of the next curve, which the Bezier verb does not store itself. It needs no
  // update on Close, since a Move comes before anything drawn afterwards.
  PointD cur{0, 0};
  for (Verb v : verbs_) {
    switch (v) {
      case Verb::Move: cur = points_[pi++]; out.MoveTo(cur.x, cur.y); break;
      case Verb::Line: cur = points_[pi++]; out.LineTo(cur.x, cur.y); break;
      case Verb::Bezier:
        FlattenBezier(out, cur, points_[pi], points_[pi + 1], points_[pi + 2], tolerance, 0);
        cur = points_[pi + 2];
        pi += 3;
        break;
      case Verb::Close: out.CloseFigure(); break;
    }
  }
  return out;
}

void Path::Transform(double m11, double m12, double m21, double m22, double dx, double dy) {
  for (PointD& p : points_) {
    // Both results are computed before the point is overwritten, as each needs the old x and y. An
    // affine map may be applied to control points directly, so the verbs stay valid.
    double x = m11 * p.x + m21 * p.y + dx, y = m12 * p.x + m22 * p.y + dy;
    p = {x, y};
  }
}

// ---------------------------------------------------------------------------
// Coverage

namespace {

constexpr double kCoordCap = 4.0e6;  // what cairo's fixed-point coordinates carry
// Rows rendered at a time, which bounds the surface memory however tall the area is: an area 4096
// pixels wide needs 512 bytes a row, 128 KiB a band.
constexpr int32_t kBand = 256;

// Must run before any coverage work: clamping does not remove a NaN, and converting one to an
// integer is undefined.
bool PointsUsable(const Path& path) {
  for (const PointD& p : path.Points())
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

void EmitPath(cairo_t* cr, const Path& flat) {
  size_t pi = 0;
  // Holds each coordinate within the range cairo can carry. Points beyond it move onto the cap,
  // which changes the slope of lines that reach that far out.
  auto clampc = [](double v) { return std::clamp(v, -kCoordCap, kCoordCap); };
  for (Path::Verb v : flat.Verbs()) {
    switch (v) {
      case Path::Verb::Move: cairo_move_to(cr, clampc(flat.Points()[pi].x), clampc(flat.Points()[pi].y)); ++pi; break;
      case Path::Verb::Line: cairo_line_to(cr, clampc(flat.Points()[pi].x), clampc(flat.Points()[pi].y)); ++pi; break;
      case Path::Verb::Bezier: pi += 3; break;  // flattened paths have none
      case Path::Verb::Close: cairo_close_path(cr); break;
    }
  }
}

// The area to render: the path's bounds grown by `grow`, within `limit`.
bool RenderArea(const Path& path, double grow, const RECT* limit, RECT& area) {
  double l, t, r, b;
  path.ControlBounds(l, t, r, b);
  // Held at the cap on both sides: a path may lie wholly beyond either.
  l = std::floor(std::clamp(l - grow, -kCoordCap, kCoordCap));
  t = std::floor(std::clamp(t - grow, -kCoordCap, kCoordCap));
  r = std::ceil(std::clamp(r + grow, -kCoordCap, kCoordCap)) + 1;
  b = std::ceil(std::clamp(b + grow, -kCoordCap, kCoordCap)) + 1;
  area = RECT{static_cast<LONG>(l), static_cast<LONG>(t), static_cast<LONG>(r), static_cast<LONG>(b)};
  RECT cap = limit ? *limit : RECT{-kMaxDimension, -kMaxDimension, kMaxDimension, kMaxDimension};
  // Callers take false as nothing to cover and report success with an empty region.
  return IntersectRect(area, cap) && (area.right - area.left) <= 2 * kMaxDimension &&
         (area.bottom - area.top) <= 2 * kMaxDimension;
}

// Renders coverage band by band into a 1-bit cairo surface and collects
// the runs of set pixels as rectangles.
template <class Draw>
bool RenderCoverage(const RECT& area, Draw&& draw, Region& out) {
  // Collected over all bands and handed to `out` only at the end, so a failing band leaves `out`
  // as the caller passed it. Rectangles come out top to bottom and, within a row, left to right.
  std::vector<RECT> rects;
  const int32_t w = area.right - area.left;
  for (int32_t top = area.top; top < area.bottom; top += kBand) {
    int32_t bh = std::min(kBand, area.bottom - top);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A1, w, bh);
    // cairo reports failure through an error surface, not a null pointer, so the status has to be
    // asked for.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      return false;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // Lets `draw` work in device coordinates in every band. Each band has a fresh context, so
    // `draw` must set up all the state it needs each time.
    cairo_translate(cr, -static_cast<double>(area.left), -static_cast<double>(top));
    draw(cr);
    // A cairo context keeps its first error, so one check after drawing covers all the calls
    // before it.
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    // Pending drawing has to reach the memory before the pixels are read directly.
    cairo_surface_flush(surface);
    if (ok) {
      const uint8_t* data = cairo_image_surface_get_data(surface);
      int stride = cairo_image_surface_get_stride(surface);
      int words = (w + 31) / 32;
      for (int32_t y = 0; y < bh; ++y) {
        const uint8_t* row = data + static_cast<ptrdiff_t>(y) * stride;
        int32_t runStart = -1;
        for (int wi = 0; wi < words; ++wi) {
          uint32_t word;
          std::memcpy(&word, row + wi * 4, 4);  // pixel x at bit x % 32 of its native word
          const int base = wi * 32;
          // For w = 40 the second word has base 32 and keeps its low 8 bits. The shift count stays
          // between 1 and 31 here.
          if (base + 32 > w) word &= (1u << (w - base)) - 1;  // padding bits are not pixels
          // Words that cannot change the state are skipped whole: empty ones outside a run and
          // full ones inside it. The run then simply carries on into the next word.
          if (runStart < 0 && word == 0) continue;
          if (runStart >= 0 && word == 0xFFFFFFFFu) continue;
          // Walk the transitions of the word.
          int bit = 0;
          // Alternates between looking for the next set bit and the next clear one. Word 0xF0 with
          // no run open: the run starts at bit 4, ends at bit 8 and gives pixels 4..7 of the word.
          // The zero tests come first because __builtin_ctz(0) is undefined.
          while (bit < 32) {
            if (runStart < 0) {
              uint32_t ones = word >> bit;
              if (ones == 0) break;
              bit += __builtin_ctz(ones);
              runStart = base + bit;
            } else {
              uint32_t zeros = ~word >> bit;
              if (zeros == 0) break;
              bit += __builtin_ctz(zeros);
              rects.push_back(RECT{area.left + runStart, top + y, area.left + base + bit, top + y + 1});
              runStart = -1;
            }
          }
        }
        // Reached with an open run only when the row's last word is full to bit 31; otherwise the
        // cleared padding bits have already ended the run at w.
        if (runStart >= 0) rects.push_back(RECT{area.left + runStart, top + y, area.left + w, top + y + 1});
      }
    }
    cairo_surface_destroy(surface);
    if (!ok) return false;
  }
  return out.SetRects(rects.data(), rects.size());
}

// Dash lengths of the styled pens: cosmetic ones in pixels, geometric ones
// in multiples of the pen width.
std::vector<double> DashesOf(const Pen& pen) {
  // The result holds an even number of lengths, dash first and gap second, and is empty for an
  // unbroken line. User lengths are not scaled by the pen width.
  const double w = pen.geometric ? std::max(pen.width, 1.0) : 1.0;
  switch (pen.style) {
    case PenStyle::Dash: return pen.geometric ? std::vector<double>{3 * w, w} : std::vector<double>{18, 6};
    case PenStyle::Dot: return pen.geometric ? std::vector<double>{w, w} : std::vector<double>{3, 3};
    case PenStyle::DashDot: return pen.geometric ? std::vector<double>{3 * w, w, w, w} : std::vector<double>{9, 6, 3, 6};
    case PenStyle::DashDotDot:
      return pen.geometric ? std::vector<double>{3 * w, w, w, w, w, w} : std::vector<double>{9, 3, 3, 3, 3, 3};
    case PenStyle::Alternate: return {1, 1};
    case PenStyle::UserStyle: {
      std::vector<double> d;
      for (double v : pen.userDashes) d.push_back(std::isfinite(v) && v > 0 ? v : 0);
      // An odd list repeats its last length to complete the pair: 5, 2, 3 becomes 5, 2, 3, 3.
      if (d.size() % 2) d.push_back(d.empty() ? 0 : d.back());
      double total = 0;
      for (double v : d) total += v;
      // A pattern without any length cannot be stepped, and cairo rejects it too. StrokePathRegion
      // turns the empty result of a user style into a failure.
      if (!(total > 0) || d.size() > 32) return {};
      return d;
    }
    default: return {};
  }
}

// Steps cosmetic lines pixel by pixel; the last pixel of every line is left
// out, as the system's lines do. Runs on one row become one rectangle.
class CosmeticStepper {
 public:
  CosmeticStepper(std::vector<double> dashes, const RECT& area) : dashes_(std::move(dashes)), area_(area) {
    // Whole lengths of at least one pixel keep the phase on pixel boundaries and make sure that
    // Advance gets through every entry.
    for (double& d : dashes_) d = std::max(1.0, std::round(d));
  }

  // Pixel i of a line lies at x0 + i*sx along its major axis and at the
  // rounded position along the minor one, so that any stretch of it can be
  // reached without walking the pixels before it: only the pixels inside
  // the area are visited, however long the line is.
  void Line(double fx0, double fy0, double fx1, double fy1) {
    auto cap = [](double v) { return std::llround(std::clamp(v, -kCoordCap, kCoordCap)); };
    int64_t x0 = cap(fx0), y0 = cap(fy0), x1 = cap(fx1), y1 = cap(fy1);
    int64_t dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0);
    int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const bool xMajor = dx >= dy;
    const int64_t steps = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    // A line whose ends round to the same pixel paints nothing and leaves the dash phase alone.
    if (steps == 0) return;
    // Steps whose major coordinate lies inside the area.
    const int64_t m0 = xMajor ? x0 : y0, ms = xMajor ? sx : sy;
    const int64_t lo = xMajor ? area_.left : area_.top, hi = xMajor ? area_.right : area_.bottom;
    int64_t i0, i1;
    if (ms > 0) {
      i0 = lo - m0;
      i1 = hi - m0;
    } else {
      // Running leftwards from 50 over an area of 10..20: i0 = 50 - 19 = 31 and i1 = 50 - 10 + 1 =
      // 41, which visits pixels 19 down to 10.
      i0 = m0 - (hi - 1);
      i1 = m0 - lo + 1;
    }
    i0 = std::clamp<int64_t>(i0, 0, steps);
    i1 = std::clamp<int64_t>(i1, i0, steps);
    // Pixels before the area still use up dash length, so the pattern falls in the same place
    // whatever the bounds are. The rest of the line is counted after the loop for the next line's
    // sake.
    Advance(i0);
    for (int64_t i = i0; i < i1; ++i) {
      // Integer rounding of i * minor / steps. From (0,0) to (10,4), i = 1 gives 18 / 20 = 0 and i
      // = 2 gives 26 / 20 = 1. With capped coordinates the products stay far below the 64-bit
      // limit.
      int64_t off = (2 * i * minor + steps) / (2 * steps);
      int64_t x = xMajor ? x0 + i * sx : x0 + off * sx;
      int64_t y = xMajor ? y0 + off * sy : y0 + i * sy;
      Plot(x, y, OnDash());
      Advance(1);
    }
    Advance(steps - i1);
  }

  void Finish(std::vector<RECT>& on, std::vector<RECT>& off) {
    // The last run is still open and in neither list until it is flushed.
    Flush();
    on = std::move(on_);
    off = std::move(off_);
  }

 private:
  bool OnDash() const { return dashes_.empty() || (index_ % 2) == 0; }
  void Advance(int64_t n) {
    if (dashes_.empty() || n <= 0) return;
    double total = 0;
    for (double d : dashes_) total += d;
    // Whole rounds of the style leave the phase where it is.
    double left = std::fmod(static_cast<double>(n), total);
    while (left > 0) {
      double room = dashes_[index_] - pos_;
      if (left < room) {
        pos_ += left;
        return;
      }
      left -= room;
      pos_ = 0;
      index_ = (index_ + 1) % dashes_.size();
    }
  }
  void Plot(int64_t x, int64_t y, bool on) {
    // Line limits only the major coordinate to the area; the minor one can still fall outside.
    if (x < area_.left || x >= area_.right || y < area_.top || y >= area_.bottom) return;
    if (runOpen_ && y == runY_ && on == runOn_ && x == runX1_) {
      ++runX1_;
      return;
    }
    // Lines that run leftwards extend the open run at its left end.
    if (runOpen_ && y == runY_ && on == runOn_ && x + 1 == runX0_) {
      --runX0_;
      return;
    }
    Flush();
    runOpen_ = true;
    runY_ = y;
    runX0_ = x;
    runX1_ = x + 1;
    runOn_ = on;
  }
  void Flush() {
    if (!runOpen_) return;
    RECT r{static_cast<LONG>(runX0_), static_cast<LONG>(runY_), static_cast<LONG>(runX1_), static_cast<LONG>(runY_ + 1)};
    (runOn_ ? on_ : off_).push_back(r);
    runOpen_ = false;
  }

  std::vector<double> dashes_;
  RECT area_;
  // Phase of the pattern: the current entry and the pixels used of it. It carries over from line
  // to line, and across figures, for the life of the stepper.
  size_t index_ = 0;
  double pos_ = 0;
  bool runOpen_ = false, runOn_ = true;
  int64_t runY_ = 0, runX0_ = 0, runX1_ = 0;
  std::vector<RECT> on_, off_;
};

}  // namespace

bool FillPathRegion(const Path& path, FillMode mode, Region& out, const RECT* bounds) {
  // Cleared first, so that early returns leave an empty region and not the caller's old one.
  out.Clear();
  if (mode != FillMode::Alternate && mode != FillMode::Winding) return false;
  if (!PointsUsable(path)) return false;
  if (path.Empty()) return true;
  try {
    // A tenth of a pixel is the allowed error. Flattening comes before RenderArea, so the bounds
    // follow the drawn outline and not the control points.
    Path flat = path.Flattened(0.1);
    RECT area;
    if (!RenderArea(flat, 1, bounds, area)) return true;
    return RenderCoverage(area, [&](cairo_t* cr) {
      cairo_set_fill_rule(cr, mode == FillMode::Winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
      EmitPath(cr, flat);
      // cairo closes open figures implicitly when filling, so a figure without a Close verb is
      // filled as well.
      cairo_fill(cr);
    }, out);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool StrokePathRegion(const Path& path, const Pen& pen, Region& dashOn, Region* dashOff, const RECT* bounds) {
  dashOn.Clear();
  if (dashOff) dashOff->Clear();
  if (!PointsUsable(path) || !std::isfinite(pen.width) || !std::isfinite(pen.miterLimit)) return false;
  if (pen.style == PenStyle::Null || path.Empty()) return true;
  if (pen.style < PenStyle::Solid || pen.style > PenStyle::Alternate) return false;
  try {
    Path flat = path.Flattened(0.1);
    std::vector<double> dashes = DashesOf(pen);
    if (pen.style == PenStyle::UserStyle && dashes.empty()) return false;
    // Cosmetic pens ignore the width, caps and joins and are stepped pixel by pixel without cairo.
    if (!pen.geometric) {
      RECT area;
      if (!RenderArea(flat, 1, bounds, area)) return true;
      CosmeticStepper stepper(dashes, area);
      size_t pi = 0;
      PointD start{0, 0}, cur{0, 0};
      for (Path::Verb v : flat.Verbs()) {
        const auto& pts = flat.Points();
        switch (v) {
          case Path::Verb::Move: start = cur = pts[pi++]; break;
          case Path::Verb::Line: stepper.Line(cur.x, cur.y, pts[pi].x, pts[pi].y); cur = pts[pi++]; break;
          case Path::Verb::Bezier: pi += 3; break;
          // The closing line leaves out its last pixel, which is the figure's start and was
          // covered by its first line. If the figure already ended on its start, the closing line
          // has no length and adds nothing.
          case Path::Verb::Close: stepper.Line(cur.x, cur.y, start.x, start.y); cur = start; break;
        }
      }
      std::vector<RECT> on, off;
      stepper.Finish(on, off);
      if (!dashOn.SetRects(on.data(), on.size())) return false;
      if (dashOff) {
        if (!dashOff->SetRects(off.data(), off.size())) return false;
        // Where a line crosses its own dash, the dash wins.
        dashOff->Combine(*dashOff, dashOn, RegionOp::Diff);
      }
      return true;
    }
    double width = std::clamp(pen.width, 1.0, 1.0e5);
    double miter = std::clamp(pen.miterLimit, 1.0, 1.0e3);
    // A miter tip reaches at most width / 2 * miter from the path; the 1.5 leaves room for square
    // cap corners, at about 1.41 half widths. The 2 covers the half-pixel shift and rounding.
    // Width 4 and limit 10 give 22.
    double grow = width / 2 * std::max(miter, 1.5) + 2;
    RECT area;
    if (!RenderArea(flat, grow, bounds, area)) return true;
    auto setup = [&](cairo_t* cr) {
      // Added to the translation RenderCoverage has already made, and needed before EmitPath
      // because cairo transforms points as they are added.
      cairo_translate(cr, 0.5, 0.5);  // pens are centred on pixel centres
      cairo_set_line_width(cr, width);
      cairo_set_line_cap(cr, pen.cap == EndCap::Flat     ? CAIRO_LINE_CAP_BUTT
                             : pen.cap == EndCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                         : CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr, pen.join == LineJoin::Miter   ? CAIRO_LINE_JOIN_MITER
                              : pen.join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                            : CAIRO_LINE_JOIN_ROUND);
      cairo_set_miter_limit(cr, miter);
      EmitPath(cr, flat);
    };
    if (!RenderCoverage(area, [&](cairo_t* cr) {
          setup(cr);
          if (!dashes.empty()) cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), 0);
          cairo_stroke(cr);
        }, dashOn))
      return false;
    if (dashOff && !dashes.empty()) {
      if (!RenderCoverage(area, [&](cairo_t* cr) {
            setup(cr);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), dashes[0]);
            cairo_stroke(cr);
          }, *dashOff))
        return false;
      dashOff->Combine(*dashOff, dashOn, RegionOp::Diff);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

namespace {

RECT PaintBounds(const BitmapView& dst, const DrawContext& ctx) {
  // Coverage is computed only within the clip's bounding box; the clip itself travels on to
  // FillRegion in `ctx`. No overlap gives an empty rectangle, which the callers test for.
  RECT b{0, 0, dst.width, dst.height};
  if (ctx.clip) {
    RECT c = ctx.clip->Bounds();
    if (!IntersectRect(b, c)) b = RECT{0, 0, 0, 0};
  }
  return b;
}

}  // namespace

bool FillPath(const BitmapView& dst, const Path& path, FillMode mode, const Brush& brush, uint8_t rop,
              const DrawContext& ctx) {
  if (!dst.Valid()) return false;
  RECT b = PaintBounds(dst, ctx);
  // Nothing visible counts as success, and the path is then not examined at all.
  if (b.left >= b.right) return true;
  Region cov;
  if (!FillPathRegion(path, mode, cov, &b)) return false;
  return FillRegion(dst, cov, brush, rop, ctx);
}

bool StrokePath(const BitmapView& dst, const Path& path, const Pen& pen, const Brush& brush, uint8_t rop,
                const DrawContext& ctx) {
  if (!dst.Valid()) return false;
  RECT b = PaintBounds(dst, ctx);
  if (b.left >= b.right) return true;
  Region on, off;
  bool styled = pen.style != PenStyle::Solid && pen.style != PenStyle::InsideFrame && pen.style != PenStyle::Null;
  // The gaps are asked for only when they will be painted, which spares a second coverage pass for
  // transparent backgrounds.
  if (!StrokePathRegion(path, pen, on, styled && ctx.bkOpaque ? &off : nullptr, &b)) return false;
  if (styled && ctx.bkOpaque && !off.IsEmpty()) {
    // Gaps take the background colour and the dashes take `brush`. The two regions do not overlap,
    // so a raster operation that reads the destination, such as an XOR, is applied once to each
    // pixel.
    if (!FillRegion(dst, off, Brush::SolidColor(ctx.mono.bkColor), rop, ctx)) return false;
  }
  return FillRegion(dst, on, brush, rop, ctx);
}

}  // namespace kv::raster
