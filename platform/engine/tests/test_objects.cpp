// Path and clip objects as a driver enumerates them.
#include <gtest/gtest.h>

#include <vector>

#include <winddi.h>

#include "platform/engine/engknob.h"
#include "platform/engine/engobj.h"
#include "platform/memory/kvmemory_control.h"

namespace {

// Builds paths, clips and surfaces with engine types and reads them back through the calls a
// driver uses. Enumerate and EnumAll gather batched enumerations into vectors, so a test can
// compare a whole result at once. The position of an enumeration is kept between calls, so a walk
// needs a start call first: Enumerate makes it itself, while EnumAll leaves it to the caller, who
// picks direction and limit. Path points are fixed point with 16 steps to a pixel, which is why
// Fx(10, 0) becomes 160, 0. The surface test covers row layout, the life of handles and the link
// to a device.
POINTFIX Fx(LONG x, LONG y) { return {x * 16, y * 16}; }

struct PathRunRec {
  FLONG flags;
  // Raw fixed point values, so fractions of a pixel compare exactly.
  std::vector<std::pair<LONG, LONG>> pts;
  bool operator==(const PathRunRec&) const = default;
};

std::vector<PathRunRec> Enumerate(PATHOBJ* ppo) {
  std::vector<PathRunRec> out;
  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd;
  BOOL more;
  do {
    more = PATHOBJ_bEnum(ppo, &pd);
    // The last run arrives together with FALSE, so data is stored before more is tested. Only a
    // count of zero, as an empty path gives, means that there is no run.
    if (pd.count == 0) break;
    PathRunRec p{pd.flags, {}};
    for (ULONG i = 0; i < pd.count; i++) p.pts.push_back({pd.pptfx[i].x, pd.pptfx[i].y});
    out.push_back(p);
  } while (more);
  return out;
}

TEST(EnginePath, FiguresAreRunsOfLinesAndBeziers) {
  kv::engine::PathBuilder b;
  b.MoveTo(Fx(0, 0));
  b.LineTo(Fx(10, 0));
  b.BezierTo(Fx(12, 2), Fx(12, 8), Fx(10, 10));
  b.BezierTo(Fx(8, 12), Fx(2, 12), Fx(0, 10));
  b.CloseFigure();
  b.MoveTo(Fx(20, 20));  // a lone point draws nothing
  // Raw values, not whole pixels: 5 is 5/16 of a pixel. One such figure is enough to clear
  // PO_ALL_INTEGERS for the path.
  b.MoveTo({5, 7});
  b.LineTo({40, 7});
  kv::engine::EPath path;
  b.Finish(&path);
  // One line, two Béziers and one line make 4; closing the figure adds nothing to the count.
  EXPECT_EQ(path.po.cCurves, 4u);
  EXPECT_EQ(path.po.fl, ULONG(PO_BEZIERS));  // fractional points: not all integers
  // A run ends where lines turn into Béziers. The begin flag sits on a figure's first run and the
  // end and close flags on its last, and a later run does not repeat the point it starts from.
  std::vector<PathRunRec> want = {
      {PD_BEGINSUBPATH | PD_RESETSTYLE, {{0, 0}, {160, 0}}},
      {PD_BEZIERS | PD_ENDSUBPATH | PD_CLOSEFIGURE,
       {{192, 32}, {192, 128}, {160, 160}, {128, 192}, {32, 192}, {0, 160}}},
      {PD_BEGINSUBPATH | PD_RESETSTYLE | PD_ENDSUBPATH, {{5, 7}, {40, 7}}},
  };
  EXPECT_EQ(Enumerate(&path.po), want);
  EXPECT_EQ(Enumerate(&path.po), want);  // enumeration starts again
  RECTFX r;
  PATHOBJ_vGetBounds(&path.po, &r);
  EXPECT_EQ(r.xLeft, 0);
  EXPECT_EQ(r.yTop, 0);
  // The bounds enclose the control points, 12 * 16 = 192, although the curve itself stops short of
  // x = 12.
  EXPECT_EQ(r.xRight, 192);
  EXPECT_EQ(r.yBottom, 192);
}

TEST(EnginePath, BezierFirstFigureCarriesItsStartPoint) {
  kv::engine::PathBuilder b;
  b.MoveTo(Fx(1, 1));
  b.BezierTo(Fx(2, 2), Fx(3, 3), Fx(4, 4));
  kv::engine::EPath path;
  b.Finish(&path);
  EXPECT_EQ(path.po.fl, ULONG(PO_BEZIERS | PO_ALL_INTEGERS));
  auto runs = Enumerate(&path.po);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].flags, ULONG(PD_BEGINSUBPATH | PD_RESETSTYLE | PD_BEZIERS | PD_ENDSUBPATH));
  // The start point and three Bézier points share one run, since no line run comes before to carry
  // the start.
  EXPECT_EQ(runs[0].pts.size(), 4u);
  // An empty path enumerates nothing.
  kv::engine::EPath empty;
  kv::engine::PathBuilder().Finish(&empty);
  PATHDATA pd;
  EXPECT_FALSE(PATHOBJ_bEnum(&empty.po, &pd));
  EXPECT_EQ(pd.count, 0u);
}

// Fills a clip by hand: one rectangle is DC_RECT, more are DC_COMPLEX, and up to four still count
// as FC_RECT4. The bounds are taken as given, not worked out from the rectangles, which the tests
// list from top to bottom and left to right.
kv::engine::EClip Region(std::vector<RECTL> rects, RECTL bounds) {
  kv::engine::EClip c;
  c.rects = rects;
  c.co.iDComplexity = rects.size() == 1 ? DC_RECT : DC_COMPLEX;
  c.co.iFComplexity = rects.size() == 1 ? FC_RECT : rects.size() <= 4 ? FC_RECT4 : FC_COMPLEX;
  c.co.rclBounds = bounds;
  c.co.iUniq = 5;
  return c;
}

std::vector<std::vector<LONG>> EnumAll(CLIPOBJ* pco, ULONG room) {
  std::vector<std::vector<LONG>> out;
  // Room for the leading count and the given number of rectangles; the engine learns the limit
  // from the byte size alone.
  std::vector<BYTE> buf(sizeof(ULONG) + room * sizeof(RECTL));
  ENUMRECTS* er = reinterpret_cast<ENUMRECTS*>(buf.data());
  BOOL more;
  do {
    more = CLIPOBJ_bEnum(pco, ULONG(buf.size()), reinterpret_cast<ULONG*>(buf.data()));
    EXPECT_LE(er->c, room);
    for (ULONG i = 0; i < er->c; i++)
      out.push_back({er->arcl[i].left, er->arcl[i].top, er->arcl[i].right, er->arcl[i].bottom});
  } while (more);
  return out;
}

TEST(EngineClip, EnumerationInEveryDirectionAndBatch) {
  // Two rectangles side by side above a full-width one, so that a change of either direction can
  // alter the order.
  auto c = Region({{0, 0, 10, 5}, {20, 0, 30, 5}, {0, 5, 30, 9}}, {0, 0, 30, 9});
  struct Case {
    ULONG dir;
    std::vector<std::vector<LONG>> want;
  } cases[] = {
      {CD_RIGHTDOWN, {{0, 0, 10, 5}, {20, 0, 30, 5}, {0, 5, 30, 9}}},
      {CD_LEFTDOWN, {{20, 0, 30, 5}, {0, 0, 10, 5}, {0, 5, 30, 9}}},
      {CD_RIGHTUP, {{0, 5, 30, 9}, {0, 0, 10, 5}, {20, 0, 30, 5}}},
      {CD_LEFTUP, {{0, 5, 30, 9}, {20, 0, 30, 5}, {0, 0, 10, 5}}},
      {CD_ANY, {{0, 0, 10, 5}, {20, 0, 30, 5}, {0, 5, 30, 9}}},
  };
  // The three rectangles are fetched with room for one, two and eight, and neither order nor
  // content may depend on the batch size.
  for (const Case& k : cases)
    for (ULONG room : {1u, 2u, 8u}) {
      EXPECT_EQ(CLIPOBJ_cEnumStart(&c.co, TRUE, CT_RECTANGLES, k.dir, 0), 3u);
      EXPECT_EQ(EnumAll(&c.co, room), k.want) << k.dir << " " << room;
    }
  // Three rectangles exceed the limit of 2, which is reported by this value instead of a count.
  EXPECT_EQ(CLIPOBJ_cEnumStart(&c.co, TRUE, CT_RECTANGLES, CD_ANY, 2), 0xFFFFFFFFu);
  // Only the parts inside the bounds of the call when not all are asked for.
  c.co.rclBounds = {5, 1, 25, 4};
  CLIPOBJ_cEnumStart(&c.co, FALSE, CT_RECTANGLES, CD_RIGHTDOWN, 0);
  // The first rectangle is cut to start at x = 5 and the second to end at x = 25. The third begins
  // at y = 5, below the bounds, and drops out.
  EXPECT_EQ(EnumAll(&c.co, 4), (std::vector<std::vector<LONG>>{{5, 1, 10, 4}, {20, 1, 25, 4}}));
  // A trivial clip enumerates its bounds.
  kv::engine::EClip t;
  t.co.iDComplexity = DC_TRIVIAL;
  t.co.rclBounds = {0, 0, 100, 50};
  EXPECT_EQ(CLIPOBJ_cEnumStart(&t.co, TRUE, CT_RECTANGLES, CD_ANY, 0), 1u);
  EXPECT_EQ(EnumAll(&t.co, 1), (std::vector<std::vector<LONG>>{{0, 0, 100, 50}}));
}

TEST(EngineClip, RegionPathHasOneFigurePerRectangle) {
  auto c = Region({{0, 0, 10, 5}, {20, 0, 30, 5}}, {0, 0, 30, 5});
  PATHOBJ* ppo = CLIPOBJ_ppoGetPath(&c.co);
  ASSERT_NE(ppo, nullptr);
  auto runs = Enumerate(ppo);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].flags, ULONG(PD_BEGINSUBPATH | PD_RESETSTYLE | PD_ENDSUBPATH | PD_CLOSEFIGURE));
  // Corners run from top left by way of the right side, in sixteenths: 20 * 16 = 320, 30 * 16 =
  // 480, 5 * 16 = 80. The close flag stands for the fourth edge, so no fifth point appears.
  EXPECT_EQ(runs[1].pts, (std::vector<std::pair<LONG, LONG>>{{320, 0}, {480, 0}, {480, 80}, {320, 80}}));
  // The path belongs to the caller, who has to delete it.
  EngDeletePath(ppo);
  kv::FailNthAllocation(1);
  EXPECT_EQ(CLIPOBJ_ppoGetPath(&c.co), nullptr);
}

}  // namespace

namespace {

TEST(EngineSurface, BitmapLayoutAndHandles) {
  struct Case {
    ULONG format;
    LONG cx;
    FLONG fl;
    // Rows are rounded up to four bytes: nine 4-bit pixels need 5 bytes and take 8, three 24-bit
    // pixels need 9 and take 12.
    LONG stride;
  } cases[] = {
      {BMF_1BPP, 9, BMF_TOPDOWN, 4},  {BMF_4BPP, 9, 0, 8},  {BMF_8BPP, 5, 0, 8},
      {BMF_16BPP, 3, 0, 8},           {BMF_24BPP, 3, BMF_TOPDOWN, 12}, {BMF_32BPP, 3, 0, 12},
  };
  for (const Case& c : cases) {
    HBITMAP hb = EngCreateBitmap({c.cx, 4}, 0, c.format, c.fl, nullptr);
    ASSERT_NE(hb, nullptr);
    SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(hb));
    ASSERT_NE(so, nullptr);
    EXPECT_EQ(so->iType, STYPE_BITMAP);
    EXPECT_EQ(so->cjBits, ULONG(c.stride * 4));
    BYTE* bits = static_cast<BYTE*>(so->pvBits);
    if (c.fl & BMF_TOPDOWN) {
      EXPECT_EQ(so->lDelta, c.stride);
      EXPECT_EQ(so->pvScan0, so->pvBits);
    } else {
      EXPECT_EQ(so->lDelta, -c.stride);
      // Bottom-up rows lie in reverse, so the first of four rows starts three strides into the
      // memory and lDelta is negative.
      EXPECT_EQ(so->pvScan0, bits + 3 * c.stride);
    }
    EngUnlockSurface(so);
    EXPECT_TRUE(EngDeleteSurface(reinterpret_cast<HSURF>(hb)));
    // The handle is dead after the first delete: a second delete and a lock must both fail.
    EXPECT_FALSE(EngDeleteSurface(reinterpret_cast<HSURF>(hb)));
    EXPECT_EQ(EngLockSurface(reinterpret_cast<HSURF>(hb)), nullptr);
  }
  // Four rows of 16 bytes fill these 64 exactly. The surface uses the memory in place, so it must
  // outlive the surface.
  BYTE mine[64];
  HBITMAP user = EngCreateBitmap({4, 4}, 16, BMF_32BPP, BMF_TOPDOWN, mine);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(EngLockSurface(reinterpret_cast<HSURF>(user))->pvBits, mine);
  EngDeleteSurface(reinterpret_cast<HSURF>(user));
  EXPECT_EQ(EngCreateBitmap({4, 4}, 8, BMF_32BPP, 0, mine), nullptr);  // rows too short
  EXPECT_EQ(EngCreateBitmap({0, 4}, 0, BMF_8BPP, 0, nullptr), nullptr);
  EXPECT_EQ(EngCreateBitmap({4, 4}, 0, BMF_8RLE, 0, nullptr), nullptr);
  // 100000 * 4 * 100000 bytes is 40,000,000,000, beyond 32 bits; the size must be refused, not
  // wrapped to a small one.
  EXPECT_EQ(EngCreateBitmap({100000, 100000}, 0, BMF_32BPP, 0, nullptr), nullptr);
  kv::FailNthAllocation(1);
  EXPECT_EQ(EngCreateBitmap({4, 4}, 0, BMF_8BPP, 0, nullptr), nullptr);

  HSURF dev = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(0x1234), {100, 200}, BMF_24BPP);
  ASSERT_NE(dev, nullptr);
  SURFOBJ* so = EngLockSurface(dev);
  EXPECT_EQ(so->iType, STYPE_DEVICE);
  EXPECT_EQ(so->pvBits, nullptr);
  EXPECT_EQ(so->dhsurf, reinterpret_cast<DHSURF>(0x1234));
  EXPECT_FALSE(EngAssociateSurface(dev, reinterpret_cast<HDEV>(so), HOOK_BITBLT));  // no such device
  kv::engine::EDevice device;
  device.dhpdev = reinterpret_cast<DHPDEV>(0x99);
  kv::engine::RegisterDevice(&device);
  // Once the device is registered the same call succeeds, and the surface takes over the device's
  // dhpdev and the hook flags.
  EXPECT_TRUE(EngAssociateSurface(dev, reinterpret_cast<HDEV>(&device), 0x5EB));
  EXPECT_EQ(so->dhpdev, device.dhpdev);
  EXPECT_EQ(kv::engine::SurfaceFromHandle(dev)->hooks, 0x5EBu);
  // Set after registration, so the name must be read from the device itself and not from a copy
  // made on registering.
  device.driverPath = u"C:\\drv\\kvdrv.so";
  EXPECT_EQ(std::u16string(EngGetDriverName(reinterpret_cast<HDEV>(&device))), u"C:\\drv\\kvdrv.so");
  // The device is a local variable, so it is taken off the engine's list before it goes out of
  // scope.
  kv::engine::UnregisterDevice(&device);
  EXPECT_EQ(EngGetDriverName(reinterpret_cast<HDEV>(&device)), nullptr);
  EngDeleteSurface(dev);
}

}  // namespace
