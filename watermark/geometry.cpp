// Geometry of the watermark preview and its conversions to the record.
#include "watermark/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kv::mark {

// Converts a watermark between the record's rectangle, in ten-thousandths of the printable area,
// and pixels in the preview. WmFitPaper and WmPrintableRect give the rectangles that the other
// conversions measure against. On screen a mark is a polygon of top left, top right, bottom left
// and bottom right corners, with its centre in pt[4]. Moving and resizing work from a polygon and
// an offset passed in, and nothing is remembered between calls. Many steps truncate on
// purpose-built scales, so regrouping a formula can shift a result by a pixel.
RECT WmFitPaper(int w, int h, LONG paperWidth, LONG paperHeight) {
  const int64_t ca = w ? (int64_t)h * 1000 / w : -1;
  const int64_t pa = paperWidth ? (int64_t)paperHeight * 1000 / paperWidth : -1;
  int64_t width, height;
  // Ratios are height over width in thousandths, and 8 pixels are kept free in the limiting
  // direction. A 208 by 208 window with 2100 by 2970 paper has 1000 against 1414, so the height
  // becomes 200 and the width 200000 / 1414 = 141.
  if (pa < ca) {
    width = w - 8;
    height = pa * (w - 8) / 1000;
  } else {
    height = h - 8;
    width = pa > 0 ? ((int64_t)h * 1000 - 8000) / pa : w - 8;
  }
  RECT r;
  r.left = (LONG)((w - width) / 2);
  r.top = (LONG)((h - height) / 2);
  r.right = r.left + (LONG)width;
  r.bottom = r.top + (LONG)height;
  return r;
}

RECT WmPrintableRect(const RECT& paper, LONG W, LONG H, LONG l, LONG t, LONG r, LONG b) {
  // Paper without a size has no margins to scale, and the divisions below need both values
  // nonzero.
  if (W == 0 || H == 0) return paper;
  const int64_t pw = paper.right - paper.left, ph = paper.bottom - paper.top;
  RECT p;
  // A margin becomes a share of the paper first, then pixels: 250 of 2000 is 1250, and 1250 of a
  // 160 pixel width is 20.
  p.left = paper.left + (LONG)(((int64_t)l * 10000 / W) * pw / 10000);
  p.top = paper.top + (LONG)(((int64_t)t * 10000 / H) * ph / 10000);
  p.right = paper.right - (LONG)(((int64_t)r * 10000 / W) * pw / 10000);
  p.bottom = paper.bottom - (LONG)(((int64_t)b * 10000 / H) * ph / 10000);
  return p;
}

// Fills the grid row by row, so an index is 3 * row + column. The half steps truncate: a width of
// 141 puts the right column at 140.
void WmBuildAnchors(const RECT& printable, POINT anchors[9]) {
  const LONG pw = printable.right - printable.left, ph = printable.bottom - printable.top;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) anchors[3 * i + j] = POINT{printable.left + j * (pw / 2), printable.top + i * (ph / 2)};
}

// Code 0 is the centre and 1 to 8 are the other anchors row by row. Mirroring swaps the left and
// right columns: code 4 is anchor 3, or 5 when mirrored.
int AnchorOfCode(int code, bool mirror) {
  static const int plain[9] = {4, 0, 1, 2, 3, 5, 6, 7, 8};
  static const int mirrored[9] = {4, 2, 1, 0, 5, 3, 8, 7, 6};
  if (code < 0 || code > 8) return -1;
  return mirror ? mirrored[code] : plain[code];
}

int CodeOfAnchor(int anchor, bool mirror) {
  for (int code = 0; code <= 8; ++code)
    if (AnchorOfCode(code, mirror) == anchor) return code;
  // 9 lies just outside the valid codes, and AnchorOfCode answers it with -1.
  return 9;
}

// The signs point from the anchor into the area, with y growing downwards: anchor 0 gives 1, 1 and
// anchor 8 gives -1, -1. The anchor must be 0 to 8.
void AnchorSigns(int anchor, int* sx, int* sy) {
  const int col = anchor % 3, row = anchor / 3;
  *sx = col == 0 ? 1 : col == 1 ? 0 : -1;
  *sy = row == 0 ? 1 : row == 1 ? 0 : -1;
}

// The longer side is size percent of diag, and the other follows from a ratio in whole hundredths.
// For diag 400, size 50 and a 300 by 200 picture, L is 200, r is 66 and the height 132.
SIZE WmBitmapBox(double diag, double size, WORD iw, WORD ih) {
  const LONG L = TruncL(diag * size / 100);
  if (iw == 0 || ih == 0) return SIZE{0, 0};
  const LONG r = (LONG)ih * 100 / iw;
  if (iw < ih) return SIZE{r ? (LONG)((int64_t)L * 100 / r) : 0, L};
  return SIZE{L, (LONG)((int64_t)r * L / 100)};
}

MarkPolygon WmBoxPolygon(POINT c, SIZE box) {
  // Halves truncate, so a box 7 wide gives an outline 6 wide, still even about its centre.
  const LONG hw = box.cx / 2, hh = box.cy / 2;
  MarkPolygon p;
  p.pt[0] = POINT{c.x - hw, c.y - hh};
  p.pt[1] = POINT{c.x + hw, c.y - hh};
  p.pt[2] = POINT{c.x - hw, c.y + hh};
  p.pt[3] = POINT{c.x + hw, c.y + hh};
  p.pt[4] = c;
  return p;
}

namespace {

// A product divided by 20, one away from zero when the remainder exceeds 10.
LONG Twentieth(double product) {
  LONG v = TruncL(product);
  LONG q = v / 20, rem = v % 20;
  // 31 gives 1 with remainder 11 and becomes 2; 30 leaves exactly 10 and stays 1.
  if (rem > 10) ++q;
  else if (rem < -10) --q;
  return q;
}

}  // namespace

void WmHandleSquares(const MarkPolygon& outline, double angle, bool mirror, POINT squares[4][4]) {
  // A mirrored view turns the other way, so the angle changes sign.
  const double a = mirror ? -angle : angle;
  const double ca = std::cos(a), sa = std::sin(a);
  // Handles 0..3: top right, bottom right, bottom left, top left.
  const POINT corners[4] = {outline.pt[1], outline.pt[3], outline.pt[2], outline.pt[0]};
  // Offsets are in twentieths of a pixel: 100 becomes 5, so an unrotated square is 10 pixels wide
  // around its corner.
  const int offs[4][2] = {{-100, -100}, {100, -100}, {100, 100}, {-100, 100}};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 4; ++i) {
      LONG x = Twentieth(offs[i][0] * ca) - Twentieth(offs[i][1] * sa);
      LONG y = Twentieth(offs[i][0] * sa) + Twentieth(offs[i][1] * ca);
      squares[k][i] = POINT{corners[k].x + x, corners[k].y + y};
    }
}

// Keeps the centre, not the outline, inside the printable area, so corners may stick out. Each
// axis is limited by itself, which lets a mark slide along an edge. With the left edge at 10, a
// centre at 50 moved by -60 stops at 10, and the corners keep their distance from it.
MarkPolygon WmMoveMark(const MarkPolygon& s, const RECT& printable, int dx, int dy) {
  MarkPolygon p = s;
  const LONG cx = s.pt[4].x, cy = s.pt[4].y;
  const LONG tx = cx + dx, ty = cy + dy;
  if (printable.left < tx && tx < printable.right) {
    for (POINT& pt : p.pt) pt.x += dx;
  } else {
    const LONG nx = tx <= printable.left ? printable.left : printable.right;
    for (int i = 0; i < 5; ++i) p.pt[i].x = nx + (s.pt[i].x - cx);
  }
  if (printable.top < ty && ty < printable.bottom) {
    for (POINT& pt : p.pt) pt.y += dy;
  } else {
    const LONG ny = ty <= printable.top ? printable.top : printable.bottom;
    for (int i = 0; i < 5; ++i) p.pt[i].y = ny + (s.pt[i].y - cy);
  }
  return p;
}

double WmRotationDelta(POINT c, POINT press, POINT now, bool mirror) {
  const double ux = press.x - c.x, uy = press.y - c.y;
  const double vx = now.x - c.x, vy = now.y - c.y;
  const double lu = std::sqrt(ux * ux + uy * uy), lv = std::sqrt(vx * vx + vy * vy);
  // A point on the centre has no direction, so there is no turn, and the division below is
  // avoided.
  if (lu == 0 || lv == 0) return 0;
  double dot = (ux * vx + uy * vy) / (lu * lv);
  // Rounding can push the quotient just past 1, where acos gives no number.
  if (dot > 1) dot = 1;
  if (dot < -1) dot = -1;
  double a = std::acos(dot);
  // acos gives only the size of the turn; the cross product gives its sense. As y grows downwards,
  // positive is clockwise on screen.
  if (ux * vy - uy * vx < 0) a = -a;
  return mirror ? -a : a;
}

double NormalizeAngle(double a) {
  a = SaneAngle(a);
  a = std::fmod(a, 2 * kPi);
  // Brings the angle into -pi to pi: three quarters of a turn becomes minus a quarter.
  if ((a >= -kPi && a < 0) || (a > kPi && a < 2 * kPi)) return -std::acos(std::cos(a));
  return std::acos(std::cos(a));
}

double SnapAngle(double a) {
  if (std::fabs(a) < kDegree) return 0;
  if (a > 1.5533430342749532 && a < 1.5882496193148399) return kPi / 2;
  if (a > 3.12413936106985 && a < 3.159045946109736) return kPi;
  return a;
}

int RoundedDegrees(double a) {
  // Works in hundredths of a degree: 30.5 degrees gives 3050, whose remainder 50 rounds up to 31.
  const LONG hundred = TruncL(a * 5729.5779513082325);
  int d = hundred / 100;
  if (hundred % 100 > 49) ++d;
  return d;
}

ResizeResult WmResizeMark(const MarkPolygon& s, int handle, double angle, bool mirror, bool tall, SIZE box,
                          double size, int dx, int dy, int maxSize) {
  // The partner corner on the same horizontal edge of the snapshot.
  POINT partner;
  if (handle == 0) partner = s.pt[0];       // top right with top left
  else if (handle == 1) partner = s.pt[2];  // bottom right with bottom left
  else if (handle == 2) partner = s.pt[3];  // bottom left with bottom right
  else partner = s.pt[1];                   // top left with top right
  double vx, vy;
  // The partner differs from the dragged corner in one axis only. The vector's direction is chosen
  // so that the component used below, ly for a tall mark and lx otherwise, equals that of the
  // dragged corner.
  if (tall) {
    vx = partner.x - s.pt[4].x;
    vy = partner.y - s.pt[4].y;
  } else {
    vx = s.pt[4].x - partner.x;
    vy = s.pt[4].y - partner.y;
  }
  vx += dx;
  vy += dy;
  const double a = mirror ? -angle : angle;
  // Turns the vector back into the mark's own axes, where the components are half its width and
  // height.
  const double lx = vx * std::cos(a) + vy * std::sin(a);
  const double ly = -vx * std::sin(a) + vy * std::cos(a);
  ResizeResult r{size, box};
  if (tall) {
    if (box.cy <= 0) return r;
    const LONG h2 = TruncL(2 * std::fabs(ly));
    r.size = TruncL(size * 1000 / box.cy) * (double)h2 * 0.001;
    r.box = SIZE{(LONG)((int64_t)box.cx * 1000 / box.cy * h2 / 1000), h2};
  } else {
    if (box.cx <= 0) return r;
    // The centre stays in place, so the full width is twice the distance.
    const LONG w2 = TruncL(2 * std::fabs(lx));
    // With size 50, a 200 by 100 box and w2 = 240, this is 50000 / 200 = 250, times 240 / 1000, so
    // 60; the box becomes 240 by 120.
    r.size = (double)(TruncL(size * 1000) / box.cx) * w2 * 0.001;
    r.box = SIZE{w2, (LONG)((int64_t)box.cy * 1000 / box.cx * w2 / 1000)};
  }
  if (r.size < 5) r.size = 5;
  if (r.size > maxSize) r.size = maxSize;
  return r;
}

POINT WmCentreFromRect(const RECT& p, const LONG rect[4], bool mirror) {
  const double pw = p.right - p.left, ph = p.bottom - p.top;
  // Dividing by 20000 takes half the width. With p.left 10, pw 200 and a span of 2500 to 7500, x
  // is 10 + 50 + 50 = 110.
  const double x = p.left + pw * rect[0] / 10000 + pw * ((double)rect[2] - rect[0]) / 20000;
  const double y = p.top + ph * rect[1] / 10000 + ph * ((double)rect[3] - rect[1]) / 20000;
  POINT c{TruncL(std::floor(x + 0.5)), TruncL(std::floor(y + 0.5))};
  // Reflects the centre about the middle of the printable area.
  if (mirror) c.x = 2 * (p.left + (p.right - p.left) / 2) - c.x;
  return c;
}

SIZE WmBitmapBoxFromRect(const RECT& p, const LONG rect[4]) {
  const int64_t pw = p.right - p.left, ph = p.bottom - p.top;
  return SIZE{(LONG)(pw * ((int64_t)rect[2] - rect[0]) / 10000), (LONG)(ph * ((int64_t)rect[3] - rect[1]) / 10000)};
}

// Stores edges relative to the printable area: 50 pixels into a width of 200 is 2500. A box that
// sticks out gives values below 0 or above 10000.
void WmRectFromBox(const RECT& p, const RECT& box, LONG rect[4]) {
  const int64_t pw = p.right - p.left, ph = p.bottom - p.top;
  if (pw <= 0 || ph <= 0) {
    rect[0] = rect[1] = rect[2] = rect[3] = 0;
    return;
  }
  rect[0] = (LONG)(((int64_t)box.left - p.left) * 10000 / pw);
  rect[1] = (LONG)(((int64_t)box.top - p.top) * 10000 / ph);
  rect[2] = (LONG)(((int64_t)box.right - p.left) * 10000 / pw);
  rect[3] = (LONG)(((int64_t)box.bottom - p.top) * 10000 / ph);
}

RECT WmOutlineBounds(const MarkPolygon& o) {
  RECT r{o.pt[0].x, o.pt[0].y, o.pt[0].x, o.pt[0].y};
  // After a rotation any corner can be the outermost, so all four are compared; the centre adds
  // nothing.
  for (int i = 1; i < 4; ++i) {
    r.left = std::min(r.left, o.pt[i].x);
    r.top = std::min(r.top, o.pt[i].y);
    r.right = std::max(r.right, o.pt[i].x);
    r.bottom = std::max(r.bottom, o.pt[i].y);
  }
  return r;
}

SHORT WmStoredSize(const RECT& p, const LONG rect[4]) {
  const double pw = p.right - p.left, ph = p.bottom - p.top;
  const double rw = (double)rect[2] - rect[0], rh = (double)rect[3] - rect[1];
  const LONG dh = TruncL(ph * rh * 0.0001), dw = TruncL(pw * rw * 0.0001);
  const double e = (dh > 0 && dw > 0) ? (double)dh / dw : 1;
  const double ratio = pw > 0 ? ph / pw : 0;
  // Takes the percentage of the side that would reach the printable edge first if the box grew. In
  // a 200 by 300 area, spans of 5000 and 3000 give 100 by 90 pixels; 1.5 exceeds 0.9, so the
  // width's 50 is stored.
  LONG v = TruncL((ratio > e ? rw : rh) * 0.01);
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  return (SHORT)v;
}

double WmBitmapSizeFromRect(const RECT& p, const LONG rect[4]) {
  const double g = (p.right - p.left) * ((double)rect[2] - rect[0]) * 0.0001;
  const double l = (p.bottom - p.top) * ((double)rect[3] - rect[1]) * 0.0001;
  const double diag = Diagonal(p);
  // Reverses WmBitmapBox: in a 180 by 240 area with diagonal 300, a longer side of 120 gives 40.
  return diag > 0 ? std::max(g, l) / diag * 100 : 0;
}

void WmDefaultBitmapRect(LONG W, LONG H, LONG l, LONG t, LONG r, LONG b, LONG iw, LONG ih, LONG rect[4]) {
  rect[0] = rect[1] = rect[2] = rect[3] = 0;
  const RECT paper{0, 0, W, H};
  const RECT p = WmPrintableRect(paper, W, H, l, t, r, b);
  const double pw = p.right - p.left, ph = p.bottom - p.top;
  if (iw == 0 || pw == 0 || ph == 0) return;
  // A top-down bitmap can have a negative height, so only its size counts.
  const double tr = std::fabs((double)ih) / iw;
  const double u = ph / pw;
  double w, h;
  // The side that is longer relative to the area gets half of it, and the mark is centred. For a
  // 2000 by 3000 area and a 400 by 300 picture, w is 5000 and h is 2500, giving 2500, 3750, 7500,
  // 6250.
  if (tr > u) {
    h = 5000;
    w = 5000 * u / tr;
  } else {
    w = 5000;
    h = 5000 * tr / u;
  }
  rect[0] = TruncL(5000 - w / 2);
  rect[1] = TruncL(5000 - h / 2);
  rect[2] = rect[0] + TruncL(w);
  rect[3] = rect[1] + TruncL(h);
}

}  // namespace kv::mark
