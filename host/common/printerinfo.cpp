/*
 * Asks the spooler for the size first, then fetches the record.
 */
#include "host/common/printerinfo.h"

namespace kv::host {

const PRINTER_INFO_2W* ReadPrinterInfo2(HANDLE printer, std::vector<BYTE>* buffer) {
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  // At least one byte, so data() is not null when no size came back.
  buffer->assign(needed ? needed : 1, 0);
  if (!GetPrinterW(printer, 2, buffer->data(), needed, &needed)) return nullptr;
  return reinterpret_cast<const PRINTER_INFO_2W*>(buffer->data());
}

}  // namespace kv::host
