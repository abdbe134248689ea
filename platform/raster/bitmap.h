// Formats, bitmaps and views, device-independent bitmaps, pixels and
// conversions between formats.
//
// Part of the raster core: platform/raster/kvraster.h says what holds for
// all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/kvbase.h"
#include "platform/base/kvwingdi.h"

namespace kv::raster {

enum class Format : uint8_t {
  Invalid = 0,
  Bpp1,    // 1 bit, colour table of 2
  Bpp4,    // 4 bits, colour table of up to 16
  Bpp8,    // 8 bits, colour table of up to 256
  Rgb555,  // 16 bits, x:5:5:5 (BI_RGB at 16 bits)
  Rgb565,  // 16 bits, 5:6:5 (BI_BITFIELDS 0xF800, 0x07E0, 0x001F)
  Bgr24,   // 24 bits, B G R
  Bgrx32,  // 32 bits, B G R X
};

// Caps that keep every size product far from overflow: a side may not exceed
// kMaxDimension pixels and a bitmap's pixel bytes may not exceed kMaxBytes.
constexpr int32_t kMaxDimension = 65536;
constexpr uint64_t kMaxBytes = uint64_t{1} << 31;

KV_EXPORT int BitsPerPixel(Format format);
// Bytes of one row, padded to 4; 0 for a bad format or width.
KV_EXPORT uint64_t StrideFor(Format format, int32_t width);
// The format of a DIB bit count (16 bits: 5:5:5 unless `bitfields565`), or
// Invalid. RLE8 and RLE4 data decode into Bpp8 and Bpp4.
KV_EXPORT Format FormatForBitCount(int bitCount, bool bitfields565 = false);
inline bool IsIndexed(Format f) { return f == Format::Bpp1 || f == Format::Bpp4 || f == Format::Bpp8; }

// A view of pixels owned by someone else (an engine surface, a DIB section,
// a band buffer). Copying a view copies the pointers only.
struct BitmapView {
  Format format = Format::Invalid;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* bits = nullptr;    // top row
  ptrdiff_t stride = 0;       // bytes from row y to row y+1 (negative: bottom-up)
  const RGBQUAD* colors = nullptr;  // colour table of indexed formats
  uint32_t colorCount = 0;

  uint8_t* Row(int32_t y) const { return bits + static_cast<ptrdiff_t>(y) * stride; }
  // Format known, sides within the caps, |stride| at least the packed row
  // size, and a colour table of at least one entry for indexed formats.
  KV_EXPORT bool Valid() const;
};

// Wraps caller-owned memory in a view; `bottomUp` means the first stored row
// is the bottom row, as DIBs with a positive height are. Returns an invalid
// view (format Invalid) when the arguments do not describe a usable bitmap.
KV_EXPORT BitmapView MakeView(Format format, int32_t width, int32_t height, void* memory,
                              ptrdiff_t storedStride, bool bottomUp,
                              const RGBQUAD* colors = nullptr, uint32_t colorCount = 0);

// A bitmap that owns its pixels and colour table. Movable, copyable.
class KV_EXPORT Bitmap {
 public:
  Bitmap() = default;
  Bitmap(const Bitmap& other);
  Bitmap& operator=(const Bitmap& other);
  Bitmap(Bitmap&& other) noexcept;
  Bitmap& operator=(Bitmap&& other) noexcept;  // leaves `other` empty
  ~Bitmap() = default;

  // Allocates zero-filled pixels (every pixel value 0) with the default
  // colour table of the format: black and white for 1 bit, the 16 standard
  // colours for 4 bits, a 6x6x6 cube plus greys for 8 bits. False on bad
  // sizes or no memory (the bitmap is then empty).
  bool Create(Format format, int32_t width, int32_t height, bool bottomUp = false);
  void Reset();
  bool Empty() const { return view_.bits == nullptr; }

  // Replaces the colour table (indexed formats only; at most 2/16/256 entries).
  bool SetColors(const RGBQUAD* colors, uint32_t count);
  const std::vector<RGBQUAD>& Colors() const { return colors_; }

  const BitmapView& View() const { return view_; }
  Format format() const { return view_.format; }
  int32_t width() const { return view_.width; }
  int32_t height() const { return view_.height; }
  bool BottomUp() const { return view_.stride < 0; }
  // Stored bytes in DIB order (first stored row first) and their count.
  uint8_t* Storage() { return storage_.get(); }
  const uint8_t* Storage() const { return storage_.get(); }
  uint64_t StorageBytes() const { return bytes_; }

 private:
  void Point();
  std::unique_ptr<uint8_t[]> storage_;
  uint64_t bytes_ = 0;
  std::vector<RGBQUAD> colors_;
  BitmapView view_;
};

// The default colour table of an indexed format (2, 16 or 256 entries).
KV_EXPORT std::vector<RGBQUAD> DefaultColors(Format format);

// Loads a packed DIB: a BITMAPINFOHEADER (or a larger V4/V5 header, or a
// BITMAPCOREHEADER) with its masks and colour table in `info`, and the pixel
// bytes (`bits`, `bitsSize` bytes) in stored order. Handles BI_RGB,
// BI_BITFIELDS (5:5:5, 5:6:5 and any other masks, which load as Bgrx32),
// BI_RLE8 and BI_RLE4, top-down and bottom-up. Every size is checked against
// infoSize and bitsSize; short pixel data is an error, short RLE data ends the
// picture there. The result keeps the DIB's orientation.
KV_EXPORT bool LoadDib(const void* info, size_t infoSize, const void* bits, size_t bitsSize,
                       Bitmap& out);
// A whole .bmp file in memory (BITMAPFILEHEADER first).
KV_EXPORT bool LoadBmpFile(const void* data, size_t size, Bitmap& out);
// Fills a BITMAPINFOHEADER that describes `view` (biHeight negative for a
// top-down view; BI_BITFIELDS for Rgb565) and, when `masksAndColors` is
// given, the three masks (Rgb565) or the colour table that follow the header.
KV_EXPORT void DescribeDib(const BitmapView& view, BITMAPINFOHEADER& header,
                           std::vector<uint8_t>* masksAndColors = nullptr);

// Decodes RLE8 (into a Bpp8 view) or RLE4 (into a Bpp4 view) data as stored
// in a bottom-up DIB: the first encoded row is the bottom row. Pixels that
// runs, literal runs or deltas would place outside the view are dropped;
// skipped pixels keep their values. Returns false when the data is malformed
// (it ends without an end-of-bitmap mark, a literal run is cut short); what
// was decoded up to that point stays painted.
KV_EXPORT bool DecodeRle(const uint8_t* data, size_t size, bool rle4, const BitmapView& target);

// Colour of a pixel value in a view's format, and the pixel value that a
// colour maps to (nearest colour-table entry for indexed formats).
KV_EXPORT COLORREF ColorFromPixel(const BitmapView& view, uint32_t pixel);
KV_EXPORT uint32_t PixelFromColor(const BitmapView& view, COLORREF color);
// Reads or writes one pixel value; out-of-range coordinates read 0 / are
// ignored.
KV_EXPORT uint32_t GetPixel(const BitmapView& view, int32_t x, int32_t y);
KV_EXPORT void SetPixel(const BitmapView& view, int32_t x, int32_t y, uint32_t pixel);

// How the colours of a monochrome bitmap meet colour ones, as the system's
// drawing calls expect:
// a 0 bit of a 1-bit source (or pattern) becomes `textColor`, a 1 bit
// `bkColor`; a colour source written to a 1-bit destination gives 1 where the
// pixel's colour equals `bkColor` and 0 elsewhere; 1-bit to 1-bit copies the
// bits. With `monoUsesColorTable` the colour tables of 1-bit ends are used
// instead, like those of the other indexed formats (nearest colour).
struct MonoColors {
  COLORREF textColor = 0x000000;
  COLORREF bkColor = 0xFFFFFF;
  bool monoUsesColorTable = false;
};

// Converts `src` into a new bitmap of `format` (same size and orientation
// unless `bottomUp` says otherwise). Indexed targets take `colors` as their
// colour table (default table when null) and map every colour to its nearest
// entry; 1-bit ends follow `mono`.
KV_EXPORT bool ConvertBitmap(const BitmapView& src, Format format, Bitmap& out,
                             const MonoColors& mono = {}, const RGBQUAD* colors = nullptr,
                             uint32_t colorCount = 0, bool bottomUp = false);

}  // namespace kv::raster
