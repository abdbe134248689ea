// Pictures of the Paper page, its dialogs and the page preview: the printer,
// the copies pictures, the paper shapes with their orientation letters, the
// sample document pages and the binding sides.
#include <algorithm>
#include <string>

#include "outside/uires/pictures/picgen.h"

namespace kv::uipics {
namespace {

const COLORREF kBlue = RGB(0x30, 0x60, 0xC0);

// A sheet with its top right corner folded.
void Sheet(Picture& p, int l, int t, int r, int b) {
  const int fold = std::max(3, (r - l) / 4);
  p.Polygon({{l, t}, {r - 1 - fold, t}, {r - 1, t + fold}, {r - 1, b - 1}, {l, b - 1}}, kPaper, kEdge);
  p.Polygon({{r - 1 - fold, t}, {r - 1 - fold, t + fold}, {r - 1, t + fold}}, kShade, kEdge);
}

// ---------------------------------------------------------------------------
// The printer (the pages' picture beside the settings).

Image Printer() {
  Picture p(48, 36);
  p.Box(10, 2, 38, 14, kPaper, kEdge);                      // the sheet coming out
  for (int y = 5; y < 13; y += 3) p.Line({{14, y}, {34, y}}, kShade);
  p.Box(2, 12, 46, 30, RGB(0xB8, 0xBC, 0xC4), kEdge);       // the body
  p.Fill(3, 13, 45, 16, RGB(0xD8, 0xDC, 0xE4));
  p.Box(8, 22, 40, 26, RGB(0x70, 0x74, 0x7C), kEdge);       // the paper exit
  p.Ellipse(38, 15, 43, 20, RGB(0x30, 0xC0, 0x40), kEdge);  // the power light
  p.Box(6, 30, 42, 34, RGB(0x90, 0x94, 0x9C), kEdge);       // the tray
  return Image::Of(p);
}

// ---------------------------------------------------------------------------
// Copies: the order in which the sheets come out.

Image Copies(bool collate, bool reverse) {
  Picture p(72, 40);
  const int forward[3] = {1, 2, 3};
  int order[6];
  for (int i = 0; i < 6; ++i) {
    const int k = collate ? i % 3 : i / 2;
    order[i] = reverse ? forward[2 - k] : forward[k];
  }
  // Two sets of three, or three pairs; each sheet a little behind the last.
  for (int i = 0; i < 6; ++i) {
    const int group = collate ? i / 3 : i / 2;
    const int within = collate ? i % 3 : i % 2;
    const int x = 2 + group * (collate ? 36 : 24) + within * 5;
    const int y = 4 + within * 4;
    p.Box(x, y, x + 16, y + 22, kPaper, kEdge);
    p.Text(x + 8, y + 11, std::to_string(order[i]), 11, kInk, true);
  }
  return Image::Of(p);
}

// The sign in front of the ratio: a sheet growing to a larger one.
Image RatioSign() {
  Picture p(16, 12);
  p.Frame(1, 1, 15, 11, kEdge);
  p.Box(1, 5, 8, 11, kShade, kEdge);
  p.Line({{7, 6}, {13, 2}}, kInk);
  p.Line({{10, 2}, {13, 2}, {13, 5}}, kInk);
  return Image::Of(p);
}

// ---------------------------------------------------------------------------
// Paper shapes of the orientation picture (about 40 pixels).

Image PaperShape(int type) {
  switch (type) {
    case 1: {  // wider than high
      Picture p(42, 30);
      Sheet(p, 1, 1, 41, 29);
      return Image::Of(p);
    }
    case 2: {  // envelope
      Picture p(44, 28);
      p.Box(1, 1, 43, 27, kPaper, kEdge);
      p.Line({{1, 1}, {22, 15}, {42, 1}}, kEdge);
      return Image::Of(p);
    }
    case 3: {  // postcard
      Picture p(28, 40);
      p.Box(1, 1, 27, 39, kPaper, kEdge);
      p.Frame(18, 3, 25, 11, kEdge);
      for (int y = 20; y < 36; y += 5) p.Line({{4, y}, {24, y}}, kShade);
      return Image::Of(p);
    }
    case 4: {  // photo paper
      Picture p(38, 28);
      p.Box(1, 1, 37, 27, RGB(0xC8, 0xE0, 0xFF), kEdge);
      p.Polygon({{2, 26}, {12, 12}, {19, 19}, {26, 9}, {36, 26}}, RGB(0x70, 0xB0, 0x60), RGB(0x50, 0x90, 0x40));
      p.Ellipse(28, 3, 34, 9, RGB(0xFF, 0xD0, 0x40), RGB(0xE0, 0xA0, 0x20));
      return Image::Of(p);
    }
    case 5: {  // panorama
      Picture p(52, 20);
      p.Box(1, 1, 51, 19, kPaper, kEdge);
      p.Line({{1, 5}, {51, 5}}, kShade);
      return Image::Of(p);
    }
    default: {  // an ordinary sheet
      Picture p(30, 42);
      Sheet(p, 1, 1, 29, 41);
      return Image::Of(p);
    }
  }
}

// Manual feed: a sheet pushed into the printer's slot.
Image ManualFeed() {
  Picture p(40, 40);
  p.Box(2, 26, 38, 38, RGB(0xB8, 0xBC, 0xC4), kEdge);
  p.Fill(8, 26, 32, 29, RGB(0x50, 0x54, 0x5C));
  Sheet(p, 10, 2, 30, 27);
  p.Line({{20, 8}, {20, 20}}, kBlue, 2);
  p.Polygon({{15, 16}, {25, 16}, {20, 22}}, kBlue, kBlue);
  return Image::Of(p);
}

// The letter that shows which way up the page is printed, black on white
// (it is drawn with AND over the paper).
Image Letter(int size) {
  Picture p(size, size);
  p.Text(size / 2, size / 2, "A", size - 3, RGB(0, 0, 0), true);
  return Image::Of(p);
}

Image Oriented(int size, bool landscape, bool turned) {
  Image letter = Letter(size);
  if (landscape) letter = letter.Quarter();
  if (turned) letter = letter.Half();
  return letter;
}

// Roll paper: the roll with the paper coming off it, the letter on it.
Image Roll(bool landscape) {
  Picture p(40, 42);
  p.Box(6, 10, 34, 41, kPaper, kEdge);
  p.Box(3, 2, 37, 12, RGB(0xE8, 0xE8, 0xE8), kEdge);
  p.Ellipse(33, 2, 39, 12, RGB(0xC8, 0xC8, 0xC8), kEdge);
  Image letter = Oriented(16, landscape, false);
  Image out = Image::Of(p);
  for (int y = 0; y < letter.height; ++y)
    for (int x = 0; x < letter.width; ++x) {
      uint32_t& dst = out.pixels[static_cast<size_t>(y + 20) * out.width + (x + 12)];
      dst &= letter.pixels[static_cast<size_t>(y) * letter.width + x];
    }
  return out;
}

// ---------------------------------------------------------------------------
// Sample document pages: a heading, text, a picture and the page number,
// so that the order of the pages on a sheet can be seen.

Image SamplePage(int index, bool landscape) {
  static const COLORREF kHeads[4] = {RGB(0x30, 0x60, 0xC0), RGB(0xC0, 0x30, 0x30), RGB(0x20, 0x90, 0x40),
                                     RGB(0xE0, 0x80, 0x10)};
  const int w = landscape ? 102 : 72, h = landscape ? 72 : 102;
  Picture p(w, h);
  const COLORREF head = kHeads[index % 4];
  p.Fill(6, 6, w - 6, 16, head);
  if (landscape) {
    // Picture and text side by side, the number below.
    p.Box(6, 22, w / 2, 42, RGB(0xE4, 0xEC, 0xF8), head);
    p.Ellipse(10, 26, 22, 38, head, head);
    for (int y = 23; y < 42; y += 5) p.Fill(w / 2 + 6, y, w - 6, y + 2, RGB(0x90, 0x90, 0x90));
    p.Text(w / 2, h - 14, std::to_string(index + 1), 22, head, true);
  } else {
    p.Box(6, 22, w - 6, 44, RGB(0xE4, 0xEC, 0xF8), head);
    p.Ellipse(10, 26, 22, 38, head, head);
    for (int y = 50; y < 60; y += 5) p.Fill(6, y, w - 6, y + 2, RGB(0x90, 0x90, 0x90));
    p.Text(w / 2, h - 22, std::to_string(index + 1), 30, head, true);
  }
  return Image::Of(p);
}

// ---------------------------------------------------------------------------
// Binding sides of the booklet and duplex dialog: the page with its bound
// edge and the way it turns.

Image Binding(int side) {  // 0 left, 1 right, 2 top
  Picture p(44, 44);
  p.Box(8, 8, 36, 40, kPaper, kEdge);
  for (int y = 16; y < 36; y += 5) p.Line({{13, y}, {31, y}}, kShade);
  const COLORREF bound = RGB(0x20, 0x40, 0xA0);
  if (side == 0) {
    p.Fill(8, 8, 11, 40, bound);
    p.Line({{34, 4}, {20, 1}, {12, 4}}, kInk);
    p.Polygon({{12, 1}, {12, 7}, {8, 4}}, kInk, kInk);
  } else if (side == 1) {
    p.Fill(33, 8, 36, 40, bound);
    p.Line({{10, 4}, {24, 1}, {32, 4}}, kInk);
    p.Polygon({{32, 1}, {32, 7}, {36, 4}}, kInk, kInk);
  } else {
    p.Fill(8, 8, 36, 11, bound);
    p.Line({{40, 38}, {42, 24}, {40, 12}}, kInk);
    p.Polygon({{37, 12}, {43, 12}, {40, 8}}, kInk, kInk);
  }
  return Image::Of(p);
}

std::string Name(int id) { return "uipic-" + std::to_string(id) + ".dib"; }

void Add(std::vector<Entry>* out, int id, std::function<Image()> draw) { out->push_back({id, Name(id), std::move(draw)}); }

}  // namespace

void AddPaperPictures(std::vector<Entry>* out) {
  Add(out, 7300, Printer);
  Add(out, 7500, [] { return Copies(false, true); });
  Add(out, 7501, [] { return Copies(false, false); });
  Add(out, 7502, [] { return Copies(true, true); });
  Add(out, 7503, [] { return Copies(true, false); });
  Add(out, 7504, RatioSign);
  // Paper shapes 9500 + 100 t and their letters: upright, landscape, and
  // both turned by 180 degrees; 10101... for papers of other types.
  static const int kLetter[7] = {16, 14, 12, 12, 12, 10, 14};
  for (int t = 0; t <= 6; ++t) {
    const int base = t <= 5 ? 9500 + 100 * t : 10100;
    if (t <= 5) Add(out, base, [t] { return PaperShape(t); });
    const int size = kLetter[t];
    Add(out, base + 1, [size] { return Oriented(size, false, false); });
    Add(out, base + 11, [size] { return Oriented(size, true, false); });
    Add(out, base + 6, [size] { return Oriented(size, false, true); });
    Add(out, base + 16, [size] { return Oriented(size, true, true); });
  }
  Add(out, 10051, ManualFeed);
  Add(out, 10017, [] { return Roll(false); });
  Add(out, 10018, [] { return Roll(true); });
  for (int i = 0; i < 4; ++i) {
    Add(out, 9050 + i, [i] { return SamplePage(i, false); });
    Add(out, 9150 + i, [i] { return SamplePage(i, true); });
  }
  Add(out, 7804, [] { return Binding(0); });
  Add(out, 7805, [] { return Binding(2); });
  Add(out, 7806, [] { return Binding(1); });
}

}  // namespace kv::uipics
