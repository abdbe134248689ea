// PNG pictures of bitmaps, through libpng.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/raster/raster_internal.h"

namespace kv::raster {

using namespace detail;

namespace {

// libpng does not expect an error handler to return, so this jumps back to the setjmp in Encode or
// DecodeRgba, which frees the structs and reports failure. The message is dropped.
void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

// Appends each piece libpng produces to the vector that Encode registered as io pointer, so the
// PNG grows in memory.
void WriteToVector(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  try {
    out->insert(out->end(), data, data + size);
  } catch (const std::bad_alloc&) {
    png_error(png, "no memory");
  }
}
void FlushNothing(png_structp) {}

// The order matters: entry 0 must be black and entry 1 white, because Encode then copies the bits
// unchanged as 1-bit grey, where 0 is black. A reversed table takes the RGB path.
bool IsBlackWhite(const BitmapView& v) {
  if (v.format != Format::Bpp1 || v.colorCount < 2) return false;
  return RgbOfQuad(v.colors[0]) == 0 && RgbOfQuad(v.colors[1]) == 0xFFFFFF;
}

// Rows of the picture prepared before libpng runs, so that no C++ object
// lives across its error jumps.
bool Encode(const BitmapView& view, std::vector<uint8_t>& out) {
  if (!view.Valid()) return false;
  const bool mono = IsBlackWhite(view);
  // Rows are packed without padding to a wider boundary: 10 pixels take (10 + 7) / 8 = 2 bytes in
  // mono and 30 bytes as RGB.
  const size_t rowBytes = mono ? (static_cast<size_t>(view.width) + 7) / 8 : static_cast<size_t>(view.width) * 3;
  std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(view.height));
  std::vector<png_bytep> rows(static_cast<size_t>(view.height));
  std::vector<uint32_t> line(static_cast<size_t>(view.width));
  for (int32_t y = 0; y < view.height; ++y) {
    uint8_t* o = pixels.data() + rowBytes * static_cast<size_t>(y);
    rows[static_cast<size_t>(y)] = o;
    if (mono) {
      std::memcpy(o, view.Row(y), rowBytes);
      continue;
    }
    // Indexed pixels go through the view's colour table, direct ones are converted in place;
    // either way `line` ends up as 0x00RRGGBB.
    UnpackRow(view, view.Row(y), 0, view.width, line.data());
    if (IsIndexed(view.format)) {
      for (auto& v : line) v = RgbOf(ColorFromPixel(view, v));
    } else {
      DirectToRgb(view.format, line.data(), line.data(), view.width);
    }
    for (int32_t x = 0; x < view.width; ++x) {
      uint32_t v = line[static_cast<size_t>(x)];
      o[3 * x] = static_cast<uint8_t>(v >> 16);
      o[3 * x + 1] = static_cast<uint8_t>(v >> 8);
      o[3 * x + 2] = static_cast<uint8_t>(v);
    }
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  out.clear();
  // Any libpng error below returns here a second time. The vectors were built before this point,
  // so they are still destroyed normally; `out` may hold a partial PNG.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, WriteToVector, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(view.width), static_cast<png_uint_32>(view.height), mono ? 1 : 8,
               mono ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct ReadSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<ReadSource*>(png_get_io_ptr(png));
  // `pos` never exceeds `size`, so the subtraction cannot wrap, while pos + n could. With size 100
  // and pos 96, a request for 8 bytes fails because only 4 are left.
  if (n > src->size - src->pos) png_error(png, "short");
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
}

// Decodes into `pixels` (RGBA rows); the sizes are checked before any
// allocation.
bool DecodeRgba(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height) {
  // The length test comes first so that the signature check never reads beyond the data. The
  // source still starts at 0, since libpng reads the signature again itself.
  if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  ReadSource src{data, size, 0};
  // Held through a pointer that does not change after setjmp, so the error branch can still delete
  // it.
  std::vector<png_bytep>* rows = new (std::nothrow) std::vector<png_bytep>();
  if (!rows) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    return false;
  }
  png_set_read_fn(png, &src, ReadFromMemory);
  png_set_user_limits(png, kMaxDimension, kMaxDimension);
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
  // Computed in 64 bits: 65536 x 65536 x 4 would wrap to 0 in 32 bits and pass the test.
  if (static_cast<uint64_t>(width) * height * 4 > kMaxBytes) png_error(png, "too big");
  // From here to the filler, each source type is brought to 8-bit RGBA: 16-bit samples are cut to
  // 8, palettes and grey become RGB, and tRNS transparency becomes alpha.
  if (depth == 16) png_set_strip_16(png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Pictures without alpha get an opaque fourth byte, so DecodePng can blend them all alike.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers below are spaced width * 4 bytes apart; longer rows would overwrite their
  // neighbours and run past the buffer at the end.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) png_error(png, "layout");
  // Allocation failures inside the jump region are turned into png errors.
  bool allocated = true;
  try {
    pixels.resize(static_cast<size_t>(width) * height * 4);
    rows->resize(height);
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) png_error(png, "no memory");
  // Set only after the resize, which may move the buffer.
  for (uint32_t y = 0; y < height; ++y) (*rows)[y] = pixels.data() + static_cast<size_t>(y) * width * 4;
  png_read_image(png, rows->data());
  // Reads the chunks after the pixels, so a file cut off there fails even though its image data
  // was complete.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  delete rows;
  return true;
}

}  // namespace

bool EncodePng(const BitmapView& view, std::vector<uint8_t>& out) {
  try {
    return Encode(view, out);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool WritePng(const BitmapView& view, const std::string& file) {
  std::vector<uint8_t> bytes;
  // Encoding comes before opening, so a failed encode leaves an existing file untouched.
  if (!EncodePng(view, bytes)) return false;
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first in the expression so it happens even after a short write; buffered data
  // may also fail only here.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

bool DecodePng(const uint8_t* data, size_t size, Bitmap& out) {
  try {
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    if (!DecodeRgba(data, size, rgba, w, h)) return false;
    Bitmap bmp;
    if (!bmp.Create(Format::Bgr24, static_cast<int32_t>(w), static_cast<int32_t>(h))) return false;
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* in = rgba.data() + static_cast<size_t>(y) * w * 4;
      uint8_t* o = bmp.View().Row(static_cast<int32_t>(y));
      for (uint32_t x = 0; x < w; ++x, in += 4) {
        unsigned a = in[3];
        // Over white.
        auto over = [a](unsigned c) { return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255); };
        // Swaps RGBA order into the blue, green, red order of Bgr24.
        o[3 * x] = over(in[2]);
        o[3 * x + 1] = over(in[1]);
        o[3 * x + 2] = over(in[0]);
      }
    }
    // `out` is replaced only once the whole picture is converted; on failure it keeps its old
    // contents.
    out = std::move(bmp);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool ReadPng(const std::string& file, Bitmap& out) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> bytes;
  bool ok = true;
  try {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
      bytes.insert(bytes.end(), buf, buf + n);
      // Checked after each block, so an oversized file stops the loop at most one buffer beyond
      // the limit.
      if (bytes.size() > kMaxBytes) {
        ok = false;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  std::fclose(f);
  // An empty file arrives here with size 0 and is refused by the signature check.
  return ok && DecodePng(bytes.data(), bytes.size(), out);
}

}  // namespace kv::raster
