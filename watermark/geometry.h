// Geometry of the watermark preview: the paper and printable area fitted
// into the preview control, the anchors, the mark's box, outline and corner
// handles, the three drags, and the conversions to and from the record's
// rectangle (1/10000 of the printable area) and size (percent).
#pragma once

#include <windows.h>

#include <cmath>

#include "watermark/mark_internal.h"

namespace kv::mark {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = 0.017453292519943295;

// Paper rectangle fitted into a control of w x h pixels.
RECT WmFitPaper(int w, int h, LONG paperWidth, LONG paperHeight);
// Printable rectangle inside the fitted paper.
RECT WmPrintableRect(const RECT& paper, LONG paperWidth, LONG paperHeight, LONG left, LONG top, LONG right,
                     LONG bottom);
// The nine anchors, index 3 x row + column.
void WmBuildAnchors(const RECT& printable, POINT anchors[9]);
// Anchor of a position code (-1 for 9, custom), and back.
int AnchorOfCode(int code, bool mirror);
int CodeOfAnchor(int anchor, bool mirror);
// Direction of the half extents for an anchor: +1 left column / top row,
// 0 middle, -1 right column / bottom row.
void AnchorSigns(int anchor, int* sx, int* sy);

inline double Diagonal(const RECT& printable) {
  double pw = printable.right - printable.left, ph = printable.bottom - printable.top;
  return std::sqrt(pw * pw + ph * ph);
}

// Box of a bitmap mark: L = trunc(diag x size / 100) along its longer side.
SIZE WmBitmapBox(double diag, double size, WORD imageWidth, WORD imageHeight);
// Unrotated box around a centre.
MarkPolygon WmBoxPolygon(POINT centre, SIZE box);

// The four handle squares (top right, bottom right, bottom left, top left)
// turned with the mark.
void WmHandleSquares(const MarkPolygon& outline, double angle, bool mirror, POINT squares[4][4]);

// Moving: the snapshot shifted by (dx, dy) with its centre kept inside the
// printable rectangle.
MarkPolygon WmMoveMark(const MarkPolygon& snapshot, const RECT& printable, int dx, int dy);

// Rotation swept from the press point to the current point around the
// centre; positive clockwise on the screen.
double WmRotationDelta(POINT centre, POINT press, POINT now, bool mirror);
// An angle brought into (-pi, pi].
double NormalizeAngle(double a);
// Snaps to 0, pi/2 and pi within one degree (pi/2 and pi from the positive side only).
double SnapAngle(double a);
// Whole degrees shown for an angle, rounded.
int RoundedDegrees(double a);

// Resizing from a handle drag; returns the new size (percent) bounded to
// [5, maxSize] and the new box.
struct ResizeResult {
  double size;
  SIZE box;
};
ResizeResult WmResizeMark(const MarkPolygon& snapshot, int handle, double angle, bool mirror, bool tallText,
                          SIZE box, double size, int dx, int dy, int maxSize);

// From the record's rectangle: the centre in pixels, and a bitmap's box.
POINT WmCentreFromRect(const RECT& printable, const LONG rect[4], bool mirror);
SIZE WmBitmapBoxFromRect(const RECT& printable, const LONG rect[4]);
// To the record's rectangle from a box in pixels.
void WmRectFromBox(const RECT& printable, const RECT& box, LONG rect[4]);
// Bounding box of an outline's region.
RECT WmOutlineBounds(const MarkPolygon& outline);
// The record's size field for a new rectangle.
SHORT WmStoredSize(const RECT& printable, const LONG rect[4]);
// A bitmap mark's (and circle text mark's) size from its rectangle.
double WmBitmapSizeFromRect(const RECT& printable, const LONG rect[4]);
// The rectangle that puts an image's limiting side across half of the
// printable area, centred.
void WmDefaultBitmapRect(LONG paperWidth, LONG paperHeight, LONG left, LONG top, LONG right, LONG bottom,
                         LONG imageWidth, LONG imageHeight, LONG rect[4]);

}  // namespace kv::mark
