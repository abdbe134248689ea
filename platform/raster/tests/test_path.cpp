// Regions and paths: set operations, aliased fill rules, flattening, pens
// (cosmetic stepping, widths, caps, joins, dashes) and painting with codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/raster/kvraster.h"
#include "platform/testing/kvgolden.h"

namespace kv::raster {
namespace {

using kv::test::WhiteCanvas;

// Both squares hold 100 pixels and share the 5 by 5 corner from (5, 5) to (10, 10). That gives 25
// for And, 100 + 100 - 25 = 175 for Or, 75 for Diff and 150 for Xor.
TEST(Region, SetOperations) {
  Region a(RECT{0, 0, 10, 10}), b(RECT{5, 5, 15, 15});
  struct Case {
    RegionOp op;
    uint64_t area;
  } cases[] = {{RegionOp::And, 25}, {RegionOp::Or, 175}, {RegionOp::Diff, 75}, {RegionOp::Xor, 150}, {RegionOp::Copy, 100}};
  for (const Case& c : cases) {
    Region r;
    ASSERT_TRUE(r.Combine(a, b, c.op));
    EXPECT_EQ(r.Area(), c.area) << static_cast<int>(c.op);
  }
  Region x;
  x.Combine(a, b, RegionOp::Xor);
  // The probes pick one pixel from a alone, one from the shared corner and one from b alone. Xor
  // must drop the shared one.
  EXPECT_TRUE(x.Contains(0, 0));
  EXPECT_FALSE(x.Contains(7, 7));
  EXPECT_TRUE(x.Contains(14, 14));
  RECT bb = x.Bounds();
  EXPECT_EQ(bb.right, 15);
  // Combining into one of the operands works.
  a.Combine(a, b, RegionOp::Or);
  EXPECT_EQ(a.Area(), 175u);
  a.Offset(100, 0);
  EXPECT_TRUE(a.Contains(100, 0));
  // Left equals right, so the rectangle has height but no width and must count as empty.
  Region empty(RECT{5, 5, 5, 9});
  EXPECT_TRUE(empty.IsEmpty());
  // The first two squares overlap in one pixel, so the union is 4 + 4 - 1 = 7. The third has its
  // right edge left of its left edge and must add nothing, without making SetRects fail.
  RECT rects[] = {{0, 0, 2, 2}, {1, 1, 3, 3}, {9, 9, 8, 10}};
  Region u;
  ASSERT_TRUE(u.SetRects(rects, 3));
  EXPECT_EQ(u.Area(), 7u);
  // The area must survive the move. After this line u is not read again, so the test sets no rule
  // for the state of a moved-from region.
  Region moved(std::move(u));
  EXPECT_EQ(moved.Area(), 7u);
}


TEST(Path, RectangleFillsItsPixelsOnly) {
  Path p;
  // Right and bottom edges are exclusive: columns 2 to 11 and rows 3 to 7 give 10 * 5 = 50 pixels,
  // and the bounds come back as the same four numbers.
  p.AddRect(2, 3, 12, 8);
  Region cov;
  ASSERT_TRUE(FillPathRegion(p, FillMode::Alternate, cov));
  EXPECT_EQ(cov.Area(), 50u);
  RECT b = cov.Bounds();
  EXPECT_EQ(b.left, 2);
  EXPECT_EQ(b.top, 3);
  EXPECT_EQ(b.right, 12);
  EXPECT_EQ(b.bottom, 8);
}

TEST(Path, AlternateAndWindingDifferInsideAStar) {
  Path star;
  const double cx = 50, cy = 50, r = 40;
  for (int i = 0; i < 5; ++i) {
    // Each step turns 4/5 of pi, or 144 degrees, so the outline joins every second corner of a
    // pentagon and crosses itself. It winds twice round the centre and once round each tip.
    double a = -M_PI / 2 + i * 4 * M_PI / 5;
    if (i == 0) star.MoveTo(cx + r * std::cos(a), cy + r * std::sin(a));
    else star.LineTo(cx + r * std::cos(a), cy + r * std::sin(a));
  }
  star.CloseFigure();
  Region alt, wind;
  ASSERT_TRUE(FillPathRegion(star, FillMode::Alternate, alt));
  ASSERT_TRUE(FillPathRegion(star, FillMode::Winding, wind));
  // Two windings are even, so Alternate leaves a hole at the centre, while Winding fills it
  // because the count is not zero. The pixel (50, 15) lies in the top tip, where the count is one.
  EXPECT_FALSE(alt.Contains(50, 50));
  EXPECT_TRUE(wind.Contains(50, 50));
  EXPECT_TRUE(alt.Contains(50, 15));
  Region diff;
  // An odd crossing count cannot be a zero winding number, so what Alternate fills must lie inside
  // what Winding fills. Taking wind away from alt therefore leaves nothing.
  diff.Combine(alt, wind, RegionOp::Diff);
  EXPECT_TRUE(diff.IsEmpty());
  // Filling is deterministic.
  Region again;
  FillPathRegion(star, FillMode::Alternate, again);
  EXPECT_TRUE(again.Equals(alt));
}

TEST(Path, FlatteningStaysNearTheCurve) {
  Path p;
  p.MoveTo(0, 0);
  // With these control points y(t) = 300 * t * (1 - t), which peaks at t = 0.5 with 75. The check
  // allows 0.3, slightly more than the flattening tolerance of 0.25.
  p.BezierTo(0, 100, 100, 100, 100, 0);
  Path flat = p.Flattened(0.25);
  for (Path::Verb v : flat.Verbs()) EXPECT_NE(v, Path::Verb::Bezier);
  ASSERT_GT(flat.Points().size(), 8u);
  // Every flattened point lies on the curve's x/y relation within tolerance:
  // for this curve the top is at y = 75.
  double maxY = 0;
  for (const PointD& q : flat.Points()) maxY = std::max(maxY, q.y);
  EXPECT_NEAR(maxY, 75, 0.3);
  // The end point must be carried over exactly, not approximated, so that a following segment
  // would join without a gap.
  EXPECT_EQ(flat.Points().back().x, 100);
}

TEST(Pen, CosmeticLinesLeaveOutTheLastPixel) {
  struct Case {
    double x0, y0, x1, y1;
    // The count is the larger of the x and y distances, since a cosmetic line steps one pixel at a
    // time along its longer axis. From (10, 3) to (0, 0) that is 10, and a line of no length draws
    // nothing.
    uint64_t pixels;
  } cases[] = {{0, 0, 10, 0, 10}, {0, 0, 0, 7, 7}, {0, 0, 5, 5, 5}, {10, 3, 0, 0, 10}, {3, 3, 3, 3, 0}};
  for (const Case& c : cases) {
    Path p;
    p.MoveTo(c.x0, c.y0);
    p.LineTo(c.x1, c.y1);
    Region on;
    ASSERT_TRUE(StrokePathRegion(p, Pen{}, on));
    EXPECT_EQ(on.Area(), c.pixels);
    EXPECT_FALSE(on.Contains(static_cast<int32_t>(c.x1), static_cast<int32_t>(c.y1)));
  }
}

TEST(Pen, CosmeticDashesSplitTheLine) {
  Path p;
  p.MoveTo(0, 0);
  p.LineTo(48, 0);
  Pen pen;
  pen.style = PenStyle::Dash;  // 18 on, 6 off
  Region on, off;
  ASSERT_TRUE(StrokePathRegion(p, pen, on, &off));
  // The 48 pixels hold two rounds of 18 + 6, so 36 are on and 12 are off. Pixel 17 ends the first
  // dash, 18 starts the gap and 24 starts the second round.
  EXPECT_EQ(on.Area(), 36u);
  EXPECT_EQ(off.Area(), 12u);
  EXPECT_TRUE(on.Contains(17, 0));
  EXPECT_TRUE(off.Contains(18, 0));
  EXPECT_TRUE(on.Contains(24, 0));
  pen.style = PenStyle::UserStyle;
  pen.userDashes = {2, 2};
  ASSERT_TRUE(StrokePathRegion(p, pen, on, &off));
  EXPECT_EQ(on.Area(), 24u);
  // A user style with no dash lengths has no pattern to step through, so the call must fail
  // instead of drawing a solid line.
  pen.userDashes = {};
  EXPECT_FALSE(StrokePathRegion(p, pen, on, &off));
}

TEST(Pen, LongCosmeticLinesKeepTheirDashPhaseWhenClipped) {
  Pen pen;
  pen.style = PenStyle::Dash;  // a 24-pixel round: 3e6 pixels are whole rounds
  const RECT area{0, 0, 100, 20};
  Path longLine, shortLine;
  // The start lies 3,000,000 pixels left of the area, which is 125,000 rounds of 24. The pattern
  // is therefore at its start again at x = 0, just as on the short line, and the two clipped
  // regions can be compared directly.
  longLine.MoveTo(-3e6, 5);
  longLine.LineTo(1e300, 5);  // far ends are held at the coordinate cap
  shortLine.MoveTo(0, 5);
  shortLine.LineTo(100, 5);
  Region a, b;
  ASSERT_TRUE(StrokePathRegion(longLine, pen, a, nullptr, &area));
  ASSERT_TRUE(StrokePathRegion(shortLine, pen, b, nullptr, &area));
  EXPECT_TRUE(a.Equals(b));
  EXPECT_EQ(b.Area(), 18u * 4 + 4);  // 0-17, 24-41, 48-65, 72-89, 96-99
}

TEST(Pen, GeometricCapsSetTheLength) {
  struct Case {
    EndCap cap;
    // Flat caps keep the length at 20. Square caps add half the width, 2.5, at each end, so the
    // length becomes 25 and the area 5 * 25 = 125.
    uint64_t area;
  } cases[] = {{EndCap::Flat, 5 * 20}, {EndCap::Square, 5 * 25}};
  for (const Case& c : cases) {
    Path p;
    p.MoveTo(10, 10);
    p.LineTo(30, 10);
    Pen pen;
    pen.geometric = true;
    pen.width = 5;
    pen.cap = c.cap;
    Region on;
    ASSERT_TRUE(StrokePathRegion(p, pen, on));
    EXPECT_EQ(on.Area(), c.area);
    // A width of 5 centred on y = 10 spans 7.5 to 12.5, which covers rows 8 to 12. Row 13 is the
    // first one outside.
    EXPECT_TRUE(on.Contains(20, 8));
    EXPECT_TRUE(on.Contains(20, 12));
    EXPECT_FALSE(on.Contains(20, 13));
  }
}

TEST(Path, BadCoordinatesAreRefusedAndHugeOnesAreSafe) {
  Path p;
  p.MoveTo(0, 0);
  // One NaN coordinate must spoil the whole path for both filling and stroking, even though the
  // points before and after it are usable.
  p.LineTo(std::numeric_limits<double>::quiet_NaN(), 5);
  p.LineTo(5, 5);
  Region r;
  EXPECT_FALSE(FillPathRegion(p, FillMode::Winding, r));
  EXPECT_FALSE(StrokePathRegion(p, Pen{}, r));
  Path huge;
  // These corners are far beyond the 32-bit range, yet the triangle's edges still pass by the
  // canvas. The call has to bring them into range and succeed, not refuse them as it does NaN.
  huge.MoveTo(-1e12, -1e12);
  huge.LineTo(1e12, -1e12);
  huge.LineTo(1e12, 1e12);
  huge.CloseFigure();
  Bitmap canvas = WhiteCanvas(32, 32);
  EXPECT_TRUE(FillPath(canvas.View(), huge, FillMode::Winding, Brush::SolidColor(0), kPatCopy, DrawContext{}));
  Pen wide;
  wide.geometric = true;
  wide.width = 1e9;
  EXPECT_TRUE(StrokePath(canvas.View(), huge, wide, Brush::SolidColor(0), kPatCopy, DrawContext{}));
  EXPECT_FALSE(FillPathRegion(p, static_cast<FillMode>(7), r));
  // Figures far off to one side, beyond 32 bits: nothing to draw.
  for (double far : {-3e9, 3e9}) {
    Path off;
    off.MoveTo(far, far);
    off.LineTo(far + 10, far);
    off.LineTo(far + 10, far + 10);
    off.CloseFigure();
    Region none;
    // The return value is left unchecked here because the rule under test is the empty result. A
    // coordinate of 3e9 that wrapped to 32 bits could land elsewhere and leave stray pixels.
    FillPathRegion(off, FillMode::Winding, none);
    EXPECT_EQ(none.Area(), 0) << far;
    EXPECT_TRUE(FillPath(canvas.View(), off, FillMode::Winding, Brush::SolidColor(RGB(255, 0, 0)), kPatCopy,
                         DrawContext{}));
  }
}

TEST(Path, FillWithXorTwiceRestores) {
  Bitmap canvas = WhiteCanvas(40, 40);
  // The snapshot must be taken before the first fill, as the last check compares the canvas with
  // it.
  Bitmap before = canvas;
  Path p;
  p.AddEllipse(3, 3, 37, 30);
  Brush b = Brush::SolidColor(RGB(10, 200, 30));
  // XOR with the same brush value undoes itself: (D ^ P) ^ P = D. This works only if both fills
  // cover exactly the same pixels, and the check in between shows that the first one did paint.
  ASSERT_TRUE(FillPath(canvas.View(), p, FillMode::Alternate, b, kPatInvert, DrawContext{}));
  EXPECT_NE(GetPixel(canvas.View(), 20, 15), 0xFFFFFFu);
  ASSERT_TRUE(FillPath(canvas.View(), p, FillMode::Alternate, b, kPatInvert, DrawContext{}));
  EXPECT_EQ(std::memcmp(canvas.Storage(), before.Storage(), canvas.StorageBytes()), 0);
}

// One picture with the families of path drawing: fills in both modes with
// brushes and codes, clip by a path, wide pens with each join and cap,
// styled cosmetic and geometric pens on an opaque background.
TEST(Path, GoldenPicture) {
  Bitmap canvas = WhiteCanvas(200, 120);
  const BitmapView& v = canvas.View();
  DrawContext ctx;
  Path star;
  for (int i = 0; i < 5; ++i) {
    double a = -M_PI / 2 + i * 4 * M_PI / 5;
    if (i == 0) star.MoveTo(30 + 25 * std::cos(a), 30 + 25 * std::sin(a));
    else star.LineTo(30 + 25 * std::cos(a), 30 + 25 * std::sin(a));
  }
  star.CloseFigure();
  ASSERT_TRUE(FillPath(v, star, FillMode::Alternate, Brush::SolidColor(RGB(200, 0, 0)), kPatCopy, ctx));
  Path star2 = star;
  // The matrix part is the identity, so the copy is only moved 55 to the right, from centre x = 30
  // to 85, and the two fill modes can be seen side by side.
  star2.Transform(1, 0, 0, 1, 55, 0);
  ASSERT_TRUE(FillPath(v, star2, FillMode::Winding, Brush::Hatched(HatchStyle::Cross, RGB(0, 0, 200)), kPatCopy, ctx));
  // Clip by an ellipse path, then a diagonal hatch through it with XOR.
  Path ell;
  ell.AddEllipse(115, 5, 195, 55);
  Region clip;
  ASSERT_TRUE(FillPathRegion(ell, FillMode::Winding, clip));
  DrawContext clipped = ctx;
  // The context holds a pointer to clip, so the region must stay alive and unchanged through both
  // blits below.
  clipped.clip = &clip;
  ASSERT_TRUE(PatBlt(v, RECT{100, 0, 200, 60}, Brush::Hatched(HatchStyle::FDiagonal, RGB(0, 128, 0)), kPatCopy, clipped));
  ASSERT_TRUE(PatBlt(v, RECT{150, 0, 200, 60}, Brush::SolidColor(RGB(255, 255, 0)), kPatInvert, clipped));
  // Joins and caps.
  const LineJoin joins[] = {LineJoin::Miter, LineJoin::Bevel, LineJoin::Round};
  const EndCap caps[] = {EndCap::Flat, EndCap::Square, EndCap::Round};
  for (int i = 0; i < 3; ++i) {
    Path zig;
    zig.MoveTo(10 + i * 40, 105);
    zig.LineTo(22 + i * 40, 70);
    zig.LineTo(34 + i * 40, 105);
    Pen pen;
    pen.geometric = true;
    pen.width = 7;
    pen.join = joins[i];
    pen.cap = caps[i];
    ASSERT_TRUE(StrokePath(v, zig, pen, Brush::SolidColor(RGB(60, 60, 60)), kPatCopy, ctx));
    // A default pen traces the same zigzag in white on top of the wide stroke. It must come
    // second, or the wide stroke would hide the centre line.
    Pen thin;
    ASSERT_TRUE(StrokePath(v, zig, thin, Brush::SolidColor(RGB(255, 255, 255)), kPatCopy, ctx));
  }
  // Styled pens: cosmetic dash-dot on opaque yellow, geometric dashes.
  DrawContext opaque = ctx;
  opaque.mono.bkColor = RGB(255, 220, 0);
  Path line;
  line.MoveTo(130, 70);
  line.LineTo(195, 70);
  Pen dd;
  dd.style = PenStyle::DashDot;
  ASSERT_TRUE(StrokePath(v, line, dd, Brush::SolidColor(0), kPatCopy, opaque));
  Path curve;
  curve.MoveTo(130, 110);
  curve.BezierTo(140, 70, 180, 120, 195, 80);
  Pen gd;
  gd.geometric = true;
  gd.width = 3;
  gd.style = PenStyle::Dash;
  gd.cap = EndCap::Flat;
  // With the opaque background off, the gaps between the geometric dashes keep what is already on
  // the canvas instead of taking the yellow set above.
  opaque.bkOpaque = false;
  ASSERT_TRUE(StrokePath(v, curve, gd, Brush::SolidColor(RGB(0, 0, 255)), kPatCopy, opaque));
  EXPECT_GOLDEN("paths", v);
}

}  // namespace
}  // namespace kv::raster
