// The printer drawing front: device contexts of printers turned into calls
// of the driver's hooks.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/engine/engknob.h"
#include "platform/engine/front.h"
#include "platform/engine/paint.h"
#include "platform/engine/spl.h"
#include "platform/raster/kvraster.h"

namespace kv::engine {

namespace {

// Draws on a printer through a driver's hooks. PrinterDC is the locked public face: its methods
// check arguments, turn shapes into 28.4 paths and hand over to PrinterDCImpl, which holds the
// device, the selected objects and the clip state. Create loads the driver and enables the device;
// StartDoc enables the surface and StartPage opens the page that drawing needs. A drawing call
// works out its bounds, has MakeClip cut them to the visible region, then calls the driver's hook
// or the engine's own painting. Pen, brush and font are realised on first use and dropped when
// another is selected.
constexpr int kOpaque = 2;
constexpr int kR2CopyPen = 13;
constexpr int kR2Nop = 11;
constexpr int kAlternate = 1;
constexpr int kWinding = 2;
constexpr ULONG kStrBatch = 64;  // glyphs per string enumeration batch

ULONG NextClipUniq() {
  static std::atomic<ULONG> u{1};
  return u++;
}

// The operation's index sits in bits 16 to 23: 0x00CC0020 gives 0xCC.
BYTE Rop3Of(DWORD rop) { return static_cast<BYTE>((rop >> 16) & 0xFF); }
// The pattern matters when the result bits for pattern 1 differ from those for pattern 0, which
// are the high and the low nibble. 0xF0 compares F with 0 and does; 0xCC compares C with C and
// does not.
bool RopUsesPattern(BYTE r) { return ((r >> 4) ^ r) & 0x0F; }
// The same test for the source, which pairs bits two places apart: 0xCC gives 0x33, so it reads
// the source, while 0xF0 gives 0.
bool RopUsesSource(BYTE r) { return ((r >> 2) ^ r) & 0x33; }

POINTFIX Fx(LONG x, LONG y) { return {x * 16, y * 16}; }
POINTFIX FxD(double x, double y) {
  return {static_cast<FIX>(std::lround(x * 16)), static_cast<FIX>(std::lround(y * 16))};
}

RECTL Intersect(const RECTL& a, const RECTL& b) {
  RECTL r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return {0, 0, 0, 0};
  return r;
}
bool Empty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }
bool Inside(const RECTL& in, const RECTL& out) {
  return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom;
}
RECTL Ordered(LONG l, LONG t, LONG r, LONG b) {
  return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

// The 8 x 8 hatch pictures, a set bit where the hatch line is.
const BYTE kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal
    {0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08, 0x08},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

struct FontDeleter {
  void operator()(RealFont* f) const { DestroyFont(f); }
};

}  // namespace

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

  PenSpec pen;
  BrushSpec brush;
  LOGFONTW lf{};
  // False until SelectFont is called; until then Font uses a default face and Text draws no bars.
  bool fontWanted = false;
  std::unique_ptr<RealFont, FontDeleter> font;
  COLORREF textColor = 0, bkColor = 0xFFFFFF;
  int bkMode = kOpaque, rop2 = kR2CopyPen, fillMode = kAlternate, stretchMode = BLACKONWHITE;
  UINT align = 0;
  POINTL brushOrg{0, 0};
  POINT cur{0, 0};
  bool hasClip = false;
  RectRegion clip;
  // Renewed when the clip changes, so a driver that caches a realised clip by this number sees the
  // difference.
  ULONG clipUniq = NextClipUniq();

  // The brushes of the selected pen and brush, realised once for the device.
  std::unique_ptr<EBrush> penBrush, fillBrush;
  std::unique_ptr<DibSurface> patternDib;
  std::unique_ptr<ESurface, void (*)(ESurface*)> hatchSurface{nullptr, [](ESurface* s) {
                                                                 if (s) EngDeleteSurface(s->so.hsurf);
                                                               }};

  // inPath runs from BeginPath to EndPath, and pathReady from EndPath until the path is used or
  // dropped; they are not true together.
  bool inPath = false, pathReady = false;
  PathBuilder pathBuilder;

  ~PrinterDCImpl();
  bool EnablePdev(const DEVMODEW* dm, EDevice* d);
  void DisablePdev(EDevice* d);
  bool EnableSurface();
  void DisableSurface();
  void Unload();

  SURFOBJ* Surface() const { return surfaceOn ? EngLockSurface(dev->hsurf) : nullptr; }
  bool Ready() const {
    if (!inPage || !surfaceOn) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    return true;
  }
  // The background mix (hatch gaps, gaps of styled pens) leaves the
  // destination in the transparent background mode.
  MIX Mix() const { return static_cast<MIX>(rop2 | ((bkMode == kOpaque ? rop2 : kR2Nop) << 8)); }
  const EPalette& DevicePalette() const;
  ULONG DeviceColor(COLORREF c) const {
    return DevicePalette().FromRgb(GetRValue(c), GetGValue(c), GetBValue(c));
  }
  // A function in the hook table is not enough: the driver must also have named the hook for this
  // surface, otherwise the engine does the drawing.
  bool Hooked(FLONG hook) const {
    ESurface* s = SurfaceFromHandle(dev->hsurf);
    return s && (s->hooks & hook);
  }

  // Objects of one call.
  bool MakeClip(const RECTL& opBounds, EClip* c) const;
  void SolidBrush(COLORREF color, EBrush* b) const;
  EBrush* PenBrush();
  EBrush* FillBrush();
  void LineAttrs(LINEATTRS* la, std::vector<FLOAT_LONG>* styles) const;
  bool PenIsNull() const { return pen.style == 5; }
  bool BrushIsNull() const { return brush.style == 1; }
  LONG PenWidth() const { return std::max(1, pen.width); }

  bool DrawPath(PathBuilder& b, bool stroke, bool fill, bool closeOpen);
  bool AddOrDraw(PathBuilder& figure, bool stroke, bool fill);
  RealFont* Font();
  bool Text(int x, int y, UINT options, const RECT* rect, const char16_t* text, int count, const INT* dx);
  bool Blt(const RECTL& dst, const DibSurface* src, POINTL srcPt, DWORD rop, bool preferCopy = false);
  bool Stretch(const RECTL& dst, const DibSurface& src, const RECTL& srcRect, DWORD rop);
};

PrinterDCImpl::~PrinterDCImpl() {
  // Brushes go before the pattern surfaces they point at. Left to the members' own order of
  // destruction, the reverse of their declaration, the surfaces would go first.
  font.reset();
  penBrush.reset();
  fillBrush.reset();
  patternDib.reset();
  hatchSurface.reset();
}

const EPalette& PrinterDCImpl::DevicePalette() const {
  static const EPalette bgr;
  EPalette* p = PaletteFromHandle(dev->devinfo.hpalDefault);
  return p ? *p : bgr;
}

// Creates the driver's device for d: the enable hook comes first, then the complete hook with the
// engine's handle. On failure d is unregistered again and still belongs to the caller.
bool PrinterDCImpl::EnablePdev(const DEVMODEW* dm, EDevice* d) {
  auto enable = hooks.Get<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV);
  auto complete = hooks.Get<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV);
  if (!enable || !complete) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  d->hooks = hooks;
  d->hPrinter = setup.printer;
  d->driverPath = setup.driverPath;
  d->dataFilePath = setup.dataFile;
  d->printerName = setup.printerName;
  // Registered before the enable call, because the driver receives d as its HDEV there and may
  // call back into the engine with it.
  RegisterDevice(d);
  std::vector<BYTE> dmCopy;
  if (dm) {
    // The copy covers the public part and the driver's private bytes behind it, so a driver that
    // writes to it does not touch the caller's record.
    size_t size = size_t(dm->dmSize) + dm->dmDriverExtra;
    dmCopy.assign(reinterpret_cast<const BYTE*>(dm), reinterpret_cast<const BYTE*>(dm) + size);
  }
  HSURF patterns[HS_DDI_MAX] = {};
  std::u16string port = setup.port, name = setup.printerName;
  DHPDEV dhpdev = enable(dm ? reinterpret_cast<DEVMODEW*>(dmCopy.data()) : nullptr, port.data(), HS_DDI_MAX,
                         patterns, sizeof(GDIINFO), reinterpret_cast<ULONG*>(&d->gdiinfo), sizeof(DEVINFO),
                         &d->devinfo, reinterpret_cast<HDEV>(d), name.data(), setup.printer);
  if (!dhpdev) {
    UnregisterDevice(d);
    if (GetLastError() == 0) SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  d->dhpdev = dhpdev;
  complete(dhpdev, reinterpret_cast<HDEV>(d));
  return true;
}

void PrinterDCImpl::DisablePdev(EDevice* d) {
  if (auto disable = d->hooks.Get<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)) disable(d->dhpdev);
  UnregisterDevice(d);
}

bool PrinterDCImpl::EnableSurface() {
  if (surfaceOn) return true;
  auto enable = hooks.Get<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface);
  HSURF h = enable ? enable(dev->dhpdev) : nullptr;
  ESurface* s = SurfaceFromHandle(h);
  if (!s) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // A surface the driver did not associate belongs to this device all the same.
  if (!s->device) {
    s->device = dev.get();
    s->so.hdev = reinterpret_cast<HDEV>(dev.get());
    s->so.dhpdev = dev->dhpdev;
  }
  dev->hsurf = h;
  surfaceOn = true;
  return true;
}

void PrinterDCImpl::DisableSurface() {
  if (!surfaceOn) return;
  // Brushes realised for the surface go with it.
  penBrush.reset();
  fillBrush.reset();
  if (auto disable = dev->hooks.Get<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)) disable(dev->dhpdev);
  dev->hsurf = nullptr;
  surfaceOn = false;
}

// Clears both handles, so a second call does nothing. The driver's code is gone afterwards, so an
// enabled device must have been disabled before.
void PrinterDCImpl::Unload() {
  if (image) EngUnloadImage(image);
  image = nullptr;
  if (setup.ownsPrinter && setup.printer) SpoolClosePrinter(setup.printer);
  setup.printer = nullptr;
}

// Builds the clip object for one call; false means nothing is visible, which the callers treat as
// success. It needs an enabled surface. With a 1000 x 500 surface, a clip of 100,100 to 300,200
// and an operation on 50,50 to 150,150, the bounds are 100,100 to 150,150 and the complexity is
// DC_RECT.
bool PrinterDCImpl::MakeClip(const RECTL& opBounds, EClip* c) const {
  SURFOBJ* so = Surface();
  RECTL surf{0, 0, so->sizlBitmap.cx, so->sizlBitmap.cy};
  RectRegion eff(surf);
  if (hasClip) eff = RectRegion::Combine(clip, eff, kRgnAnd);
  if (eff.Empty()) return false;
  RECTL bounds = Intersect(eff.Bounds(), opBounds);
  if (Empty(bounds)) return false;
  c->co.iUniq = clipUniq;
  c->co.iMode = TC_RECTANGLES;
  c->co.fjOptions = 0;
  // The operation lies wholly inside the one rectangle, so the driver may draw without clipping.
  if (eff.Rects().size() == 1 && Inside(opBounds, eff.Rects()[0])) {
    c->co.iDComplexity = DC_TRIVIAL;
    c->co.iFComplexity = FC_RECT;
    c->co.rclBounds = bounds;
    c->rects = {eff.Rects()[0]};
    return true;
  }
  c->rects = eff.Rects();
  c->co.rclBounds = bounds;
  c->co.iDComplexity = c->rects.size() == 1 ? DC_RECT : DC_COMPLEX;
  c->co.iFComplexity = c->rects.size() == 1 ? FC_RECT : c->rects.size() <= 4 ? FC_RECT4 : FC_COMPLEX;
  return true;
}

// The device colour is worked out here for the current surface, so a kept brush would go stale
// with it; that is why DisableSurface drops the cached ones.
void PrinterDCImpl::SolidBrush(COLORREF color, EBrush* b) const {
  b->kind = 0;
  b->color = color;
  b->bo.iSolidColor = DeviceColor(color);
  b->target = SurfaceFromHandle(dev->hsurf);
}

EBrush* PrinterDCImpl::PenBrush() {
  if (PenIsNull()) return nullptr;
  if (!penBrush) {
    penBrush = std::make_unique<EBrush>();
    SolidBrush(pen.color, penBrush.get());
  }
  return penBrush.get();
}

// Realises the selected brush on first use and caches it on success alone, so a failed attempt is
// repeated on the next call. Null means either a null brush, with no error set here, or a failure.
EBrush* PrinterDCImpl::FillBrush() {
  if (BrushIsNull()) return nullptr;
  if (fillBrush) return fillBrush.get();
  auto b = std::make_unique<EBrush>();
  b->target = SurfaceFromHandle(dev->hsurf);
  b->color = brush.color;
  b->bkColor = bkColor;
  if (brush.style == 0) {
    SolidBrush(brush.color, b.get());
  } else if (brush.style == 2 && brush.hatch >= 0 && brush.hatch < HS_DDI_MAX) {
    b->kind = 1;
    b->iHatch = static_cast<ULONG>(brush.hatch);
    // 0xFFFFFFFF marks a brush that has no single colour; the driver looks at the pattern instead.
    b->bo.iSolidColor = 0xFFFFFFFF;
    HBITMAP hb = EngCreateBitmap({8, 8}, 4, BMF_1BPP, BMF_TOPDOWN, nullptr);
    if (!hb) return nullptr;
    // The old hatch surface can be released here because fillBrush is empty at this point, so no
    // cached brush points at it.
    hatchSurface.reset(SurfaceFromHandle(reinterpret_cast<HSURF>(hb)));
    // Scan lines are padded to four bytes, so row r of the 8-pixel picture starts at byte r * 4.
    for (int r = 0; r < 8; r++)
      static_cast<BYTE*>(hatchSurface->so.pvScan0)[r * 4] = kHatch[brush.hatch][r];
    b->pattern = hatchSurface.get();
    // Entry 0 is the background, entry 1 the hatch line.
    b->patXlate.src.mode = PAL_INDEXED;
    b->patXlate.src.colors = {bkColor & 0xFFFFFF, brush.color & 0xFFFFFF};
    b->patXlate.dst = DevicePalette();
    b->patXlate.Build();
    b->patXlate.xo.iSrcType = 0;  // the entries are device colours of an indexed pattern
  } else if ((brush.style == 3 || brush.style == 5) && brush.pattern.info) {
    b->kind = 2;
    b->bo.iSolidColor = 0xFFFFFFFF;
    patternDib = std::make_unique<DibSurface>();
    if (!MakeDibSurface(brush.pattern, 0, patternDib.get())) return nullptr;
    b->pattern = ESurface::From(patternDib->so);
    b->patXlate.src = patternDib->palette;
    b->patXlate.dst = DevicePalette();
    b->patXlate.Build();
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  fillBrush = std::move(b);
  return fillBrush.get();
}

// Fills la from the pen. pstyle points into styles, so the vector must outlive la and stay
// unchanged while a hook uses it.
void PrinterDCImpl::LineAttrs(LINEATTRS* la, std::vector<FLOAT_LONG>* styles) const {
  *la = LINEATTRS{};
  styles->clear();
  // A pen wider than one pixel is treated as geometric even when it was not created so, since the
  // other branch sets a width of 1.
  bool geometric = pen.geometric || pen.width > 1;
  // Dash and gap lengths in units of the pen width, one row per pen style; cosmeticCount says how
  // many numbers of a row count.
  static const LONG cosmetic[5][6] = {{0}, {6, 2}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  static const int cosmeticCount[5] = {0, 2, 2, 4, 6};
  int style = pen.style;
  if (geometric) {
    la->fl = LA_GEOMETRIC;
    la->elWidth.e = static_cast<FLOATL>(PenWidth());
    la->iJoin = pen.join == 1 ? JOIN_BEVEL : pen.join == 2 ? JOIN_MITER : JOIN_ROUND;
    la->iEndCap = pen.endCap == 1 ? ENDCAP_SQUARE : pen.endCap == 2 ? ENDCAP_BUTT : ENDCAP_ROUND;
    la->eMiterLimit = 10.0f;
    if (style >= 1 && style <= 4) {
      for (int i = 0; i < cosmeticCount[style]; i++) {
        FLOAT_LONG v;
        // Scaled by the pen width: the style {6, 2} with width 5 becomes a dash of 30 and a gap of
        // 10.
        v.e = static_cast<FLOATL>(cosmetic[style][i] * PenWidth());
        styles->push_back(v);
      }
    } else if (style == 7) {
      for (DWORD d : pen.userStyle) {
        FLOAT_LONG v;
        v.e = static_cast<FLOATL>(d);
        styles->push_back(v);
      }
    }
  } else {
    // A one-pixel line uses the integer members of the unions, the branch above the floating ones;
    // the LA_GEOMETRIC flag tells the driver which to read.
    la->elWidth.l = 1;
    la->iJoin = JOIN_ROUND;
    la->iEndCap = ENDCAP_ROUND;
    if (style == 8) la->fl |= LA_ALTERNATE;
    if (style >= 1 && style <= 4) {
      for (int i = 0; i < cosmeticCount[style]; i++) {
        FLOAT_LONG v;
        v.l = cosmetic[style][i];
        styles->push_back(v);
      }
    } else if (style == 7) {
      for (DWORD d : pen.userStyle) {
        FLOAT_LONG v;
        v.l = static_cast<LONG>(d);
        styles->push_back(v);
      }
    }
  }
  if (!styles->empty()) {
    la->fl |= LA_STYLED;
    la->cstyle = static_cast<ULONG>(styles->size());
    la->pstyle = styles->data();
  }
}

// Draws b after closing or flattening it as needed, so the caller's builder is changed. The
// combined hook is preferred when both parts are wanted; otherwise the fill comes before the
// stroke, so the outline lies on top. Returns true when there is nothing to draw.
bool PrinterDCImpl::DrawPath(PathBuilder& b, bool stroke, bool fill, bool closeOpen) {
  if (PenIsNull()) stroke = false;
  if (BrushIsNull()) fill = false;
  if (!stroke && !fill) return true;
  if (closeOpen) b.CloseFigure();
  // Taken before flattening, so the engine's own painting gets true curves even when the driver
  // gets line segments.
  PathBuilder original = b;
  if (!(dev->devinfo.flGraphicsCaps & GCAPS_BEZIERS)) b.FlattenBeziers();
  EPath path;
  b.Finish(&path);
  if (path.runs.empty()) return true;
  RECTFX fxb;
  PathBounds(path, &fxb);
  // Half the pen width lies on either side of the line, plus one pixel for rounding: width 5 grows
  // the bounds by 3. The shift floors 28.4 and adding 15 first rounds up, so 165 gives 10 on the
  // low side and 11 on the high side.
  LONG grow = stroke ? PenWidth() / 2 + 1 : 1;
  RECTL bounds{(fxb.xLeft >> 4) - grow, (fxb.yTop >> 4) - grow, ((fxb.xRight + 15) >> 4) + grow,
               ((fxb.yBottom + 15) >> 4) + grow};
  EClip clipObj;
  if (!MakeClip(bounds, &clipObj)) return true;  // nothing of it is visible
  SURFOBJ* so = Surface();
  EXform world;
  LINEATTRS la;
  std::vector<FLOAT_LONG> styles;
  LineAttrs(&la, &styles);
  EBrush* pb = stroke ? PenBrush() : nullptr;
  EBrush* fb = fill ? FillBrush() : nullptr;
  if ((stroke && !pb) || (fill && !fb)) return false;
  FLONG options = fillMode == kWinding ? FP_WINDINGMODE : FP_ALTERNATEMODE;
  auto sfp = hooks.Get<PFN_DrvStrokeAndFillPath>(INDEX_DrvStrokeAndFillPath);
  auto fp = hooks.Get<PFN_DrvFillPath>(INDEX_DrvFillPath);
  auto sp = hooks.Get<PFN_DrvStrokePath>(INDEX_DrvStrokePath);
  if (stroke && fill && sfp && Hooked(HOOK_STROKEANDFILLPATH))
    return sfp(so, &path.po, &clipObj.co, &world.xo, &pb->bo, &la, &fb->bo, &brushOrg, Mix(), options);
  // What the driver does not hook the engine paints itself on a bitmap.
  PaintState st;
  st.pen = &pen;
  st.brush = &brush;
  st.rop2 = rop2;
  st.winding = fillMode == kWinding;
  st.textColor = textColor;
  st.bkColor = bkColor;
  st.bkOpaque = bkMode == kOpaque;
  st.brushOrg = brushOrg;
  // ok comes last in the expressions below, so a failed fill does not keep the stroke from being
  // drawn.
  bool ok = true;
  if (fill) {
    if (fp && Hooked(HOOK_FILLPATH)) ok = fp(so, &path.po, &clipObj.co, &fb->bo, &brushOrg, Mix(), options) && ok;
    else ok = PaintPath(so, DevicePalette(), clipObj, original, st, false, true) && ok;
  }
  if (stroke) {
    // The fill hook may have read the path to its end, so the stroke needs the enumeration set
    // back to the start.
    PATHOBJ_vEnumStart(&path.po);
    if (sp && Hooked(HOOK_STROKEPATH)) ok = sp(so, &path.po, &clipObj.co, &world.xo, &pb->bo, &brushOrg, &la, Mix()) && ok;
    else ok = PaintPath(so, DevicePalette(), clipObj, original, st, true, false) && ok;
  }
  return ok;
}

// Inside a path bracket a figure joins the path; otherwise it is drawn.
bool PrinterDCImpl::AddOrDraw(PathBuilder& figure, bool stroke, bool fill) {
  // A path can be gathered outside a page; the page check falls to the call that draws the path.
  if (inPath) {
    pathBuilder.Append(figure);
    return true;
  }
  if (!Ready()) return false;
  return DrawPath(figure, stroke, fill, false);
}

// Realises the selected font on first use and keeps it until SelectFont, ResetDC or the end of the
// context. A device font wins over an installed face, but its family must match to the letter,
// case included.
RealFont* PrinterDCImpl::Font() {
  if (font) return font.get();
  LOGFONTW lf1 = lf;
  if (!fontWanted) {
    lf1 = LOGFONTW{};
    lf1.lfWeight = 400;
    const char16_t def[] = u"DejaVu Sans";
    std::copy(def, def + sizeof(def) / 2, lf1.lfFaceName);
  }
  ULONG dpi = dev->gdiinfo.ulLogPixelsY ? dev->gdiinfo.ulLogPixelsY : 300;
  std::u16string face(lf1.lfFaceName);
  for (const DeviceFace& f : faces)
    if (f.family == face) {
      font.reset(RealizeDeviceFont(dev.get(), f, lf1, dpi));
      return font.get();
    }
  font.reset(RealizeTrueType(lf1, dpi));
  if (!font) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // The driver says how it takes the glyphs of an engine font; the engine
  // hands it glyph pictures in any case.
  if (auto mode = hooks.Get<PFN_DrvGetGlyphMode>(INDEX_DrvGetGlyphMode)) mode(dev->dhpdev, &FontObject(font.get())->fo);
  return font.get();
}

// Lays out the string, finds its origin from the alignment and its background cell from the
// metrics, then passes glyph positions, bars and opaque rectangle to the driver's text hook, or to
// PaintText when that is not hooked. An empty string can still fill the opaque rectangle.
bool PrinterDCImpl::Text(int x, int y, UINT options, const RECT* rect, const char16_t* text, int count,
                         const INT* dx) {
  if (!Ready()) return false;
  if (count < 0 || (count > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto textOut = hooks.Get<PFN_DrvTextOut>(INDEX_DrvTextOut);
  if (!Hooked(HOOK_TEXTOUT)) textOut = nullptr;
  constexpr UINT kEtoOpaque = 2, kEtoClipped = 4;
  if (count == 0) {
    // No text: an opaque rectangle alone is a fill in the background colour.
    if (!(options & kEtoOpaque) || !rect) return true;
    RECTL r = Ordered(rect->left, rect->top, rect->right, rect->bottom);
    if (Empty(r)) return true;
    EClip clipObj;
    if (!MakeClip(r, &clipObj)) return true;
    EBrush back;
    SolidBrush(bkColor, &back);
    POINTL org = brushOrg;
    auto blt = hooks.Get<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
    if (blt && Hooked(HOOK_BITBLT))
      return blt(Surface(), nullptr, nullptr, &clipObj.co, nullptr, &r, nullptr, nullptr, &back.bo, &org, 0xF0F0);
    return EngBitBlt(Surface(), nullptr, nullptr, &clipObj.co, nullptr, &r, nullptr, nullptr, &back.bo, &org, 0xF0F0);
  }
  RealFont* rf = Font();
  if (!rf) return false;
  FontRun run;
  if (!FontLayout(rf, text, count, &run)) return false;
  FontBox fb = FontMetricsOf(rf);
  double a = fb.escapement * M_PI / 1800.0;
  // y runs down the page, hence the minus. At an escapement of 900 the baseline runs along (0,
  // -1), up the page, and down the cell is (1, 0), to the right.
  double bx = std::cos(a), by = -std::sin(a);  // along the baseline
  double dxn = -by, dyn = bx;                  // down the cell: (sin, cos)
  std::vector<LONG> adv = run.advances28_4;
  // The caller's spacing replaces the font's, whole pixels turned into 28.4; the total length is
  // then summed from whichever is in force.
  if (dx)
    for (int i = 0; i < count; i++) adv[i] = dx[i] * 16;
  double total = 0;
  for (LONG v : adv) total += v / 16.0;
  double ox = x, oy = y;
  UINT v = align & 24, h = align & 6;
  // The reference point is on the baseline for 24, on the cell's bottom for 8 and on its top
  // otherwise; the shift leads from there to the baseline. With ascent 40, level text placed by
  // its top at y 100 has its baseline at 140.
  double shiftDown = v == 24 ? 0 : v == 8 ? -fb.descent : fb.ascent;
  // The origin moves back by the whole length for right alignment and by half of it for centred
  // text.
  double shiftAlong = h == 2 ? -total : h == 6 ? -total / 2 : 0;
  ox += dxn * shiftDown + bx * shiftAlong;
  oy += dyn * shiftDown + by * shiftAlong;

  EStr str;
  str.font = FontObject(rf);
  str.text.assign(text, text + count);
  str.text.push_back(0);
  double along = 0;
  for (int i = 0; i < count; i++) {
    GLYPHPOS gp{};
    gp.hg = run.glyphs[i];
    // Rounded from the running sum, not added up from rounded steps, so errors do not build up:
    // advances of 10.5 pixels put the third glyph at 21.
    gp.ptl = {static_cast<LONG>(std::lround(ox + bx * along)), static_cast<LONG>(std::lround(oy + by * along))};
    str.gp.push_back(gp);
    along += adv[i] / 16.0;
  }
  // The string's background: the cell from ascent to descent over its length.
  double cx[4], cy[4];
  // Bit 0 of i picks the start or end of the string and bit 1 the ascent or descent side, which
  // yields the four corners; bk is the upright box around them, rounded outwards.
  double ends[2] = {0, total}, sides[2] = {double(-fb.ascent), double(fb.descent)};
  for (int i = 0; i < 4; i++) {
    cx[i] = ox + bx * ends[i & 1] + dxn * sides[i >> 1];
    cy[i] = oy + by * ends[i & 1] + dyn * sides[i >> 1];
  }
  RECTL bk{static_cast<LONG>(std::floor(*std::min_element(cx, cx + 4))),
           static_cast<LONG>(std::floor(*std::min_element(cy, cy + 4))),
           static_cast<LONG>(std::ceil(*std::max_element(cx, cx + 4))),
           static_cast<LONG>(std::ceil(*std::max_element(cy, cy + 4)))};
  STROBJ& so1 = str.so;
  so1.cGlyphs = static_cast<ULONG>(count);
  so1.flAccel = (dx ? 0 : SO_FLAG_DEFAULT_PLACEMENT) | (fb.escapement == 0 ? SO_HORIZONTAL : 0) |
                (fb.escapement == 2700 ? SO_VERTICAL : 0);
  bool equal = !adv.empty() && std::all_of(adv.begin(), adv.end(), [&](LONG w) { return w == adv[0]; });
  // A fixed increment can be given when the advances are equal whole pixels on a level line: 160
  // in 28.4 gives 10, while 168 gives 0 and leaves the driver to the positions.
  so1.ulCharInc = (equal && fb.escapement == 0 && adv[0] % 16 == 0) ? static_cast<ULONG>(adv[0] / 16) : 0;
  so1.rclBkGround = bk;
  str.batch = kStrBatch;
  // A string of up to 64 glyphs is handed over in one array, with its glyph data filled in below.
  // Beyond that pgp is null, which makes the driver enumerate the string in batches.
  so1.pgp = count > 0 && ULONG(count) <= kStrBatch ? str.gp.data() : nullptr;
  so1.pwszOrg = reinterpret_cast<LPWSTR>(str.text.data());
  if (so1.pgp && str.font->glyph)
    for (GLYPHPOS& g : str.gp) {
      GlyphEntry* e = str.font->glyph(str.font, g.hg, true);
      if (e) g.pgdf = &e->def;
    }

  RECTL opaque{0, 0, 0, 0};
  bool haveOpaque = false;
  if ((options & kEtoOpaque) && rect) {
    opaque = Ordered(rect->left, rect->top, rect->right, rect->bottom);
    haveOpaque = true;
  } else if (bkMode == kOpaque && count > 0) {
    opaque = bk;
    haveOpaque = true;
  }
  // Underline and strike-out bars of a straight string, a zero-ended list.
  std::vector<RECTL> extra;
  if (fb.escapement == 0 && count > 0) {
    LONG bl = static_cast<LONG>(std::lround(oy));
    LONG l = static_cast<LONG>(std::lround(ox)), r = static_cast<LONG>(std::lround(ox + total));
    if (lf.lfUnderline && fontWanted) extra.push_back({l, bl + fb.ulPos, r, bl + fb.ulPos + fb.ulSize});
    if (lf.lfStrikeOut && fontWanted) extra.push_back({l, bl - fb.soPos, r, bl - fb.soPos + fb.soSize});
  }
  if (!extra.empty()) extra.push_back({0, 0, 0, 0});

  RECTL opBounds = bk;
  if (haveOpaque) opBounds = Ordered(std::min(bk.left, opaque.left), std::min(bk.top, opaque.top),
                                     std::max(bk.right, opaque.right), std::max(bk.bottom, opaque.bottom));
  // The clip option narrows the context's clip for this one call. MakeClip reads the members, so
  // they are changed, given a fresh number and put back before the function can return.
  bool saved = hasClip;
  RectRegion savedClip = clip;
  ULONG savedUniq = clipUniq;
  if ((options & kEtoClipped) && rect) {
    RectRegion r(Ordered(rect->left, rect->top, rect->right, rect->bottom));
    clip = hasClip ? RectRegion::Combine(clip, r, kRgnAnd) : r;
    hasClip = true;
    clipUniq = NextClipUniq();
  }
  EClip clipObj;
  bool visible = MakeClip(opBounds, &clipObj);
  hasClip = saved;
  clip = savedClip;
  clipUniq = savedUniq;
  if (!visible) return true;
  if (!textOut) {
    if (IsDeviceFont(rf)) {  // only the driver can draw its own fonts
      SetLastError(ERROR_NOT_SUPPORTED);
      return false;
    }
    return PaintText(Surface(), DevicePalette(), clipObj, str, haveOpaque ? &opaque : nullptr, extra, textColor,
                     bkColor);
  }
  EBrush fore, back;
  SolidBrush(textColor, &fore);
  SolidBrush(bkColor, &back);
  POINTL org = brushOrg;
  // 0x0D0D is kR2CopyPen in both halves, so text ignores the selected rop2.
  return textOut(Surface(), &str.so, &str.font->fo, &clipObj.co, extra.empty() ? nullptr : extra.data(),
                 haveOpaque ? &opaque : nullptr, &fore.bo, &back.bo, &org, 0x0D0D);
}

// Moves a picture or a pattern to dst without scaling. src may be null for operations without a
// source, and preferCopy puts the driver's copy hook first. The caller must have checked Ready.
bool PrinterDCImpl::Blt(const RECTL& dst, const DibSurface* src, POINTL srcPt, DWORD rop, bool preferCopy) {
  BYTE rop3 = Rop3Of(rop);
  ROP4 rop4 = rop3 | (static_cast<ROP4>(rop3) << 8);
  RECTL d = Ordered(dst.left, dst.top, dst.right, dst.bottom);
  if (src && RopUsesSource(rop3)) {
    // The driver reads only pixels that the source has.
    LONG sw = src->so->sizlBitmap.cx, sh = src->so->sizlBitmap.cy;
    // A negative source start moves the target in instead: start -5 with a 100-pixel source and a
    // target of 0 to 200 leaves 5 to 105.
    if (srcPt.x < 0) d.left -= srcPt.x, srcPt.x = 0;
    if (srcPt.y < 0) d.top -= srcPt.y, srcPt.y = 0;
    d.right = std::min<LONG>(d.right, d.left + (sw - srcPt.x));
    d.bottom = std::min<LONG>(d.bottom, d.top + (sh - srcPt.y));
  }
  if (Empty(d)) return true;
  EClip clipObj;
  if (!MakeClip(d, &clipObj)) return true;
  EXlate xlate;
  if (src) {
    xlate.src = src->palette;
    xlate.dst = DevicePalette();
    xlate.Build();
  }
  EBrush* pb = nullptr;
  if (RopUsesPattern(rop3)) {
    pb = FillBrush();
    if (!pb) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
  }
  SURFOBJ* so = Surface();
  auto blt = hooks.Get<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
  auto copy = hooks.Get<PFN_DrvCopyBits>(INDEX_DrvCopyBits);
  // A plain copy goes through the driver's copy hook when asked for, or
  // when the driver has no transfer hook.
  bool canCopy = src && rop3 == ROP3_SRCCOPY && copy && Hooked(HOOK_COPYBITS);
  if (canCopy && (preferCopy || !blt || !Hooked(HOOK_BITBLT)))
    return copy(so, src->so, &clipObj.co, &xlate.xo, &d, &srcPt);
  POINTL org = brushOrg;
  if (!blt || !Hooked(HOOK_BITBLT)) {
    // The engine needs a surface with bits in memory to draw into; a device surface without them
    // depends on the driver's hooks.
    if (!so->pvScan0) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return false;
    }
    return EngBitBlt(so, src && RopUsesSource(rop3) ? src->so : nullptr, nullptr, &clipObj.co,
                     src ? &xlate.xo : nullptr, &d, src ? &srcPt : nullptr, nullptr, pb ? &pb->bo : nullptr,
                     pb ? &org : nullptr, rop4);
  }
  return blt(so, src && RopUsesSource(rop3) ? src->so : nullptr, nullptr, &clipObj.co,
             src ? &xlate.xo : nullptr, &d, src ? &srcPt : nullptr, nullptr, pb ? &pb->bo : nullptr,
             pb ? &org : nullptr, rop4);
}

// Scales src onto dst. Equal sizes go to Blt, a plain copy goes to the driver's stretch hook, and
// the rest is scaled by the engine into a temporary bitmap that Blt transfers with the raster
// operation.
bool PrinterDCImpl::Stretch(const RECTL& dstIn, const DibSurface& src, const RECTL& srcIn, DWORD rop) {
  RECTL dst = dstIn, srcRect = srcIn;
  {
    // A source rectangle beyond the picture is cut to it, and the target
    // with it in proportion, so that the driver reads only real pixels.
    LONG dw0 = dst.right - dst.left, dh0 = dst.bottom - dst.top;
    LONG sw0 = srcRect.right - srcRect.left, sh0 = srcRect.bottom - srcRect.top;
    if (dw0 == 0 || dh0 == 0 || sw0 <= 0 || sh0 <= 0) return true;
    LONG pw = src.so->sizlBitmap.cx, ph = src.so->sizlBitmap.cy;
    RECTL c{std::max<LONG>(srcRect.left, 0), std::max<LONG>(srcRect.top, 0), std::min(srcRect.right, pw),
            std::min(srcRect.bottom, ph)};
    if (c.left >= c.right || c.top >= c.bottom) return true;
    auto map = [](LONG v, LONG s0, LONG sLen, LONG d0, LONG dLen) {
      // The product is taken in 64 bits, since two page-sized lengths can overflow 32. Source -10
      // to 90 of a 100-pixel picture onto 0 to 200 is cut to 0 to 90, and the target to 20 to 200.
      return static_cast<LONG>(d0 + (int64_t(v - s0) * dLen) / sLen);
    };
    dst = {map(c.left, srcRect.left, sw0, dstIn.left, dw0), map(c.top, srcRect.top, sh0, dstIn.top, dh0),
           map(c.right, srcRect.left, sw0, dstIn.left, dw0), map(c.bottom, srcRect.top, sh0, dstIn.top, dh0)};
    srcRect = c;
  }
  LONG dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  LONG sw = srcRect.right - srcRect.left, sh = srcRect.bottom - srcRect.top;
  if (dw == 0 || dh == 0 || sw <= 0 || sh <= 0) return true;
  // dw and dh keep their sign while sw and sh are positive here, so a mirrored target does not
  // match and cannot end up as an unmirrored copy.
  if (dw == sw && dh == sh) return Blt(dst, &src, {srcRect.left, srcRect.top}, rop);
  BYTE rop3 = Rop3Of(rop);
  auto stretch = hooks.Get<PFN_DrvStretchBlt>(INDEX_DrvStretchBlt);
  if (rop3 != ROP3_SRCCOPY || !stretch || !Hooked(HOOK_STRETCHBLT)) {
    // The engine stretches the picture into a bitmap of the device's colours
    // and hands that to the transfer hook with the raster operation.
    LONG aw = std::abs(dw), ah = std::abs(dh);
    DibSurface tmp;
    tmp.hbm = EngCreateBitmap({aw, ah}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
    if (!tmp.hbm) return false;
    tmp.so = EngLockSurface(reinterpret_cast<HSURF>(tmp.hbm));
    // The bitmap will hold device colours, so it gets the device palette to keep Blt from
    // translating them a second time.
    tmp.palette = DevicePalette();
    EXlate toDev;
    toDev.src = src.palette;
    toDev.dst = DevicePalette();
    toDev.Build();
    // A mirrored axis gets its ends swapped here, so the flip happens in the temporary picture and
    // the final transfer can use the ordered rectangle.
    RECTL td{dw < 0 ? aw : 0, dh < 0 ? ah : 0, dw < 0 ? 0 : aw, dh < 0 ? 0 : ah};
    RECTL sr = srcRect;
    if (!EngStretchBlt(tmp.so, src.so, nullptr, nullptr, &toDev.xo, nullptr, nullptr, &td, &sr, nullptr, COLORONCOLOR))
      return false;
    RECTL ordered = Ordered(dst.left, dst.top, dst.right, dst.bottom);
    return Blt(ordered, &tmp, {0, 0}, rop);
  }
  RECTL ordered = Ordered(dst.left, dst.top, dst.right, dst.bottom);
  EClip clipObj;
  if (!MakeClip(ordered, &clipObj)) return true;
  EXlate xlate;
  xlate.src = src.palette;
  xlate.dst = DevicePalette();
  xlate.Build();
  COLORADJUSTMENT ca{};
  ca.caSize = sizeof ca;
  ca.caRedGamma = ca.caGreenGamma = ca.caBlueGamma = 10000;
  ca.caReferenceWhite = 10000;
  POINTL htOrg{0, 0};
  RECTL d = dst, s = srcRect;  // a mirrored target keeps its order
  ULONG mode = stretchMode >= BLACKONWHITE && stretchMode <= HALFTONE ? ULONG(stretchMode) : COLORONCOLOR;
  return stretch(Surface(), src.so, nullptr, &clipObj.co, &xlate.xo, &ca, &htOrg, &d, &s, nullptr, mode);
}

// ---------------------------------------------------------------------------

PrinterDC::PrinterDC(std::unique_ptr<PrinterDCImpl> impl) : impl_(std::move(impl)) {}

// A devmode's public part reaches at least to its field bits and at most
// over the whole public record.
static bool DevmodeUsable(const DEVMODEW* dm) {
  if (!dm || (dm->dmSize >= offsetof(DEVMODEW, dmFields) + sizeof(DWORD) && dm->dmSize <= sizeof(DEVMODEW)))
    return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

// Returns null on failure. The order follows from what the steps need: the driver file gives the
// hook table, the hooks give the device, and the device fonts are read through both.
std::unique_ptr<PrinterDC> PrinterDC::Create(const PrinterSetup& setup, const DEVMODEW* devmode) {
  if (!DevmodeUsable(devmode)) return nullptr;
  auto impl = std::make_unique<PrinterDCImpl>();
  impl->setup = setup;
  std::u16string path = setup.driverPath;
  impl->image = EngLoadImage(reinterpret_cast<LPWSTR>(path.data()));
  if (!impl->image) {
    impl->Unload();
    return nullptr;
  }
  auto enableDriver = reinterpret_cast<PFN_DrvEnableDriver>(
      EngFindImageProcAddress(impl->image, const_cast<LPSTR>("DrvEnableDriver")));
  DRVENABLEDATA ded{};
  if (!enableDriver || !enableDriver(DDI_DRIVER_VERSION_BASE, sizeof ded, &ded) ||
      ded.iDriverVersion < DDI_DRIVER_VERSION_BASE || (ded.c && !ded.pdrvfn)) {
    impl->Unload();
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // Entries with an index beyond the known table are ignored instead of being written past its
  // end.
  for (ULONG i = 0; i < ded.c; i++)
    if (ded.pdrvfn[i].iFunc <= INDEX_LAST) impl->hooks.fn[ded.pdrvfn[i].iFunc] = ded.pdrvfn[i].pfn;
  impl->dev = std::make_unique<EDevice>();
  if (!impl->EnablePdev(devmode, impl->dev.get())) {
    impl->Unload();
    return nullptr;
  }
  if (devmode) {
    const BYTE* p = reinterpret_cast<const BYTE*>(devmode);
    impl->devmode.assign(p, p + devmode->dmSize + devmode->dmDriverExtra);
  }
  // The device fonts the driver offers.
  ULONG cFonts = impl->dev->devinfo.cFonts;
  auto queryFont = impl->hooks.Get<PFN_DrvQueryFont>(INDEX_DrvQueryFont);
  if (queryFont && cFonts == 0xFFFFFFFF) {
    ULONG_PTR id = 0;
    // A count of 0xFFFFFFFF means the driver wants to be asked: the query for face 0 then returns
    // the number of fonts in place of a pointer.
    cFonts = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(queryFont(impl->dev->dhpdev, 0, 0, &id)));
  }
  // Faces count from 1. A driver that reports more than 1000 is cut off there.
  for (ULONG i = 1; queryFont && i <= cFonts && i <= 1000; i++) {
    DeviceFace f;
    f.iFace = i;
    f.pifi = queryFont(impl->dev->dhpdev, 0, i, &f.id);
    // The name offset must lie inside the record; a face that fails this is left out and cannot be
    // selected.
    if (!f.pifi || f.pifi->dpwszFamilyName <= 0 || ULONG(f.pifi->dpwszFamilyName) >= f.pifi->cjThis) continue;
    const WCHAR* name = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(f.pifi) + f.pifi->dpwszFamilyName);
    size_t room = (f.pifi->cjThis - f.pifi->dpwszFamilyName) / 2;
    // room stops the loop at the end of the record when the name has no closing zero.
    for (size_t k = 0; k < room && name[k]; k++) f.family.push_back(name[k]);
    impl->faces.push_back(f);
  }
  return std::unique_ptr<PrinterDC>(new PrinterDC(std::move(impl)));
}

// Takes things down in the reverse of their creation: document, font, surface, device, and the
// driver's code last, because the earlier steps call into it. AbortDoc locks again, which the
// recursive mutex permits.
PrinterDC::~PrinterDC() {
  PrinterDCImpl& d = *impl_;
  {
    std::lock_guard<std::recursive_mutex> g(d.lock);
    if (d.inDoc) AbortDoc();
    d.font.reset();
    d.DisableSurface();
    d.DisablePdev(d.dev.get());
  }
  d.dev.reset();
  d.Unload();
}

EDevice* PrinterDC::Device() const { return impl_->dev.get(); }

// For one use per scope, as the guard has a fixed name. The mutex must be recursive, since public
// methods call one another, as EndDoc calls EndPage.
#define LOCK_DEVICE std::lock_guard<std::recursive_mutex> guard_(impl_->lock)

// Opens the spooler job first, because the driver is told its number; the surface follows, then
// the driver's own start hook. A failure after the job is open aborts it. Returns the job number,
// or 1 when no printer handle is set.
int PrinterDC::StartDoc(const char16_t* docName, const char16_t* output) {
  LOCK_DEVICE;
  PrinterDCImpl& d = *impl_;
  if (d.inDoc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  DWORD job = 0;
  if (d.setup.printer) {
    job = SpoolStartDoc(d.setup.printer, docName, output);
    if (!job) return -1;
  }
  if (!d.EnableSurface()) {
    if (d.setup.printer) SpoolAbort(d.setup.printer);
    return -1;
  }
  auto startDoc = d.hooks.Get<PFN_DrvStartDoc>(INDEX_DrvStartDoc);
  std::u16string name = docName ? docName : u"";
  if (startDoc && !startDoc(d.Surface(), docName ? reinterpret_cast<LPWSTR>(name.data()) : nullptr, job)) {
    if (d.setup.printer) SpoolAbort(d.setup.printer);
    if (GetLastError() == 0) SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  d.inDoc = true;
  d.jobId = job;
  return job ? static_cast<int>(job) : 1;
}

// The spooler's page opens before the driver's, so what the driver writes at page start falls into
// it.
int PrinterDC::StartPage() {
  LOCK_DEVICE;
  PrinterDCImpl& d = *impl_;
  if (!d.inDoc || d.inPage) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (d.setup.printer && !SpoolStartPage(d.setup.printer)) return 0;
  auto startPage = d.hooks.Get<PFN_DrvStartPage>(INDEX_DrvStartPage);
  if (startPage && !startPage(d.Surface())) return 0;
  d.inPage = true;
  return 1;
}

int PrinterDC::EndPage() {
  LOCK_DEVICE;
  PrinterDCImpl& d = *impl_;
  if (!d.inPage) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Cleared first: the page counts as ended even when the driver or the spooler reports an error.
  d.inPage = false;
  auto sendPage = d.hooks.Get<PFN_DrvSendPage>(INDEX_DrvSendPage);
  bool ok = !sendPage || sendPage(d.Surface());
  if (d.setup.printer && !SpoolEndPage(d.setup.printer)) ok = false;
  return ok ? 1 : 0;
}

int PrinterDC::EndDoc() {
  LOCK_DEVICE;
  PrinterDCImpl& d = *impl_;
  if (!d.inDoc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool ok = true;
  // An open page is finished first. The later steps still run after a failure, so the document is
  // closed with the driver and the spooler, and the result tells of the error.
  if (d.inPage) ok = EndPage() > 0;
  auto endDoc = d.hooks.Get<PFN_DrvEndDoc>(INDEX_DrvEndDoc);
  if (endDoc && !endDoc(d.Surface(), 0)) ok = false;
  d.inDoc = false;
  if (d.setup.printer && !SpoolEndDoc(d.setup.printer)) ok = false;
  return ok ? 1 : 0;
}

int PrinterDC::AbortDoc() {
  LOCK_DEVICE;
  PrinterDCImpl& d = *impl_;
  if (!d.inDoc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The open page is dropped without the send hook; ED_ABORTDOC tells the driver that the document
  // is void.
  d.inPage = false;
  auto endDoc = d.hooks.Get<PFN_DrvEndDoc>(INDEX_DrvEndDoc);
  if (endDoc) endDoc(d.Surface(), ED_ABORTDOC);
  d.inDoc = false;
  if (d.setup.printer) SpoolAbort(d.setup.printer);
  return 1;
}

// Switches to a device with other settings between pages, also within a document. The new device
// is enabled next to the old one, so a failure there leaves the old one in use, and the reset hook
// can carry state from one to the other.
bool PrinterDC::ResetDC(const DEVMODEW* devmode) {
  LOCK_DEVICE;
  PrinterDCImpl& d = *impl_;
  if (d.inPage || !DevmodeUsable(devmode)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto fresh = std::make_unique<EDevice>();
  if (!d.EnablePdev(devmode, fresh.get())) return false;
  auto reset = d.hooks.Get<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV);
  if (reset && !reset(d.dev->dhpdev, fresh->dhpdev)) {
    d.DisablePdev(fresh.get());
    return false;
  }
  bool hadSurface = d.surfaceOn;
  d.font.reset();
  // The surface belongs to the old device and goes before it; a new one is enabled below if there
  // was one.
  d.DisableSurface();
  d.DisablePdev(d.dev.get());
  d.dev = std::move(fresh);
  if (devmode) {
    const BYTE* p = reinterpret_cast<const BYTE*>(devmode);
    d.devmode.assign(p, p + devmode->dmSize + devmode->dmDriverExtra);
  }
  if (hadSurface && !d.EnableSurface()) return false;
  return true;
}

int PrinterDC::ExtEscape(int escape, int cbInput, const void* input, int cbOutput, void* output) {
  LOCK_DEVICE;
  PrinterDCImpl& d = *impl_;
  auto esc = d.hooks.Get<PFN_DrvEscape>(INDEX_DrvEscape);
  if (!esc || cbInput < 0 || cbOutput < 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  // Before the first document there is no surface yet: the driver still
  // finds its device through a surface record of the device.
  SURFOBJ stand{};
  SURFOBJ* so = d.Surface();
  if (!so) {
    stand.dhpdev = d.dev->dhpdev;
    stand.hdev = reinterpret_cast<HDEV>(d.dev.get());
    stand.iType = STYPE_DEVICE;
    so = &stand;
  }
  return static_cast<int>(esc(so, static_cast<ULONG>(escape), static_cast<ULONG>(cbInput), const_cast<void*>(input),
                              static_cast<ULONG>(cbOutput), output));
}

int PrinterDC::GetDeviceCaps(int index) const {
  std::lock_guard<std::recursive_mutex> guard_(impl_->lock);
  const GDIINFO& g = impl_->dev->gdiinfo;
  switch (index) {
    case 2: return DT_RASPRINTER;             // TECHNOLOGY
    case 4: return static_cast<int>(g.ulHorzSize);   // HORZSIZE
    case 6: return static_cast<int>(g.ulVertSize);   // VERTSIZE
    case 8: return static_cast<int>(g.ulHorzRes);    // HORZRES
    case 10: return static_cast<int>(g.ulVertRes);   // VERTRES
    case 12: return static_cast<int>(g.cBitsPixel);  // BITSPIXEL
    case 14: return static_cast<int>(g.cPlanes);     // PLANES
    case 24: return static_cast<int>(g.ulNumColors); // NUMCOLORS
    case 34: return static_cast<int>(g.flTextCaps);  // TEXTCAPS
    case 88: return static_cast<int>(g.ulLogPixelsX);  // LOGPIXELSX
    case 90: return static_cast<int>(g.ulLogPixelsY);  // LOGPIXELSY
    case 110: return g.szlPhysSize.cx;   // PHYSICALWIDTH
    case 111: return g.szlPhysSize.cy;   // PHYSICALHEIGHT
    case 112: return g.ptlPhysOffset.x;  // PHYSICALOFFSETX
    case 113: return g.ptlPhysOffset.y;  // PHYSICALOFFSETY
    default: return 0;
  }
}

// The cached brush is built from the pen's colour, so it goes with the old pen.
void PrinterDC::SelectPen(const PenSpec& pen) {
  LOCK_DEVICE;
  impl_->pen = pen;
  impl_->penBrush.reset();
}

void PrinterDC::SelectBrush(const BrushSpec& brush) {
  LOCK_DEVICE;
  impl_->brush = brush;
  // The brush goes first because it may point into patternDib.
  impl_->fillBrush.reset();
  impl_->patternDib.reset();
}

bool PrinterDC::SelectFont(const LOGFONTW& font) {
  LOCK_DEVICE;
  impl_->lf = font;
  impl_->fontWanted = true;
  impl_->font.reset();
  return true;
}

COLORREF PrinterDC::SetTextColor(COLORREF c) {
  LOCK_DEVICE;
  std::swap(impl_->textColor, c);
  return c;
}
COLORREF PrinterDC::SetBkColor(COLORREF c) {
  LOCK_DEVICE;
  std::swap(impl_->bkColor, c);
  impl_->fillBrush.reset();  // hatch backgrounds follow the background colour
  return c;
}
int PrinterDC::SetBkMode(int mode) {
  LOCK_DEVICE;
  std::swap(impl_->bkMode, mode);
  return mode;
}
int PrinterDC::SetROP2(int rop2) {
  LOCK_DEVICE;
  if (rop2 < 1 || rop2 > 16) return 0;
  std::swap(impl_->rop2, rop2);
  return rop2;
}
int PrinterDC::SetPolyFillMode(int mode) {
  LOCK_DEVICE;
  if (mode != kAlternate && mode != kWinding) return 0;
  std::swap(impl_->fillMode, mode);
  return mode;
}
int PrinterDC::SetStretchBltMode(int mode) {
  LOCK_DEVICE;
  if (mode < BLACKONWHITE || mode > HALFTONE) return 0;
  std::swap(impl_->stretchMode, mode);
  return mode;
}
UINT PrinterDC::SetTextAlign(UINT align) {
  LOCK_DEVICE;
  std::swap(impl_->align, align);
  return align;
}
void PrinterDC::SetBrushOrg(int x, int y) {
  LOCK_DEVICE;
  impl_->brushOrg = {x, y};
}

// Combines rects into the clip with one of the kRgn modes and tells the result's shape: 1 empty, 2
// one rectangle, 3 more. On a 1000 x 500 surface without a clip, excluding 0,0 to 100,500 leaves
// 100,0 to 1000,500 and returns 2.
int PrinterDC::ExtSelectClipRgn(const RECT* rects, size_t count, int mode) {
  LOCK_DEVICE;
  PrinterDCImpl& d = *impl_;
  constexpr int kNull = 1, kSimple = 2, kComplex = 3;
  if (mode < kRgnAnd || mode > kRgnCopy || (count && !rects)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Copy mode with no list removes the clip altogether, which is not the same as an empty clip
  // region.
  if (!rects && mode == kRgnCopy) {
    d.hasClip = false;
    d.clip = RectRegion();
  } else {
    RectRegion r = RectRegion::FromRects(rects, count);
    if (!d.hasClip) {
      // Without a clip region the whole surface is the region combined with.
      SURFOBJ* so = d.Surface();
      LONG w = so ? so->sizlBitmap.cx : d.dev->gdiinfo.ulHorzRes, h = so ? so->sizlBitmap.cy : d.dev->gdiinfo.ulVertRes;
      d.clip = RectRegion(RECTL{0, 0, w, h});
    }
    d.clip = mode == kRgnCopy ? r : RectRegion::Combine(d.clip, r, mode);
    d.hasClip = true;
  }
  d.clipUniq = NextClipUniq();
  if (!d.hasClip) return kSimple;
  return d.clip.Empty() ? kNull : d.clip.Rects().size() == 1 ? kSimple : kComplex;
}

int PrinterDC::IntersectClipRect(int left, int top, int right, int bottom) {
  RECT r{left, top, right, bottom};
  return ExtSelectClipRgn(&r, 1, kRgnAnd);
}

int PrinterDC::ExcludeClipRect(int left, int top, int right, int bottom) {
  RECT r{left, top, right, bottom};
  return ExtSelectClipRgn(&r, 1, kRgnDiff);
}

bool PrinterDC::MoveTo(int x, int y, POINT* previous) {
  LOCK_DEVICE;
  if (previous) *previous = impl_->cur;
  impl_->cur = {x, y};
  if (impl_->inPath) impl_->pathBuilder.MoveTo(Fx(x, y));
  return true;
}

bool PrinterDC::LineTo(int x, int y) {
  LOCK_DEVICE;
  PrinterDCImpl& d = *impl_;
  POINT from = d.cur;
  // The position advances even when the drawing below fails or no page is open.
  d.cur = {x, y};
  if (d.inPath) {
    // A path that has no current point yet starts at the old position.
    if (!d.pathBuilder.HasCurrent()) d.pathBuilder.MoveTo(Fx(from.x, from.y));
    d.pathBuilder.LineTo(Fx(x, y));
    return true;
  }
  if (!d.Ready()) return false;
  if (d.PenIsNull()) return true;
  // A one-pixel solid pen goes to the driver's line hook when it has one.
  auto lineTo = d.hooks.Get<PFN_DrvLineTo>(INDEX_DrvLineTo);
  bool simple = !d.pen.geometric && d.pen.width <= 1 && d.pen.style == 0;
  if (simple && lineTo && d.Hooked(HOOK_LINETO)) {
    RECTL bounds = Ordered(from.x, from.y, x, y);
    // The end pixel must lie inside the bounds, whose right and bottom are exclusive; this also
    // keeps a level or upright line from having an empty box.
    bounds.right++, bounds.bottom++;
    EClip clipObj;
    if (!d.MakeClip(bounds, &clipObj)) return true;
    EBrush* pb = d.PenBrush();
    // A false answer from the hook is not an error yet: the line is tried again as a path.
    if (lineTo(d.Surface(), &clipObj.co, &pb->bo, from.x, from.y, x, y, &bounds, d.Mix())) return true;
  }
  PathBuilder b;
  b.MoveTo(Fx(from.x, from.y));
  b.LineTo(Fx(x, y));
  return d.DrawPath(b, true, false, false);
}

bool PrinterDC::Polyline(const POINT* pts, int count) {
  LOCK_DEVICE;
  if (count < 2 || !pts) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  PathBuilder b;
  b.MoveTo(Fx(pts[0].x, pts[0].y));
  for (int i = 1; i < count; i++) b.LineTo(Fx(pts[i].x, pts[i].y));
  return impl_->AddOrDraw(b, true, false);
}

bool PrinterDC::PolylineTo(const POINT* pts, int count) {
  LOCK_DEVICE;
  if (count < 1 || !pts) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  PathBuilder b;
  b.MoveTo(Fx(impl_->cur.x, impl_->cur.y));
  for (int i = 0; i < count; i++) b.LineTo(Fx(pts[i].x, pts[i].y));
  impl_->cur = pts[count - 1];
  return impl_->AddOrDraw(b, true, false);
}

bool PrinterDC::Polygon(const POINT* pts, int count) {
  INT c = count;
  return PolyPolygon(pts, &c, 1);
}

// Gathers the polygons in one path, so the fill mode works across them and an inner one can form a
// hole in alternate mode. A count below 2 rejects the call before anything is drawn.
bool PrinterDC::PolyPolygon(const POINT* pts, const INT* counts, int polygons) {
  LOCK_DEVICE;
  if (!pts || !counts || polygons < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  PathBuilder b;
  const POINT* p = pts;
  for (int k = 0; k < polygons; k++) {
    if (counts[k] < 2) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    b.MoveTo(Fx(p[0].x, p[0].y));
    for (int i = 1; i < counts[k]; i++) b.LineTo(Fx(p[i].x, p[i].y));
    b.CloseFigure();
    p += counts[k];
  }
  return impl_->AddOrDraw(b, true, true);
}

bool PrinterDC::PolyBezier(const POINT* pts, int count) {
  LOCK_DEVICE;
  // One start point plus three per curve: 4, 7, 10 and so on.
  if (!pts || count < 4 || (count - 1) % 3 != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  PathBuilder b;
  b.MoveTo(Fx(pts[0].x, pts[0].y));
  for (int i = 1; i + 2 < count; i += 3)
    b.BezierTo(Fx(pts[i].x, pts[i].y), Fx(pts[i + 1].x, pts[i + 1].y), Fx(pts[i + 2].x, pts[i + 2].y));
  return impl_->AddOrDraw(b, true, false);
}

bool PrinterDC::PolyBezierTo(const POINT* pts, int count) {
  LOCK_DEVICE;
  // The start is the current position, so the list holds just three points per curve.
  if (!pts || count < 3 || count % 3 != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  PathBuilder b;
  b.MoveTo(Fx(impl_->cur.x, impl_->cur.y));
  for (int i = 0; i + 2 < count; i += 3)
    b.BezierTo(Fx(pts[i].x, pts[i].y), Fx(pts[i + 1].x, pts[i + 1].y), Fx(pts[i + 2].x, pts[i + 2].y));
  impl_->cur = pts[count - 1];
  return impl_->AddOrDraw(b, true, false);
}

bool PrinterDC::Rectangle(int left, int top, int right, int bottom) {
  LOCK_DEVICE;
  RECTL r = Ordered(left, top, right, bottom);
  // With less than two pixels in a direction the shortened outline would collapse to a line or a
  // point, so nothing is drawn.
  if (r.right - r.left < 2 || r.bottom - r.top < 2) return true;
  // The right and bottom edges are not part of the rectangle.
  PathBuilder b;
  b.MoveTo(Fx(r.left, r.top));
  b.LineTo(Fx(r.right - 1, r.top));
  b.LineTo(Fx(r.right - 1, r.bottom - 1));
  b.LineTo(Fx(r.left, r.bottom - 1));
  b.CloseFigure();
  return impl_->AddOrDraw(b, true, true);
}

bool PrinterDC::Ellipse(int left, int top, int right, int bottom) {
  LOCK_DEVICE;
  RECTL r = Ordered(left, top, right, bottom);
  if (r.right - r.left < 2 || r.bottom - r.top < 2) return true;
  // The same exclusive edges as in Rectangle. Bounds 0 to 11 give the extent 0 to 10, centre 5,
  // radius 5 and control points 2.76 from the centre lines.
  double l = r.left, t = r.top, rr = r.right - 1, bb = r.bottom - 1;
  double cx = (l + rr) / 2, cy = (t + bb) / 2, rx = (rr - l) / 2, ry = (bb - t) / 2;
  constexpr double k = 0.5522847498;  // control distance of a quarter circle
  PathBuilder b;
  b.MoveTo(FxD(rr, cy));
  // Four quarter arcs, from the right-hand point over the top and round. FxD keeps the fraction,
  // as a centre may fall on a half pixel.
  b.BezierTo(FxD(rr, cy - k * ry), FxD(cx + k * rx, t), FxD(cx, t));
  b.BezierTo(FxD(cx - k * rx, t), FxD(l, cy - k * ry), FxD(l, cy));
  b.BezierTo(FxD(l, cy + k * ry), FxD(cx - k * rx, bb), FxD(cx, bb));
  b.BezierTo(FxD(cx + k * rx, bb), FxD(rr, cy + k * ry), FxD(rr, cy));
  b.CloseFigure();
  return impl_->AddOrDraw(b, true, true);
}

bool PrinterDC::BeginPath() {
  LOCK_DEVICE;
  impl_->inPath = true;
  impl_->pathReady = false;
  impl_->pathBuilder = PathBuilder();
  return true;
}

bool PrinterDC::EndPath() {
  LOCK_DEVICE;
  if (!impl_->inPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  impl_->inPath = false;
  impl_->pathReady = true;
  return true;
}

bool PrinterDC::AbortPath() {
  LOCK_DEVICE;
  impl_->inPath = impl_->pathReady = false;
  impl_->pathBuilder = PathBuilder();
  return true;
}

bool PrinterDC::CloseFigure() {
  LOCK_DEVICE;
  if (!impl_->inPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  impl_->pathBuilder.CloseFigure();
  return true;
}

// Draws the finished path and uses it up. Outside a page it returns before the path is moved out,
// so the path remains for a later call. Filling closes open figures; stroking alone leaves them
// open.
static bool UsePath(PrinterDCImpl& d, bool stroke, bool fill) {
  if (!d.pathReady) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!d.Ready()) return false;
  PathBuilder b = std::move(d.pathBuilder);
  d.pathBuilder = PathBuilder();
  d.pathReady = false;
  return d.DrawPath(b, stroke, fill, fill);
}

bool PrinterDC::StrokePath() {
  LOCK_DEVICE;
  return UsePath(*impl_, true, false);
}
bool PrinterDC::FillPath() {
  LOCK_DEVICE;
  return UsePath(*impl_, false, true);
}
bool PrinterDC::StrokeAndFillPath() {
  LOCK_DEVICE;
  return UsePath(*impl_, true, true);
}

bool PrinterDC::SelectClipPath(int mode) {
  LOCK_DEVICE;
  PrinterDCImpl& d = *impl_;
  if (!d.pathReady || mode < kRgnAnd || mode > kRgnCopy) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The pixels the path covers, with the context's fill mode, become a
  // region that is combined into the clip region.
  kv::raster::Path path;
  for (const PathBuilder::Figure& f : d.pathBuilder.Figures()) {
    if (f.segs.empty()) continue;
    // Coordinates go from 28.4 to fractions of a pixel, so 168 becomes 10.5.
    path.MoveTo(f.start.x / 16.0, f.start.y / 16.0);
    for (const PathBuilder::Seg& seg : f.segs) {
      if (seg.bezier)
        path.BezierTo(seg.pts[0].x / 16.0, seg.pts[0].y / 16.0, seg.pts[1].x / 16.0, seg.pts[1].y / 16.0,
                      seg.pts[2].x / 16.0, seg.pts[2].y / 16.0);
      else
        path.LineTo(seg.pts[0].x / 16.0, seg.pts[0].y / 16.0);
    }
    path.CloseFigure();
  }
  kv::raster::Region covered;
  if (!kv::raster::FillPathRegion(path, d.fillMode == kWinding ? kv::raster::FillMode::Winding
                                                                : kv::raster::FillMode::Alternate,
                                  covered)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  std::vector<RECT> rects = covered.Rects();
  // The path is used up once its region exists; a failure above leaves it in place.
  d.pathBuilder = PathBuilder();
  d.pathReady = false;
  return ExtSelectClipRgn(rects.data(), rects.size(), mode) != 0;
}

bool PrinterDC::TextOut(int x, int y, const char16_t* text, int count) {
  LOCK_DEVICE;
  return impl_->Text(x, y, 0, nullptr, text, count, nullptr);
}

bool PrinterDC::ExtTextOut(int x, int y, UINT options, const RECT* rect, const char16_t* text, int count,
                           const INT* dx) {
  LOCK_DEVICE;
  return impl_->Text(x, y, options, rect, text, count, dx);
}

bool PrinterDC::PatBlt(int x, int y, int cx, int cy, DWORD rop) {
  LOCK_DEVICE;
  if (!impl_->Ready()) return false;
  // There is no picture to read here, so an operation that needs a source, such as 0xCC, is
  // refused.
  if (RopUsesSource(Rop3Of(rop))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return impl_->Blt({x, y, x + cx, y + cy}, nullptr, {0, 0}, rop);
}

bool PrinterDC::BitBlt(int x, int y, int cx, int cy, const DibSpec& src, int xSrc, int ySrc, DWORD rop) {
  LOCK_DEVICE;
  if (!impl_->Ready()) return false;
  if (!RopUsesSource(Rop3Of(rop))) return impl_->Blt({x, y, x + cx, y + cy}, nullptr, {0, 0}, rop);
  DibSurface dib;
  if (!MakeDibSurface(src, 0, &dib)) return false;
  return impl_->Blt({x, y, x + cx, y + cy}, &dib, {xSrc, ySrc}, rop);
}

bool PrinterDC::StretchBlt(int x, int y, int cx, int cy, const DibSpec& src, int xSrc, int ySrc, int cxSrc,
                           int cySrc, DWORD rop) {
  LOCK_DEVICE;
  if (!impl_->Ready()) return false;
  DibSurface dib;
  if (!MakeDibSurface(src, 0, &dib)) return false;
  return impl_->Stretch({x, y, x + cx, y + cy}, dib, {xSrc, ySrc, xSrc + cxSrc, ySrc + cySrc}, rop);
}

int PrinterDC::StretchDIBits(int xDest, int yDest, int cxDest, int cyDest, int xSrc, int ySrc, int cxSrc,
                             int cySrc, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  LOCK_DEVICE;
  if (!impl_->Ready()) return 0;
  DibSpec dibDesc{info, bits, 0};
  DibSurface dib;
  if (!MakeDibSurface(dibDesc, usage, &dib)) return 0;
  LONG h = dib.so->sizlBitmap.cy;
  // Rows of a bottom-up picture count from its bottom.
  bool bottomUp = info->bmiHeader.biHeight > 0;
  // With 100 rows, ySrc 10 and cySrc 30 select rows 60 to 89 from the top.
  LONG top = bottomUp ? h - ySrc - cySrc : ySrc;
  bool ok = impl_->Stretch({xDest, yDest, xDest + cxDest, yDest + cyDest}, dib, {xSrc, top, xSrc + cxSrc, top + cySrc},
                           rop);
  return ok ? cySrc : 0;
}

// Returns the number of scan lines taken, also when none of them meets the requested rows; 0 means
// failure or a band that starts beyond the picture.
int PrinterDC::SetDIBitsToDevice(int xDest, int yDest, DWORD cx, DWORD cy, int xSrc, int ySrc, UINT startScan,
                                 UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  LOCK_DEVICE;
  if (!impl_->Ready()) return 0;
  if (!info || !bits || lines == 0 || cx > 0x7FFFFFFF || cy > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The bits hold `lines` scan lines from startScan (counted from the bottom
  // of a bottom-up picture).
  std::vector<BYTE> header(reinterpret_cast<const BYTE*>(info),
                           reinterpret_cast<const BYTE*>(info) + info->bmiHeader.biSize);
  // The colour table or masks behind the header are copied with it: 8 bits per pixel with
  // biClrUsed 0 counts 256 entries, 1024 bytes.
  size_t tableBytes = 0;
  if (info->bmiHeader.biBitCount <= 8)
    tableBytes = (info->bmiHeader.biClrUsed ? info->bmiHeader.biClrUsed : (1u << info->bmiHeader.biBitCount)) * 4;
  else if (info->bmiHeader.biCompression == BI_BITFIELDS && info->bmiHeader.biSize == 40)
    tableBytes = 12;
  header.insert(header.end(), reinterpret_cast<const BYTE*>(info) + info->bmiHeader.biSize,
                reinterpret_cast<const BYTE*>(info) + info->bmiHeader.biSize + tableBytes);
  auto* band = reinterpret_cast<BITMAPINFO*>(header.data());
  bool bottomUp = info->bmiHeader.biHeight > 0;
  LONG fullH = bottomUp ? info->bmiHeader.biHeight : -info->bmiHeader.biHeight;
  if (startScan >= UINT(fullH)) return 0;
  // Cuts a band that runs over the end: 100 rows, start 90 and 30 lines leave 10.
  lines = std::min<UINT>(lines, UINT(fullH) - startScan);
  // The copied header gets the band's height with the sign of the original, so the row order is
  // kept and the caller's record stays untouched.
  band->bmiHeader.biHeight = bottomUp ? LONG(lines) : -LONG(lines);
  DibSurface dib;
  if (!MakeDibSurface({band, bits, 0}, usage, &dib)) return 0;
  // Source rows of the picture, top-down, and the part the band holds.
  LONG srcTop = bottomUp ? fullH - ySrc - LONG(cy) : ySrc;
  LONG bandTop = bottomUp ? fullH - LONG(startScan) - LONG(lines) : LONG(startScan);
  // The overlap of both ranges. With 100 bottom-up rows, start 20 and 30 lines the band holds rows
  // 50 to 79; for the full picture the target then starts 50 rows down and the source at row 0 of
  // the band.
  LONG y0 = std::max(srcTop, bandTop), y1 = std::min(srcTop + LONG(cy), bandTop + LONG(lines));
  if (y0 >= y1) return static_cast<int>(lines);
  RECTL dst{xDest, yDest + (y0 - srcTop), xDest + LONG(cx), yDest + (y1 - srcTop)};
  bool ok = impl_->Blt(dst, &dib, {xSrc, y0 - bandTop}, 0x00CC0020, true);
  return ok ? static_cast<int>(lines) : 0;
}

// ---------------------------------------------------------------------------

bool IsPrinterName(const char16_t* device) { return device && SpoolIsPrinter(device); }

// The caller owns the returned object. ownsPrinter passes the printer handle to the context, which
// closes it in Unload.
PrinterDC* CreatePrinterDC(const char16_t* device, const DEVMODEW* devmode) {
  PrinterSetup setup;
  if (!device || !SpoolOpenPrinter(device, &setup)) return nullptr;
  setup.ownsPrinter = true;
  std::unique_ptr<PrinterDC> dc = PrinterDC::Create(setup, devmode);
  return dc.release();
}

}  // namespace kv::engine
