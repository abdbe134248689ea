// The raw output job: printer commands through the spooler, unchanged.
#include "ui/services/kvrawprint.h"

#include <cstring>

// Passes a caller's bytes to a printer through the spooler, gathering small writes in a fixed
// buffer first. fPrintData runs the whole sequence: open and start, write, then end and close. The
// steps share the printer handle and the count of waiting bytes, so fTermPrinter has to come last:
// it sends what still waits and closes the handle. The Windows type decides whether a document and
// a page are started and ended.
CKvPrint::CKvPrint() : printer_(nullptr), waiting_(0) { std::memset(buffer_, 0, sizeof buffer_); }

INT CKvPrint::fGetOsType(WIN32OSTYPE* type) {
  if (!type) return 0;
  *type = KV_OS_WIN32S;
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExW(&v)) return 0;
  switch (v.dwPlatformId) {
    case 0:
      *type = KV_OS_WIN32S;
      break;
    case 1:
      *type = v.dwMajorVersion > 4 ? KV_OS_WIN98 : KV_OS_WIN95;
      break;
    case 2:
      if (v.dwMajorVersion > 3) *type = KV_OS_NT4;
      else if (v.dwMajorVersion == 3 && v.dwMinorVersion == 5) *type = KV_OS_NT35;
      else if (v.dwMajorVersion == 3 && v.dwMinorVersion == 51) *type = KV_OS_NT351;
      else *type = KV_OS_NT3;
      break;
    default:
      *type = KV_OS_OTHER;
      break;
  }
  return 1;
}

namespace {
// Relies on the numeric order of the enumerators: a type added between the two bounds gets a page
// as well.
bool StartsPage(WIN32OSTYPE t) { return t >= KV_OS_NT3 && t <= KV_OS_NT4; }
}  // namespace

INT CKvPrint::fPrintData(LPCSTR printerName, const BYTE* data, DWORD length) {
  INT ok = fInitPrinter(printerName) && fWritePrinter(data, length);
  // The job is ended and the printer closed also after a failed start.
  INT ended = fTermPrinter();
  return ok && ended ? 1 : 0;
}

INT CKvPrint::fInitPrinter(LPCSTR printerName) {
  if (!fKVOpenJob(printerName)) return 0;
  WIN32OSTYPE type;
  if (!fGetOsType(&type) || type == KV_OS_WIN32S) return 0;
  if (type == KV_OS_WIN95) return fKVStartSpool();
  if (StartsPage(type)) return fKVStartSpool() && fKVStartSpoolPage();
  return 1;
}

INT CKvPrint::fWritePrinter(const BYTE* data, DWORD length) {
  if (!printer_) return 0;
  if (length == 0) return 1;
  if (!data) return 0;
  // What waits goes out before any new bytes, which keeps the order. With 10 bytes free, 10 more
  // are only copied, while 11 send the buffer first.
  if (waiting_ + length > kBufferSize) {
    if (!fKVWriteSpool(buffer_, waiting_)) return 0;
    waiting_ = 0;
    // Whole buffers of the caller's bytes go at once.
    while (length > kBufferSize) {
      if (!fKVWriteSpool(data, kBufferSize)) return 0;
      data += kBufferSize;
      length -= kBufferSize;
    }
  }
  // At most kBufferSize bytes are left here, so they fit; a remainder of exactly one buffer waits
  // too.
  std::memcpy(buffer_ + waiting_, data, length);
  waiting_ += length;
  return 1;
}

INT CKvPrint::fTermPrinter() {
  // After a failed open this write fails on the null handle, so the job reports failure.
  INT ok = fKVWriteSpool(buffer_, waiting_);
  waiting_ = 0;
  WIN32OSTYPE type;
  if (!fGetOsType(&type) || type == KV_OS_WIN32S) {
    ok = 0;
  } else if (type == KV_OS_WIN95) {
    ok = fKVEndSpool() && ok;
  } else if (StartsPage(type)) {
    // Kept in its own variable so that the document is ended even when ending the page fails.
    INT page = fKVEndSpoolPage();
    ok = fKVEndSpool() && page && ok;
  }
  // The close stands first in the condition, so an earlier failure cannot skip it.
  return fKVCloseJob() && ok ? 1 : 0;
}

INT CKvPrint::fKVOpenJob(LPCSTR printerName) {
  printer_ = nullptr;
  if (!printerName || !OpenPrinterA(const_cast<LPSTR>(printerName), &printer_, nullptr)) {
    printer_ = nullptr;
    return 0;
  }
  return 1;
}

INT CKvPrint::fKVStartSpool() {
  if (!printer_) return 0;
  // No document name, output file or data type.
  DOC_INFO_1W info{nullptr, nullptr, nullptr};
  return StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info)) != 0 ? 1 : 0;
}

INT CKvPrint::fKVStartSpoolPage() { return printer_ && StartPagePrinter(printer_) ? 1 : 0; }

INT CKvPrint::fKVWriteSpool(const BYTE* data, DWORD length) {
  if (!printer_) return 0;
  // A write that takes part of the bytes is followed by one for the rest;
  // one that fails, or takes nothing, fails the job.
  while (length > 0) {
    DWORD written = 0;
    // A count above the request would make the subtraction below wrap around.
    if (!WritePrinter(printer_, const_cast<BYTE*>(data), length, &written) || written == 0 || written > length)
      return 0;
    data += written;
    length -= written;
  }
  return 1;
}

INT CKvPrint::fKVEndSpoolPage() { return printer_ && EndPagePrinter(printer_) ? 1 : 0; }

INT CKvPrint::fKVEndSpool() { return printer_ && EndDocPrinter(printer_) ? 1 : 0; }

INT CKvPrint::fKVCloseJob() {
  // Nothing open counts as closed, so a second call does no harm.
  if (!printer_) return 1;
  BOOL ok = ClosePrinter(printer_);
  printer_ = nullptr;
  return ok ? 1 : 0;
}
