// Inside the spooler part: the printer's queue lock and the recovery of
// jobs whose writer or queue runner is gone (recovery.cpp).
#pragma once

#include <string>

#include "platform/spooler/kvqueue.h"

namespace kv::spl {

// One queue runner per printer at a time, across processes: a lock on a file of
// the printer in the spool folder, held for as long as the object lives.
class PrinterLock {
 public:
  PrinterLock() = default;
  PrinterLock(const PrinterLock&) = delete;
  PrinterLock& operator=(const PrinterLock&) = delete;
  ~PrinterLock();
  // Waits while another queue runner holds the printer, telling
  // options.progress and asking options.stop now and then. False (with
  // error() set) when the lock cannot be made or the wait was stopped.
  bool Take(const std::string& printer, const PrintOptions& options);
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

// Takes a job's lock on its spool file for its queue runner (waiting a moment
// for someone who only looks whether it is held).
bool LockSpoolFile(int fd);

// With the printer's lock held: a job being spooled whose writer is gone is
// cancelled; a job printing whose queue runner is gone gets its port bytes
// taken back and is restarted (kept with an error after the third time); a
// job marked finished whose queue runner died before removing it goes. A
// job waiting to print is left to the queue runner, also when its files are
// damaged. kDone when the job was changed,
// kFailed (with the reason in `error`) when it had to be and could not (the
// database refused the change: a full disk, say).
enum class Recovered { kNothing, kDone, kFailed };
Recovered RecoverJob(const std::string& printer, DWORD jobId, std::string* error);
// Why a job's record could not be changed (after a failed change of the
// store): the registry database's failure, in words.
std::string RecordChangeFailure();
// Every job of the printer, then spool files that belong to no job.
void RecoverJobs(const std::string& printer);

// Remembers what became of a job that left the spooler (JOB_STATUS_PRINTED
// or JOB_STATUS_DELETED), for its submitter to ask (GetFinishedJob).
void LogFinished(const std::string& printer, DWORD jobId, DWORD status);

// The temporary folder of the spooler-side driver while a job prints
// (SpoolPath(id, "TMP")): made empty before, removed after when nothing is
// left in it (a driver that keeps its files on purpose keeps them).
void PrepareTempFolder(DWORD jobId);
void DropTempFolder(DWORD jobId);

}  // namespace kv::spl
