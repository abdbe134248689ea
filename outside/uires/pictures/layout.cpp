// Pictures of the Layout page's dialogs: the page orders of two and four
// pages per sheet, and the poster's sample picture that the tile preview
// cuts into tiles.
#include <string>

#include "outside/uires/pictures/picgen.h"

namespace kv::uipics {
namespace {

const COLORREF kPage = RGB(0xE4, 0xEC, 0xF8);
const COLORREF kArrow = RGB(0xC0, 0x30, 0x30);

// A sheet of `cells` pages (2 side by side or stacked, 4 in quadrants),
// numbered by `order` (the page shown in each cell, reading order), with an
// arrow from the first page to the second.
Image Order(bool wide, int cells, bool sideBySide, const int* order) {
  Picture p(60, 56);
  const int w = wide ? 52 : 38, h = wide ? 38 : 50;
  const int l = (60 - w) / 2, t = (56 - h) / 2, r = l + w, b = t + h;
  p.Box(l, t, r, b, kPaper, kEdge);
  RECT cell[4];
  if (cells == 2 && sideBySide) {
    const int m = (l + r) / 2;
    cell[0] = RECT{l + 3, t + 3, m - 2, b - 3};
    cell[1] = RECT{m + 2, t + 3, r - 3, b - 3};
  } else if (cells == 2) {
    const int m = (t + b) / 2;
    cell[0] = RECT{l + 3, t + 3, r - 3, m - 2};
    cell[1] = RECT{l + 3, m + 2, r - 3, b - 3};
  } else {
    const int mx = (l + r) / 2, my = (t + b) / 2;
    cell[0] = RECT{l + 3, t + 3, mx - 1, my - 1};
    cell[1] = RECT{mx + 1, t + 3, r - 3, my - 1};
    cell[2] = RECT{l + 3, my + 1, mx - 1, b - 3};
    cell[3] = RECT{mx + 1, my + 1, r - 3, b - 3};
  }
  POINT centre[4]{};
  for (int i = 0; i < cells; ++i) {
    p.Box(cell[i].left, cell[i].top, cell[i].right, cell[i].bottom, kPage, kEdge);
    centre[order[i] - 1] = POINT{(cell[i].left + cell[i].right) / 2, (cell[i].top + cell[i].bottom) / 2};
  }
  // The way the pages follow each other, behind the numbers.
  std::vector<POINT> path(centre, centre + cells);
  p.Line(path, kArrow, 1);
  for (int i = 0; i < cells; ++i)
    p.Text((cell[i].left + cell[i].right) / 2, (cell[i].top + cell[i].bottom) / 2, std::to_string(order[i]),
           cells == 4 ? 10 : 13, kInk, true);
  return Image::Of(p);
}

// The poster's sample: a landscape with sun, hills and a house, so that the
// tiles show which part of the picture each sheet prints.
Image PosterSample(bool across) {
  const int w = across ? 160 : 120, h = across ? 120 : 160;
  Picture p(w, h);
  p.Fill(0, 0, w, h * 3 / 5, RGB(0xB8, 0xD8, 0xF4));                                  // sky
  p.Ellipse(w * 3 / 5, h / 10, w * 3 / 5 + w / 4, h / 10 + w / 4, RGB(0xF8, 0xC8, 0x30), RGB(0xE0, 0xA0, 0x20));
  p.Polygon({{0, h * 3 / 5}, {w / 3, h * 2 / 5}, {w * 2 / 3, h * 3 / 5}}, RGB(0x60, 0xA0, 0x50), RGB(0x50, 0x90, 0x40));
  p.Fill(0, h * 3 / 5, w, h, RGB(0x70, 0xB0, 0x50));                                  // meadow
  const int hl = w / 5, ht = h * 11 / 20, hr = hl + w * 2 / 5, hb = ht + h / 4;
  p.Box(hl, ht, hr, hb, RGB(0xF0, 0xE0, 0xC0), kEdge);                                 // house
  p.Polygon({{hl - 4, ht}, {(hl + hr) / 2, ht - h / 6}, {hr + 4, ht}}, RGB(0xC0, 0x40, 0x30), kEdge);
  p.Box((hl + hr) / 2 - 5, hb - h / 8, (hl + hr) / 2 + 5, hb, RGB(0x80, 0x50, 0x30), kEdge);
  p.Box(hl + 5, ht + 6, hl + 15, ht + 16, RGB(0xB8, 0xD8, 0xF4), kEdge);
  p.Box(hr - 15, ht + 6, hr - 5, ht + 16, RGB(0xB8, 0xD8, 0xF4), kEdge);
  p.Ellipse(w * 3 / 4, h * 3 / 5, w * 3 / 4 + w / 6, h * 3 / 5 + w / 6, RGB(0x30, 0x80, 0x30), RGB(0x20, 0x60, 0x20));
  p.Fill(w * 3 / 4 + w / 12 - 2, h * 3 / 5 + w / 6, w * 3 / 4 + w / 12 + 2, h * 3 / 5 + w / 6 + h / 10,
         RGB(0x70, 0x48, 0x28));
  return Image::Of(p);
}

void Add(std::vector<Entry>* out, int id, std::function<Image()> draw) {
  out->push_back({id, "uipic-" + std::to_string(id) + ".dib", std::move(draw)});
}

}  // namespace

void AddLayoutPictures(std::vector<Entry>* out) {
  static const int kTwo[2][2] = {{1, 2}, {2, 1}};
  // Two pages per sheet: side by side on a sheet lying across (the page is
  // upright), stacked on an upright sheet.
  Add(out, 7700, [] { return Order(true, 2, true, kTwo[0]); });
  Add(out, 7701, [] { return Order(true, 2, true, kTwo[1]); });
  Add(out, 7705, [] { return Order(false, 2, false, kTwo[0]); });
  Add(out, 7703, [] { return Order(false, 2, true, kTwo[0]); });
  Add(out, 7704, [] { return Order(false, 2, true, kTwo[1]); });
  Add(out, 7702, [] { return Order(false, 2, false, kTwo[0]); });
  // Four pages per sheet, cells in reading order: across from the left,
  // across from the right, down from the left, down from the right.
  static const int kFour[4][4] = {{1, 2, 3, 4}, {2, 1, 4, 3}, {1, 3, 2, 4}, {3, 1, 4, 2}};
  for (int k = 0; k < 4; ++k) {
    Add(out, 7720 + k, [k] { return Order(false, 4, false, kFour[k]); });
    Add(out, 7710 + k, [k] { return Order(true, 4, false, kFour[k]); });
  }
  Add(out, 9174, [] { return PosterSample(false); });
  Add(out, 9175, [] { return PosterSample(true); });
}

}  // namespace kv::uipics
