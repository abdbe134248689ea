// The raster core: the one place where pixels are painted.
//
// The graphics engine's bitmaps, the raster engine's bands, the user-mode
// drawing of dialogs and previews, thumbnails and text-watermark bitmaps all
// paint through these functions. It is an internal C++ interface of
// libkvplatform.so, not an operating-system interface.
//
// Conventions that hold for the whole header:
//
// * Pixels are stored in the device-independent layouts: 1, 4 and 8 bits per
//   pixel with a colour table, 16 bits (5:5:5 or 5:6:5 bit fields), 24 bits
//   (B, G, R) and 32 bits (B, G, R, X). Rows are padded to 4 bytes. The
//   leftmost pixel of a 1- or 4-bit row is in the high bits of its byte.
// * A `BitmapView` addresses row y (0 = top row) at `bits + y * stride`; a
//   bottom-up bitmap has `bits` on its last stored row and a negative stride.
// * Colours are COLORREF values (0x00BBGGRR). A "pixel value" is what a pixel
//   holds in its own format: a colour-table index for 1, 4 and 8 bits, the raw
//   16-bit word, or 0x00RRGGBB (0xXXRRGGBB) for 24 (32) bits.
// * Rectangles are RECT with exclusive right and bottom edges. Path
//   coordinates are device pixels with pixel (x, y) covering the square
//   [x, x+1) x [y, y+1): a figure with corners (0,0) and (10,10) fills pixels
//   0..9 in both directions. Pens are centred on pixel centres instead, so
//   that a line along y = 5 covers row 5.
// * Raster operations are the system's ternary codes, passed as their index byte
//   (0xCC for the DWORD 0x00CC0020 SRCCOPY); `Rop3FromDword` extracts it.
//   P is the brush, S the source, D the destination; bit (P<<2 | S<<1 | D)
//   of the code is the result. They are applied to the bits of the pixel
//   values, as the system does, in every format.
// * Nothing here throws. Functions return false for bad arguments (invalid
//   views, sizes over the caps, unknown codes) or when memory runs out, and
//   then leave the destination untouched. Everything is clipped to the
//   destination and to the optional clip region; nothing writes outside a
//   bitmap.
// * Objects are not shared between threads unless stated; functions that
//   take only views and plain records can run on several threads at once on
//   different destinations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/kvbase.h"
#include "platform/base/kvwingdi.h"

namespace kv::raster {

// ---------------------------------------------------------------------------
// Formats and bitmaps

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

// ---------------------------------------------------------------------------
// Regions: sets of pixels as y-x banded rectangle lists. A region also holds
// the coverage of a filled or stroked path and of text, which the Fill
// functions paint.

enum class RegionOp { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };  // RGN_AND .. RGN_COPY

class KV_EXPORT Region {
 public:
  Region();
  explicit Region(const RECT& rect);
  Region(const Region& other);
  Region& operator=(const Region& other);
  Region(Region&& other);
  Region& operator=(Region&& other);
  ~Region();

  void Clear();
  void SetRect(const RECT& rect);
  // Union of the given rectangles (any order, may overlap; empty ones skipped).
  bool SetRects(const RECT* rects, size_t count);
  // this = a op b. a or b may be *this.
  bool Combine(const Region& a, const Region& b, RegionOp op);
  bool Intersect(const RECT& rect);
  void Offset(int32_t dx, int32_t dy);

  bool IsEmpty() const;
  RECT Bounds() const;  // {0,0,0,0} when empty
  bool Contains(int32_t x, int32_t y) const;
  bool Equals(const Region& other) const;
  // The rectangles in y-x banded order.
  std::vector<RECT> Rects() const;
  size_t RectCount() const;
  // Number of pixels covered (64-bit).
  uint64_t Area() const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Brushes and raster operations

enum class BrushStyle { Null, Solid, Hatch, Pattern };
enum class HatchStyle { Horizontal = 0, Vertical = 1, FDiagonal = 2, BDiagonal = 3, Cross = 4, DiagCross = 5 };

// What P is. A hatch brush paints its 8x8 hatch lines in `color` and the rest
// in the context's bkColor (or leaves the rest untouched when the context's
// background is transparent). A pattern brush tiles `pattern` (any format
// and size; 1-bit patterns take the context's text and background colours);
// the view must stay valid during the call. `origin` is the device point
// where the pattern's (0,0) lies.
struct Brush {
  BrushStyle style = BrushStyle::Solid;
  COLORREF color = 0;
  HatchStyle hatch = HatchStyle::Horizontal;
  const BitmapView* pattern = nullptr;
  POINT origin{0, 0};

  static Brush SolidColor(COLORREF c) { Brush b; b.style = BrushStyle::Solid; b.color = c; return b; }
  static Brush Hatched(HatchStyle h, COLORREF c) { Brush b; b.style = BrushStyle::Hatch; b.hatch = h; b.color = c; return b; }
  static Brush Patterned(const BitmapView* p) { Brush b; b.style = BrushStyle::Pattern; b.pattern = p; return b; }
};
// The 8x8 bits of a hatch style: row r, bit (7 - c) set where the hatch line
// is. Shared with whoever realises hatch brushes elsewhere.
KV_EXPORT const uint8_t* HatchBits(HatchStyle style);

// State of the device context that raster operations read.
struct DrawContext {
  MonoColors mono;              // text and background colours
  bool bkOpaque = true;         // OPAQUE / TRANSPARENT background mode
  const Region* clip = nullptr; // in device pixels; null = whole bitmap
};

// Index bytes of the named codes.
constexpr uint8_t kBlackness = 0x00, kNotSrcErase = 0x11, kNotSrcCopy = 0x33,
                  kSrcErase = 0x44, kDstInvert = 0x55, kPatInvert = 0x5A,
                  kSrcInvert = 0x66, kSrcAnd = 0x88, kMergePaint = 0xBB,
                  kMergeCopy = 0xC0, kSrcCopy = 0xCC, kSrcPaint = 0xEE,
                  kPatCopy = 0xF0, kPatPaint = 0xFB, kWhiteness = 0xFF,
                  kDstCopy = 0xAA, kPSDPxax = 0xB8, kDSPDxax = 0xE2;
inline uint8_t Rop3FromDword(DWORD rop) { return static_cast<uint8_t>(rop >> 16); }
// Whether a code reads the source, the brush, the destination.
constexpr bool RopUsesSource(uint8_t r) { return ((r >> 2) ^ r) & 0x33; }
constexpr bool RopUsesPattern(uint8_t r) { return ((r >> 4) ^ r) & 0x0F; }
constexpr bool RopUsesDest(uint8_t r) { return ((r >> 1) ^ r) & 0x55; }
// Reference evaluation of a code on 8 lanes of bits.
constexpr uint8_t EvalRop3(uint8_t rop, uint8_t p, uint8_t s, uint8_t d) {
  uint8_t out = 0;
  for (int bit = 0; bit < 8; ++bit) {
    int idx = (((p >> bit) & 1) << 2) | (((s >> bit) & 1) << 1) | ((d >> bit) & 1);
    out |= static_cast<uint8_t>(((rop >> idx) & 1) << bit);
  }
  return out;
}
// The ternary code of a binary mix mode R2_BLACK (1) .. R2_WHITE (16), which
// combines the pen (as P) and D; 0 for a value out of range.
KV_EXPORT bool Rop3FromRop2(int rop2, uint8_t& rop3);

// Applies `rop` to dstRect of `dst`, with the source pixel for dst (x, y) at
// src (x - dstRect.left + srcOrigin.x, y - dstRect.top + srcOrigin.y). Source
// pixels outside `src` leave their destination pixels alone (the rectangle is
// clipped to the source too). `src` may be null (and `brush` may be null)
// when the code does not read it. `src` may be `dst` itself, overlapping.
// A source of another format is converted to the destination's first
// (1-bit ends as `ctx.mono` says).
KV_EXPORT bool BitBlt(const BitmapView& dst, const RECT& dstRect, const BitmapView* src,
                      POINT srcOrigin, const Brush* brush, uint8_t rop, const DrawContext& ctx);
inline bool PatBlt(const BitmapView& dst, const RECT& rect, const Brush& brush, uint8_t rop,
                   const DrawContext& ctx) {
  return BitBlt(dst, rect, nullptr, POINT{0, 0}, &brush, rop, ctx);
}
// Two codes chosen pixel by pixel by a 1-bit mask: where the mask bit is 1
// `foreRop` applies, where it is 0 `backRop` (MAKEROP4(fore, back) order).
// The mask pixel for dst (x, y) is at mask (x - dstRect.left + maskOrigin.x,
// ...); mask pixels outside the mask count as 0. The mask's colour table is
// ignored: only the bit counts.
KV_EXPORT bool MaskBlt(const BitmapView& dst, const RECT& dstRect, const BitmapView* src,
                       POINT srcOrigin, const BitmapView& mask, POINT maskOrigin,
                       const Brush* brush, uint8_t foreRop, uint8_t backRop, const DrawContext& ctx);

// Stretch modes with the system's values.
enum class StretchMode { BlackOnWhite = 1, WhiteOnBlack = 2, ColorOnColor = 3, Halftone = 4 };
// Signed extents: a negative cx or cy on either side mirrors the picture.
// An extent covers [x, x + cx) when cx > 0 and [x + cx, x) when cx < 0, so
// that {w, 0, -w, h} mirrors a w-pixel-wide picture onto the same pixels.
struct Extent { int32_t x = 0, y = 0, cx = 0, cy = 0; };
// Maps the source extent onto the destination extent and applies `rop`.
// ColorOnColor takes the nearest source pixel; BlackOnWhite ANDs and
// WhiteOnBlack ORs the pixel values of all source pixels that fall into one
// destination pixel when shrinking (so thin lines survive); Halftone
// averages their colours. The source extent is clipped to `src`.
KV_EXPORT bool StretchBlt(const BitmapView& dst, const Extent& dstExt, const BitmapView* src,
                          const Extent& srcExt, const Brush* brush, uint8_t rop,
                          StretchMode mode, const DrawContext& ctx);

// Paints the pixels of `coverage` (intersected with ctx.clip) with `brush`
// and `rop` (source-less codes; a code that reads S uses S = 0).
KV_EXPORT bool FillRegion(const BitmapView& dst, const Region& coverage, const Brush& brush,
                          uint8_t rop, const DrawContext& ctx);

// ---------------------------------------------------------------------------
// Paths

struct PointD { double x = 0, y = 0; };

enum class FillMode { Alternate = 1, Winding = 2 };  // ALTERNATE, WINDING

// Figures of lines and cubic Béziers. A figure starts with MoveTo; CloseFigure
// joins its end to its start.
class KV_EXPORT Path {
 public:
  enum class Verb : uint8_t { Move, Line, Bezier /* 3 points */, Close };

  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void BezierTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void CloseFigure();
  void AddPolygon(const PointD* pts, size_t count);  // closed figure
  void AddRect(double left, double top, double right, double bottom);
  void AddEllipse(double left, double top, double right, double bottom);
  void Clear();
  // Appends another path; figures stay apart.
  void Append(const Path& other);

  bool Empty() const { return verbs_.empty(); }
  const std::vector<Verb>& Verbs() const { return verbs_; }
  const std::vector<PointD>& Points() const { return points_; }
  // The bounds of the control points (empty rectangle for an empty path).
  void ControlBounds(double& left, double& top, double& right, double& bottom) const;
  // Replaces every Bézier by lines whose distance from the curve is at most
  // `tolerance` pixels (subdivision; deterministic).
  Path Flattened(double tolerance = 0.25) const;
  // Applies x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy.
  void Transform(double m11, double m12, double m21, double m22, double dx, double dy);

 private:
  std::vector<Verb> verbs_;
  std::vector<PointD> points_;
  bool open_ = false;
};

// Pen styles with the system's values (PS_SOLID .. PS_ALTERNATE, the end
// caps and joins of geometric pens).
enum class PenStyle { Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4, Null = 5,
                      InsideFrame = 6, UserStyle = 7, Alternate = 8 };
enum class EndCap { Round = 0, Square = 1, Flat = 2 };
enum class LineJoin { Round = 0, Bevel = 1, Miter = 2 };

// A cosmetic pen is one pixel wide whatever its width; its dashes count in
// pixels and its lines are stepped exactly (the last pixel of each line is
// not drawn). A geometric pen has a width, caps, joins, a mitre limit (ratio
// of mitre length to width) and dashes in multiples of its width (user dash
// lengths are in pixels).
struct Pen {
  PenStyle style = PenStyle::Solid;
  bool geometric = false;
  double width = 1;
  EndCap cap = EndCap::Round;
  LineJoin join = LineJoin::Round;
  double miterLimit = 10;
  std::vector<double> userDashes;  // on, off, on, off ... for UserStyle
};

// Coverage of a filled path (aliased: a pixel is in when its centre is
// inside; deterministic), optionally limited to `bounds`.
KV_EXPORT bool FillPathRegion(const Path& path, FillMode mode, Region& out,
                              const RECT* bounds = nullptr);
// Coverage of a stroked path: `dashOn` gets the pixels of the drawn dashes,
// `dashOff` (when not null) those of the gaps between them for styled pens
// (an opaque background paints them in the background colour).
KV_EXPORT bool StrokePathRegion(const Path& path, const Pen& pen, Region& dashOn,
                                Region* dashOff = nullptr, const RECT* bounds = nullptr);
// Fills `path` with `brush` and `rop` into `dst` (clipped by ctx.clip).
KV_EXPORT bool FillPath(const BitmapView& dst, const Path& path, FillMode mode, const Brush& brush,
                        uint8_t rop, const DrawContext& ctx);
// Strokes `path` with `pen` painted by `brush` (a solid brush of the pen
// colour for ordinary pens) and `rop`; gaps of styled pens get ctx's
// background colour when ctx.bkOpaque.
KV_EXPORT bool StrokePath(const BitmapView& dst, const Path& path, const Pen& pen,
                          const Brush& brush, uint8_t rop, const DrawContext& ctx);

// ---------------------------------------------------------------------------
// Text

struct FontMetrics {
  double ascent = 0;        // pixels above the baseline (usWinAscent of the font)
  double descent = 0;       // pixels below it
  double height = 0;        // ascent + descent
  double internalLeading = 0;  // height - em size
  double externalLeading = 0;
  double averageWidth = 0;
  double maxAdvance = 0;
  double emPixels = 0;
};

// A glyph picture: `bitmap` is Bpp1 (bit 1 = ink; colour table white, black)
// for mono glyphs or Bpp8 with the ink's coverage 0..255 as indices (colour
// table white to black) for greyscale ones; empty for blank glyphs. Its top-left pixel lies at (pen x + left,
// pen y - top) where the pen is on the baseline; advance is the pen move.
struct Glyph {
  Bitmap bitmap;
  int32_t left = 0;
  int32_t top = 0;
  double advanceX = 0;
  double advanceY = 0;
};

enum class GlyphMode { Mono, Gray };

// A font file opened at a size. Not shared between threads.
class KV_EXPORT FontFace {
 public:
  FontFace();
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  bool Open(const std::string& file, int faceIndex = 0);
  bool IsOpen() const;
  std::string FamilyName() const;
  // `height` > 0: cell height (ascent + descent) in pixels; < 0: em size
  // -height pixels; 0: a 16-pixel em (as a logical font's height). `width`
  // 0 keeps the font's proportions, > 0 scales it horizontally so that the
  // average character width is `width` pixels. `escapement` turns the
  // baseline counter-clockwise, in tenths of a degree. Clears the glyph
  // cache. False for sizes over 16384 pixels.
  bool SetSize(double height, double width = 0, int escapement = 0);
  FontMetrics Metrics() const;
  uint32_t GlyphIndex(char32_t codepoint) const;  // 0 when the font lacks it
  bool RenderGlyph(uint32_t glyph, GlyphMode mode, Glyph& out);
  // The same picture from the face's glyph cache, without a copy; valid
  // until the next call on this face. Null when the glyph cannot be made.
  const Glyph* CachedGlyph(uint32_t glyph, GlyphMode mode);
  // The glyph's outline (device pixels, y down) with its pen at (x, y).
  bool GlyphOutline(uint32_t glyph, double x, double y, Path& out);
  // Pen advance of a glyph at the current size and escapement (hinted as
  // mono glyphs are).
  bool Advance(uint32_t glyph, double& dx, double& dy);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Looks a font up by family name (e.g. "DejaVu Sans"), weight (FW_NORMAL 400,
// FW_BOLD 700 ...) and slant, in the pinned font set (only the DejaVu fonts
// under /usr/share/fonts/truetype/dejavu, so that pictures do not depend on
// the machine's fonts). Gives the file and face index of the best match.
KV_EXPORT bool FindFont(const std::string& family, int weight, bool italic, std::string& file,
                        int& faceIndex);

// Paints a run of glyphs, the pen starting at (x, y) on the baseline and
// moving by each glyph's advance (plus `extra[i]` along the baseline when
// `extra` is given), in `color` with `rop` (mono glyphs) or blended by the
// grey levels (Gray: 16-, 24- and 32-bit destinations only; rop ignored).
// The background is not painted.
KV_EXPORT bool DrawGlyphRun(const BitmapView& dst, FontFace& face, const uint32_t* glyphs,
                            size_t count, double x, double y, COLORREF color, uint8_t rop,
                            GlyphMode mode, const DrawContext& ctx, const double* extra = nullptr);

// ---------------------------------------------------------------------------
// PNG pictures (Linux paths; for tests, fixtures and people looking at what
// was painted)

// Writes any view as 8-bit RGB PNG (1-bit views as 1-bit grey when their
// colour table is black and white).
KV_EXPORT bool WritePng(const BitmapView& view, const std::string& file);
KV_EXPORT bool EncodePng(const BitmapView& view, std::vector<uint8_t>& out);
// Reads a PNG (any colour type and depth) into a top-down Bgr24 bitmap
// (alpha dropped over white).
KV_EXPORT bool ReadPng(const std::string& file, Bitmap& out);
KV_EXPORT bool DecodePng(const uint8_t* data, size_t size, Bitmap& out);

}  // namespace kv::raster
