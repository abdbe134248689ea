// Decoder of the band-output module's printer bytes into page pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/raster/kvraster.h"

namespace kvdecode {

struct Document {
  uint16_t xres = 0, yres = 0;
  std::vector<kv::raster::Bitmap> pages;  // Bgr24, white where nothing printed
  std::vector<uint16_t> forms;            // per page: 1 RGB rows, 2 ink planes
  bool complete = false;                  // the end-of-job mark was seen
  bool cancelled = false;
};

constexpr int kInkPlanes = 4;  // cyan, magenta, yellow, black

// The ink-to-RGB approximation of form-2 pixels: each ink's dot size (0 to
// 3) gives its coverage, and the inks mix subtractively.
void InkToRgb(const uint8_t dots[kInkPlanes], uint8_t rgb[3]);

// Parses a whole byte stream; false with `error` set when it is malformed.
bool Decode(const uint8_t* data, size_t size, Document& doc, std::string& error);

}  // namespace kvdecode
