// Printer device contexts: CreateDC for a printer keeps the graphics
// engine's printer context behind its HDC; document and drawing calls on it
// go to the engine, which reads the context's attribute block.
#include <cstring>
#include <string>
#include <vector>

#include "platform/engine/kvprinterdc.h"
#include "platform/gdi/gdi_internal.h"

using namespace kv;
using namespace kv::gdi;

namespace kv::gdi {

namespace {

std::u16string Wide(const char* s, int n = -1) {
  std::u16string r;
  if (!s) return r;
  if (n < 0) n = (int)strlen(s);
  for (int i = 0; i < n; ++i) r.push_back((unsigned char)s[i]);
  return r;
}

// The wide form of a devmode: names widened, the rest and the driver's
// extra bytes copied.
std::vector<uint8_t> WideDevmode(const DEVMODEA* a) {
  std::vector<uint8_t> out;
  if (!a || a->dmSize < offsetof(DEVMODEA, dmFormName)) return out;
  size_t publicA = std::min<size_t>(a->dmSize, sizeof(DEVMODEA));
  out.assign(sizeof(DEVMODEW) + a->dmDriverExtra, 0);
  auto* w = (DEVMODEW*)out.data();
  for (int i = 0; i < CCHDEVICENAME; ++i) w->dmDeviceName[i] = (unsigned char)a->dmDeviceName[i];
  memcpy(&w->dmSpecVersion, &a->dmSpecVersion, offsetof(DEVMODEA, dmFormName) - offsetof(DEVMODEA, dmSpecVersion));
  if (publicA > offsetof(DEVMODEA, dmFormName)) {
    for (int i = 0; i < CCHFORMNAME; ++i) w->dmFormName[i] = (unsigned char)a->dmFormName[i];
    if (publicA > offsetof(DEVMODEA, dmLogPixels))
      memcpy(&w->dmLogPixels, &a->dmLogPixels, publicA - offsetof(DEVMODEA, dmLogPixels));
  }
  w->dmSize = (WORD)(publicA + (sizeof(DEVMODEW) - sizeof(DEVMODEA)));
  memcpy(out.data() + w->dmSize, (const uint8_t*)a + a->dmSize, a->dmDriverExtra);
  out.resize(w->dmSize + a->dmDriverExtra);
  return out;
}

}  // namespace

bool Pack(const raster::BitmapView& v, Packed* p) {
  if (!v.Valid()) return false;
  BITMAPINFOHEADER h;
  std::vector<uint8_t> extra;
  raster::DescribeDib(v, h, &extra);
  p->info.resize(sizeof h + extra.size());
  memcpy(p->info.data(), &h, sizeof h);
  if (!extra.empty()) memcpy(p->info.data() + sizeof h, extra.data(), extra.size());
  p->dibDesc.info = (const BITMAPINFO*)p->info.data();
  // The bits start with the first stored row.
  p->dibDesc.bits = v.stride < 0 ? v.Row(v.height - 1) : v.Row(0);
  p->dibDesc.bitsSize = (size_t)raster::StrideFor(v.format, v.width) * (size_t)v.height;
  return true;
}

engine::PrinterDC* PrinterOf(HDC hdc) {
  Dc* d = DcOf(hdc);
  return d ? d->printer.get() : nullptr;
}

HDC CreatePrinterDc(const char16_t* device, const DEVMODEA* dm) {
  if (!device || !engine::IsPrinterName(device)) return nullptr;
  std::vector<uint8_t> wide = WideDevmode(dm);
  auto d = std::make_shared<Dc>();
  d->kind = Dc::kPrinter;
  d->Defaults();
  engine::PrinterDC* p =
      engine::CreatePrinterDC(device, wide.empty() ? nullptr : (const DEVMODEW*)wide.data(), &d->attrs);
  if (!p) return nullptr;
  d->printer.reset(p);
  return (HDC)Add(d);
}

bool PrinterBlt(Dc* d, int x, int y, int cx, int cy, HDC src, int xs, int ys, int cxs, int cys, DWORD rop,
                bool stretch) {
  engine::PrinterDC* p = d->printer.get();
  uint8_t r3 = raster::Rop3FromDword(rop);
  if (!raster::RopUsesSource(r3)) return p->PatBlt(x, y, cx, cy, rop);
  Dc* s = DcOf(src);
  const raster::BitmapView* v = s ? s->View() : nullptr;
  Packed pk;
  if (!v || !Pack(*v, &pk)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  xs += s->origin.x;
  ys += s->origin.y;
  if (stretch) return p->StretchBlt(x, y, cx, cy, pk.dibDesc, xs, ys, cxs, cys, rop);
  return p->BitBlt(x, y, cx, cy, pk.dibDesc, xs, ys, rop);
}

}  // namespace kv::gdi

KVAPI HDC WINAPI CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* dm) {
  std::string d;
  for (const WCHAR* p = driver; p && *p; ++p) d.push_back(*p < 128 ? (char)*p : '?');
  if (!d.empty() && strcasecmp(d.c_str(), "DISPLAY") == 0) return CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  if (!device || !engine::IsPrinterName(device)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  auto dc = std::make_shared<Dc>();
  dc->kind = Dc::kPrinter;
  dc->Defaults();
  engine::PrinterDC* p = engine::CreatePrinterDC(device, dm, &dc->attrs);
  if (!p) return nullptr;
  dc->printer.reset(p);
  (void)port;
  return (HDC)Add(dc);
}

KVAPI int WINAPI StartDocA(HDC hdc, const DOCINFOA* di) {
  engine::PrinterDC* p = PrinterOf(hdc);
  if (!p || !di) {
    SetLastError(ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  std::u16string name = Wide(di->lpszDocName ? di->lpszDocName : "");
  std::u16string out = Wide(di->lpszOutput);
  return p->StartDoc(name.c_str(), di->lpszOutput ? out.c_str() : nullptr);
}

KVAPI int WINAPI StartDocW(HDC hdc, const DOCINFOW* di) {
  engine::PrinterDC* p = PrinterOf(hdc);
  if (!p || !di) {
    SetLastError(ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  return p->StartDoc(di->lpszDocName ? (const char16_t*)di->lpszDocName : u"", (const char16_t*)di->lpszOutput);
}

#define PRINTER_CALL(name)                    \
  KVAPI int WINAPI name(HDC hdc) {            \
    engine::PrinterDC* p = PrinterOf(hdc);    \
    if (!p) {                                 \
      SetLastError(ERROR_INVALID_HANDLE);     \
      return SP_ERROR;                        \
    }                                         \
    return p->name();                         \
  }
PRINTER_CALL(StartPage)
PRINTER_CALL(EndPage)
PRINTER_CALL(EndDoc)
PRINTER_CALL(AbortDoc)

KVAPI int WINAPI ExtEscape(HDC hdc, int escape, int cbIn, LPCSTR in, int cbOut, LPSTR out) {
  engine::PrinterDC* p = PrinterOf(hdc);
  if (!p) return 0;
  return p->ExtEscape(escape, cbIn, in, cbOut, out);
}

KVAPI int WINAPI SetDIBitsToDevice(HDC hdc, int xd, int yd, DWORD cx, DWORD cy, int xs, int ys, UINT start,
                                   UINT lines, const VOID* bits, const BITMAPINFO* bmi, UINT usage) {
  Dc* d = DcOf(hdc);
  if (d && d->printer) {
    return d->printer->SetDIBitsToDevice(xd, yd, cx, cy, xs, ys, start, lines, bits, bmi, usage);
  }
  // On other contexts: an unscaled copy of the picture's rectangle.
  if (!d || !bmi) return 0;
  return StretchDIBits(hdc, xd, yd, (int)cx, (int)cy, xs, ys, (int)cx, (int)cy, bits, bmi, usage, SRCCOPY) ? (int)lines
                                                                                                         : 0;
}
