// Engine-side objects behind the records handed to drivers. Each record is
// the first member of its engine object, so a driver's pointer leads back to
// the object that owns it.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/engine/kvengine.h"

namespace kv::engine {

// Live objects of one kind, so that a bad handle is refused, not followed.
class Registry {
 public:
  void Add(const void* p) {
    std::lock_guard<std::mutex> g(m_);
    s_.insert(p);
  }
  void Remove(const void* p) {
    std::lock_guard<std::mutex> g(m_);
    s_.erase(p);
  }
  bool Has(const void* p) {
    std::lock_guard<std::mutex> g(m_);
    return p && s_.count(p);
  }

 private:
  std::mutex m_;
  std::unordered_set<const void*> s_;
};

// ---------------------------------------------------------------------------
// Floating point and transforms.

inline double GetF(const FLOATOBJ* f) {
  double d;
  std::memcpy(&d, f, sizeof d);
  return d;
}
inline void SetF(FLOATOBJ* f, double d) { std::memcpy(f, &d, sizeof d); }
static_assert(sizeof(FLOATOBJ) == sizeof(double));

struct KV_EXPORT EXform {
  XFORMOBJ xo{};
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  // x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy
  void Apply(double x, double y, double* ox, double* oy) const {
    *ox = m11 * x + m21 * y + dx;
    *oy = m12 * x + m22 * y + dy;
  }
  static EXform* From(XFORMOBJ* p) { return reinterpret_cast<EXform*>(p); }
};

// ---------------------------------------------------------------------------
// Palettes and colour translation.

struct KV_EXPORT EPalette {
  ULONG mode = PAL_BGR;
  std::vector<ULONG> colors;  // indexed palettes: red in the low byte, then green, blue
  ULONG maskR = 0, maskG = 0, maskB = 0;

  // Colour in this palette's form from red, green and blue.
  ULONG FromRgb(BYTE r, BYTE g, BYTE b) const;
  // Red, green and blue of a colour in this palette's form.
  void ToRgb(ULONG c, BYTE* r, BYTE* g, BYTE* b) const;
};

KV_EXPORT EPalette* PaletteFromHandle(HPALETTE h);  // null for a bad handle

struct KV_EXPORT EXlate {
  XLATEOBJ xo{};
  EPalette src, dst;
  std::vector<ULONG> table;  // for indexed sources
  ULONG Xlate(ULONG c) const;
  static EXlate* From(XLATEOBJ* p) { return reinterpret_cast<EXlate*>(p); }
  // Builds the translation from src to dst.
  void Build();
};

// ---------------------------------------------------------------------------
// Surfaces.

struct EDevice;

struct KV_EXPORT ESurface {
  SURFOBJ so{};
  std::unique_ptr<BYTE[]> owned;  // engine-allocated bits
  FLONG hooks = 0;
  EDevice* device = nullptr;
  ULONG magic = 0x53555246;  // 'SURF'
  static ESurface* From(SURFOBJ* p) { return reinterpret_cast<ESurface*>(p); }
};

KV_EXPORT ESurface* SurfaceFromHandle(HSURF h);  // null for a bad handle
KV_EXPORT ULONG BitsPerPixel(ULONG iBitmapFormat);
// Bytes per row of a DWORD-aligned bitmap of the format.
KV_EXPORT LONG StrideFor(ULONG iBitmapFormat, LONG width);

// ---------------------------------------------------------------------------
// The device (the engine's PDEV): what the engine keeps of one printer device.

struct DriverHooks {
  PFN fn[INDEX_LAST + 1] = {};
  template <typename T>
  T Get(ULONG i) const {
    return i <= INDEX_LAST ? reinterpret_cast<T>(fn[i]) : nullptr;
  }
};

struct KV_EXPORT EDevice {
  ULONG magic = 0x50444556;  // 'PDEV'
  DriverHooks hooks;
  DHPDEV dhpdev = nullptr;
  GDIINFO gdiinfo{};
  DEVINFO devinfo{};
  HSURF hsurf = nullptr;
  HANDLE hPrinter = nullptr;
  std::u16string driverPath;    // full Windows path of the driver file
  std::u16string dataFilePath;  // full Windows path of the printer data file
  std::u16string printerName;
};

KV_EXPORT EDevice* DeviceFromHandle(HDEV h);
KV_EXPORT void RegisterDevice(EDevice* d);
KV_EXPORT void UnregisterDevice(EDevice* d);

// ---------------------------------------------------------------------------
// Paths.

struct PathRun {
  FLONG flags;
  std::vector<POINTFIX> pts;
};

struct KV_EXPORT EPath {
  PATHOBJ po{};
  std::vector<PathRun> runs;
  size_t cursor = 0;
  ULONG magic = 0x50415448;  // 'PATH'
  bool engineOwned = false;  // deleted with EngDeletePath
  static EPath* From(PATHOBJ* p) { return reinterpret_cast<EPath*>(p); }
};

// Builds a path figure by figure: the first run of a figure holds its start
// point; each further run a run of lines or of Bezier segments.
class KV_EXPORT PathBuilder {
 public:
  void MoveTo(POINTFIX p);
  void LineTo(POINTFIX p);
  void BezierTo(POINTFIX c1, POINTFIX c2, POINTFIX e);
  void CloseFigure();
  bool HasCurrent() const { return open_; }
  POINTFIX Current() const { return cur_; }
  // Fills the path (its runs, flags and curve count).
  void Finish(EPath* path);
  // Adds the figures of another path; its current point becomes this one's.
  void Append(const PathBuilder& other);
  // Replaces every Bezier segment by 16 lines along the curve.
  void FlattenBeziers();

  struct Seg {
    bool bezier;
    std::vector<POINTFIX> pts;  // 1 point for a line, 3 for a Bezier
  };
  struct Figure {
    POINTFIX start;
    std::vector<Seg> segs;
    bool closed = false;
  };
  const std::vector<Figure>& Figures() const { return figs_; }

 private:
  std::vector<Figure> figs_;
  bool open_ = false;
  POINTFIX cur_{};
};

KV_EXPORT void PathBounds(const EPath& p, RECTFX* r);

// ---------------------------------------------------------------------------
// Clipping.

struct KV_EXPORT EClip {
  CLIPOBJ co{};
  std::vector<RECTL> rects;  // in bands: top to bottom, left to right
  std::vector<RECTL> enumRects;
  size_t cursor = 0;
  static EClip* From(CLIPOBJ* p) { return reinterpret_cast<EClip*>(p); }
};

// ---------------------------------------------------------------------------
// Brushes.

struct KV_EXPORT EBrush {
  BRUSHOBJ bo{};
  int kind = 0;  // 0 solid, 1 hatch, 2 pattern, 3 null
  COLORREF color = 0;
  COLORREF bkColor = 0xFFFFFF;
  ULONG iHatch = 0;
  ESurface* pattern = nullptr;  // hatch or pattern bits
  EXlate patXlate;              // pattern to device
  ESurface* target = nullptr;
  PVOID rbrushMem = nullptr;    // realised brush memory (pool), owned here
  static EBrush* From(BRUSHOBJ* p) { return reinterpret_cast<EBrush*>(p); }
  ~EBrush();
};

// Realises the brush through the driver when it has no realisation yet.
KV_EXPORT PVOID RealizeBrush(EBrush* b);

// ---------------------------------------------------------------------------
// Fonts and strings.

struct GlyphEntry {
  GLYPHDATA gd{};
  GLYPHDEF def{};
  std::vector<BYTE> bits;  // a GLYPHBITS record
};

struct EFontImpl;  // FreeType or device font data

struct KV_EXPORT EFont {
  FONTOBJ fo{};
  EXform xform;
  IFIMETRICS* pifi = nullptr;
  EFontImpl* impl = nullptr;
  // Produces the glyph data of a glyph (with its bits when asked); null when
  // the font cannot.
  GlyphEntry* (*glyph)(EFont*, HGLYPH, bool withBits) = nullptr;
  static EFont* From(FONTOBJ* p) { return reinterpret_cast<EFont*>(p); }
};


struct KV_EXPORT EStr {
  STROBJ so{};
  std::vector<GLYPHPOS> gp;
  std::vector<std::u16string::value_type> text;
  size_t cursor = 0;
  ULONG batch = 0;  // glyphs per enumeration batch
  EFont* font = nullptr;
  static EStr* From(STROBJ* p) { return reinterpret_cast<EStr*>(p); }
};

// Pool allocation that the engine makes for itself (counted under its tag).
constexpr ULONG kEngineTag = 0x656E6B67;  // 'gkne'

}  // namespace kv::engine
