// What the raster engine's entry files share: the page with its graphics
// state and the operations recorded for the open band, the call log, and the
// pieces every drawing entry uses (the page transform's maps, the drawing
// context, brushes and pens, the recording of an operation).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/raster_engine/rast.h"
#include "platform/raster/kvraster.h"

namespace kvrast {

namespace r = kv::raster;

// The call log and the ordinal made to fail (rast_page.cpp).
extern RastLogFn g_log;
extern void* g_logContext;
extern DWORD g_failOrdinal;

constexpr DWORD kOk = 0;
constexpr DWORD kFail = 1;

// A clip path's coverage, worked out for the rows of the unit being painted
// when a drawing there first asks for it: a clip is set again in every band,
// and its coverage of the rest of the page is not needed there.
class Clip {
 public:
  Clip(r::Path path, r::FillMode mode, int32_t width, int32_t height)
      : path_(std::move(path)), mode_(mode), width_(width), height_(height) {}
  // The coverage of engine rows [top, top + rows), in engine coordinates.
  const r::Region& Rows(int32_t top, int32_t rows) const {
    if (top != top_ || rows != rows_) {
      const RECT bounds{0, top, width_, std::min(top + rows, height_)};
      r::FillPathRegion(path_, mode_, cover_, &bounds);
      top_ = top;
      rows_ = rows;
    }
    return cover_;
  }

 private:
  r::Path path_;
  r::FillMode mode_;
  int32_t width_, height_;
  mutable int32_t top_ = 0, rows_ = -1;
  mutable r::Region cover_;
};

struct State {
  COLORREF fore = 0;
  COLORREF back = 0xFFFFFF;
  uint8_t rop = 0xF0;
  uint8_t backRop = 0xF0;
  double width = 0;
  std::vector<double> dashes;
  int cap = 1;   // 0 flat, 1 round, 2 square
  int join = 0;  // 0 round, 1 bevel, 2 mitre
  double miter = 10;
  std::shared_ptr<r::Bitmap> pattern;  // Bgrx32, coloured, at the page's scale
  std::shared_ptr<r::Bitmap> monoPattern;  // 1-bit source of `pattern`, at the page's scale
  // A 1-bit pattern set without the same-ROP mode leaves the destination
  // under its 0 bits: it is painted in two passes, `hole` (black ink on
  // white) ANDed, then `ink` (the foreground colour on black) ORed.
  bool patternClear = false;
  std::shared_ptr<r::Bitmap> hole, ink;
  std::shared_ptr<const Clip> clip;  // engine coordinates; null: none
};

using Op = std::function<void(const r::BitmapView& band, int32_t y0)>;

struct Glyph {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bits;  // rows of (width + 7) / 8
};

// Builds a Bgrx32 copy of an image as it lands on the engine page: the
// destination rectangle (page coordinates) mapped by the page transform,
// each engine pixel taking the nearest source pixel.
struct Placed {
  r::Bitmap pixels;  // Bgrx32
  r::Bitmap mask;    // Bpp1, bit 1 where the mask is set (optional)
  RECT rect{};       // engine coordinates
};

struct Page {
  int32_t width = 0, height = 0, unitRows = 64;
  int32_t xres = 0, model = 0;
  bool open = false;
  DWORD mode = 0;
  int32_t nextRow = 0;
  int32_t pendingUnits = -1;  // units of the band being drawn; -1 none yet
  LONG m[6] = {1, 0, 0, 1, 0, 0};
  double scale = 1.0;
  State st;
  std::vector<State> saved;
  r::Path path;          // page coordinates
  bool keepPath = false;
  std::vector<Op> ops;
  std::vector<Glyph> glyphs;
  DWORD colorSetting = 0;
  // The band buffer: rows of (width x 4 + 7) & ~7 bytes, as the sink is told.
  std::vector<uint8_t> bandBits;
  r::BitmapView band;
  // The last image placed without a mask: a picture drawn in every band
  // takes its pixels again in the next one.
  std::shared_ptr<Placed> spare;
};

// One line of the call log.
void Log(const std::string& line);
std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// The answer of a call of `ordinal`: a failure when the tests ask for one.
DWORD Result(DWORD ordinal);

inline Page* P(RastPage h) { return static_cast<Page*>(h); }

// The page transform as x' = a x + c y + e, y' = b x + d y + f (scaled input).
struct Affine {
  double a, b, c, d, e, f;
};
// Path points are pixel corners: map pixel squares onto pixel squares.
Affine CornerMap(const Page& p);
// Pen points are pixel centres.
Affine CentreMap(const Page& p);
r::Path Mapped(const r::Path& in, const Affine& t, int32_t y0);
void MapPoint(const Affine& t, double x, double y, double& ox, double& oy);

// The drawing context of an operation painted into `band`, whose first row
// is engine row y0.
r::DrawContext Context(const State& st, const r::BitmapView& band, int32_t y0, r::Region& clipStore);

// The state's brush: its pattern, else its foreground colour.
r::Brush BrushOf(const State& st);

// Paints with the state's brush: `paint(brush, rop)` once, or twice for a
// 1-bit pattern whose 0 bits leave the destination.
template <class Paint>
void PaintWithBrush(const State& st, Paint&& paint) {
  if (st.patternClear && st.hole && st.ink) {
    if (st.rop == 0xF0) {  // pattern copy
      paint(r::Brush::Patterned(&st.hole->View()), uint8_t(0xA0));  // destination AND pattern
      paint(r::Brush::Patterned(&st.ink->View()), uint8_t(0xFA));   // destination OR pattern
      return;
    }
    if (st.rop == 0x5A) {  // pattern XOR destination: black changes nothing
      paint(r::Brush::Patterned(&st.ink->View()), uint8_t(0x5A));
      return;
    }
  }
  paint(BrushOf(st), st.rop);
}

// The path is used up by a drawing, unless it was kept for one more use.
void ConsumePath(Page& p);

// A pen's width and its dashes are lengths on the page: the scale maps them
// as it maps the coordinates. A pen never gets thinner than one pixel.
r::Pen PenOf(const State& st, double scale);

// Pixel (x, y) of an image as 0x00RRGGBB (rast_images.cpp); false outside it.
bool SourcePixel(const RastImage& img, int32_t x, int32_t y, uint32_t& out);

// Records an operation for the open band.
void AddOp(Page& p, Op op);

// Paints the recorded operations into the next `units` units (-1: every row
// that remains) and hands each unit to the sink.
DWORD Render(Page& p, int32_t units, PFN_RastSink sink, JobContext* context);

}  // namespace kvrast
