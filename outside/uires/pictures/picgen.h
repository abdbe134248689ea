// kvuipics: draws the pictures of the user-interface resource module with
// the platform's drawing calls and writes each as a packed device-independent
// bitmap (a BITMAPINFOHEADER and 24-bit rows, bottom-up), the form a bitmap
// resource has.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::uipics {

// The colours every page's pictures share: outlines and marks, edges, paper
// and shading.
inline constexpr COLORREF kInk = RGB(0x30, 0x30, 0x30);
inline constexpr COLORREF kEdge = RGB(0x50, 0x50, 0x50);
inline constexpr COLORREF kPaper = RGB(0xFF, 0xFF, 0xFF);
inline constexpr COLORREF kShade = RGB(0xD8, 0xD8, 0xD8);

// A white picture that the drawing calls paint on.
class Picture {
 public:
  Picture(int width, int height);
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  HDC Dc() const { return dc_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Filled and outlined rectangles (right and bottom edges excluded), lines,
  // polygons, ellipses and text in the DejaVu fonts.
  void Fill(int l, int t, int r, int b, COLORREF colour);
  void Frame(int l, int t, int r, int b, COLORREF colour);
  void Box(int l, int t, int r, int b, COLORREF fill, COLORREF frame);
  void Line(std::vector<POINT> points, COLORREF colour, int width = 1);
  void Polygon(std::vector<POINT> points, COLORREF fill, COLORREF frame);
  void Ellipse(int l, int t, int r, int b, COLORREF fill, COLORREF frame);
  // Text centred on (x, y), `height` pixels high.
  void Text(int x, int y, const std::string& text, int height, COLORREF colour, bool bold = false);

  // The pixels as 0x00RRGGBB, top row first.
  std::vector<uint32_t> Pixels() const;

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
  int width_, height_;
};

// Pixels of a picture, to be turned before they are written.
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // top row first

  static Image Of(const Picture& p) { return Image{p.Width(), p.Height(), p.Pixels()}; }
  // Turned a quarter counter-clockwise, and by a half.
  Image Quarter() const;
  Image Half() const;
  // The packed bitmap.
  std::string Dib() const;
};

// One picture: its resource id, file name and drawing.
struct Entry {
  int id;
  std::string file;
  std::function<Image()> draw;
};

// The pictures of each page and dialog (one list per source file).
void AddPaperPictures(std::vector<Entry>* out);
void AddBasicPictures(std::vector<Entry>* out);
void AddLayoutPictures(std::vector<Entry>* out);
void AddUtilityPictures(std::vector<Entry>* out);

}  // namespace kv::uipics
