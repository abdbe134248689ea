// Test fixtures of the image-enhancement engine: synthetic photos in every
// pixel format, texture maps served from the test program's own resources,
// and helpers that run an image through the engine.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "job/enhance/kvenhance.h"
#include "platform/base/kvbase.h"

namespace enhtest {

// An image in a pixel format, with its descriptor.
struct Picture {
  _StrBitmapInfo info{};
  std::vector<uint8_t> bits;
  const uint8_t* Pixel(int32_t x, int32_t y) const;
};

// Plain RGB pixels, row-major, top row first.
struct Rgb {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> px;
  uint8_t* At(int32_t x, int32_t y) { return &px[(static_cast<size_t>(y) * width + x) * 3]; }
  const uint8_t* At(int32_t x, int32_t y) const { return &px[(static_cast<size_t>(y) * width + x) * 3]; }
};

// A photo-like test image: smooth gradients, a few edges, some noise and
// coloured patches (deterministic for a seed).
Rgb SyntheticPhoto(int32_t width, int32_t height, uint32_t seed = 1);
Rgb Constant(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b);

// The pixels in a format (1, 2, 4, 8), rows padded to 4 bytes, optionally
// stored bottom-up.
Picture Encode(const Rgb& rgb, int32_t format, bool bottomUp = false);
// Back to RGB.
Rgb Decode(const Picture& p);
// An empty destination bitmap.
Picture Blank(int32_t width, int32_t height, int32_t format, bool bottomUp = false, uint8_t fill = 0);

_QfxInfo Qfx(int32_t level, int32_t colorMode, int32_t kind, int32_t strength, int32_t noise,
             int32_t flags = 0);

// The test program's own resource table: texture maps (type 1001) of the
// given ids and sizes (side x side pixels behind the 1078-byte header; a
// negative side gives a map of 100 bytes only). Returns the module handle
// through which the engine reads them.
struct MapSpec {
  uint32_t id;
  int32_t side;
};
HMODULE ServeMaps(const std::vector<MapSpec>& maps);
// The grey level of pixel (x, y) of a served map.
uint8_t MapValue(uint32_t id, int32_t x, int32_t y);
HMODULE Module();

// One image through the engine.
struct EnhRun {
  EnhanceSession* session = nullptr;
  EnhanceImage* image = nullptr;
  _StrBitmapInfo dest{};
  int32_t factor = 0;
  int32_t margins[4] = {};
  int32_t resolution = kEnhDpi300;
  std::vector<Picture> kept;
  ~EnhRun();
  // Creates the session and image and starts it; the result of the first
  // step that fails.
  int Start(const _QfxInfo& q, const Picture& src, int32_t mode = 0, int32_t enhance = 1,
            int32_t magnify = 1, int32_t destW = 0, int32_t destH = 0, int32_t variant = 1,
            int32_t noMagnify = 0);
  // Analysis pass (when pending) and placing of the picture, cut into
  // pieces of the given height.
  int Feed(const Picture& src, int32_t pieceRows = 0);
  void Destroy();
};

// Analysis results under which every table step succeeds.
S_PARAM GoodResults();

// An image whose analysis is taken as done with the results above, so that
// every stage its settings ask for is built, whatever the picture.
struct Staged : EnhRun {
  int Build(const _QfxInfo& q, const Picture& src, int32_t mode = 0, int32_t destH = 0, int32_t enhance = 1);
  int Place(const Picture& p);
};

// The whole output in one rectangle, in one-row strips, and in random
// rectangles; all as RGB.
Rgb RenderWhole(EnhanceImage* image, int32_t width, int32_t height, int32_t format);
Rgb RenderStrips(EnhanceImage* image, int32_t width, int32_t height, int32_t format, int32_t rows);
Rgb RenderRandom(EnhanceImage* image, int32_t width, int32_t height, int32_t format, uint32_t seed);

// A setting of the engine, for the tests that go through every stage and
// option.
struct Setting {
  const char* name;
  _QfxInfo q;
  int32_t mode;    // 0 keeps the size, 1 magnifies to destH rows
  int32_t factor;  // 1, 2 or 3
  bool noSaturation;
};
// Every stage and option: noise, colour modes 0 to 4 with every flag set,
// saturation on and off, sharpening, soft focus, both textures, x2 and x3.
const std::vector<Setting>& Settings();
// A synthetic photo with specks and hard colour edges over it, for the
// median and the edge gates.
Rgb RandomPicture(int32_t w, int32_t h, uint32_t seed);
// Starts `run` on a picture for a setting, with the picture's own analysis
// (analysed) or with the staged results under which every stage is built,
// and places the picture. 0, or the code of the step that failed.
int Prepare(const Setting& s, const Picture& src, bool analysed, Staged* run);
// Serves the texture maps the settings read, then runs check(setting,
// picture, analysed) for every setting over a random picture of each size
// (the magnifying settings only up to 2000 pixels), with the picture's own
// analysis and with the staged results, under a trace that names the case;
// stops at the first fatal failure.
void ForEverySetting(const std::vector<std::array<int32_t, 2>>& sizes, uint32_t seed,
                     const std::function<void(const Setting&, const Rgb& photo, bool analysed)>& check);

// A cut of a picture: rows [y0, y0 + n), as a picture of its own.
Picture Slice(const Picture& p, int32_t y0, int32_t n);

}  // namespace enhtest
