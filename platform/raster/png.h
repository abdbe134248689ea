// PNG pictures (Linux paths; for tests, fixtures and people looking at what
// was painted).
//
// Part of the raster core: platform/raster/kvraster.h says what holds for
// all of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/raster/bitmap.h"

namespace kv::raster {

// Writes any view as 8-bit RGB PNG (1-bit views as 1-bit grey when their
// colour table is black and white).
KV_EXPORT bool WritePng(const BitmapView& view, const std::string& file);
KV_EXPORT bool EncodePng(const BitmapView& view, std::vector<uint8_t>& out);
// Reads a PNG (any colour type and depth) into a top-down Bgr24 bitmap
// (alpha dropped over white).
KV_EXPORT bool ReadPng(const std::string& file, Bitmap& out);
KV_EXPORT bool DecodePng(const uint8_t* data, size_t size, Bitmap& out);

}  // namespace kv::raster
