// Pictures of decoded sheets as a viewer shows them: square pixels at the
// sheet's own size, and the real dots per inch in the PNG.
#pragma once

#include <cstdint>
#include <string>

#include "platform/raster/kvraster.h"

namespace kvdecode {

// A sheet of `xres` x `yres` printer dots per inch (a 24-bit page) with
// square pixels: the denser axis is averaged down to the other's
// resolution, each picture pixel the mean of the dots it covers (a part of
// a dot counting for its part). A page whose two resolutions agree, or that
// has none, is copied as it is. `dpi` receives the picture's resolution.
// False when no memory is left for the picture.
bool SquarePixels(const kv::raster::BitmapView& page, uint16_t xres, uint16_t yres, kv::raster::Bitmap* out,
                  uint16_t* dpi);

// Writes a 24-bit picture as an RGB PNG whose physical pixel size (pHYs) is
// `xdpi` x `ydpi` dots per inch (none when either is 0). False, with the
// reason, when the file cannot be written.
bool WriteSheetPng(const kv::raster::BitmapView& picture, unsigned xdpi, unsigned ydpi, const std::string& path,
                   std::string* error);

}  // namespace kvdecode
