// kvuipics <folder>: writes every picture of the user-interface resource
// module into the folder (one packed bitmap file each), then the stamp file
// "pictures.stamp".
#include "outside/uires/pictures/picgen.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>

namespace kv::uipics {

// Draws on an in-memory 32-bit bitmap through GDI, then turns the result into bitmap bytes. A
// Picture holds the device context and pixel memory; its shape calls paint there, and Pixels
// copies the finished rows out, so the copy outlives the Picture. An Image can be turned before
// Dib packs it. The main function gathers the entries of four lists, then draws, packs and writes
// them one at a time, stopping at the first failure.
Picture::Picture(int width, int height) : width_(width), height_(height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height makes the rows run top-down, so the first pixel in memory is the top left
  // one and Pixels can copy without flipping.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  dc_ = CreateCompatibleDC(nullptr);
  // The bitmap owns the memory behind bits_, which stays valid only until the destructor deletes
  // the bitmap.
  bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
  old_ = SelectObject(dc_, bitmap_);
  Fill(0, 0, width, height, RGB(255, 255, 255));
}

Picture::~Picture() {
  // The original bitmap goes back first, because GDI does not delete a bitmap properly while it is
  // selected into a device context.
  SelectObject(dc_, old_);
  DeleteObject(bitmap_);
  DeleteDC(dc_);
}

void Picture::Fill(int l, int t, int r, int b, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  RECT box{l, t, r, b};
  FillRect(dc_, &box, brush);
  DeleteObject(brush);
}

void Picture::Frame(int l, int t, int r, int b, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  RECT box{l, t, r, b};
  FrameRect(dc_, &box, brush);
  DeleteObject(brush);
}

void Picture::Box(int l, int t, int r, int b, COLORREF fill, COLORREF frame) {
  Fill(l, t, r, b, fill);
  // The frame goes on second because FrameRect draws its one-pixel border inside the rectangle,
  // where the fill would otherwise cover it.
  Frame(l, t, r, b, frame);
}

void Picture::Line(std::vector<POINT> points, COLORREF colour, int width) {
  HPEN pen = CreatePen(PS_SOLID, width, colour);
  HGDIOBJ old = SelectObject(dc_, pen);
  Polyline(dc_, points.data(), static_cast<int>(points.size()));
  SelectObject(dc_, old);
  DeleteObject(pen);
}

void Picture::Polygon(std::vector<POINT> points, COLORREF fill, COLORREF frame) {
  HBRUSH brush = CreateSolidBrush(fill);
  HPEN pen = CreatePen(PS_SOLID, 1, frame);
  HGDIOBJ oldBrush = SelectObject(dc_, brush), oldPen = SelectObject(dc_, pen);
  ::Polygon(dc_, points.data(), static_cast<int>(points.size()));
  SelectObject(dc_, oldBrush);
  SelectObject(dc_, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
}

void Picture::Ellipse(int l, int t, int r, int b, COLORREF fill, COLORREF frame) {
  HBRUSH brush = CreateSolidBrush(fill);
  HPEN pen = CreatePen(PS_SOLID, 1, frame);
  HGDIOBJ oldBrush = SelectObject(dc_, brush), oldPen = SelectObject(dc_, pen);
  ::Ellipse(dc_, l, t, r, b);
  SelectObject(dc_, oldBrush);
  SelectObject(dc_, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
}

void Picture::Text(int x, int y, const std::string& text, int height, COLORREF colour, bool bold) {
  LOGFONTA lf{};
  // A negative height asks for the character height without internal leading; a positive one would
  // ask for the whole cell and give smaller letters.
  lf.lfHeight = -height;
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "DejaVu Sans");
  HFONT font = CreateFontIndirectA(&lf);
  HGDIOBJ old = SelectObject(dc_, font);
  SetBkMode(dc_, TRANSPARENT);
  SetTextColor(dc_, colour);
  SIZE size{};
  GetTextExtentPoint32A(dc_, text.c_str(), static_cast<int>(text.size()), &size);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc_, &tm);
  // Centred on the height of the capitals, not of the whole cell.
  const int capital = tm.tmAscent - tm.tmInternalLeading;
  // TextOutA takes the top left of the cell by default. With ascent 10 and internal leading 2, the
  // capitals are 8 high and the cell starts at y - 6, so they span y - 4 to y + 4.
  TextOutA(dc_, x - size.cx / 2, y - tm.tmInternalLeading - capital / 2, text.c_str(), static_cast<int>(text.size()));
  SelectObject(dc_, old);
  DeleteObject(font);
}

std::vector<uint32_t> Picture::Pixels() const {
  const auto* p = static_cast<const uint32_t*>(bits_);
  std::vector<uint32_t> out(p, p + static_cast<size_t>(width_) * height_);
  // GDI gives the top byte of a 32-bit pixel no meaning, so it is cleared to keep the values plain
  // 0x00RRGGBB.
  for (uint32_t& v : out) v &= 0xFFFFFF;
  return out;
}

// Width and height swap. In a picture 3 wide and 2 high, the top right pixel (2, 0) lands at (0,
// 0) and the bottom left pixel (0, 1) at (1, 2).
Image Image::Quarter() const {
  Image out{height, width, std::vector<uint32_t>(pixels.size())};
  // Counter-clockwise: the right column becomes the top row.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      out.pixels[static_cast<size_t>(width - 1 - x) * out.width + y] = pixels[static_cast<size_t>(y) * width + x];
  return out;
}

Image Image::Half() const {
  // Reversing the whole array moves (x, y) to (width - 1 - x, height - 1 - y), which is exactly a
  // half turn.
  Image out{width, height, std::vector<uint32_t>(pixels.rbegin(), pixels.rend())};
  return out;
}

std::string Image::Dib() const {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  // Bitmap rows are padded to a multiple of four bytes: 5 pixels need 15 bytes and take 16, while
  // 40 pixels fill 120 exactly.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
  h.biSizeImage = static_cast<DWORD>(stride * height);
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  // One row buffer serves every row; the loop never touches its padding bytes, so they stay zero.
  std::string row(stride, '\0');
  // The positive height in the header means bottom-up rows, so the last row is written first.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t v = pixels[static_cast<size_t>(y) * width + x];
      // The bytes of a 24-bit pixel are stored blue, green, red.
      row[3 * x] = static_cast<char>(v & 0xFF);
      row[3 * x + 1] = static_cast<char>((v >> 8) & 0xFF);
      row[3 * x + 2] = static_cast<char>((v >> 16) & 0xFF);
    }
    out += row;
  }
  return out;
}

}  // namespace kv::uipics

int main(int argc, char** argv) {
  using namespace kv::uipics;
  if (argc != 2) {
    std::cerr << "usage: kvuipics <output folder>\n";
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<Entry> entries;
  AddPaperPictures(&entries);
  AddBasicPictures(&entries);
  AddLayoutPictures(&entries);
  AddUtilityPictures(&entries);
  std::set<int> ids;
  for (const Entry& e : entries) {
    // A repeated id ends the run before its picture is drawn; files of earlier entries stay in the
    // folder, but no stamp is written.
    if (!ids.insert(e.id).second) {
      std::cerr << "kvuipics: picture " << e.id << " given twice\n";
      return 1;
    }
    const std::string bytes = e.draw().Dib();
    // Binary mode keeps Windows from expanding each 0x0A byte in the pixels to two bytes.
    std::ofstream out(folder + "/" + e.file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::cerr << "kvuipics: cannot write " << folder << "/" << e.file << "\n";
      return 1;
    }
  }
  std::ofstream(folder + "/pictures.stamp") << entries.size() << " pictures\n";
  return 0;
}
