// Paths in page coordinates (moves, lines, curves, rectangles, ellipses,
// arcs and spans) and their painting: stroke, fill and a single pixel, with
// the page transform's maps, the drawing context, brush and pen they use.
#include "outside/raster_engine/rast_page.h"

#include <cmath>

namespace kvrast {

// Path points are pixel corners: map pixel squares onto pixel squares.
Affine CornerMap(const Page& p) {
  // The linear part takes the page scale, while the offsets m[4] and m[5] are used as they are,
  // already in engine pixels.
  double s = p.scale;
  Affine t{p.m[0] * s, p.m[1] * s, p.m[2] * s, p.m[3] * s, double(p.m[4]), double(p.m[5])};
  // Half a pixel is taken off before the turn and put back after it, so a mirrored or rotated
  // pixel square still covers whole pixels. With m[0] = -1 and m[2] = 0 the shift is 0.5 + 0.5 =
  // 1: the corners 0 and 1 land on 1 and 0 instead of 0 and -1. For the identity it is 0, at every
  // scale, because the unscaled matrix is used.
  t.e += 0.5 - 0.5 * (p.m[0] + p.m[2]);
  t.f += 0.5 - 0.5 * (p.m[1] + p.m[3]);
  return t;
}
// Pen points are pixel centres.
Affine CentreMap(const Page& p) {
  double s = p.scale;
  return Affine{p.m[0] * s, p.m[1] * s, p.m[2] * s, p.m[3] * s, double(p.m[4]), double(p.m[5])};
}
// Works on a copy, so the page's own path stays in page coordinates. y0 is taken off the rows;
// with 0 the result is in engine coordinates, which is what recorded operations and clips store.
r::Path Mapped(const r::Path& in, const Affine& t, int32_t y0) {
  r::Path out = in;
  out.Transform(t.a, t.b, t.c, t.d, t.e, t.f - y0);
  return out;
}
void MapPoint(const Affine& t, double x, double y, double& ox, double& oy) {
  ox = t.a * x + t.c * y + t.e;
  oy = t.b * x + t.d * y + t.f;
}

// The drawing context of an operation painted into `band`, whose first row
// is engine row y0.
r::DrawContext Context(const State& st, const r::BitmapView& band, int32_t y0, r::Region& clipStore) {
  r::DrawContext ctx;
  ctx.mono.textColor = st.fore;
  ctx.mono.bkColor = st.back;
  ctx.bkOpaque = true;
  if (st.clip) {
    // This has to be a copy: Rows returns the clip's cached region, which states share and which
    // must stay in engine coordinates when the copy is shifted to band rows.
    clipStore = st.clip->Rows(y0, band.height);
    clipStore.Offset(0, -y0);
    ctx.clip = &clipStore;
  }
  return ctx;
}

// A patterned brush refers to the view of the state's bitmap, so the state must outlive the brush.
// Recorded operations ensure this by capturing their own State.
r::Brush BrushOf(const State& st) {
  if (st.pattern && !st.pattern->Empty()) {
    r::Brush b = r::Brush::Patterned(&st.pattern->View());
    return b;
  }
  return r::Brush::SolidColor(st.fore);
}

// The keep flag serves once: the first use clears it and leaves the path, the next use clears the
// path.
void ConsumePath(Page& p) {
  if (p.keepPath) {
    p.keepPath = false;
    return;
  }
  p.path.Clear();
}

// A pen's width and its dashes are lengths on the page: the scale maps them
// as it maps the coordinates. A pen never gets thinner than one pixel.
r::Pen PenOf(const State& st, double scale) {
  r::Pen pen;
  const double width = st.width * scale;
  // A width of 3 at scale 0.25 gives 0.75 and so a plain one-pixel pen; a width of 1 at scale 2
  // gives a geometric pen two pixels wide.
  pen.geometric = width > 1;
  pen.width = pen.geometric ? width : 1;
  pen.cap = st.cap == 0 ? r::EndCap::Flat : st.cap == 2 ? r::EndCap::Square : r::EndCap::Round;
  pen.join = st.join == 1 ? r::LineJoin::Bevel : st.join == 2 ? r::LineJoin::Miter : r::LineJoin::Round;
  pen.miterLimit = st.miter > 0 ? st.miter : 10;
  if (!st.dashes.empty()) {
    pen.style = r::PenStyle::UserStyle;
    // Each dash keeps at least one pixel, so a small scale cannot shrink an element of the pattern
    // to nothing.
    for (double d : st.dashes) pen.userDashes.push_back(std::max(1.0, d * scale));
  }
  return pen;
}

}  // namespace kvrast

using namespace kvrast;
namespace r = kv::raster;

extern "C" {

DWORD RastDiscardPath(RastPage page) {
  Log("1200");
  P(page)->path.Clear();
  // Without this a pending keep request would carry over to the next path.
  P(page)->keepPath = false;
  // The work is done before Result is asked, so a call made to fail by its ordinal has still
  // changed the page.
  return Result(1200);
}
DWORD RastMoveTo(LONG x, LONG y, RastPage page) {
  Log(Fmt("1201 %d %d", x, y));
  P(page)->path.MoveTo(x, y);
  return Result(1201);
}
DWORD RastMoveTo16(SHORT x, SHORT y, RastPage page) {
  Log(Fmt("1212 %d %d", x, y));
  P(page)->path.MoveTo(x, y);
  return Result(1212);
}
// Lines and curves need a current point. With an empty path, or after a closed figure, a new
// figure starts at the point given, so nothing is joined to the figure just closed. Empty is
// tested first because back() needs at least one verb.
static void EnsureFigure(Page& p, double x, double y) {
  if (p.path.Empty() || p.path.Verbs().back() == r::Path::Verb::Close) p.path.MoveTo(x, y);
}
extern "C++" {
// Templates cannot have C linkage, hence the extern "C++" around them. With n = 0 the path is left
// as it was.
template <typename Point>
static DWORD AddLines(DWORD ordinal, const Point* pts, DWORD n, RastPage page) {
  std::string s = Fmt("%u %u", ordinal, n);
  // Each point is formatted on its own, so a long list is not cut at the size of Fmt's buffer.
  for (DWORD i = 0; i < n; ++i) s += Fmt(" %d,%d", int(pts[i].x), int(pts[i].y));
  Log(s);
  Page& p = *P(page);
  for (DWORD i = 0; i < n; ++i) {
    if (i == 0) EnsureFigure(p, pts[0].x, pts[0].y);
    p.path.LineTo(pts[i].x, pts[i].y);
  }
  return Result(ordinal);
}
}  // extern "C++"
DWORD RastLineTo(const POINT* pts, DWORD n, RastPage page) { return AddLines(1202, pts, n, page); }
DWORD RastLineTo16(const RastPoint16* pts, DWORD n, RastPage page) { return AddLines(1213, pts, n, page); }
extern "C++" {
template <typename Point>
static DWORD AddBezier(DWORD ordinal, const Point* q, RastPage page) {
  Log(Fmt("%u %d,%d %d,%d %d,%d", ordinal, int(q[0].x), int(q[0].y), int(q[1].x), int(q[1].y), int(q[2].x),
          int(q[2].y)));
  Page& p = *P(page);
  // When no figure is open the curve starts at its own first control point.
  EnsureFigure(p, q[0].x, q[0].y);
  p.path.BezierTo(q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y);
  return Result(ordinal);
}
}  // extern "C++"
DWORD RastBezierTo(const POINT* q, RastPage page) { return AddBezier(1204, q, page); }
DWORD RastBezierTo16(const RastPoint16* q, RastPage page) { return AddBezier(1214, q, page); }
DWORD RastCloseFigure(RastPage page) {
  Log("1205");
  if (!P(page)->path.Empty()) P(page)->path.CloseFigure();
  return Result(1205);
}
DWORD RastRect(LONG l, LONG t, LONG w, LONG h, RastPage page) {
  Log(Fmt("1206 %d %d %d %d", l, t, w, h));
  // The sums are made in doubles, as l + w may not fit 32 bits. The edges are pixel corners: l =
  // 10 and w = 5 give edges 10 and 15, which a fill takes as pixels 10 to 14.
  P(page)->path.AddRect(l, t, double(l) + w, double(t) + h);
  return Result(1206);
}
DWORD RastRoundRect(LONG l, LONG t, LONG w, LONG h, LONG rx, LONG ry, RastPage page) {
  Log(Fmt("1207 %d %d %d %d %d %d", l, t, w, h, rx, ry));
  r::Path& path = P(page)->path;
  double L = l, T = t, R = double(l) + w, B = double(t) + h, x = rx, y = ry;
  // The usual control point distance, as a share of the radius, for drawing a quarter of an
  // ellipse as one cubic curve. rx and ry are radii, not diameters.
  const double k = 0.5523;
  path.MoveTo(L + x, T);
  path.LineTo(R - x, T);
  path.BezierTo(R - x + k * x, T, R, T + y - k * y, R, T + y);
  path.LineTo(R, B - y);
  path.BezierTo(R, B - y + k * y, R - x + k * x, B, R - x, B);
  path.LineTo(L + x, B);
  path.BezierTo(L + x - k * x, B, L, B - y + k * y, L, B - y);
  path.LineTo(L, T + y);
  path.BezierTo(L, T + y - k * y, L + x - k * x, T, L + x, T);
  path.CloseFigure();
  return Result(1207);
}
// Arcs of the ellipse in the box p0-p1 from the direction of p2 to that of
// p3, counter-clockwise; kind 0 arc, 1 chord, 2 pie.
static void AddArc(r::Path& path, const POINT* q, int kind) {
  // In doubles: the points may lie anywhere in 32 bits.
  const double x0 = q[0].x, y0 = q[0].y, x1 = q[1].x, y1 = q[1].y;
  double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
  double rx = std::abs(x1 - x0) / 2.0, ry = std::abs(y1 - y0) / 2.0;
  if (rx == 0 || ry == 0) return;
  // Dividing by the radii gives the ellipse's parameter for the direction, not its plain angle;
  // the minus sign turns y, which grows downwards, so that angles grow counter-clockwise.
  double a0 = std::atan2(-(q[2].y - cy) / ry, (q[2].x - cx) / rx);
  double a1 = std::atan2(-(q[3].y - cy) / ry, (q[3].x - cx) / rx);
  // The end must lie after the start. Equal directions therefore give the whole ellipse.
  if (a1 <= a0) a1 += 2 * M_PI;
  // One step for about two pixels of arc: a full circle of radius 100 takes 314 steps.
  const int steps = int(std::clamp((a1 - a0) * std::max(rx, ry) / 2, 8.0, 4096.0));
  if (kind == 2) path.MoveTo(cx, cy);
  for (int i = 0; i <= steps; ++i) {
    double a = a0 + (a1 - a0) * i / steps;
    double x = cx + rx * std::cos(a), y = cy - ry * std::sin(a);
    // A pie has already started at the centre, so its first arc point is joined by a line; an arc
    // or chord starts a new figure here.
    if (i == 0 && kind != 2) path.MoveTo(x, y); else path.LineTo(x, y);
  }
  if (kind != 0) path.CloseFigure();
}
DWORD RastArc(const POINT* q, RastPage page) {
  // The log reads q[4], so the caller must pass five points, although AddArc uses only the first
  // four.
  Log(Fmt("1203 %d,%d %d,%d %d,%d %d,%d %d,%d", q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y, q[3].x, q[3].y, q[4].x, q[4].y));
  AddArc(P(page)->path, q, 0);
  return Result(1203);
}
DWORD RastEllipse(const POINT* q, RastPage page) {
  Log(Fmt("1208 %d,%d %d,%d", q[0].x, q[0].y, q[1].x, q[1].y));
  P(page)->path.AddEllipse(q[0].x, q[0].y, q[1].x, q[1].y);
  return Result(1208);
}
DWORD RastChord(const POINT* q, RastPage page) {
  Log(Fmt("1209 %d,%d %d,%d %d,%d %d,%d %d,%d", q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y, q[3].x, q[3].y, q[4].x, q[4].y));
  AddArc(P(page)->path, q, 1);
  return Result(1209);
}
DWORD RastPie(const POINT* q, RastPage page) {
  Log(Fmt("1210 %d,%d %d,%d %d,%d %d,%d %d,%d", q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y, q[3].x, q[3].y, q[4].x, q[4].y));
  AddArc(P(page)->path, q, 2);
  return Result(1210);
}
// A span {start x, end x} on a row is a line of those pixels.
extern "C++" {
template <typename T>
static DWORD AddSpans(DWORD ordinal, const T* v, LONG row, DWORD n, RastPage page) {
  std::string s = Fmt("%u %d %u", ordinal, row, n);
  for (DWORD i = 0; i < n; ++i) s += Fmt(" %d-%d", int(v[2 * i]), int(v[2 * i + 1]));
  Log(s);
  for (DWORD i = 0; i < n; ++i) {
    P(page)->path.MoveTo(v[2 * i], row);
    // The end pixel belongs to the span, so 3-5 becomes a line from 3 to 6. The addition is in
    // doubles to avoid overflow at the largest end. v holds 2 * n values.
    P(page)->path.LineTo(double(v[2 * i + 1]) + 1, row);
  }
  return Result(ordinal);
}
}  // extern "C++"
DWORD RastSpans(const LONG* v, LONG row, DWORD n, RastPage page) { return AddSpans(1211, v, row, n, page); }
DWORD RastSpans16(const SHORT* v, LONG row, DWORD n, RastPage page) { return AddSpans(1215, v, row, n, page); }
DWORD RastStroke(RastPage page) {
  Log("1300");
  Page& p = *P(page);
  if (!p.path.Empty()) {
    // Path, state and scale are captured now, because painting waits until Render and later calls
    // may change the page before then. Scale is captured apart, as it is not part of State.
    auto path = std::make_shared<r::Path>(Mapped(p.path, CentreMap(p), 0));
    State st = p.st;
    const double scale = p.scale;
    AddOp(p, [path, st, scale](const r::BitmapView& band, int32_t y0) {
      r::Region clip;
      r::DrawContext ctx = Context(st, band, y0, clip);
      // The operation runs once for every unit of the band, so the shared path stays in engine
      // rows and a copy is shifted: with y0 = 128, engine row 130 becomes row 2.
      r::Path local = *path;
      local.Transform(1, 0, 0, 1, 0, -y0);
      r::Pen pen = PenOf(st, scale);
      PaintWithBrush(st, [&](const r::Brush& brush, uint8_t rop) { r::StrokePath(band, local, pen, brush, rop, ctx); });
    });
  }
  // Runs for an empty path too, so a keep request is used up even when nothing is painted.
  ConsumePath(p);
  return Result(1300);
}
DWORD RastFill(DWORD mode, RastPage page) {
  Log(Fmt("1301 %u", mode));
  Page& p = *P(page);
  if (!p.path.Empty()) {
    // A fill covers areas between pixel corners, so it takes CornerMap where a stroke takes
    // CentreMap.
    auto path = std::make_shared<r::Path>(Mapped(p.path, CornerMap(p), 0));
    State st = p.st;
    r::FillMode fm = mode == 1 ? r::FillMode::Winding : r::FillMode::Alternate;
    AddOp(p, [path, st, fm](const r::BitmapView& band, int32_t y0) {
      r::Region clip;
      r::DrawContext ctx = Context(st, band, y0, clip);
      r::Path local = *path;
      local.Transform(1, 0, 0, 1, 0, -y0);
      PaintWithBrush(st, [&](const r::Brush& brush, uint8_t rop) { r::FillPath(band, local, fm, brush, rop, ctx); });
    });
  }
  ConsumePath(p);
  return Result(1301);
}
DWORD RastSetPixel(LONG x, LONG y, RastPage page) {
  Log(Fmt("1302 %d %d", x, y));
  Page& p = *P(page);
  double ex, ey;
  MapPoint(CentreMap(p), x, y, ex, ey);
  // A pixel far off the page draws nothing (and its band rows stay in 32 bits).
  constexpr double kFar = 1 << 30;
  if (!(ex > -kFar && ex < kFar && ey > -kFar && ey < kFar)) return Result(1302);
  State st = p.st;
  int32_t px = int32_t(std::lround(ex)), py = int32_t(std::lround(ey));
  AddOp(p, [px, py, st](const r::BitmapView& band, int32_t y0) {
    r::Region clip;
    r::DrawContext ctx = Context(st, band, y0, clip);
    // The rectangle excludes its right and bottom edges, so this is one pixel. Its row falls
    // outside the band in units that do not hold the pixel.
    RECT rc{px, py - y0, px + 1, py - y0 + 1};
    // The pixel takes the foreground colour even when a pattern is set, but still follows the
    // state's raster operation.
    r::Brush b = r::Brush::SolidColor(st.fore);
    r::PatBlt(band, rc, b, st.rop, ctx);
  });
  return Result(1302);
}
DWORD RastKeepPath(RastPage page) {
  Log("1602");
  // Set before a drawing or clip to use the same path again: keep, fill, stroke paints both from
  // one path, and the stroke then clears it.
  P(page)->keepPath = true;
  return Result(1602);
}

}  // extern "C"
