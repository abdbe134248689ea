// Square-pixel sheets and their PNG files.
#include "host/kvdecode/sheetpng.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kvdecode {
namespace r = kv::raster;
namespace {

// One axis of an area average from `from` samples to `to` (to <= from):
// output sample i covers source samples [i * from / to, (i + 1) * from / to)
// in units of 1/to of a source sample. Each entry lists the source samples
// it takes with their weights in those units; the weights of an output
// sample add up to `from`.
struct Tap {
  uint32_t first = 0;
  std::vector<uint32_t> weights;
};

std::vector<Tap> Taps(uint32_t from, uint32_t to) {
  std::vector<Tap> taps(to);
  for (uint32_t i = 0; i < to; ++i) {
    const uint64_t begin = uint64_t(i) * from, end = uint64_t(i + 1) * from;  // in 1/to of a sample
    Tap& t = taps[i];
    t.first = uint32_t(begin / to);
    for (uint64_t s = t.first; s * to < end; ++s) {
      const uint64_t lo = std::max(begin, s * to), hi = std::min(end, (s + 1) * to);
      t.weights.push_back(uint32_t(hi - lo));
    }
  }
  return taps;
}

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// libpng runs between setjmp and longjmp here: no C++ object with a
// destructor lives in this frame.
bool Encode(FILE* file, const r::BitmapView& v, unsigned xdpi, unsigned ydpi) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(v.width), png_uint_32(v.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (xdpi && ydpi)
    png_set_pHYs(png, info, png_uint_32((xdpi * 10000ull + 127) / 254), png_uint_32((ydpi * 10000ull + 127) / 254),
                 PNG_RESOLUTION_METER);
  png_write_info(png, info);
  png_set_bgr(png);  // the rows are blue, green, red
  for (int32_t y = 0; y < v.height; ++y) png_write_row(png, v.Row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool SquarePixels(const r::BitmapView& page, uint16_t xres, uint16_t yres, r::Bitmap* out, uint16_t* dpi) {
  const uint16_t target = xres && yres ? std::min(xres, yres) : std::max(xres, yres);
  *dpi = target;
  const uint32_t w = uint32_t(page.width), h = uint32_t(page.height);
  // Sides of the picture: the denser axis shrinks by target / its resolution.
  const uint32_t pw = xres > target ? uint32_t(std::max<uint64_t>(1, (uint64_t(w) * target + xres / 2) / xres)) : w;
  const uint32_t ph = yres > target ? uint32_t(std::max<uint64_t>(1, (uint64_t(h) * target + yres / 2) / yres)) : h;
  try {
    if (!out->Create(r::Format::Bgr24, int32_t(pw), int32_t(ph))) return false;
    const std::vector<Tap> across = Taps(w, pw), down = Taps(h, ph);
    const r::BitmapView& o = out->View();
    std::vector<uint64_t> sum(size_t(pw) * 3);
    for (uint32_t y = 0; y < ph; ++y) {
      std::fill(sum.begin(), sum.end(), 0);
      const Tap& dy = down[y];
      for (size_t k = 0; k < dy.weights.size(); ++k) {
        const uint8_t* row = page.Row(int32_t(dy.first + k));
        const uint64_t wy = dy.weights[k];
        for (uint32_t x = 0; x < pw; ++x) {
          const Tap& dx = across[x];
          const uint8_t* px = row + size_t(dx.first) * 3;
          uint64_t b = 0, g = 0, rr = 0;
          for (size_t j = 0; j < dx.weights.size(); ++j, px += 3) {
            b += uint64_t(px[0]) * dx.weights[j];
            g += uint64_t(px[1]) * dx.weights[j];
            rr += uint64_t(px[2]) * dx.weights[j];
          }
          sum[size_t(x) * 3] += b * wy;
          sum[size_t(x) * 3 + 1] += g * wy;
          sum[size_t(x) * 3 + 2] += rr * wy;
        }
      }
      // Every output pixel's weights add up to w x h.
      const uint64_t all = uint64_t(w) * h;
      uint8_t* dst = o.Row(int32_t(y));
      for (size_t i = 0; i < size_t(pw) * 3; ++i) dst[i] = uint8_t((sum[i] + all / 2) / all);
    }
  } catch (const std::bad_alloc&) {
    out->Reset();
    return false;
  }
  return true;
}

bool WriteSheetPng(const r::BitmapView& picture, unsigned xdpi, unsigned ydpi, const std::string& path,
                   std::string* error) {
  if (picture.format != r::Format::Bgr24 || !picture.Valid()) {
    *error = path + ": not a 24-bit picture";
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = Encode(file, picture, xdpi, ydpi);
  const int writeError = std::ferror(file) ? errno : 0;
  ok = std::fclose(file) == 0 && ok && !writeError;
  if (!ok) {
    *error = "cannot write " + path + (writeError ? std::string(": ") + std::strerror(writeError) : "");
    std::remove(path.c_str());
  }
  return ok;
}

}  // namespace kvdecode
