// Printer services of the engine, on the spooler: the printer's record,
// data values and forms, the job's spool file, and the job of a printer
// device context.
#include <winspool.h>

#include <vector>

#include "platform/files/kvpath.h"

#include "platform/engine/front.h"
#include "platform/engine/spl.h"
#include "platform/spooler/kvspooler_control.h"

namespace kv::engine {

// Passes the engine's print jobs and the printer calls of drivers on to the spooler.
// SpoolOpenPrinter yields the handle the job calls work on: SpoolStartDoc, then SpoolStartPage and
// SpoolEndPage around each page, then SpoolEndDoc or SpoolAbort, and SpoolClosePrinter at the end.
// The Eng functions forward to the matching winspool calls, and of these EngWritePrinter alone
// checks its arguments first. Nothing is kept here between calls; the state of a job lives behind
// the handle.
std::string PrinterDriverFolder() { return kv::spl::DriverFolder(); }

DWORD SpoolStartDoc(HANDLE printer, const char16_t* docName, const char16_t* output) {
  std::u16string name = docName ? docName : u"", out = output ? output : u"", type;
  // The driver's output is spooled in the printer's own data type.
  DWORD need = 0;
  // The first call only asks for the size, the second fills the buffer. If this yields no data
  // type, the job still starts, with a null pDatatype.
  GetPrinterW(printer, 2, nullptr, 0, &need);
  std::vector<BYTE> info(need ? need : 1);
  if (need && GetPrinterW(printer, 2, info.data(), need, &need)) {
    const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    if (p->pDatatype) type = reinterpret_cast<const char16_t*>(p->pDatatype);
  }
  DOC_INFO_1W di{};
  // The structure points into the local strings, which therefore have to live until
  // StartDocPrinterW returns. A null argument stays null instead of turning into an empty string.
  di.pDocName = docName ? reinterpret_cast<LPWSTR>(name.data()) : nullptr;
  di.pOutputFile = output ? reinterpret_cast<LPWSTR>(out.data()) : nullptr;
  di.pDatatype = type.empty() ? nullptr : reinterpret_cast<LPWSTR>(type.data());
  return StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&di));
}
bool SpoolStartPage(HANDLE printer) { return StartPagePrinter(printer); }
bool SpoolEndPage(HANDLE printer) { return EndPagePrinter(printer); }
bool SpoolEndDoc(HANDLE printer) { return EndDocPrinter(printer); }
bool SpoolAbort(HANDLE printer) { return AbortPrinter(printer); }
void SpoolClosePrinter(HANDLE printer) { ClosePrinter(printer); }

bool SpoolIsPrinter(const char16_t* name) {
  std::string n;
  for (const char16_t* p = name; *p; p++) n.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  for (const std::string& p : kv::spl::PrinterNames())
    if (kv::EqualsNoCase(p, n)) return true;
  return false;
}

bool SpoolOpenPrinter(const char16_t* name, PrinterSetup* setup) {
  std::u16string n = name;
  HANDLE h = nullptr;
  if (!OpenPrinterW(reinterpret_cast<LPWSTR>(n.data()), &h, nullptr)) return false;
  DWORD need = 0;
  GetPrinterDriverW(h, nullptr, 2, nullptr, 0, &need);
  std::vector<BYTE> buf(need ? need : 1);
  if (!need || !GetPrinterDriverW(h, nullptr, 2, buf.data(), need, &need)) {
    // ClosePrinter may change the last error, so it is saved before and set again after. A zero is
    // replaced, so that this failure carries a code.
    DWORD e = GetLastError();
    ClosePrinter(h);
    SetLastError(e ? e : ERROR_UNKNOWN_PRINTER_DRIVER);
    return false;
  }
  auto* di = reinterpret_cast<DRIVER_INFO_2W*>(buf.data());
  // The strings of the info structures point into the byte buffers, which end with this call, so
  // they are copied out; a null pointer becomes an empty string.
  auto str = [](LPWSTR s) { return s ? std::u16string(reinterpret_cast<const char16_t*>(s)) : std::u16string(); };
  setup->printerName = n;
  setup->driverPath = str(di->pDriverPath);
  setup->dataFile = str(di->pDataFile);
  GetPrinterW(h, 2, nullptr, 0, &need);
  std::vector<BYTE> pbuf(need ? need : 1);
  // A failure here does not fail the open: the port is left as it was and the printer name stays
  // as the caller gave it.
  if (need && GetPrinterW(h, 2, pbuf.data(), need, &need)) {
    auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(pbuf.data());
    setup->port = str(pi->pPortName);
    if (pi->pPrinterName) setup->printerName = str(pi->pPrinterName);
  }
  // The open handle passes to the caller, who ends it with SpoolClosePrinter. The failing returns
  // above leave setup untouched.
  setup->printer = h;
  return true;
}

}  // namespace kv::engine

KVAPI BOOL WINAPI EngGetPrinter(HANDLE hPrinter, DWORD dwLevel, LPBYTE pPrinter, DWORD cbBuf,
                                LPDWORD pcbNeeded) {
  return GetPrinterW(hPrinter, dwLevel, pPrinter, cbBuf, pcbNeeded);
}

KVAPI DWORD WINAPI EngGetPrinterData(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData,
                                     DWORD nSize, LPDWORD pcbNeeded) {
  return GetPrinterDataW(hPrinter, pValueName, pType, pData, nSize, pcbNeeded);
}

KVAPI BOOL WINAPI EngEnumForms(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                               LPDWORD pcReturned) {
  return EnumFormsW(hPrinter, Level, pForm, cbBuf, pcbNeeded, pcReturned);
}

KVAPI BOOL WINAPI EngWritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  if (pcWritten) *pcWritten = 0;
  // A null buffer is accepted only with a length of 0.
  if (!pcWritten || (!pBuf && cbBuf)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WritePrinter(hPrinter, pBuf, cbBuf, pcWritten);
}
