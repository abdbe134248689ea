// The mean colour of a part of a decoded sheet, for holding printed
// patches to the colours they were drawn in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "host/kvdecode/kvdecode_lib.h"

namespace wholejob {

// Red, green and blue, each 0 to 255.
struct Mean {
  double rgb[3] = {0, 0, 0};
};

// The mean colour of the rectangle (in points) of the document's first
// sheet; black where the rectangle lies off the sheet.
inline Mean MeanOf(const kvdecode::Document& doc, double left, double top, double right, double bottom) {
  const kv::raster::BitmapView& v = doc.pages[0].View();
  const int l = int(left * doc.xres / 72), t = int(top * doc.yres / 72);
  const int rt = std::min(int(right * doc.xres / 72), v.width), b = std::min(int(bottom * doc.yres / 72), v.height);
  Mean m;
  if (rt <= l || b <= t) return m;
  for (int y = t; y < b; ++y) {
    const uint8_t* row = v.Row(y);
    for (int x = l; x < rt; ++x)
      for (int c = 0; c < 3; ++c) m.rgb[c] += row[3 * size_t(x) + 2 - size_t(c)];
  }
  for (double& c : m.rgb) c /= double(rt - l) * double(b - t);
  return m;
}

}  // namespace wholejob
