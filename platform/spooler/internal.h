// Shared inside the spooler part: printer handles and where records live.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"

namespace kv::spl {

inline constexpr char kPrintKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print";

std::string PrinterKey(const std::string& printer);
std::string PrinterDataKey(const std::string& printer);
std::string DriverKey(const std::string& driver);
std::string FormsKey();
std::string JobsKey(const std::string& printer);
std::string JobKey(const std::string& printer, DWORD jobId);

// The stored name of a printer (its case as created), or "" when there is
// no such printer.
std::string FindPrinter(const std::string& name);

// A printer handle. A server handle has no printer name.
struct PrinterHandle {
  std::string printer;
  ACCESS_MASK access = 0;
  std::u16string datatype;  // from PRINTER_DEFAULTS

  std::mutex mu;            // guards what follows
  // A document started on this handle.
  DWORD job = 0;
  int spoolFd = -1;
  int eventsFd = -1;
  uint64_t spoolSize = 0;
  bool inPage = false;
  DWORD pages = 0;
  // A job queuePrinted through this handle: writes go to its port.
  DWORD printingJob = 0;
  int portFd = -1;
  std::string portPath;
};

HANDLE NewHandle(std::shared_ptr<PrinterHandle> h);
// Null (with ERROR_INVALID_HANDLE set) when the handle is not open.
std::shared_ptr<PrinterHandle> LookUp(HANDLE h);
std::shared_ptr<PrinterHandle> Release(HANDLE h);

// Printer events (events.cpp). The full name of a printer: \\server\name
// for a network printer.
std::string FullPrinterName(const std::string& printer);
// Tells the driver's printer-interface library that a printer was added
// (or connected, for a network printer).
void SendPrinterEvent(const std::string& printer);
// Has the library of a driver that was registered again upgrade every
// printer of that driver.
void UpgradePrinters(const std::string& driver);
// The printer's entry in section "PrinterPorts" of the user profile
// (removed for an empty port).
void ListPrinterPort(const std::string& fullName, const std::string& port);

// Jobs (jobs.cpp).
void EndOpenDocument(PrinterHandle& h);   // at ClosePrinter
void ClosePort(PrinterHandle& h);

}  // namespace kv::spl
