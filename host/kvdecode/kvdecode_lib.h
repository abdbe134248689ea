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
  bool complete = false;                  // the end-of-job mark was seen
  bool cancelled = false;
};

// Parses a whole byte stream; false with `error` set when it is malformed.
bool Decode(const uint8_t* data, size_t size, Document& doc, std::string& error);

}  // namespace kvdecode
