// The status texts and device IDs that the status program and the
// bidirectional library hand the printer-interface library: any bytes. The
// parsers stay inside the 260-byte text and keep every value in range.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ui/services/kvstatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  CBid bid("KV InkJet 100", "Fuzz Printer", "C:\\DRV\\");
  bid.SetStatusText(text.c_str());
  if (std::strlen(bid.StatusText()) >= KB_STATUS_TEXT_SIZE) __builtin_trap();
  IInfoOption info{};
  bid.fAnalysysInk(&info);
  for (int k = 1; k < 16; ++k)
    if (info.level[k] < 0 || info.level[k] > 100) __builtin_trap();
  if (info.flags & ~0x1FFu) __builtin_trap();
  printinf00_ex record{};
  record.valid = 1;
  bid.GetPrintID32(&record, size > 0 ? data[0] : 10);
  for (int i = 0; i < 10; ++i)
    if (record.values[i] < 0 || record.values[i] > 255) __builtin_trap();
  if (record.weaveId < -1 || record.weaveId > 255) __builtin_trap();
  _INKJET_PRINTER_STATUS status;
  bid.GetVORCStatus(&status);
  if (status.chipAnswered > 1) __builtin_trap();
  char model[256];
  if (fGetIdMDL(text.c_str(), model) && std::strlen(model) > 255) __builtin_trap();
  return 0;
}
