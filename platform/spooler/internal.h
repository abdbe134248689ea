// Shared inside the spooler part: printer handles and where records live.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/spooler/store.h"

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
  CancelPoll cancelPoll;  // when WritePrinter looks at the document's record again
  // A job queuePrinted through this handle: writes go to its port.
  DWORD printingJob = 0;
  int portFd = -1;
  std::string portPath;
};

HANDLE NewHandle(std::shared_ptr<PrinterHandle> h);
// Null (with ERROR_INVALID_HANDLE set) when the handle is not open.
std::shared_ptr<PrinterHandle> LookUp(HANDLE h);
std::shared_ptr<PrinterHandle> Release(HANDLE h);

// Jobs (jobs.cpp).
void EndOpenDocument(PrinterHandle& h);   // at ClosePrinter
void ClosePort(PrinterHandle& h);

}  // namespace kv::spl
