// The poster dialog (template 2950, opened from the Layout page): the tile
// preview, in which a click chooses the tiles that are printed, and the
// poster options (cut guides, overlapping tiles). The dialog edits the
// working devmode at once; Cancel restores the layout mode, the tiles and
// the options it found.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "ui/pages/kvdraw.h"
#include "ui/pages/kvlayout.h"

using namespace kv::pages;

namespace {

// The poster options come as one of two sets of controls, and GetDlgItem tells which of them the
// template has: two independent checks, or one option check that enables a pair of radio buttons.
// kNoOption to kOverlapRadio is the range handed to KVRadio; choosing kNoOption there selects
// neither the guides nor the overlap button.
enum : int {
  kHelp = 2951,
  kOverlapCheck = 2952,
  kGuidesCheck = 2953,
  kPreviewFrame = KV_POSTER_PREVIEW,
  kOptionCheck = 2956,
  kNoOption = 2957,
  kGuidesRadio = 2958,
  kOverlapRadio = 2959,
};

// Bits of posterFlags. The overlap radio button writes kOverlap and kOverlapToo together, the
// separate check writes kOverlap alone. Init ticks the option check for kGuides or kOverlapToo, so
// 0x2 leaves it cleared and 0x6 ticks it, while the picture drawing accepts either overlap bit.
constexpr LONG kGuides = 0x1, kOverlap = 0x2, kOverlapToo = 0x4;

// A tile with the printable-area insets taken off.
tagMyRect Inset(const tagMyRect& tile, const RECT& in) {
  return tagMyRect{tile.left + in.left, tile.top + in.top, tile.right - in.right, tile.bottom - in.bottom};
}

// Invalidates an area of the dialog as large as the tile preview's client
// area: the next paint draws the preview again.
void Redraw(HWND dialog) {
  HWND frame = GetDlgItem(dialog, kPreviewFrame);
  if (!frame) return;
  RECT r{};
  GetClientRect(frame, &r);
  // The dialog is invalidated, not the control, because the drawing hangs on the dialog's
  // WM_PAINT, which repaints the whole control through a DC of its own.
  InvalidateRect(dialog, &r, TRUE);
}

// Sets the controls from posterFlags, then records what Cancel goes back to. Nothing here writes
// the devmode, so the saved values are those the dialog was opened with.
void Init(HWND dialog, _CBSTRUC* cb) {
  tagKVDEVMODE* dm = cb->lpDevmode;
  const LONG flags = dm->posterFlags;
  KVCheck(dialog, kOverlapCheck, (flags & kOverlap) != 0);
  KVCheck(dialog, kGuidesCheck, (flags & kGuides) != 0);
  if (GetDlgItem(dialog, kOptionCheck)) {
    if (flags & (kGuides | kOverlapToo)) {
      KVCheck(dialog, kOptionCheck, true);
      KVEnable(dialog, kGuidesRadio, true);
      KVEnable(dialog, kOverlapRadio, true);
      // Guides win when both kinds of bit are set, as in 0x7, since only one radio button can be
      // chosen.
      if (flags & kGuides) KVRadio(dialog, kNoOption, kOverlapRadio, kGuidesRadio);
      else KVRadio(dialog, kNoOption, kOverlapRadio, kOverlapRadio);
    } else {
      KVCheck(dialog, kOptionCheck, false);
      KVRadio(dialog, kNoOption, kOverlapRadio, kNoOption);
      KVEnable(dialog, kGuidesRadio, false);
      KVEnable(dialog, kOverlapRadio, false);
    }
  }
  KVLAYOUTSTATE* s = KVLayoutState(cb);
  // The signed mode is kept in a WORD: -2 is stored as 0xFFFE, and Cancel casts it back to SHORT
  // to get -2 again.
  s->SavedLayoutMode = static_cast<WORD>(dm->layoutMode);
  s->SavedPosterTiles = dm->posterSetting;
  s->SavedPosterFlags = dm->posterFlags;
  PosterDoCreateDialogTooltip(dialog);
}

// A true result makes the dialog procedure return at once, so an answered notification does not go
// on to Reconcile.
BOOL PosterOnWMNotify(NMHDR* header, HMODULE res) {
  static const KVTIPENTRY kMap[] = {{kOverlapCheck, 3940}, {kGuidesCheck, 3941}, {kOptionCheck, 3943},
                                    {kGuidesRadio, 3945},  {kOverlapRadio, 3944}};
  return KVTTAnswer(header, res, KV_TT_POSTER, kMap, sizeof kMap / sizeof kMap[0]);
}

// The tile preview's geometry: the control's client area made square, the
// sheet and its tiles in it.
bool PosterGeometry(HWND dialog, tagKVDEVMODE* dm, tagUIInstanceInfo* data, tagPREVIEWINFO* info, RECT* client);

// A click into the tile preview: the tile under it is printed or left out;
// the last printed tile stays.
void TileClicked(HWND dialog, _CBSTRUC* cb, LPARAM lParam) {
  HWND frame = GetDlgItem(dialog, kPreviewFrame);
  if (!frame) return;
  // The halves of lParam are taken as signed, or a negative coordinate would turn into one near
  // 65535. The tiles are in the control's client coordinates, so the point is mapped there before
  // any test.
  POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
  MapWindowPoints(dialog, frame, &p, 1);
  tagKVDEVMODE* dm = cb->lpDevmode;
  tagPREVIEWINFO info{};
  RECT client{};
  if (!PosterGeometry(dialog, dm, cb->lpInstance, &info, &client)) return;
  if (p.x < client.left || p.x >= client.right || p.y < client.top || p.y >= client.bottom) return;
  const int count = GetPosterNumber_2(dm->layoutMode);
  for (int t = 0; t < count; ++t) {
    const tagMyRect& r = info.rcLPaper[t];
    // The 5 pixel gaps between tiles belong to no tile: a click there runs through the loop and
    // changes nothing.
    if (p.x < r.left || p.x > r.right || p.y < r.top || p.y > r.bottom) continue;
    const DWORD bit = 1u << t;
    // Bit t stands for tile t, counted row by row, and a click flips it. With 0x5, a click on tile
    // 2 gives 0x1; a click on tile 0 is then ignored, because posterSetting equals that single bit
    // and no tile would be left to print.
    if (static_cast<DWORD>(dm->posterSetting) != bit) dm->posterSetting = static_cast<LONG>(dm->posterSetting ^ bit);
    break;
  }
  Redraw(dialog);
}

// Carries a click on the option check or a radio button into posterFlags. Bits other than the
// three option bits are kept, and a foreign id leaves both the flags and the preview alone.
void OptionCommand(HWND dialog, tagKVDEVMODE* dm, int id) {
  LONG flags = dm->posterFlags;
  switch (id) {
    case kOptionCheck:
      if (KVChecked(dialog, kOptionCheck)) {
        KVEnable(dialog, kGuidesRadio, true);
        KVEnable(dialog, kOverlapRadio, true);
        // Ticking the check starts with overlap, the same state that the overlap radio button
        // sets.
        flags |= kOverlap | kOverlapToo;
        KVRadio(dialog, kNoOption, kOverlapRadio, kOverlapRadio);
      } else {
        KVRadio(dialog, kNoOption, kOverlapRadio, kNoOption);
        KVEnable(dialog, kGuidesRadio, false);
        KVEnable(dialog, kOverlapRadio, false);
        flags &= ~(kGuides | kOverlap | kOverlapToo);
      }
      break;
    case kGuidesRadio:
      KVRadio(dialog, kNoOption, kOverlapRadio, kGuidesRadio);
      // Guides and overlap exclude each other here: 0x6 becomes 0x1, and choosing overlap again
      // turns 0x1 into 0x6.
      flags = (flags & ~(kOverlap | kOverlapToo)) | kGuides;
      break;
    case kOverlapRadio:
      KVRadio(dialog, kNoOption, kOverlapRadio, kOverlapRadio);
      flags = (flags & ~kGuides) | kOverlap | kOverlapToo;
      break;
    default: return;
  }
  dm->posterFlags = flags;
  Redraw(dialog);
}

// The two option checks of the other template decide their bits.
void Reconcile(HWND dialog, tagKVDEVMODE* dm) {
  const LONG before = dm->posterFlags;
  // While the overlap radio button is chosen, the separate check has no say over kOverlap. In a
  // template without these checks both blocks are skipped and the flags stay as OptionCommand left
  // them.
  if (GetDlgItem(dialog, kOverlapCheck) && !KVChecked(dialog, kOverlapRadio)) {
    if (KVChecked(dialog, kOverlapCheck)) dm->posterFlags |= kOverlap;
    else dm->posterFlags &= ~kOverlap;
  }
  if (GetDlgItem(dialog, kGuidesCheck)) {
    if (KVChecked(dialog, kGuidesCheck)) dm->posterFlags |= kGuides;
    else dm->posterFlags &= ~kGuides;
  }
  // The comparison is needed because Reconcile also runs after WM_PAINT: redrawing without a
  // change would cause one paint after another.
  if (dm->posterFlags != before) Redraw(dialog);
}

// Needs rcArea, which PosterGeometry sets, and has to run before CalPPosterPaperRect2, which takes
// its limits from rcBase.
void CalPosterBaseRect(tagPREVIEWINFO* info) { info->rcBase = Shrunk(info->rcArea, 5); }

// The sheet fitted into the base square, then centred in the control.
void CalPPosterPaperRect2(tagPREVIEWINFO* info, LONG controlWidth, LONG controlHeight) {
  const int64_t w = info->ptModPPaper.x, h = info->ptModPPaper.y;
  const tagMyRect& base = info->rcBase;
  const int64_t s = Width(base), sh = Height(base);
  tagMyRect& sheet = info->rcPPaper;
  // A wide sheet takes the full width of the base. For 2970 x 2100 in a base of 190 x 190 the
  // ratio is 707 thousandths, which gives a height of 134.
  if (h < w) {
    sheet = tagMyRect{base.left, base.top, base.right, static_cast<LONG>(base.top + Div(s * Div(h * 1000, w), 1000))};
  } else {
    // A tall or square sheet takes the full height and derives its width. The width is capped at
    // that of the base, which matters only if the base is narrower than it is tall.
    const int64_t a = Div(Div(w * 1000, h) * sh, 1000);
    sheet = tagMyRect{base.left, base.top, static_cast<LONG>(base.left + std::min(s, a)),
                      static_cast<LONG>(base.top + (a > s ? s : sh))};
  }
  // Only the size found above is kept; the position is computed anew. The added 5 makes up for the
  // tiles ending 5 pixels before the sheet does: a sheet 134 wide in a control of 200 starts at
  // 35, its last tile ends at 164, and the margins are 35 and 36.
  const LONG sw = Width(sheet), sheetH = Height(sheet);
  sheet.left = (controlWidth - sw + 5) / 2;
  sheet.top = (controlHeight - sheetH + 5) / 2;
  sheet.right = sheet.left + sw;
  sheet.bottom = sheet.top + sheetH;
}

// The tiles of an n x n poster, 5 pixels apart, row by row.
void CalLPosterPaperRect2(tagPREVIEWINFO* info, int n) {
  // Each edge is multiplied out before it is divided, so rounding does not add up from tile to
  // tile. A width of 134 with n = 3 gives tiles from 0 to 39, 44 to 84 and 89 to 129.
  const tagMyRect& p = info->rcPPage;
  const int64_t pw = Width(p), ph = Height(p);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      info->rcLPaper[r * n + c] =
          tagMyRect{static_cast<LONG>(p.left + c * pw / n), static_cast<LONG>(p.top + r * ph / n),
                    static_cast<LONG>(p.left + (c + 1) * pw / n - 5), static_cast<LONG>(p.top + (r + 1) * ph / n - 5)};
}

// The document page in each tile: the tile less equal bands at two sides.
void CalLPosterPageRect2(tagPREVIEWINFO* info, int n) {
  // The first tile's size stands for the others, although the division can make some a pixel
  // larger; the bands are equal in all of them.
  const int64_t tw = Width(info->rcLPaper[0]), th = Height(info->rcLPaper[0]);
  const int64_t w = info->ptOrgLPaper.x, l = info->ptOrgLPaper.y;
  // Compares height to width in thousandths: a page relatively lower than the tile gets bands
  // above and below, otherwise left and right.
  const bool bands = Div(l * 1000, w) < Div(th * 1000, tw);
  // Half of what the page leaves over. A tile of 60 x 90 with a 2100 x 2970 page has the ratio
  // 1414, so (90000 - 84840) / 2000 gives bands of 2 pixels.
  const int16_t e = bands ? static_cast<int16_t>((th * 1000 - Div(l * 1000, w) * tw) / 2000)
                          : static_cast<int16_t>((tw * 1000 - th * Div(w * 1000, l)) / 2000);
  for (int t = 0; t < n * n; ++t) {
    tagMyRect r = info->rcLPaper[t];
    if (bands) {
      r.top += e;
      r.bottom -= e;
    } else {
      r.left += e;
      r.right -= e;
    }
    info->rcLPage[t] = r;
  }
}

// Cuts the picture into n x n pieces and stretches one into the printable box of each tile,
// left-out tiles included. SRCAND lets the tile colour show through the white parts, so the tiles
// must be painted first.
void DrawPosterImageBitMap2(HDC dc, tagKVDEVMODE* dm, tagUIInstanceInfo* data, const tagPREVIEWINFO* info, int n) {
  HBITMAP picture = LoadBitmapA(data->resModule, MAKEINTRESOURCEA(CalcPosterBitmapID(dm, data)));
  if (!picture) return;
  BITMAP bm{};
  GetObjectA(picture, sizeof bm, &bm);
  int pw = bm.bmWidth / n, ph = bm.bmHeight / n, o = 0;
  // With overlap each piece is 2 pixels larger and the step between pieces 2 smaller, so
  // neighbours share 4 pixels. A picture 100 wide with n = 2 is read as 0 to 52 and 48 to 100.
  if (dm->posterFlags & (kOverlap | kOverlapToo)) {
    pw += 2;
    ph += 2;
    o = 2;
  }
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, picture);
  const int oldMode = SetStretchBltMode(dc, COLORONCOLOR);
  for (int t = 0; t < n * n; ++t) {
    const tagMyRect& tile = info->rcLPaper[t];
    const tagMyRect to = Inset(tile, GetPosterPrintableAdjRect(dc, dm, &tile));
    Clip clip(dc, tile);
    StretchBlt(dc, to.left, to.top, Width(to), Height(to), mem, (t % n) * (pw - 2 * o), (t / n) * (ph - 2 * o), pw,
               ph, SRCAND);
  }
  SetStretchBltMode(dc, oldMode);
  // The bitmap has to be out of the memory DC before DeleteObject, which fails on a selected one.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(picture);
}

// Numbers the tiles from 1, row by row. If no font could be made, the DC's current font is used
// and nothing is deleted at the end.
void DrawPosterPaperNumber2(HDC dc, tagKVDEVMODE* dm, tagUIInstanceInfo* data, const tagPREVIEWINFO* info, int count) {
  HFONT font = SetPreviewFont(dc, dm, data);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 255));
  const int oldMode = SetBkMode(dc, OPAQUE);
  for (int t = 0; t < count; ++t) {
    const tagMyRect& tile = info->rcLPaper[t];
    // The text is drawn opaque, so its background has to match the tile: white when it is printed,
    // grey when it is left out.
    SetBkColor(dc, PosterTilePrinted(dm, t) ? RGB(255, 255, 255) : RGB(0x80, 0x80, 0x80));
    char number[8];
    const int length = wsprintfA(number, "%d", t + 1);
    RECT box{tile.left + 3, tile.top + 2, tile.right - 1, tile.top + 2 + tm.tmHeight};
    ExtTextOutA(dc, box.left, box.top, ETO_CLIPPED, &box, number, static_cast<UINT>(length), nullptr);
  }
  SetBkMode(dc, oldMode);
  SetBkColor(dc, RGB(255, 255, 255));
  SetTextColor(dc, oldText);
  if (font) {
    SelectObject(dc, old);
    DeleteObject(font);
  }
}

void DrawPosterPrintableRect2(HDC dc, const tagKVDEVMODE* dm, const tagPREVIEWINFO* info, int count) {
  Pen pen(dc, PS_DOT, RGB(0xA0, 0xA0, 0xA0));
  for (int t = 0; t < count; ++t) {
    const tagMyRect& tile = info->rcLPaper[t];
    Outline(dc, Inset(tile, GetPosterPrintableAdjRect(dc, dm, &tile)));
  }
}

// The cut guides: the sides of each tile's printable box that face another
// tile.
void DrawPosterGuidelineRect2(HDC dc, const tagKVDEVMODE* dm, const tagPREVIEWINFO* info, int count) {
  Pen pen(dc, PS_SOLID, RGB(0, 0, 0));
  // Tiles on the outer edge are recognised by sharing a side with the first or last tile, so count
  // must be at least 1.
  const tagMyRect& first = info->rcLPaper[0];
  const tagMyRect& last = info->rcLPaper[count - 1];
  auto line = [dc](LONG x0, LONG y0, LONG x1, LONG y1) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
  };
  for (int t = 0; t < count; ++t) {
    const tagMyRect& tile = info->rcLPaper[t];
    const tagMyRect b = Inset(tile, GetPosterPrintableAdjRect(dc, dm, &tile));
    // In a 2 x 2 poster each tile gets two lines, in a 3 x 3 one the middle tile gets four. The
    // extra 1 is there because LineTo leaves out the end point.
    if (tile.left != first.left) line(b.left, b.top, b.left, b.bottom + 1);
    if (tile.top != first.top) line(b.left, b.top, b.right + 1, b.top);
    if (tile.right != last.right) line(b.right, b.top, b.right, b.bottom + 1);
    if (tile.bottom != last.bottom) line(b.left, b.bottom, b.right + 1, b.bottom);
  }
}

}  // namespace

// Tiles along one side of the poster. 0 means that the mode is no poster, and callers skip the
// tiles then. The largest result, 4, bounds the tile arrays, which need up to 16 entries.
INT GetPosterNumber(SHORT layoutMode) {
  switch (layoutMode) {
    case -1: return 2;
    case -2: return 3;
    case -3: return 4;
    default: return 0;
  }
}

INT GetPosterNumber_2(SHORT layoutMode) {
  const INT n = GetPosterNumber(layoutMode);
  return n * n;
}

// Picks the picture by the output paper's shape and the orientation. In portrait a size at least
// as high as wide gives 9174; in landscape it has to be wider than high, so a square gives 9175.
INT CalcPosterBitmapID(tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  POINT size{};
  Get_CurPaperSizeSub(KVPublic(dm), dm->outputPaper, &size, data);
  // Taken off before the comparison, so it can change the picture: 2200 x 2150 in portrait counts
  // as 2129 wide and gives 9174 instead of 9175.
  if (dm->sourceFlags & 0x2) size.x -= 71;
  const bool upright = dm->dm.dmOrientation == DMORIENT_LANDSCAPE ? size.y < size.x : size.y >= size.x;
  return upright ? 9174 : 9175;
}

// Insets in pixels, the same for each tile whatever its size. A tile of 60 x 90 at the origin gets
// the box 2, 2, 58, 86 by default. Flag 0x10 makes the insets equal and takes precedence over
// marginMode.
RECT GetPosterPrintableAdjRect(HDC /*dc*/, const tagKVDEVMODE* dm, const tagMyRect* /*tile*/) {
  RECT in{2, 2, 2, 4};
  if (dm->sourceFlags & 0x10) in.bottom = 2;
  else if (dm->marginMode == 2) in.top = 4;
  return in;
}

// The caller owns the returned font and must delete it; it can be null. Call it before selecting
// another font, since the character set comes from the font the DC holds now.
HFONT SetPreviewFont(HDC dc, tagKVDEVMODE* /*dm*/, tagUIInstanceInfo* data) {
  LOGFONTA lf{};
  KVLoadString(data->resModule, 8048, lf.lfFaceName, sizeof lf.lfFaceName);
  char size[16] = {};
  KVLoadString(data->resModule, 8049, size, sizeof size);
  // Text without a number reads as 0 and is raised to 1 point.
  const int64_t points = std::clamp<long>(std::strtol(size, nullptr, 10), 1, 72);
  // A negative height asks for character height rather than cell height. Adding 36 rounds to the
  // nearest pixel: 8 points at 96 dpi give 804 / 72, so 11 and not 10.
  lf.lfHeight = static_cast<LONG>(-Div(points * GetDeviceCaps(dc, LOGPIXELSY) + 36, 72));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  lf.lfCharSet = tm.tmCharSet;
  return CreateFontIndirectA(&lf);
}

// Fills the preview record step by step, each step using the one before: paper sizes, base, sheet,
// tiles, pages. The caller must have set rcArea.
void CalPosterPaperInfo(HWND dialog, tagKVDEVMODE* dm, tagUIInstanceInfo* data, tagPREVIEWINFO* info) {
  GetOrgPPaperInfo(dm, dm->outputPaper, info, data);
  GetModPPaperInfo(dm, dm->outputPaper, info, data);
  GetOrgLPaperInfo(dm, dm->dm.dmPaperSize, info, data);
  RECT client{};
  if (HWND frame = GetDlgItem(dialog, kPreviewFrame)) GetClientRect(frame, &client);
  const int n = GetPosterNumber(dm->layoutMode);
  CalPosterBaseRect(info);
  CalPPosterPaperRect2(info, client.right - client.left, client.bottom - client.top);
  info->rcPPage = info->rcPPaper;
  // Without a poster mode the sheet is still computed, but the tile and page rectangles keep what
  // the caller put in them.
  if (n == 0) return;
  CalLPosterPaperRect2(info, n);
  CalLPosterPageRect2(info, n);
}

namespace {

// Shared by drawing and hit-testing, so that a click lands on the tile seen at that place. On
// false the record must not be used.
bool PosterGeometry(HWND dialog, tagKVDEVMODE* dm, tagUIInstanceInfo* data, tagPREVIEWINFO* info, RECT* client) {
  HWND frame = GetDlgItem(dialog, kPreviewFrame);
  if (!frame || !dm || !data || !info) return false;
  GetClientRect(frame, client);
  tagMyRect area{client->left, client->top, client->right, client->bottom};
  const LONG w = Width(area), h = Height(area);
  // The longer side is cut evenly at both ends: a client area of 240 x 200 becomes 20 to 220
  // across.
  if (h > w) {
    area.top += (h - w) / 2;
    area.bottom = area.top + w;
  } else if (w > h) {
    area.left += (w - h) / 2;
    area.right = area.left + h;
  }
  info->rcArea = area;
  CalPosterPaperInfo(dialog, dm, data, info);
  return true;
}

}  // namespace

// Draws into the control's own DC, in layers: background, tiles, pictures, numbers, dotted boxes
// and last the solid guides over them. When the mode is no poster, only the background appears.
tagPREVIEWINFO* DrawPosterPrev2(HWND dialog, tagKVDEVMODE* dm, tagUIInstanceInfo* data, tagPREVIEWINFO* info) {
  RECT client{};
  if (!PosterGeometry(dialog, dm, data, info, &client)) return info;
  HWND frame = GetDlgItem(dialog, kPreviewFrame);
  HDC dc = GetDC(frame);
  if (!dc) return info;
  // The background, inside the frame's own outline.
  Paint(dc, tagMyRect{client.left + 1, client.top + 1, client.right - 2, client.bottom - 2}, RGB(0xF0, 0xFF, 0xFF));
  const int n = GetPosterNumber(dm->layoutMode);
  if (n > 0) {
    const int count = n * n;
    DrawPosterTiles(dc, dm, info->rcLPaper, count);
    DrawPosterImageBitMap2(dc, dm, data, info, n);
    DrawPosterPaperNumber2(dc, dm, data, info, count);
    DrawPosterPrintableRect2(dc, dm, info, count);
    if (dm->posterFlags & kGuides) DrawPosterGuidelineRect2(dc, dm, info, count);
  }
  ReleaseDC(frame, dc);
  return info;
}

INT_PTR CALLBACK PosterUIDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  _CBSTRUC* cb = KVDialogRecord(dialog, message, lParam, Init);
  // TRUE for WM_INITDIALOG leaves the initial focus to the dialog manager; other messages without
  // a record go to default handling.
  if (!cb) return message == WM_INITDIALOG;
  KVLAYOUTSTATE* s = KVLayoutState(cb);
  tagKVDEVMODE* dm = cb->lpDevmode;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(dialog, &ps);
      // Clicks are hit-tested against the same geometry, computed again.
      tagPREVIEWINFO info{};
      DrawPosterPrev2(dialog, dm, cb->lpInstance, &info);
      EndPaint(dialog, &ps);
      break;
    }
    case WM_NOTIFY:
      if (auto* n = reinterpret_cast<NMHDR*>(lParam); n && PosterOnWMNotify(n, cb->hResModule)) return TRUE;
      break;
    case WM_HELP:
    case WM_CONTEXTMENU: KVContextHelp(dialog, message, lParam, cb, PosDlgHelpIDs); break;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          KVTTRemoveHook(KV_TT_POSTER);
          // The checks are read a last time before the dialog ends. The result is 1 here and 0 on
          // Cancel.
          Reconcile(dialog, dm);
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          KVTTRemoveHook(KV_TT_POSTER);
          // Edits went straight into the devmode, so Cancel has to write the saved values back.
          dm->layoutMode = static_cast<SHORT>(s->SavedLayoutMode);
          dm->posterSetting = s->SavedPosterTiles;
          dm->posterFlags = s->SavedPosterFlags;
          EndDialog(dialog, 0);
          return TRUE;
        case kHelp: KVHelpTopic(dialog, cb, 1792); break;
        case kOptionCheck:
        case kGuidesRadio:
        case kOverlapRadio: OptionCommand(dialog, dm, LOWORD(wParam)); break;
        // Nothing to do here: the break leads to Reconcile below, which reads the new check state.
        case kOverlapCheck:
        case kGuidesCheck: break;
        default: return FALSE;
      }
      break;
    case WM_LBUTTONDOWN:
    // Windows sends the double-click message in place of the second button-down, so without this
    // case every other click of a fast series would be lost.
    case WM_LBUTTONDBLCLK: TileClicked(dialog, cb, lParam); break;
    default: return FALSE;
  }
  Reconcile(dialog, dm);
  return TRUE;
}
