// Pictures of decoded sheets as a viewer shows them: square pixels at the
// sheet's own size, and the real dots per inch in the PNG. The pictures are
// made and written a row at a time, as the sheet's rows are decoded.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/raster/kvraster.h"

namespace kvdecode {

// Square pixels of a sheet of `xres` x `yres` printer dots per inch: the
// denser axis is averaged down to the other's resolution, each picture
// pixel the mean of the dots it covers (a part of a dot counting for its
// part). A sheet whose two resolutions agree, or that has none, keeps its
// pixels. The sheet's rows go in from the top, every one of them; each
// picture row comes out once the rows it covers are in.
class SquareRows {
 public:
  SquareRows(uint32_t width, uint32_t height, uint16_t xres, uint16_t yres);
  uint32_t width() const { return pw_; }
  uint32_t height() const { return ph_; }
  uint16_t dpi() const { return dpi_; }
  // Takes the next sheet row (width x 3 bytes); `out` gets the picture rows
  // it completes.
  void Push(const uint8_t* row, const std::function<void(const uint8_t*)>& out);

 private:
  struct Tap {
    uint32_t first = 0;
    std::vector<uint32_t> weights;
  };
  static std::vector<Tap> Taps(uint32_t from, uint32_t to);
  void Across(const uint8_t* row);

  uint32_t w_, h_, pw_, ph_;
  uint16_t dpi_;
  std::vector<Tap> across_, down_;
  bool pairs_ = false;   // two dots across to a pixel, rows kept: the common 1440 x 720 sheet
  uint32_t in_ = 0;      // sheet rows taken
  uint32_t next_ = 0;    // the picture row being gathered
  std::vector<uint64_t> across_sum_;  // one sheet row averaged across, per channel
  std::vector<uint64_t> acc_[2];      // the picture rows next_ and next_ + 1
  std::vector<uint8_t> out_;
};

// A sheet as a 24-bit picture with square pixels. False when no memory is
// left for the picture.
bool SquarePixels(const kv::raster::BitmapView& page, uint16_t xres, uint16_t yres, kv::raster::Bitmap* out,
                  uint16_t* dpi);

// A PNG file written a row at a time: RGB, 8 bits, the rows given in blue,
// green, red, with a physical pixel size (pHYs) of `xdpi` x `ydpi` dots per
// inch (none when either is 0). Its rows are compressed for speed (run
// lengths): the sheets are large and a person waits for them.
class PngFile {
 public:
  PngFile() = default;
  ~PngFile();
  PngFile(const PngFile&) = delete;
  PngFile& operator=(const PngFile&) = delete;
  bool Open(const std::string& path, uint32_t width, uint32_t height, unsigned xdpi, unsigned ydpi,
            std::string* error);
  // The rows from the top, `height` of them, then Close.
  bool Row(const uint8_t* bgr);
  // False, with the reason, when the file could not be written whole (it is
  // removed then).
  bool Close(std::string* error);

 private:
  void Abandon();
  std::string path_;
  FILE* file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  bool failed_ = false;
  uint32_t rows_ = 0, height_ = 0;
};

// Writes a 24-bit picture as a PNG file (see PngFile). False, with the
// reason, when the file cannot be written.
bool WriteSheetPng(const kv::raster::BitmapView& picture, unsigned xdpi, unsigned ydpi, const std::string& path,
                   std::string* error);

}  // namespace kvdecode
