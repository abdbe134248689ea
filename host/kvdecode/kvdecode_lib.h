// Decoder of the band-output module's printer bytes into page pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/raster/kvraster.h"

namespace kvdecode {

// Pixel forms of a page (the byte format of outside/band_output/README.md).
enum Form : uint16_t {
  kFormRgb = 1,      // red, green and blue rows
  kFormFourInk = 2,  // 2-bit cyan, magenta, yellow, black planes
  kFormPhoto = 3,    // 2-bit planes of six inks
  kFormOneBit = 4,   // 1-bit planes of six inks
};
// Ink planes of a form, in the order of the byte form: cyan, magenta,
// yellow, black, then light cyan and light magenta for six inks.
int PlanesOf(uint16_t form);
enum Ink { kCyan, kMagenta, kYellow, kBlack, kLightCyan, kLightMagenta };

// Printer dots per inch across and down.
struct Resolution {
  uint16_t x = 0, y = 0;
};

struct Document {
  uint16_t xres = 0, yres = 0;            // of the last document of the stream
  std::vector<kv::raster::Bitmap> pages;  // Bgr24, white where nothing printed
  std::vector<uint16_t> forms;            // per page
  std::vector<Resolution> resolutions;    // per page (a stream's documents may differ)
  std::vector<size_t> pageEnds;           // per page: the offset just after its end record
  bool complete = false;                  // the end-of-job mark was seen
  bool cancelled = false;
};

// One decoded row of an ink page: dots[p][x] is the dot of plane p at x
// (0 none; two-bit forms 1 small, 2 medium, 3 large; one-bit form 1 a dot).
struct InkRow {
  size_t page = 0;  // from 0, in the order of the stream
  uint32_t row = 0;
  uint16_t form = 0;
  uint32_t width = 0;
  std::vector<const uint8_t*> dots;
};

struct DecodeOptions {
  bool pictures = true;                       // false: pages stay empty bitmaps
  std::function<void(const InkRow&)> inkRows;  // called for every ink row
};

// The colour of one pixel's dots (PlanesOf(form) of them) by the sample
// printer's inks (contracts/kvctab.h): each dot covers its share of the
// pixel (small dots half, medium and large dots all of it), each ink lets
// through what it does not absorb of the light that reaches it (a light ink
// absorbs 40 % of what its dark ink does), and black absorbs every band.
void InkToRgb(uint16_t form, const uint8_t* dots, uint8_t rgb[3]);

// PackBits rows: a byte c < 128 is followed by c + 1 literal bytes, c > 128
// by one byte repeated 257 - c times, 128 is skipped. False when the data is
// malformed or does not unpack to exactly `expected` bytes.
bool UnpackBits(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out);

// The same into a caller's buffer of exactly `expected` bytes.
bool UnpackBits(const uint8_t* data, size_t size, uint8_t* out, size_t expected);

// A page as the decoder starts it. The page's height is known before its
// first row (the decoder looks ahead to its end record); `ordered` says
// that its bands come down the page without going back.
struct PageStart {
  size_t index = 0;  // from 0, in the order of the stream
  uint32_t width = 0, height = 0;
  uint16_t form = kFormRgb;
  Resolution resolution;
  bool ordered = true;
};

// Takes the pages of a stream as they are decoded, a row at a time.
class PageSink {
 public:
  virtual ~PageSink() = default;
  // False, with the reason in `error`, when the page cannot be taken.
  virtual bool Start(const PageStart& page, std::string& error) = 0;
  // Row y (below the height) in blue, green, red, width x 3 bytes; rows
  // that no band reaches are never given (they are white).
  virtual void Row(uint32_t y, const uint8_t* bgr) = 0;
  // The page's end record; false, with the reason, when it cannot be kept.
  virtual bool End(std::string& error) = 0;
};

// Parses a whole byte stream; false with `error` set when it is malformed,
// saying where ("sheet 2, byte 81920: bad ink row: truncated row").
bool Decode(const uint8_t* data, size_t size, Document& doc, std::string& error, const DecodeOptions& options = {});
// The same with the pages handed to `sink` as they are decoded: `doc`
// receives everything but the pictures (its pages stay empty). With
// `options.pictures` false the sink gets no rows.
bool DecodeTo(const uint8_t* data, size_t size, PageSink& sink, Document& doc, std::string& error,
              const DecodeOptions& options = {});

}  // namespace kvdecode
