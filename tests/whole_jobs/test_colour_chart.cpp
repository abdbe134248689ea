// A colour chart printed through the whole system at every quality the
// printer offers, drawn as filled rectangles and as a picture, and read back
// from the printer's bytes: each patch prints the colour it was drawn in.
//
// KV_CHART_PICTURES=DIR writes DIR/chart-<quality>.png for each quality: the
// chart as drawn (left), the printed sheet's chart averaged to the same scale
// (right), and below them a piece of the printed sheet at its own resolution.
// chart-fine-photo.png beside this file holds the top of two such pictures:
// Fine (720 x 720, four inks) above, Photo (1440 x 720, six inks) below.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "host/kvdecode/colourstats.h"
#include "platform/raster/png.h"
#include "tests/whole_jobs/sheetmean.h"
#include "tests/whole_jobs/wholejob.h"

namespace wholejob {
namespace {

namespace kd = kvdecode;
namespace r = kv::raster;

// The chart's layout in points from the top-left corner of the printable
// area: patches of kSide, kPitch apart, kColumns to a row; the rectangles
// at kTop, the picture of the chart (one pixel a point) at kPictureTop.
constexpr int kColumns = 7, kSide = 30, kPitch = 36, kLeft = 36, kTop = 36, kPictureTop = 200;
constexpr int kWidth = kColumns * kPitch;  // 252 points
constexpr int kHeight = 4 * kPitch;        // 144 points, four rows
constexpr int kInset = 5;                  // points of a patch's edge that are not measured

std::span<const kd::ChartPatch> Chart() { return kd::ColourChart(); }

// The top-left corner of patch i, in points from the chart's.
int PatchX(size_t i) { return int(i % kColumns) * kPitch; }
int PatchY(size_t i) { return int(i / kColumns) * kPitch; }

std::string Hex(const kd::ChartPatch& p) {
  char s[8];
  std::snprintf(s, sizeof s, "#%02x%02x%02x", p.red, p.green, p.blue);
  return s;
}

// The chart as drawn, `scale` pixels a point, with `margin` points of white
// around it and between the patches.
r::Bitmap DrawnChart(int scale, int margin = 0) {
  r::Bitmap b;
  if (!b.Create(r::Format::Bgr24, (kWidth + margin) * scale, (kHeight + margin) * scale)) return b;
  const r::BitmapView& v = b.View();
  for (int y = 0; y < v.height; ++y) std::fill_n(v.Row(y), size_t(v.width) * 3, uint8_t(255));
  for (size_t i = 0; i < Chart().size(); ++i)
    for (int y = (margin + PatchY(i)) * scale; y < (margin + PatchY(i) + kSide) * scale; ++y)
      for (int x = (margin + PatchX(i)) * scale; x < (margin + PatchX(i) + kSide) * scale; ++x) {
        uint8_t* px = v.Row(y) + 3 * size_t(x);
        px[0] = Chart()[i].blue, px[1] = Chart()[i].green, px[2] = Chart()[i].red;
      }
  return b;
}

// The patches as rectangles, then the chart as a picture below them.
std::string ChartDrawing(const std::string& pictureFile) {
  std::string d = "kvdraw 1\nnopen\n";
  for (size_t i = 0; i < Chart().size(); ++i) {
    const int x = kLeft + PatchX(i), y = kTop + PatchY(i);
    d += "brush " + Hex(Chart()[i]) + "\nrect " + std::to_string(x) + " " + std::to_string(y) + " " +
         std::to_string(x + kSide) + " " + std::to_string(y + kSide) + "\n";
  }
  d += "picture " + std::to_string(kLeft) + " " + std::to_string(kPictureTop) + " " + std::to_string(kLeft + kWidth) +
       " " + std::to_string(kPictureTop + kHeight) + " " + pictureFile + "\n";
  return d;
}

// The pictures of a printed chart (see the top of the file).
void WritePictures(const kd::Document& doc, const std::string& file) {
  constexpr int kScale = 3, kMargin = kPitch - kSide, kGap = 12;
  const int panelW = (kWidth + kMargin) * kScale, panelH = (kHeight + kMargin) * kScale;
  r::Bitmap out;
  ASSERT_TRUE(out.Create(r::Format::Bgr24, 2 * panelW + kGap, 2 * panelH + kGap));
  const r::BitmapView& o = out.View();
  for (int y = 0; y < o.height; ++y) std::fill_n(o.Row(y), size_t(o.width) * 3, uint8_t(128));
  const r::Bitmap drawn = DrawnChart(kScale, kMargin);
  for (int y = 0; y < panelH; ++y) std::copy_n(drawn.View().Row(y), size_t(panelW) * 3, o.Row(y));
  const double pt = 1.0 / kScale, left = kLeft - kMargin, top = kTop - kMargin;
  for (int y = 0; y < panelH; ++y)
    for (int x = 0; x < panelW; ++x) {
      const Mean m = MeanOf(doc, left + x * pt, top + y * pt, left + (x + 1) * pt, top + (y + 1) * pt);
      uint8_t* px = o.Row(y) + 3 * size_t(panelW + kGap + x);
      for (int c = 0; c < 3; ++c) px[2 - c] = uint8_t(m.rgb[c] + 0.5);
    }
  // From the skin patches on, the printed sheet pixel by pixel, its rows
  // repeated where it has more dots across than down, so that it keeps its
  // shape.
  const r::BitmapView& sheet = doc.pages[0].View();
  const int repeat = std::max(1, doc.xres / std::max<int>(doc.yres, 1));
  const int x0 = (kLeft + PatchX(14)) * doc.xres / 72, y0 = (kTop + PatchY(14)) * doc.yres / 72;
  for (int y = 0; y < panelH && y0 + y / repeat < sheet.height; ++y)
    for (int x = 0; x < o.width && x0 + x < sheet.width; ++x)
      std::copy_n(sheet.Row(y0 + y / repeat) + 3 * size_t(x0 + x), 3, o.Row(panelH + kGap + y) + 3 * size_t(x));
  EXPECT_TRUE(r::WritePng(o, file)) << file;
}

class ColourChart : public WholeJob {};

// Every quality preset of the printer: the colour ones print every patch of
// the chart, the black one its greys; the photographs of a photo-enhance
// preset are corrected on purpose, so only its rectangles are held.
TEST_F(ColourChart, EveryQualityPrintsTheChartsColours) {
  struct Quality {
    const char* preset;
    bool colour, picturesAsDrawn;
  } qualities[] = {{"Text", true, true},
                   {"Photo", true, true},
                   {"Fine", true, true},
                   {"Black", false, true},
                   {"Vivid", true, false}};
  const std::string pictureFile = folder_ + "/chart.png";
  ASSERT_TRUE(r::WritePng(DrawnChart(1).View(), pictureFile));
  const char* pictures = std::getenv("KV_CHART_PICTURES");
  for (size_t q = 0; q < std::size(qualities); ++q) {
    const Quality& quality = qualities[q];
    SCOPED_TRACE(quality.preset);
    kv::print::Settings s = QuickSettings();
    s.quality = -1;
    s.qualityName = quality.preset;
    Printed p;
    ASSERT_TRUE(Print(ChartDrawing(pictureFile), s, &p));
    ASSERT_TRUE(p.report.queuePrinted) << p.report.queueError;
    ASSERT_TRUE(p.decodeError.empty()) << p.decodeError;
    ASSERT_FALSE(p.doc.pages.empty());
    if (q == 0) {
      // The list holds every quality the printer offers.
      kv::print::Choices choices;
      ASSERT_TRUE(kv::print::PrinterChoices(options_.printer, &choices));
      std::vector<std::string> offered;
      for (size_t i = 0; i < std::size(qualities); ++i) offered.push_back(std::to_string(i) + " " + qualities[i].preset);
      EXPECT_EQ(choices.qualities, offered);
    }
    for (int top : {kTop, kPictureTop}) {
      const bool picture = top == kPictureTop;
      if (picture && !quality.picturesAsDrawn) continue;
      double sum = 0, largest = 0;
      const char* worst = "";
      int held = 0;
      for (size_t i = 0; i < Chart().size(); ++i) {
        const kd::ChartPatch& patch = Chart()[i];
        if (!quality.colour && !patch.grey()) continue;
        const double x = kLeft + PatchX(i), y = top + PatchY(i);
        const Mean m = MeanOf(p.doc, x + kInset, y + kInset, x + kSide - kInset, y + kSide - kInset);
        const double e = kd::DeltaE(kd::ToLab(m.rgb[0], m.rgb[1], m.rgb[2]), kd::ToLab(patch.red, patch.green, patch.blue));
        EXPECT_LE(e, 10) << (picture ? "picture, " : "rectangle, ") << patch.name << " (" << Hex(patch)
                         << ") prints as " << m.rgb[0] << ", " << m.rgb[1] << ", " << m.rgb[2];
        sum += e;
        ++held;
        if (e > largest) {
          largest = e;
          worst = patch.name;
        }
      }
      EXPECT_LE(sum / held, 4) << (picture ? "the picture" : "the rectangles") << ": mean colour difference";
      std::printf("%s, %s: %d patches, colour difference (CIE76) mean %.1f, largest %.1f (%s)\n", quality.preset,
                  picture ? "the picture" : "the rectangles", held, sum / held, largest, worst);
    }
    if (pictures) WritePictures(p.doc, std::string(pictures) + "/chart-" + quality.preset + ".png");
  }
}

}  // namespace
}  // namespace wholejob
