// Fonts and text of user-mode drawing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/gdi/gdi_internal.h"

using namespace kv;
using namespace kv::gdi;

namespace kv::gdi {
// Turns font handles and strings into metrics, extents and drawn text. The ANSI and wide entry
// points widen their strings to one element per character and share the same drawing and measuring
// helpers. Creating a font only stores its description; the face file is looked up and opened when
// a call first needs it, and the result, success or failure, stays in the font object. Calls that
// use such a cached face hold one global lock from before the face is fetched until they finish.
// Text for a printer context is handed to the printer object before any face is touched.
raster::DrawContext Context(Dc* d, raster::Region* clip);
}

namespace {

// The installed families that fonts are drawn with; every face name maps
// onto one of them.
const char* const kFamilies[] = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"};

bool Contains(const std::string& s, const char* part) {
  std::string a = s, b = part;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 are where char is signed.
  for (auto& c : a) c = (char)tolower((unsigned char)c);
  for (auto& c : b) c = (char)tolower((unsigned char)c);
  return a.find(b) != std::string::npos;
}

// The order of the tests decides: an exact family name wins, then fixed-pitch hints, then serif
// hints, and the rest becomes Sans. "Courier New" gives Sans Mono and "Times New Roman" gives
// Serif, provided the pitch bits do not ask for a fixed pitch.
std::string FamilyFor(const LOGFONTA& lf) {
  // strnlen bounds the read, since a name that fills the whole array has no terminator.
  std::string face(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
  for (const char* f : kFamilies)
    if (strcasecmp(face.c_str(), f) == 0) return f;
  if (Contains(face, "mono") || Contains(face, "courier") || Contains(face, "fixed") ||
      (lf.lfPitchAndFamily & 3) == FIXED_PITCH)
    return "DejaVu Sans Mono";
  // The "sans" exclusion keeps a name like "MS Sans Serif" from counting as a serif face on the
  // strength of its last word.
  if ((Contains(face, "serif") && !Contains(face, "sans")) || Contains(face, "times") || Contains(face, "roman") ||
      Contains(face, "mincho") || Contains(face, "century") || (lf.lfPitchAndFamily & 0xF0) == FF_ROMAN)
    return "DejaVu Serif";
  return "DejaVu Sans";
}

// Gives nullptr for a handle that is unknown or belongs to another kind of object, which lets
// DcFace fall back to the stock font.
FontObj* FontOf(HGDIOBJ h) {
  auto o = Find(h);
  return o && o->type == Object::kFont ? static_cast<FontObj*>(o.get()) : nullptr;
}

// Opens the face of a font at its size and escapement (once).
raster::FontFace* FaceOf(FontObj* f) {
  // A failed attempt is remembered too, so a font that cannot be opened does not search the disk
  // again on each call.
  if (f->opened) return f->failed ? nullptr : f->face.get();
  f->opened = true;
  // Failure is assumed up front so that each early return below leaves it recorded; only the last
  // step clears it.
  f->failed = true;
  std::string file;
  int index = 0;
  int weight = f->lf.lfWeight ? f->lf.lfWeight : FW_NORMAL;
  // If the mapped family is not found, DejaVu Sans is tried with the same weight and slant before
  // giving up.
  if (!raster::FindFont(FamilyFor(f->lf), weight, f->lf.lfItalic != 0, file, index) &&
      !raster::FindFont("DejaVu Sans", weight, f->lf.lfItalic != 0, file, index))
    return nullptr;
  f->face = std::make_unique<raster::FontFace>();
  if (!f->face->Open(file, index)) return nullptr;
  // Height 0 is the default size; positive heights are cell heights,
  // negative ones character (em) heights.
  double h = f->lf.lfHeight == 0 ? 16 : f->lf.lfHeight;
  if (!f->face->SetSize(h, std::abs(f->lf.lfWidth), f->lf.lfEscapement)) return nullptr;
  f->failed = false;
  return f->face.get();
}

// Font objects (the stock fonts above all) are shared by every thread, and
// a face and its glyph cache serve one caller at a time.
std::recursive_mutex& FaceLock() {
  // Recursive, so a thread that already holds the lock can enter another text call without
  // blocking on itself.
  static std::recursive_mutex lock;
  return lock;
}

// The caller must hold FaceLock, because FaceOf may open the face and change the shared font
// object. The font is stored in fo even when the result is nullptr, so check the result before
// using either.
raster::FontFace* DcFace(Dc* d, FontObj** fo) {
  FontObj* f = FontOf(d->font);
  if (!f) f = FontOf(Stock(SYSTEM_FONT));
  *fo = f;
  return f ? FaceOf(f) : nullptr;
}

// Yields exactly one glyph per element of the text, which keeps glyph i in step with dx[i].
std::vector<uint32_t> Glyphs(raster::FontFace* face, const std::u32string& text) {
  std::vector<uint32_t> g;
  for (char32_t c : text) g.push_back(face->GlyphIndex(c));
  return g;
}

std::u32string FromAnsi(LPCSTR s, int n) {
  std::u32string r;
  if (!s) return r;
  if (n < 0) n = (int)strlen(s);
  // Without the unsigned cast, byte 0xE9 would be sign-extended to 0xFFFFFFE9 where char is
  // signed, instead of becoming U+00E9.
  for (int i = 0; i < n; ++i) r.push_back((unsigned char)s[i]);
  return r;
}

std::u32string FromWide(LPCWSTR s, int n) {
  std::u32string r;
  if (!s) return r;
  // A negative count means the text runs up to its terminator.
  if (n < 0) {
    n = 0;
    while (s[n]) ++n;
  }
  for (int i = 0; i < n; ++i) r.push_back(s[i]);
  return r;
}

// Length of the run along its baseline.
double RunLength(raster::FontFace* face, const std::vector<uint32_t>& glyphs, const INT* dx) {
  double len = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    // Caller-given spacing replaces the font's own advances: a dx of 10, 12, 8 makes a run of 30
    // whatever the glyphs are. It needs one entry per glyph.
    if (dx) {
      len += dx[i];
      continue;
    }
    double ax = 0, ay = 0;
    face->Advance(glyphs[i], ax, ay);
    // The advance is a vector that may be turned by the escapement, so its length is what counts:
    // (3, 4) adds 5.
    len += std::hypot(ax, ay);
  }
  return len;
}

void Metrics(FontObj* f, raster::FontFace* face, TEXTMETRICA* tm) {
  memset(tm, 0, sizeof *tm);
  raster::FontMetrics m = face->Metrics();
  tm->tmAscent = (LONG)std::lround(m.ascent);
  tm->tmDescent = (LONG)std::lround(m.descent);
  // Summed from the rounded parts so that height equals ascent plus descent exactly: 14.4 and 3.4
  // give 14 + 3 = 17, where rounding the sum would give 18.
  tm->tmHeight = tm->tmAscent + tm->tmDescent;
  tm->tmInternalLeading = (LONG)std::lround(m.internalLeading);
  tm->tmExternalLeading = (LONG)std::lround(m.externalLeading);
  tm->tmAveCharWidth = (LONG)std::lround(m.averageWidth);
  tm->tmMaxCharWidth = (LONG)std::lround(m.maxAdvance);
  tm->tmWeight = f->lf.lfWeight ? f->lf.lfWeight : FW_NORMAL;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 32;
  tm->tmLastChar = 255;
  tm->tmDefaultChar = '?';
  tm->tmBreakChar = ' ';
  tm->tmItalic = f->lf.lfItalic ? 1 : 0;
  tm->tmUnderlined = f->lf.lfUnderline ? 1 : 0;
  tm->tmStruckOut = f->lf.lfStrikeOut ? 1 : 0;
  // Pitch and family follow the family the font maps onto, not the name asked for, so "Courier
  // New" reports FF_MODERN with the pitch bit clear.
  bool mono = FamilyFor(f->lf) == "DejaVu Sans Mono";
  // The pitch bit is set for variable-pitch fonts, as the system reports it.
  tm->tmPitchAndFamily = (BYTE)(TMPF_TRUETYPE | TMPF_VECTOR | (mono ? 0 : TMPF_FIXED_PITCH) |
                                (mono ? FF_MODERN : FamilyFor(f->lf) == "DejaVu Serif" ? FF_ROMAN : FF_SWISS));
  tm->tmCharSet = f->lf.lfCharSet;
}

BOOL Draw(HDC hdc, int x, int y, UINT options, const RECT* rect, const std::u32string& text, const INT* dx) {
  std::lock_guard<std::recursive_mutex> hold(FaceLock());
  Dc* d = DcOf(hdc);
  if (d && d->printer) {
    std::u16string w;
    // A character beyond 16 bits becomes a single '?' rather than a surrogate pair, so the count
    // stays the same and dx still lines up.
    for (char32_t c : text) w.push_back(c < 0x10000 ? (char16_t)c : u'?');
    return d->printer->ExtTextOut(x, y, options, rect, w.c_str(), (int)w.size(), dx);
  }
  const raster::BitmapView* v = d ? d->View() : nullptr;
  if (!v) return FALSE;
  FontObj* fo;
  raster::FontFace* face = DcFace(d, &fo);
  if (!face) return FALSE;
  raster::Region clip;
  raster::DrawContext ctx = Context(d, &clip);
  if (rect && (options & ETO_CLIPPED)) {
    // The rectangle is in the context's coordinates and must be moved by its origin: with origin
    // (100, 50), 0,0,20,10 becomes 100,50,120,60.
    RECT r{rect->left + d->origin.x, rect->top + d->origin.y, rect->right + d->origin.x, rect->bottom + d->origin.y};
    clip.Intersect(r);
  }
  // Painted before the glyphs so that it lies under them, and also when the text is empty.
  if (rect && (options & ETO_OPAQUE)) {
    RECT r{rect->left + d->origin.x, rect->top + d->origin.y, rect->right + d->origin.x, rect->bottom + d->origin.y};
    raster::DrawContext plain = ctx;
    raster::PatBlt(*v, r, raster::Brush::SolidColor(d->attrs.bkColor), raster::kPatCopy, plain);
  }
  // With TA_UPDATECP the x and y passed in are ignored and the current position is the reference
  // point.
  if (d->attrs.align & TA_UPDATECP) {
    x = d->attrs.cur.x;
    y = d->attrs.cur.y;
  }
  std::vector<uint32_t> glyphs = Glyphs(face, text);
  raster::FontMetrics m = face->Metrics();
  double len = RunLength(face, glyphs, dx);
  // The baseline turns counter-clockwise by the escapement.
  double a = fo->lf.lfEscapement * M_PI / 1800.0;
  // The escapement is in tenths of a degree and y grows downwards, hence the minus. At 900 the
  // baseline runs along (0, -1), straight up, and the text's bottom faces (1, 0), to the right.
  double ux = std::cos(a), uy = -std::sin(a);  // along the baseline
  double nx = std::sin(a), ny = std::cos(a);   // towards the text's bottom
  double px = x + d->origin.x, py = y + d->origin.y;
  // TA_CENTER contains the bit of TA_RIGHT, so the field is masked and compared as a whole;
  // testing single bits would confuse the two. A run of 60 shifts by -60 for right and -30 for
  // centre.
  UINT h = d->attrs.align & TA_CENTER;
  double shift = h == TA_RIGHT ? -len : h == TA_CENTER ? -len / 2 : 0;
  px += ux * shift;
  py += uy * shift;
  UINT vert = d->attrs.align & TA_BASELINE;
  // Moves from the reference point to the baseline. With y = 100, ascent 15 and descent 4, top
  // alignment puts the baseline at 115 and bottom alignment at 96.
  double down = vert == TA_BASELINE ? 0 : vert == TA_BOTTOM ? -m.descent : m.ascent;
  double bx = px + nx * down, by = py + ny * down;
  if (d->attrs.bkMode == OPAQUE && !(options & ETO_OPAQUE) && !glyphs.empty()) {
    // The text's cell is painted in the background colour first.
    double top = -m.ascent, bottom = m.descent;
    raster::PointD box[4] = {{bx + nx * top, by + ny * top},
                             {bx + nx * top + ux * len, by + ny * top + uy * len},
                             {bx + nx * bottom + ux * len, by + ny * bottom + uy * len},
                             {bx + nx * bottom, by + ny * bottom}};
    // A polygon rather than a RECT, because the cell is turned along with the baseline.
    raster::Path cell;
    cell.AddPolygon(box, 4);
    raster::FillPath(*v, cell, raster::FillMode::Winding, raster::Brush::SolidColor(d->attrs.bkColor), raster::kPatCopy,
                     ctx);
  }
  std::vector<double> extra;
  if (dx) {
    for (size_t i = 0; i < glyphs.size(); ++i) {
      double ax = 0, ay = 0;
      face->Advance(glyphs[i], ax, ay);
      // DrawGlyphRun takes corrections to the natural advance, not absolute widths: a dx of 12 for
      // a glyph 9.5 wide gives 2.5, and a negative value tightens the run.
      extra.push_back(dx[i] - std::hypot(ax, ay));
    }
  }
  // Colour targets blend the grey glyph edges; indexed ones (1-bit masks)
  // get bi-level glyphs.
  raster::GlyphMode mode = raster::IsIndexed(v->format) ? raster::GlyphMode::Mono : raster::GlyphMode::Gray;
  // Empty text counts as success without a drawing call, so a call made only to fill the opaque
  // rectangle returns TRUE.
  bool ok = glyphs.empty() || raster::DrawGlyphRun(*v, *face, glyphs.data(), glyphs.size(), bx, by, d->attrs.textColor,
                                                   raster::kSrcCopy, mode, ctx, dx ? extra.data() : nullptr);
  // Draws a line parallel to the baseline, with positive offsets below it. Thickness grows with
  // the em size but is at least one pixel: an em of 28 gives 2, an em of 10 gives 1.
  auto line = [&](double offset) {
    double thick = std::max(1.0, std::round(m.emPixels / 14));
    raster::Path p;
    p.MoveTo(bx + nx * offset, by + ny * offset);
    p.LineTo(bx + nx * offset + ux * len, by + ny * offset + uy * len);
    raster::Pen pen;
    pen.geometric = thick > 1;
    pen.width = thick;
    pen.cap = raster::EndCap::Flat;
    raster::StrokePath(*v, p, pen, raster::Brush::SolidColor(d->attrs.textColor), raster::kPatCopy, ctx);
  };
  if (fo->lf.lfUnderline) line(std::max(1.0, m.descent / 2));
  if (fo->lf.lfStrikeOut) line(-m.ascent / 3);
  if (d->attrs.align & TA_UPDATECP) {
    // Uses x without the origin, since the current position is kept in the context's coordinates.
    // An unturned run of 42.6 moves it 43 to the right.
    d->attrs.cur.x = x + (LONG)std::lround(ux * len);
    d->attrs.cur.y = y + (LONG)std::lround(uy * len);
  }
  return ok;
}

// The width is measured along the baseline even for turned text. Empty text gives width 0 but
// still the full line height.
BOOL Extent(HDC hdc, const std::u32string& text, LPSIZE size) {
  std::lock_guard<std::recursive_mutex> hold(FaceLock());
  Dc* d = DcOf(hdc);
  if (!d || !size) return FALSE;
  FontObj* fo;
  raster::FontFace* face = DcFace(d, &fo);
  if (!face) return FALSE;
  TEXTMETRICA tm;
  Metrics(fo, face, &tm);
  size->cx = (LONG)std::lround(RunLength(face, Glyphs(face, text), nullptr));
  size->cy = tm.tmHeight;
  return TRUE;
}

}  // namespace

KVAPI HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lf) {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = std::make_shared<FontObj>();
  f->lf = *lf;
  // Forces a terminator, which GetTextFaceA relies on when it reads the stored name as a C string.
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  return (HFONT)Add(f);
}

KVAPI HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LOGFONTA a;
  // The two structures have the same layout up to the face name, so all the fields before it are
  // copied as one block.
  memcpy(&a, lf, offsetof(LOGFONTA, lfFaceName));
  // Characters that do not fit in a byte become '?', so a name made up of them matches no family
  // and the pitch and family bits decide.
  for (int i = 0; i < LF_FACESIZE; ++i) a.lfFaceName[i] = lf->lfFaceName[i] < 256 ? (char)lf->lfFaceName[i] : '?';
  a.lfFaceName[LF_FACESIZE - 1] = 0;
  return CreateFontIndirectA(&a);
}

KVAPI BOOL WINAPI GetTextMetricsA(HDC hdc, LPTEXTMETRICA tm) {
  std::lock_guard<std::recursive_mutex> hold(FaceLock());
  Dc* d = DcOf(hdc);
  if (!d || !tm) return FALSE;
  FontObj* fo;
  raster::FontFace* face = DcFace(d, &fo);
  if (!face) return FALSE;
  Metrics(fo, face, tm);
  return TRUE;
}

KVAPI BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR s, int c, LPSIZE size) {
  // A negative count is taken as empty text here; it does not reach FromAnsi as a request to look
  // for the terminator.
  return Extent(hdc, FromAnsi(s, std::max(0, c)), size);
}

KVAPI BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR s, int c, LPSIZE size) {
  return Extent(hdc, FromWide(s, std::max(0, c)), size);
}

// Reports the name the font was created with, or the mapped family if that was empty. A null
// buffer asks for the size with the terminator, otherwise the result excludes it: for "DejaVu
// Sans", null gives 12, and a buffer of 5 receives "Deja" and gives 4.
KVAPI int WINAPI GetTextFaceA(HDC hdc, int c, LPSTR name) {
  Dc* d = DcOf(hdc);
  if (!d) return 0;
  FontObj* f = FontOf(d->font);
  if (!f) return 0;
  std::string face = f->lf.lfFaceName[0] ? std::string(f->lf.lfFaceName) : FamilyFor(f->lf);
  if (!name) return (int)face.size() + 1;
  if (c <= 0) return 0;
  size_t n = std::min((size_t)c - 1, face.size());
  memcpy(name, face.data(), n);
  name[n] = 0;
  return (int)n;
}

KVAPI BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR s, int c) {
  return Draw(hdc, x, y, 0, nullptr, FromAnsi(s, std::max(0, c)), nullptr);
}

KVAPI BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR s, int c) {
  return Draw(hdc, x, y, 0, nullptr, FromWide(s, std::max(0, c)), nullptr);
}

KVAPI BOOL WINAPI ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rc, LPCSTR s, UINT c, const INT* dx) {
  // A count of 0xFFFFFFFF turns into -1 in the cast, which makes the conversion read up to the
  // terminator.
  return Draw(hdc, x, y, options, rc, FromAnsi(s, (int)c), dx);
}

KVAPI BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rc, LPCWSTR s, UINT c,
                              const INT* dx) {
  return Draw(hdc, x, y, options, rc, FromWide(s, (int)c), dx);
}

// With no family given, reports the first usable style of each family; with one given, each usable
// style of it. Returns the callback's last value, or 1 if nothing was reported.
KVAPI int WINAPI EnumFontFamiliesA(HDC hdc, LPCSTR family, FONTENUMPROCA proc, LPARAM lp) {
  if (!DcOf(hdc) || !proc) return 0;
  int last = 1;
  struct Style {
    int weight;
    bool italic;
    const char* name;
  };
  static const Style styles[] = {{FW_NORMAL, false, "Regular"}, {FW_BOLD, false, "Bold"},
                                 {FW_NORMAL, true, "Italic"}, {FW_BOLD, true, "Bold Italic"}};
  for (const char* f : kFamilies) {
    if (family && strcasecmp(family, f) != 0) continue;
    for (const Style& st : styles) {
      std::string file;
      int index;
      if (!raster::FindFont(f, st.weight, st.italic, file, index)) continue;
      raster::FontFace face;
      // The opened file must carry the family name asked for, so a substitute found by the lookup
      // is not listed under the wrong name.
      if (!face.Open(file, index) || face.FamilyName() != f || !face.SetSize(16)) continue;
      ENUMLOGFONTA elf{};
      LOGFONTA& lf = elf.elfLogFont;
      lf.lfHeight = 16;
      lf.lfWeight = st.weight;
      lf.lfItalic = st.italic;
      lf.lfCharSet = ANSI_CHARSET;
      lf.lfOutPrecision = OUT_STROKE_PRECIS;
      lf.lfClipPrecision = CLIP_STROKE_PRECIS;
      lf.lfQuality = DRAFT_QUALITY;
      strncpy(lf.lfFaceName, f, LF_FACESIZE - 1);
      snprintf((char*)elf.elfFullName, sizeof elf.elfFullName, "%s %s", f, st.name);
      snprintf((char*)elf.elfStyle, sizeof elf.elfStyle, "%s", st.name);
      // A temporary font object carries the description to Metrics; neither it nor the local face
      // touches the cached ones.
      FontObj fo;
      fo.lf = lf;
      NEWTEXTMETRICA ntm{};
      Metrics(&fo, &face, &ntm.tm);
      // Only the family bits come from the metrics. The low pitch bit has the opposite sense
      // there, set for variable pitch, so the pitch is chosen anew.
      lf.lfPitchAndFamily = (BYTE)((strstr(f, "Mono") ? FIXED_PITCH : VARIABLE_PITCH) | (ntm.tm.tmPitchAndFamily & 0xF0));
      ntm.ntmSizeEM = 2048;
      ntm.ntmCellHeight = (UINT)ntm.tm.tmHeight;
      ntm.ntmAvgWidth = (UINT)ntm.tm.tmAveCharWidth;
      last = proc(&lf, &ntm.tm, TRUETYPE_FONTTYPE, lp);
      // A zero from the callback ends the whole enumeration, not just the current family.
      if (!last) return 0;
      if (!family) break;  // one entry per family
    }
  }
  return last;
}
