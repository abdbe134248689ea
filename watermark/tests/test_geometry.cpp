// Geometry of the watermark preview: fitting, anchors, the mark's box, the
// drags with their limits and snapping, and the conversions to the record.
#include <gtest/gtest.h>

#include <cmath>

#include "watermark/geometry.h"

namespace {

using namespace kv::mark;

TEST(MarkGeometry, PaperAndPrintableFit) {
  // A portrait paper in a landscape control is fitted by its height.
  RECT paper = WmFitPaper(200, 100, 2100, 2970);
  EXPECT_EQ(paper.bottom - paper.top, 92);
  EXPECT_EQ(paper.right - paper.left, (100 * 1000 - 8000) / 1414);
  EXPECT_EQ(paper.top, 4);
  // A landscape paper in a tall control by its width.
  RECT wide = WmFitPaper(100, 200, 2970, 2100);
  EXPECT_EQ(wide.right - wide.left, 92);
  RECT printable = WmPrintableRect(RECT{0, 0, 100, 200}, 1000, 2000, 100, 200, 100, 200);
  EXPECT_EQ(printable.left, 10);
  EXPECT_EQ(printable.top, 20);
  EXPECT_EQ(printable.right, 90);
  EXPECT_EQ(printable.bottom, 180);
  RECT same = WmPrintableRect(RECT{1, 2, 3, 4}, 0, 100, 5, 5, 5, 5);
  EXPECT_EQ(same.right, 3);
  RECT zero = WmFitPaper(0, 0, 0, 0);  // no control and no paper: no crash
  (void)zero;
}

TEST(MarkGeometry, AnchorsAndCodes) {
  POINT a[9];
  WmBuildAnchors(RECT{10, 20, 110, 220}, a);
  EXPECT_EQ(a[0].x, 10);
  EXPECT_EQ(a[4].x, 60);
  EXPECT_EQ(a[4].y, 120);
  EXPECT_EQ(a[8].y, 220);
  const int plain[9] = {4, 0, 1, 2, 3, 5, 6, 7, 8};
  const int mirrored[9] = {4, 2, 1, 0, 5, 3, 8, 7, 6};
  for (int code = 0; code < 9; ++code) {
    EXPECT_EQ(AnchorOfCode(code, false), plain[code]);
    EXPECT_EQ(AnchorOfCode(code, true), mirrored[code]);
    EXPECT_EQ(CodeOfAnchor(AnchorOfCode(code, true), true), code);
  }
  EXPECT_EQ(AnchorOfCode(9, false), -1);
  int sx, sy;
  AnchorSigns(0, &sx, &sy);
  EXPECT_EQ(sx, 1);
  EXPECT_EQ(sy, 1);
  AnchorSigns(8, &sx, &sy);
  EXPECT_EQ(sx, -1);
  EXPECT_EQ(sy, -1);
}

TEST(MarkGeometry, BitmapBoxFollowsTheLongerSide) {
  SIZE wide = WmBitmapBox(200, 50, 300, 100);
  EXPECT_EQ(wide.cx, 100);
  EXPECT_EQ(wide.cy, 33);
  SIZE tall = WmBitmapBox(200, 50, 100, 300);
  EXPECT_EQ(tall.cy, 100);
  EXPECT_EQ(tall.cx, 100 * 100 / 300);
  SIZE none = WmBitmapBox(200, 50, 0, 300);
  EXPECT_EQ(none.cx, 0);
}

TEST(MarkGeometry, MovingStopsTheCentreOnTheEdge) {
  const RECT printable{10, 10, 110, 110};
  MarkPolygon s = WmBoxPolygon(POINT{60, 60}, SIZE{20, 10});
  MarkPolygon m = WmMoveMark(s, printable, 100, 5);
  EXPECT_EQ(m.pt[4].x, 110);
  EXPECT_EQ(m.pt[4].y, 65);  // the other axis still follows
  EXPECT_EQ(m.pt[1].x - m.pt[0].x, 20);
  MarkPolygon left = WmMoveMark(s, printable, -200, -200);
  EXPECT_EQ(left.pt[4].x, 10);
  EXPECT_EQ(left.pt[4].y, 10);
}

TEST(MarkGeometry, RotationSweepsNormalisesAndSnaps) {
  // A quarter turn clockwise on the screen (y down) is positive.
  double d = WmRotationDelta(POINT{0, 0}, POINT{10, 0}, POINT{0, 10}, false);
  EXPECT_NEAR(d, kPi / 2, 1e-12);
  EXPECT_NEAR(WmRotationDelta(POINT{0, 0}, POINT{10, 0}, POINT{0, 10}, true), -kPi / 2, 1e-12);
  EXPECT_EQ(WmRotationDelta(POINT{0, 0}, POINT{0, 0}, POINT{0, 10}, false), 0);
  EXPECT_NEAR(NormalizeAngle(3 * kPi / 2), -kPi / 2, 1e-12);
  EXPECT_NEAR(NormalizeAngle(-kPi), -kPi, 1e-12);
  EXPECT_NEAR(NormalizeAngle(kPi), kPi, 1e-12);
  EXPECT_EQ(NormalizeAngle(std::nan("")), 0);
  // 89.5 degrees snaps to a right angle; -89.5 does not.
  EXPECT_EQ(SnapAngle(89.5 * kDegree), kPi / 2);
  EXPECT_EQ(RoundedDegrees(SnapAngle(89.5 * kDegree)), 90);
  EXPECT_NEAR(SnapAngle(-89.5 * kDegree), -89.5 * kDegree, 1e-12);
  EXPECT_EQ(SnapAngle(0.5 * kDegree), 0);
  EXPECT_EQ(SnapAngle(179.5 * kDegree), kPi);
  EXPECT_EQ(RoundedDegrees(29.5 * kDegree), 30);
  EXPECT_EQ(RoundedDegrees(29.4 * kDegree), 29);
}

TEST(MarkGeometry, OutlineAndHandlesTurnWithTheMark) {
  MarkPolygon p = WmBuildMarkPolygon(POINT{100, 100}, 40, 20, kPi / 2, false);
  // A quarter turn carries the top left corner (-20, -10) to (10, -20).
  EXPECT_EQ(p.pt[0].x, 110);
  EXPECT_EQ(p.pt[0].y, 80);
  MarkPolygon m = WmBuildMarkPolygon(POINT{100, 100}, 40, 20, kPi / 2, true);
  EXPECT_EQ(m.pt[0].x, 90);
  POINT sq[4][4];
  MarkPolygon flat = WmBuildMarkPolygon(POINT{100, 100}, 40, 20, 0, false);
  WmHandleSquares(flat, 0, false, sq);
  // Handle 0 is the top right corner, a 10 x 10 square around it.
  EXPECT_EQ(sq[0][0].x, 115);
  EXPECT_EQ(sq[0][0].y, 85);
  EXPECT_EQ(sq[0][2].x, 125);
  EXPECT_EQ(sq[0][2].y, 95);
}

TEST(MarkGeometry, ResizeBounds) {
  MarkPolygon s = WmBoxPolygon(POINT{100, 100}, SIZE{40, 20});
  // Dragging the top right handle outwards by 10 widens by 20.
  ResizeResult grow = WmResizeMark(s, 0, 0, false, false, SIZE{40, 20}, 20, 10, 0, 100);
  EXPECT_EQ(grow.box.cx, 60);
  EXPECT_EQ(grow.box.cy, 30);
  EXPECT_NEAR(grow.size, 30, 1e-9);
  ResizeResult tiny = WmResizeMark(s, 0, 0, false, false, SIZE{40, 20}, 20, -19, 0, 100);
  EXPECT_EQ(tiny.size, 5);
  ResizeResult huge = WmResizeMark(s, 0, 0, false, false, SIZE{40, 20}, 20, 1000, 0, 100);
  EXPECT_EQ(huge.size, 100);
  ResizeResult degenerate = WmResizeMark(s, 0, 0, false, false, SIZE{0, 0}, 20, 10, 0, 100);
  EXPECT_EQ(degenerate.size, 20);
}

TEST(MarkGeometry, RecordRectangleRoundTrip) {
  const RECT printable{10, 10, 210, 110};
  const LONG rect[4] = {2500, 2500, 7500, 7500};
  POINT c = WmCentreFromRect(printable, rect, false);
  EXPECT_EQ(c.x, 110);
  EXPECT_EQ(c.y, 60);
  // The mirrored centre lies opposite; unmirroring gives the same rectangle.
  const LONG off[4] = {1000, 2500, 3000, 7500};
  POINT mc = WmCentreFromRect(printable, off, true);
  POINT pc = WmCentreFromRect(printable, off, false);
  EXPECT_EQ(mc.x, 2 * (10 + 100) - pc.x);
  SIZE box = WmBitmapBoxFromRect(printable, rect);
  EXPECT_EQ(box.cx, 100);
  EXPECT_EQ(box.cy, 50);
  MarkPolygon poly = WmBoxPolygon(c, box);
  LONG back[4];
  WmRectFromBox(printable, WmOutlineBounds(poly), back);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i], rect[i]) << i;
  EXPECT_EQ(WmStoredSize(printable, rect), 50);
  EXPECT_NEAR(WmBitmapSizeFromRect(printable, rect), 100 / std::sqrt(200.0 * 200 + 100 * 100) * 100, 1e-9);
}

TEST(MarkGeometry, DefaultBitmapRectangle) {
  // A square image on a printable area twice as high as wide.
  LONG r[4];
  WmDefaultBitmapRect(1000, 2000, 0, 0, 0, 0, 64, 64, r);
  EXPECT_EQ(r[0], 2500);
  EXPECT_EQ(r[1], 3750);
  EXPECT_EQ(r[2], 7500);
  EXPECT_EQ(r[3], 6250);
  WmDefaultBitmapRect(1000, 2000, 0, 0, 0, 0, 0, 64, r);
  EXPECT_EQ(r[2], 0);
}

}  // namespace
