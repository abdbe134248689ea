// The document events of a printer device context: the printer-interface
// library of the printer (its driver's configuration file) is asked before
// and after CreateDC, ResetDC, StartDoc, EndDoc, AbortDoc and at DeleteDC.
#pragma once

#include <memory>
#include <string>

#include "platform/base/kvbase.h"
#include "platform/spooler/kvdriverui.h"

namespace kv::gdi {

class DocumentEvents {
 public:
  // Opens the printer and loads its library. Without a printer, a library
  // or its "DrvDocumentEvent" every event answers DOCUMENTEVENT_UNSUPPORTED.
  static std::unique_ptr<DocumentEvents> Open(const char16_t* device);
  ~DocumentEvents();
  DocumentEvents(const DocumentEvents&) = delete;
  DocumentEvents& operator=(const DocumentEvents&) = delete;

  int Call(HDC hdc, int event, ULONG cbIn, void* in, ULONG cbOut, void* out);

 private:
  DocumentEvents() = default;
  HANDLE printer_ = nullptr;
  HMODULE module_ = nullptr;
  PFN_DrvDocumentEvent entry_ = nullptr;
};

}  // namespace kv::gdi
