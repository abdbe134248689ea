// The printer drawing front: loading the driver, enabling its device and
// surface, documents and pages, escapes and device capabilities.
#include "platform/engine/front.h"
#include "platform/engine/spl.h"

namespace kv::engine {

using namespace front;

// Loads a printer driver, enables its device and surface, and leads documents and pages through
// driver and spooler. Create loads the image, collects the hooks, enables the device and lists its
// fonts; the surface waits for StartDoc. The flags inDoc, inPage and surfaceOn decide which calls
// are accepted, and drawing needs an open page. Teardown runs the other way: fonts and brushes,
// surface, device, and last the driver image, whose code the earlier steps still call. The lock is
// recursive because EndDoc and the context's destructor call other locking methods.
PrinterDCImpl::~PrinterDCImpl() {
  DropFonts();
  penBrush.reset();
  fillBrush.reset();
  patternDib.reset();
  hatchSurface.reset();
}

// A device without a default palette gets a shared default-built one, so callers need no null
// check.
const EPalette& PrinterDCImpl::DevicePalette() const {
  static const EPalette bgr;
  EPalette* p = PaletteFromHandle(dev->devinfo.hpalDefault);
  return p ? *p : bgr;
}

// Fills in and registers the device record first, because the driver is given its handle during
// the enable call. On failure the record is unregistered again and `d` stays with the caller.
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
  RegisterDevice(d);
  std::vector<BYTE> dmCopy;
  if (dm) {
    // The private driver data follows the public part directly, so both sizes count.
    size_t size = size_t(dm->dmSize) + dm->dmDriverExtra;
    dmCopy.assign(reinterpret_cast<const BYTE*>(dm), reinterpret_cast<const BYTE*>(dm) + size);
  }
  HSURF patterns[HS_DDI_MAX] = {};
  // The driver's entry takes writable strings, so it gets copies and not the setup's own.
  std::u16string port = setup.port, name = setup.printerName;
  DHPDEV dhpdev = enable(dm ? reinterpret_cast<DEVMODEW*>(dmCopy.data()) : nullptr, port.data(), HS_DDI_MAX,
                         patterns, sizeof(GDIINFO), reinterpret_cast<ULONG*>(&d->gdiinfo), sizeof(DEVINFO),
                         &d->devinfo, reinterpret_cast<HDEV>(d), name.data(), setup.printer);
  if (!dhpdev) {
    UnregisterDevice(d);
    // An error code left by the driver is kept; the general one is set only when there is none.
    if (GetLastError() == 0) SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  d->dhpdev = dhpdev;
  complete(dhpdev, reinterpret_cast<HDEV>(d));
  return true;
}

// Expects a device that EnablePdev accepted. It uses the hooks stored in the device, which also
// serves ResetDC when it discards either of its two devices.
void PrinterDCImpl::DisablePdev(EDevice* d) {
  if (auto disable = d->hooks.Get<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)) disable(d->dhpdev);
  UnregisterDevice(d);
}

bool PrinterDCImpl::EnableSurface() {
  // The surface outlives a document, so a second StartDoc finds it already enabled.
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
  // Surface() locks dev->hsurf as soon as surfaceOn is set, so the handle is stored first.
  dev->hsurf = h;
  surfaceOn = true;
  return true;
}

void PrinterDCImpl::DisableSurface() {
  if (!surfaceOn) return;
  // Brushes realised for the surface go with it.
  penBrush.reset();
  fillBrush.reset();
  patternDib.reset();
  hatchSurface.reset();
  if (auto disable = dev->hooks.Get<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)) disable(dev->dhpdev);
  dev->hsurf = nullptr;
  surfaceOn = false;
}

// May run more than once, since both handles are cleared. A printer handle that the setup does not
// own is only forgotten, not closed.
void PrinterDCImpl::Unload() {
  if (image) EngUnloadImage(image);
  image = nullptr;
  if (setup.ownsPrinter && setup.printer) SpoolClosePrinter(setup.printer);
  setup.printer = nullptr;
}

PrinterDC::PrinterDC(std::unique_ptr<PrinterDCImpl> impl) : impl_(std::move(impl)) {}

// A devmode's public part reaches at least to its field bits and at most
// over the whole public record.
static bool DevmodeUsable(const DEVMODEW* dm) {
  // Null passes and leaves the choice of settings to the driver. The size is checked before other
  // code uses it to copy the record.
  if (!dm || (dm->dmSize >= offsetof(DEVMODEW, dmFields) + sizeof(DWORD) && dm->dmSize <= sizeof(DEVMODEW)))
    return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

std::unique_ptr<PrinterDC> PrinterDC::Create(const PrinterSetup& setup, const DEVMODEW* devmode,
                                             DcAttributes* attributes) {
  if (!DevmodeUsable(devmode)) return nullptr;
  auto impl = std::make_unique<PrinterDCImpl>();
  impl->setup = setup;
  if (attributes) {
    // The context works directly on the caller's block, which therefore has to outlive it.
    impl->a = attributes;
    // The device realises everything once, whatever the block held before.
    attributes->dirty = DcAttributes::kAll;
  }
  std::u16string path = setup.driverPath;
  impl->image = EngLoadImage(reinterpret_cast<LPWSTR>(path.data()));
  if (!impl->image) {
    impl->Unload();
    return nullptr;
  }
  auto enableDriver = reinterpret_cast<PFN_DrvEnableDriver>(
      EngFindImageProcAddress(impl->image, const_cast<LPSTR>("DrvEnableDriver")));
  DRVENABLEDATA ded{};
  // An empty function table is accepted here, but a count without a table is not; missing hooks
  // show up later, where they are fetched.
  if (!enableDriver || !enableDriver(DDI_DRIVER_VERSION_BASE, sizeof ded, &ded) ||
      ded.iDriverVersion < DDI_DRIVER_VERSION_BASE || (ded.c && !ded.pdrvfn)) {
    impl->Unload();
    // Set after Unload so that the cleanup cannot replace the error code.
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // The index comes from the driver and addresses a fixed table, so functions beyond the last
  // known one are ignored.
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
  // A count of 0xFFFFFFFF means that the driver wants to be asked: a query for face 0 returns the
  // number of fonts in place of a pointer.
  if (queryFont && cFonts == 0xFFFFFFFF) {
    ULONG_PTR id = 0;
    cFonts = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(queryFont(impl->dev->dhpdev, 0, 0, &id)));
  }
  // Faces count from 1. The limit of 1000 bounds the loop whatever count the driver reports.
  for (ULONG i = 1; queryFont && i <= cFonts && i <= 1000; i++) {
    DeviceFace f;
    f.iFace = i;
    f.pifi = queryFont(impl->dev->dhpdev, 0, i, &f.id);
    // The family name has to start inside the metrics record; a face without a usable one is left
    // out.
    if (!f.pifi || f.pifi->dpwszFamilyName <= 0 || ULONG(f.pifi->dpwszFamilyName) >= f.pifi->cjThis) continue;
    const WCHAR* name = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(f.pifi) + f.pifi->dpwszFamilyName);
    // The name ends at its zero or at the end of the record: with cjThis = 300 and an offset of
    // 200, at most 50 characters are read.
    size_t room = (f.pifi->cjThis - f.pifi->dpwszFamilyName) / 2;
    for (size_t k = 0; k < room && name[k]; k++) f.family.push_back(name[k]);
    impl->faces.push_back(f);
  }
  return std::unique_ptr<PrinterDC>(new PrinterDC(std::move(impl)));
}

PrinterDC::~PrinterDC() {
  PrinterDCImpl& d = *impl_;
  {
    // The inner block releases the lock before the members go, as a mutex must not be destroyed
    // while held.
    std::lock_guard<std::recursive_mutex> g(d.lock);
    if (d.inDoc) AbortDoc();
    d.DropFonts();
    d.DisableSurface();
    d.DisablePdev(d.dev.get());
  }
  d.dev.reset();
  d.Unload();
}

EDevice* PrinterDC::Device() const { return impl_->dev.get(); }


// The spooler comes first because the driver's start call is given the job number. If the surface
// or the driver fails afterwards, the job is aborted and inDoc stays false, so the call can be
// repeated.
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
  // Without a printer handle there is no job number; 1 is returned then, since 0 would read as
  // failure.
  return job ? static_cast<int>(job) : 1;
}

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
  // From here on Ready() lets drawing calls through.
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
  // Cleared before the driver and spooler are called, so the page is closed even if one of them
  // fails.
  d.inPage = false;
  auto sendPage = d.hooks.Get<PFN_DrvSendPage>(INDEX_DrvSendPage);
  bool ok = !sendPage || sendPage(d.Surface());
  // The spooler's page ends after the driver has sent its data, and it is ended even when the
  // driver reported failure.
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
  // An open page is finished first. A failure is remembered, but the document is still ended in
  // driver and spooler.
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
  d.inPage = false;
  auto endDoc = d.hooks.Get<PFN_DrvEndDoc>(INDEX_DrvEndDoc);
  // ED_ABORTDOC tells the driver that the document is dropped. Its answer is not used, and an open
  // page is not sent.
  if (endDoc) endDoc(d.Surface(), ED_ABORTDOC);
  d.inDoc = false;
  if (d.setup.printer) SpoolAbort(d.setup.printer);
  return 1;
}

// Swaps in a device with new settings, between pages only. The new device is enabled while the old
// one still exists, so that the driver can carry state across; if it refuses, the new one is
// discarded and the old stays in use.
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
  // Read before DisableSurface clears the flag. A context that had no surface gets none here and
  // waits for StartDoc.
  bool hadSurface = d.surfaceOn;
  // The fonts of the old device go with it.
  d.DropFonts();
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
    // The record lives only for this call and carries just the device handles and type, with no
    // pixels behind it.
    stand.dhpdev = d.dev->dhpdev;
    stand.hdev = reinterpret_cast<HDEV>(d.dev.get());
    stand.iType = STYPE_DEVICE;
    so = &stand;
  }
  return static_cast<int>(esc(so, static_cast<ULONG>(escape), static_cast<ULONG>(cbInput), const_cast<void*>(input),
                              static_cast<ULONG>(cbOutput), output));
}

// Answers from the GDIINFO that the driver filled in when the device was enabled, so the values
// change with ResetDC. An index not listed gives 0.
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

bool IsPrinterName(const char16_t* device) { return device && SpoolIsPrinter(device); }

PrinterDC* CreatePrinterDC(const char16_t* device, const DEVMODEW* devmode, DcAttributes* attributes) {
  PrinterSetup setup;
  if (!device || !SpoolOpenPrinter(device, &setup)) return nullptr;
  // The handle was opened here, so the context has to close it in Unload.
  setup.ownsPrinter = true;
  std::unique_ptr<PrinterDC> dc = PrinterDC::Create(setup, devmode, attributes);
  // Ownership passes to the caller, who deletes the context; null means that Create failed.
  return dc.release();
}

}  // namespace kv::engine
