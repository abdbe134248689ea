// The poster picture of the page preview: one sheet divided into the
// poster's n x n tiles, the printed tiles white and the others grey, the
// document page enlarged over the whole sheet and the watermark with it,
// both showing only in the printed tiles' printable boxes, which are drawn
// dotted or, with cut guides, solid.
#include <algorithm>
#include <cstdint>

#include "ui/pages/kvdraw.h"
#include "ui/pages/kvlayout.h"

using namespace kv::pages;

namespace {


// The images of the larger posters are drawn a little smaller.
int64_t Shrink(const tagKVDEVMODE* dm, int64_t v) {
  // Factors for 3 x 3 and 4 x 4 posters, with the fraction cut off: 101 becomes 98 or 92. A 2 x 2
  // poster keeps its size.
  if (dm->layoutMode == -2) return static_cast<int64_t>(static_cast<double>(v) * 0.98);
  if (dm->layoutMode == -3) return static_cast<int64_t>(static_cast<double>(v) * 0.92);
  return v;
}

// Tile (row, column) of a grid of columns and rows.
tagMyRect Tile(const tagMyRect* grid, int row, int column) {
  // The grid stores only the cells on the diagonal, so four entries describe up to 16 tiles: row
  // 1, column 0 takes its left and right from entry 0 and its top and bottom from entry 1.
  return tagMyRect{grid[column].left, grid[row].top, grid[column].right, grid[row].bottom};
}

// The size the page image has on the sheet: the zoom of the output size on
// the same paper, or the zoom over the fit of the output paper.
void ImageSize(tagKVDEVMODE* dm, const tagMyRect& page, int64_t f, int64_t* w, int64_t* h) {
  // This writes to the caller's devmode: while bit 0x1 is clear, whatever zoom was stored is
  // replaced by 100.
  if (!(dm->outputFlags & 0x1)) dm->zoomPercent = 100;
  const int64_t zoom = std::clamp<int64_t>(dm->zoomPercent, 1, 400);
  // On the same paper the zoom counts as a percentage of the page; otherwise it is measured
  // against f. A page 80 wide at zoom 50 becomes 40 in the first case, and 20 with f = 200.
  const bool samePaper = dm->outputPaper == static_cast<WORD>(dm->dm.dmPaperSize) || dm->outputFlags == 1;
  const int64_t divisor = samePaper ? 100 : f;
  *w = Div(Width(page) * zoom, divisor);
  *h = Div(Height(page) * zoom, divisor);
}

}  // namespace

// CalPPaperRect has to come first, as the grid divides the rcPPaper it leaves. With n = 0 no grid
// entry is written.
void CalPPosterPaperRect(tagPREVIEWINFO* info, int n) {
  CalPPaperRect(info);
  const tagMyRect& s = info->rcPPaper;
  const int64_t sw = Width(s), sh = Height(s);
  // The cells touch without gaps: a sheet 100 wide with n = 3 gives 0 to 33, 33 to 66 and 66 to
  // 100.
  for (int k = 0; k < n && k < 4; ++k)
    info->rcPosterGrid[k] = tagMyRect{static_cast<LONG>(s.left + k * sw / n), static_cast<LONG>(s.top + k * sh / n),
                                      static_cast<LONG>(s.left + (k + 1) * sw / n),
                                      static_cast<LONG>(s.top + (k + 1) * sh / n)};
}

// Turns each grid cell into its printable box by scaling the paper's margins to the cell, as if
// each cell were a whole sheet. It needs the grid from CalPPosterPaperRect.
void CalPPosterPageRect(tagPREVIEWINFO* info, int n) {
  const tagMyRect& m = info->rcModPMargin;
  const int64_t w = info->ptModPPaper.x, h = info->ptModPPaper.y;
  for (int k = 0; k < n && k < 4; ++k) {
    const tagMyRect& g = info->rcPosterGrid[k];
    const int64_t gw = Width(g), gh = Height(g);
    // A margin of 50 on paper 2100 wide becomes 1 pixel in a cell of 42; the extra 1 keeps the box
    // off the cell's edge even where the margin is 0.
    info->rcPosterPage[k] = tagMyRect{static_cast<LONG>(g.left + Div(m.left * gw * 1000, w) / 1000 + 1),
                                      static_cast<LONG>(g.top + Div(gh * m.top * 1000, h) / 1000 + 1),
                                      static_cast<LONG>(g.right - Div(gw * m.right * 1000, w) / 1000 - 1),
                                      static_cast<LONG>(g.bottom - Div(gh * m.bottom * 1000, h) / 1000 - 1)};
  }
}

void CalPosterPrevPaperInfo(tagKVDEVMODE* dm, tagPREVIEWINFO* info, tagUIInstanceInfo* data) {
  if (!dm || !info) return;
  CalPrevPapers(dm, info, data);
  const int n = GetPosterNumber(dm->layoutMode);
  CalPPosterPaperRect(info, n);
  CalPPosterPageRect(info, n);
}

// The tiles of the sheet, row by row, from its columns and rows.
void DrawPosterPaperRect(HDC dc, const tagKVDEVMODE* dm, const tagMyRect* grid) {
  // Capped because the local array holds 4 x 4 tiles.
  const int n = std::min(GetPosterNumber(dm->layoutMode), 4);
  tagMyRect tiles[16];
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) tiles[r * n + c] = Tile(grid, r, c);
  DrawPosterTiles(dc, dm, tiles, n * n);
}

// Draws the whole enlarged picture once for each printed tile, shifted so that the tile's clip
// area shows its own part. Expects the single page's geometry in rcLPage[0] and the boxes in
// rcPosterPage.
void DrawPosterImageBitMap(HDC dc, tagKVDEVMODE* dm, tagUIInstanceInfo* data, tagPREVIEWINFO* info) {
  INT ids[4];
  CalcBitmapID(dm, ids, data);
  const int64_t f = CalZoomFitPage(dm, data);
  const tagMyRect& p = info->rcLPage[0];
  int64_t w = 0, h = 0;
  ImageSize(dm, p, f, &w, &h);
  int64_t x = p.left, y = p.top;
  // Bit 0x2 centres the image on the page; otherwise it starts at the page's top left corner.
  if (dm->outputFlags & 0x2) {
    x += (Width(p) - w) / 2;
    y += (Height(p) - h) / 2;
  }
  const int64_t dx = x - info->rcPosterPage[0].left, dy = y - info->rcPosterPage[0].top;
  // Shrinking comes after the position is fixed, so the smaller image keeps its top left corner
  // and gives way at the right and bottom.
  w = Shrink(dm, w);
  h = Shrink(dm, h);
  HBITMAP picture = LoadBitmapA(data->resModule, MAKEINTRESOURCEA(ids[0]));
  if (!picture || w <= 0 || h <= 0) {
    if (picture) DeleteObject(picture);
    return;
  }
  BITMAP bm{};
  GetObjectA(picture, sizeof bm, &bm);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, picture);
  SetStretchBltMode(dc, COLORONCOLOR);
  const int n = GetPosterNumber(dm->layoutMode);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      if (!PosterTilePrinted(dm, r * n + c)) continue;
      const tagMyRect& X = info->rcPosterPage[c];
      const tagMyRect& Y = info->rcPosterPage[r];
      // The box's right and bottom lines belong to it, hence the extra 1: a clip area leaves out
      // its far edges.
      Clip clip(dc, X.left, Y.top, X.right + 1, Y.bottom + 1);
      // Going back by one box width per column makes the picture run on across the margins. With
      // dx = 3 and boxes 48 wide, the first shows its first 45 pixels; the second, starting at 60,
      // has the picture placed at 15 and so continues at pixel 45.
      StretchBlt(dc, Px(X.left + dx - int64_t{Width(X)} * c), Px(Y.top + dy - int64_t{Height(Y)} * r), Px(w), Px(h),
                 mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCAND);
    }
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(picture);
}

void DrawPosterWaterBitmap(HWND /*page*/, HDC dc, tagKVDEVMODE* dm, tagPREVIEWINFO* info, tagUIInstanceInfo* data) {
  const int64_t f = CalZoomFitPage(dm, data);
  if (!data->watDib) return;
  const auto* header = static_cast<const BITMAPINFO*>(data->watDib);
  const BYTE* bits = GetDibBitsAddr(data->watDib);
  const int dibW = static_cast<int>(GetDibWidth(data->watDib)), dibH = static_cast<int>(GetDibHeight(data->watDib));
  SetWaterMarkPos(data->printer, dm, data);
  const int oldMode = SetStretchBltMode(dc, COLORONCOLOR);
  DibPalette palette(dc, data->watDib);
  // Dividing by 100 leaves whole percentages of the page: 2500 stands for 25, and fractions are
  // dropped.
  const int64_t l = dm->wmRect[0] / 100, t = dm->wmRect[1] / 100, r = dm->wmRect[2] / 100, b = dm->wmRect[3] / 100;
  const tagMyRect& p = info->rcLPage[0];
  const int64_t pw = Width(p), ph = Height(p);
  if (!(dm->outputFlags & 0x1)) dm->zoomPercent = 100;
  const int64_t zoom = std::clamp<int64_t>(dm->zoomPercent, 1, 400);
  const bool samePaper = dm->outputPaper == static_cast<WORD>(dm->dm.dmPaperSize) || dm->outputFlags == 1;
  const int64_t divisor = samePaper ? 100 : f;
  const int64_t x = Div((pw - 2) * l * zoom, f * 100) + p.left + 1;
  const int64_t y = Div((ph - 2) * t * zoom, f * 100) + p.top + 1;
  // A mark from 25 to 75 percent on a page 80 wide, at zoom 100 on the same paper, is 40 pixels
  // wide before shrinking.
  const int64_t kw = Shrink(dm, Div(zoom * ((r - l) * pw / 100), divisor));
  const int64_t kh = Shrink(dm, Div(zoom * ((b - t) * ph / 100), divisor));
  // The size of the enlarged page, used below to stop the mark where the page ends.
  const int64_t ew = Div(zoom * pw, divisor), eh = Div(ph * zoom, divisor);
  const int64_t dx = x - info->rcPosterPage[0].left - 1, dy = y - info->rcPosterPage[0].top - 1;
  const int n = GetPosterNumber(dm->layoutMode);
  for (int row = 0; row < n; ++row)
    for (int c = 0; c < n; ++c) {
      if (!PosterTilePrinted(dm, row * n + c) || kw <= 0 || kh <= 0) continue;
      const tagMyRect& X = info->rcPosterPage[c];
      const tagMyRect& Y = info->rcPosterPage[row];
      const int64_t a = int64_t{Width(X)} * c, e = int64_t{Height(Y)} * row;
      // The page's far edges as seen from this tile. With ew = 70 and boxes 48 wide, column 1
      // starting at 60 gets 82; column 2 starting at 110 gets 84, which lies before its box, so
      // that tile is skipped.
      const int64_t right = X.left + ew - a, bottom = Y.top + eh - e;
      if (right < X.left || bottom < Y.top) continue;
      Clip clip(dc, X.left, Y.top, Px(std::min<int64_t>(right, X.right + 1)), Px(std::min<int64_t>(bottom, Y.bottom + 1)));
      StretchDIBits(dc, Px(X.left + dx - a), Px(Y.top + dy - e), Px(kw), Px(kh), 0, 0, dibW, dibH, bits, header,
                    DIB_RGB_COLORS, SRCAND);
    }
  SetStretchBltMode(dc, oldMode);
}

// The printed tiles' printable boxes: dotted grey, or the solid black cut
// guides.
void DrawPosterBoxes(HDC dc, const tagKVDEVMODE* dm, const tagMyRect* boxes, int style, COLORREF colour) {
  const int n = GetPosterNumber(dm->layoutMode);
  Pen pen(dc, style, colour);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      if (PosterTilePrinted(dm, r * n + c)) Outline(dc, Tile(boxes, r, c));
}

void DrawPosterPrintableRect(HDC dc, const tagKVDEVMODE* dm, const tagMyRect* boxes) {
  DrawPosterBoxes(dc, dm, boxes, PS_DOT, RGB(0xA0, 0xA0, 0xA0));
}

void DrawPosterGuidelineRect(HDC dc, const tagKVDEVMODE* dm, const tagMyRect* boxes) {
  DrawPosterBoxes(dc, dm, boxes, PS_SOLID, RGB(0, 0, 0));
}

// Draws from back to front, since the picture and the mark are combined by SRCAND with the tiles
// beneath them. The info record is returned in every case, untouched if an argument is missing or
// the mode is no poster.
tagPREVIEWINFO* DrawPosterPrev(HWND page, HDC dc, tagKVDEVMODE* dm, tagUIInstanceInfo* data, tagPREVIEWINFO* info,
                               const tagMyRect* area, int controlId) {
  if (!dc || !dm || !data || !info || !area) return info;
  const int n = GetPosterNumber(dm->layoutMode);
  if (n == 0) return info;
  info->rcArea = *area;
  CalPosterPrevPaperInfo(dm, info, data);
  // Only the poster dialog's control gets this background; for other ids the area around the sheet
  // is not painted here.
  if (controlId == KV_POSTER_PREVIEW) Paint(dc, Shrunk(info->rcArea, 1), RGB(0xF0, 0xFF, 0xFF));
  // The sheet spans the grid's first and last columns and rows; its tiles
  // cover it.
  const tagMyRect& first = info->rcPosterGrid[0];
  const tagMyRect& last = info->rcPosterGrid[n - 1];
  PaintSheet(dc, tagMyRect{first.left, first.top, last.right, last.bottom});
  DrawPosterPaperRect(dc, dm, info->rcPosterGrid);
  // The single page's geometry places the images.
  CalPrevPaperInfo(dm, info, data);
  DrawPosterImageBitMap(dc, dm, data, info);
  // InitWaterBitmap goes first because the drawing gives up while watDib is null.
  if (dm->wmFlags & 0x1) {
    InitWaterBitmap(page, dm, info->rcLPage, data);
    DrawPosterWaterBitmap(page, dc, dm, info, data);
  }
  // Guides replace the dotted boxes here, whereas DrawPosterPrev2 draws them on top.
  if (dm->posterFlags & 0x1) DrawPosterGuidelineRect(dc, dm, info->rcPosterPage);
  else DrawPosterPrintableRect(dc, dm, info->rcPosterPage);
  return info;
}
