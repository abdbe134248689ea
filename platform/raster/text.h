// Fonts and glyphs: font faces at a size, their metrics, glyph pictures
// and outlines, and runs of glyphs painted into a bitmap.
//
// Part of the raster core: platform/raster/kvraster.h says what holds for
// all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/raster/bitmap.h"
#include "platform/raster/path.h"
#include "platform/raster/rop.h"

namespace kv::raster {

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

}  // namespace kv::raster
