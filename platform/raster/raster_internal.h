// Helpers shared by the sources of the raster core: row unpacking and
// packing, colour mapping between formats, edge masks.
#pragma once

#include <cstring>
#include <vector>

#include "platform/raster/kvraster.h"

namespace kv::raster::detail {

inline uint32_t RgbOf(COLORREF c) {  // COLORREF -> 0x00RRGGBB
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF ColorOfRgb(uint32_t rgb) {
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}
inline uint32_t RgbOfQuad(const RGBQUAD& q) {
  return (uint32_t{q.rgbRed} << 16) | (uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
}

// Reads n pixel values of row y starting at x (all inside the view).
void UnpackRow(const BitmapView& v, const uint8_t* row, int32_t x, int32_t n, uint32_t* out);
// Writes n pixel values into a row laid out as `format` starting at pixel x.
void PackRow(Format format, uint8_t* row, int32_t x, int32_t n, const uint32_t* in);

// 0x00RRGGBB of direct pixel values; in and out may be the same array.
void DirectToRgb(Format f, const uint32_t* in, uint32_t* out, int32_t n);
void RgbToDirect(Format f, const uint32_t* in, uint32_t* out, int32_t n);

// Maps pixel values of one view's format to another's, following the
// system's rules for 1-bit ends. Built once per operation.
class PixelMapper {
 public:
  bool Init(const BitmapView& src, const BitmapView& dst, const MonoColors& mono);
  // True when source values can be copied unchanged.
  bool Identity() const { return identity_; }
  void Map(const uint32_t* in, uint32_t* out, int32_t n);
  // Colour (0x00RRGGBB) to destination pixel value.
  uint32_t FromRgb(uint32_t rgb);
  void FromRgbRow(const uint32_t* in, uint32_t* out, int32_t n);

 private:
  Format srcFormat_ = Format::Invalid;
  Format dstFormat_ = Format::Invalid;
  bool identity_ = false;
  bool srcIndexed_ = false;
  bool dstMonoByBk_ = false;
  uint32_t bkRgb_ = 0;
  std::vector<uint32_t> lut_;  // indexed source -> destination value
  std::vector<RGBQUAD> dstColors_;
  // Direct-mapped cache for nearest colour-table lookups.
  std::vector<uint32_t> cacheKey_;
  std::vector<uint8_t> cacheVal_;
  uint32_t Nearest(uint32_t rgb);
};

// Byte range and edge masks of pixels [x0, x1) in a row of `bpp` bits.
struct ByteSpan {
  size_t b0 = 0, b1 = 0;     // bytes [b0, b1)
  uint8_t first = 0xFF;      // bits of byte b0 that belong to the span
  uint8_t last = 0xFF;       // bits of byte b1-1 that belong to the span
};
inline ByteSpan SpanOf(int bpp, int32_t x0, int32_t x1) {
  ByteSpan s;
  uint64_t bit0 = static_cast<uint64_t>(x0) * bpp, bit1 = static_cast<uint64_t>(x1) * bpp;
  s.b0 = bit0 / 8;
  s.b1 = (bit1 + 7) / 8;
  if (bpp < 8) {
    s.first = static_cast<uint8_t>(0xFF >> (bit0 % 8));
    unsigned tail = bit1 % 8;
    s.last = tail ? static_cast<uint8_t>(0xFF << (8 - tail)) : 0xFF;
    if (s.b1 - s.b0 == 1) { s.first &= s.last; s.last = s.first; }
  }
  return s;
}

// Applies a ternary code over n whole bytes. s and p may be null when the
// code does not read them.
void RopBytes(uint8_t rop, uint8_t* d, const uint8_t* s, const uint8_t* p, size_t n);
// Applies a code over the n bytes of a span; every pointer is at the span's
// first byte; bits outside `first` (byte 0) and `last` (byte n-1) are kept.
inline void RopSpan(uint8_t rop, uint8_t* d, const uint8_t* s, const uint8_t* p, size_t n,
                    uint8_t first, uint8_t last) {
  if (n == 0) return;
  uint8_t keep0 = d[0], keep1 = d[n - 1];
  RopBytes(rop, d, s, p, n);
  if (first != 0xFF) d[0] = static_cast<uint8_t>((d[0] & first) | (keep0 & ~first));
  if (last != 0xFF && n > 1) d[n - 1] = static_cast<uint8_t>((d[n - 1] & last) | (keep1 & ~last));
}

// Copies nbits bits from src (starting at bit sbit of a row of srcBytes
// bytes) to dst starting at bit dbit; bits of the first and last byte
// outside the range get unspecified values (callers mask them).
void CopyBits(uint8_t* dst, uint64_t dbit, const uint8_t* src, size_t srcBytes, uint64_t sbit,
              uint64_t nbits);

// Realised brush: rows laid out as destination rows (pixel x of the
// destination at pixel x of the row), repeating every `rows` rows from the
// brush origin. `mask` (same layout) marks the pixels a transparent
// background leaves alone (bits 0).
struct RealBrush {
  int32_t rows = 0;
  int32_t originY = 0;
  size_t rowBytes = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> mask;
  const uint8_t* Row(int32_t y) const {
    int64_t r = (static_cast<int64_t>(y) - originY) % rows;
    if (r < 0) r += rows;
    return data.data() + static_cast<size_t>(r) * rowBytes;
  }
  const uint8_t* MaskRow(int32_t y) const {
    if (mask.empty()) return nullptr;
    int64_t r = (static_cast<int64_t>(y) - originY) % rows;
    if (r < 0) r += rows;
    return mask.data() + static_cast<size_t>(r) * rowBytes;
  }
};
bool RealiseBrush(const BitmapView& dst, const Brush& brush, const DrawContext& ctx, RealBrush& out);

// Paints spans of one row at a time with a brush and a code (source-less;
// S reads as 0). Spans must lie inside the destination.
class SpanPainter {
 public:
  bool Init(const BitmapView& dst, const Brush& brush, uint8_t rop, const DrawContext& ctx);
  void Span(int32_t y, int32_t x0, int32_t x1);

 private:
  BitmapView dst_;
  uint8_t rop_ = 0;
  bool useP_ = false, useS_ = false;
  int bpp_ = 0;
  RealBrush brush_;
  std::vector<uint8_t> zeros_, scratch_;
};

// Clip rectangles of an operation: `rect` within the destination and ctx.clip.
std::vector<RECT> ClipRects(const BitmapView& dst, const RECT& rect, const Region* clip);

inline bool IntersectRect(RECT& r, const RECT& a) {
  if (r.left < a.left) r.left = a.left;
  if (r.top < a.top) r.top = a.top;
  if (r.right > a.right) r.right = a.right;
  if (r.bottom > a.bottom) r.bottom = a.bottom;
  return r.left < r.right && r.top < r.bottom;
}

}  // namespace kv::raster::detail
