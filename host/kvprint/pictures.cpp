// PNG and JPEG readers for picture pages, and the synthetic photograph of
// the sample page.
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>

#include "host/common/readfile.h"
#include "host/kvprint/kvprint.h"

namespace kv::print {

bool SizeOk(uint64_t w, uint64_t h, std::string* error) {
  if (w == 0 || h == 0 || w > kMaxPictureSide || h > kMaxPictureSide || w * h > kMaxPicturePixels) {
    *error = "picture size " + std::to_string(w) + " x " + std::to_string(h) + " is not supported";
    return false;
  }
  return true;
}

void* AllocateLarge(size_t bytes) {
  if (bytes < kLargeBlockBytes) return ::operator new(bytes);
  const size_t rounded = (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
  void* p = std::aligned_alloc(kLargePageBytes, rounded);
  if (p == nullptr) throw std::bad_alloc();
  ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without large pages it is ordinary memory
  return p;
}

void FreeLarge(void* p, size_t bytes) noexcept {
  if (bytes < kLargeBlockBytes) ::operator delete(p);
  else std::free(p);
}

namespace {

// Zeroes the bytes that pad each row to four bytes.
void ClearPadding(Picture* p) {
  const size_t stride = p->Stride(), used = 3 * static_cast<size_t>(p->width);
  if (stride == used) return;
  for (size_t y = 0; y < static_cast<size_t>(p->height); ++y) std::memset(p->bits.data() + y * stride + used, 0, stride - used);
}

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  bool damaged;  // a warning stopped the reading: the data is corrupt or cut
  char message[JMSG_LENGTH_MAX];
};

void JpegExit(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

// Trace messages are dropped. A warning means corrupt or missing data,
// which the library would paper over with grey or noise (some corruption
// shows only as stray bytes at the end): it is counted as the library
// counts it, and the reading stops with its text.
void JpegMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  auto* e = reinterpret_cast<JpegError*>(info->err);
  ++info->err->num_warnings;
  (*info->err->format_message)(info, e->message);
  e->damaged = true;
  std::longjmp(e->jump, 1);
}

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// A picture file opened for reading, only when it is a plain file (never
// waiting on a pipe or a device); null with the words in `error`.
File OpenPictureFile(const std::string& path, std::string* error) {
  const int fd = kv::host::OpenPlainFile(path, "a picture", error);
  File file(fd >= 0 ? ::fdopen(fd, "rb") : nullptr, std::fclose);
  if (fd >= 0 && !file) {
    ::close(fd);
    *error = path + ": cannot open";
  }
  return file;
}

bool ReadPngFrom(FILE* file, const std::string& path, Picture* out, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, file)) {
    *error = path + ": not a readable PNG file (" + image.message + ")";
    png_image_free(&image);
    return false;
  }
  if (!SizeOk(image.width, image.height, error)) {
    *error = path + ": " + *error;
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_BGR;
  Picture p;
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  p.bits.resize(p.Stride() * p.height);
  png_color white{255, 255, 255};
  // A negative stride stores the rows bottom-up.
  if (!png_image_finish_read(&image, &white, p.bits.data(), -static_cast<png_int_32>(p.Stride()), nullptr)) {
    *error = path + ": damaged PNG file (" + image.message + ")";
    png_image_free(&image);
    return false;
  }
  ClearPadding(&p);
  *out = std::move(p);
  return true;
}

bool ReadJpegFrom(FILE* file, const std::string& path, Picture* out, std::string* error) {
  Picture p;
  std::vector<uint8_t> row;
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegExit;
  err.mgr.emit_message = JpegMessage;
  err.damaged = false;
  err.message[0] = 0;
  jpeg_create_decompress(&info);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    *error = path + (err.damaged ? ": damaged JPEG file (" : ": not a readable JPEG file (") + err.message + ")";
    return false;
  }
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  if (!SizeOk(info.image_width, info.image_height, error)) {
    *error = path + ": " + *error;
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    *error = path + ": unsupported JPEG colour layout";
    return false;
  }
  p.width = static_cast<int>(info.output_width);
  p.height = static_cast<int>(info.output_height);
  // The rows grow as they are read, top down, so that a header that
  // promises more than the data holds costs no more than the data.
  const size_t stride = p.Stride();
  row.resize(static_cast<size_t>(p.width) * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW r = row.data();
    const size_t y = info.output_scanline;
    if (jpeg_read_scanlines(&info, &r, 1) != 1) break;
    p.bits.resize((y + 1) * stride);
    uint8_t* d = p.bits.data() + y * stride;
    for (int x = 0; x < p.width; ++x) {
      d[3 * x] = row[3 * x + 2];
      d[3 * x + 1] = row[3 * x + 1];
      d[3 * x + 2] = row[3 * x];
    }
    std::memset(d + 3 * static_cast<size_t>(p.width), 0, stride - 3 * static_cast<size_t>(p.width));
  }
  if (info.output_scanline < info.output_height) {
    jpeg_destroy_decompress(&info);
    *error = path + ": damaged JPEG file (its rows end early)";
    return false;
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // Pictures are stored bottom-up.
  uint8_t* bits = p.bits.data();
  for (size_t top = 0, bottom = static_cast<size_t>(p.height) - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(bits + top * stride, bits + (top + 1) * stride, bits + bottom * stride);
  *out = std::move(p);
  return true;
}

}  // namespace

bool ReadPng(const std::string& path, Picture* out, std::string* error) {
  File file = OpenPictureFile(path, error);
  return file && ReadPngFrom(file.get(), path, out, error);
}

bool ReadJpeg(const std::string& path, Picture* out, std::string* error) {
  File file = OpenPictureFile(path, error);
  return file && ReadJpegFrom(file.get(), path, out, error);
}

// The file is opened once: what its first bytes said is what is read.
bool ReadPicture(const std::string& path, Picture* out, std::string* error) {
  File file = OpenPictureFile(path, error);
  if (!file) return false;
  unsigned char head[8] = {};
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  if (got < 3 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
    *error = path + ": not a PNG or JPEG file";
    return false;
  }
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got == 8 && std::memcmp(head, kPng, 8) == 0) return ReadPngFrom(file.get(), path, out, error);
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ReadJpegFrom(file.get(), path, out, error);
  *error = path + ": not a PNG or JPEG file";
  return false;
}

Picture SamplePhoto(int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bits.assign(p.Stride() * height, 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* d = p.bits.data() + static_cast<size_t>(y) * p.Stride();
    for (int x = 0; x < width; ++x) {
      // Sky above, a green hill below, a sun disc.
      const int fy = y * 255 / (height > 1 ? height - 1 : 1);
      const int fx = x * 255 / (width > 1 ? width - 1 : 1);
      int r, g, b;
      const int hill = height / 3 + (x - width / 2) * (x - width / 2) * height / (width * width * 2 + 1);
      if (y < hill) {
        r = 40 + fx / 4;
        g = 120 + fy / 3;
        b = 30;
      } else {
        r = 90 + fy / 4;
        g = 150 + fy / 4;
        b = 230;
      }
      const int dx = x - width * 3 / 4, dy = y - height * 3 / 4, rad = height / 8 + 1;
      if (dx * dx + dy * dy < rad * rad) {
        r = 255;
        g = 220;
        b = 80;
      }
      d[3 * x] = static_cast<uint8_t>(b);
      d[3 * x + 1] = static_cast<uint8_t>(g);
      d[3 * x + 2] = static_cast<uint8_t>(r);
    }
  }
  return p;
}

}  // namespace kv::print
