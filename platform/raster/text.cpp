// Glyphs from FreeType, font lookup through fontconfig in the pinned font
// set, and painting of glyph runs.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <new>

#include "platform/raster/raster_internal.h"

namespace kv::raster {

using namespace detail;

#include "fonts_conf.inc"

// Turns font files into glyph pictures, outlines and metrics, and paints runs of glyphs into
// bitmaps. FindFont picks a file, Open loads it into this state, and SetSize fixes the scale and
// rotation that later glyph loads use. DrawGlyphRun takes its pictures from CachedGlyph, moves a
// pen by their advances and clips the ink to the target. Each face owns its FreeType library and
// cache, while font lookup shares one configuration behind a mutex. FreeType measures in 1/64
// pixels with y upwards, so coordinates are divided by 64 and y is negated on the way out.
struct FontFace::Impl {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  // Vertical and horizontal em size in pixels. They differ only when SetSize was given a width.
  double em = 16, emX = 16;
  // Already scaled to pixels at the current em, unlike the font units that WinMetrics returns.
  double ascent = 0, descent = 0;
  double cosA = 1, sinA = 0;
  // Keyed by glyph index and mode. The pictures are valid for the current size and rotation only,
  // so SetSize empties the map.
  std::map<std::pair<uint32_t, int>, Glyph> cache;

  // The face belongs to the library, so it has to be released first.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }

  // usWinAscent and usWinDescent in font units (hhea when the font has no
  // usable OS/2 table).
  void WinMetrics(double& asc, double& desc) const {
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // FreeType marks a missing OS/2 table with version 0xFFFF, so a non-null pointer alone is not
    // enough.
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
      asc = os2->usWinAscent;
      desc = os2->usWinDescent;
    } else {
      asc = face->ascender;
      // The hhea descender is normally negative below the baseline; negating it gives the positive
      // depth that usWinDescent also uses.
      desc = -face->descender;
    }
    // Keeps the sum positive, because SetSize divides by it. With 2048 units per em the fallback
    // is 1638.4 and 409.6.
    if (asc + desc <= 0) {
      asc = face->units_per_EM * 0.8;
      desc = face->units_per_EM * 0.2;
    }
  }
};

FontFace::FontFace() : impl_(new Impl) {}
FontFace::~FontFace() = default;

// Replaces whatever was open before, so after a failure the earlier face is gone and IsOpen may be
// false. On success the face is ready to use at a 16-pixel em.
bool FontFace::Open(const std::string& file, int faceIndex) {
  impl_.reset(new (std::nothrow) Impl);
  if (!impl_) return false;
  // A library instance per face lets different threads work on different faces without a common
  // lock.
  if (faceIndex < 0 || FT_Init_FreeType(&impl_->lib) != 0) return false;
  if (FT_New_Face(impl_->lib, file.c_str(), faceIndex, &impl_->face) != 0) {
    impl_->face = nullptr;
    return false;
  }
  // Metrics and outlines need scalable data, and units_per_EM is a divisor throughout, so zero
  // must be refused here.
  if (!FT_IS_SCALABLE(impl_->face) || impl_->face->units_per_EM == 0) {
    FT_Done_Face(impl_->face);
    impl_->face = nullptr;
    return false;
  }
  // GlyphIndex passes Unicode code points, so the lookup has to go through the Unicode character
  // map.
  FT_Select_Charmap(impl_->face, FT_ENCODING_UNICODE);
  return SetSize(-16);
}

bool FontFace::IsOpen() const { return impl_ && impl_->face; }

std::string FontFace::FamilyName() const {
  return IsOpen() && impl_->face->family_name ? impl_->face->family_name : "";
}

// Works out both em sizes, hands them to FreeType, and only then stores them. A request that fails
// the range checks therefore leaves the previous size and the cache as they were.
bool FontFace::SetSize(double height, double width, int escapement) {
  if (!IsOpen() || !std::isfinite(height) || !std::isfinite(width)) return false;
  Impl& m = *impl_;
  const double units = m.face->units_per_EM;
  double asc, desc;
  m.WinMetrics(asc, desc);
  double em;
  // A negative height is the em itself. A positive one is the cell height: with 2048 units per em
  // and ascent plus descent of 2400, height 30 gives an em of 30 * 2048 / 2400 = 25.6.
  if (height < 0) em = -height;
  else if (height > 0) em = height * units / (asc + desc);
  else em = 16;
  if (!(em > 0) || em > 16384) return false;
  double emX = em;
  if (width > 0) {
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(m.face, FT_SFNT_OS2));
    double avg = (os2 && os2->xAvgCharWidth > 0) ? os2->xAvgCharWidth : units / 2.0;
    // With 2048 units per em and an average width of 1024, asking for width 20 gives a horizontal
    // em of 40.
    emX = width * units / avg;
    if (!(emX > 0) || emX > 16384) return false;
  } else if (width < 0) {
    return false;
  }
  // Sizes are passed in 1/64 point. At 72 dpi a point is a pixel, so a 16-pixel em is sent as
  // 1024.
  if (FT_Set_Char_Size(m.face, static_cast<FT_F26Dot6>(std::lround(emX * 64)), static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72) != 0)
    return false;
  m.em = em;
  m.emX = emX;
  m.ascent = asc * em / units;
  m.descent = desc * em / units;
  // Tenths of a degree to radians: 900 becomes pi / 2. The remainder drops full turns.
  double angle = (escapement % 3600) * M_PI / 1800.0;
  m.cosA = escapement ? std::cos(angle) : 1;
  m.sinA = escapement ? std::sin(angle) : 0;
  // A counter-clockwise rotation in FreeType's y-up space, with entries in 16.16 fixed point where
  // 65536 stands for 1.
  FT_Matrix matrix;
  matrix.xx = static_cast<FT_Fixed>(std::lround(m.cosA * 65536));
  matrix.xy = static_cast<FT_Fixed>(std::lround(-m.sinA * 65536));
  matrix.yx = static_cast<FT_Fixed>(std::lround(m.sinA * 65536));
  matrix.yy = static_cast<FT_Fixed>(std::lround(m.cosA * 65536));
  // A null matrix restores the identity, which undoes the rotation of an earlier call. FreeType
  // applies the transform to glyphs loaded afterwards, advances included.
  FT_Set_Transform(m.face, escapement ? &matrix : nullptr, nullptr);
  m.cache.clear();
  return true;
}

// Measures the unrotated font: escapement does not enter into it. A closed face gives all zeros.
FontMetrics FontFace::Metrics() const {
  FontMetrics fm;
  if (!IsOpen()) return fm;
  const Impl& m = *impl_;
  const double units = m.face->units_per_EM;
  fm.ascent = m.ascent;
  fm.descent = m.descent;
  fm.height = m.ascent + m.descent;
  fm.emPixels = m.em;
  fm.internalLeading = fm.height - m.em;
  double hheaAsc = m.face->ascender, hheaDesc = -m.face->descender;
  double lineGap = m.face->height - (hheaAsc + hheaDesc);
  double asc, desc;
  m.WinMetrics(asc, desc);
  // The line gap counts only as far as the Windows ascent and descent have not used it up. A gap
  // of 100 units, with a Windows sum of 2400 against 2350 in hhea, leaves 50 units; at em 20 and
  // 2048 units that is about 0.49 pixels.
  fm.externalLeading = std::max(0.0, lineGap - ((asc + desc) - (hheaAsc + hheaDesc))) * m.em / units;
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(m.face, FT_SFNT_OS2));
  // Widths scale with the horizontal em, heights with the vertical one.
  fm.averageWidth = (os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : units / 2.0) * m.emX / units;
  fm.maxAdvance = m.face->max_advance_width * m.emX / units;
  return fm;
}

uint32_t FontFace::GlyphIndex(char32_t cp) const {
  if (!IsOpen()) return 0;
  return FT_Get_Char_Index(impl_->face, static_cast<FT_ULong>(cp));
}

// Looks the picture up by index and mode and renders it on a miss. The result points into the
// cache, so a later call that clears the cache invalidates it.
const Glyph* FontFace::CachedGlyph(uint32_t glyph, GlyphMode mode) {
  if (!IsOpen() || glyph >= static_cast<uint32_t>(impl_->face->num_glyphs)) return nullptr;
  Impl& m = *impl_;
  auto key = std::make_pair(glyph, static_cast<int>(mode));
  auto it = m.cache.find(key);
  if (it != m.cache.end()) return &it->second;
  const bool mono = mode == GlyphMode::Mono;
  // The hinting target must suit the render mode below: mono hinting snaps stems to whole pixels.
  if (FT_Load_Glyph(m.face, glyph, mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL) != 0) return nullptr;
  if (FT_Render_Glyph(m.face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return nullptr;
  const FT_GlyphSlot slot = m.face->glyph;
  const FT_Bitmap& fb = slot->bitmap;
  Glyph g;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.advanceX = slot->advance.x / 64.0;
  g.advanceY = -slot->advance.y / 64.0;
  // Blank glyphs such as the space skip this block. They are still cached with an empty bitmap,
  // because their advance is needed.
  if (fb.width > 0 && fb.rows > 0) {
    if (fb.width > static_cast<unsigned>(kMaxDimension) || fb.rows > static_cast<unsigned>(kMaxDimension)) return nullptr;
    if (!g.bitmap.Create(mono ? Format::Bpp1 : Format::Bpp8, static_cast<int32_t>(fb.width), static_cast<int32_t>(fb.rows)))
      return nullptr;
    if (mono) {
      RGBQUAD bw[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
      g.bitmap.SetColors(bw, 2);
    } else {
      std::vector<RGBQUAD> ramp(256);
      for (int i = 0; i < 256; ++i) ramp[i] = RGBQUAD{static_cast<BYTE>(255 - i), static_cast<BYTE>(255 - i), static_cast<BYTE>(255 - i), 0};
      g.bitmap.SetColors(ramp.data(), 256);
    }
    const bool grey = fb.pixel_mode == FT_PIXEL_MODE_GRAY;
    // The row copy below relies on one bit or one byte per pixel, so another pixel layout is
    // refused.
    if ((mono && fb.pixel_mode != FT_PIXEL_MODE_MONO) || (!mono && !grey)) return nullptr;
    // Bits are rounded up to whole bytes: a mono glyph 13 pixels wide takes 2 bytes a row.
    size_t bytes = mono ? (fb.width + 7) / 8 : fb.width;
    for (unsigned y = 0; y < fb.rows; ++y) {
      // Source and destination rows may be padded differently, so each row is located by its own
      // stride.
      const uint8_t* src = fb.buffer + static_cast<ptrdiff_t>(fb.pitch) * static_cast<ptrdiff_t>(y);
      std::memcpy(g.bitmap.View().Row(static_cast<int32_t>(y)), src, bytes);
    }
    if (mono && (fb.width & 7)) {
      // Clear the bits past the last pixel of each row.
      uint8_t keep = static_cast<uint8_t>(0xFF << (8 - (fb.width & 7)));
      // For width 13 the last byte holds 5 pixels, so keep is 0xFF << 3 = 0xF8 and the three low
      // bits are cleared.
      for (unsigned y = 0; y < fb.rows; ++y) g.bitmap.View().Row(static_cast<int32_t>(y))[bytes - 1] &= keep;
    }
  }
  try {
    // Bounds the memory by starting afresh at 4096 pictures. This is where pointers handed out
    // earlier become invalid.
    if (m.cache.size() >= 4096) m.cache.clear();
    return &m.cache.emplace(key, std::move(g)).first->second;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Copies the cached picture, so the result outlives later calls on the face.
bool FontFace::RenderGlyph(uint32_t glyph, GlyphMode mode, Glyph& out) {
  const Glyph* g = CachedGlyph(glyph, mode);
  if (!g) return false;
  out = *g;
  return g->bitmap.Empty() || !out.bitmap.Empty();  // the copy fails only for want of memory
}

namespace {

// State carried between the outline callbacks. `last` keeps the current point in FreeType units,
// since a conic callback receives only its control and end points.
struct OutlineSink {
  Path* path;
  double x, y;
  FT_Vector last;
  bool open;
  // With the pen at (10, 40), the FreeType point (64, 128) becomes (11, 38).
  PointD P(const FT_Vector* v) const { return {x + v->x / 64.0, y - v->y / 64.0}; }
};

int OnMove(const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  // FreeType reports no end of contour, so each contour is closed when the next begins;
  // GlyphOutline closes the final one.
  if (s->open) s->path->CloseFigure();
  PointD p = s->P(to);
  s->path->MoveTo(p.x, p.y);
  s->last = *to;
  s->open = true;
  return 0;
}
int OnLine(const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  PointD p = s->P(to);
  s->path->LineTo(p.x, p.y);
  s->last = *to;
  return 0;
}
int OnConic(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  PointD p0 = s->P(&s->last), pc = s->P(c), p3 = s->P(to);
  // A path takes cubic curves, so the quadratic is raised by a degree: each new control point lies
  // two thirds of the way from an end point to the old one. With ends 0 and 6 and control 3, the
  // controls become 2 and 4.
  PointD c1{p0.x + 2.0 / 3.0 * (pc.x - p0.x), p0.y + 2.0 / 3.0 * (pc.y - p0.y)};
  PointD c2{p3.x + 2.0 / 3.0 * (pc.x - p3.x), p3.y + 2.0 / 3.0 * (pc.y - p3.y)};
  s->path->BezierTo(c1.x, c1.y, c2.x, c2.y, p3.x, p3.y);
  s->last = *to;
  return 0;
}
int OnCubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  PointD a = s->P(c1), b = s->P(c2), p = s->P(to);
  s->path->BezierTo(a.x, a.y, b.x, b.y, p.x, p.y);
  s->last = *to;
  return 0;
}

}  // namespace

// Appends to `out` without clearing it, so several glyphs can share one path. The size and
// rotation set by SetSize are already in the outline. After a failure part of the glyph may have
// been added.
bool FontFace::GlyphOutline(uint32_t glyph, double x, double y, Path& out) {
  if (!IsOpen() || glyph >= static_cast<uint32_t>(impl_->face->num_glyphs) || !std::isfinite(x) || !std::isfinite(y))
    return false;
  if (FT_Load_Glyph(impl_->face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return false;
  FT_GlyphSlot slot = impl_->face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  // Zeroed shift and delta make FreeType pass the coordinates through unchanged.
  FT_Outline_Funcs funcs{};
  funcs.move_to = OnMove;
  funcs.line_to = OnLine;
  funcs.conic_to = OnConic;
  funcs.cubic_to = OnCubic;
  OutlineSink sink{&out, x, y, FT_Vector{0, 0}, false};
  try {
    if (FT_Outline_Decompose(&slot->outline, &funcs, &sink) != 0) return false;
    if (sink.open) out.CloseFigure();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Both results are zeroed first, so a failed call yields no movement.
bool FontFace::Advance(uint32_t glyph, double& dx, double& dy) {
  dx = dy = 0;
  if (!IsOpen() || glyph >= static_cast<uint32_t>(impl_->face->num_glyphs)) return false;
  if (FT_Load_Glyph(impl_->face, glyph, FT_LOAD_TARGET_MONO) != 0) return false;
  dx = impl_->face->glyph->advance.x / 64.0;
  dy = -impl_->face->glyph->advance.y / 64.0;
  return true;
}

namespace {

std::mutex gFontsLock;
FcConfig* gFonts = nullptr;

// The caller must hold gFontsLock. The configuration is built on first use and kept; a failed
// build stores nothing, so the next call tries again.
FcConfig* PinnedFonts() {
  if (gFonts) return gFonts;
  FcConfig* config = FcConfigCreate();
  if (!config) return nullptr;
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kPinnedFontsConf), FcTrue) ||
      !FcConfigBuildFonts(config)) {
    FcConfigDestroy(config);
    return nullptr;
  }
  gFonts = config;
  return gFonts;
}

}  // namespace

// The lock is held for the whole lookup, not just for building the configuration. `file` and
// `faceIndex` are written only on success.
bool FindFont(const std::string& family, int weight, bool italic, std::string& file, int& faceIndex) {
  std::lock_guard<std::mutex> lock(gFontsLock);
  FcConfig* config = PinnedFonts();
  if (!config) return false;
  FcPattern* pat = FcPatternCreate();
  if (!pat) return false;
  if (!family.empty()) FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Zero or negative means normal weight, and larger values are capped: 0 becomes 400, 1500
  // becomes 1000.
  int w = weight <= 0 ? 400 : std::clamp(weight, 1, 1000);
  // Fontconfig has its own weight scale, on which OpenType 400 is 80 and 700 is 200.
  FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(w));
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // FcFontMatch expects a pattern that has been through both substitutions, the configuration's
  // rules first and then the defaults.
  FcConfigSubstitute(config, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  FcPattern* match = FcFontMatch(config, pat, &result);
  FcPatternDestroy(pat);
  if (!match) return false;
  FcChar8* path = nullptr;
  int index = 0;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
  if (ok) {
    // The string belongs to `match`, so it is copied before the pattern is destroyed.
    file = reinterpret_cast<const char*>(path);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    faceIndex = index;
  }
  FcPatternDestroy(match);
  return ok;
}

// Walks the glyphs with a fractional pen, fetching each picture from the face's cache. Mono ink
// goes to the span painter, grey ink is blended here. A glyph that cannot be made ends the run
// with false, and the glyphs before it stay painted.
bool DrawGlyphRun(const BitmapView& dst, FontFace& face, const uint32_t* glyphs, size_t count, double x, double y,
                  COLORREF color, uint8_t rop, GlyphMode mode, const DrawContext& ctx, const double* extra) {
  if (!dst.Valid() || !face.IsOpen() || (count > 0 && glyphs == nullptr)) return false;
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  const bool gray = mode == GlyphMode::Gray;
  if (gray && (IsIndexed(dst.format))) return false;
  try {
    FontMetrics fm = face.Metrics();
    (void)fm;
    double px = x, py = y;
    // Baseline direction, for the extra spacing.
    Region clip(RECT{0, 0, dst.width, dst.height});
    if (ctx.clip) clip.Combine(clip, *ctx.clip, RegionOp::And);
    // Nothing visible counts as success, even if the glyph indices are bad, because they have not
    // been looked at yet.
    if (clip.IsEmpty()) return true;
    // Mono glyphs are painted run by run; a clip of more than one rectangle
    // goes through a region per glyph.
    SpanPainter painter;
    if (!gray && !painter.Init(dst, Brush::SolidColor(color), rop, ctx)) return false;
    const bool simpleClip = clip.RectCount() == 1;
    const RECT cb = clip.Bounds();
    std::vector<RECT> ink;
    std::vector<uint32_t> line(static_cast<size_t>(dst.width));
    const uint32_t rgb = RgbOf(color);
    for (size_t i = 0; i < count; ++i) {
      const Glyph* cached = face.CachedGlyph(glyphs[i], mode);
      if (!cached) return false;
      const Glyph& g = *cached;
      if (!g.bitmap.Empty()) {
        // Only the placement is rounded, not the pen itself, so rounding errors do not add up
        // along the run.
        int64_t ox = std::llround(px) + g.left, oy = std::llround(py) - g.top;
        const BitmapView& gv = g.bitmap.View();
        // Keeps far-off positions out of the 32-bit rectangles below. Such a glyph is not painted,
        // but the pen still moves on.
        if (ox > -kMaxDimension && ox < 2 * kMaxDimension && oy > -kMaxDimension && oy < 2 * kMaxDimension) {
          if (!gray) {
            ink.clear();
            for (int32_t r = 0; r < gv.height; ++r) {
              const int64_t yy = oy + r;
              if (yy < cb.top || yy >= cb.bottom) continue;
              const uint8_t* row = gv.Row(r);
              int32_t run = -1;
              // Runs one step past the last pixel, where `on` is false, so that ink touching the
              // right edge is closed too.
              for (int32_t c = 0; c <= gv.width; ++c) {
                // Whole bytes that do not end or start a run are skipped.
                if ((c & 7) == 0 && c + 8 <= gv.width) {
                  uint8_t byte = row[c >> 3];
                  if ((byte == 0 && run < 0) || (byte == 0xFF && run >= 0)) {
                    // Together with the loop's own increment this moves on 8 pixels, to the next
                    // byte.
                    c += 7;
                    continue;
                  }
                }
                bool on = c < gv.width && ((row[c >> 3] >> (7 - (c & 7))) & 1);
                if (on && run < 0) run = c;
                if (!on && run >= 0) {
                  // Clamps to the clip's bounds: with ox = -3 and a left bound of 0, glyph pixels
                  // 1 to 9 become columns 0 to 6.
                  int64_t a = std::max<int64_t>(ox + run, cb.left), b = std::min<int64_t>(ox + c, cb.right);
                  if (a < b) {
                    if (simpleClip) painter.Span(static_cast<int32_t>(yy), static_cast<int32_t>(a), static_cast<int32_t>(b));
                    else ink.push_back(RECT{static_cast<LONG>(a), static_cast<LONG>(yy), static_cast<LONG>(b), static_cast<LONG>(yy + 1)});
                  }
                  run = -1;
                }
              }
            }
            if (!simpleClip && !ink.empty()) {
              Region cov;
              if (!cov.SetRects(ink.data(), ink.size())) return false;
              // The ink was clamped only to the clip's bounding box, so this removes what falls in
              // the gaps between its rectangles.
              cov.Combine(cov, clip, RegionOp::And);
              for (const RECT& rc : cov.Rects())
                for (int32_t yy = rc.top; yy < rc.bottom; ++yy) painter.Span(yy, rc.left, rc.right);
            }
          } else {
            Region area(clip);
            area.Intersect(RECT{static_cast<LONG>(ox), static_cast<LONG>(oy), static_cast<LONG>(ox + gv.width),
                                static_cast<LONG>(oy + gv.height)});
            for (const RECT& rc : area.Rects()) {
              int32_t n = rc.right - rc.left;
              for (int32_t yy = rc.top; yy < rc.bottom; ++yy) {
                UnpackRow(dst, dst.Row(yy), rc.left, n, line.data());
                DirectToRgb(dst.format, line.data(), line.data(), n);
                // Coverage starts at the first visible pixel, skipping the columns that the clip
                // cut off on the left.
                const uint8_t* cov = gv.Row(static_cast<int32_t>(yy - oy)) + (rc.left - ox);
                for (int32_t k = 0; k < n; ++k) {
                  unsigned a = cov[k];
                  if (a == 0) continue;
                  uint32_t d = line[static_cast<size_t>(k)];
                  // Adding 127 rounds to nearest. Black over white at coverage 128 gives (0 + 255
                  // * 127 + 127) / 255 = 127, and coverage 255 gives exactly the text colour.
                  auto mix = [a](uint32_t dc, uint32_t sc) { return (sc * a + dc * (255 - a) + 127) / 255; };
                  line[static_cast<size_t>(k)] = (mix((d >> 16) & 0xFF, (rgb >> 16) & 0xFF) << 16) |
                                                 (mix((d >> 8) & 0xFF, (rgb >> 8) & 0xFF) << 8) | mix(d & 0xFF, rgb & 0xFF);
                }
                RgbToDirect(dst.format, line.data(), line.data(), n);
                PackRow(dst.format, dst.Row(yy), rc.left, n, line.data());
              }
            }
          }
        }
      }
      px += g.advanceX;
      py += g.advanceY;
      if (extra) {
        double len = std::hypot(g.advanceX, g.advanceY);
        // The unit vector along the advance carries the extra spacing: an advance of (6, -8) with
        // extra 5 adds (3, -4). A glyph without an advance falls back to moving right.
        double ux = len > 0 ? g.advanceX / len : 1, uy = len > 0 ? g.advanceY / len : 0;
        px += extra[i] * ux;
        py += extra[i] * uy;
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace kv::raster
