// Internal parts of the printer drawing front shared by its sources.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/engobj.h"
#include "platform/engine/kvprinterdc.h"
#include "platform/engine/paint.h"
#include "platform/engine/spl.h"

namespace kv::engine {

// A set of pixels as non-overlapping rectangles in bands (top to bottom,
// left to right), with the set operations of clip regions.
class RectRegion {
 public:
  RectRegion() = default;
  explicit RectRegion(const RECTL& r);
  static RectRegion FromRects(const RECT* rects, size_t count);
  static RectRegion Combine(const RectRegion& a, const RectRegion& b, int mode);
  const std::vector<RECTL>& Rects() const { return rects_; }
  bool Empty() const { return rects_.empty(); }
  RECTL Bounds() const;
  bool operator==(const RectRegion& o) const;

 private:
  std::vector<RECTL> rects_;
};

// A device font of the driver, as DrvQueryFont describes it.
struct DeviceFace {
  ULONG iFace = 0;
  IFIMETRICS* pifi = nullptr;
  std::u16string family;
  ULONG_PTR id = 0;
};

// A realised font: the engine's font object and what produces its glyphs.
struct RealFont;
// Opens a TrueType font for a logical font at the device's resolution (null
// when no face can be opened); DestroyFont releases it. The height is in
// the device's vertical pixels; on a device whose pixels are not square
// (dpiX differs from dpiY) the glyphs are as wide as they are on paper.
RealFont* RealizeTrueType(const LOGFONTW& lf, ULONG dpiX, ULONG dpiY);
// A device font of the driver, likewise.
RealFont* RealizeDeviceFont(EDevice* dev, const DeviceFace& face, const LOGFONTW& lf, ULONG dpiX, ULONG dpiY);
void DestroyFont(RealFont* f);

// What text layout needs of a realised font.
struct FontRun {
  std::vector<HGLYPH> glyphs;
  std::vector<LONG> advances28_4;  // along the baseline, 28.4
};
EFont* FontObject(RealFont* f);
bool FontLayout(RealFont* f, const char16_t* text, int count, FontRun* run);
// Ascent, descent, underline and strike-out values in device pixels.
struct FontBox {
  LONG ascent, descent, ulPos, ulSize, soPos, soSize;
  LONG escapement;  // tenths of a degree
};
FontBox FontMetricsOf(RealFont* f);
bool IsDeviceFont(RealFont* f);

// A DIB turned into an engine bitmap with its palette.
struct DibSurface {
  HBITMAP hbm = nullptr;
  SURFOBJ* so = nullptr;
  EPalette palette;
  ~DibSurface();
};
// Fails (false, last error 87) for a header or bits that do not hold together.
// With `borrow` the surface reads plain rows where the caller holds them
// instead of a copy: for a surface that lives only during the call that
// makes it, as a source.
bool MakeDibSurface(const DibSpec& dib, UINT usage, DibSurface* out, bool borrow = false);

// Small helpers of the front's sources.
namespace front {

constexpr int kOpaque = 2;
constexpr int kR2CopyPen = 13;
constexpr int kR2Nop = 11;
constexpr int kAlternate = 1;
constexpr int kWinding = 2;
constexpr ULONG kStrBatch = 64;  // glyphs per string enumeration batch

// A clip identity never given before.
ULONG NextClipUniq();

inline BYTE Rop3Of(DWORD rop) { return static_cast<BYTE>((rop >> 16) & 0xFF); }
inline bool RopUsesPattern(BYTE r) { return ((r >> 4) ^ r) & 0x0F; }
inline bool RopUsesSource(BYTE r) { return ((r >> 2) ^ r) & 0x33; }

inline POINTFIX Fx(LONG x, LONG y) { return {x * 16, y * 16}; }
inline POINTFIX FxD(double x, double y) {
  return {static_cast<FIX>(std::lround(x * 16)), static_cast<FIX>(std::lround(y * 16))};
}

inline RECTL Intersect(const RECTL& a, const RECTL& b) {
  RECTL r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return {0, 0, 0, 0};
  return r;
}
inline bool Empty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }
inline bool Inside(const RECTL& in, const RECTL& out) {
  return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom;
}
inline RECTL Ordered(LONG l, LONG t, LONG r, LONG b) {
  return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

struct FontDeleter {
  void operator()(RealFont* f) const { DestroyFont(f); }
};

}  // namespace front

// The state of one printer context and its device.
class PrinterDCImpl {
 public:
  PrinterSetup setup;
  HANDLE image = nullptr;
  DriverHooks hooks;
  std::unique_ptr<EDevice> dev;
  std::recursive_mutex lock;  // serialises the calls of this context and its device
  std::vector<BYTE> devmode;
  std::vector<DeviceFace> faces;
  bool surfaceOn = false, inDoc = false, inPage = false;
  DWORD jobId = 0;

  // The context's attributes: the user-mode context's block, or this one.
  DcAttributes own;
  DcAttributes* a = &own;

  // What was realised from the attributes, kept until they change.
  std::unique_ptr<EBrush> penBrush, fillBrush;
  std::unique_ptr<DibSurface> patternDib;
  std::unique_ptr<ESurface, void (*)(ESurface*)> hatchSurface{nullptr, [](ESurface* s) {
                                                                 if (s) EngDeleteSurface(s->so.hsurf);
                                                               }};
  RealFont* font = nullptr;  // the selected font's realisation, one of `fonts`
  // Fonts realised for the device, the latest used last; a font selected
  // again keeps its realisation (and so its unique number).
  std::vector<std::pair<LOGFONTW, std::unique_ptr<RealFont, front::FontDeleter>>> fonts;
  bool hasClip = false;
  RectRegion clip;
  ULONG clipUniq = front::NextClipUniq();
  // The clip of the last string clipped to its rectangle, and its number.
  struct TextClip {
    ULONG base = 0;
    RECTL rect{0, 0, 0, 0};
    RectRegion region;
    ULONG uniq = 0;
  } textClip;

  bool inPath = false, pathReady = false;
  PathBuilder pathBuilder;

  ~PrinterDCImpl();
  bool EnablePdev(const DEVMODEW* dm, EDevice* d);
  void DisablePdev(EDevice* d);
  bool EnableSurface();
  void DisableSurface();
  void Unload();

  SURFOBJ* Surface() const { return surfaceOn ? EngLockSurface(dev->hsurf) : nullptr; }
  // In a page on an enabled surface; then the attributes that changed are
  // realised again.
  bool Ready() {
    if (!inPage || !surfaceOn) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    Realize();
    return true;
  }
  void Realize();
  void DropFonts();
  // The clip region as the device sees it (null: none).
  const RectRegion* ClipRegion() const { return hasClip ? &clip : nullptr; }
  // The background mix (hatch gaps, gaps of styled pens) leaves the
  // destination in the transparent background mode.
  MIX Mix() const {
    return static_cast<MIX>(a->rop2 | ((a->bkMode == front::kOpaque ? a->rop2 : front::kR2Nop) << 8));
  }
  const EPalette& DevicePalette() const;
  ULONG DeviceColor(COLORREF c) const {
    return DevicePalette().FromRgb(GetRValue(c), GetGValue(c), GetBValue(c));
  }
  bool Hooked(FLONG hook) const {
    ESurface* s = SurfaceFromHandle(dev->hsurf);
    return s && (s->hooks & hook);
  }

  // Objects of one call.
  bool MakeClip(const RECTL& opBounds, EClip* c) const;
  bool MakeClip(const RECTL& opBounds, const RectRegion* region, ULONG uniq, EClip* c) const;
  void SolidBrush(COLORREF color, EBrush* b) const;
  EBrush* PenBrush();
  EBrush* FillBrush();
  void LineAttrs(LINEATTRS* la, std::vector<FLOAT_LONG>* styles) const;
  bool PenIsNull() const { return a->pen.style == 5; }
  bool BrushIsNull() const { return a->brush.style == 1; }
  LONG PenWidth() const { return std::max(1, a->pen.width); }
  PaintState Painting() const;

  bool DrawPath(PathBuilder& b, bool stroke, bool fill, bool closeOpen);
  bool DrawShape(const Shape& s);
  RealFont* Font();
  bool Text(int x, int y, UINT options, const RECT* rect, const char16_t* text, int count, const INT* dx);
  bool Blt(const RECTL& dst, const DibSurface* src, POINTL srcPt, DWORD rop, bool preferCopy = false);
  bool Stretch(const RECTL& dst, const DibSurface& src, const RECTL& srcRect, DWORD rop);
};

// Serialises the calls of one context and its device.
#define LOCK_DEVICE std::lock_guard<std::recursive_mutex> guard_(impl_->lock)

}  // namespace kv::engine
