// The printer drawing front of the graphics engine: a device context of a
// printer, whose document, page and drawing calls become calls of the
// printer driver's hooks with the engine's objects.
//
// Joining the user-mode drawing part: that part owns the C functions
// (CreateDCW, LineTo, BitBlt, TextOutW ...). When CreateDC names a printer
// (kv::engine::IsPrinterName), it calls kv::engine::CreatePrinterDC and keeps
// the PrinterDC behind its HDC; every later call on that HDC goes to the
// PrinterDC method of the same name. The user-mode context owns the
// attributes that drawing reads (DcAttributes: pen, brush, font, colours,
// modes, clip region, current position) and the PrinterDC reads them from
// there; the Select and Set methods change them for callers that drive a
// PrinterDC of their own. The device realises a pen, brush, font or clip
// again only when it changed, so the objects the driver sees keep their
// identity (a font's and a clip's unique numbers) from call to call as long
// as the context keeps them. DeleteDC deletes the PrinterDC. Coordinates are device pixels of the printable
// area (the logical-to-device mapping stays with the caller).
//
// All methods of one PrinterDC are serialised; they return the values of
// the functions they stand for (nonzero / a job id for success) and set the
// last error on failure.
//
// What the engine does itself: on a device surface (no bits) every drawing
// call goes to the driver's hook and fails with ERROR_NOT_SUPPORTED when the
// driver does not hook it; on an engine bitmap surface the engine paints
// what is not hooked. Béziers are flattened for drivers without
// GCAPS_BEZIERS; wide lines are always handed over as wide lines. The
// surface is enabled at the first StartDoc and disabled at DeleteDC (or
// replaced by ResetDC). Pictures come as packed DIBs with colour tables
// (DIB_RGB_COLORS); run-length pictures are decoded before the driver sees
// them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/kvbase.h"
#include "platform/base/kvwingdi.h"
#include "platform/engine/shapes.h"

namespace kv::engine {

struct EDevice;
class PrinterDCImpl;

// What the engine needs to know of a printer to load its driver. Filled from
// the spooler by CreatePrinterDC; tests may fill it by hand.
struct PrinterSetup {
  std::u16string printerName;  // also the device name given to the driver
  std::u16string driverPath;   // full Windows path of the kernel-mode driver
  std::u16string dataFile;     // full Windows path of the printer data file
  std::u16string port;         // logical address given to DrvEnablePDEV
  HANDLE printer = nullptr;    // spooler printer handle (owned by the DC when ownsPrinter)
  bool ownsPrinter = false;
};

// A pen as the device context holds it.
struct PenDesc {
  int style = 0;  // PS_SOLID 0 ... PS_NULL 5, PS_INSIDEFRAME 6, PS_USERSTYLE 7, PS_ALTERNATE 8
  bool geometric = false;  // PS_GEOMETRIC
  int width = 0;           // device pixels; 0 or 1 with a cosmetic pen is one pixel
  COLORREF color = 0;
  int endCap = 0;  // PS_ENDCAP_ROUND 0, PS_ENDCAP_SQUARE 1, PS_ENDCAP_FLAT 2
  int join = 0;    // PS_JOIN_ROUND 0, PS_JOIN_BEVEL 1, PS_JOIN_MITER 2
  std::vector<DWORD> userStyle;
  bool operator==(const PenDesc&) const = default;
};

// A packed device-independent bitmap: header, colour table or masks, bits.
struct DibSpec {
  const BITMAPINFO* info = nullptr;
  const void* bits = nullptr;
  size_t bitsSize = 0;  // bytes available at bits (0: as the header says)
};

// A brush as the device context holds it.
struct BrushDesc {
  int style = 0;  // BS_SOLID 0, BS_NULL 1, BS_HATCHED 2, BS_PATTERN 3 / BS_DIBPATTERN 5
  COLORREF color = 0xFFFFFF;
  int hatch = 0;  // HS_HORIZONTAL ... HS_DIAGCROSS
  DibSpec pattern;
};

// Combination modes of clip regions (RGN_AND ... RGN_COPY).
enum { kRgnAnd = 1, kRgnOr = 2, kRgnXor = 3, kRgnDiff = 4, kRgnCopy = 5 };

// Whether two logical fonts ask for the same font (the face names compared up
// to their ends).
KV_EXPORT bool SameLogFont(const LOGFONTW& a, const LOGFONTW& b);

// The attributes of a device context that its drawing reads. The selecting
// calls mark the group they change dirty when the new value differs from the
// old; a device that realises objects from them (the printer front) takes
// the dirty bits before it draws and realises only those groups again.
struct KV_EXPORT DcAttributes {
  enum : uint32_t { kPen = 1, kBrush = 2, kFont = 4, kClip = 8, kAll = 15 };

  PenDesc pen;                  // a stock black pen at first
  BrushDesc brush;              // a stock white brush at first
  // The packed DIB a pattern brush's pattern points into, kept while the
  // brush is selected.
  std::shared_ptr<const std::vector<uint8_t>> pattern;
  bool hasFont = false;         // false: the device's default font
  LOGFONTW font{};
  COLORREF textColor = 0, bkColor = 0xFFFFFF;
  int bkMode = 2;               // TRANSPARENT 1, OPAQUE 2
  int rop2 = 13;                // R2_BLACK 1 ... R2_WHITE 16
  int fillMode = 1;             // ALTERNATE 1, WINDING 2
  int stretchMode = 1;          // BLACKONWHITE 1 ... HALFTONE 4
  UINT align = 0;               // TA_ flags
  POINT brushOrg{0, 0};
  POINT cur{0, 0};              // the current position
  bool hasClip = false;         // false: the whole surface
  std::vector<RECT> clip;       // device pixels, in bands
  uint32_t dirty = kAll;

  void SelectPen(const PenDesc& p);
  // `packed` holds the DIB that a pattern brush's pattern points into.
  void SelectBrush(const BrushDesc& b, std::shared_ptr<const std::vector<uint8_t>> packed = nullptr);
  // Null: the device's default font.
  void SelectFont(const LOGFONTW* lf);
  // Hatch brushes paint their gaps in the background colour.
  void SetBkColor(COLORREF c);
  // `has` false: no clip region; otherwise the region of `count` rectangles
  // (none: nothing is drawn).
  void SetClip(bool has, const RECT* rects, size_t count);
  // Takes every value of another block, marking the groups that differ.
  void Assign(const DcAttributes& o);
  // The dirty groups, cleared.
  uint32_t TakeDirty() {
    uint32_t d = dirty;
    dirty = 0;
    return d;
  }
};

class KV_EXPORT PrinterDC {
 public:
  // CreateDC for a printer with a devmode (null: the printer's default).
  // `attributes` is the block of the user-mode context that owns the
  // PrinterDC (null: the PrinterDC keeps a block of its own); it must
  // outlive the PrinterDC.
  static std::unique_ptr<PrinterDC> Create(const PrinterSetup& setup, const DEVMODEW* devmode,
                                           DcAttributes* attributes = nullptr);
  ~PrinterDC();  // DeleteDC
  PrinterDC(const PrinterDC&) = delete;
  PrinterDC& operator=(const PrinterDC&) = delete;

  // Documents and pages.
  int StartDoc(const char16_t* docName, const char16_t* output = nullptr);  // job id, or <= 0
  int StartPage();
  int EndPage();
  int EndDoc();
  int AbortDoc();
  bool ResetDC(const DEVMODEW* devmode);
  int ExtEscape(int escape, int cbInput, const void* input, int cbOutput, void* output);
  int GetDeviceCaps(int index) const;

  // The context's attributes, for callers that drive a PrinterDC of their
  // own (a user-mode context changes its block directly).
  void SelectPen(const PenDesc& pen);
  void SelectBrush(const BrushDesc& brush);
  bool SelectFont(const LOGFONTW& font);
  COLORREF SetTextColor(COLORREF c);
  COLORREF SetBkColor(COLORREF c);
  int SetBkMode(int mode);        // TRANSPARENT 1, OPAQUE 2
  int SetROP2(int rop2);          // R2_BLACK 1 ... R2_WHITE 16
  int SetPolyFillMode(int mode);  // ALTERNATE 1, WINDING 2
  int SetStretchBltMode(int mode);
  UINT SetTextAlign(UINT align);  // TA_LEFT/RIGHT/CENTER | TA_TOP/BOTTOM/BASELINE
  void SetBrushOrg(int x, int y);

  // Clipping: a region of rectangles combined into the current clip region
  // (null rects with kRgnCopy removes the clip region).
  int ExtSelectClipRgn(const RECT* rects, size_t count, int mode);
  int IntersectClipRect(int left, int top, int right, int bottom);
  int ExcludeClipRect(int left, int top, int right, int bottom);

  // Lines, curves, shapes and paths.
  bool MoveTo(int x, int y, POINT* previous = nullptr);
  bool LineTo(int x, int y);
  bool Polyline(const POINT* pts, int count);
  bool PolylineTo(const POINT* pts, int count);
  bool Polygon(const POINT* pts, int count);
  bool PolyPolygon(const POINT* pts, const INT* counts, int polygons);
  bool PolyBezier(const POINT* pts, int count);
  bool PolyBezierTo(const POINT* pts, int count);
  bool Rectangle(int left, int top, int right, int bottom);
  bool Ellipse(int left, int top, int right, int bottom);
  bool BeginPath();
  bool EndPath();
  bool AbortPath();
  bool CloseFigure();
  bool StrokePath();
  bool FillPath();
  bool StrokeAndFillPath();
  bool SelectClipPath(int mode);
  // A shape built by the shape builders: inside a path bracket its outline
  // joins the path; otherwise the pen strokes and the brush fills it.
  bool DrawShape(const Shape& shape);

  // Text.
  bool TextOut(int x, int y, const char16_t* text, int count);
  bool ExtTextOut(int x, int y, UINT options, const RECT* rect, const char16_t* text, int count,
                  const INT* dx);

  // Bitmaps. The sources are packed device-independent bitmaps.
  bool PatBlt(int x, int y, int cx, int cy, DWORD rop);
  bool BitBlt(int x, int y, int cx, int cy, const DibSpec& src, int xSrc, int ySrc, DWORD rop);
  bool StretchBlt(int x, int y, int cx, int cy, const DibSpec& src, int xSrc, int ySrc, int cxSrc,
                  int cySrc, DWORD rop);
  int StretchDIBits(int xDest, int yDest, int cxDest, int cyDest, int xSrc, int ySrc, int cxSrc, int cySrc,
                    const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
  int SetDIBitsToDevice(int xDest, int yDest, DWORD cx, DWORD cy, int xSrc, int ySrc, UINT startScan,
                        UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);

  // The engine's device behind this context (tests look at it).
  EDevice* Device() const;

 private:
  explicit PrinterDC(std::unique_ptr<PrinterDCImpl> impl);
  std::unique_ptr<PrinterDCImpl> impl_;
};

// The registration hook for the user-mode drawing part: true when `device`
// names an installed printer, and the printer device context for it
// (null with the last error set when the printer or its driver cannot be
// opened).
KV_EXPORT bool IsPrinterName(const char16_t* device);
KV_EXPORT PrinterDC* CreatePrinterDC(const char16_t* device, const DEVMODEW* devmode,
                                     DcAttributes* attributes = nullptr);

}  // namespace kv::engine
