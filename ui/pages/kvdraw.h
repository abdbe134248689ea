// Small drawing helpers of the page pictures (the page preview, the poster
// tiles): pens and clips held for a scope, filled and outlined rectangles.
// Rectangles are inclusive: their right and bottom edges are pixels of the
// rectangle.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "ui/pages/kvpreview.h"

namespace kv::pages {

inline LONG Width(const tagMyRect& r) { return r.right - r.left; }
inline LONG Height(const tagMyRect& r) { return r.bottom - r.top; }

// a / b, 0 for a zero divisor; a x b / c in 64 bits likewise.
inline int64_t Div(int64_t a, int64_t b) { return b ? a / b : 0; }
inline LONG MulDivZ(int64_t a, int64_t b, int64_t c) { return static_cast<LONG>(Div(a * b, c)); }

// A solid or dotted pen selected for the life of the object, with a hollow
// brush and transparent gaps.
class Pen {
 public:
  Pen(HDC dc, int style, COLORREF colour) : dc_(dc), pen_(CreatePen(style, 1, colour)) {
    oldPen_ = SelectObject(dc, pen_);
    oldBrush_ = SelectObject(dc, GetStockObject(NULL_BRUSH));
    oldMode_ = SetBkMode(dc, TRANSPARENT);
  }
  ~Pen() {
    SetBkMode(dc_, oldMode_);
    SelectObject(dc_, oldBrush_);
    SelectObject(dc_, oldPen_);
    DeleteObject(pen_);
  }
  Pen(const Pen&) = delete;
  Pen& operator=(const Pen&) = delete;

 private:
  HDC dc_;
  HPEN pen_;
  HGDIOBJ oldPen_, oldBrush_;
  int oldMode_;
};

// Drawing clipped to a rectangle (edges included) for the life of the
// object.
class Clip {
 public:
  Clip(HDC dc, const tagMyRect& r) : dc_(dc), saved_(SaveDC(dc)) {
    IntersectClipRect(dc, r.left, r.top, r.right + 1, r.bottom + 1);
  }
  // Clipped to (left, top) - (right, bottom), right and bottom excluded.
  Clip(HDC dc, LONG left, LONG top, LONG right, LONG bottom) : dc_(dc), saved_(SaveDC(dc)) {
    IntersectClipRect(dc, left, top, right, bottom);
  }
  ~Clip() { RestoreDC(dc_, saved_); }
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;

 private:
  HDC dc_;
  int saved_;
};

// The outline of a rectangle in the current pen.
inline void Outline(HDC dc, const tagMyRect& r) { Rectangle(dc, r.left, r.top, r.right + 1, r.bottom + 1); }

inline void Paint(HDC dc, const tagMyRect& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  RECT box{r.left, r.top, r.right + 1, r.bottom + 1};
  FillRect(dc, &box, brush);
  DeleteObject(brush);
}

// A rectangle with `d` pixels taken off every side.
inline tagMyRect Shrunk(const tagMyRect& r, LONG d) { return tagMyRect{r.left + d, r.top + d, r.right - d, r.bottom - d}; }

// The blank sheet of a preview with its shadow: the sheet moved 4 pixels
// right and down in grey, the sheet over it in white.
inline void PaintSheet(HDC dc, const tagMyRect& sheet) {
  Paint(dc, tagMyRect{sheet.left + 4, sheet.top + 4, sheet.right + 4, sheet.bottom + 4}, RGB(0x80, 0x80, 0x80));
  Paint(dc, sheet, RGB(255, 255, 255));
}

// Whether poster tile `tile` (row by row from 0) is printed: a bit of the
// devmode's tile mask.
inline bool PosterTilePrinted(const tagKVDEVMODE* dm, int tile) {
  return tile >= 0 && tile < 32 && ((static_cast<DWORD>(dm->posterSetting) >> tile) & 1u);
}

// A poster's tiles, row by row: outlined in black, the printed ones white
// inside and the others grey.
inline void DrawPosterTiles(HDC dc, const tagKVDEVMODE* dm, const tagMyRect* tiles, int count) {
  {
    Pen pen(dc, PS_SOLID, RGB(0, 0, 0));
    for (int t = 0; t < count; ++t) Outline(dc, tiles[t]);
  }
  for (int t = 0; t < count; ++t)
    Paint(dc, Shrunk(tiles[t], 1), PosterTilePrinted(dm, t) ? RGB(255, 255, 255) : RGB(0x80, 0x80, 0x80));
}

// A packed DIB's colour table and its number of entries.
inline RGBQUAD* ColourTable(void* dib, int* entries) {
  *entries = DibNumColors(dib);
  return reinterpret_cast<RGBQUAD*>(static_cast<BYTE*>(dib) + GetDibInfoHeaderSize(dib));
}

// The thumbnail's own palette on palette screens, selected for the life of
// the object.
class DibPalette {
 public:
  DibPalette(HDC dc, void* dib) : dc_(dc) {
    if (GetDeviceCaps(dc, BITSPIXEL) > 8 || !(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) return;
    int n = 0;
    const RGBQUAD* table = ColourTable(dib, &n);
    if (n <= 0) return;
    std::vector<BYTE> block(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * static_cast<size_t>(n));
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(n);
    for (int i = 0; i < n; ++i)
      lp->palPalEntry[i] = PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
    palette_ = CreatePalette(lp);
    if (!palette_) return;
    old_ = SelectPalette(dc, palette_, TRUE);
    RealizePalette(dc);
  }
  ~DibPalette() {
    if (!palette_) return;
    SelectPalette(dc_, old_, TRUE);
    DeleteObject(palette_);
  }
  DibPalette(const DibPalette&) = delete;
  DibPalette& operator=(const DibPalette&) = delete;

 private:
  HDC dc_;
  HPALETTE palette_ = nullptr;
  HPALETTE old_ = nullptr;
};

// A value kept within what the drawing calls take.
inline int Px(int64_t v) { return static_cast<int>(v < -32767 ? -32767 : v > 32767 ? 32767 : v); }

}  // namespace kv::pages
