// The queue runner: prints the finished jobs of a printer. RAW jobs go to the
// port as they are; journal jobs are handed to the printer's spooler-side
// driver module through its DrvSpl entry points, in buffers cut as asked.
#pragma once

#include <cstdint>
#include <string>

#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"

namespace kv::spl {

// The spooler-side driver's entry points.
struct SplDriverEntries {
  HANDLE (*StartDoc)(HANDLE hPrinter, DWORD JobId) = nullptr;
  BOOL (*StartPage)(HANDLE hDriver) = nullptr;
  BOOL (*EndPage)(HANDLE hDriver) = nullptr;
  void (*EndDoc)(HANDLE hDriver) = nullptr;
  void (*Close)(HANDLE hDriver) = nullptr;
  void (*Abort)(HANDLE hDriver) = nullptr;
  BOOL (*WritePrinter)(HANDLE hDriver, LPVOID pBuf, DWORD cbBuf, LPDWORD pcbWritten) = nullptr;
};

// How the spool data of a journal job is cut into the buffers given to
// DrvSplWritePrinter. Page boundaries always cut.
enum class BufferCut {
  kAsWritten,  // the buffers the application side wrote
  kWhole,      // all data between page boundaries at once
  k4K,         // 4096-byte buffers
  kRandom,     // buffers of random length (from the seed)
};

struct PrintOptions {
  BufferCut cut = BufferCut::kAsWritten;
  uint32_t seed = 1;
  // Entry points to use instead of loading the printer's module (tests).
  const SplDriverEntries* entries = nullptr;
};

enum class PrintResult { kPrinted, kCancelled, kFailed, kBusy };

// Prints one finished job. On kPrinted and kCancelled the job is removed,
// unless it was restarted while it printed: then it waits, with
// JOB_STATUS_RESTART, to be printed again. A failed job keeps its files with
// JOB_STATUS_ERROR so that it can be restarted. `error` receives a message
// for kFailed.
KV_EXPORT PrintResult PrintJob(const std::string& printer, DWORD jobId, const PrintOptions& options,
                                   std::string* error);

// Prints every finished job of a printer that is not paused; returns the
// number printed, and the last failure's message in `error`.
KV_EXPORT int PrintReadyJobs(const std::string& printer, const PrintOptions& options, std::string* error);

// The path of the printer's spooler-side driver module: printer data
// "SPLUserModePrinterDriver" in the driver folder, or the install's default.
KV_EXPORT std::string SpoolerDriverModulePath(const std::string& printer);
inline constexpr char kDefaultSpoolerDriver[] = "kvspool.so";

}  // namespace kv::spl
