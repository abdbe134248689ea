// Device set-up of the ink-jet family: page metrics, GDIINFO and DEVINFO.
#include <algorithm>
#include <cstring>

#include "common/kvengcommon.h"
#include "kernel/driver/kvdrv.h"

namespace kvdrv {
namespace {

// Checked arithmetic over values that come from an outside devmode: a zero
// divisor marks the set-up as failed instead of trapping.
struct Calc {
  bool ok = true;
  int64_t Div(int64_t a, int64_t b) {
    if (b == 0) {
      ok = false;
      return 0;
    }
    return a / b;
  }
};

LONG Clamp32(int64_t v) {
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFF - 1) return -0x7FFFFFFF - 1;
  return static_cast<LONG>(v);
}

BYTE CharSetOf(UINT codePage) {
  switch (codePage) {
    case 932: return 128;
    case 936: return 134;
    case 949: return 129;
    case 950: return 136;
    default: return 0;
  }
}

bool Landscape(const tagKVPAGEDEVMODE* dm) { return dm->dmPublic.dmOrientation == 2; }

int64_t EvenUp(int64_t v) { return (v + 1) & ~int64_t{1}; }

}  // namespace

ULONG SetDriverMode(SHORT dmColor, WORD printMethod, WORD rasterOption) {
  ULONG mode;
  if (printMethod == 0)
    mode = 1;
  else if (printMethod == 2)
    mode = (rasterOption != 0 && dmColor == 2) ? 3 : (3 | KVMODE_DEVFONTS);
  else
    mode = 3;
  if (dmColor == 2) mode |= KVMODE_COLOR;
  return mode;
}

int KVSetPDeviceInk(HANDLE hPrinter, KVPDEV* pdev, const BYTE* model, const tagKVPAGEDEVMODE* dm, const BYTE* ink) {
  // 1. Margin triple.
  LONG c, b, a;
  if (dm->exFlags & (1u << 2)) {
    c = dm->physMargins[2]; b = dm->physMargins[3]; a = dm->physMargins[0];
  } else {
    c = dm->physMargins[0]; b = dm->physMargins[1]; a = dm->physMargins[2];
  }
  // 2. Identity and mode.
  pdev->magic = KVPDEV_MAGIC;
  pdev->codePage = GETACP();
  pdev->charSet = CharSetOf(pdev->codePage);
  pdev->hPalette = nullptr;
  pdev->hPrinter = hPrinter;
  pdev->modeWord = SetDriverMode(dm->dmPublic.dmColor, dm->printMethod, dm->rasterOption) | KVMODE_COLOR;
  // 3. Options.
  ULONG opt = pdev->optionWord & (KVOPT_DOCSTARTED | KVOPT_RESETPENDING);
  if (dm->extraOptions & 2) opt |= KVOPT_EXTRA;
  if (dm->fontFlags & 2) opt |= KVOPT_DEVFONTOPTION;
  if (dm->fontFlags & 4) opt |= KVOPT_GLYPHCACHE;
  if ((pdev->modeWord & KVMODE_DEVFONTS) && (dm->fontFlags & 1)) opt |= KVOPT_TTSUBST;
  if (dm->layoutFlags & 1) opt |= KVOPT_OUTPUTPAPER;
  if (dm->layoutFlags & (1u << 4)) opt |= KVOPT_MODELOPTION;
  if (dm->layoutFlags & (1u << 3)) opt |= KVOPT_PAGEMERGE;
  if (dm->layoutFlags & (1u << 1)) opt |= KVOPT_FIXEDZOOM;
  if (!(model[79] & 4)) opt |= KVOPT_NORASTEROPT;
  if (model[85] & 0x10) opt |= KVOPT_COLLATE;
  if (dm->exFlags & 1) opt |= KVOPT_POSTER;
  pdev->optionWord = opt;
  // 4. Identity of the page.
  pdev->printerId = kv::LoadLE16(model + 2);
  pdev->orientation = dm->dmPublic.dmOrientation;
  pdev->paperId = dm->dmPublic.dmPaperSize;
  pdev->copies = dm->dmPublic.dmCopies;
  pdev->scalePercent = dm->dmPublic.dmScale;
  pdev->installedMemory = 0;
  pdev->baseResolutionX = pdev->baseResolutionY = 360;
  const int64_t rx = dm->resolutionX, ry = dm->resolutionY;
  pdev->resolutionX = static_cast<LONG>(rx);
  pdev->resolutionY = static_cast<LONG>(ry);
  // 5-7. Page, margins and printable size in device dots.
  if (!Landscape(dm)) {
    pdev->pageWidth = Clamp32(rx * dm->paperWidthDots / 360);
    pdev->pageHeight = Clamp32(ry * dm->paperLengthDots / 360);
    pdev->marginX = Clamp32(int64_t{c} * rx / 360);
    pdev->marginY = Clamp32(int64_t{b} * ry / 360);
    pdev->printableWidth = Clamp32(rx * dm->docPrintWidth / 360);
    pdev->printableHeight = Clamp32(int64_t{dm->docPrintLength} * ry / 360);
  } else {
    pdev->pageWidth = Clamp32(ry * dm->paperLengthDots / 360);
    pdev->pageHeight = Clamp32(rx * dm->paperWidthDots / 360);
    pdev->marginX = Clamp32(int64_t{b} * ry / 360);
    pdev->marginY = Clamp32(int64_t{a} * rx / 360);
    pdev->printableWidth = Clamp32(ry * dm->docPrintLength / 360);
    pdev->printableHeight = Clamp32(int64_t{dm->docPrintWidth} * rx / 360);
  }
  // 8. Zoom.
  pdev->scaleX = dm->zoomX * 10;
  pdev->scaleY = dm->zoomY * 10;
  // 9. The devmodes.
  std::memcpy(&pdev->devmode, dm, sizeof pdev->devmode);
  std::memcpy(pdev->inkDevmode, ink, sizeof pdev->inkDevmode);
  pdev->modeWord |= KVMODE_GLYPHRESTART;
  return 1;
}

LONG GetFitAspectX(LONG r, const tagKVPAGEDEVMODE* dm, LONG u, LONG v) {
  if (!(dm->layoutFlags & 1) || (dm->layoutFlags & 2)) return Clamp32(int64_t{r} * dm->zoomX / 100);
  if (dm->docPrintWidth == 0 || dm->docPrintLength == 0) return r;
  int64_t x = (int64_t{dm->outputPrintWidth} - u) * r / dm->docPrintWidth;
  int64_t y = (int64_t{dm->outputPrintLength} - v) * r / dm->docPrintLength;
  return Clamp32(std::min(x, y));
}

LONG GetFitAspectY(LONG r, const tagKVPAGEDEVMODE* dm, LONG u, LONG v) {
  if (!(dm->layoutFlags & 1) || (dm->layoutFlags & 2)) return Clamp32(int64_t{r} * dm->zoomY / 100);
  if (dm->docPrintLength == 0 || dm->docPrintWidth == 0) return r;
  int64_t x = (int64_t{dm->outputPrintWidth} - u) * r / dm->docPrintWidth;
  int64_t y = (int64_t{dm->outputPrintLength} - v) * r / dm->docPrintLength;
  return Clamp32(std::min(x, y));
}

namespace {

// The pixel count of a merged page along an axis of r dots an inch, with
// r = the x resolution on both axes (bx = by = 360 the base resolutions),
// and whether the layout merges pages at all.
struct MergeScale {
  int64_t pixels = 0;
  bool merged = false;
};
MergeScale MergePixels(const KVPDEV* pdev, const tagKVPAGEDEVMODE* dm, int64_t t, int64_t o, Calc& k) {
  const int64_t r = pdev->resolutionX, ry = pdev->resolutionY;
  const bool land = Landscape(dm);
  int64_t P = dm->outputPrintWidth, Q = dm->outputPrintLength;
  if (land) std::swap(P, Q);
  const int64_t bx = 360, by = 360;
  const bool fit = !(dm->layoutFlags & 1) || (dm->layoutFlags & 2);
  int64_t H, I, F, G;
  if (fit) {
    H = F = P * r / by;
    I = G = Q * r / bx;
  } else {
    int64_t dw = dm->docPrintWidth, dl = dm->docPrintLength;
    if (land) std::swap(dw, dl);
    // The fit factors are of their own axes: t of rx dots, o of ry dots.
    const int64_t J1 = Clamp32(k.Div(t * dw, r)), K1 = Clamp32(k.Div(o * dl, ry));
    G = EvenUp(K1 * r / bx);
    F = EvenUp(J1 * r / by);
    I = EvenUp(Q * r / bx);
    H = EvenUp(P * r / by);
  }
  // Sizes of a page area: 32-bit values from here on.
  H = Clamp32(H);
  I = Clamp32(I);
  F = Clamp32(F);
  G = Clamp32(G);
  int64_t g = r * 42 / bx;
  if (dm->layoutFlags & 4) {
    // The binding offsets are device dots of their own axes: x of rx, y of
    // ry dots, taken to r dots here.
    const int64_t xo = pdev->paperExtentX, yo = k.Div(int64_t{pdev->paperExtentY} * r, ry);
    if (xo > 0 || yo > 0) {
      if (!land) { H -= xo; I -= yo; } else { H -= yo; I -= xo; }
    }
    const int64_t bm = dm->bindingMargin;
    if (dm->layoutKind == 1) {
      if (dm->bindingEdge == 1) H -= bm; else I -= bm;
      if (fit) { F = H; G = I; }
    } else if (dm->layoutKind == 3) {
      if (dm->bindingEdge == 1) I -= bm; else H -= bm;
      if (fit) { F = H; G = I; }
    } else if (dm->layoutKind == 2) {
      g = 2 * bm;
    }
  }
  const int64_t a = I / 2 - g / 2, b = H / 2 - g / 2;
  const bool tall = I >= H;
  const bool paperLand = dm->paperLengthDots < dm->paperWidthDots;
  const WORD kind = dm->layoutKind;
  int64_t x = 0, y = 0;
  bool table = true;
  if (paperLand) {
    if (kind == 1 && tall) { y = k.Div(a * r, F); x = k.Div((H - g) * r, G); }
    else if (kind == 1) { y = k.Div(b * r, G); x = k.Div((I - g) * r, F); }
    else if (kind == 2 && tall) { y = k.Div(a * r, F); x = k.Div(H * r, G); }
    else if (kind == 2) { y = k.Div(b * r, G); x = k.Div(I * r, F); }
    else if (kind == 3 && dm->dmPublic.dmOrientation == 2) { y = k.Div(a * r, G); x = k.Div(b * r, F); }
    else if (kind == 3) { y = k.Div(b * r, F); x = k.Div(a * r, G); }
    else table = false;
  } else {
    if (kind == 1 && tall) { y = k.Div((H - g) * r, G); x = k.Div(a * r, F); }
    else if (kind == 1) { y = k.Div(b * r, G); x = k.Div((I - g) * r, F); }
    else if (kind == 2 && tall) { y = k.Div(H * r, G); x = k.Div(a * r, F); }
    else if (kind == 2) { y = k.Div(b * r, G); x = k.Div(I * r, F); }
    else if (kind == 3) { y = k.Div(a * r, G); x = k.Div(b * r, F); }
    else table = false;
  }
  return MergeScale{std::min(x, y), table};
}

// Pixel counts (x of rx dots, y of ry dots) that scale the page alike on
// both axes: the smaller of the two scales.
void KeepProportions(int64_t rx, int64_t ry, int64_t* x, int64_t* y) {
  if (rx <= 0 || ry <= 0) return;
  if (*x * ry <= *y * rx)
    *y = *x * ry / rx;
  else
    *x = *y * rx / ry;
}

}  // namespace

int KVSetGDIINFOInk(KVPDEV* pdev, tagKVPAGEDEVMODE* dm, ULONG cjCaps, GDIINFO* engine) {
  if (!engine) return 0;
  // The values go into a zero-filled scratch record of our own; the engine
  // gets as much of it as its record holds, never more.
  constexpr ULONG kScratch = 264;
  GDIINFO scratch{};
  GDIINFO* gdi = &scratch;
  Calc k;
  const int64_t rx = pdev->resolutionX, ry = pdev->resolutionY;
  const int64_t scale = dm->dmPublic.dmScale;
  const ULONG opt = pdev->optionWord;
  const bool land = Landscape(dm);
  // A landscape page lies across the paper: its x axis runs along the
  // paper's length (the vertical resolution), its y axis across the paper.
  // Its sizes and logical pixels follow its own axes, as its extents do.
  const int64_t pageRx = land ? ry : rx, pageRy = land ? rx : ry;

  gdi->ulVersion = 0x420;
  gdi->ulTechnology = DT_RASPRINTER;
  int64_t hs = k.Div(int64_t{pdev->printableWidth} * 254, pageRx * 10);
  int64_t vs = k.Div(int64_t{pdev->printableHeight} * 254, pageRy * 10);
  gdi->ulHorzSize = static_cast<ULONG>(k.Div(hs * 100 + scale / 2, scale));
  gdi->ulVertSize = static_cast<ULONG>(k.Div(vs * 100 + scale / 2, scale));
  gdi->flTextCaps = 7125;

  // 1. Fit factors.
  int64_t t = rx, o = ry;
  if (opt & KVOPT_OUTPUTPAPER) {
    LONG u = 0, v = 0;
    if ((dm->layoutFlags & 4) && dm->layoutKind != 2) {
      if ((dm->dmPublic.dmOrientation == 2) != (dm->bindingEdge == 1))
        v = static_cast<LONG>(k.Div(int64_t{dm->bindingMargin} * 360, dm->resolutionY));
      else
        u = static_cast<LONG>(k.Div(int64_t{dm->bindingMargin} * 360, dm->resolutionX));
    }
    t = GetFitAspectX(static_cast<LONG>(rx), dm, u, v);
    o = GetFitAspectY(static_cast<LONG>(ry), dm, u, v);
  }

  // 2. Pixel counts.
  int64_t x = rx, y = ry;
  if (opt & KVOPT_PAGEMERGE) {
    // A merged page keeps the proportions and the slot it has where both
    // resolutions are equal: the slot is worked out as on a device of rx
    // dots on both axes, which gives the page's scale, and each axis then
    // takes that scale of its own resolution.
    const MergeScale m = MergePixels(pdev, dm, t, o, k);
    x = m.pixels;
    y = k.Div(m.pixels * ry, rx);
    if (!m.merged) { x = rx; y = ry; }
    // The binding margin is in dots of the x resolution: it loses 42 base
    // dots (the gap between merged pages), the same length at every
    // resolution.
    if (dm->layoutFlags & 4) {
      const int64_t gap = rx * 42 / 360;
      dm->bindingMargin = static_cast<WORD>(dm->bindingMargin > gap ? dm->bindingMargin - gap : 0);
    }
  } else if (opt & KVOPT_POSTER) {
    const int64_t P = dm->outputPrintWidth, Q = dm->outputPrintLength;
    int64_t kk = 0, c = 0, b = 0;
    if (dm->posterOverlap & 2) {
      c = 100; b = 6;
      if (dm->posterOverlap & 4) { kk = 196; c = 142; b = 4; }
    }
    const int16_t pm = static_cast<int16_t>(dm->posterMode & 0xFFFF);
    if (pm == -3) {
      y = k.Div((4 * Q - 4 * kk - 3 * b - 3 * c) * ry, Q);
      x = k.Div((4 * P - 4 * kk - 3 * b - 3 * c) * rx, P);
      KeepProportions(rx, ry, &x, &y);
    } else if (pm == -2) {
      x = k.Div((3 * P - 3 * kk - 2 * (c + b)) * rx, P);
      y = k.Div((3 * Q - 3 * kk - 2 * (c + b)) * ry, Q);
      KeepProportions(rx, ry, &x, &y);
    } else if (pm == -1) {
      x = k.Div((2 * P - 2 * kk - c - b) * rx, P);
      y = k.Div((2 * Q - 2 * kk - c - b) * ry, Q);
      KeepProportions(rx, ry, &x, &y);
    }
  }

  // 3. Logical pixels (pixel counts are 32-bit values).
  x = Clamp32(x);
  y = Clamp32(y);
  // Along the paper's width (x) and length (y), then along the page's axes.
  const int64_t paperFx = Clamp32(k.Div(t * x, rx)), paperFy = Clamp32(k.Div(o * y, ry));
  // A page lies turned on the paper when it is landscape, and, two pages to
  // a sheet, when it is not: its x axis then runs along the paper's length.
  const bool twoUp = (opt & KVOPT_PAGEMERGE) && (dm->layoutKind == 1 || dm->layoutKind == 2);
  const bool turned = land != twoUp;
  const int64_t fx = turned ? paperFy : paperFx, fy = turned ? paperFx : paperFy;
  gdi->ulLogPixelsX = static_cast<ULONG>((fx * scale + 50) / 100);
  gdi->ulLogPixelsY = static_cast<ULONG>((fy * scale + 50) / 100);
  // 4. Per ten thousand.
  const int64_t ex = Clamp32(k.Div(fx * 10000, pageRx)), ey = Clamp32(k.Div(fy * 10000, pageRy));
  gdi->xStyleStep = gdi->yStyleStep = 1;
  gdi->denStyleStep = static_cast<LONG>(std::max<int64_t>(1, ex * pageRx / 10000 / 50));
  // 5. Physical offset and size, resolution.
  gdi->ptlPhysOffset.x = Clamp32(ex * pdev->marginX / 10000);
  gdi->ptlPhysOffset.y = Clamp32(ey * pdev->marginY / 10000);
  gdi->szlPhysSize.cx = Clamp32(int64_t{pdev->pageWidth} * ex / 10000);
  gdi->szlPhysSize.cy = Clamp32(int64_t{pdev->pageHeight} * ey / 10000);
  int64_t hr = ex * pdev->printableWidth / 10000, vr = ey * pdev->printableHeight / 10000;
  if ((opt & KVOPT_PAGEMERGE) && dm->layoutKind != 2) {
    // A tenth of a base inch off each axis, in that axis's dots.
    hr -= k.Div(pageRx * 10, land ? pdev->baseResolutionY : pdev->baseResolutionX);
    vr -= k.Div(pageRy * 10, land ? pdev->baseResolutionX : pdev->baseResolutionY);
  }
  gdi->ulHorzRes = static_cast<ULONG>(Clamp32(hr));
  gdi->ulVertRes = static_cast<ULONG>(Clamp32(vr));
  pdev->printableWidth = Clamp32(hr);
  pdev->printableHeight = Clamp32(vr);
  // 6.
  gdi->ulAspectX = gdi->ulAspectY = 507;
  gdi->ulAspectXY = 717;
  gdi->ulNumPalReg = 0;

  std::memcpy(engine, &scratch, std::min(cjCaps, kScratch));
  return k.ok ? 1 : 0;
}

int KVSetDevInfo(DEVINFO* engine, ULONG cjDevInfo, KVPDEV* pdev, const GDIINFO*) {
  if (!engine) return 1;
  constexpr ULONG kScratch = 296;
  DEVINFO scratch{};
  DEVINFO* di = &scratch;
  di->flGraphicsCaps = (pdev->devmode.exFlags & 2) ? 0x253F : 0x53F;
  const LONG height = static_cast<LONG>(int64_t{pdev->resolutionX} * 96 / 720);
  di->lfDefaultFont.lfHeight = height;
  di->lfDefaultFont.lfCharSet = GETACP() == pdev->codePage ? pdev->charSet : 0;
  di->lfDefaultFont.lfPitchAndFamily = 0x12;
  di->lfAnsiFixFont.lfHeight = height;
  di->lfAnsiFixFont.lfCharSet = 0;
  di->lfAnsiFixFont.lfPitchAndFamily = 0x31;
  di->lfAnsiVarFont.lfHeight = height;
  di->lfAnsiVarFont.lfCharSet = 0;
  di->lfAnsiVarFont.lfPitchAndFamily = 0x12;
  di->cFonts = 0;
  std::memcpy(engine, &scratch, std::min(cjDevInfo, kScratch));
  return 1;
}

int KVAdjustPDeviceInk(KVPDEV* pdev, tagKVPAGEDEVMODE* dm) {
  auto printerPaper = [](LONG id) -> LONG { return (id >= 768 && id <= 777) ? 256 : id; };
  LONG output = (pdev->optionWord & KVOPT_OUTPUTPAPER) ? dm->outputPaper : dm->dmPublic.dmPaperSize;
  // The ink-jet family has no source table: the chosen source stands.
  const SHORT source = dm->dmPublic.dmDefaultSource;
  const LONG paper = printerPaper(dm->dmPublic.dmPaperSize);
  output = printerPaper(output);
  pdev->paperSource = source;
  pdev->paperId = paper;
  pdev->outputPaperId = output;
  pdev->printerPaperCode = 0;
  pdev->devmode.dmPublic.dmDefaultSource = source;
  pdev->devmode.dmPublic.dmPaperSize = static_cast<SHORT>(paper);
  pdev->devmode.outputPaper = static_cast<WORD>(output);
  pdev->devmode.userWidth = static_cast<WORD>(pdev->pageWidth);
  pdev->devmode.userLength = static_cast<WORD>(pdev->pageHeight);
  return 1;
}


}  // namespace kvdrv
