#include "platform/spooler/kvqueue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "platform/modules/kvmodules.h"
#include "platform/spooler/internal.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/spooler/store.h"
#include "platform/spooler/text.h"

namespace kv::spl {
namespace {

constexpr DWORD kNotReady = JOB_STATUS_SPOOLING | JOB_STATUS_PAUSED | JOB_STATUS_PRINTING | JOB_STATUS_DELETING;

struct Step {
  enum Kind { kData, kStartPage, kEndPage } kind;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The steps of a job: page boundaries, and the data between them cut into
// buffers as asked.
std::vector<Step> PlanSteps(const JobData& job, const PrintOptions& options) {
  std::vector<Step> steps;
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

// A job that was cancelled (or removed) while it prints.
bool Cancelled(const JobData& job) {
  DWORD id = 0, status = 0;
  std::string key = JobKey(job.printer, job.id);
  if (!ReadDword(key, "JobId", &id) || id != job.id) return true;
  ReadDword(key, "Status", &status);
  return (status & JOB_STATUS_DELETING) != 0;
}

// RAW: the spool file goes to the port through WritePrinter, written on
// until every byte has gone.
PrintResult SendRaw(const JobData& job, int fd, HANDLE port, std::string* error) {
  std::vector<BYTE> buf;
  for (uint64_t at = 0; at < job.size;) {
    if (Cancelled(job)) return PrintResult::kCancelled;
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

PrintResult DriveModule(const JobData& job, int fd, HANDLE printer, const SplDriverEntries& spl,
                          const PrintOptions& options, std::string* error) {
  HANDLE driver = spl.StartDoc(printer, job.id);
  if (!driver) {
    *error = "the spooler-side driver refused the job";
    return PrintResult::kFailed;
  }
  PrintResult result = PrintResult::kPrinted;
  DWORD pages = 0;
  std::vector<BYTE> buf;
  for (const Step& s : PlanSteps(job, options)) {
    if (Cancelled(job)) {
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
      continue;
    }
    if (!ReadAt(fd, s.offset, &buf, s.size)) {
      *error = "cannot read the spool file";
      result = PrintResult::kFailed;
      break;
    }
    // The driver may take less than it is offered; the rest is offered again.
    uint64_t done = 0;
    while (done < s.size) {
      DWORD offered = static_cast<DWORD>(s.size - done), taken = 0;
      if (!spl.WritePrinter(driver, buf.data() + done, offered, &taken)) {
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
  if (result != PrintResult::kPrinted) spl.Abort(driver);
  spl.EndDoc(driver);
  spl.Close(driver);
  // The driver prints while EndDoc waits for it; a cancel that came then
  // stopped the printing.
  if (result == PrintResult::kPrinted && Cancelled(job)) result = PrintResult::kCancelled;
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

PrintResult DriveModuleOf(const JobData& job, int fd, HANDLE printer, const PrintOptions& options,
                            std::string* error) {
  std::string path = SpoolerDriverModulePath(job.printer);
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
    result = DriveModule(job, fd, printer, entries, options, error);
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

PrintResult PrintJob(const std::string& printer, DWORD jobId, const PrintOptions& options,
                         std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  JobData job;
  if (!ReadJob(printer, jobId, &job)) {
    *error = "job " + std::to_string(jobId) + " of printer \"" + printer + "\" is missing or damaged";
    return PrintResult::kFailed;
  }
  if (job.status & (JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING)) return PrintResult::kBusy;
  int fd = ::open(job.spoolFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open the spool file of job " + std::to_string(jobId);
    return PrintResult::kFailed;
  }
  // One queue runner per job, also across processes.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return PrintResult::kBusy;
  }
  // JOB_STATUS_RESTART from now on means the job was restarted while it
  // printed: it is printed once more afterwards.
  UpdateJobStatus(job.printer, jobId, JOB_STATUS_PRINTING, JOB_STATUS_ERROR | JOB_STATUS_PRINTED | JOB_STATUS_RESTART);
  SetJobPagesPrinted(job.printer, jobId, 0);
  HANDLE port = OpenPrintHandle(job.printer, jobId);
  PrintResult result;
  if (!port) {
    *error = "cannot open the printer to print the job";
    result = PrintResult::kFailed;
  } else if (EqualNoCase(Narrow(job.datatype), "RAW")) {
    result = SendRaw(job, fd, port, error);
  } else if (options.entries) {
    result = DriveModule(job, fd, port, *options.entries, options, error);
  } else {
    result = DriveModuleOf(job, fd, port, options, error);
  }
  if (port) ClosePrinter(port);
  ::close(fd);
  JobData after;
  bool restarted = ReadJob(job.printer, jobId, &after) && (after.status & JOB_STATUS_RESTART) &&
                   !(after.status & JOB_STATUS_DELETING);
  if (result == PrintResult::kFailed) {
    UpdateJobStatus(job.printer, jobId, JOB_STATUS_ERROR, JOB_STATUS_PRINTING);
  } else if (result == PrintResult::kPrinted && restarted) {
    UpdateJobStatus(job.printer, jobId, 0, JOB_STATUS_PRINTING);
  } else {
    UpdateJobStatus(job.printer, jobId, result == PrintResult::kPrinted ? JOB_STATUS_PRINTED : 0,
                    JOB_STATUS_PRINTING | JOB_STATUS_RESTART);
    DeleteJob(job.printer, jobId);
  }
  return result;
}

int PrintReadyJobs(const std::string& printer, const PrintOptions& options, std::string* error) {
  std::string stored = FindPrinter(printer);
  if (stored.empty()) {
    if (error) *error = "no printer \"" + printer + "\"";
    return 0;
  }
  int printed = 0;
  for (DWORD id : JobIds(stored)) {
    JobData job;
    if (!ReadJob(stored, id, &job)) continue;
    if (job.status & kNotReady) continue;
    if ((job.status & (JOB_STATUS_ERROR | JOB_STATUS_PRINTED)) && !(job.status & JOB_STATUS_RESTART)) continue;
    if (PrintJob(stored, id, options, error) == PrintResult::kPrinted) ++printed;
  }
  return printed;
}

}  // namespace kv::spl
