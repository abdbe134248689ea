// Fonts of the printer front: TrueType faces through FreeType and the
// driver's device fonts, each behind an engine font object.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/engine/front.h"

namespace kv::engine {

struct RealFont {
  // Must stay the first member: the glyph functions receive an EFont pointer and cast it back to
  // RealFont.
  EFont f;
  bool device = false;
  LOGFONTW lf{};
  double emPx = 0;  // em height in device pixels
  double sx = 1, sy = 1;  // notional units to pixels
  double angle = 0;       // radians, counter-clockwise
  LONG escapement = 0;
  // Pointers to these entries are handed out and kept in glyph positions, which works because a
  // std::map does not move its nodes when it grows.
  std::map<HGLYPH, GlyphEntry> glyphs;
  // TrueType
  FT_Face face = nullptr;
  std::vector<BYTE> ifi;
  // Device font
  EDevice* dev = nullptr;
  DeviceFace dface;
  FD_GLYPHSET* glyphSet = nullptr;
};

namespace {

constexpr char kFontFolder[] = "/usr/share/fonts/truetype/dejavu";

// Serialises the FreeType work when a font's face is opened, sized, loaded from and closed, as the
// faces share one library. The mutex is not recursive: a holder must release it before calling
// TrueTypeGlyph or DestroyFont, which lock it again.
std::mutex& FtLock() {
  static std::mutex m;
  return m;
}
FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

ULONG NextUniq() {
  static std::atomic<ULONG> u{1};
  return u++;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Narrow(const WCHAR* w) {
  std::string s;
  // A character outside ASCII becomes a question mark, so a family name with accents finds no face
  // of that spelling and is left to the DejaVu Sans score in FindFace.
  for (; *w; w++) s.push_back(*w < 0x80 ? static_cast<char>(*w) : '?');
  return s;
}

// The face file for a family and style among the installed faces; the
// first face of "DejaVu Sans" stands in for families that are not there.
std::string FindFace(const std::string& family, bool bold, bool italic, bool* exact) {
  struct Face {
    std::string file, family;
    bool bold, italic, plain;
  };
  // The folder is read once, at the first request, so fonts installed later are not seen. A folder
  // that cannot be opened leaves an empty list, and the result is then an empty string.
  static std::vector<Face>* faces = [] {
    auto* v = new std::vector<Face>;
    DIR* d = opendir(kFontFolder);
    if (!d) return v;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".ttf") names.push_back(n);
    }
    closedir(d);
    // readdir gives no fixed order. Sorting by file name makes the choice between equal scores
    // repeatable, because the first face with the best score is kept.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      FT_Face f;
      std::string path = std::string(kFontFolder) + "/" + n;
      if (FT_New_Face(Library(), path.c_str(), 0, &f) != 0) continue;
      // A plain style has no other words than these (no light or condensed cut).
      std::string style = f->style_name ? f->style_name : "";
      bool plain = true;
      size_t at = 0;
      while (at < style.size()) {
        size_t end = style.find(' ', at);
        std::string w = style.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (w != "Book" && w != "Regular" && w != "Bold" && w != "Italic" && w != "Oblique" && !w.empty()) plain = false;
        at = end == std::string::npos ? style.size() : end + 1;
      }
      v->push_back({path, f->family_name ? f->family_name : "", (f->style_flags & FT_STYLE_FLAG_BOLD) != 0,
                    (f->style_flags & FT_STYLE_FLAG_ITALIC) != 0, plain});
      FT_Done_Face(f);
    }
    return v;
  }();
  std::string want = Lower(family);
  const Face* best = nullptr;
  int bestScore = -1;
  for (const Face& f : *faces) {
    std::string fam = Lower(f.family);
    // A matching family outweighs style: a request for bold italic DejaVu Serif gives its upright
    // Book face 100 + 0 + 0 + 1 = 101, against 10 + 4 + 2 + 1 = 17 for a bold oblique DejaVu Sans.
    // Other families score 0 and are passed over.
    int score = (fam == want ? 100 : fam == "dejavu sans" ? 10 : 0);
    if (score == 0) continue;
    score += (f.bold == bold ? 4 : 0) + (f.italic == italic ? 2 : 0) + (f.plain ? 1 : 0);
    if (score > bestScore) bestScore = score, best = &f;
  }
  if (!best) return "";
  // Simulations are asked for only where the face lacks the style.
  *exact = best->bold == bold && best->italic == italic;
  return best->file;
}

// sx, sy and angle must be set first. At angle 0 the diagonal holds sx and sy; at 90 degrees the
// diagonal vanishes, m12 is -sx and m21 is sy.
void SetXform(RealFont* r) {
  double c = std::cos(r->angle), s = std::sin(r->angle);
  EXform& x = r->f.xform;
  x.m11 = r->sx * c;
  x.m12 = -r->sx * s;
  x.m21 = r->sy * s;
  x.m22 = r->sy * c;
  x.dx = x.dy = 0;
}

// Halves go towards positive infinity: 2.5 gives 3 and -2.5 gives -2, so the rounding does not
// change direction at zero.
LONG Round(double v) { return static_cast<LONG>(std::floor(v + 0.5)); }

// Device pixels across per device pixel down of one length on paper.
double PixelAspect(ULONG dpiX, ULONG dpiY) { return dpiX && dpiY ? double(dpiX) / dpiY : 1.0; }

// Builds the IFIMETRICS of a FreeType face, with the family, style, face and
// unique names behind it.
void BuildIfi(RealFont* r) {
  FT_Face f = r->face;
  std::u16string family, style;
  for (const char* p = f->family_name ? f->family_name : ""; *p; p++) family.push_back(static_cast<unsigned char>(*p));
  for (const char* p = f->style_name ? f->style_name : ""; *p; p++) style.push_back(static_cast<unsigned char>(*p));
  std::u16string faceName = family + (style == u"Regular" || style.empty() ? u"" : u" " + style);
  size_t off = sizeof(IFIMETRICS);
  size_t famOff = off;
  off += (family.size() + 1) * 2;
  size_t styleOff = off;
  off += (style.size() + 1) * 2;
  size_t faceOff = off;
  off += (faceName.size() + 1) * 2;
  size_t uniqOff = off;
  off += (faceName.size() + 1) * 2;
  off = (off + 3) & ~size_t(3);
  r->ifi.assign(off, 0);
  auto* ifi = reinterpret_cast<IFIMETRICS*>(r->ifi.data());
  auto put = [&](size_t at, const std::u16string& s) {
    std::memcpy(r->ifi.data() + at, s.c_str(), (s.size() + 1) * 2);
  };
  put(famOff, family);
  put(styleOff, style);
  put(faceOff, faceName);
  put(uniqOff, faceName);
  ifi->cjThis = static_cast<ULONG>(off);
  ifi->dpwszFamilyName = static_cast<PTRDIFF>(famOff);
  ifi->dpwszStyleName = static_cast<PTRDIFF>(styleOff);
  ifi->dpwszFaceName = static_cast<PTRDIFF>(faceOff);
  ifi->dpwszUniqueName = static_cast<PTRDIFF>(uniqOff);
  TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  TT_Postscript* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(f, FT_SFNT_POST));
  bool fixed = FT_IS_FIXED_WIDTH(f);
  ifi->jWinCharSet = ANSI_CHARSET;
  ifi->jWinPitchAndFamily = static_cast<BYTE>((fixed ? 1 : 2) | (fixed ? 0x30 : 0x20));
  ifi->usWinWeight = static_cast<USHORT>(os2 ? os2->usWeightClass : (f->style_flags & FT_STYLE_FLAG_BOLD ? 700 : 400));
  ifi->flInfo = FM_INFO_TECH_TRUETYPE | FM_INFO_ARB_XFORMS | FM_INFO_RETURNS_BITMAPS | FM_INFO_1BPP |
                FM_INFO_RIGHT_HANDED | (fixed ? FM_INFO_CONSTANT_WIDTH : 0);
  USHORT sel = 0;
  if (f->style_flags & FT_STYLE_FLAG_ITALIC) sel |= FM_SEL_ITALIC;
  if (f->style_flags & FT_STYLE_FLAG_BOLD) sel |= FM_SEL_BOLD;
  if (!sel) sel = FM_SEL_REGULAR;
  ifi->fsSelection = sel;
  ifi->fwdUnitsPerEm = static_cast<FWORD>(f->units_per_EM);
  ifi->fwdLowestPPEm = 9;
  ifi->fwdWinAscender = static_cast<FWORD>(os2 ? os2->usWinAscent : f->ascender);
  ifi->fwdWinDescender = static_cast<FWORD>(os2 ? os2->usWinDescent : -f->descender);
  ifi->fwdMacAscender = static_cast<FWORD>(f->ascender);
  ifi->fwdMacDescender = static_cast<FWORD>(f->descender);
  // FreeType's height is the distance from line to line, and its descender is negative. Height
  // 2400, ascender 1900 and descender -480 leave a gap of 20.
  ifi->fwdMacLineGap = static_cast<FWORD>(f->height - f->ascender + f->descender);
  ifi->fwdTypoAscender = static_cast<FWORD>(os2 ? os2->sTypoAscender : f->ascender);
  ifi->fwdTypoDescender = static_cast<FWORD>(os2 ? os2->sTypoDescender : f->descender);
  ifi->fwdTypoLineGap = static_cast<FWORD>(os2 ? os2->sTypoLineGap : 0);
  ifi->fwdAveCharWidth = static_cast<FWORD>(os2 ? os2->xAvgCharWidth : f->max_advance_width / 2);
  ifi->fwdMaxCharInc = static_cast<FWORD>(f->max_advance_width);
  ifi->fwdCapHeight = static_cast<FWORD>(os2 ? os2->sCapHeight : 0);
  ifi->fwdXHeight = static_cast<FWORD>(os2 ? os2->sxHeight : 0);
  ifi->fwdSubscriptXSize = static_cast<FWORD>(os2 ? os2->ySubscriptXSize : 0);
  ifi->fwdSubscriptYSize = static_cast<FWORD>(os2 ? os2->ySubscriptYSize : 0);
  ifi->fwdSubscriptXOffset = static_cast<FWORD>(os2 ? os2->ySubscriptXOffset : 0);
  ifi->fwdSubscriptYOffset = static_cast<FWORD>(os2 ? os2->ySubscriptYOffset : 0);
  ifi->fwdSuperscriptXSize = static_cast<FWORD>(os2 ? os2->ySuperscriptXSize : 0);
  ifi->fwdSuperscriptYSize = static_cast<FWORD>(os2 ? os2->ySuperscriptYSize : 0);
  ifi->fwdSuperscriptXOffset = static_cast<FWORD>(os2 ? os2->ySuperscriptXOffset : 0);
  ifi->fwdSuperscriptYOffset = static_cast<FWORD>(os2 ? os2->ySuperscriptYOffset : 0);
  ifi->fwdUnderscoreSize = static_cast<FWORD>(post ? post->underlineThickness : f->underline_thickness);
  ifi->fwdUnderscorePosition = static_cast<FWORD>(post ? post->underlinePosition : f->underline_position);
  ifi->fwdStrikeoutSize = static_cast<FWORD>(os2 ? os2->yStrikeoutSize : ifi->fwdUnderscoreSize);
  ifi->fwdStrikeoutPosition = static_cast<FWORD>(os2 ? os2->yStrikeoutPosition : f->units_per_EM / 4);
  ifi->chFirstChar = 0x20;
  ifi->chLastChar = 0xFF;
  ifi->chDefaultChar = 0x1F;
  ifi->chBreakChar = 0x20;
  FT_UInt gi;
  // gi becomes 0 when the character map is empty or exhausted, which ends the loop. Codes come in
  // rising order, so last ends at the highest one that fits in 16 bits.
  FT_ULong first = FT_Get_First_Char(f, &gi), last = first;
  for (FT_ULong c = first; gi != 0; c = FT_Get_Next_Char(f, c, &gi))
    if (c <= 0xFFFF) last = c;
  ifi->wcFirstChar = static_cast<WCHAR>(first);
  ifi->wcLastChar = static_cast<WCHAR>(last);
  ifi->wcDefaultChar = 0x20;
  ifi->wcBreakChar = 0x20;
  ifi->ptlBaseline = {1, 0};
  ifi->ptlAspect = {300, 300};
  ifi->ptlCaret = {0, 1};
  ifi->rclFontBox = {static_cast<LONG>(f->bbox.xMin), static_cast<LONG>(f->bbox.yMax),
                     static_cast<LONG>(f->bbox.xMax), static_cast<LONG>(f->bbox.yMin)};
  std::memcpy(ifi->achVendId, os2 ? os2->achVendID : reinterpret_cast<const FT_Char*>("none"), 4);
  if (os2) std::memcpy(&ifi->panose, os2->panose, sizeof(PANOSE));
  r->f.pifi = ifi;
}

// Glyph data and 1-bit picture of a TrueType glyph.
GlyphEntry* TrueTypeGlyph(EFont* ef, HGLYPH hg, bool withBits) {
  RealFont* r = reinterpret_cast<RealFont*>(ef);
  auto it = r->glyphs.find(hg);
  // An entry made below carries its bitmap whatever withBits says. This lookup is outside FtLock,
  // so one font must not be used from two threads at once.
  if (it != r->glyphs.end() && (!withBits || it->second.def.pgb)) return &it->second;
  std::lock_guard<std::mutex> g(FtLock());
  // Loading applies the size and rotation that RealizeTrueType set on the face, so outline and
  // advance come out already turned.
  if (FT_Load_Glyph(r->face, hg, FT_LOAD_TARGET_MONO) != 0) return nullptr;
  if (FT_Render_Glyph(r->face->glyph, FT_RENDER_MODE_MONO) != 0) return nullptr;
  FT_GlyphSlot slot = r->face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  GlyphEntry& e = r->glyphs[hg];
  LONG cx = static_cast<LONG>(bm.width), cy = static_cast<LONG>(bm.rows);
  LONG rowBytes = (cx + 7) / 8;
  // At least one byte follows the header, so a blank glyph such as a space still has a valid
  // block.
  e.bits.assign(offsetof(GLYPHBITS, aj) + std::max<size_t>(1, size_t(rowBytes) * size_t(cy)), 0);
  auto* gb = reinterpret_cast<GLYPHBITS*>(e.bits.data());
  gb->ptlOrigin = {slot->bitmap_left, -slot->bitmap_top};
  gb->sizlBitmap = {cx, cy};
  for (LONG y = 0; y < cy; y++)
    std::memcpy(gb->aj + y * rowBytes, bm.buffer + y * bm.pitch, static_cast<size_t>(rowBytes));
  e.def.pgb = gb;
  GLYPHDATA& gd = e.gd;
  gd.gdf.pgb = gb;
  gd.hg = hg;
  // Advances in 26.6 with y up; the engine's are 28.4 with y down.
  LONG ax = static_cast<LONG>(slot->advance.x) / 4, ay = -static_cast<LONG>(slot->advance.y) / 4;
  // Dividing 26.6 by 4 gives 28.4: 10 pixels are 640 there and 160 here. For turned text the
  // advance has both parts, and fxD is their length along the baseline.
  gd.fxD = Round(std::hypot(double(ax), double(ay)));
  gd.fxA = static_cast<FIX>(slot->metrics.horiBearingX / 4);
  gd.fxAB = gd.fxA + static_cast<FIX>(slot->metrics.width / 4);
  // Ink extents count upwards from the baseline in 28.4, whereas rclInk is in whole pixels with y
  // down. With bitmap_top 12 and 15 rows they are 192 and -48, and rclInk spans -12 to 3.
  gd.fxInkTop = slot->bitmap_top * 16;
  gd.fxInkBottom = (slot->bitmap_top - cy) * 16;
  gd.rclInk = {slot->bitmap_left, -slot->bitmap_top, slot->bitmap_left + cx, cy - slot->bitmap_top};
  gd.ptqD.x.u.HighPart = ax;
  gd.ptqD.y.u.HighPart = ay;
  return &e;
}

// Glyph data of a device-font glyph, from the driver (no bits: the printer
// draws it).
GlyphEntry* DeviceGlyph(EFont* ef, HGLYPH hg, bool withBits) {
  RealFont* r = reinterpret_cast<RealFont*>(ef);
  auto it = r->glyphs.find(hg);
  if (it != r->glyphs.end()) return &it->second;
  // The entry stays cached even when the driver has no hook or refuses the query. FontLayout falls
  // back to the average width when fxD is not positive.
  GlyphEntry& e = r->glyphs[hg];
  e.gd.hg = hg;
  auto qfd = r->dev->hooks.Get<PFN_DrvQueryFontData>(INDEX_DrvQueryFontData);
  if (qfd) {
    GLYPHDATA gd{};
    if (qfd(r->dev->dhpdev, &r->f.fo, QFD_GLYPHANDBITMAP, hg, &gd, nullptr, 0) != -1) {
      e.gd = gd;
      e.gd.hg = hg;
      e.gd.gdf.pgb = nullptr;
    }
  }
  (void)withBits;
  return &e;
}

}  // namespace

// Returns a font for the caller to pass to DestroyFont, or null when no face is found or opened.
// The metrics record must come first, since the size is worked out from its cell height.
RealFont* RealizeTrueType(const LOGFONTW& lf, ULONG dpiX, ULONG dpiY) {
  std::unique_ptr<RealFont, void (*)(RealFont*)> r(new RealFont, DestroyFont);
  r->lf = lf;
  bool bold = lf.lfWeight >= 600, italic = lf.lfItalic != 0, exact = false;
  std::string file = FindFace(Narrow(lf.lfFaceName), bold, italic, &exact);
  if (file.empty()) return nullptr;
  {
    std::lock_guard<std::mutex> g(FtLock());
    if (!Library() || FT_New_Face(Library(), file.c_str(), 0, &r->face) != 0) return nullptr;
  }
  FT_Face f = r->face;
  BuildIfi(r.get());
  const IFIMETRICS* ifi = r->f.pifi;
  double upem = f->units_per_EM ? f->units_per_EM : 2048;
  double cell = ifi->fwdWinAscender + ifi->fwdWinDescender;
  // A negative height is the em height, a positive one the cell height from ascent to descent.
  // With 2048 units per em and a cell of 2400, height 150 gives an em of 150 * 2048 / 2400 = 128
  // pixels. Zero asks for 12 points, 50 pixels at 300 dpi.
  if (lf.lfHeight < 0) r->emPx = -lf.lfHeight;
  else if (lf.lfHeight > 0) r->emPx = lf.lfHeight * upem / (cell > 0 ? cell : upem);
  else r->emPx = 12.0 * dpiY / 72.0;
  r->sy = r->emPx / upem;
  r->sx = r->sy * PixelAspect(dpiX, dpiY);
  // An explicit width replaces the horizontal scale alone: width 20 with an average of 1000 units
  // gives 0.02 pixels per unit.
  if (lf.lfWidth > 0 && ifi->fwdAveCharWidth > 0) r->sx = double(lf.lfWidth) / ifi->fwdAveCharWidth;
  // Brings tenths of a degree into 0 to 3599, also for negative input: -900 becomes 2700.
  r->escapement = ((lf.lfEscapement % 3600) + 3600) % 3600;
  r->angle = r->escapement * M_PI / 1800.0;
  SetXform(r.get());
  {
    std::lock_guard<std::mutex> g(FtLock());
    // At 72 dpi a point equals a pixel, so the sizes are pixels in 26.6: an em of 50 pixels is
    // passed as 3200. The rotation is left to the matrix below.
    FT_Set_Char_Size(f, static_cast<FT_F26Dot6>(std::lround(r->sx * upem * 64)),
                     static_cast<FT_F26Dot6>(std::lround(r->emPx * 64)), 72, 72);
    FT_Matrix m;
    double c = std::cos(r->angle), s = std::sin(r->angle);
    m.xx = static_cast<FT_Fixed>(std::lround(c * 65536));
    m.xy = static_cast<FT_Fixed>(std::lround(-s * 65536));
    m.yx = static_cast<FT_Fixed>(std::lround(s * 65536));
    m.yy = static_cast<FT_Fixed>(std::lround(c * 65536));
    FT_Set_Transform(f, &m, nullptr);
  }
  FONTOBJ& fo = r->f.fo;
  fo.iUniq = NextUniq();
  fo.iFace = 0;
  fo.cxMax = static_cast<ULONG>(std::ceil(f->max_advance_width * r->sx));
  fo.flFontType = TRUETYPE_FONTTYPE;
  if (!exact && bold && !(f->style_flags & FT_STYLE_FLAG_BOLD)) fo.flFontType |= FO_SIM_BOLD;
  if (!exact && italic && !(f->style_flags & FT_STYLE_FLAG_ITALIC)) fo.flFontType |= FO_SIM_ITALIC;
  fo.iTTUniq = fo.iUniq;
  fo.iFile = reinterpret_cast<ULONG_PTR>(r->face);
  fo.sizLogResPpi = {static_cast<LONG>(dpiX), static_cast<LONG>(dpiY)};
  fo.ulStyleSize = static_cast<ULONG>(std::lround(r->emPx * 72.0 / dpiY));
  r->f.glyph = &TrueTypeGlyph;
  return r.release();
}

// Follows the sizing rules of RealizeTrueType, but with the driver's metrics, which must not be
// null. A driver without the query hooks still yields a font. dev is kept as a plain pointer, so
// the device must outlive the font.
RealFont* RealizeDeviceFont(EDevice* dev, const DeviceFace& face, const LOGFONTW& lf, ULONG dpiX, ULONG dpiY) {
  std::unique_ptr<RealFont, void (*)(RealFont*)> r(new RealFont, DestroyFont);
  r->device = true;
  r->dev = dev;
  r->dface = face;
  r->lf = lf;
  r->f.pifi = face.pifi;
  const IFIMETRICS* ifi = face.pifi;
  double upem = ifi->fwdUnitsPerEm > 0 ? ifi->fwdUnitsPerEm : 1000;
  double cell = ifi->fwdWinAscender + ifi->fwdWinDescender;
  if (lf.lfHeight < 0) r->emPx = -lf.lfHeight;
  else if (lf.lfHeight > 0) r->emPx = lf.lfHeight * upem / (cell > 0 ? cell : upem);
  else r->emPx = 12.0 * dpiY / 72.0;
  r->sy = r->emPx / upem;
  r->sx = r->sy * PixelAspect(dpiX, dpiY);
  if (lf.lfWidth > 0 && ifi->fwdAveCharWidth > 0) r->sx = double(lf.lfWidth) / ifi->fwdAveCharWidth;
  r->escapement = ((lf.lfEscapement % 3600) + 3600) % 3600;
  r->angle = r->escapement * M_PI / 1800.0;
  SetXform(r.get());
  FONTOBJ& fo = r->f.fo;
  fo.iUniq = NextUniq();
  fo.iFace = face.iFace;
  fo.cxMax = static_cast<ULONG>(std::ceil(ifi->fwdMaxCharInc * r->sx));
  fo.flFontType = DEVICE_FONTTYPE;
  if (lf.lfWeight >= 600 && !(ifi->fsSelection & FM_SEL_BOLD)) fo.flFontType |= FO_SIM_BOLD;
  if (lf.lfItalic && !(ifi->fsSelection & FM_SEL_ITALIC)) fo.flFontType |= FO_SIM_ITALIC;
  fo.sizLogResPpi = {static_cast<LONG>(dpiX), static_cast<LONG>(dpiY)};
  fo.ulStyleSize = static_cast<ULONG>(std::lround(r->emPx * 72.0 / dpiY));
  r->f.glyph = &DeviceGlyph;
  // The driver's glyph set maps characters to its glyph handles.
  if (auto tree = dev->hooks.Get<PFN_DrvQueryFontTree>(INDEX_DrvQueryFontTree)) {
    // A null result means no mapping, and FontLayout then uses the characters themselves as glyph
    // handles.
    ULONG_PTR id = 0;
    r->glyphSet = static_cast<FD_GLYPHSET*>(tree(dev->dhpdev, 0, face.iFace, QFT_GLYPHSET, &id));
  }
  // The device metrics of the realisation, as the engine asks for them.
  if (auto qfd = dev->hooks.Get<PFN_DrvQueryFontData>(INDEX_DrvQueryFontData)) {
    FD_DEVICEMETRICS dm{};
    if (qfd(dev->dhpdev, &fo, QFD_MAXEXTENTS, HGLYPH_INVALID, nullptr, &dm, sizeof dm) > 0 && dm.cxMax)
      fo.cxMax = dm.cxMax;
  }
  return r.release();
}

void DestroyFont(RealFont* r) {
  if (!r) return;
  if (r->face) {
    std::lock_guard<std::mutex> g(FtLock());
    FT_Done_Face(r->face);
  }
  delete r;
}

EFont* FontObject(RealFont* r) { return &r->f; }
bool IsDeviceFont(RealFont* r) { return r->device; }

// Fills run with one glyph handle and one 28.4 advance per UTF-16 unit, so both lists have count
// entries on success. After a false return they may be partly filled.
bool FontLayout(RealFont* r, const char16_t* text, int count, FontRun* run) {
  run->glyphs.clear();
  run->advances28_4.clear();
  if (!r->device) {
    for (int i = 0; i < count; i++) {
      FT_UInt gi;
      {
        // Released before TrueTypeGlyph is called, which takes the same mutex.
        std::lock_guard<std::mutex> g(FtLock());
        gi = FT_Get_Char_Index(r->face, text[i]);
      }
      run->glyphs.push_back(gi);
      GlyphEntry* e = TrueTypeGlyph(&r->f, gi, false);
      if (!e) return false;
      run->advances28_4.push_back(e->gd.fxD);
    }
    return true;
  }
  for (int i = 0; i < count; i++) {
    HGLYPH hg = HGLYPH_INVALID;
    if (r->glyphSet) {
      const FD_GLYPHSET* gs = r->glyphSet;
      for (ULONG k = 0; k < gs->cRuns; k++) {
        const WCRUN& run1 = gs->awcrun[k];
        // A run covers cGlyphs characters from wcLow: 0x20 with 95 glyphs ends at 0x7E. Without a
        // handle table the character code itself is the handle.
        if (text[i] >= run1.wcLow && text[i] < run1.wcLow + run1.cGlyphs) {
          hg = run1.phg ? run1.phg[text[i] - run1.wcLow] : text[i];
          break;
        }
      }
    } else {
      hg = text[i];
    }
    if (hg == HGLYPH_INVALID) hg = r->f.pifi->wcDefaultChar;
    run->glyphs.push_back(hg);
  }
  std::vector<USHORT> widths(run->glyphs.size(), 0);
  bool have = false;
  if (auto aw = r->dev->hooks.Get<PFN_DrvQueryAdvanceWidths>(INDEX_DrvQueryAdvanceWidths))
    have = !run->glyphs.empty() &&
           aw(r->dev->dhpdev, &r->f.fo, QAW_GETWIDTHS, run->glyphs.data(), widths.data(), ULONG(widths.size()));
  for (size_t i = 0; i < run->glyphs.size(); i++) {
    LONG w = have ? widths[i] : 0;
    if (!have) {
      GlyphEntry* e = DeviceGlyph(&r->f, run->glyphs[i], false);
      w = e ? e->gd.fxD : 0;
      // A zero width would stack glyphs on one spot, so the average character width stands in: 600
      // units at sx 0.05 give 30 pixels, 480 in 28.4.
      if (w <= 0) w = Round(r->f.pifi->fwdAveCharWidth * r->sx * 16);
    }
    run->advances28_4.push_back(w);
  }
  return true;
}

FontBox FontMetricsOf(RealFont* r) {
  const IFIMETRICS* ifi = r->f.pifi;
  FontBox b{};
  b.ascent = Round(ifi->fwdWinAscender * r->sy);
  b.descent = Round(ifi->fwdWinDescender * r->sy);
  b.ulPos = Round(-ifi->fwdUnderscorePosition * r->sy);  // below the baseline: positive
  // A bar thinner than half a pixel would round to nothing, so one pixel is the least.
  b.ulSize = std::max<LONG>(1, Round(ifi->fwdUnderscoreSize * r->sy));
  b.soPos = Round(ifi->fwdStrikeoutPosition * r->sy);    // above the baseline: positive
  b.soSize = std::max<LONG>(1, Round(ifi->fwdStrikeoutSize * r->sy));
  b.escapement = r->escapement;
  return b;
}

}  // namespace kv::engine
