/*
 * Checks a picture against a stored PNG, or rewrites that PNG when the environment asks for it,
 * and reports the outcome as text that is empty on success. The picture is encoded and decoded
 * first, so both sides are compared in the same form.
 */
#include "platform/testing/kvgolden.h"

#include <cstdlib>
#include <cstring>

namespace kv::test {

namespace kr = kv::raster;

std::string CompareGolden(const std::string& folder, const std::string& name, const kr::BitmapView& view,
                          int tolerance) {
  const std::string file = folder + "/" + name + ".png";
  const char* update = std::getenv("KV_UPDATE_GOLDEN");
  if (update && *update == '1') {
    if (!kr::WritePng(view, file)) return "cannot write " + file;
    return "";
  }
  kr::Bitmap want;
  if (!kr::ReadPng(file, want)) return "missing golden " + file + " (run with KV_UPDATE_GOLDEN=1)";
  // The picture as its PNG reads back: 24-bit colours, whatever its format.
  std::vector<uint8_t> png;
  kr::Bitmap got;
  if (!kr::EncodePng(view, png) || !kr::DecodePng(png.data(), png.size(), got)) return "cannot encode the picture";
  if (got.width() != want.width() || got.height() != want.height()) return "size differs from " + file;
  int64_t diff = 0;
  int worst = 0;
  int32_t fx = -1, fy = -1;
  for (int32_t y = 0; y < got.height(); ++y) {
    const uint8_t* a = got.View().Row(y);
    const uint8_t* b = want.View().Row(y);
    for (int32_t x = 0; x < got.width(); ++x) {
      int d = 0;
      // A pixel's difference is that of its worst channel: with a tolerance of 2, gaps of 1, 3 and
      // 0 give 3, and the pixel counts once.
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a[3 * x + c]) - int(b[3 * x + c])));
      // Includes gaps within the tolerance, but is reported only when some pixel exceeds it.
      worst = std::max(worst, d);
      if (d > tolerance) {
        if (fx < 0) fx = x, fy = y;
        ++diff;
      }
    }
  }
  if (diff == 0) return "";
  return std::to_string(diff) + " pixels differ from " + file + ", first at (" + std::to_string(fx) + "," +
         std::to_string(fy) + "), by up to " + std::to_string(worst);
}

kr::Bitmap WhiteCanvas(int32_t w, int32_t h, kr::Format f) {
  kr::Bitmap b;
  b.Create(f, w, h);
  kr::PatBlt(b.View(), RECT{0, 0, w, h}, kr::Brush::SolidColor(0xFFFFFF), kr::kPatCopy, kr::DrawContext{});
  return b;
}

}  // namespace kv::test
