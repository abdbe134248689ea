// Square-pixel sheets and their PNG files, a row at a time.
#include "host/kvdecode/sheetpng.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvdecode {
namespace r = kv::raster;

// One axis of an area average from `from` samples to `to` (to <= from):
// output sample i covers source samples [i * from / to, (i + 1) * from / to)
// in units of 1/to of a source sample. Each entry lists the source samples
// it takes with their weights in those units; the weights of an output
// sample add up to `from`.
std::vector<SquareRows::Tap> SquareRows::Taps(uint32_t from, uint32_t to) {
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

SquareRows::SquareRows(uint32_t width, uint32_t height, uint16_t xres, uint16_t yres) : w_(width), h_(height) {
  const uint16_t target = xres && yres ? std::min(xres, yres) : std::max(xres, yres);
  dpi_ = target;
  // Sides of the picture: the denser axis shrinks by target / its resolution.
  pw_ = xres > target ? uint32_t(std::max<uint64_t>(1, (uint64_t(w_) * target + xres / 2) / xres)) : w_;
  ph_ = yres > target ? uint32_t(std::max<uint64_t>(1, (uint64_t(h_) * target + yres / 2) / yres)) : h_;
  out_.resize(size_t(pw_) * 3);
  // Two dots to a pixel across and rows kept: each pixel is the rounded
  // mean of its two dots, which the general sums below also give.
  pairs_ = ph_ == h_ && w_ == 2 * pw_;
  if (pairs_ || (pw_ == w_ && ph_ == h_)) return;
  across_ = Taps(w_, pw_);
  down_ = Taps(h_, ph_);
  across_sum_.resize(size_t(pw_) * 3);
  acc_[0].assign(size_t(pw_) * 3, 0);
  acc_[1].assign(size_t(pw_) * 3, 0);
}

void SquareRows::Across(const uint8_t* row) {
  for (uint32_t x = 0; x < pw_; ++x) {
    const Tap& dx = across_[x];
    const uint8_t* px = row + size_t(dx.first) * 3;
    uint64_t b = 0, g = 0, rr = 0;
    for (size_t j = 0; j < dx.weights.size(); ++j, px += 3) {
      b += uint64_t(px[0]) * dx.weights[j];
      g += uint64_t(px[1]) * dx.weights[j];
      rr += uint64_t(px[2]) * dx.weights[j];
    }
    across_sum_[size_t(x) * 3] = b;
    across_sum_[size_t(x) * 3 + 1] = g;
    across_sum_[size_t(x) * 3 + 2] = rr;
  }
}

void SquareRows::Push(const uint8_t* row, const std::function<void(const uint8_t*)>& out) {
  if (in_ >= h_) return;
  const uint32_t s = in_++;
  if (pw_ == w_ && ph_ == h_) {
    out(row);
    return;
  }
  if (pairs_) {
    uint8_t* dst = out_.data();
    for (uint32_t x = 0; x < pw_; ++x, row += 6, dst += 3)
      for (int c = 0; c < 3; ++c) dst[c] = uint8_t((row[c] + row[c + 3] + 1) / 2);
    out(out_.data());
    return;
  }
  Across(row);
  // A sheet row falls into at most two picture rows: the one being gathered
  // and the next.
  for (uint32_t k = 0; k < 2 && next_ + k < ph_; ++k) {
    const Tap& dy = down_[next_ + k];
    if (s < dy.first || s >= dy.first + dy.weights.size()) continue;
    const uint64_t wy = dy.weights[s - dy.first];
    std::vector<uint64_t>& acc = acc_[k];
    for (size_t i = 0; i < acc.size(); ++i) acc[i] += across_sum_[i] * wy;
  }
  const Tap& current = down_[next_];
  if (s + 1 == current.first + current.weights.size()) {
    // Every picture pixel's weights add up to w x h.
    const uint64_t all = uint64_t(w_) * h_;
    for (size_t i = 0; i < out_.size(); ++i) out_[i] = uint8_t((acc_[0][i] + all / 2) / all);
    out(out_.data());
    std::swap(acc_[0], acc_[1]);
    std::fill(acc_[1].begin(), acc_[1].end(), 0);
    ++next_;
  }
}

bool SquarePixels(const r::BitmapView& page, uint16_t xres, uint16_t yres, r::Bitmap* out, uint16_t* dpi) {
  try {
    SquareRows square(uint32_t(page.width), uint32_t(page.height), xres, yres);
    *dpi = square.dpi();
    if (!out->Create(r::Format::Bgr24, int32_t(square.width()), int32_t(square.height()))) return false;
    const r::BitmapView& o = out->View();
    int32_t y = 0;
    const size_t bytes = size_t(square.width()) * 3;
    for (int32_t row = 0; row < page.height; ++row)
      square.Push(page.Row(row), [&](const uint8_t* line) { std::memcpy(o.Row(y++), line, bytes); });
  } catch (const std::bad_alloc&) {
    out->Reset();
    return false;
  }
  return true;
}

namespace {

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// libpng runs between setjmp and longjmp in these: no C++ object with a
// destructor lives in their frames.
bool Begin(png_structp png, png_infop info, FILE* file, uint32_t width, uint32_t height, unsigned xdpi,
           unsigned ydpi) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (xdpi && ydpi)
    png_set_pHYs(png, info, png_uint_32((xdpi * 10000ull + 127) / 254), png_uint_32((ydpi * 10000ull + 127) / 254),
                 PNG_RESOLUTION_METER);
  // Run lengths of unfiltered rows: on printed sheets (white paper, dots
  // of a few colours) this is both the fastest and the smallest of zlib's
  // ways and the PNG filters measured (bench/wholejob).
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  png_set_bgr(png);  // the rows are blue, green, red
  return true;
}

bool WriteRow(png_structp png, const uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_row(png, row);
  return true;
}

bool End(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

PngFile::~PngFile() {
  if (file_) Abandon();
}

void PngFile::Abandon() {
  if (png_) png_destroy_write_struct(&png_, &info_);
  png_ = nullptr;
  info_ = nullptr;
  if (file_) std::fclose(file_);
  file_ = nullptr;
  std::remove(path_.c_str());
}

bool PngFile::Open(const std::string& path, uint32_t width, uint32_t height, unsigned xdpi, unsigned ydpi,
                   std::string* error) {
  path_ = path;
  height_ = height;
  rows_ = 0;
  failed_ = false;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (png_) info_ = png_create_info_struct(png_);
  if (!png_ || !info_ || !Begin(png_, info_, file_, width, height, xdpi, ydpi)) {
    *error = "cannot write " + path;
    Abandon();
    return false;
  }
  return true;
}

bool PngFile::Row(const uint8_t* bgr) {
  if (!png_ || failed_ || rows_ >= height_) return false;
  ++rows_;
  failed_ = !WriteRow(png_, bgr);
  return !failed_;
}

bool PngFile::Close(std::string* error) {
  if (!file_) {
    *error = "cannot write " + path_;
    return false;
  }
  bool ok = png_ && !failed_ && rows_ == height_ && End(png_);
  png_destroy_write_struct(&png_, &info_);
  png_ = nullptr;
  info_ = nullptr;
  const int writeError = std::ferror(file_) ? errno : 0;
  ok = std::fclose(file_) == 0 && ok && !writeError;
  file_ = nullptr;
  if (!ok) {
    *error = "cannot write " + path_ + (writeError ? std::string(": ") + std::strerror(writeError) : "");
    std::remove(path_.c_str());
  }
  return ok;
}

bool WriteSheetPng(const r::BitmapView& picture, unsigned xdpi, unsigned ydpi, const std::string& path,
                   std::string* error) {
  if (picture.format != r::Format::Bgr24 || !picture.Valid()) {
    *error = path + ": not a 24-bit picture";
    return false;
  }
  PngFile png;
  if (!png.Open(path, uint32_t(picture.width), uint32_t(picture.height), xdpi, ydpi, error)) return false;
  for (int32_t y = 0; y < picture.height; ++y)
    if (!png.Row(picture.Row(y))) break;
  return png.Close(error);
}

}  // namespace kvdecode
