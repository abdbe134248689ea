// Shared inside the spooler part: printer handles and where records live.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  // Bytes of the spool and events files not yet written: callers hand
  // WritePrinter a few kilobytes at a time, which go to the files in large
  // writes (when these fill, and at the end of the document).
  std::vector<BYTE> spoolPending;
  std::vector<BYTE> eventsPending;
  // Where the spool file's write-back was last started: the disk writes
  // the document while it is made, so its final flush has little left.
  uint64_t spoolWriteBack = 0;
  CancelPoll cancelPoll;  // when WritePrinter looks at the document's record again
  // A job queuePrinted through this handle: writes go to its port.
  DWORD printingJob = 0;
  int portFd = -1;
  std::string portPath;
  DWORD portTimeoutMs = 0;  // how long the port may take no data
  std::atomic<uint64_t> portBytes{0};  // bytes the port has taken from this job (read from other threads)
  // The first failure of the port (0 while it takes data) and its words;
  // the job's status carries them too.
  DWORD portError = 0;
  std::string portProblem;
  // Told of the port's progress (set by the queue runner; may be empty).
  std::function<void(uint64_t portBytes)> onPortProgress;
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
// Opens (making it when missing) a lock file of the spool folder, read and
// write: never through a link, never blocking, and only a plain file (else
// -1 with errno EINVAL), so that what others put in the folder under a
// lock's name neither blocks nor redirects the spooler.
int OpenLockFile(const std::string& path);

// A job's record as a read of it found it: there (with its status), gone, or
// not readable: the database failed, and went on failing when asked again
// (the error is the last error). An unreadable record says nothing about
// the job: it is neither cancelled nor gone.
enum class JobRecord { kThere, kGone, kUnreadable };
JobRecord ReadJobRecord(const std::string& printer, DWORD jobId, DWORD* status);
// The jobs of a printer in order of their ids (JobIds), with those whose
// record cannot be read now where `unreadable`.
std::vector<DWORD> JobIdsWith(const std::string& printer, bool unreadable);
// The words for an unreadable record, with the last error.
std::string UnreadableWords(DWORD jobId);
// A job error that SetJobW level 1 could not store (a store that takes no
// writes, or a record that could not be read): its words are kept in this
// process, where the queue runner printing the job takes them when it asks
// whether the job failed, so that a failure is never lost with the write.
void NoteUnstoredJobError(DWORD jobId, const std::string& words);
bool TakeUnstoredJobError(DWORD jobId, std::string* words);
// A job that must stop: its record is gone or marked for deletion.
inline bool CancelledRecord(JobRecord record, DWORD status) {
  return record == JobRecord::kGone || (record == JobRecord::kThere && (status & JOB_STATUS_DELETING));
}
// The job's record, read now, is gone or marked for deletion (false also
// when it cannot be read).
bool RecordSaysCancelled(const std::string& printer, DWORD jobId);
// As ReadJob (of the printer's stored name), with what the record was found
// to be. kThere with *damaged set: the job's files are damaged, and of `out`
// only the id and status are read.
JobRecord ReadJobChecked(const std::string& printer, DWORD jobId, JobData* out, bool* damaged);

// The record is there (false also when it cannot be read).
bool JobExists(const std::string& printer, DWORD jobId);
// The record's status; 0 when it is gone or cannot be read.
DWORD JobStatus(const std::string& printer, DWORD jobId);
// Read, changed and written back only when the record could be read.
bool SetStatusBits(const std::string& printer, DWORD jobId, DWORD set, DWORD clear);
// The native path of a job's file in the spool folder ("SPL", "EVT"), and
// of its temporary folder while it prints ("TMP").
std::string SpoolPath(DWORD jobId, const char* ext);
// Removes a job's spool file and its events.
void RemoveJobFiles(DWORD jobId);
// Opens a file of the spool folder for reading without waiting: -1 (errno
// set; EINVAL for anything else) unless it is a plain file, so that a pipe
// or a device named like a spool file never blocks a queue runner.
int OpenSpoolFile(const std::string& path);
// A job's spool file is there as a plain file.
bool HasSpoolFile(DWORD jobId);
// Marks a job failed: JOB_STATUS_ERROR with the error and its words, which
// GetJobW reports as the job's status text.
void SetJobError(const std::string& printer, DWORD jobId, DWORD error, const std::string& words);
// True while this process has the job open for writing.
bool WrittenHere(DWORD jobId);

// Liveness and recovery (recovery.cpp). A job's writer, and its queue runner
// while it prints, hold a lock on its spool file; the lock goes with the
// process, so a job marked spooling or printing whose file nobody holds has
// lost its writer or queue runner.
bool SpoolFileHeld(DWORD jobId);

// The port of a job being printed (port.cpp). Writes give up when the port takes
// no data for the printer's transmission retry timeout, or when the job is
// cancelled meanwhile; a failure marks the job (SetJobError) and is kept in
// the handle.
bool OpenPortOf(PrinterHandle& h);
bool WritePort(PrinterHandle& h, const void* data, size_t size);
void PortFault(PrinterHandle& h, DWORD error, const std::string& words);
void ClosePort(PrinterHandle& h);
// Takes the bytes of a job that did not end back out of its port file (a
// plain file only), so that the next job follows whole jobs.
void TakeBackPortBytes(const std::string& printer, DWORD jobId);

}  // namespace kv::spl
