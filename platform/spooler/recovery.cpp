// Liveness of writers and queue runners, the printer's queue lock, and the
// recovery of jobs whose writer or queue runner is gone.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files/kvpath.h"
#include "platform/registry/kvregistry_control.h"
#include "platform/spooler/internal.h"
#include "platform/spooler/recovery.h"
#include "platform/spooler/store.h"

namespace kv::spl {
namespace {

// How many finished jobs the spooler remembers for GetFinishedJob.
constexpr size_t kFinishedKept = 256;
// A job whose queue runner died this often while printing it is not tried
// again: it is kept with an error.
constexpr DWORD kMaxRecoveries = 3;

std::string FinishedKey(const std::string& printer) { return PrinterKey(printer) + "\\Finished"; }

// The lock file of a printer's queue runner: named by a hash of the printer's
// name (compared without case), so that any name makes a plain file name.
std::string LockPath(const std::string& printer) {
  uint64_t hash = 1469598103934665603ull;
  for (char c : printer) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u - 'A' + 'a');
    hash = (hash ^ u) * 1099511628211ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "\\P%016llx.LCK", static_cast<unsigned long long>(hash));
  return kv::MapPath((SpoolFolder() + name).c_str());
}

bool ParseId(const std::string& s, DWORD* id) {
  if (s.empty() || s.size() > 10) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 10);
  if (!end || *end || v == 0 || v > 0xFFFFFFFFul) return false;
  *id = static_cast<DWORD>(v);
  return true;
}

void RemoveTempFolder(DWORD jobId, bool everything) {
  std::error_code ec;
  if (everything) std::filesystem::remove_all(SpoolPath(jobId, "TMP"), ec);
  else std::filesystem::remove(SpoolPath(jobId, "TMP"), ec);  // only when empty
}

// A job whose queue runner died while it printed: the bytes it had sent are
// taken back out of the port, its temporary files go, and it waits to print
// again from the start (a restart), unless that has happened too often.
// False when its record could not be changed.
bool RecoverCutOffJob(const std::string& printer, DWORD jobId) {
  TakeBackPortBytes(printer, jobId);
  RemoveTempFolder(jobId, true);
  const std::string key = JobKey(printer, jobId);
  DWORD recovered = 0;
  ReadDword(key, "Recovered", &recovered);
  if (!WriteDword(key, "Recovered", ++recovered)) return false;
  if (recovered >= kMaxRecoveries) {
    SetJobError(printer, jobId, ERROR_PRINT_CANCELLED,
                "the queue runner stopped " + std::to_string(recovered) + " times while it printed this job");
    return SetStatusBits(printer, jobId, 0, JOB_STATUS_PRINTING | JOB_STATUS_RESTART);
  }
  return SetStatusBits(printer, jobId, JOB_STATUS_RESTART, JOB_STATUS_PRINTING);
}

// Removes a job that recovery found dead; false when its record is still
// there (the database refused the change).
bool RemoveDeadJob(const std::string& printer, DWORD jobId, DWORD finished) {
  if (!DeleteJob(printer, jobId)) {
    const DWORD error = GetLastError();
    DWORD status = 0;
    if (ReadJobRecord(printer, jobId, &status) != JobRecord::kGone) {
      SetLastError(error);
      return false;
    }
  }
  LogFinished(printer, jobId, finished);
  return true;
}

// Why recovery could not change a job, with the database's failure.
std::string CannotRecover(DWORD jobId, const char* what) {
  return "job " + std::to_string(jobId) + ", " + what + ", cannot be recovered: " + RecordChangeFailure();
}

// False only when every printer's answer is that it has no such job: a key
// that cannot be looked at may hold the job.
bool RecordedAnywhere(const std::vector<std::string>& printers, DWORD jobId) {
  for (const std::string& printer : printers)
    if (TheStore().KeyState(JobKey(printer, jobId)) != ERROR_FILE_NOT_FOUND) return true;
  return false;
}

// Spool files of no job: left by a writer that died before its record was
// written, or by a process that died while it removed a job. A job's spool
// file is held from the moment it has its name (NewJobFiles), so one that
// nobody holds and no record names is left over; so is a file that a writer
// made under its own name ("~<pid>-<n>.NEW") when that process is gone.
void SweepOrphanFiles(const std::string& recovered) {
  // The printer being recovered is asked even when the list of printers
  // cannot be read.
  std::vector<std::string> printers = PrinterNames();
  printers.insert(printers.begin(), recovered);
  const std::string folder = kv::MapPath(SpoolFolder().c_str());
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<DWORD> ids;
  std::vector<std::string> unnamed;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 5 && name[0] == '~' && kv::EqualsNoCase(name.substr(name.size() - 4), ".NEW")) {
      const int pid = std::atoi(name.c_str() + 1);
      if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) unnamed.push_back(folder + "/" + name);
      continue;
    }
    if (name.size() < 5 || !kv::EqualsNoCase(name.substr(name.size() - 4), ".SPL")) continue;
    DWORD id = 0;
    if (ParseId(name.substr(0, name.size() - 4), &id)) ids.push_back(id);
  }
  ::closedir(d);
  for (const std::string& path : unnamed) ::unlink(path.c_str());
  for (DWORD id : ids) {
    if (WrittenHere(id) || SpoolFileHeld(id) || RecordedAnywhere(printers, id)) continue;
    RemoveJobFiles(id);
    RemoveTempFolder(id, false);
  }
}

}  // namespace

std::string RecordChangeFailure() {
  const DWORD error = StoreWriteError();
  return kv::IsRegistryFailure(static_cast<LONG>(error))
             ? kv::RegistryFailureWords(static_cast<LONG>(error))
             : "its record cannot be changed (error " + std::to_string(error) + ")";
}

bool SpoolFileHeld(DWORD jobId) {
  int fd = OpenSpoolFile(SpoolPath(jobId, "SPL"));
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

bool LockSpoolFile(int fd) {
  // Someone checking whether the file is held takes its lock for an instant.
  for (int tries = 0; tries < 200; ++tries) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    ::poll(nullptr, 0, 10);
  }
  return false;
}

PrinterLock::~PrinterLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool PrinterLock::Take(const std::string& printer, const PrintOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(kv::MapPath(SpoolFolder().c_str()), ec);
  fd_ = OpenLockFile(LockPath(printer));
  if (fd_ < 0) {
    error_ = "cannot make the printer's queue lock " + LockPath(printer) + ": " +
             (errno == EINVAL ? std::string("something that is not a plain file stands under its name")
                              : std::string(std::strerror(errno)));
    return false;
  }
  auto lastTold = std::chrono::steady_clock::time_point{};
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error_ = "cannot take the printer's queue lock: " + std::string(std::strerror(errno));
      return false;
    }
    if (options.stop && options.stop()) {
      error_ = "stopped while another queue runner printed";
      return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (options.progress && now - lastTold >= std::chrono::milliseconds(200)) {
      PrintProgress p;
      p.stage = PrintProgress::kWaitingForPrinter;
      options.progress(p);
      lastTold = now;
    }
    ::poll(nullptr, 0, 50);
  }
}

Recovered RecoverJob(const std::string& printer, DWORD jobId, std::string* error) {
  const std::string key = JobKey(printer, jobId);
  DWORD status = 0;
  JobRecord record = ReadJobRecord(printer, jobId, &status);
  // A job waiting to print is left alone (its lock is not even looked at, so
  // that a cancel does not take the look for a queue runner); when its spool
  // files are missing or damaged, the queue runner that takes it removes it
  // and says so.
  constexpr DWORD kLooked = JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING | JOB_STATUS_PRINTED | JOB_STATUS_DELETED;
  if (record == JobRecord::kUnreadable || (record == JobRecord::kThere && !(status & kLooked)))
    return Recovered::kNothing;
  // A job whose spool file is held has its writer or queue runner: nothing
  // to recover. Both change the job's record before they let the lock go, so
  // the record is read again once the lock was seen free: read before, it
  // could be that of a document that ended (or a print that finished) in
  // between, taken for one whose writer died.
  if (WrittenHere(jobId) || SpoolFileHeld(jobId)) return Recovered::kNothing;
  record = ReadJobRecord(printer, jobId, &status);
  // Nothing follows from a record that cannot be read: the job is left.
  if (record == JobRecord::kUnreadable) return Recovered::kNothing;
  if (record == JobRecord::kGone) {
    // A record that never got its id: its writer died while making it.
    if (!TheStore().KeyExists(key)) return Recovered::kNothing;
    RemoveJobFiles(jobId);
    if (TheStore().EraseKey(key)) return Recovered::kDone;
    *error = CannotRecover(jobId, "whose writer died before it was named");
    return Recovered::kFailed;
  }
  // The writer is gone: the job can never be whole. A record without its
  // spool file (or with something else in its place) cannot print either.
  if ((status & JOB_STATUS_SPOOLING) || !HasSpoolFile(jobId)) {
    if (RemoveDeadJob(printer, jobId, JOB_STATUS_DELETED)) return Recovered::kDone;
    *error = CannotRecover(jobId, (status & JOB_STATUS_SPOOLING) ? "whose writer died" : "whose spool file is gone");
    return Recovered::kFailed;
  }
  if (status & JOB_STATUS_PRINTING) {
    if (RecoverCutOffJob(printer, jobId)) return Recovered::kDone;
    *error = CannotRecover(jobId, "whose queue runner died");
    return Recovered::kFailed;
  }
  // Marked printed (or deleted) by a queue runner that died before it
  // removed the job: nothing is left to do for it but the removal.
  if ((status & (JOB_STATUS_PRINTED | JOB_STATUS_DELETED)) && !(status & JOB_STATUS_RESTART)) {
    if (RemoveDeadJob(printer, jobId, (status & JOB_STATUS_PRINTED) ? JOB_STATUS_PRINTED : JOB_STATUS_DELETED))
      return Recovered::kDone;
    *error = CannotRecover(jobId, "left behind when it ended");
    return Recovered::kFailed;
  }
  return Recovered::kNothing;
}

void RecoverJobs(const std::string& printer) {
  for (const std::string& k : TheStore().SubKeys(JobsKey(printer))) {
    DWORD id = 0;
    std::string ignored;  // the queue runner meets the job again and says so
    if (ParseId(k, &id)) RecoverJob(printer, id, &ignored);
  }
  SweepOrphanFiles(printer);
}

void LogFinished(const std::string& printer, DWORD jobId, DWORD status) {
  const std::string key = FinishedKey(printer);
  WriteDword(key, std::to_string(jobId), status);
  std::vector<std::string> names = TheStore().ValueNames(key);
  if (names.size() <= kFinishedKept) return;
  std::vector<DWORD> ids;
  for (const std::string& n : names) {
    DWORD id = 0;
    if (ParseId(n, &id)) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  for (size_t i = 0; i + kFinishedKept < ids.size(); ++i) TheStore().Erase(key, std::to_string(ids[i]));
}

void PrepareTempFolder(DWORD jobId) {
  RemoveTempFolder(jobId, true);
  std::error_code ec;
  std::filesystem::create_directories(SpoolPath(jobId, "TMP"), ec);
}

void DropTempFolder(DWORD jobId) { RemoveTempFolder(jobId, false); }

bool GetFinishedJob(const std::string& printer, DWORD jobId, DWORD* status) {
  std::string stored = FindPrinter(printer);
  return !stored.empty() && ReadDword(FinishedKey(stored), std::to_string(jobId), status);
}

}  // namespace kv::spl
