// The queue runner: one per printer at a time (a lock in the spool folder),
// jobs in the order they were submitted, each printed with a lock on its
// spool file so that a queue runner that dies is known to be gone.
#include "platform/spooler/kvqueue.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "platform/files/kvpath.h"
#include "platform/modules/kvmodules.h"
#include "platform/registry/kvregistry_control.h"
#include "platform/spooler/internal.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/spooler/recovery.h"
#include "platform/spooler/store.h"
#include "platform/spooler/text.h"

namespace kv::spl {
namespace {

// How long the later jobs wait for a job whose record cannot be read.
constexpr std::chrono::seconds kUnreadableWait{3};


struct Step {
  enum Kind { kData, kStartPage, kEndPage } kind;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The steps of a job: page boundaries, and the data between them cut into
// buffers as asked.
std::vector<Step> PlanSteps(const JobData& job, const PrintOptions& options) {
  std::vector<Step> steps;
  // A step an event, as the data is cut most often (a large picture's
  // page has tens of thousands).
  steps.reserve(job.events.size() + 1);
  std::mt19937 random(options.seed);
  std::uniform_int_distribution<uint64_t> length(1, 6000);
  auto addData = [&](uint64_t from, uint64_t to, const std::vector<uint64_t>& writes) {
    if (from >= to) return;
    switch (options.cut) {
      case BufferCut::kWhole:
        steps.push_back({Step::kData, from, to - from});
        break;
      case BufferCut::k4K:
        for (uint64_t at = from; at < to; at += 4096) steps.push_back({Step::kData, at, std::min<uint64_t>(4096, to - at)});
        break;
      case BufferCut::kRandom:
        for (uint64_t at = from; at < to;) {
          uint64_t n = std::min(length(random), to - at);
          steps.push_back({Step::kData, at, n});
          at += n;
        }
        break;
      case BufferCut::kAsWritten: {
        uint64_t at = from;
        for (uint64_t w : writes) {
          if (w > at && w < to) {
            steps.push_back({Step::kData, at, w - at});
            at = w;
          }
        }
        steps.push_back({Step::kData, at, to - at});
        break;
      }
    }
  };
  uint64_t at = 0;
  std::vector<uint64_t> writes;
  for (const JobEvent& e : job.events) {
    if (e.kind == JobEvent::kWrite) {
      writes.push_back(e.offset);
      continue;
    }
    addData(at, e.offset, writes);
    writes.clear();
    at = e.offset;
    steps.push_back({e.kind == JobEvent::kStartPage ? Step::kStartPage : Step::kEndPage, e.offset, 0});
  }
  addData(at, job.size, writes);
  return steps;
}

bool ReadAt(int fd, uint64_t offset, std::vector<BYTE>* buf, uint64_t size) {
  buf->resize(size);
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, buf->data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// The spool file read ahead a megabyte at a time for the steps of a job,
// which are the pieces the application wrote (a few KB each).
class ReadAhead {
 public:
  ReadAhead(int fd, uint64_t fileSize) : fd_(fd), fileSize_(fileSize) {}
  // The `size` bytes at `offset`, or null when they cannot be read. A
  // window that runs into a file shorter than its record is read no further
  // than the step.
  const BYTE* At(uint64_t offset, uint64_t size) {
    if (offset < start_ || offset + size > start_ + bytes_.size()) {
      const uint64_t left = fileSize_ > offset ? fileSize_ - offset : 0;
      start_ = offset;
      if (!ReadAt(fd_, offset, &bytes_, std::max<uint64_t>(size, std::min<uint64_t>(kWindow, left))) &&
          !ReadAt(fd_, offset, &bytes_, size)) {
        bytes_.clear();
        return nullptr;
      }
    }
    return bytes_.data() + (offset - start_);
  }

 private:
  static constexpr uint64_t kWindow = 1 << 20;
  int fd_;
  uint64_t fileSize_;
  uint64_t start_ = 0;
  std::vector<BYTE> bytes_;
};

// One job being printed: the job, the print handle its writes go through
// (whose port keeps what failed) and the caller's options.
struct Run {
  Run(const JobData& j, HANDLE p, const PrintOptions& o) : job(j), port(p), handle(p ? LookUp(p) : nullptr), options(o) {}
  const JobData& job;
  HANDLE port;
  std::shared_ptr<PrinterHandle> handle;
  const PrintOptions& options;
  // Progress comes from the queue runner's thread (pages) and from whichever
  // thread writes to the port; it is told one at a time, the port's at most
  // five times a second.
  mutable std::mutex tellMu;
  mutable DWORD pages = 0;
  mutable std::chrono::steady_clock::time_point lastPortTold{};

  void TellPages(DWORD done) const {
    std::lock_guard<std::mutex> lock(tellMu);
    pages = done;
    Tell();
  }
  void TellPort() const {
    std::lock_guard<std::mutex> lock(tellMu);
    auto now = std::chrono::steady_clock::now();
    if (now - lastPortTold < std::chrono::milliseconds(200)) return;
    lastPortTold = now;
    Tell();
  }
  // Once the driver has ended the job (and before it lets go of it): every
  // byte the job sent is counted, whatever the port's last tell missed.
  void TellEnded() const {
    std::lock_guard<std::mutex> lock(tellMu);
    Tell();
  }

 private:
  void Tell() const {
    PrintProgress p;
    p.jobId = job.id;
    p.pagesPrinted = pages;
    p.totalPages = job.totalPages;
    p.portBytes = handle ? handle->portBytes.load() : 0;
    options.progress(p);
  }
};

// Whether a job was cancelled (or removed) while it prints. A record that
// cannot be read (kUnknown, the last error says why) is neither: a poll
// goes on and looks again at the next; the job's end fails with it.
enum class Cancel { kNo, kYes, kUnknown };
Cancel Cancelled(const JobData& job) {
  DWORD status = 0;
  const JobRecord record = ReadJobRecord(job.printer, job.id, &status);
  if (record == JobRecord::kUnreadable) return Cancel::kUnknown;
  return CancelledRecord(record, status) ? Cancel::kYes : Cancel::kNo;
}

// RAW: the spool file goes to the port through WritePrinter, written on
// until every byte has gone.
PrintResult SendRaw(const Run& run, int fd, std::string* error) {
  const JobData& job = run.job;
  HANDLE port = run.port;
  std::vector<BYTE> buf;
  CancelPoll poll;
  for (uint64_t at = 0; at < job.size;) {
    if (poll.Due() && Cancelled(job) == Cancel::kYes) return PrintResult::kCancelled;
    uint64_t n = std::min<uint64_t>(65536, job.size - at);
    if (!ReadAt(fd, at, &buf, n)) {
      *error = "cannot read the spool file";
      return PrintResult::kFailed;
    }
    for (uint64_t done = 0; done < n;) {
      DWORD written = 0;
      if (!WritePrinter(port, buf.data() + done, static_cast<DWORD>(n - done), &written) || written == 0) {
        DWORD e = GetLastError();
        if (e == ERROR_PRINT_CANCELLED) return PrintResult::kCancelled;
        *error = "the port refused data (error " + std::to_string(e) + ")";
        return PrintResult::kFailed;
      }
      done += written;
    }
    at += n;
  }
  return PrintResult::kPrinted;
}

PrintResult DriveModule(const Run& run, int fd, const SplDriverEntries& spl, std::string* error) {
  const JobData& job = run.job;
  const PrintOptions& options = run.options;
  HANDLE driver = spl.StartDoc(run.port, job.id);
  if (!driver) {
    *error = "the spooler-side driver refused the job";
    return PrintResult::kFailed;
  }
  PrintResult result = PrintResult::kPrinted;
  DWORD pages = 0;
  ReadAhead spool(fd, job.size);
  // Page boundaries always look at the record; data between them as the
  // poll says.
  CancelPoll poll;
  for (const Step& s : PlanSteps(job, options)) {
    if ((s.kind != Step::kData || poll.Due()) && Cancelled(job) == Cancel::kYes) {
      result = PrintResult::kCancelled;
      break;
    }
    if (s.kind == Step::kStartPage) {
      if (!spl.StartPage(driver)) {
        *error = "DrvSplStartPage failed";
        result = PrintResult::kFailed;
        break;
      }
      continue;
    }
    if (s.kind == Step::kEndPage) {
      if (!spl.EndPage(driver)) {
        *error = "DrvSplEndPage failed";
        result = PrintResult::kFailed;
        break;
      }
      SetJobPagesPrinted(job.printer, job.id, ++pages);
      if (options.progress) run.TellPages(pages);
      continue;
    }
    const BYTE* data = spool.At(s.offset, s.size);
    if (!data) {
      *error = "cannot read the spool file";
      result = PrintResult::kFailed;
      break;
    }
    // The driver may take less than it is offered; the rest is offered again.
    uint64_t done = 0;
    while (done < s.size) {
      DWORD offered = static_cast<DWORD>(s.size - done), taken = 0;
      if (!spl.WritePrinter(driver, const_cast<BYTE*>(data) + done, offered, &taken)) {
        *error = "DrvSplWritePrinter failed at spool offset " + std::to_string(s.offset + done);
        result = PrintResult::kFailed;
        break;
      }
      if (taken == 0 || taken > offered) {
        *error = "DrvSplWritePrinter reported " + std::to_string(taken) + " of " + std::to_string(offered) +
                 " bytes taken";
        result = PrintResult::kFailed;
        break;
      }
      done += taken;
    }
    if (result != PrintResult::kPrinted) break;
  }
  // Every byte has been handed on: the spool file's pages in memory go now,
  // while the driver prints, rather than when the job's files are removed.
  // A job printed again reads them from the disk (the document's end wrote
  // them there).
  if (result == PrintResult::kPrinted) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  if (result != PrintResult::kPrinted) spl.Abort(driver);
  spl.EndDoc(driver);
  if (options.progress) run.TellEnded();
  spl.Close(driver);
  // The driver prints while EndDoc waits for it; a cancel that came then
  // stopped the printing.
  if (result == PrintResult::kPrinted) {
    switch (Cancelled(job)) {
      case Cancel::kNo: break;
      case Cancel::kYes: result = PrintResult::kCancelled; break;
      case Cancel::kUnknown:
        *error = UnreadableWords(job.id);
        result = PrintResult::kFailed;
        break;
    }
  }
  return result;
}

// Binds the entry points of a spooler-side driver module, by name or, when a
// name is not exported, by its ordinal.
bool BindEntries(HMODULE module, SplDriverEntries* e, std::string* missing) {
  struct Slot {
    const char* name;
    WORD ordinal;
    FARPROC* target;
  };
  FARPROC found[7] = {};
  const Slot slots[] = {
      {"DrvSplAbort", 1, &found[0]},    {"DrvSplClose", 2, &found[1]},     {"DrvSplEndDoc", 3, &found[2]},
      {"DrvSplEndPage", 4, &found[3]},  {"DrvSplStartDoc", 5, &found[4]},  {"DrvSplStartPage", 6, &found[5]},
      {"DrvSplWritePrinter", 7, &found[6]},
  };
  for (const Slot& s : slots) {
    *s.target = GetProcAddress(module, s.name);
    if (!*s.target) *s.target = GetProcAddress(module, MAKEINTRESOURCEA(s.ordinal));
    if (!*s.target) {
      *missing = s.name;
      return false;
    }
  }
  e->Abort = reinterpret_cast<void (*)(HANDLE)>(found[0]);
  e->Close = reinterpret_cast<void (*)(HANDLE)>(found[1]);
  e->EndDoc = reinterpret_cast<void (*)(HANDLE)>(found[2]);
  e->EndPage = reinterpret_cast<BOOL (*)(HANDLE)>(found[3]);
  e->StartDoc = reinterpret_cast<HANDLE (*)(HANDLE, DWORD)>(found[4]);
  e->StartPage = reinterpret_cast<BOOL (*)(HANDLE)>(found[5]);
  e->WritePrinter = reinterpret_cast<BOOL (*)(HANDLE, LPVOID, DWORD, LPDWORD)>(found[6]);
  return true;
}

PrintResult DriveModuleOf(const Run& run, int fd, std::string* error) {
  std::string path = SpoolerDriverModulePath(run.job.printer);
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    *error = "cannot load the spooler-side driver " + path + " (error " + std::to_string(GetLastError()) + ")";
    return PrintResult::kFailed;
  }
  SplDriverEntries entries;
  std::string missing;
  PrintResult result;
  if (!BindEntries(module, &entries, &missing)) {
    *error = path + " does not export " + missing;
    result = PrintResult::kFailed;
  } else {
    result = DriveModule(run, fd, entries, error);
  }
  FreeLibrary(module);
  return result;
}

}  // namespace

std::string SpoolerDriverModulePath(const std::string& printer) {
  std::string stored = FindPrinter(printer);
  std::string file = kDefaultSpoolerDriver;
  StoredValue v;
  if (!stored.empty() && TheStore().Read(PrinterDataKey(stored), "SPLUserModePrinterDriver", &v) &&
      (v.type == REG_SZ || v.type == REG_EXPAND_SZ) && v.data.size() >= 2) {
    std::u16string name(v.data.size() / 2, u'\0');
    std::memcpy(name.data(), v.data.data(), name.size() * 2);
    name.resize(std::u16string(name.c_str()).size());
    std::string n = Narrow(name);
    // Only a file name in the driver folder counts.
    if (!n.empty() && n.find_first_of("\\/:") == std::string::npos && n != "." && n != "..") file = n;
  }
  return DriverFolder() + "\\" + file;
}

namespace {

// The failure a job's status holds (JOB_STATUS_ERROR with its words), set
// while it printed by the port or by the spooler-side driver (SetJobW).
bool FailedInStatus(const std::string& printer, DWORD jobId, std::string* words) {
  // A failure whose status could not be stored is known all the same.
  std::string unstored;
  if (TakeUnstoredJobError(jobId, &unstored)) {
    *words = unstored.empty() ? "the spooler-side driver failed (its error could not be stored)" : unstored;
    return true;
  }
  DWORD status = 0;
  if (ReadJobRecord(printer, jobId, &status) != JobRecord::kThere || !(status & JOB_STATUS_ERROR)) return false;
  const std::string key = JobKey(printer, jobId);
  DWORD code = 0;
  if (!ReadString(key, "StatusText", words) || words->empty())
    *words = "the spooler-side driver failed (error " + std::to_string(ReadDword(key, "Error", &code) ? code : 0) + ")";
  return true;
}

// A finished job whose spool files are damaged (its events do not fit its
// spool file, or a file is missing or not a plain file) can never print: it
// is removed, and the words say so.
std::string RemoveDamagedJob(const std::string& printer, DWORD jobId) {
  const std::string files = SpoolPath(jobId, "SPL") + " and " + SpoolPath(jobId, "EVT");
  std::string words = "job " + std::to_string(jobId) + " of printer \"" + printer + "\" is damaged (its spool files " +
                      files + " do not hold a whole job)";
  if (DeleteJob(printer, jobId)) {
    LogFinished(printer, jobId, JOB_STATUS_DELETED);
    return words + ": it was removed from the spooler";
  }
  SetJobError(printer, jobId, ERROR_INVALID_DATA, "the job's spool files are damaged");
  return words + ": it cannot be removed and stays in the spooler with that error";
}

// Less than a few pages' worth of room left on the file system of `path`.
bool DiskFull(const std::string& path) {
  struct statvfs fs{};
  return ::statvfs(path.c_str(), &fs) == 0 && static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < (256u << 10);
}

// Prints one job; the caller holds the printer's lock.
PrintResult PrintOneJob(const std::string& printer, DWORD jobId, const PrintOptions& options,
                       std::string* error) {
  JobData job;
  bool damaged = false;
  const JobRecord record = ReadJobChecked(printer, jobId, &job, &damaged);
  if (record == JobRecord::kUnreadable) {
    // Nothing is known of the job: it is left as it is.
    *error = UnreadableWords(jobId);
    return PrintResult::kFailed;
  }
  if (record == JobRecord::kGone) {
    *error = "job " + std::to_string(jobId) + " of printer \"" + printer + "\" is missing";
    return PrintResult::kFailed;
  }
  if (damaged && !(job.status & (JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING))) {
    *error = RemoveDamagedJob(printer, jobId);
    return PrintResult::kFailed;
  }
  if (job.status & (JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING)) return PrintResult::kBusy;
  int fd = OpenSpoolFile(job.spoolFile);
  if (fd < 0) {
    *error = errno == EINVAL ? RemoveDamagedJob(printer, jobId)
                             : "cannot open the spool file of job " + std::to_string(jobId) + ": " + std::strerror(errno);
    return PrintResult::kFailed;
  }
  // One queue runner per job, also across processes; the lock also tells a
  // later queue runner that this one is alive.
  if (!LockSpoolFile(fd)) {
    ::close(fd);
    return PrintResult::kBusy;
  }
  // The job may have been cancelled or removed before the lock was taken;
  // a record that cannot be read now is not a cancel.
  const JobRecord locked = ReadJobChecked(printer, jobId, &job, &damaged);
  if (locked == JobRecord::kUnreadable || (locked == JobRecord::kThere && damaged)) {
    *error = locked == JobRecord::kUnreadable ? UnreadableWords(jobId) : RemoveDamagedJob(printer, jobId);
    ::close(fd);
    return PrintResult::kFailed;
  }
  if (CancelledRecord(locked, job.status)) {
    if (DeleteJob(printer, jobId)) LogFinished(printer, jobId, JOB_STATUS_DELETED);
    ::close(fd);
    return PrintResult::kCancelled;
  }
  // JOB_STATUS_RESTART from now on means the job was restarted while it
  // printed: it is printed once more afterwards.
  const std::string key = JobKey(job.printer, jobId);
  TheStore().Erase(key, "Error");
  TheStore().Erase(key, "StatusText");
  // A job whose record cannot say that it prints could never say that it
  // printed either: it would print again with every queue runner.
  if (!UpdateJobStatus(job.printer, jobId, JOB_STATUS_PRINTING,
                       JOB_STATUS_ERROR | JOB_STATUS_PRINTED | JOB_STATUS_RESTART)) {
    *error = "job " + std::to_string(jobId) + " cannot be printed: " + RecordChangeFailure();
    ::close(fd);
    return PrintResult::kFailed;
  }
  SetJobPagesPrinted(job.printer, jobId, 0);
  // The spooler-side driver keeps its temporary files in a folder of the
  // job's, so that what a queue runner that dies leaves behind can be removed.
  PrepareTempFolder(jobId);
  kv::SetThreadTempFolder(kv::UnmapPath(SpoolPath(jobId, "TMP")));
  HANDLE port = OpenPrintHandle(job.printer, jobId);
  Run run(job, port, options);
  if (run.handle && options.progress) {
    const Run* r = &run;
    run.handle->onPortProgress = [r](uint64_t) { r->TellPort(); };
  }
  PrintResult result;
  if (!port) {
    *error = "cannot open the printer for printing";
    result = PrintResult::kFailed;
  } else if (EqualNoCase(Narrow(job.datatype), "RAW")) {
    result = SendRaw(run, fd, error);
  } else if (options.entries) {
    result = DriveModule(run, fd, *options.entries, error);
  } else {
    result = DriveModuleOf(run, fd, error);
  }
  // A failure the job's status holds decides, whatever the driver made of
  // it: the port's, or the one the spooler-side driver reported (a page it
  // could not print, a module it could not load).
  if (result != PrintResult::kCancelled) {
    std::string failure;
    if (FailedInStatus(job.printer, jobId, &failure)) {
      result = PrintResult::kFailed;
      *error = failure;
    } else if (run.handle && run.handle->portError) {
      result = PrintResult::kFailed;
      *error = run.handle->portProblem;
    }
  }
  if (result == PrintResult::kFailed && DiskFull(SpoolPath(jobId, "TMP"))) {
    // The spooler-side driver keeps the job's pages in files of its own: a
    // full disk is the likely reason it failed.
    *error = "the disk of the spool folder is full: " + *error;
  }
  if (run.handle) run.handle->onPortProgress = nullptr;
  if (port) ClosePrinter(port);
  kv::SetThreadTempFolder("");
  DropTempFolder(jobId);

  JobData after;
  bool restarted = ReadJob(job.printer, jobId, &after) && (after.status & JOB_STATUS_RESTART) &&
                   !(after.status & JOB_STATUS_DELETING);
  const bool raw = EqualNoCase(Narrow(job.datatype), "RAW");
  if (result == PrintResult::kFailed) {
    // The bytes of a job that did not end are taken back out of the port,
    // so that the next job follows whole jobs; the job waits with its error.
    TakeBackPortBytes(job.printer, jobId);
    if (!(after.status & JOB_STATUS_ERROR)) SetJobError(job.printer, jobId, ERROR_GEN_FAILURE, *error);
    UpdateJobStatus(job.printer, jobId, 0, JOB_STATUS_PRINTING);
  } else if (result == PrintResult::kPrinted && restarted) {
    UpdateJobStatus(job.printer, jobId, 0, JOB_STATUS_PRINTING);
    TheStore().Erase(key, "PortStart");
    TheStore().Erase(key, "PortFile");
  } else {
    // A RAW job cut off by a cancel is taken back too; the spooler-side
    // driver closes a cancelled journal job itself.
    if (result == PrintResult::kCancelled && raw) TakeBackPortBytes(job.printer, jobId);
    const DWORD finished = result == PrintResult::kPrinted ? JOB_STATUS_PRINTED : JOB_STATUS_DELETED;
    UpdateJobStatus(job.printer, jobId, finished, JOB_STATUS_PRINTING | JOB_STATUS_RESTART);
    LogFinished(job.printer, jobId, finished);
    DeleteJob(job.printer, jobId);
  }
  ::close(fd);
  return result;
}

// Why a printer's name found no printer: the registry database's failure
// when it could not be looked at.
std::string NoPrinterWords(const std::string& printer) {
  const LONG state = TheStore().KeyState(PrinterKey(printer));
  if (kv::IsRegistryFailure(state)) return kv::RegistryFailureWords(state);
  return "no printer \"" + printer + "\"";
}

}  // namespace

PrintResult PrintJob(const std::string& printer, DWORD jobId, const PrintOptions& options,
                         std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  std::string stored = FindPrinter(printer);
  if (stored.empty()) {
    *error = NoPrinterWords(printer);
    return PrintResult::kFailed;
  }
  PrinterLock lock;
  if (!lock.Take(stored, options)) {
    *error = lock.error();
    return PrintResult::kBusy;
  }
  RecoverJobs(stored);
  // The job itself may need recovery that could not be made.
  if (RecoverJob(stored, jobId, error) == Recovered::kFailed) return PrintResult::kFailed;
  return PrintOneJob(stored, jobId, options, error);
}

int PrintReadyJobs(const std::string& printer, const PrintOptions& options, std::string* error,
                     std::vector<PrintOutcome>* outcomes) {
  std::string ignored;
  if (!error) error = &ignored;
  std::string stored = FindPrinter(printer);
  if (stored.empty()) {
    *error = NoPrinterWords(printer);
    return 0;
  }
  PrinterLock lock;
  if (!lock.Take(stored, options)) {
    *error = lock.error();
    return 0;
  }
  RecoverJobs(stored);
  int printed = 0;
  // Jobs taken once in this run are not taken again, unless they were
  // restarted while they printed.
  std::set<DWORD> done;
  // Jobs this run has recovered: a job is recovered once, so that one whose
  // record cannot take the change is never looked at again and again.
  std::set<DWORD> recovered;
  auto passBy = [&](DWORD id, const std::string& why) {
    done.insert(id);
    *error = why;
    if (outcomes) outcomes->push_back({id, PrintResult::kFailed, why});
  };
  // Jobs whose record could not be read, since when.
  std::map<DWORD, std::chrono::steady_clock::time_point> unreadableSince;
  auto lastTold = std::chrono::steady_clock::time_point{};
  for (;;) {
    // The first job in submission order that can print, or the earlier job
    // still being spooled that it must wait for.
    DWORD next = 0, waitFor = 0;
    for (DWORD id : JobIdsWith(stored, true)) {
      if (done.count(id)) continue;
      DWORD status = 0;
      const JobRecord record = ReadJobRecord(stored, id, &status);
      if (record == JobRecord::kGone) continue;
      // A record that cannot be read now may be that of a job still being
      // spooled: the jobs after it wait for it, as they would for that, for
      // a while; one that stays unreadable (damaged) is passed by.
      if (record == JobRecord::kUnreadable) {
        const auto now = std::chrono::steady_clock::now();
        const auto since = unreadableSince.emplace(id, now).first->second;
        if (now - since < kUnreadableWait) {
          waitFor = id;
          break;
        }
        continue;
      }
      unreadableSince.erase(id);
      if (status & JOB_STATUS_PAUSED) continue;
      if ((status & (JOB_STATUS_ERROR | JOB_STATUS_PRINTED)) && !(status & JOB_STATUS_RESTART)) {
        // Kept with its error for a restart: one whose spool file went can
        // never print again, and goes.
        if ((status & JOB_STATUS_ERROR) && !(status & (JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING)) && !HasSpoolFile(id))
          passBy(id, RemoveDamagedJob(stored, id));
        continue;
      }
      if (status & (JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING)) {
        std::string why;
        const Recovered r = recovered.count(id) ? Recovered::kNothing : RecoverJob(stored, id, &why);
        if (r == Recovered::kFailed) {
          passBy(id, why);
          continue;
        }
        if (r == Recovered::kDone) {
          recovered.insert(id);
          next = id;  // look again from the start
          break;
        }
        // A document this process still writes cannot end while we wait.
        if ((status & JOB_STATUS_SPOOLING) && !WrittenHere(id)) {
          waitFor = id;
          break;
        }
        continue;
      }
      next = id;
      break;
    }
    if (waitFor) {
      if (options.stop && options.stop()) break;
      auto now = std::chrono::steady_clock::now();
      if (options.progress && now - lastTold >= std::chrono::milliseconds(200)) {
        PrintProgress p;
        p.stage = PrintProgress::kWaitingForJob;
        p.jobId = waitFor;
        options.progress(p);
        lastTold = now;
      }
      ::poll(nullptr, 0, 50);
      continue;
    }
    if (!next) break;
    if (!JobExists(stored, next) || (JobStatus(stored, next) & (JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING)))
      continue;  // recovered just now: chosen again (or not) on the next round
    std::string jobError;
    PrintResult r = PrintOneJob(stored, next, options, &jobError);
    const bool again = r == PrintResult::kPrinted && JobExists(stored, next) &&
                       (JobStatus(stored, next) & JOB_STATUS_RESTART);
    if (!again) done.insert(next);
    if (r == PrintResult::kPrinted) ++printed;
    if (r == PrintResult::kFailed) *error = jobError;
    if (outcomes) outcomes->push_back({next, r, jobError});
  }
  return printed;
}

}  // namespace kv::spl
