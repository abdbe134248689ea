// Internals of user-mode drawing shared by its sources.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/kvprinterdc.h"
#include "platform/gdi/docevents.h"
#include "platform/gdi/kvgdi.h"
#include "platform/raster/kvraster.h"
#include "platform/user/kvuser.h"

namespace kv::gdi {

struct Object {
  enum Type { kPen, kBrush, kFont, kBitmap, kRegion, kPalette, kDc };
  explicit Object(Type t) : type(t) {}
  virtual ~Object() = default;
  Object(const Object&) = default;
  Type type;
  bool stock = false;
  HDC selectedIn = nullptr;  // bitmaps: the memory context holding it
};

struct PenObj : Object {
  PenObj() : Object(kPen) {}
  int style = PS_SOLID;
  int width = 0;
  COLORREF color = 0;
  // What the pen draws: wide pens draw solid lines with round ends and
  // joins, whatever their style.
  engine::PenDesc Desc() const;
};

// A picture handed to the graphics engine as a packed DIB: its header with
// masks or colour table, and its bits.
struct Packed {
  std::vector<uint8_t> info;
  engine::DibSpec dibDesc;
};
// The bits stay where the view has them.
bool Pack(const raster::BitmapView& v, Packed* p);

struct BrushObj : Object {
  BrushObj() : Object(kBrush) {}
  int style = BS_SOLID;
  COLORREF color = 0;
  int hatch = 0;
  raster::Bitmap pattern;
  // The pattern as a packed DIB (header, table and bits in one block), for
  // devices that take brushes as DIBs; `desc` points into it.
  std::shared_ptr<const std::vector<uint8_t>> packed;
  engine::BrushDesc desc;
  // Makes `packed` and `desc` from the pattern.
  bool PackPattern();
};

struct FontObj : Object {
  FontObj() : Object(kFont) {}
  LOGFONTA lf{};
  std::unique_ptr<raster::FontFace> face;  // opened on first use
  bool opened = false;
  bool failed = false;
};

struct BitmapObj : Object {
  BitmapObj() : Object(kBitmap) {}
  raster::Bitmap bitmap;
  // DIB sections: the caller sees the bits at dibMemory.
  bool dib = false;
  std::unique_ptr<uint8_t[]> dibBytes;
  void* dibMemory = nullptr;
  std::vector<RGBQUAD> dibColors;
  BITMAPINFOHEADER dibHeader{};
  raster::BitmapView dibView;
  const raster::BitmapView& View();
};

struct RegionObj : Object {
  RegionObj() : Object(kRegion) {}
  raster::Region region;
};

struct PaletteObj : Object {
  PaletteObj() : Object(kPalette) {}
  std::vector<PALETTEENTRY> entries;
};

struct Dc : Object {
  Dc() : Object(kDc) {}
  Dc(const Dc& o);
  Dc& operator=(const Dc& o);
  enum Kind { kMemory, kWindow, kInfo, kPrinter };
  Kind kind = kMemory;
  HWND hwnd = nullptr;
  raster::Bitmap* surface = nullptr;  // window surface or caller's bitmap
  raster::BitmapView viewCopy;        // or caller's pixels
  bool useViewCopy = false;
  POINT origin{0, 0};                 // logical (0,0) in device pixels
  RECT windowClip{};
  bool hasWindowClip = false;
  raster::Region clip;                // in logical coordinates
  bool hasClip = false;
  HGDIOBJ pen = nullptr, brush = nullptr, font = nullptr, bitmap = nullptr, palette = nullptr;
  // What drawing reads: the selected objects, colours, modes, current
  // position and clip region. A printer's context shares it with the
  // graphics engine, which realises what changed.
  engine::DcAttributes attrs;
  std::vector<std::unique_ptr<Dc>> saved;
  // A printer's context: the document events of its printer-interface
  // library, and the graphics engine that does the drawing.
  std::unique_ptr<DocumentEvents> events;
  std::unique_ptr<engine::PrinterDC> printer;

  const raster::BitmapView* View() const;
  void Defaults();
  raster::Region DeviceClip() const;
  // Selects a pen, brush or font object into the attribute block.
  void Use(const Object& o);
  // Hands a changed clip region to the attribute block.
  void ClipChanged();
};

HGDIOBJ Add(std::shared_ptr<Object> o);
std::shared_ptr<Object> Find(HGDIOBJ h);
void Remove(HGDIOBJ h);
Dc* DcOf(HDC h);
HGDIOBJ Stock(int i);

// Printer contexts.
HDC CreatePrinterDc(const char16_t* device, const DEVMODEA* dm, bool infoOnly = false);
bool PrinterBlt(Dc* d, int x, int y, int cx, int cy, HDC src, int xs, int ys, int cxs, int cys, DWORD rop,
                bool stretch);

}  // namespace kv::gdi
