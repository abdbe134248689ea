// The sheet picture of the page preview: one printed sheet with its shadow,
// the document pages on it as the layout puts them (one, two or four per
// sheet), scaled by the output-size mode, the sample page images, the
// printable area and the page and cell outlines. Rectangles are inclusive:
// their right and bottom edges are pixels of the rectangle.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "ui/pages/kvdraw.h"
#include "ui/pages/kvpages.h"
#include "ui/pages/kvpreview.h"
#include "ui/services/kvgeometry_internal.h"

using kv::ui::Div;

namespace {

// Any dmOrientation other than DMORIENT_LANDSCAPE counts as portrait, so an unset orientation is
// drawn upright.
bool Landscape(const tagKVDEVMODE* dm) { return dm->dm.dmOrientation == DMORIENT_LANDSCAPE; }

// The drawing helpers the page pictures share.
using kv::pages::Clip;
using kv::pages::Height;
using kv::pages::MulDivZ;
using kv::pages::Outline;
using kv::pages::Paint;
using kv::pages::PaintSheet;
using kv::pages::Pen;
using kv::pages::Width;

// Bit 0x10 of sourceFlags picks the paper's second margin set. The arrays are read in the order
// left, top, right, bottom, which Turn and CalMarginRect rely on.
tagMyRect MarginSet(const tagKVDEVMODE* dm, const tagDATPAPER& p) {
  if (dm->sourceFlags & 0x10) return tagMyRect{p.margin2[0], p.margin2[1], p.margin2[2], p.margin2[3]};
  return tagMyRect{p.margin1[0], p.margin1[1], p.margin1[2], p.margin1[3]};
}

// Size and margins turned for a landscape page: the margins go round,
// (left, top, right, bottom) := (top, right, bottom, left).
void Turn(tagMyPoint* size, tagMyRect* margins) {
  // A quarter turn, not a mirror: a 2100 x 2970 page with margins (1, 2, 3, 4) becomes 2970 x 2100
  // with (2, 3, 4, 1). A second call restores the size but leaves the margins half a turn round,
  // so turn a page once.
  std::swap(size->x, size->y);
  *margins = tagMyRect{margins->top, margins->right, margins->bottom, margins->left};
}

// Size and margins come in by value, so the turn works on copies and the caller's values stay
// upright.
void FillOrg(const tagKVDEVMODE* dm, tagMyPoint size, tagMyRect margins, tagMyPoint* outSize, tagMyRect* outMargins) {
  if (Landscape(dm)) Turn(&size, &margins);
  *outSize = size;
  *outMargins = margins;
}

void FillOrgPPaperInfo(const tagKVDEVMODE* dm, tagPREVIEWINFO* info, tagMyPoint size, tagMyRect margins) {
  FillOrg(dm, size, margins, &info->ptOrgPPaper, &info->rcOrgPMargin);
}

void FillOrgLPaperInfo(const tagKVDEVMODE* dm, tagPREVIEWINFO* info, tagMyPoint size, tagMyRect margins) {
  FillOrg(dm, size, margins, &info->ptOrgLPaper, &info->rcOrgLMargin);
}

// Two pages per sheet lie across the sheet: the sheet is turned the other
// way round.
void FillModPPaperInfo(const tagKVDEVMODE* dm, tagPREVIEWINFO* info, tagMyPoint size, tagMyRect margins) {
  const SHORT mode = dm->layoutMode;
  bool turn;
  // Modes 1, 3 and the poster modes -3 to -1 follow the orientation, while mode 2 reverses it: a
  // portrait 2100 x 2970 sheet is stored as 2970 x 2100. With another mode the function returns
  // early and ptModPPaper and rcModPMargin keep their former values.
  if (mode == 1 || mode == 3 || (mode >= -3 && mode <= -1)) turn = Landscape(dm);
  else if (mode == 2) turn = !Landscape(dm);
  else return;
  if (turn) Turn(&size, &margins);
  info->ptModPPaper = size;
  info->rcModPMargin = margins;
}

using FillStep = void (*)(const tagKVDEVMODE*, tagPREVIEWINFO*, tagMyPoint, tagMyRect);

// Finds a paper (model papers first, then user papers), takes its margin
// set and size in dots, and hands them to the fill step.
INT LookUp(tagKVDEVMODE* dm, INT id, tagPREVIEWINFO* info, tagUIInstanceInfo* data, FillStep fill) {
  if (!dm || !info || !data) return 0;
  if (const tagDATPAPER* p = kv::ui::FindPaper(data, id)) {
    // The margins are adjusted while the paper is still upright; turning it for landscape is left
    // to the fill step. Swapping the two would apply the left/right and top/bottom rules to the
    // wrong edges.
    tagMyRect set = MarginSet(dm, *p), margins{};
    CalMarginRect(dm, &set, &margins, p->paperType, data);
    tagMyPoint size{p->width, p->length};
    // The custom paper takes its size from the devmode, but its margins still come from the table
    // entry.
    if (id == KV_PAPER_CUSTOM) {
      POINT custom = kv::ui::CustomSize(dm);
      size = tagMyPoint{custom.x, custom.y};
    }
    fill(dm, info, size, margins);
    return 1;
  }
  if (const PTR_USERPAPERSTRUCT* u = kv::ui::FindUserPaper(data, id)) {
    tagMyRect set = MarginSet(dm, u->paper), margins{};
    CalMarginRect(dm, &set, &margins, u->paper.paperType, data);
    POINT s = kv::ui::UserPaperSize(u);
    fill(dm, info, tagMyPoint{s.x, s.y}, margins);
    return 1;
  }
  // An unknown paper id leaves info as it was, so values of an earlier lookup remain there.
  return 0;
}

// Every mode but 2 and 3 gives one cell, the negative poster modes included.
int Cells(const tagKVDEVMODE* dm) { return dm->layoutMode == 2 ? 2 : dm->layoutMode == 3 ? 4 : 1; }

COLORREF CellColour(const tagKVDEVMODE* dm) { return (dm->layoutFlags & 0x100) ? RGB(0, 0, 0) : RGB(0xA0, 0xA0, 0xA0); }

// The zoom a drawing uses: the devmode's, kept to what the pages offer.
LONG DrawZoom(const tagKVDEVMODE* dm) { return std::clamp<LONG>(dm->zoomPercent, 1, 400); }

}  // namespace

INT KVPreviewCells(const tagKVDEVMODE* dm) { return dm ? Cells(dm) : 1; }

// Works out the effective margins in three exclusive cases (roll, margin mode 2, the rest) and
// applies the 180-degree swap last, so the swap acts on the final values in each case.
void CalMarginRect(const tagKVDEVMODE* dm, const tagMyRect* in, tagMyRect* out, WORD paperType,
                   const tagUIInstanceInfo* data) {
  if (!dm || !in || !out) return;
  // Copying the input first lets in and out be the same rectangle.
  const tagMyRect m = *in;
  if (dm->sourceFlags & 0x1) {
    // A roll has no top and bottom margins.
    *out = tagMyRect{m.left, 0, m.right, 0};
  } else if (dm->marginMode == 2) {
    tagMyRect r = m;
    // Both sides take the larger margin, which centres the printable area without going below
    // either limit: 30 and 50 become 50 and 50.
    r.left = r.right = std::max(m.left, m.right);
    if (paperType == 3) {
      // For paper type 3, e is the top margin of the first paper in the table, or 0 without a
      // table. With e = 40, margins of top 30 and bottom 20 become 30 and 40; top 30 and bottom
      // 100 become 90 and 100.
      const LONG e = (data && data->papers && data->paperCount > 0) ? data->papers[0].margin1[1] : 0;
      if (m.bottom < e) {
        r.top = m.top;
        r.bottom = e;
      } else {
        r.top = m.top + m.bottom - e;
        r.bottom = m.bottom;
      }
    } else {
      r.top = r.bottom = std::max(m.top, m.bottom);
    }
    *out = r;
  } else {
    tagMyRect r = m;
    // Bit 0x2 clears the side margins alone; bit 0x4 passes both tests and clears all four.
    if (dm->sourceFlags & 0x6) r.left = r.right = 0;
    if (dm->sourceFlags & 0x4) r.top = r.bottom = 0;
    *out = r;
  }
  if (dm->rotate180 == 1) {
    std::swap(out->left, out->right);
    std::swap(out->top, out->bottom);
  }
}

INT GetOrgPPaperInfo(tagKVDEVMODE* dm, INT id, tagPREVIEWINFO* info, tagUIInstanceInfo* data) {
  return LookUp(dm, id, info, data, FillOrgPPaperInfo);
}
INT GetModPPaperInfo(tagKVDEVMODE* dm, INT id, tagPREVIEWINFO* info, tagUIInstanceInfo* data) {
  return LookUp(dm, id, info, data, FillModPPaperInfo);
}
INT GetOrgLPaperInfo(tagKVDEVMODE* dm, INT id, tagPREVIEWINFO* info, tagUIInstanceInfo* data) {
  return LookUp(dm, id, info, data, FillOrgLPaperInfo);
}

// Derives the near-square box that the sheet is fitted into, with its size taken from the area's
// width and its top from the height. For an area 200 wide and 240 high with left at 0, the box
// runs from 40 to 160 across and from 38 to 156 down. rcArea must be set before the call.
void CalBaseRect(tagPREVIEWINFO* info) {
  const tagMyRect& a = info->rcArea;
  const double w = static_cast<double>(Width(a));
  tagMyRect& b = info->rcBase;
  b.left = static_cast<LONG>(a.left + 0.2 * w);
  b.right = static_cast<LONG>(b.left + 0.6 * w);
  b.top = Height(a) / 6 - 2;
  b.bottom = static_cast<LONG>(b.top + 0.6 * w - 2);
}

// Fits the sheet into the base box with its proportions kept: the longer side fills the box, the
// shorter one is scaled and centred. The ratio is held in thousandths. A 1000 x 2000 sheet in a
// box of side 120 gives 500, so it is 60 wide and starts 30 from the box's left edge.
void CalPPaperRect(tagPREVIEWINFO* info) {
  const tagMyRect& base = info->rcBase;
  const LONG w = info->ptModPPaper.x, h = info->ptModPPaper.y;
  const LONG side = Width(base);
  tagMyRect& p = info->rcPPaper;
  // Dividing by the longer side keeps the ratio at 1000 or less, so the sheet can't outgrow the
  // box. A square sheet takes the second branch.
  if (h < w) {
    const LONG s = MulDivZ(side, Div(static_cast<int64_t>(h) * 1000, w), 1000);
    p.left = base.left;
    p.right = base.right;
    p.top = base.top + (side - s) / 2;
    p.bottom = p.top + s;
  } else {
    const LONG s = MulDivZ(side, Div(static_cast<int64_t>(w) * 1000, h), 1000);
    p.left = base.left + (side - s) / 2;
    p.right = p.left + s;
    p.top = base.top;
    p.bottom = base.bottom;
  }
}

// Maps the margins from paper units to sheet pixels and goes one pixel further in, so the
// printable area stays off the sheet's outline even with zero margins. On a sheet 100 pixels wide,
// a left margin of 50 out of 1000 gives 5, and the page starts 6 pixels in.
void CalPPageRect(tagPREVIEWINFO* info) {
  const tagMyRect& p = info->rcPPaper;
  const tagMyRect& m = info->rcModPMargin;
  const int64_t pw = Width(p), ph = Height(p);
  const int64_t w = info->ptModPPaper.x, h = info->ptModPPaper.y;
  auto scale = [](int64_t extent, int64_t margin, int64_t size) { return Div(Div(extent * margin * 1000, size), 1000); };
  tagMyRect& r = info->rcPPage;
  r.left = p.left + scale(pw, m.left, w) + 1;
  r.right = p.right - scale(pw, m.right, w) - 1;
  r.top = p.top + scale(ph, m.top, h) + 1;
  r.bottom = p.bottom - scale(ph, m.bottom, h) - 1;
}

// Divides the printable area into cells, numbered row by row from the top left. Entries past the
// cell count aren't written, so loops over rcLPaper must stop at Cells(dm).
void CalLPaperRect(const tagKVDEVMODE* dm, tagPREVIEWINFO* info) {
  const tagMyRect& page = info->rcPPage;
  const LONG l = page.left, t = page.top, r = page.right, b = page.bottom;
  const LONG mx = (l + r) / 2, my = (t + b) / 2;
  tagMyRect* cells = info->rcLPaper;
  const int n = Cells(dm);
  if (n == 2) {
    const tagMyRect& m = info->rcModPMargin;
    const LONG pw = info->ptModPPaper.x - m.right - m.left;
    const LONG ph = info->ptModPPaper.y - m.bottom - m.top;
    // The printable area is halved across its longer direction. Orientation matters just for a
    // square area, which is stacked in landscape and set side by side in portrait.
    const bool sideBySide = Landscape(dm) ? ph < pw : pw >= ph;
    if (sideBySide) {
      cells[0] = tagMyRect{l, t, mx, b};
      cells[1] = tagMyRect{mx, t, r, b};
    } else {
      cells[0] = tagMyRect{l, t, r, my};
      cells[1] = tagMyRect{l, my, r, b};
    }
  } else if (n == 4) {
    cells[0] = tagMyRect{l, t, mx, my};
    cells[1] = tagMyRect{mx, t, r, my};
    cells[2] = tagMyRect{l, my, mx, b};
    cells[3] = tagMyRect{mx, my, r, b};
  } else {
    cells[0] = page;
  }
  // Neighbouring cells share their middle line until this inset. With the middle at 50, the left
  // cell ends at 49 and the right one starts at 51, so their outlines don't touch.
  for (int i = 0; i < n; ++i) {
    cells[i].left += 1;
    cells[i].top += 1;
    cells[i].right -= 1;
    cells[i].bottom -= 1;
  }
}

// Fits the document page into each cell with its proportions kept. The first cell's size serves
// for all of them, since they are equal but for rounding.
void CalLPageRect(const tagKVDEVMODE* dm, tagPREVIEWINFO* info) {
  const int n = Cells(dm);
  // Bit 0x2 centres the page in its cell. Without it, a page is still centred when the mode isn't
  // 1 and bit 0x1 is clear; otherwise it sits at the top left.
  const bool centre = (dm->outputFlags & 0x2) || (dm->layoutMode != 1 && !(dm->outputFlags & 0x1));
  const int64_t width = info->ptOrgLPaper.x, length = info->ptOrgLPaper.y;
  const int64_t d = Div(length * 1000, width);
  const int64_t cw = Width(info->rcLPaper[0]), ch = Height(info->rcLPaper[0]);
  if (d < Div(ch * 1000, cw)) {
    // The page is wider than the cell: it keeps the cell's width.
    const int64_t e = ch * 1000 - d * cw;
    for (int i = 0; i < n; ++i) {
      const tagMyRect& c = info->rcLPaper[i];
      tagMyRect& p = info->rcLPage[i];
      p.left = c.left;
      p.right = c.right;
      p.top = centre ? c.top + static_cast<LONG>(e / 2000) : c.top;
      p.bottom = c.bottom - static_cast<LONG>(centre ? e / 2000 : e / 1000);
    }
  } else {
    // The ratio is taken again as width by length, because here the page fills the cell's height
    // and the spare room e lies at its side.
    const int64_t c = Div(width * 1000, length);
    const int64_t e = cw * 1000 - ch * c;
    for (int i = 0; i < n; ++i) {
      const tagMyRect& cell = info->rcLPaper[i];
      tagMyRect& p = info->rcLPage[i];
      p.top = cell.top;
      p.bottom = cell.bottom;
      p.left = centre ? cell.left + static_cast<LONG>(e / 2000) : cell.left;
      p.right = cell.right - static_cast<LONG>(centre ? e / 2000 : e / 1000);
    }
  }
}

// Loads both papers the preview needs: the one printed on, both as it is and turned for the
// layout, and the document's own.
void CalPrevPapers(tagKVDEVMODE* dm, tagPREVIEWINFO* info, tagUIInstanceInfo* data) {
  // This compares the whole value, not a bit: with outputFlags exactly 1 the document is printed
  // on its own paper, while a value such as 3 prints on outputPaper.
  const INT printed = dm->outputFlags == 1 ? dm->dm.dmPaperSize : dm->outputPaper;
  GetOrgPPaperInfo(dm, printed, info, data);
  GetModPPaperInfo(dm, printed, info, data);
  GetOrgLPaperInfo(dm, dm->dm.dmPaperSize, info, data);
  CalBaseRect(info);
}

// The steps must run in this order, since each reads what the earlier ones stored in info: paper
// sizes and base box, sheet, printable area, cells, then the pages within the cells. The caller
// provides rcArea.
void CalPrevPaperInfo(tagKVDEVMODE* dm, tagPREVIEWINFO* info, tagUIInstanceInfo* data) {
  if (!dm || !info) return;
  CalPrevPapers(dm, info, data);
  CalPPaperRect(info);
  CalPPageRect(info);
  CalLPaperRect(dm, info);
  CalLPageRect(dm, info);
}

// Chooses the sample picture for each cell. Portrait and landscape sets start at 9050 and 9150,
// and the layout order then rearranges the pictures among the cells.
INT CalcBitmapID(const tagKVDEVMODE* dm, INT ids[4], tagUIInstanceInfo* data) {
  if (!dm || !ids) return 1;
  const int orientation = Landscape(dm) ? 2 : 1;
  // A document paper wider than long shows the pictures of the other
  // orientation.
  POINT size{};
  // The size query takes a writable devmode, so it gets a copy and the caller's const one is left
  // alone.
  tagKVDEVMODE copy = *dm;
  bool wide = Get_CurPaperSizeSub(KVPublic(&copy), copy.dm.dmPaperSize, &size, data) && size.x > size.y;
  const int set = wide ? 3 - orientation : orientation;
  const int n = Cells(dm);
  INT base[4];
  // Entries past the cell count repeat the first picture, so all four ids are set: portrait with
  // two pages gives 9050, 9051, 9050, 9050.
  for (int i = 0; i < 4; ++i) base[i] = 8950 + 100 * set + (i < n ? i : 0);
  for (int i = 0; i < 4; ++i) ids[i] = base[i];
  // Single-page and poster modes ignore the order bits.
  const int order = (dm->layoutMode == 1 || dm->layoutMode < 0) ? 0 : (dm->layoutFlags & 0xF);
  // Cells are numbered row by row. Order 1 swaps the pages within each row, giving 2 1 / 4 3 on
  // four cells. Order 2 runs down the columns, 1 3 / 2 4, and order 3 does so from the right-hand
  // column, 3 1 / 4 2. With two pages, orders 2 and 3 change nothing.
  if (order == 1) {
    std::swap(ids[0], ids[1]);
    if (n == 4) std::swap(ids[2], ids[3]);
  } else if (order == 2 && n == 4) {
    std::swap(ids[1], ids[2]);
  } else if (order == 3 && n == 4) {
    ids[0] = base[2];
    ids[1] = base[0];
    ids[2] = base[3];
    ids[3] = base[1];
  }
  return 1;
}

// Returns the percentage at which the document's printable area fits the output paper's: the
// smaller of the two ratios, so neither direction overflows. An output of 1500 x 2400 for a
// document of 3000 x 4000 gives 50 and 60, hence 50. An empty document area gives 100.
INT CalZoomFitPage(tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm) return 100;
  POINT out = PrnPrintable(KVPublic(dm), data, static_cast<SHORT>(dm->outputPaper), 1);
  POINT doc = PrnPrintable(KVPublic(dm), data, dm->dm.dmPaperSize, 0);
  if (doc.x <= 0 || doc.y <= 0) return 100;
  const int64_t x = static_cast<int64_t>(out.x) * 100 / doc.x;
  const int64_t y = static_cast<int64_t>(out.y) * 100 / doc.y;
  return static_cast<INT>(std::clamp<int64_t>(std::min(x, y), 1, 100000));
}

void DrawImageBitMap(HDC dc, tagKVDEVMODE* dm, tagPREVIEWINFO* info, tagUIInstanceInfo* data) {
  if (!dc || !dm || !info || !data) return;
  INT ids[4];
  CalcBitmapID(dm, ids, data);
  // This writes to the caller's devmode: without bit 0x1 the zoom is reset to 100, and code that
  // runs later sees that value.
  if (!(dm->outputFlags & 0x1)) dm->zoomPercent = 100;
  // dmPaperSize is signed and outputPaper is not; without the cast, an id with the high bit set
  // would never compare equal.
  const bool samePaper = dm->outputPaper == static_cast<WORD>(dm->dm.dmPaperSize) || dm->outputFlags == 1;
  // rcLPage already shows the page fitted to the output paper, so the zoom is taken relative to
  // the fitting one. With a fit of 50, zoom 50 fills the page rectangle exactly and zoom 100 draws
  // the picture at twice its size.
  const LONG divisor = samePaper ? 100 : CalZoomFitPage(dm, data);
  const LONG zoom = DrawZoom(dm);
  for (int i = 0; i < Cells(dm); ++i) {
    HBITMAP picture = LoadBitmapA(data->resModule, MAKEINTRESOURCEA(ids[i]));
    if (!picture) continue;
    BITMAP bm{};
    GetObjectA(picture, sizeof bm, &bm);
    const tagMyRect& p = info->rcLPage[i];
    const LONG pw = Width(p), ph = Height(p);
    const LONG w = MulDivZ(pw, zoom, divisor), h = MulDivZ(ph, zoom, divisor);
    LONG x = p.left, y = p.top;
    if (dm->outputFlags & 0x2) {
      // The offset turns negative when the picture is larger than the page, which keeps it centred
      // while it runs over on both sides.
      x += (pw - w) / 2;
      y += (ph - h) / 2;
    }
    if (w > 0 && h > 0) {
      // A zoomed picture can exceed its page, so drawing is clipped to the cell to keep it off its
      // neighbours.
      Clip clip(dc, info->rcLPaper[i]);
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(mem, picture);
      SetStretchBltMode(dc, COLORONCOLOR);
      // SRCAND combines the picture with what is already there: white picture pixels leave the
      // sheet unchanged, so the sheet must be painted first.
      StretchBlt(dc, x, y, w, h, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCAND);
      // The bitmap has to leave the memory DC before DeleteObject below, which fails on an object
      // still selected into a DC.
      SelectObject(mem, old);
      DeleteDC(mem);
    }
    DeleteObject(picture);
  }
}

void DrawPPaperRectSub(HDC dc, const tagMyRect* sheet, INT corner, const tagKVDEVMODE* dm) {
  if (!dc || !sheet || !dm) return;
  const LONG l = sheet->left, t = sheet->top, r = sheet->right, b = sheet->bottom;
  // The fold takes a tenth of the sheet in each direction.
  const LONG w = r - l, h = b - t, dx = w / 10, dy = h / 10;
  // The outline from the fold round the sheet and back, then the fold.
  POINT outline[6];
  POINT fold[3];
  switch (corner) {
    case 1:  // top right
      outline[0] = {r - dx, t}; outline[1] = {l, t}; outline[2] = {l, b}; outline[3] = {r, b};
      outline[4] = {r, t + dy}; outline[5] = {r - dx, t};
      fold[0] = {r - dx, t}; fold[1] = {r - dx, t + dy}; fold[2] = {r, t + dy};
      break;
    case 2:  // bottom left
      outline[0] = {l + dx, b}; outline[1] = {r, b}; outline[2] = {r, t}; outline[3] = {l, t};
      outline[4] = {l, b - dy}; outline[5] = {l + dx, b};
      fold[0] = {l + dx, b}; fold[1] = {l + dx, b - dy}; fold[2] = {l, b - dy};
      break;
    case 3:  // bottom right
      outline[0] = {r - dx, b}; outline[1] = {l, b}; outline[2] = {l, t}; outline[3] = {r, t};
      outline[4] = {r, b - dy}; outline[5] = {r - dx, b};
      fold[0] = {r - dx, b}; fold[1] = {r - dx, b - dy}; fold[2] = {r, b - dy};
      break;
    default:  // top left
      outline[0] = {l + dx, t}; outline[1] = {r, t}; outline[2] = {r, b}; outline[3] = {l, b};
      outline[4] = {l, t + dy}; outline[5] = {l + dx, t};
      fold[0] = {l + dx, t}; fold[1] = {l + dx, t + dy}; fold[2] = {l, t + dy};
      break;
  }
  Polyline(dc, outline, 6);
  Polyline(dc, fold, 3);
  // The values 2 and 3 are the two duplex settings; one-sided printing ends here.
  if (dm->dm.dmDuplex != 2 && dm->dm.dmDuplex != 3) return;
  // The page turning over on the binding side.
  const bool across = corner == 2 || corner == 3;
  // On a sheet 100 wide, the flap is inset 20 for the bottom corners and 15 for the top ones. For
  // binding edge 2 the sideways reach below uses these two fractions the other way round.
  const LONG big = across ? w / 5 : 3 * w / 20, tall = across ? h / 5 : 3 * h / 20;
  POINT turn[3];
  switch (dm->bindingEdge) {
    case 1:
      turn[0] = {r, t}; turn[1] = {l + big, t - tall}; turn[2] = {l + big, t};
      break;
    case 2: {
      const LONG side = across ? 3 * w / 20 : w / 5;
      turn[0] = {r, t}; turn[1] = {r + side, b - 3 * h / 20}; turn[2] = {r, b - 3 * h / 20};
      break;
    }
    default:
      turn[0] = {l, t}; turn[1] = {r - big, t - tall}; turn[2] = {r - big, t};
      break;
  }
  Polyline(dc, turn, 3);
}

// Picks the folded corner so that it follows the page's turn. In modes 1 and 3 portrait folds the
// top left and landscape the bottom left; mode 2 exchanges them because its sheet is turned.
// Rotation by 180 degrees moves the fold to the opposite corner. Other modes draw nothing.
void DrawPPaperRect(HDC dc, const tagKVDEVMODE* dm, const tagMyRect* sheet) {
  if (!dc || !dm || !sheet) return;
  const bool land = Landscape(dm), turned = dm->rotate180 == 1;
  INT corner;
  if (dm->layoutMode == 1 || dm->layoutMode == 3) corner = turned ? (land ? 1 : 3) : (land ? 2 : 0);
  else if (dm->layoutMode == 2) corner = turned ? (land ? 3 : 1) : (land ? 0 : 2);
  else return;
  Pen pen(dc, PS_SOLID, RGB(0, 0, 0));
  DrawPPaperRectSub(dc, sheet, corner, dm);
}

void DrawPPageRect(HDC dc, const tagMyRect* page) {
  if (!dc || !page) return;
  Pen pen(dc, PS_DOT, RGB(0x50, 0x50, 0x50));
  const LONG l = page->left, t = page->top, r = page->right, b = page->bottom;
  // An edge needs two pixels at least; a printable area squeezed to
  // nothing on a tiny sheet draws no edge there.
  auto line = [dc](LONG x0, LONG y0, LONG x1, LONG y1) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
  };
  if (r - l >= 1) {
    // LineTo leaves out its end point, so going to r + 1 includes the inclusive right edge.
    line(l, t, r + 1, t);
    // With b equal to t both edges are the same row, which is drawn once.
    if (b > t) line(l, b, r + 1, b);
  }
  if (b - t >= 1) {
    line(l, t, l, b + 1);
    if (r > l) line(r, t, r, b + 1);
  }
}

void DrawLPaperRect(HDC dc, const tagKVDEVMODE* dm, const tagMyRect* cells) {
  if (!dc || !dm || !cells || !(dm->outputFlags & 0x8)) return;
  Pen pen(dc, PS_SOLID, CellColour(dm));
  for (int i = 0; i < Cells(dm); ++i) Outline(dc, cells[i]);
}

void DrawLPageRect(HDC dc, const tagKVDEVMODE* dm, const tagMyRect* cells, const tagMyRect* pages) {
  if (!dc || !dm || !cells || !pages) return;
  const int n = Cells(dm);
  // Bit 0x8 hands the outlining to DrawLPaperRect, so the sheet shows either cell outlines or page
  // outlines, not both.
  if (dm->outputFlags & 0x8) return;
  // A single page gets an outline just when bit 0x2 is set.
  if (n == 1 && !(dm->outputFlags & 0x2)) return;
  Pen pen(dc, PS_SOLID, CellColour(dm));
  for (int i = 0; i < n; ++i) {
    Clip clip(dc, cells[i]);
    Outline(dc, pages[i]);
  }
}

// Draws the whole preview from back to front: sheet, sample pictures, watermark, then the
// outlines, which would be covered if drawn earlier. The geometry is computed first because every
// drawing step reads it from info.
void DrawPaperPrev(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, int controlId, tagPREVIEWINFO* info,
                   HDC dc) {
  if (!dm || !info || !dc) return;
  if (dm->layoutMode >= -3 && dm->layoutMode <= -1) {
    // The area is copied because the poster drawing also receives info itself, as a writable
    // pointer.
    const tagMyRect area = info->rcArea;
    DrawPosterPrev(page, dc, dm, data, info, &area, controlId);
    return;
  }
  CalPrevPaperInfo(dm, info, data);
  PaintSheet(dc, info->rcPPaper);
  DrawImageBitMap(dc, dm, info, data);
  if (dm->wmFlags & 0x1) {
    InitWaterBitmap(page, dm, info->rcLPage, data);
    DrawWaterBitmap(page, dc, dm, info, data);
  }
  DrawPPaperRect(dc, dm, &info->rcPPaper);
  DrawPPageRect(dc, &info->rcPPage);
  DrawLPaperRect(dc, dm, info->rcLPaper);
  DrawLPageRect(dc, dm, info->rcLPaper, info->rcLPage);
  SetPaperTextBmp(GetDlgItem(page, controlId), dm, data, 1);
}
