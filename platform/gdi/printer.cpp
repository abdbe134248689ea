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

// Each byte becomes one UTF-16 unit of the same value, with no code page involved. The unsigned
// cast stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9. A null string gives an empty
// one, and a negative n means up to the terminator.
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
  // An empty result stands for both a null devmode and one too short to hold the fields before
  // dmFormName. ResetDCA tells the two apart; CreatePrinterDc treats both as no devmode.
  if (!a || a->dmSize < offsetof(DEVMODEA, dmFormName)) return out;
  size_t publicA = std::min<size_t>(a->dmSize, sizeof(DEVMODEA));
  // Sized for the full wide structure and zeroed, so fields the caller's shorter devmode lacks
  // read as 0; the tail is trimmed at the end.
  out.assign(sizeof(DEVMODEW) + a->dmDriverExtra, 0);
  auto* w = (DEVMODEW*)out.data();
  for (int i = 0; i < CCHDEVICENAME; ++i) w->dmDeviceName[i] = (unsigned char)a->dmDeviceName[i];
  // The fields between the two names have the same layout in both forms. This also copies the
  // narrow dmSize, so the wide size must be set after it.
  memcpy(&w->dmSpecVersion, &a->dmSpecVersion, offsetof(DEVMODEA, dmFormName) - offsetof(DEVMODEA, dmSpecVersion));
  if (publicA > offsetof(DEVMODEA, dmFormName)) {
    for (int i = 0; i < CCHFORMNAME; ++i) w->dmFormName[i] = (unsigned char)a->dmFormName[i];
    if (publicA > offsetof(DEVMODEA, dmLogPixels))
      memcpy(&w->dmLogPixels, &a->dmLogPixels, publicA - offsetof(DEVMODEA, dmLogPixels));
  }
  // The wide form is larger by one byte for each character of the two 32-character names, 64 in
  // all: a dmSize of 156 becomes 220.
  w->dmSize = (WORD)(publicA + (sizeof(DEVMODEW) - sizeof(DEVMODEA)));
  // Driver data starts at dmSize in either form, so it is read at the caller's own dmSize, even
  // one above sizeof(DEVMODEA), and written at the new one. The capped public size keeps the write
  // inside the buffer.
  memcpy(out.data() + w->dmSize, (const uint8_t*)a + a->dmSize, a->dmDriverExtra);
  out.resize(w->dmSize + a->dmDriverExtra);
  return out;
}

}  // namespace

// Describes a view as a DIB without copying its pixels: the header lives in p->info, while the
// bits still point into the view. The view's pixels must therefore outlive every use of
// p->dibDesc. An invalid view leaves p untouched.
bool Pack(const raster::BitmapView& v, Packed* p) {
  if (!v.Valid()) return false;
  BITMAPINFOHEADER h;
  std::vector<uint8_t> extra;
  raster::DescribeDib(v, h, &extra);
  p->info.resize(sizeof h + extra.size());
  memcpy(p->info.data(), &h, sizeof h);
  if (!extra.empty()) memcpy(p->info.data() + sizeof h, extra.data(), extra.size());
  // Taken only after the last resize, which may move the buffer; p->info must not grow from here
  // on.
  p->dibDesc.info = (const BITMAPINFO*)p->info.data();
  // The bits start with the first stored row.
  p->dibDesc.bits = v.stride < 0 ? v.Row(v.height - 1) : v.Row(0);
  p->dibDesc.bitsSize = (size_t)raster::StrideFor(v.format, v.width) * (size_t)v.height;
  return true;
}

// Null means either an unknown handle or a context that is not a printer's. The Dc keeps ownership
// of the returned pointer.
engine::PrinterDC* PrinterOf(HDC hdc) {
  Dc* d = DcOf(hdc);
  return d ? d->printer.get() : nullptr;
}

namespace {

// A printer context, with the document events of its printer-interface
// library around its making: the library may hand a devmode of its own,
// which goes back to it once the context is made (or could not be).
HDC MakePrinterDc(const char16_t* device, const DEVMODEW* dm, bool infoOnly) {
  std::unique_ptr<DocumentEvents> events = DocumentEvents::Open(device);
  // Writable copies, since the event structure takes non-const strings; they must live through the
  // call below.
  std::u16string driver = u"WINSPOOL", name = device;
  DOCEVENT_CREATEDCPRE pre{reinterpret_cast<LPWSTR>(driver.data()), reinterpret_cast<LPWSTR>(name.data()),
                           const_cast<DEVMODEW*>(dm), infoOnly ? TRUE : FALSE};
  DEVMODEW* given = nullptr;
  if (events->Call(nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, sizeof given, &given) ==
      DOCUMENTEVENT_FAILURE) {
    // An error set by the library is kept; the general one is used only when it left none.
    if (GetLastError() == 0) SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto made = std::make_shared<Dc>();
  made->kind = Dc::kPrinter;
  made->Defaults();
  HDC hdc = nullptr;
  // A devmode from the library takes precedence over the caller's. The engine gets the address of
  // attrs inside the shared Dc, which stays put however the shared_ptr is passed around.
  if (engine::PrinterDC* p = engine::CreatePrinterDC(device, given ? given : dm, &made->attrs)) {
    made->printer.reset(p);
    hdc = (HDC)Add(made);
  }
  // Saved now because the library's closing event may change the last error.
  DWORD error = GetLastError();
  // Sent after failure too, with a null hdc, so that the library gets its devmode back. It must
  // follow CreatePrinterDC, which still reads that devmode.
  events->Call(hdc, DOCUMENTEVENT_CREATEDCPOST, sizeof given, &given, 0, nullptr);
  // The context takes over the events for its later reset and document calls. Without a context
  // they end with this function, and the engine's error is put back.
  if (Dc* d = DcOf(hdc)) d->events = std::move(events);
  else SetLastError(error);
  return hdc;
}

}  // namespace

// Used for narrow devmodes. Unlike CreateDCW it sets no error of its own for a name that is not a
// printer's.
HDC CreatePrinterDc(const char16_t* device, const DEVMODEA* dm, bool infoOnly) {
  if (!device || !engine::IsPrinterName(device)) return nullptr;
  std::vector<uint8_t> wide = WideDevmode(dm);
  return MakePrinterDc(device, wide.empty() ? nullptr : (const DEVMODEW*)wide.data(), infoOnly);
}

namespace {

HDC ResetPrinterDc(HDC hdc, const DEVMODEW* dm) {
  Dc* d = DcOf(hdc);
  if (!d || !d->printer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The event receives the address of this pointer, so the size passed with it is that of a
  // pointer, not of the devmode.
  DEVMODEW* in = const_cast<DEVMODEW*>(dm);
  DEVMODEW* given = nullptr;
  if (d->events &&
      d->events->Call(hdc, DOCUMENTEVENT_RESETDCPRE, sizeof in, &in, sizeof given, &given) == DOCUMENTEVENT_FAILURE) {
    if (GetLastError() == 0) SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool ok = d->printer->ResetDC(given ? given : dm);
  DWORD error = GetLastError();
  if (d->events) d->events->Call(hdc, DOCUMENTEVENT_RESETDCPOST, sizeof given, &given, 0, nullptr);
  // Restored on success as well as on failure, so the caller sees the engine's error and not one
  // left by the closing event. A failed reset returns null but does not delete the context.
  SetLastError(error);
  return ok ? hdc : nullptr;
}

// StartDocA and StartDocW both end here. A null info is reported as an invalid handle, just like a
// wrong context.
int StartPrinterDoc(HDC hdc, const DOCINFOW* info) {
  Dc* d = DcOf(hdc);
  engine::PrinterDC* p = d ? d->printer.get() : nullptr;
  if (!p || !info) {
    SetLastError(ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  DOCINFOW* in = const_cast<DOCINFOW*>(info);
  if (d->events && d->events->Call(hdc, DOCUMENTEVENT_STARTDOCPRE, sizeof in, &in, 0, nullptr) == DOCUMENTEVENT_FAILURE)
    return SP_ERROR;
  // A missing document name becomes an empty string, while a missing output name is passed on as
  // null.
  int job = p->StartDoc(info->lpszDocName ? (const char16_t*)info->lpszDocName : u"",
                        (const char16_t*)info->lpszOutput);
  if (job <= 0 || !d->events) return job;
  LONG id = job;
  // The job already runs when the library can still refuse it, so it is told of the abort and the
  // engine's job is then cancelled. The error is set last because both calls may change it.
  if (d->events->Call(hdc, DOCUMENTEVENT_STARTDOCPOST, sizeof id, &id, 0, nullptr) == DOCUMENTEVENT_FAILURE) {
    d->events->Call(hdc, DOCUMENTEVENT_ABORTDOC, 0, nullptr, 0, nullptr);
    p->AbortDoc();
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  return job;
}

}  // namespace

bool PrinterBlt(Dc* d, int x, int y, int cx, int cy, HDC src, int xs, int ys, int cxs, int cys, DWORD rop,
                bool stretch) {
  engine::PrinterDC* p = d->printer.get();
  uint8_t r3 = raster::Rop3FromDword(rop);
  // Operations without a source, such as PATCOPY, leave before src is looked at, so src may be
  // null for them. The caller must have checked that d has a printer.
  if (!raster::RopUsesSource(r3)) return p->PatBlt(x, y, cx, cy, rop);
  Dc* s = DcOf(src);
  const raster::BitmapView* v = s ? s->View() : nullptr;
  Packed pk;
  if (!v || !Pack(*v, &pk)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The packed picture is the source's whole surface, so the caller's coordinates are moved by the
  // context's origin: with origin.x 10, an xs of 3 reads from column 13.
  xs += s->origin.x;
  ys += s->origin.y;
  if (stretch) return p->StretchBlt(x, y, cx, cy, pk.dibDesc, xs, ys, cxs, cys, rop);
  return p->BitBlt(x, y, cx, cy, pk.dibDesc, xs, ys, rop);
}

}  // namespace kv::gdi

KVAPI HDC WINAPI CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* dm) {
  std::string d;
  // Characters beyond ASCII become '?', so such a name cannot match DISPLAY.
  for (const WCHAR* p = driver; p && *p; ++p) d.push_back(*p < 128 ? (char)*p : '?');
  if (!d.empty() && strcasecmp(d.c_str(), "DISPLAY") == 0) return CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  if (!device || !engine::IsPrinterName(device)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  (void)port;
  return MakePrinterDc(device, dm, false);
}

KVAPI HDC WINAPI ResetDCW(HDC hdc, const DEVMODEW* dm) { return ResetPrinterDc(hdc, dm); }

KVAPI HDC WINAPI ResetDCA(HDC hdc, const DEVMODEA* dm) {
  std::vector<uint8_t> wide = WideDevmode(dm);
  // A null devmode is allowed and goes on as null; only one that is present but too short is
  // refused.
  if (dm && wide.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return ResetPrinterDc(hdc, wide.empty() ? nullptr : (const DEVMODEW*)wide.data());
}

KVAPI int WINAPI StartDocA(HDC hdc, const DOCINFOA* di) {
  if (!di) {
    SetLastError(ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  std::u16string name = Wide(di->lpszDocName ? di->lpszDocName : "");
  std::u16string out = Wide(di->lpszOutput);
  std::u16string type = Wide(di->lpszDatatype);
  // The structure points into the three strings above, which live until StartPrinterDoc returns.
  // Null output and datatype stay null rather than becoming empty strings.
  DOCINFOW w{};
  w.cbSize = sizeof w;
  w.lpszDocName = (LPCWSTR)name.c_str();
  w.lpszOutput = di->lpszOutput ? (LPCWSTR)out.c_str() : nullptr;
  w.lpszDatatype = di->lpszDatatype ? (LPCWSTR)type.c_str() : nullptr;
  w.fwType = di->fwType;
  return StartPrinterDoc(hdc, &w);
}

KVAPI int WINAPI StartDocW(HDC hdc, const DOCINFOW* di) { return StartPrinterDoc(hdc, di); }

// The one name serves as both the exported function and the engine method it forwards to, so the
// two must be spelled alike.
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

KVAPI int WINAPI EndDoc(HDC hdc) {
  Dc* d = DcOf(hdc);
  if (!d || !d->printer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  // The results of both events are ignored: the library cannot stop the end of a document, and the
  // second event is sent even if the engine fails.
  if (d->events) d->events->Call(hdc, DOCUMENTEVENT_ENDDOCPRE, 0, nullptr, 0, nullptr);
  int r = d->printer->EndDoc();
  if (d->events) d->events->Call(hdc, DOCUMENTEVENT_ENDDOCPOST, 0, nullptr, 0, nullptr);
  return r;
}

KVAPI int WINAPI AbortDoc(HDC hdc) {
  Dc* d = DcOf(hdc);
  if (!d || !d->printer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  // The library hears of the abort before the engine acts, in the same order as in
  // StartPrinterDoc.
  if (d->events) d->events->Call(hdc, DOCUMENTEVENT_ABORTDOC, 0, nullptr, 0, nullptr);
  return d->printer->AbortDoc();
}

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
  // StretchDIBits' own count is used only as success or failure; the caller gets back the number
  // of lines it asked for.
  return StretchDIBits(hdc, xd, yd, (int)cx, (int)cy, xs, ys, (int)cx, (int)cy, bits, bmi, usage, SRCCOPY) ? (int)lines
                                                                                                         : 0;
}
