// Page metrics, GDIINFO and DEVINFO of the ink-jet family, from devmodes
// built in the test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "kernel/driver/tests/drvfixture.h"

using namespace kvdrv;
using namespace kvink;

namespace {

struct Device {
  std::unique_ptr<KVPDEV> p{new KVPDEV()};
  GDIINFO gdi{};
  DEVINFO devinfo{};
  int gdiResult = 0;
};

std::unique_ptr<Device> SetUpDevice(const std::function<void(BYTE*)>& edit) {
  auto d = std::make_unique<Device>();
  std::memset(d->p.get(), 0, sizeof(KVPDEV));
  std::vector<BYTE> ink = kv::test::InkDevmode();
  edit(ink.data());
  tagKVPAGEDEVMODE internal;
  LONG bind[2];
  KVVDEV(&internal, ink.data(), nullptr, bind);
  d->p->paperExtentX = bind[0];
  d->p->paperExtentY = bind[1];
  BYTE model[KV_MODELREC_MIN] = {};
  model[2] = 0x00;
  model[3] = 0x40;
  KVSetPDeviceInk(nullptr, d->p.get(), model, &internal, ink.data());
  d->gdiResult = KVSetGDIINFOInk(d->p.get(), &d->p->devmode, sizeof d->gdi, &d->gdi);
  KVSetDevInfo(&d->devinfo, sizeof d->devinfo, d->p.get(), &d->gdi);
  KVAdjustPDeviceInk(d->p.get(), &d->p->devmode);
  return d;
}

TEST(InkSetup, DefaultA4At360) {
  auto d = SetUpDevice([](BYTE*) {});
  ASSERT_EQ(d->gdiResult, 1);
  const KVPDEV& p = *d->p;
  EXPECT_EQ(p.printerId, 0x4000);
  EXPECT_EQ(p.pageWidth, 2976);
  EXPECT_EQ(p.pageHeight, 4209);
  EXPECT_EQ(p.marginX, 48);
  EXPECT_EQ(p.scaleX, 1000);
  EXPECT_EQ(p.baseResolutionX, 360);
  EXPECT_TRUE(p.optionWord & KVOPT_GLYPHCACHE);
  EXPECT_TRUE(p.optionWord & KVOPT_NORASTEROPT);  // the model record's capability bit is clear
  const GDIINFO& g = d->gdi;
  EXPECT_EQ(g.ulVersion, 0x420u);
  EXPECT_EQ(g.ulTechnology, 2u);
  EXPECT_EQ(g.ulHorzSize, 203u);  // 2880 x 254 / 3600
  EXPECT_EQ(g.ulLogPixelsX, 360u);
  EXPECT_EQ(g.ulLogPixelsY, 360u);
  EXPECT_EQ(g.ulHorzRes, 2880u);
  EXPECT_EQ(g.ulVertRes, 4113u);
  EXPECT_EQ(g.ptlPhysOffset.x, 48);
  EXPECT_EQ(g.szlPhysSize.cx, 2976);
  EXPECT_EQ(g.szlPhysSize.cy, 4209);
  EXPECT_EQ(g.denStyleStep, 7);
  EXPECT_EQ(g.ulAspectX, 507u);
  EXPECT_EQ(g.ulAspectXY, 717u);
  EXPECT_EQ(g.flTextCaps, 7125u);
  EXPECT_EQ(d->devinfo.flGraphicsCaps, 0x53Fu);
  EXPECT_EQ(d->devinfo.lfDefaultFont.lfHeight, 48);
  EXPECT_EQ(d->devinfo.lfAnsiFixFont.lfPitchAndFamily, 0x31);
  EXPECT_EQ(p.devmode.userWidth, 2976);
  EXPECT_EQ(p.paperId, 9);
}

TEST(InkSetup, PixelsPerInchByZoomPosterScaleAndMerge) {
  struct Case {
    const char* what;
    std::function<void(BYTE*)> edit;
    ULONG logPixels;
    ULONG horzRes;
  } cases[] = {
      {"fixed zoom on another paper", [](BYTE* d) { SetU16(d, outputFlags, 1); SetU16(d, zoomPercent, 50); }, 180, 1440},
      {"fit another paper of half the size",
       [](BYTE* d) {
         SetU16(d, outputFlags, 3);
         SetS32(d, kvink::outputPrintWidth, 1440);
         SetS32(d, kvink::outputPrintLength, 4113);
       },
       180, 1440},
      {"poster of four sheets", [](BYTE* d) { SetU16(d, layoutMode, static_cast<uint16_t>(-1)); }, 720, 5760},
      {"poster with overlap margins",
       [](BYTE* d) {
         SetU16(d, layoutMode, static_cast<uint16_t>(-1));
         SetS32(d, posterFlags, 2);
       },
       706, 5647},
      {"scale 50", [](BYTE* d) { reinterpret_cast<DEVMODEW*>(d)->dmScale = 50; }, 180, 2880},
      {"two pages on a sheet", [](BYTE* d) { SetU16(d, layoutMode, 2); }, 248, 1973},
  };
  for (const Case& c : cases) {
    auto d = SetUpDevice(c.edit);
    EXPECT_EQ(d->gdiResult, 1) << c.what;
    EXPECT_EQ(d->gdi.ulLogPixelsX, c.logPixels) << c.what;
    EXPECT_EQ(d->gdi.ulHorzRes, c.horzRes) << c.what;
    EXPECT_EQ(static_cast<ULONG>(d->p->printableWidth), c.horzRes) << c.what;
  }
}

TEST(InkSetup, FitAspect) {
  tagKVPAGEDEVMODE dm{};
  dm.zoomX = 50;
  dm.zoomY = 200;
  // Not on another paper, or a fixed zoom: the zoom.
  EXPECT_EQ(GetFitAspectX(360, &dm, 0, 0), 180);
  EXPECT_EQ(GetFitAspectY(360, &dm, 0, 0), 720);
  dm.layoutFlags = 1;  // fit
  dm.docPrintWidth = 2000;
  dm.docPrintLength = 4000;
  dm.outputPrintWidth = 1000;
  dm.outputPrintLength = 3000;
  EXPECT_EQ(GetFitAspectX(360, &dm, 0, 0), 180);    // min(1000/2000, 3000/4000) x 360
  EXPECT_EQ(GetFitAspectX(360, &dm, 0, 1000), 180);
  EXPECT_EQ(GetFitAspectY(360, &dm, 500, 0), 90);   // the binding offset comes off the width
  dm.docPrintWidth = 0;
  EXPECT_EQ(GetFitAspectX(360, &dm, 0, 0), 360);
  EXPECT_EQ(GetFitAspectY(360, &dm, 0, 0), 360);    // no division by the zero width either
}

TEST(InkSetup, LandscapeTurnsPageAndMargins) {
  auto d = SetUpDevice([](BYTE* dm) {
    reinterpret_cast<DEVMODEW*>(dm)->dmOrientation = 2;
    const int32_t m[4] = {10, 20, 30, 40};
    for (int i = 0; i < 4; ++i) SetS32(dm, physMargin + 4 * i, m[i]);
  });
  const KVPDEV& p = *d->p;
  EXPECT_EQ(p.pageWidth, 4209);
  EXPECT_EQ(p.pageHeight, 2976);
  EXPECT_EQ(p.marginX, 20);  // the top margin across a landscape page
  EXPECT_EQ(p.marginY, 30);
  EXPECT_EQ(p.printableWidth, 4113);
}

// At a resolution that differs across and along the paper, a landscape page
// takes the paper's length as its x axis: its logical pixels and sizes follow
// its own axes, as its extents do, so that a picture keeps its proportions.
TEST(InkSetup, LandscapePixelsFollowThePageAxes) {
  struct Case {
    const char* what;
    int32_t rx, ry;
    short orientation;
    ULONG logX, logY;
  } cases[] = {
      {"portrait 1440x720", 1440, 720, 1, 1440, 720},
      {"landscape 1440x720", 1440, 720, 2, 720, 1440},
      {"landscape 720x720", 720, 720, 2, 720, 720},
  };
  for (const Case& c : cases) {
    auto d = SetUpDevice([&](BYTE* dm) {
      reinterpret_cast<DEVMODEW*>(dm)->dmOrientation = c.orientation;
      SetS32(dm, kvink::resolutionX, c.rx);
      SetS32(dm, kvink::resolutionY, c.ry);
    });
    ASSERT_EQ(d->gdiResult, 1) << c.what;
    const GDIINFO& g = d->gdi;
    EXPECT_EQ(g.ulLogPixelsX, c.logX) << c.what;
    EXPECT_EQ(g.ulLogPixelsY, c.logY) << c.what;
    // The page's pixels over its pixels per inch: the same millimetres in
    // both orientations, crossed over in landscape.
    const double mmX = 25.4 * g.ulHorzRes / g.ulLogPixelsX, mmY = 25.4 * g.ulVertRes / g.ulLogPixelsY;
    EXPECT_NEAR(g.ulHorzSize, mmX, 1.0) << c.what;
    EXPECT_NEAR(g.ulVertSize, mmY, 1.0) << c.what;
    if (c.orientation == 2) {
      EXPECT_NEAR(mmX, 25.4 * 4113 / 360, 1.0) << c.what;  // A4's printable length
      EXPECT_NEAR(mmY, 25.4 * 2880 / 360, 1.0) << c.what;  // and width
    }
  }
}

// A merged page keeps its proportions and its size at every resolution:
// each page axis takes the same scale of the resolution of the paper axis
// it lies on (two pages to a sheet lie turned on portrait paper, upright
// on landscape), as where both resolutions are equal.
TEST(InkSetup, MergedPagesKeepTheirScaleOnBothAxes) {
  struct Case {
    const char* what;
    uint16_t mode;  // 2: two pages to a sheet, 3: four
    short orientation;
    bool duplex;
  } cases[] = {
      {"2-up portrait", 2, 1, false},  {"2-up landscape", 2, 2, false}, {"4-up portrait", 3, 1, false},
      {"4-up landscape", 3, 2, false}, {"2-up two-sided", 2, 1, true},  {"4-up landscape two-sided", 3, 2, true},
  };
  for (const Case& c : cases) {
    auto at = [&](int32_t rx, int32_t ry) {
      return SetUpDevice([&](BYTE* dm) {
        reinterpret_cast<DEVMODEW*>(dm)->dmOrientation = c.orientation;
        if (c.duplex) reinterpret_cast<DEVMODEW*>(dm)->dmDuplex = 2;
        SetU16(dm, layoutMode, c.mode);
        SetS32(dm, kvink::resolutionX, rx);
        SetS32(dm, kvink::resolutionY, ry);
      });
    };
    const auto square = at(720, 720), wide = at(1440, 720);
    ASSERT_EQ(square->gdiResult, 1) << c.what;
    ASSERT_EQ(wide->gdiResult, 1) << c.what;
    const bool turned = (c.orientation == 2) != (c.mode == 2);
    const double dpiX = turned ? 720 : 1440, dpiY = turned ? 1440 : 720;
    const GDIINFO &a = square->gdi, &b = wide->gdi;
    const double scale = a.ulLogPixelsX / 720.0;
    EXPECT_LT(scale, 0.8) << c.what;
    EXPECT_NEAR(a.ulLogPixelsY / 720.0, scale, 0.002) << c.what;
    EXPECT_NEAR(b.ulLogPixelsX / dpiX, scale, 0.005) << c.what;
    EXPECT_NEAR(b.ulLogPixelsY / dpiY, scale, 0.005) << c.what;
    // The page measures the same inches on both axes (within a per cent:
    // the slot is worked out in other dots).
    const double inchesX = double(a.ulHorzRes) / a.ulLogPixelsX, inchesY = double(a.ulVertRes) / a.ulLogPixelsY;
    EXPECT_NEAR(double(b.ulHorzRes) / b.ulLogPixelsX, inchesX, 0.01 * inchesX) << c.what;
    EXPECT_NEAR(double(b.ulVertRes) / b.ulLogPixelsY, inchesY, 0.01 * inchesY) << c.what;
    // The binding margin left after the gap is the same length.
    EXPECT_NEAR(wide->p->devmode.bindingMargin / 1440.0, square->p->devmode.bindingMargin / 720.0, 0.003)
        << c.what;
  }
}

}  // namespace

namespace {

TEST(InkSetup, EngineRecordsGetNoMoreThanTheirSize) {
  auto d = SetUpDevice([](BYTE*) {});
  std::vector<BYTE> gdi(sizeof(GDIINFO), 0xAB), dev(sizeof(DEVINFO), 0xAB);
  ASSERT_EQ(KVSetGDIINFOInk(d->p.get(), &d->p->devmode, 40, reinterpret_cast<GDIINFO*>(gdi.data())), 1);
  ASSERT_EQ(KVSetDevInfo(reinterpret_cast<DEVINFO*>(dev.data()), 8, d->p.get(), nullptr), 1);
  EXPECT_EQ(kv::LoadLE32(gdi.data()), 0x420u);
  for (size_t i = 40; i < gdi.size(); ++i) ASSERT_EQ(gdi[i], 0xAB) << i;
  for (size_t i = 8; i < dev.size(); ++i) ASSERT_EQ(dev[i], 0xAB) << i;
}

}  // namespace
