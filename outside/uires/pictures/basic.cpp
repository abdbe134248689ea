// Pictures of the Basic page and the Detail dialog: the mode pictures (a
// printed sheet for each kind of settings, in colour or black, straight or
// mirrored), the ink pictures and the halftone patterns.
#include <algorithm>
#include <string>

#include "outside/uires/pictures/picgen.h"

namespace kv::uipics {
namespace {


// The colours of a sheet printed in colour or in black.
struct Inks {
  COLORREF text, a, b, c;
};
const Inks kColour{RGB(0x20, 0x20, 0x20), RGB(0x20, 0x80, 0xE0), RGB(0xE0, 0x30, 0x70), RGB(0xF0, 0xC0, 0x20)};
const Inks kBlack{RGB(0x20, 0x20, 0x20), RGB(0x60, 0x60, 0x60), RGB(0x90, 0x90, 0x90), RGB(0xB8, 0xB8, 0xB8)};

// What a sheet shows.
enum Content { kText, kFineText, kPhoto, kCustom };

// A sheet of 40 x 50 pixels at (12, 3) of a 64 x 56 picture; mirrored, its
// content is drawn right to left.
Image ModeSheet(Content content, bool black, bool mirror) {
  Picture p(64, 56);
  const Inks& k = black ? kBlack : kColour;
  const int l = 12, t = 3, r = 52, b = 53;
  p.Box(l, t, r, b, kPaper, kEdge);
  auto X = [&](int x) { return mirror ? l + r - x : x; };
  auto Bar = [&](int x0, int y0, int x1, int y1, COLORREF c) {
    const int a = X(x0), z = X(x1);
    p.Fill(std::min(a, z), y0, std::max(a, z), y1, c);
  };
  switch (content) {
    case kText:
    case kFineText: {
      const int step = content == kText ? 5 : 3;
      Bar(16, 7, 40, 11, k.a);
      for (int y = 15; y < 48; y += step) Bar(16, y, y % 2 ? 48 : 42, y + 1, k.text);
      break;
    }
    case kPhoto: {
      Bar(16, 7, 48, 36, k.a);
      p.Ellipse(X(40) - 4, 10, X(40) + 4, 18, k.c, k.c);
      p.Polygon({{X(16), 36}, {X(26), 22}, {X(36), 36}}, k.b, k.b);
      p.Polygon({{X(28), 36}, {X(40), 26}, {X(48), 36}}, k.text, k.text);
      for (int y = 40; y < 50; y += 4) Bar(16, y, 48, y + 1, k.text);
      break;
    }
    case kCustom: {
      for (int y = 8; y < 26; y += 4) Bar(16, y, 48, y + 1, k.text);
      Bar(16, 30, 30, 48, k.a);
      Bar(32, 30, 48, 39, k.b);
      Bar(32, 40, 48, 48, k.c);
      break;
    }
  }
  return Image::Of(p);
}

// Ink cartridges: black alone, or black and the three colours.
Image InkPicture(bool colour) {
  Picture p(100, 60);
  const COLORREF inks[] = {RGB(0x20, 0x20, 0x20), RGB(0x00, 0xA0, 0xE8), RGB(0xE0, 0x00, 0x8C), RGB(0xF8, 0xDC, 0x00)};
  const int n = colour ? 4 : 1;
  const int width = 18, gap = 6, left = (100 - n * width - (n - 1) * gap) / 2;
  for (int i = 0; i < n; ++i) {
    const int x = left + i * (width + gap);
    p.Box(x, 8, x + width, 52, RGB(0xE8, 0xE8, 0xE8), kEdge);
    p.Fill(x + 1, 24, x + width - 1, 51, inks[i]);
    p.Fill(x + width / 2 - 2, 4, x + width / 2 + 3, 8, kEdge);
  }
  return Image::Of(p);
}

// Halftone patterns 1350 + method: ordered dots, fine dots, error
// diffusion and a coarse screen.
Image Halftone(int method) {
  Picture p(56, 36);
  p.Frame(0, 0, 56, 36, kEdge);
  unsigned seed = 12345u + static_cast<unsigned>(method);
  for (int y = 2; y < 34; ++y)
    for (int x = 2; x < 54; ++x) {
      const int level = x * 255 / 56;  // dark on the right
      bool dot = false;
      switch (method) {
        case 0: dot = (x % 4 < 2 && y % 4 < 2) ? level > 40 : level > 200; break;
        case 1: dot = ((x + y) % 2 == 0) ? level > 90 : level > 170; break;
        case 2:
          seed = seed * 1103515245u + 12345u;
          dot = static_cast<int>((seed >> 16) % 255) < level;
          break;
        default: dot = (x % 6 < 3 && y % 6 < 3) ? level > 60 : level > 220; break;
      }
      if (dot) p.Fill(x, y, x + 1, y + 1, RGB(0x20, 0x20, 0x20));
    }
  return Image::Of(p);
}

void Add(std::vector<Entry>* out, int id, std::function<Image()> draw) {
  out->push_back({id, "uipic-" + std::to_string(id) + ".dib", std::move(draw)});
}

}  // namespace

void AddBasicPictures(std::vector<Entry>* out) {
  // Mode pictures: automatic (7420 + fine, + 3 black), custom settings and
  // user presets (7422, + 3 black), each + 6 mirrored.
  for (int mirror = 0; mirror < 2; ++mirror)
    for (int black = 0; black < 2; ++black) {
      const int base = 7420 + 6 * mirror + 3 * black;
      Add(out, base, [=] { return ModeSheet(kText, black, mirror); });
      Add(out, base + 1, [=] { return ModeSheet(kFineText, black, mirror); });
      Add(out, base + 2, [=] { return ModeSheet(kCustom, black, mirror); });
    }
  // Custom and photo-enhance kinds: 1000 + kind colour, 1020 black, 1040 and
  // 1080 the same mirrored; kind 3 is the photograph, the others text.
  for (int kind = 0; kind <= 5; ++kind) {
    const Content c = kind == 3 || kind == 4 ? kPhoto : kind == 1 || kind == 2 ? kFineText : kCustom;
    Add(out, 1000 + kind, [=] { return ModeSheet(c, false, false); });
    Add(out, 1020 + kind, [=] { return ModeSheet(c, true, false); });
    Add(out, 1040 + kind, [=] { return ModeSheet(c, false, true); });
    Add(out, 1080 + kind, [=] { return ModeSheet(c, true, true); });
  }
  Add(out, 7415, [] { return InkPicture(false); });
  Add(out, 7416, [] { return InkPicture(true); });
  for (int m = 0; m < 4; ++m) Add(out, 1350 + m, [m] { return Halftone(m); });
}

}  // namespace kv::uipics
