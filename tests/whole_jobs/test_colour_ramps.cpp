// Smooth ramps printed through the whole system at every quality on every
// medium and read back from the printer's bytes: grey and three colours
// (sky, skin, dark red), each from black through the colour to white in 256
// levels. Every group of a few levels prints near the colour it was drawn
// in, and the grey ramp prints without a cast; a preset of black ink alone
// prints not a pixel in colour and its greys true. A chart of separate patches
// misses what goes wrong in a narrow band of levels (a hand-over between
// inks, a table cell); a ramp shows it.
//
// KV_RAMP_PICTURES=DIR writes DIR/ramps-<quality>-<medium>.png: the ramps as
// drawn above the printed sheet's ramps averaged to the same scale, then a
// piece of the printed sheet at its own resolution.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// A ramp runs from black (level 0) through its colour (level 128) to white
// (level 255).
struct Ramp {
  const char* name;
  uint8_t red, green, blue;
  bool grey() const { return red == green && green == blue; }
};
constexpr Ramp kRamps[] = {
    {"grey", 128, 128, 128}, {"sky", 90, 160, 230}, {"skin", 225, 170, 140}, {"dark red", 140, 30, 30}};
constexpr int kRampCount = int(std::size(kRamps));

// Level v of a ramp, red, green and blue.
void Level(const Ramp& ramp, int v, uint8_t rgb[3]) {
  const uint8_t base[3] = {ramp.red, ramp.green, ramp.blue};
  for (int c = 0; c < 3; ++c) {
    const double t = v < 128 ? base[c] * v / 128.0 : base[c] + (255.0 - base[c]) * (v - 128) / 127.0;
    rgb[c] = uint8_t(std::lround(t));
  }
}

// The layout in points from the top-left corner of the printable area: the
// ramps as one picture of a pixel a level across and a point down, each
// ramp kRampHeight points tall, kRampPitch apart.
constexpr int kLeft = 36, kTop = 36, kRampHeight = 16, kRampPitch = 20;
constexpr int kLevels = 256;
constexpr int kGroup = 4;   // levels averaged into one measurement
constexpr int kInset = 3;   // points of a ramp's top and bottom not measured
constexpr double kMostOff = 8, kMostCast = 5;

r::Bitmap DrawnRamps(int scale) {
  r::Bitmap b;
  if (!b.Create(r::Format::Bgr24, kLevels * scale, kRampCount * kRampPitch * scale)) return b;
  const r::BitmapView& v = b.View();
  for (int y = 0; y < v.height; ++y) std::fill_n(v.Row(y), size_t(v.width) * 3, uint8_t(255));
  for (int i = 0; i < kRampCount; ++i)
    for (int y = i * kRampPitch * scale; y < (i * kRampPitch + kRampHeight) * scale; ++y)
      for (int x = 0; x < v.width; ++x) {
        uint8_t rgb[3];
        Level(kRamps[i], x / scale, rgb);
        uint8_t* px = v.Row(y) + 3 * size_t(x);
        px[0] = rgb[2], px[1] = rgb[1], px[2] = rgb[0];
      }
  return b;
}

std::string RampDrawing(const std::string& pictureFile) {
  return "kvdraw 1\nnopen\npicture " + std::to_string(kLeft) + " " + std::to_string(kTop) + " " +
         std::to_string(kLeft + kLevels) + " " + std::to_string(kTop + kRampCount * kRampPitch) + " " + pictureFile +
         "\n";
}

// The ramps as drawn above the ramps as printed (both 2 pixels a point),
// then the start of the printed sheet's grey and sky ramps dot for dot.
void WritePictures(const kd::Document& doc, const std::string& file) {
  constexpr int kScale = 2, kGap = 8;
  const int w = kLevels * kScale, h = kRampCount * kRampPitch * kScale;
  const r::BitmapView& sheet = doc.pages[0].View();
  const int repeat = std::max(1, doc.xres / std::max<int>(doc.yres, 1));
  const int x0 = kLeft * doc.xres / 72, y0 = kTop * doc.yres / 72;
  const int dotsHigh = std::min(2 * kRampPitch * doc.yres / 72 * repeat, 400);
  r::Bitmap out;
  ASSERT_TRUE(out.Create(r::Format::Bgr24, std::max(w, 800), 2 * h + 2 * kGap + dotsHigh));
  const r::BitmapView& o = out.View();
  for (int y = 0; y < o.height; ++y) std::fill_n(o.Row(y), size_t(o.width) * 3, uint8_t(128));
  const r::Bitmap drawn = DrawnRamps(kScale);
  for (int y = 0; y < h; ++y) std::copy_n(drawn.View().Row(y), size_t(w) * 3, o.Row(y));
  const double pt = 1.0 / kScale;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Mean m = MeanOf(doc, kLeft + x * pt, kTop + y * pt, kLeft + (x + 1) * pt, kTop + (y + 1) * pt);
      uint8_t* px = o.Row(h + kGap + y) + 3 * size_t(x);
      for (int c = 0; c < 3; ++c) px[2 - c] = uint8_t(m.rgb[c] + 0.5);
    }
  for (int y = 0; y < dotsHigh && y0 + y / repeat < sheet.height; ++y)
    for (int x = 0; x < o.width && x0 + x < sheet.width; ++x)
      std::copy_n(sheet.Row(y0 + y / repeat) + 3 * size_t(x0 + x), 3, o.Row(2 * h + 2 * kGap + y) + 3 * size_t(x));
  EXPECT_TRUE(r::WritePng(o, file)) << file;
}

struct Case {
  const char* preset;
  int media;
  bool colour;     // false: black ink alone: no pixel in colour, the grey ramp held
  bool trueColour; // false: an enhancement preset, only the grey cast is held
};
const Case kCases[] = {{"Text", 0, true, true},   {"Text", 1, true, true},   {"Photo", 0, true, true},
                       {"Photo", 1, true, true},  {"Fine", 0, true, true},   {"Fine", 1, true, true},
                       {"Black", 0, false, true}, {"Black", 1, false, true}, {"Vivid", 0, true, false},
                       {"Vivid", 1, true, false}};

void PrintTo(const Case& c, std::ostream* os) { *os << c.preset << " on medium " << c.media; }

class ColourRamps : public WholeJob, public ::testing::WithParamInterface<Case> {};

TEST_P(ColourRamps, EveryLevelPrintsNearItsColourAndGreysWithoutACast) {
  const Case& c = GetParam();
  const std::string pictureFile = folder_ + "/ramps.png";
  ASSERT_TRUE(r::WritePng(DrawnRamps(1).View(), pictureFile));
  kv::print::Settings s = QuickSettings();
  s.quality = -1;
  s.qualityName = c.preset;
  s.media = c.media;
  Printed p;
  ASSERT_TRUE(Print(RampDrawing(pictureFile), s, &p));
  ASSERT_TRUE(p.report.queuePrinted) << p.report.queueError;
  ASSERT_TRUE(p.decodeError.empty()) << p.decodeError;
  ASSERT_FALSE(p.doc.pages.empty());
  if (!c.colour) {
    // Black ink alone: not a pixel of the sheet in colour, the colour ramps
    // included.
    const r::BitmapView& v = p.doc.pages[0].View();
    long coloured = 0;
    for (int y = 0; y < v.height; ++y)
      for (int x = 0; x < v.width; ++x) {
        const uint8_t* px = v.Row(y) + 3 * size_t(x);
        coloured += px[0] != px[1] || px[1] != px[2];
      }
    EXPECT_EQ(coloured, 0) << "pixels in colour on a sheet of black ink alone";
  }
  for (int i = 0; i < kRampCount; ++i) {
    const Ramp& ramp = kRamps[i];
    if (!c.colour && !ramp.grey()) continue;
    const double top = kTop + i * kRampPitch + kInset, bottom = kTop + i * kRampPitch + kRampHeight - kInset;
    double largest = 0, worstCast = 0;
    int worst = 0, castAt = 0;
    for (int v = 0; v < kLevels; v += kGroup) {
      double drawn[3] = {0, 0, 0};
      for (int j = 0; j < kGroup; ++j) {
        uint8_t rgb[3];
        Level(ramp, v + j, rgb);
        for (int k = 0; k < 3; ++k) drawn[k] += rgb[k] / double(kGroup);
      }
      const Mean m = MeanOf(p.doc, kLeft + v, top, kLeft + v + kGroup, bottom);
      const kd::Lab printed = kd::ToLab(m.rgb[0], m.rgb[1], m.rgb[2]);
      const double e = kd::DeltaE(printed, kd::ToLab(drawn[0], drawn[1], drawn[2]));
      const double cast = std::max(std::fabs(printed.a), std::fabs(printed.b));
      if (c.trueColour) {
        EXPECT_LE(e, kMostOff) << ramp.name << " levels " << v << " to " << v + kGroup - 1 << " (drawn " << drawn[0]
                               << ", " << drawn[1] << ", " << drawn[2] << ") print as " << m.rgb[0] << ", "
                               << m.rgb[1] << ", " << m.rgb[2];
      }
      if (ramp.grey()) {
        EXPECT_LE(cast, kMostCast) << "grey levels " << v << " to " << v + kGroup - 1 << " print as " << m.rgb[0]
                                   << ", " << m.rgb[1] << ", " << m.rgb[2] << " (a* " << printed.a << ", b* "
                                   << printed.b << ")";
      }
      if (e > largest) largest = e, worst = v;
      if (cast > worstCast) worstCast = cast, castAt = v;
    }
    std::printf("%s on medium %d, %s ramp: colour difference (CIE76) largest %.1f (levels %d to %d)", c.preset,
                c.media, ramp.name, largest, worst, worst + kGroup - 1);
    if (ramp.grey()) std::printf(", largest cast %.1f (levels %d to %d)", worstCast, castAt, castAt + kGroup - 1);
    std::printf("\n");
  }
  if (const char* pictures = std::getenv("KV_RAMP_PICTURES")) {
    std::string name = std::string(pictures) + "/ramps-" + c.preset + "-" + std::to_string(c.media) + ".png";
    WritePictures(p.doc, name);
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.preset) + (info.param.media ? "OnPhotoPaper" : "OnPlainPaper");
}

INSTANTIATE_TEST_SUITE_P(EveryQualityAndMedium, ColourRamps, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace wholejob
