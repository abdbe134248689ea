// A printer's level-2 record, as the host programs read it.
#pragma once

#include <vector>

#include <windows.h>
#include <winspool.h>

namespace kv::host {

// Reads the level-2 record of an open printer into `buffer`, which then
// holds it and the strings it points to. Null when it cannot be read
// (GetLastError says why).
const PRINTER_INFO_2W* ReadPrinterInfo2(HANDLE printer, std::vector<BYTE>* buffer);

}  // namespace kv::host
