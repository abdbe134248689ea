// The settings dialog's preview: the thumbnail of a bitmap mark coloured
// by the chosen colour and density, the measured text mark and its box, the
// frames drawn on the preview control, and the surfaces they are drawn on.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "watermark/settings_state.h"

namespace kv::mark::settings {

// ---------------------------------------------------------------------------
// Colours and the thumbnail

void WmLightenColor(WmDialogState& s) {
  // Blends each channel towards white: density 100 keeps the colour and 0 gives 255. With a
  // channel of 55 and a density of 50, 200 * 50 / 100 is 100, so the result is 155. RenderTextMark
  // draws with this result, so it has to be current before a text mark is rendered.
  for (int i = 0; i < 3; ++i) s.light[i] = static_cast<BYTE>(255 - (255 - s.colour[i]) * s.density / 100);
}

// Rebuilds s.work, the copy that is drawn, from s.dib, which stays untouched. Each change of
// colour or density can therefore start again from the original values instead of lightening an
// already lightened table. Without a thumbnail, work is left empty and WmDrawBitmapMark draws
// nothing.
void WmColorizeDib(WmDialogState& s) {
  s.work.clear();
  if (!s.dib) return;
  const DWORD size = DibHeaderSize(s.dib) + DibColorTableSize(s.dib) + s.dib->biSizeImage;
  const BYTE* p = reinterpret_cast<const BYTE*>(s.dib);
  s.work.assign(p, p + size);
  BITMAPINFOHEADER* h = reinterpret_cast<BITMAPINFOHEADER*>(s.work.data());
  RGBQUAD* table = reinterpret_cast<RGBQUAD*>(s.work.data() + h->biSize);
  const DWORD entries = DibColorTableSize(h) / 4;
  const BYTE black[3] = {0, 0, 0};
  const BYTE* mark = NoColour(s) ? black : s.colour;
  // A two-colour image is recoloured through its table alone. The darker entry, judged by the sum
  // of its channels, becomes the mark colour and the other becomes white; on a tie entry 0 is the
  // ink. Both sums are taken before either entry is overwritten.
  if (h->biBitCount == 1 && entries >= 2) {
    int sum0 = table[0].rgbRed + table[0].rgbGreen + table[0].rgbBlue;
    int sum1 = table[1].rgbRed + table[1].rgbGreen + table[1].rgbBlue;
    RGBQUAD& ink = sum0 <= sum1 ? table[0] : table[1];
    RGBQUAD& paper = sum0 <= sum1 ? table[1] : table[0];
    // RGBQUAD starts with blue, so the colour arrays are held as blue, green, red. RenderTextMark
    // reverses the indexes for RGB() for the same reason.
    ink = RGBQUAD{mark[0], mark[1], mark[2], 0};
    paper = RGBQUAD{255, 255, 255, 0};
  }
  HDC screen = GetDC(nullptr);
  const int bpp = GetDeviceCaps(screen, BITSPIXEL);
  ReleaseDC(nullptr, screen);
  // Lightening works on the colour table, so images above 8 bits per pixel keep their own colours.
  // The header size is checked because only entries of four bytes fit the RGBQUAD layout used
  // here.
  if (s.density != 100 && bpp > 4 && h->biBitCount <= 8 && h->biSize == sizeof(BITMAPINFOHEADER)) {
    for (DWORD i = 0; i < entries; ++i) {
      BYTE* c = &table[i].rgbBlue;
      // Walks rgbBlue, rgbGreen and rgbRed, which lie next to each other, and leaves the reserved
      // byte alone. White stays white, since 255 - 255 is 0 at every density.
      for (int k = 0; k < 3; ++k) c[k] = static_cast<BYTE>(255 - (255 - c[k]) * s.density / 100);
    }
  }
}

void FreeThumb(WmDialogState& s) {
  FreeDib(s.dib);
  s.dib = nullptr;
  s.work.clear();
}

// Deletes a file only if its path is recorded in madeThumbs, so a thumbnail that came from
// elsewhere stays on disk. The comparison ignores case, as Windows file names do.
void DeleteOwnThumbnail(WmDialogState& s, const std::string& path) {
  auto made = std::find_if(s.madeThumbs.begin(), s.madeThumbs.end(),
                           [&](const std::string& m) { return lstrcmpiA(m.c_str(), path.c_str()) == 0; });
  if (made == s.madeThumbs.end()) return;
  s.madeThumbs.erase(made);
  DeleteFileA(path.c_str());
}

namespace {

bool ReadWithMessages(HWND dlg, const WmDialogState& s, const std::string& path, LPBITMAPINFOHEADER* dib,
                      bool quietIfMissing, WORD* status) {
  DWORD size = 0;
  *status = ReadDib(path.c_str(), dib, &size);
  if (*status == WMDIB_OK) return true;
  if (*status == WMDIB_TOOLARGE) ResMessage(dlg, s.a.resources, 8025, 8052);
  else if (!quietIfMissing) ResMessage(dlg, s.a.resources, 8036, 8038);
  return false;
}

}  // namespace

// Reads a bitmap mark's thumbnail, making it again from the source when it
// cannot be read. `thumb` is the thumbnail path in and out.
BOOL WmLoadMarkDib(HWND dlg, const std::string& source, std::string& thumb, WmDialogState& s, bool builtIn,
                   const std::string& folder) {
  // The previous image is kept aside and put back on each failing return. s.work is not touched
  // until the new image has been read, so after a failure it still belongs to s.dib.
  LPBITMAPINFOHEADER aside = s.dib;
  s.dib = nullptr;
  LPBITMAPINFOHEADER image = nullptr;
  WORD status = 0;
  DWORD size = 0;
  status = thumb.empty() ? WMDIB_CANNOTOPEN : ReadDib(thumb.c_str(), &image, &size);
  if (status != WMDIB_OK) {
    // A thumbnail that is too large ends the load with a message; only the other read errors lead
    // to making it again from the source.
    if (status == WMDIB_TOOLARGE) {
      ResMessage(dlg, s.a.resources, 8025, 8052);
      s.dib = aside;
      return FALSE;
    }
    LPBITMAPINFOHEADER src = nullptr;
    if (!ReadWithMessages(dlg, s, source, &src, false, &status)) {
      s.dib = aside;
      return FALSE;
    }
    // The old thumbnail is ours to replace, never the source itself.
    if (!thumb.empty() && lstrcmpiA(thumb.c_str(), source.c_str()) != 0) DeleteOwnThumbnail(s, thumb);
    char path[MAX_PATH] = {};
    if (builtIn) CreateSmallDIB(dlg, src, 1, path, source.c_str(), SmallDibExists(source.c_str(), folder.c_str()),
                                folder.c_str());
    else CreateSmallDIB(dlg, src, 8, path, source.c_str(), TRUE, folder.c_str());
    FreeDib(src);
    thumb = path;
    // Recording the new path is what later allows DeleteOwnThumbnail to remove the file.
    if (!thumb.empty()) s.madeThumbs.push_back(thumb);
    if (!ReadWithMessages(dlg, s, thumb, &image, false, &status)) {
      s.dib = aside;
      return FALSE;
    }
  }
  // The old image is released only now, when no failing return is left that would need it.
  FreeDib(aside);
  s.dib = image;
  WmColorizeDib(s);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Text measuring and the mark's box

LOGFONTA StateFont(const WmDialogState& s, LONG height) {
  LOGFONTA lf = s.font;
  SetField(lf.lfFaceName, LF_FACESIZE, s.face);
  lf.lfWidth = 0;
  lf.lfQuality = PROOF_QUALITY;
  lf.lfOutPrecision = s.raster ? OUT_TT_ONLY_PRECIS : OUT_TT_PRECIS;
  lf.lfItalic = s.italic;
  lf.lfUnderline = s.underline;
  lf.lfWeight = s.bold ? 700 : 400;
  // Converts radians to the tenths of a degree GDI expects, 1800 / pi per radian. The sign flips
  // because GDI counts anticlockwise while s.angle runs clockwise on screen: pi / 2 becomes -900.
  lf.lfEscapement = lf.lfOrientation = TruncL(s.angle * -572.9577951308232);
  lf.lfHeight = height;
  return lf;
}

// Measures the text twice, once for slanted and once for upright drawing, so that WmTextMarkBox
// and RenderTextMark can pick the matching set by the angle without measuring again. Without text
// or the rotDc surface all results stay zero. It has to run again when the text, the font or
// s.side changes.
void MeasureTextMark(WmDialogState& s) {
  s.slantHeight = s.uprightHeight = 0;
  s.slantW = s.slantH = s.uprightW = s.uprightH = 0;
  if (!s.rotDc || s.text.empty()) return;
  LOGFONTA lf = StateFont(s, s.font.lfHeight);
  double w, h;
  // One tenth of a degree is enough to have the font measured as a rotated one.
  lf.lfEscapement = 1;
  s.slantHeight = FitTextFont(s.rotDc, &lf, 0, s.side, &w, &h, &s.slantW, &s.slantH, s.text.c_str());
  lf.lfEscapement = 0;
  s.uprightHeight = FitTextFont(s.rotDc, &lf, 0, s.side, &w, &h, &s.uprightW, &s.uprightH, s.text.c_str());
}

void WmTextMarkBox(WmDialogState& s) {
  if (s.text.empty() || s.kindBitmap || s.side <= 0) {
    s.box = SIZE{0, 0};
  } else {
    // Converts pixels of the square text surface to preview pixels. It is the scale at which
    // WmBlitTextMark copies that surface, so the box and the visible text stay together.
    const double k = Diag(s) / s.side * s.size / 100;
    const bool slanted = Slanted(s.angle);
    s.box.cx = TruncL(k * (slanted ? s.slantW : s.uprightW)) + 2;
    s.box.cy = TruncL(k * (slanted ? s.slantH : s.uprightH)) + 2;
  }
  // pt[4] is the centre of the mark and goes back in as the centre of the new outline, so a
  // rebuild changes the corners but does not move the mark.
  s.outline = WmBuildMarkPolygon(s.outline.pt[4], s.box.cx, s.box.cy, s.angle, Mirror(s));
}

void WmBitmapPolygon(WmDialogState& s) {
  s.box = s.dib ? WmBitmapBox(Diag(s), s.size, DibWidth(s.dib), static_cast<WORD>(DibHeight(s.dib))) : SIZE{0, 0};
  s.outline = WmBoxPolygon(s.outline.pt[4], s.box);
}

void RebuildBox(WmDialogState& s) {
  if (s.kindBitmap) WmBitmapPolygon(s);
  else WmTextMarkBox(s);
}

namespace {

// Moves the centre so that the outer edge of the mark, not its middle, meets the anchor. With an
// anchor x of 10, a sign of 1 and a half width of 40, the centre goes to 50. The extents come from
// s.outline, which must already fit the current size and angle. Anchors outside 0 to 8 are
// ignored.
void WmPlaceAtAnchor(HWND dlg, WmDialogState& s, int anchor) {
  if (anchor < 0 || anchor > 8) return;
  LONG hw, hh;
  if (s.circle && TextKind(s)) {
    // A circle fills the whole text surface, so its extent is the full copied square rather than
    // the text box.
    hw = hh = TruncL(Diag(s) * s.size / 100) / 2;
  } else {
    RECT b = WmOutlineBounds(s.outline);
    hw = s.outline.pt[4].x - b.left;
    hh = s.outline.pt[4].y - b.top;
    if (s.frame && TextKind(s)) {
      // Leaves room for the frame around the text: a size of 40 adds 4 / 2 = 2 pixels on each
      // side.
      hw += TruncL(s.size * 0.1) / 2;
      hh += TruncL(s.size * 0.1) / 2;
    }
  }
  int sx, sy;
  AnchorSigns(anchor, &sx, &sy);
  s.outline.pt[4] = POINT{s.anchors[anchor].x + sx * hw, s.anchors[anchor].y + sy * hh};
  // Setting the selection by message does not raise a selection change notification, so this does
  // not call back into the dialog.
  SendDlgItemMessageA(dlg, kPosition, CB_SETCURSEL, CodeOfAnchor(anchor, Mirror(s)), 0);
  // Only the centre has moved so far; the corners still lie around the old one until the rebuild.
  RebuildBox(s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Drawing

namespace {

// Draws the mark at full surface size, centred and unmirrored; placing, scaling and mirroring are
// left to WmBlitTextMark. The background must be white, because that copy combines with AND and
// white then leaves the page unchanged.
void RenderTextMark(WmDialogState& s) {
  if (!s.rotDc) return;
  PatBlt(s.rotDc, 0, 0, s.side, s.side, WHITENESS);
  if (s.text.empty()) return;
  const bool slanted = Slanted(s.angle);
  const LONG height = slanted ? s.slantHeight : s.uprightHeight;
  const double a = slanted ? s.slantH : s.uprightH;
  LOGFONTA lf = StateFont(s, height);
  const BYTE black[3] = {0, 0, 0};
  const BYTE* c = NoColour(s) ? black : s.light;
  const COLORREF colour = RGB(c[2], c[1], c[0]);
  if (s.circle || s.frame) {
    HPEN pen = CreatePen(PS_SOLID, height * 10 / 100, colour);
    HGDIOBJ op = SelectObject(s.rotDc, pen);
    HGDIOBJ ob = SelectObject(s.rotDc, GetStockObject(WHITE_BRUSH));
    if (s.circle) {
      // Half the pen width, so that the stroke stays within the surface: a height of 200 gives a
      // pen of 20 and an inset of 10.
      const LONG e = height * 10 / 200;
      Ellipse(s.rotDc, e, e, s.side - e, s.side - e);
    }
    SelectObject(s.rotDc, ob);
    SelectObject(s.rotDc, op);
    DeleteObject(pen);
  }
  HFONT font = CreateFontIndirectA(&lf);
  HGDIOBJ of = SelectObject(s.rotDc, font);
  COLORREF oldColour = SetTextColor(s.rotDc, colour);
  SetTextAlign(s.rotDc, TA_CENTER);
  SetBkMode(s.rotDc, TRANSPARENT);
  // TA_CENTER puts the reference point at the top middle of the text. It is therefore moved from
  // the surface centre by half the text height along the text's own upward direction: straight up
  // at angle 0, to the right at pi / 2.
  const LONG half = TruncL(a) / 2;
  const int len = static_cast<int>(s.text.size());
  TextOutA(s.rotDc, s.side / 2 + TruncL(half * std::sin(s.angle)), s.side / 2 - TruncL(half * std::cos(s.angle)),
           s.text.c_str(), len);
  if (s.frame) {
    SIZE ext{};
    if (!GetTextExtentPoint32A(s.rotDc, s.text.c_str(), len, &ext)) ext = SIZE{0, 0};
    TEXTMETRICA tm{};
    GetTextMetricsA(s.rotDc, &tm);
    // The frame leaves one average character width free at each end of the text.
    const LONG cx2 = ext.cx + 2 * tm.tmAveCharWidth;
    const LONG m = height * 10 / 100;
    HPEN pen = CreatePen(PS_SOLID, m, colour);
    HGDIOBJ op = SelectObject(s.rotDc, pen);
    // The pen straddles the line, so the polygon is smaller by one pen width. With a text height
    // of 200 and a pen of 20 the line box is 180 high, and the stroke's outer edge comes back to
    // 200.
    MarkPolygon b = WmBuildMarkPolygon(POINT{s.side / 2, s.side / 2}, cx2 - m, ext.cy - m, s.angle, false);
    MoveToEx(s.rotDc, b.pt[0].x, b.pt[0].y, nullptr);
    LineTo(s.rotDc, b.pt[1].x, b.pt[1].y);
    // The corners are stored in rows, so the path runs 0, 1, 3, 2; taking them in index order
    // would cross the box.
    LineTo(s.rotDc, b.pt[3].x, b.pt[3].y);
    LineTo(s.rotDc, b.pt[2].x, b.pt[2].y);
    LineTo(s.rotDc, b.pt[0].x, b.pt[0].y);
    SelectObject(s.rotDc, op);
    DeleteObject(pen);
  }
  SetTextColor(s.rotDc, oldColour);
  SelectObject(s.rotDc, of);
  DeleteObject(font);
}


void ClipToPrintable(WmDialogState& s) {
  // One pixel inside the printable rectangle, so the grey frame drawn by CreateSurfaces is not
  // painted over. For left 10 and right 110 the frame lies at 10 and 109, and drawing is limited
  // to 11 through 108.
  HRGN clip = CreateRectRgn(s.printable.left + 1, s.printable.top + 1, s.printable.right - 1, s.printable.bottom - 1);
  SelectClipRgn(s.composeDc, clip);
  // SelectClipRgn works on a copy, so the region can be deleted at once.
  DeleteObject(clip);
}


void WmDrawBitmapMark(HWND dlg, WmDialogState& s) {
  if (!s.dib) return;
  WmBitmapPolygon(s);
  // Position 9 keeps the centre where it is; other codes are anchored again for each frame, as the
  // extent may have changed. The polygon has to be built first, since the anchoring reads its
  // bounds.
  if (s.position != 9) WmPlaceAtAnchor(dlg, s, AnchorOfCode(s.position, Mirror(s)));
  if (s.work.empty() || s.box.cx <= 0 || s.box.cy <= 0) return;
  ClipToPrintable(s);
  SetStretchBltMode(s.composeDc, COLORONCOLOR);
  const BITMAPINFOHEADER* h = reinterpret_cast<const BITMAPINFOHEADER*>(s.work.data());
  const POINT tl = s.outline.pt[0];
  // A negative width flips the image, so the copy starts at the right edge: with left 20 and width
  // 100 it runs from 119 down to 20.
  if (Mirror(s))
    StretchDIBits(s.composeDc, tl.x + s.box.cx - 1, tl.y, -s.box.cx, s.box.cy, 0, 0, DibWidth(h),
                  static_cast<int>(DibHeight(h)), DibBits(h), reinterpret_cast<const BITMAPINFO*>(h), DIB_RGB_COLORS,
                  SRCCOPY);
  else
    StretchDIBits(s.composeDc, tl.x, tl.y, s.box.cx, s.box.cy, 0, 0, DibWidth(h), static_cast<int>(DibHeight(h)),
                  DibBits(h), reinterpret_cast<const BITMAPINFO*>(h), DIB_RGB_COLORS, SRCCOPY);
  // Lifting the clip lets the handles drawn afterwards reach outside the printable area.
  SelectClipRgn(s.composeDc, nullptr);
}


void WmBlitTextMark(WmDialogState& s) {
  if (s.text.empty()) return;
  const LONG L = TruncL(Diag(s) * s.size / 100);
  if (L <= 0) return;
  ClipToPrintable(s);
  // This mode combines dropped pixels with AND, so thin dark strokes survive the shrinking.
  SetStretchBltMode(s.composeDc, BLACKONWHITE);
  const POINT c = s.outline.pt[4];
  if (Mirror(s))
    StretchBlt(s.composeDc, c.x + L / 2, c.y - L / 2, -L, L, s.rotDc, 0, 0, s.side, s.side, SRCAND);
  else
    StretchBlt(s.composeDc, c.x - L / 2, c.y - L / 2, L, L, s.rotDc, 0, 0, s.side, s.side, SRCAND);
  SelectClipRgn(s.composeDc, nullptr);
}

}  // namespace

// With render false the picture already in rotDc is reused, which is enough when only position,
// size or mirroring changed. A change of text, font, angle, colour, circle or frame needs render
// true.
void RefreshTextMarkPreview(HWND dlg, WmDialogState& s, bool render) {
  if (s.position != 9) WmPlaceAtAnchor(dlg, s, AnchorOfCode(s.position, Mirror(s)));
  if (render) RenderTextMark(s);
  WmBlitTextMark(s);
}

namespace {

// Squares mark the corners for moving and resizing, circles for rotating; in other modes only the
// dotted outline appears. An empty box gets nothing.
void WmDrawHandles(WmDialogState& s) {
  if (s.box.cx <= 0 || s.box.cy <= 0) return;
  HPEN pen = CreatePen(PS_DOT, 1, RGB(100, 100, 100));
  HBRUSH brush = CreateSolidBrush(RGB(100, 100, 100));
  HGDIOBJ op = SelectObject(s.composeDc, pen);
  if (s.mode == kMove || s.mode == kResize) {
    POINT sq[4][4];
    WmHandleSquares(s.outline, s.angle, Mirror(s), sq);
    for (auto& q : sq) {
      HRGN r = CreatePolygonRgn(q, 4, WINDING);
      FrameRgn(s.composeDc, r, brush, 1, 1);
      DeleteObject(r);
    }
  } else if (s.mode == kRotateMode) {
    HGDIOBJ ob = SelectObject(s.composeDc, GetStockObject(NULL_BRUSH));
    for (int i = 0; i < 4; ++i)
      Ellipse(s.composeDc, s.outline.pt[i].x - 5, s.outline.pt[i].y - 5, s.outline.pt[i].x + 5, s.outline.pt[i].y + 5);
    SelectObject(s.composeDc, ob);
  }
  const POINT* o = s.outline.pt;
  MoveToEx(s.composeDc, o[0].x, o[0].y, nullptr);
  LineTo(s.composeDc, o[1].x, o[1].y);
  LineTo(s.composeDc, o[3].x, o[3].y);
  LineTo(s.composeDc, o[2].x, o[2].y);
  LineTo(s.composeDc, o[0].x, o[0].y);
  SelectObject(s.composeDc, op);
  DeleteObject(pen);
  DeleteObject(brush);
}

}  // namespace

void WmShowPreview(HWND dlg, WmDialogState& s) {
  if (!s.composeDc) return;
  HWND preview = GetDlgItem(dlg, kPreview);
  HDC dc = GetDC(preview);
  BitBlt(dc, 0, 0, s.cw, s.ch, s.composeDc, 0, 0, SRCCOPY);
  ReleaseDC(preview, dc);
  // Puts the bare page back into the compose surface so the next frame starts without the old
  // mark. This must follow the copy to the control, and a second call without drawing would show
  // the page alone.
  BitBlt(s.composeDc, 0, 0, s.cw, s.ch, s.pageDc, 0, 0, SRCCOPY);
}

// One frame: the mark on the page, the handles after an editing step, and
// the copy to the control.
void Redraw(HWND dlg, WmDialogState& s, bool handles, bool render) {
  if (!s.composeDc) return;
  // With nothing chosen the frame is just the page.
  if (s.chosen >= 0) {
    if (s.kindBitmap) WmDrawBitmapMark(dlg, s);
    else RefreshTextMarkPreview(dlg, s, render);
    if (handles) WmDrawHandles(s);
  }
  WmShowPreview(dlg, s);
}

// ---------------------------------------------------------------------------
// Surfaces

void CreateSurfaces(HWND dlg, WmDialogState& s) {
  HWND preview = GetDlgItem(dlg, kPreview);
  RECT c{};
  GetClientRect(preview, &c);
  s.cw = c.right;
  s.ch = c.bottom;
  // Without a paper size the control itself serves as the page, with no margins.
  if (s.a.paperWidth == 0 && s.a.paperHeight == 0) {
    s.a.paperWidth = s.cw;
    s.a.paperHeight = s.ch;
    std::memset(s.a.margins, 0, sizeof s.a.margins);
  }
  HDC dc = GetDC(preview);
  s.pageDc = CreateCompatibleDC(dc);
  // The bitmaps are made from the control's DC, because a new memory DC holds a monochrome bitmap
  // and would give monochrome ones. The minimum of 1 covers a control without area.
  s.pageBm = CreateCompatibleBitmap(dc, std::max(1, s.cw), std::max(1, s.ch));
  s.pageOld = SelectObject(s.pageDc, s.pageBm);
  s.composeDc = CreateCompatibleDC(dc);
  s.composeBm = CreateCompatibleBitmap(dc, std::max(1, s.cw), std::max(1, s.ch));
  s.composeOld = SelectObject(s.composeDc, s.composeBm);
  s.side = 2 * std::max(s.cw, s.ch);
  s.rotDc = CreateCompatibleDC(dc);
  s.rotBm = CreateCompatibleBitmap(dc, std::max(1, s.side), std::max(1, s.side));
  s.rotOld = SelectObject(s.rotDc, s.rotBm);
  SetStretchBltMode(s.rotDc, COLORONCOLOR);
  PatBlt(s.rotDc, 0, 0, s.side, s.side, WHITENESS);
  ReleaseDC(preview, dc);

  HBRUSH back = CreateSolidBrush(RGB(240, 255, 255));
  RECT all{0, 0, s.cw, s.ch};
  FillRect(s.pageDc, &all, back);
  DeleteObject(back);
  s.paper = WmFitPaper(s.cw, s.ch, s.a.paperWidth, s.a.paperHeight);
  s.printable = WmPrintableRect(s.paper, s.a.paperWidth, s.a.paperHeight, s.a.margins[0], s.a.margins[1],
                                s.a.margins[2], s.a.margins[3]);
  FillRect(s.pageDc, &s.paper, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  FrameRect(s.pageDc, &s.paper, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  FrameRect(s.pageDc, &s.printable, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
  // The first frame draws straight onto this copy; later ones rely on the restore in
  // WmShowPreview.
  BitBlt(s.composeDc, 0, 0, s.cw, s.ch, s.pageDc, 0, 0, SRCCOPY);
}

void DestroySurfaces(WmDialogState& s) {
  // The original bitmap goes back in first, since a bitmap cannot be deleted while selected into a
  // DC. Clearing the handles makes a repeated call harmless and lets Redraw and WmShowPreview
  // return early.
  auto drop = [](HDC& dc, HBITMAP& bm, HGDIOBJ old) {
    if (dc) {
      SelectObject(dc, old);
      DeleteDC(dc);
    }
    if (bm) DeleteObject(bm);
    dc = nullptr;
    bm = nullptr;
  };
  drop(s.pageDc, s.pageBm, s.pageOld);
  drop(s.composeDc, s.composeBm, s.composeOld);
  drop(s.rotDc, s.rotBm, s.rotOld);
  FreeThumb(s);
}

}  // namespace kv::mark::settings
