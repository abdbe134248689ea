// Bitmaps in the device-independent formats: layout, colour tables, pixel
// values, format conversion, DIB loading and RLE decoding.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/raster/raster_internal.h"

namespace kv::raster {

using namespace detail;

// Zero means a format without pixel storage. StrideFor and BitmapView::Valid rely on it to turn
// such formats down, so a new format has to be added here before views or bitmaps of it can exist.
int BitsPerPixel(Format format) {
  switch (format) {
    case Format::Bpp1: return 1;
    case Format::Bpp4: return 4;
    case Format::Bpp8: return 8;
    case Format::Rgb555:
    case Format::Rgb565: return 16;
    case Format::Bgr24: return 24;
    case Format::Bgrx32: return 32;
    default: return 0;
  }
}

// Rounds a row up to a multiple of four bytes. Three pixels of 24 bits are 72 bits, (72 + 31) / 32
// = 3 words, so 12 bytes. Zero stands for a bad format or width, and the 64-bit product can't
// overflow for widths up to the limit.
uint64_t StrideFor(Format format, int32_t width) {
  int bpp = BitsPerPixel(format);
  if (bpp == 0 || width <= 0 || width > kMaxDimension) return 0;
  return ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
}

// A depth of 16 doesn't say how the bits are shared out, so 5-6-5 has to be asked for and 5-5-5 is
// the answer otherwise.
Format FormatForBitCount(int bitCount, bool bitfields565) {
  switch (bitCount) {
    case 1: return Format::Bpp1;
    case 4: return Format::Bpp4;
    case 8: return Format::Bpp8;
    case 16: return bitfields565 ? Format::Rgb565 : Format::Rgb555;
    case 24: return Format::Bgr24;
    case 32: return Format::Bgrx32;
    default: return Format::Invalid;
  }
}

// The pixel functions below index rows without further checks, so their callers test this first.
// It can't tell how large the memory behind bits is; that remains the duty of whoever built the
// view.
bool BitmapView::Valid() const {
  if (BitsPerPixel(format) == 0 || bits == nullptr) return false;
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return false;
  uint64_t need = StrideFor(format, width);
  // The sign of the stride gives just the row direction, so sizes are compared by its magnitude.
  uint64_t have = stride < 0 ? static_cast<uint64_t>(-stride) : static_cast<uint64_t>(stride);
  // Packed rows without padding are fine as long as the pixels fit.
  uint64_t packed = (static_cast<uint64_t>(width) * BitsPerPixel(format) + 7) / 8;
  if (have < packed || need == 0) return false;
  if (have * static_cast<uint64_t>(height) > kMaxBytes) return false;
  // A table shorter than the depth allows is accepted, so code that looks up a pixel value must
  // still compare it with colorCount.
  if (IsIndexed(format) && (colors == nullptr || colorCount == 0)) return false;
  return true;
}

// Describes the caller's memory without copying the pixels or the colour table, so both must
// outlive the view. Bad input gives an empty view, which fails Valid.
BitmapView MakeView(Format format, int32_t width, int32_t height, void* memory, ptrdiff_t storedStride,
                    bool bottomUp, const RGBQUAD* colors, uint32_t colorCount) {
  BitmapView v;
  if (memory == nullptr || storedStride <= 0 || height <= 0 || height > kMaxDimension) return v;
  v.format = format;
  v.width = width;
  v.height = height;
  v.colors = colors;
  v.colorCount = colorCount;
  uint8_t* base = static_cast<uint8_t*>(memory);
  if (bottomUp) {
    // In bottom-up memory the top row is stored last. With three rows of 4 bytes, bits points at
    // base + 8 and the stride is -4, so view row 0 is the top row in either layout.
    v.bits = base + static_cast<ptrdiff_t>(height - 1) * storedStride;
    v.stride = -storedStride;
  } else {
    v.bits = base;
    v.stride = storedStride;
  }
  if (!v.Valid()) return BitmapView{};
  return v;
}

// Gives a table with an entry for each value the depth can hold, or an empty one for direct-colour
// formats. Callers can thus use it without testing the format.
std::vector<RGBQUAD> DefaultColors(Format format) {
  std::vector<RGBQUAD> c;
  // Takes red, green, blue and swaps them, because RGBQUAD starts with blue.
  auto q = [](int r, int g, int b) {
    return RGBQUAD{static_cast<BYTE>(b), static_cast<BYTE>(g), static_cast<BYTE>(r), 0};
  };
  switch (format) {
    case Format::Bpp1:
      c = {q(0, 0, 0), q(255, 255, 255)};
      break;
    case Format::Bpp4:
      c = {q(0, 0, 0),       q(128, 0, 0),   q(0, 128, 0),   q(128, 128, 0),
           q(0, 0, 128),     q(128, 0, 128), q(0, 128, 128), q(128, 128, 128),
           q(192, 192, 192), q(255, 0, 0),   q(0, 255, 0),   q(255, 255, 0),
           q(0, 0, 255),     q(255, 0, 255), q(0, 255, 255), q(255, 255, 255)};
      break;
    case Format::Bpp8:
      // 6x6x6 colour cube (index r*36 + g*6 + b), then 40 greys ending in
      // white, so that 0 is black and 255 is white.
      for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
          for (int b = 0; b < 6; ++b) c.push_back(q(r * 51, g * 51, b * 51));
      for (int i = 0; i < 40; ++i) {
        // The 19 rounds to nearest: i = 0 gives 0, i = 1 gives 274 / 39 = 7 and i = 39 gives 255.
        // The last grey lands on index 216 + 39 = 255.
        int v = (i * 255 + 19) / 39;
        c.push_back(q(v, v, v));
      }
      break;
    default:
      break;
  }
  return c;
}

// ---------------------------------------------------------------------------
// Bitmap

Bitmap::Bitmap(const Bitmap& other) { *this = other; }

// The old content is dropped first, and if the new block can't be allocated the bitmap stays empty
// without an exception. Callers that need the copy have to test Empty() afterwards.
Bitmap& Bitmap::operator=(const Bitmap& other) {
  if (this == &other) return *this;
  Reset();
  if (other.Empty()) return *this;
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[other.bytes_]);
  if (!copy) return *this;
  std::memcpy(copy.get(), other.storage_.get(), other.bytes_);
  storage_ = std::move(copy);
  bytes_ = other.bytes_;
  colors_ = other.colors_;
  view_ = other.view_;
  // The view copied above still points into the other bitmap's memory and table; this turns it to
  // the copies.
  Point();
  return *this;
}

Bitmap::Bitmap(Bitmap&& other) noexcept { *this = std::move(other); }

// The pixel block keeps its address when its owner changes, so view_.bits stays right and just the
// table pointer is set again. Resetting the source keeps its view from pointing at memory it no
// longer owns.
Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  if (this == &other) return *this;
  storage_ = std::move(other.storage_);
  bytes_ = other.bytes_;
  colors_ = std::move(other.colors_);  // the table's block moves with it
  view_ = other.view_;
  view_.colors = colors_.empty() ? nullptr : colors_.data();
  other.Reset();
  return *this;
}

void Bitmap::Reset() {
  storage_.reset();
  bytes_ = 0;
  colors_.clear();
  view_ = BitmapView{};
}

// Rebuilds the view's pointers, stride and colour count from storage_ and colors_. It has to run
// after a change that may move either of them. Format, width and height must already be set, and
// of the old stride just the sign is used.
void Bitmap::Point() {
  uint64_t stride = StrideFor(view_.format, view_.width);
  bool bottomUp = view_.stride < 0;
  if (bottomUp) {
    view_.bits = storage_.get() + static_cast<ptrdiff_t>(view_.height - 1) * static_cast<ptrdiff_t>(stride);
    view_.stride = -static_cast<ptrdiff_t>(stride);
  } else {
    view_.bits = storage_.get();
    view_.stride = static_cast<ptrdiff_t>(stride);
  }
  view_.colors = colors_.empty() ? nullptr : colors_.data();
  view_.colorCount = static_cast<uint32_t>(colors_.size());
}

// The previous content is gone even if this fails. On success the pixels are zero and indexed
// formats have their default table, in which entry 0 is black.
bool Bitmap::Create(Format format, int32_t width, int32_t height, bool bottomUp) {
  Reset();
  uint64_t stride = StrideFor(format, width);
  if (stride == 0 || height <= 0 || height > kMaxDimension) return false;
  uint64_t bytes = stride * static_cast<uint64_t>(height);
  if (bytes > kMaxBytes) return false;
  // Without nothrow a failed allocation would throw; here it is reported as false and the bitmap
  // remains empty.
  storage_.reset(new (std::nothrow) uint8_t[bytes]);
  if (!storage_) return false;
  std::memset(storage_.get(), 0, bytes);
  bytes_ = bytes;
  colors_ = DefaultColors(format);
  view_.format = format;
  view_.width = width;
  view_.height = height;
  // The 1 or -1 is just a sign for Point to read, which replaces it with the real stride.
  view_.stride = bottomUp ? -1 : 1;
  Point();
  return true;
}

// Replaces the table and leaves the pixel values alone, so existing pixels may change colour.
// Fewer entries than the depth allows are accepted, more are not: a 4-bit bitmap takes 1 to 16.
bool Bitmap::SetColors(const RGBQUAD* colors, uint32_t count) {
  if (Empty() || !IsIndexed(view_.format) || colors == nullptr || count == 0) return false;
  if (count > (1u << BitsPerPixel(view_.format))) return false;
  colors_.assign(colors, colors + count);
  // The vector may have moved to a new block, and the count may differ, so the view must be
  // refreshed.
  Point();
  return true;
}

// ---------------------------------------------------------------------------
// Pixel values

namespace detail {

// Gives one raw value per pixel: a table index, a 16-bit word or 0xRRGGBB, with no colour
// conversion. PixelMapper does that step, and PackRow stores the result. Nothing is clipped here,
// so x and x + n must lie within the row.
void UnpackRow(const BitmapView& v, const uint8_t* row, int32_t x, int32_t n, uint32_t* out) {
  switch (v.format) {
    case Format::Bpp1:
      for (int32_t i = 0; i < n; ++i) {
        uint32_t px = static_cast<uint32_t>(x + i);
        // The leftmost pixel is the highest bit. Pixel 10 is in byte 1 and is shifted down by 7 -
        // 2 = 5.
        out[i] = (row[px >> 3] >> (7 - (px & 7))) & 1;
      }
      break;
    case Format::Bpp4:
      for (int32_t i = 0; i < n; ++i) {
        uint32_t px = static_cast<uint32_t>(x + i);
        // Even pixels are in the high half of the byte, odd ones in the low half.
        out[i] = (px & 1) ? (row[px >> 1] & 0xF) : (row[px >> 1] >> 4);
      }
      break;
    case Format::Bpp8:
      for (int32_t i = 0; i < n; ++i) out[i] = row[x + i];
      break;
    case Format::Rgb555:
    case Format::Rgb565: {
      const uint8_t* p = row + static_cast<size_t>(x) * 2;
      for (int32_t i = 0; i < n; ++i) out[i] = p[2 * i] | (uint32_t{p[2 * i + 1]} << 8);
      break;
    }
    case Format::Bgr24: {
      const uint8_t* p = row + static_cast<size_t>(x) * 3;
      for (int32_t i = 0; i < n; ++i, p += 3) out[i] = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
      break;
    }
    case Format::Bgrx32:
      // On a little-endian host the copied bytes read as 0xRRGGBB with the unused byte on top,
      // which is passed on as it is.
      std::memcpy(out, row + static_cast<size_t>(x) * 4, static_cast<size_t>(n) * 4);
      break;
    default:
      break;
  }
}

// The reverse of UnpackRow. In the 1-bit and 4-bit formats a byte is shared between pixels, so
// just the bits of the pixel at hand are replaced; a run may start or end inside a byte without
// harming its neighbours.
void PackRow(Format format, uint8_t* row, int32_t x, int32_t n, const uint32_t* in) {
  switch (format) {
    case Format::Bpp1:
      for (int32_t i = 0; i < n; ++i) {
        uint32_t px = static_cast<uint32_t>(x + i);
        uint8_t bit = static_cast<uint8_t>(0x80 >> (px & 7));
        if (in[i] & 1) row[px >> 3] |= bit; else row[px >> 3] &= static_cast<uint8_t>(~bit);
      }
      break;
    case Format::Bpp4:
      for (int32_t i = 0; i < n; ++i) {
        uint32_t px = static_cast<uint32_t>(x + i);
        uint8_t& b = row[px >> 1];
        if (px & 1) b = static_cast<uint8_t>((b & 0xF0) | (in[i] & 0xF));
        else b = static_cast<uint8_t>((b & 0x0F) | ((in[i] & 0xF) << 4));
      }
      break;
    case Format::Bpp8:
      for (int32_t i = 0; i < n; ++i) row[x + i] = static_cast<uint8_t>(in[i]);
      break;
    case Format::Rgb555:
    case Format::Rgb565: {
      uint8_t* p = row + static_cast<size_t>(x) * 2;
      for (int32_t i = 0; i < n; ++i) {
        p[2 * i] = static_cast<uint8_t>(in[i]);
        p[2 * i + 1] = static_cast<uint8_t>(in[i] >> 8);
      }
      break;
    }
    case Format::Bgr24: {
      uint8_t* p = row + static_cast<size_t>(x) * 3;
      for (int32_t i = 0; i < n; ++i, p += 3) {
        p[0] = static_cast<uint8_t>(in[i]);
        p[1] = static_cast<uint8_t>(in[i] >> 8);
        p[2] = static_cast<uint8_t>(in[i] >> 16);
      }
      break;
    }
    case Format::Bgrx32:
      std::memcpy(row + static_cast<size_t>(x) * 4, in, static_cast<size_t>(n) * 4);
      break;
    default:
      break;
  }
}

// The top bits are repeated below so that the full range is reached: 31 becomes 248 | 7 = 255,
// where a plain shift would stop at 248.
static inline uint32_t Expand5(uint32_t v) { return (v << 3) | (v >> 2); }
static inline uint32_t Expand6(uint32_t v) { return (v << 2) | (v >> 4); }

// Turns raw direct-colour values into 0xRRGGBB, for example 0x7C00 in 5-5-5 into 0xFF0000. Each
// element is read before it is written, so in and out may be the same array, as PixelMapper::Map
// needs.
void DirectToRgb(Format f, const uint32_t* in, uint32_t* out, int32_t n) {
  switch (f) {
    case Format::Rgb555:
      for (int32_t i = 0; i < n; ++i) {
        uint32_t v = in[i];
        out[i] = (Expand5((v >> 10) & 31) << 16) | (Expand5((v >> 5) & 31) << 8) | Expand5(v & 31);
      }
      break;
    case Format::Rgb565:
      for (int32_t i = 0; i < n; ++i) {
        uint32_t v = in[i];
        out[i] = (Expand5((v >> 11) & 31) << 16) | (Expand6((v >> 5) & 63) << 8) | Expand5(v & 31);
      }
      break;
    default:
      for (int32_t i = 0; i < n; ++i) out[i] = in[i] & 0xFFFFFF;
      break;
  }
}

// Drops the low bits without rounding. For 5-6-5, 0xFF8040 gives 31, 32 and 8, which is 0xFC08.
// This too may work in place.
void RgbToDirect(Format f, const uint32_t* in, uint32_t* out, int32_t n) {
  switch (f) {
    case Format::Rgb555:
      for (int32_t i = 0; i < n; ++i) {
        uint32_t v = in[i];
        out[i] = (((v >> 19) & 31) << 10) | (((v >> 11) & 31) << 5) | ((v >> 3) & 31);
      }
      break;
    case Format::Rgb565:
      for (int32_t i = 0; i < n; ++i) {
        uint32_t v = in[i];
        out[i] = (((v >> 19) & 31) << 11) | (((v >> 10) & 63) << 5) | ((v >> 3) & 31);
      }
      break;
    default:
      for (int32_t i = 0; i < n; ++i) out[i] = in[i] & 0xFFFFFF;
      break;
  }
}

// Compares squared distances in red, green and blue. On a tie the lower index stays, because just
// a smaller distance replaces it. The largest possible distance is 3 * 255 * 255 = 195075, so the
// starting value is beaten by the first entry. An empty table gives 0.
static uint32_t NearestIndex(const RGBQUAD* colors, uint32_t count, uint32_t rgb) {
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  uint32_t best = 0;
  int bestDist = 1 << 30;
  for (uint32_t i = 0; i < count; ++i) {
    int dr = colors[i].rgbRed - r, dg = colors[i].rgbGreen - g, db = colors[i].rgbBlue - b;
    int dist = dr * dr + dg * dg + db * db;
    if (dist < bestDist) {
      bestDist = dist;
      best = i;
      if (dist == 0) break;
    }
  }
  return best;
}

// Remembers earlier searches in 4096 slots, since images tend to repeat colours. The whole colour
// is compared, so two colours that share a slot push each other out and cost another search, but
// don't give a wrong index.
uint32_t PixelMapper::Nearest(uint32_t rgb) {
  // The shift by 20 keeps the top 12 bits of the 32-bit product, and the mask brings the mixed
  // result into 0 to 4095.
  uint32_t slot = ((rgb >> 8) ^ (rgb * 2654435761u >> 20)) & 4095;
  if (cacheKey_[slot] == rgb) return cacheVal_[slot];
  uint32_t idx = NearestIndex(dstColors_.data(), static_cast<uint32_t>(dstColors_.size()), rgb);
  cacheKey_[slot] = rgb;
  cacheVal_[slot] = static_cast<uint8_t>(idx);
  return idx;
}

uint32_t PixelMapper::FromRgb(uint32_t rgb) {
  // This test has to come before the indexed one: a 1-bit target is indexed too and would
  // otherwise be matched against its table.
  if (dstMonoByBk_) return rgb == bkRgb_ ? 1 : 0;
  if (IsIndexed(dstFormat_)) return Nearest(rgb);
  uint32_t out;
  RgbToDirect(dstFormat_, &rgb, &out, 1);
  return out;
}

// Follows the same choice as FromRgb, but makes it once per row instead of once per pixel.
void PixelMapper::FromRgbRow(const uint32_t* in, uint32_t* out, int32_t n) {
  if (dstMonoByBk_) {
    for (int32_t i = 0; i < n; ++i) out[i] = in[i] == bkRgb_ ? 1 : 0;
  } else if (IsIndexed(dstFormat_)) {
    for (int32_t i = 0; i < n; ++i) out[i] = Nearest(in[i]);
  } else {
    RgbToDirect(dstFormat_, in, out, n);
  }
}

// Picks the way Map will work: identity, a lookup table for indexed sources, or conversion by way
// of RGB. The tables are copied or worked into lut_ here, so later changes to either bitmap's
// colours aren't seen until it is called again.
bool PixelMapper::Init(const BitmapView& src, const BitmapView& dst, const MonoColors& mono) {
  srcFormat_ = src.format;
  dstFormat_ = dst.format;
  srcIndexed_ = IsIndexed(src.format);
  identity_ = false;
  dstMonoByBk_ = false;
  lut_.clear();
  if (IsIndexed(dst.format)) {
    dstColors_.assign(dst.colors, dst.colors + dst.colorCount);
    // Colours have their top byte clear, so this key can't equal one and marks a slot as unused.
    // Filling it again also drops matches made for an earlier table.
    cacheKey_.assign(4096, 0xFFFFFFFFu);
    cacheVal_.assign(4096, 0);
  }
  bool srcMono = src.format == Format::Bpp1;
  bool dstMono = dst.format == Format::Bpp1;
  if (srcMono && dstMono) {
    // Bits go across unchanged, unless the colour tables are asked for and
    // differ (then each colour goes to its nearest entry).
    bool sameTables = src.colorCount >= 2 && dst.colorCount >= 2 &&
                      std::memcmp(src.colors, dst.colors, 2 * sizeof(RGBQUAD)) == 0;
    if (!mono.monoUsesColorTable || sameTables) {
      identity_ = true;
      return true;
    }
  }
  if (src.format == dst.format) {
    if (!srcIndexed_) {
      identity_ = true;
      return true;
    }
    if (src.colorCount == dst.colorCount &&
        std::memcmp(src.colors, dst.colors, sizeof(RGBQUAD) * src.colorCount) == 0) {
      // Equal tables mean that an index has the same colour on both sides, so it can go across
      // unchanged.
      identity_ = true;
      return true;
    }
  }
  if (dstMono && !mono.monoUsesColorTable) {
    // Must be set before the table below is filled, because FromRgb reads both this flag and
    // bkRgb_.
    dstMonoByBk_ = true;
    bkRgb_ = RgbOf(mono.bkColor);
  }
  if (srcIndexed_) {
    // There is an entry for each value the pixel bits can take, not just for the colours given.
    // With a 4-bit source of 10 colours, indexes 10 to 15 count as black instead of being read
    // past the table.
    uint32_t entries = 1u << BitsPerPixel(src.format);
    lut_.resize(entries);
    for (uint32_t i = 0; i < entries; ++i) {
      uint32_t rgb;
      // Without colour tables a set source bit is the background colour and a clear one the text
      // colour. Black text on white going to 5-6-5 gives the entries 0 and 0xFFFF.
      if (srcMono && !mono.monoUsesColorTable) rgb = RgbOf(i ? mono.bkColor : mono.textColor);
      else rgb = i < src.colorCount ? RgbOfQuad(src.colors[i]) : 0;
      lut_[i] = FromRgb(rgb);
    }
  }
  return true;
}

// Converts n raw values as set up by Init, which must have run before. in and out may be the same
// array, and ConvertBitmap calls it that way.
void PixelMapper::Map(const uint32_t* in, uint32_t* out, int32_t n) {
  if (identity_) {
    if (in != out) std::memcpy(out, in, static_cast<size_t>(n) * 4);
    return;
  }
  if (srcIndexed_) {
    // The table size is a power of two, so size - 1 serves as a mask that keeps stray high bits
    // from indexing past the end.
    uint32_t maskv = static_cast<uint32_t>(lut_.size() - 1);
    for (int32_t i = 0; i < n; ++i) out[i] = lut_[in[i] & maskv];
    return;
  }
  // out holds the RGB values between the two steps, which saves a second buffer.
  DirectToRgb(srcFormat_, in, out, n);
  FromRgbRow(out, out, n);
}

}  // namespace detail

COLORREF ColorFromPixel(const BitmapView& view, uint32_t pixel) {
  if (IsIndexed(view.format)) {
    // An index beyond the table gives black, the same result as a real black entry.
    if (view.colors == nullptr || pixel >= view.colorCount) return 0;
    return ColorOfRgb(RgbOfQuad(view.colors[pixel]));
  }
  uint32_t rgb;
  DirectToRgb(view.format, &pixel, &rgb, 1);
  return ColorOfRgb(rgb);
}

// Searches the table directly, without the mapper's cache. A 1-bit view is matched by nearest
// colour here as well, not by the background rule of PixelMapper.
uint32_t PixelFromColor(const BitmapView& view, COLORREF color) {
  uint32_t rgb = RgbOf(color);
  if (IsIndexed(view.format)) {
    if (view.colors == nullptr || view.colorCount == 0) return 0;
    return NearestIndex(view.colors, view.colorCount, rgb);
  }
  uint32_t out;
  RgbToDirect(view.format, &rgb, &out, 1);
  return out;
}

uint32_t GetPixel(const BitmapView& view, int32_t x, int32_t y) {
  // Outside the bitmap the result is 0, which is also a valid pixel value, so callers that need
  // the difference must check the bounds themselves.
  if (!view.Valid() || x < 0 || y < 0 || x >= view.width || y >= view.height) return 0;
  uint32_t v = 0;
  UnpackRow(view, view.Row(y), x, 1, &v);
  return v;
}

void SetPixel(const BitmapView& view, int32_t x, int32_t y, uint32_t pixel) {
  if (!view.Valid() || x < 0 || y < 0 || x >= view.width || y >= view.height) return;
  // PackRow keeps just the bits that the format can hold, so higher bits in pixel are dropped.
  PackRow(view.format, view.Row(y), x, 1, &pixel);
}

// Works on a bitmap of its own and moves it to out at the end. On failure out keeps its content,
// and src may be a view of out, since its memory isn't released before the last row has been read.
bool ConvertBitmap(const BitmapView& src, Format format, Bitmap& out, const MonoColors& mono,
                   const RGBQUAD* colors, uint32_t colorCount, bool bottomUp) {
  if (!src.Valid()) return false;
  try {
    Bitmap result;
    if (!result.Create(format, src.width, src.height, bottomUp)) return false;
    if (colors && IsIndexed(format) && !result.SetColors(colors, colorCount)) return false;
    PixelMapper mapper;
    // Comes after SetColors because the mapper takes its copy of the target's table at this point.
    mapper.Init(src, result.View(), mono);
    std::vector<uint32_t> line(static_cast<size_t>(src.width));
    for (int32_t y = 0; y < src.height; ++y) {
      // Rows are addressed through both views, so a top-down source can go into a bottom-up result
      // without separate flipping.
      UnpackRow(src, src.Row(y), 0, src.width, line.data());
      mapper.Map(line.data(), line.data(), src.width);
      PackRow(format, result.View().Row(y), 0, src.width, line.data());
    }
    out = std::move(result);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// RLE

bool DecodeRle(const uint8_t* data, size_t size, bool rle4, const BitmapView& target) {
  // The view must already have the depth of the encoding, as indexes are stored directly. True is
  // returned just when the end mark is reached; on false the pixels decoded so far stay in the
  // target.
  if (!target.Valid() || (rle4 ? target.format != Format::Bpp4 : target.format != Format::Bpp8)) return false;
  if (data == nullptr && size != 0) return false;
  const int64_t w = target.width, h = target.height;
  // Rows count from the bottom: encoded row 0 is view row h-1.
  int64_t x = 0, row = 0;
  size_t i = 0;
  // Writes a pixel if it lies inside the bitmap, but moves x on in either case, so later codes
  // still start at the right place.
  auto put = [&](uint32_t v) {
    if (x >= 0 && x < w && row >= 0 && row < h) {
      uint8_t* r = target.Row(static_cast<int32_t>(h - 1 - row));
      if (rle4) {
        uint8_t& b = r[x >> 1];
        if (x & 1) b = static_cast<uint8_t>((b & 0xF0) | (v & 0xF));
        else b = static_cast<uint8_t>((b & 0x0F) | ((v & 0xF) << 4));
      } else {
        r[x] = static_cast<uint8_t>(v);
      }
    }
    ++x;
  };
  while (i + 2 <= size) {
    uint8_t count = data[i], value = data[i + 1];
    i += 2;
    if (count != 0) {
      // Encoded run: count pixels of value (RLE4: alternating nibbles).
      if (row >= h) continue;
      int64_t n = count;
      if (x >= w) { x += n; continue; }
      for (int64_t k = 0; k < n; ++k) {
        // A run doesn't wrap to the next row. With w = 4 and x = 3, a run of 5 stores one pixel
        // and then adds the other 4, which leaves x at 8 as if all had been written.
        if (x >= w) { x += n - k; break; }
        // For RLE4 the two halves of the byte take turns: 0x5A with a count of 3 gives 5, A, 5.
        put(rle4 ? ((k & 1) ? (value & 0xF) : (value >> 4)) : value);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++row;
        break;
      case 1:  // end of bitmap
        return true;
      case 2: {  // delta
        if (i + 2 > size) return false;
        // Moves right and towards the top of the image. The pixels passed over keep what the
        // target held before.
        x += data[i];
        row += data[i + 1];
        i += 2;
        break;
      }
      default: {  // literal run of `value` pixels, padded to a word
        int64_t n = value;
        // Five RLE4 pixels take 3 bytes and are padded to 4. Counts below 3 can't occur here, as
        // those values are the marks handled above.
        size_t bytes = rle4 ? static_cast<size_t>((n + 1) / 2) : static_cast<size_t>(n);
        size_t padded = (bytes + 1) & ~size_t{1};
        bool shortRun = i + bytes > size;
        // A run cut off by the end of the data is still decoded as far as its bytes go before the
        // function reports failure.
        size_t avail = shortRun ? size - i : bytes;
        for (int64_t k = 0; k < n; ++k) {
          size_t byteAt = rle4 ? static_cast<size_t>(k / 2) : static_cast<size_t>(k);
          if (byteAt >= avail) break;
          uint8_t b = data[i + byteAt];
          if (x >= w || row >= h) { x += n - k; break; }
          put(rle4 ? ((k & 1) ? (b & 0xF) : (b >> 4)) : b);
        }
        if (shortRun) return false;
        // The padding byte may be missing at the very end of the data, so i is kept from passing
        // size.
        i += std::min(padded, size - i);
        break;
      }
    }
  }
  return false;  // no end-of-bitmap mark
}

// ---------------------------------------------------------------------------
// DIB loading

namespace {

// One colour channel of a pixel: shift is the lowest set bit of the mask and bits is the length of
// the unbroken run of ones from there.
struct MaskField {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
};

// For 0x07E0 this gives shift 5 and 6 bits. An empty mask returns early, because the search for
// its lowest set bit would find none.
MaskField FieldOf(uint32_t mask) {
  MaskField f;
  f.mask = mask;
  if (mask == 0) return f;
  while (!((mask >> f.shift) & 1)) ++f.shift;
  while (f.shift + f.bits < 32 && ((mask >> (f.shift + f.bits)) & 1)) ++f.bits;
  return f;
}

// Brings a channel to 8 bits, dropping low bits if it is wider. For a 5-bit value of 16 the loop
// builds 16 * 32 + 16 = 528 in 10 bits, and the shift by 2 gives 132, the same as Expand5. A
// missing channel gives 0; without that test the loop wouldn't end.
uint32_t Scale(uint32_t v, const MaskField& f) {
  if (f.bits == 0) return 0;
  v = (v & f.mask) >> f.shift;
  if (f.bits >= 8) return v >> (f.bits - 8);
  // Replicate the high bits into the low ones.
  uint32_t out = 0;
  int have = 0;
  while (have < 8) {
    out = (out << f.bits) | v;
    have += f.bits;
  }
  return out >> (have - 8);
}

}  // namespace

// info holds the header with the masks or colour table behind it, and bits holds the pixels. out
// is replaced just before a true result, so a failed load leaves it as it was.
bool LoadDib(const void* info, size_t infoSize, const void* bits, size_t bitsSize, Bitmap& out) {
  if (info == nullptr || infoSize < 12) return false;
  try {
    const uint8_t* p = static_cast<const uint8_t*>(info);
    uint32_t hdrSize = LoadLE32(p);
    // Keeps the field reads below inside the buffer, as the header's stated size is checked
    // against what was passed.
    if (hdrSize > infoSize || hdrSize < 12) return false;
    // Held in 64 bits so that negating the lowest 32-bit height can't overflow.
    int64_t width, height;
    int bitCount;
    uint32_t compression = BI_RGB, clrUsed = 0;
    // The short header has 16-bit unsigned sizes and 3-byte colour entries. It must be 12 bytes
    // exactly; sizes from 13 to 39 are refused.
    bool core = hdrSize < 40;
    if (core) {
      if (hdrSize != 12) return false;
      width = LoadLE16(p + 4);
      height = LoadLE16(p + 6);
      bitCount = LoadLE16(p + 10);
    } else {
      width = LoadLES32(p + 4);
      height = LoadLES32(p + 8);
      bitCount = LoadLE16(p + 14);
      compression = LoadLE32(p + 16);
      clrUsed = LoadLE32(p + 32);
    }
    bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return false;
    // DecodeRle counts rows from the bottom, so a negative height has no meaning for it.
    if (topDown && (compression == BI_RLE8 || compression == BI_RLE4)) return false;

    size_t offset = hdrSize;
    uint32_t masks[3] = {0, 0, 0};
    if (compression == BI_BITFIELDS) {
      if (bitCount != 16 && bitCount != 32) return false;
      if (hdrSize >= 52) {  // V4/V5 headers carry the masks inside
        masks[0] = LoadLE32(p + 40);
        masks[1] = LoadLE32(p + 44);
        masks[2] = LoadLE32(p + 48);
      } else {
        // With a shorter header the three masks follow it in the buffer and need 12 more bytes
        // there.
        if (infoSize < offset + 12) return false;
        masks[0] = LoadLE32(p + offset);
        masks[1] = LoadLE32(p + offset + 4);
        masks[2] = LoadLE32(p + offset + 8);
        offset += 12;
      }
    } else if (compression == BI_RLE8) {
      if (bitCount != 8) return false;
    } else if (compression == BI_RLE4) {
      if (bitCount != 4) return false;
    } else if (compression != BI_RGB) {
      return false;
    }

    Format fmt;
    bool genericMasks = false;
    if (compression == BI_BITFIELDS) {
      if (bitCount == 16 && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) fmt = Format::Rgb565;
      else if (bitCount == 16 && masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F) fmt = Format::Rgb555;
      else if (bitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF) fmt = Format::Bgrx32;
      else { fmt = Format::Bgrx32; genericMasks = true; }
    } else {
      fmt = FormatForBitCount(bitCount);
    }
    if (fmt == Format::Invalid) return false;

    std::vector<RGBQUAD> table;
    if (IsIndexed(fmt)) {
      uint32_t maxEntries = 1u << bitCount;
      // Zero means a full table, and a count too large for the depth is treated alike: at 4 bits
      // both give 16 entries.
      uint32_t n = (clrUsed == 0 || clrUsed > maxEntries) ? maxEntries : clrUsed;
      size_t entry = core ? 3 : 4;
      // A table cut short by the buffer keeps what is there.
      size_t avail = (infoSize - offset) / entry;
      if (avail == 0) return false;
      if (n > avail) n = static_cast<uint32_t>(avail);
      for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* e = p + offset + k * entry;
        table.push_back(RGBQUAD{e[0], e[1], e[2], 0});
      }
    }

    Bitmap bmp;
    // The bitmap takes the row direction of the source, so rows can be copied in the order in
    // which they are stored.
    if (!bmp.Create(fmt, static_cast<int32_t>(width), static_cast<int32_t>(height), !topDown)) return false;
    if (!table.empty()) bmp.SetColors(table.data(), static_cast<uint32_t>(table.size()));
    const uint8_t* src = static_cast<const uint8_t*>(bits);
    if (src == nullptr && bitsSize != 0) return false;

    if (compression == BI_RLE8 || compression == BI_RLE4) {
      // The result is left aside on purpose of leniency: data that is cut short or has no end mark
      // still loads, and the pixels not reached keep index 0 from Create.
      DecodeRle(src, bitsSize, compression == BI_RLE4, bmp.View());
      out = std::move(bmp);
      return true;
    }
    // Uses the depth of the source, not fmt: with unusual masks a 16-bit source is unpacked to 32
    // bits, so the two row sizes differ.
    uint64_t stride = StrideFor(FormatForBitCount(bitCount), static_cast<int32_t>(width));
    uint64_t need = stride * static_cast<uint64_t>(height);
    // Extra bytes after the pixels are accepted, missing ones are not.
    if (bitsSize < need) return false;
    if (!genericMasks) {
      // Source and storage have the same aligned stride and row order here, so one copy moves the
      // whole image.
      std::memcpy(bmp.Storage(), src, need);
    } else {
      MaskField r = FieldOf(masks[0]), g = FieldOf(masks[1]), b = FieldOf(masks[2]);
      for (int64_t row = 0; row < height; ++row) {
        const uint8_t* in = src + row * stride;
        uint8_t* o = bmp.Storage() + row * static_cast<int64_t>(StrideFor(fmt, static_cast<int32_t>(width)));
        for (int64_t x = 0; x < width; ++x) {
          uint32_t v = bitCount == 16 ? LoadLE16(in + 2 * x) : LoadLE32(in + 4 * x);
          // The stored order is blue, green, red and an unused byte, which is what UnpackRow
          // expects of Bgrx32.
          o[4 * x] = static_cast<uint8_t>(Scale(v, b));
          o[4 * x + 1] = static_cast<uint8_t>(Scale(v, g));
          o[4 * x + 2] = static_cast<uint8_t>(Scale(v, r));
          o[4 * x + 3] = 0;
        }
      }
    }
    out = std::move(bmp);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Splits the file at the pixel offset read from byte 10 of the 14-byte file header: what lies
// before goes to LoadDib as info, the rest as pixels. With a 40-byte header and no table the
// offset is 54, so info is 40 bytes long. The smallest offset allowed, 26, leaves room for the
// 12-byte header.
bool LoadBmpFile(const void* data, size_t size, Bitmap& out) {
  if (data == nullptr || size < 14 + 12) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p[0] != 'B' || p[1] != 'M') return false;
  uint32_t offBits = LoadLE32(p + 10);
  if (offBits < 14 + 12 || offBits > size) return false;
  return LoadDib(p + 14, offBits - 14, p + offBits, size - offBits, out);
}

// Fills the header for a view and, if extra is given, the bytes that belong right behind it, in
// the layout LoadDib reads. The view isn't checked here.
void DescribeDib(const BitmapView& view, BITMAPINFOHEADER& h, std::vector<uint8_t>* extra) {
  std::memset(&h, 0, sizeof(h));
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = view.width;
  // A DIB height is positive for bottom-up rows, which a view marks with a negative stride, so the
  // signs are opposite.
  h.biHeight = view.stride < 0 ? view.height : -view.height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(BitsPerPixel(view.format));
  h.biCompression = view.format == Format::Rgb565 ? BI_BITFIELDS : BI_RGB;
  // Counts rows with the aligned stride, which may differ from the view's own, so pixels have to
  // be written out with that stride to match the header.
  h.biSizeImage = static_cast<DWORD>(StrideFor(view.format, view.width) * static_cast<uint64_t>(view.height));
  h.biClrUsed = IsIndexed(view.format) ? view.colorCount : 0;
  if (!extra) return;
  extra->clear();
  if (view.format == Format::Rgb565) {
    // A 40-byte header has no room for masks, so the red, green and blue masks follow it as 12
    // bytes.
    extra->resize(12);
    StoreLE32(extra->data(), 0xF800);
    StoreLE32(extra->data() + 4, 0x07E0);
    StoreLE32(extra->data() + 8, 0x001F);
  } else if (IsIndexed(view.format) && view.colors) {
    extra->resize(view.colorCount * sizeof(RGBQUAD));
    std::memcpy(extra->data(), view.colors, extra->size());
  }
}

}  // namespace kv::raster
