// Pictures of the Utility page and its environment dialog: the six picture
// buttons, the drive kinds and the folders of the folder list (drawn on pure
// blue, the colour the dialog shows as the item's background).
#include <string>

#include "outside/uires/pictures/picgen.h"

namespace kv::uipics {
namespace {

const COLORREF kBody = RGB(0xB8, 0xBC, 0xC4);
const COLORREF kTransparent = RGB(0, 0, 0xFF);
const COLORREF kCyan = RGB(0x00, 0xA8, 0xE0), kMagenta = RGB(0xD0, 0x20, 0x90), kYellow = RGB(0xF0, 0xD0, 0x00);

// The status monitor: a screen with ink bars.
Image Monitor() {
  Picture p(40, 40);
  p.Box(3, 4, 37, 28, RGB(0xF0, 0xF4, 0xFA), kEdge);
  const COLORREF inks[4] = {kInk, kCyan, kMagenta, kYellow};
  const int levels[4] = {14, 9, 16, 6};
  for (int i = 0; i < 4; ++i) p.Fill(8 + 7 * i, 25 - levels[i], 13 + 7 * i, 25, inks[i]);
  p.Box(16, 28, 24, 32, kBody, kEdge);
  p.Box(9, 32, 31, 36, kBody, kEdge);
  return Image::Of(p);
}

// The nozzle check: a sheet with the stepped test pattern, one line missing.
Image NozzleCheck() {
  Picture p(40, 40);
  p.Box(7, 3, 33, 37, kPaper, kEdge);
  for (int row = 0; row < 4; ++row)
    for (int i = 0; i < 8; ++i) {
      if (row == 2 && i == 5) continue;
      const int x = 10 + i * 3, y = 7 + row * 7 + (i % 2) * 2;
      p.Line({{x, y}, {x, y + 4}}, row == 1 ? kCyan : row == 2 ? kMagenta : row == 3 ? kYellow : kInk);
    }
  return Image::Of(p);
}

// Head cleaning: the print head with a drop below it.
Image Cleaning() {
  Picture p(40, 40);
  p.Box(6, 6, 34, 18, kBody, kEdge);
  for (int i = 0; i < 6; ++i) p.Fill(9 + i * 4, 18, 11 + i * 4, 21, kEdge);
  p.Polygon({{20, 23}, {15, 31}, {20, 36}, {25, 31}}, kCyan, kEdge);
  return Image::Of(p);
}

// Head alignment: two rows of lines, offset and aligned.
Image Alignment() {
  Picture p(40, 40);
  p.Box(5, 4, 35, 36, kPaper, kEdge);
  for (int i = 0; i < 6; ++i) {
    const int x = 9 + i * 4;
    p.Line({{x, 8}, {x, 18}}, kInk);
    p.Line({{x + 1, 18}, {x + 1, 28}}, kCyan);
  }
  p.Line({{8, 32}, {32, 32}}, kEdge);
  return Image::Of(p);
}

// The printer ID: a sheet with numbers.
Image PrinterId() {
  Picture p(40, 40);
  p.Box(6, 3, 34, 37, kPaper, kEdge);
  p.Text(20, 12, "ID", 10, kInk, true);
  p.Text(20, 23, "50 52", 8, kEdge);
  p.Text(20, 31, "48 50", 8, kEdge);
  return Image::Of(p);
}

// The fourth entry: an ink cartridge.
Image Cartridge() {
  Picture p(40, 40);
  p.Box(10, 6, 30, 34, kShade, kEdge);
  p.Fill(12, 18, 28, 32, kMagenta);
  p.Box(16, 2, 24, 6, kBody, kEdge);
  return Image::Of(p);
}

// Drive kinds 2 to 6: removable, fixed, remote, optical, memory.
Image Drive(int kind) {
  Picture p(16, 16);
  p.Fill(0, 0, 16, 16, kTransparent);
  switch (kind) {
    case 2: p.Box(2, 2, 14, 14, kShade, kEdge); p.Fill(5, 3, 11, 7, kEdge); break;
    case 3: p.Box(1, 5, 15, 12, kBody, kEdge); p.Fill(11, 8, 13, 10, RGB(0x30, 0xC0, 0x40)); break;
    case 4: p.Box(1, 3, 15, 10, kBody, kEdge); p.Line({{8, 10}, {8, 14}}, kEdge); p.Line({{3, 14}, {13, 14}}, kEdge); break;
    case 5: p.Ellipse(1, 1, 15, 15, kShade, kEdge); p.Ellipse(6, 6, 10, 10, kTransparent, kEdge); break;
    default: p.Box(3, 2, 13, 14, kBody, kEdge); p.Fill(5, 4, 11, 8, kYellow); break;
  }
  return Image::Of(p);
}

// Folders: a closed one (a subfolder), an open one (on the path) and the
// open current folder.
Image Folder(int kind) {
  Picture p(16, 14);
  p.Fill(0, 0, 16, 14, kTransparent);
  const COLORREF body = RGB(0xF0, 0xC8, 0x50);
  p.Box(1, 2, 7, 5, body, kEdge);
  if (kind == 10) {
    p.Box(1, 4, 15, 13, body, kEdge);
  } else {
    p.Box(1, 4, 13, 13, RGB(0xD8, 0xB0, 0x40), kEdge);
    p.Polygon({{3, 7}, {15, 7}, {13, 12}, {1, 12}}, kind == 12 ? RGB(0xFF, 0xE8, 0x90) : body, kEdge);
  }
  return Image::Of(p);
}

void Add(std::vector<Entry>* out, int id, std::function<Image()> draw) {
  out->push_back({id, "uipic-" + std::to_string(id) + ".dib", std::move(draw)});
}

}  // namespace

void AddUtilityPictures(std::vector<Entry>* out) {
  Add(out, 7600, Monitor);
  Add(out, 7601, NozzleCheck);
  Add(out, 7602, Cleaning);
  Add(out, 7603, Alignment);
  Add(out, 7604, PrinterId);
  Add(out, 7605, Cartridge);
  for (int kind = 2; kind <= 6; ++kind) Add(out, kind, [kind] { return Drive(kind); });
  for (int kind = 10; kind <= 12; ++kind) Add(out, kind, [kind] { return Folder(kind); });
}

}  // namespace kv::uipics
