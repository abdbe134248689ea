// The spooler calls of the engine: the job of a printer device context and
// the printer services of drivers.
#pragma once

#include <string>

#include "platform/base/kvbase.h"

namespace kv::engine {

// Starts a spooled job; the job id, or 0 with the last error set.
DWORD SpoolStartDoc(HANDLE printer, const char16_t* docName, const char16_t* output);
bool SpoolStartPage(HANDLE printer);
bool SpoolEndPage(HANDLE printer);
bool SpoolEndDoc(HANDLE printer);
bool SpoolAbort(HANDLE printer);

// Opens a printer by name and fills what the engine needs to load its driver.
struct PrinterSetup;
bool SpoolOpenPrinter(const char16_t* name, PrinterSetup* setup);
void SpoolClosePrinter(HANDLE printer);
bool SpoolIsPrinter(const char16_t* name);

// The folder of the printer drivers (Windows path).
std::string PrinterDriverFolder();

}  // namespace kv::engine
