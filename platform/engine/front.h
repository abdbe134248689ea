// Internal parts of the printer drawing front shared by its sources.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/engobj.h"
#include "platform/engine/kvprinterdc.h"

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
// when no face can be opened); DestroyFont releases it.
RealFont* RealizeTrueType(const LOGFONTW& lf, ULONG dpi);
// A device font of the driver.
RealFont* RealizeDeviceFont(EDevice* dev, const DeviceFace& face, const LOGFONTW& lf, ULONG dpi);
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
bool MakeDibSurface(const DibSpec& dib, UINT usage, DibSurface* out);

}  // namespace kv::engine
