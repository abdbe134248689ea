// Document events of printer device contexts.
#include "platform/gdi/docevents.h"

#include <winspool.h>

#include <vector>

#include "platform/modules/kvmodules.h"

namespace kv::gdi {

// Hands back an object even when a step fails, and puts back the caller's last error, which the
// probing calls may have changed.
std::unique_ptr<DocumentEvents> DocumentEvents::Open(const char16_t* device) {
  std::unique_ptr<DocumentEvents> e(new DocumentEvents());
  DWORD error = GetLastError();
  std::u16string name = device ? device : u"";
  // OpenPrinterW takes a writable string, hence the copy in name.
  if (name.empty() || !OpenPrinterW(reinterpret_cast<LPWSTR>(name.data()), &e->printer_, nullptr)) {
    e->printer_ = nullptr;
    SetLastError(error);
    return e;
  }
  DWORD need = 0;
  // The first call only learns the size needed; the second fills the buffer. The strings of info
  // point into that buffer, so it must outlive LoadLibraryW.
  GetPrinterDriverW(e->printer_, nullptr, 2, nullptr, 0, &need);
  std::vector<BYTE> buffer(need ? need : 1);
  if (need && GetPrinterDriverW(e->printer_, nullptr, 2, buffer.data(), need, &need)) {
    const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
    if (info->pConfigFile && info->pConfigFile[0]) e->module_ = LoadLibraryW(info->pConfigFile);
    if (e->module_)
      e->entry_ = reinterpret_cast<PFN_DrvDocumentEvent>(GetProcAddress(e->module_, "DrvDocumentEvent"));
  }
  // A printer without such a library is printed all the same.
  SetLastError(error);
  return e;
}

DocumentEvents::~DocumentEvents() {
  // entry_ points into this library and is not usable once it is freed.
  if (module_) FreeLibrary(module_);
  if (printer_) ClosePrinter(printer_);
}

int DocumentEvents::Call(HDC hdc, int event, ULONG cbIn, void* in, ULONG cbOut, void* out) {
  if (!entry_) return DOCUMENTEVENT_UNSUPPORTED;
  return entry_(printer_, hdc, event, cbIn, in, cbOut, out);
}

}  // namespace kv::gdi
