// The watermark of the page preview: the current mark's thumbnail loaded
// (falling back to the first mark), coloured and lightened for the preview
// in its colour table only, and stretched into every page of the sheet at
// the mark's place.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ui/pages/kvdraw.h"
#include "ui/pages/kvlayout.h"

using kv::pages::Div;
using kv::pages::Px;

// The mark's name goes into data->watName, while the file path that the loader fills in is dropped
// on return. InitWaterBitmap ignores the result and looks at data->watDib instead.
INT SetWaterMarkDib(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, INT index) {
  if (!dm || !data) return 0;
  char path[KV_PATH_MAX];
  return LoadWatMarkWithDib(page, index, data->watName, path, dm, data);
}

void InitWaterBitmap(HWND page, tagKVDEVMODE* dm, tagMyRect* /*pages*/, tagUIInstanceInfo* data) {
  if (!dm || !data) return;
  SetWaterMarkDib(page, dm, data, dm->wmIndex);
  // A missing watDib is the sign that the chosen mark could not be loaded. wmIndex must become 0
  // before the colour is set, because SetDefaultMarkColor picks the colour by wmIndex; its null
  // window leaves the page's colour list alone.
  if (!data->watDib) {
    // The first mark at its default size, density and colour.
    dm->wmIndex = 0;
    dm->wmSize = 50;
    dm->wmDensity = 20;
    SetDefaultMarkColor(nullptr, dm, data);
    SetWaterMarkDib(page, dm, data, 0);
  }
  DensityControl(page, dm, data);
}

// Recolours the working copy watDib from the untouched watDibSource. Starting from the source each
// time keeps repeated calls from lightening an already lightened table.
void DensityControl(HWND /*page*/, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm || !data || !data->watDibSource || !data->watDib || data->watDibSize <= 0) return;
  std::memcpy(data->watDib, data->watDibSource, static_cast<size_t>(data->watDibSize));
  int n = 0;
  RGBQUAD* table = kv::pages::ColourTable(data->watDib, &n);
  const WORD bits = reinterpret_cast<const BITMAPINFOHEADER*>(data->watDib)->biBitCount;
  // Built-in and text marks print in the mark's colour; black ink only
  // prints them black.
  if (dm->preset.Color != 0 && (dm->wmIndex < data->watBuiltInCount || (dm->wmFlags & 0x2))) {
    const RGBQUAD mark{dm->wmColor[0], dm->wmColor[1], dm->wmColor[2], 0};
    if (bits == 1 && n >= 2) {
      const int sum0 = table[0].rgbRed + table[0].rgbGreen + table[0].rgbBlue;
      const int sum1 = table[1].rgbRed + table[1].rgbGreen + table[1].rgbBlue;
      // The brighter of the two entries counts as paper, and a tie picks entry 1. With black (sum
      // 0) in entry 0 and white (765) in entry 1, paper is 1 and entry 0 takes the mark's colour.
      const int paper = sum0 > sum1 ? 0 : 1;
      table[paper] = RGBQUAD{255, 255, 255, 0};
      table[1 - paper] = mark;
    } else {
      // Only pure black entries take the colour; other shades keep their own.
      for (int i = 0; i < n; ++i)
        if (table[i].rgbRed == 0 && table[i].rgbGreen == 0 && table[i].rgbBlue == 0) table[i] = mark;
    }
  }
  // Lighter by the density; screens of 16 colours or fewer show it full.
  HDC screen = GetDC(nullptr);
  const int depth = screen ? GetDeviceCaps(screen, BITSPIXEL) : 32;
  if (screen) ReleaseDC(nullptr, screen);
  const int density = depth <= 4 ? 100 : std::clamp<int>(dm->wmDensity, 0, 100);
  // Each channel keeps the given percentage of its distance from white: at density 20, black 0
  // becomes 255 - 51 = 204 and 255 stays 255.
  if (density != 100)
    for (int i = 0; i < n; ++i)
      for (BYTE* c : {&table[i].rgbBlue, &table[i].rgbGreen, &table[i].rgbRed})
        *c = static_cast<BYTE>(255 - (255 - *c) * density / 100);
  const DWORD w = GetDibWidth(data->watDib), h = GetDibHeight(data->watDib);
  // Width as a percentage of height, so a 300 by 200 thumbnail gives 150.
  dm->wmRatio = static_cast<WORD>(Div(int64_t{w} * 100, h));
}

void DrawWaterBitmap(HWND /*page*/, HDC dc, tagKVDEVMODE* dm, tagPREVIEWINFO* info, tagUIInstanceInfo* data) {
  if (!dc || !dm || !info || !data) return;
  const int64_t f = CalZoomFitPage(dm, data);
  if (!data->watDib) return;
  // Refreshes wmRect from the watermark file and may write that file when the placement changed,
  // so drawing can touch the disk. If it fails, the wmRect already in the devmode is used.
  SetWaterMarkPos(data->printer, dm, data);
  const int oldMode = SetStretchBltMode(dc, COLORONCOLOR);
  {
    kv::pages::DibPalette palette(dc, data->watDib);
    const auto* header = static_cast<const BITMAPINFO*>(data->watDib);
    const BYTE* bits = GetDibBitsAddr(data->watDib);
    const int dibW = static_cast<int>(GetDibWidth(data->watDib)), dibH = static_cast<int>(GetDibHeight(data->watDib));
    // wmRect holds hundredths of a percent of the page; 2550 becomes 25, the fraction being
    // dropped.
    const int64_t l = dm->wmRect[0] / 100, t = dm->wmRect[1] / 100, r = dm->wmRect[2] / 100, b = dm->wmRect[3] / 100;
    const int64_t zoom = (dm->outputFlags & 0x1) ? std::clamp<int64_t>(dm->zoomPercent, 1, 400) : 100;
    const bool samePaper = dm->outputPaper == static_cast<WORD>(dm->dm.dmPaperSize) || dm->outputFlags == 1;
    const int64_t last = samePaper ? 100 : f;
    for (int i = 0; i < KVPreviewCells(dm); ++i) {
      const tagMyRect& p = info->rcLPage[i];
      const tagMyRect& k = info->rcLPaper[i];
      const int64_t pw = p.right - p.left, ph = p.bottom - p.top;
      // The 2 taken off and the 1 added keep the mark off the page's edge: l = 0 starts one pixel
      // inside the left side.
      const int64_t x = Div((pw - 2) * l * zoom, f * 100) + p.left + 1;
      const int64_t y = Div((ph - 2) * t * zoom, f * 100) + p.top + 1;
      const int64_t w = Div((r - l) * pw / 100 * zoom, last), h = Div((b - t) * ph / 100 * zoom, last);
      const int64_t cw = Div(pw * zoom, last), ch = Div(ph * zoom, last);
      // A negative size would make StretchDIBits mirror the picture, so such cells are skipped.
      if (w <= 0 || h <= 0) continue;
      kv::pages::Clip clip(dc, k.left, k.top, Px(std::min<int64_t>(p.left + cw, k.right + 1)),
                           Px(std::min<int64_t>(p.top + ch, k.bottom + 1)));
      // SRCAND leaves the page as it is under white pixels, which is why the paper entry is forced
      // to pure white.
      StretchDIBits(dc, Px(x), Px(y), Px(w), Px(h), 0, 0, dibW, dibH, bits, header, DIB_RGB_COLORS, SRCAND);
    }
  }
  SetStretchBltMode(dc, oldMode);
}

INT UnLoadWaterBitmap(tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* data) {
  KVFreeWatThumbnail(data);
  return 1;
}
