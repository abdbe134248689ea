/*
 * Compares a painted view with a stored PNG and describes the difference in words. The view is
 * encoded and decoded again first, so both sides have come out of a PNG and are read as three
 * bytes per pixel. In update mode the PNG is written instead and nothing is compared.
 */
#include "platform/raster/tests/golden.h"

#include <cstdlib>
#include <cstring>

namespace kv::raster::test {

std::string CompareGolden(const std::string& name, const BitmapView& view) {
  const std::string file = std::string(KV_RASTER_GOLDEN_DIR) + "/" + name + ".png";
  const char* update = std::getenv("KV_UPDATE_GOLDEN");
  if (update && *update == '1') {
    if (!WritePng(view, file)) return "cannot write " + file;
    return "";
  }
  Bitmap want;
  if (!ReadPng(file, want)) return "missing golden " + file + " (run with KV_UPDATE_GOLDEN=1)";
  std::vector<uint8_t> png;
  Bitmap got;
  if (!EncodePng(view, png) || !DecodePng(png.data(), png.size(), got)) return "cannot encode the picture";
  if (got.width() != want.width() || got.height() != want.height()) return "size differs from " + file;
  int64_t diff = 0;
  int32_t fx = -1, fy = -1;
  for (int32_t y = 0; y < got.height(); ++y) {
    const uint8_t* a = got.View().Row(y);
    const uint8_t* b = want.View().Row(y);
    for (int32_t x = 0; x < got.width(); ++x)
      if (std::memcmp(a + 3 * x, b + 3 * x, 3) != 0) {
        // The scan runs row by row from the top, so the position kept is the leftmost difference
        // in the topmost differing row.
        if (fx < 0) { fx = x; fy = y; }
        ++diff;
      }
  }
  if (diff == 0) return "";
  return std::to_string(diff) + " pixels differ from " + file + ", first at (" + std::to_string(fx) + "," +
         std::to_string(fy) + ")";
}

Bitmap WhiteCanvas(int32_t w, int32_t h, Format f) {
  Bitmap b;
  b.Create(f, w, h);
  Brush white = Brush::SolidColor(0xFFFFFF);
  PatBlt(b.View(), RECT{0, 0, w, h}, white, kPatCopy, DrawContext{});
  return b;
}

}  // namespace kv::raster::test
