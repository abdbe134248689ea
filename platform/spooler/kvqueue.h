// The queue runner: prints the finished jobs of a printer. RAW jobs go to the
// port as they are; journal jobs are handed to the printer's spooler-side
// driver module through its DrvSpl entry points, in buffers cut as asked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// What the queue runner is doing, for a progress display.
struct PrintProgress {
  enum Stage {
    kWaitingForPrinter,  // another queue runner prints on this printer
    kWaitingForJob,      // an earlier job is still being spooled
    kPrinting,           // jobId prints
  } stage = kPrinting;
  DWORD jobId = 0;
  DWORD pagesPrinted = 0;  // pages handed to the spooler-side driver (or RAW: 0)
  DWORD totalPages = 0;
  uint64_t portBytes = 0;  // bytes the port has taken from the job
};

struct PrintOptions {
  BufferCut cut = BufferCut::kAsWritten;
  uint32_t seed = 1;
  // Entry points to use instead of loading the printer's module (tests).
  const SplDriverEntries* entries = nullptr;
  // Told of progress: after each page, as the port takes data (possibly on
  // the spooler-side driver's own threads), now and then while waiting, and
  // once more when the spooler-side driver has ended a journal job (its
  // DrvSplEndDoc returned; DrvSplClose has not run yet) with every byte the
  // port took from it.
  std::function<void(const PrintProgress&)> progress;
  // Asked now and then while the queue runner waits for the printer or for an
  // earlier job: true ends the wait, and nothing more is printed.
  std::function<bool()> stop;
};

enum class PrintResult { kPrinted, kCancelled, kFailed, kBusy };

// Prints one finished job, with the printer's queue lock (one queue runner
// per printer at a time, across processes; it waits for another). On
// kPrinted and kCancelled the job is removed, unless it was restarted while
// it printed: then it waits, with JOB_STATUS_RESTART, to be printed again. A
// failed job (the port or the driver failed, or the port took no data for
// the printer's "TransmissionRetryTimeout", 90 s unless set) keeps its files
// with JOB_STATUS_ERROR and the failure in words (GetJobW's pStatus) so that
// it can be restarted; the bytes it had sent are taken back out of a port
// that is a plain file. `error` receives a message for kFailed.
//
// Before printing, the queue runner recovers the printer's jobs whose writer or
// queue runner process is gone: a job that was being spooled is cancelled, one
// that was printing is taken back out of the port and restarted.
KV_EXPORT PrintResult PrintJob(const std::string& printer, DWORD jobId, const PrintOptions& options,
                                   std::string* error);

struct PrintOutcome {
  DWORD jobId = 0;
  PrintResult result = PrintResult::kFailed;
  std::string error;
};

// Prints every finished job of a printer that is not paused, in the order
// of submission, with the printer's queue lock: a job still being spooled
// by another process holds up the jobs after it until it is finished.
// Returns the number printed, the last failure's message in `error`, and
// what became of each job it took in `outcomes` (may be null).
KV_EXPORT int PrintReadyJobs(const std::string& printer, const PrintOptions& options, std::string* error,
                               std::vector<PrintOutcome>* outcomes = nullptr);

// What became of a job that has left the spooler: JOB_STATUS_PRINTED or
// JOB_STATUS_DELETED (cancelled). False when the spooler has no word of it
// (the spooler remembers the last 256 jobs of each printer).
KV_EXPORT bool GetFinishedJob(const std::string& printer, DWORD jobId, DWORD* status);

// The path of the printer's spooler-side driver module: printer data
// "SPLUserModePrinterDriver" in the driver folder, or the install's default.
KV_EXPORT std::string SpoolerDriverModulePath(const std::string& printer);
inline constexpr char kDefaultSpoolerDriver[] = "kvspool.so";

}  // namespace kv::spl
