// Jobs: the job records, spool files and their events, port output.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "platform/files/kvdatafile.h"
#include "platform/files/kvpath.h"
#include "platform/spooler/internal.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/spooler/store.h"
#include "platform/spooler/text.h"

namespace kv::spl {
namespace {

// ---------------------------------------------------------------- knob

std::mutex g_knobMu;
WriteKnob g_knob;
int64_t g_knobPassed = 0;

// How many of `want` bytes a write may pass; -1 when it must fail.
int64_t KnobAllows(DWORD want) {
  std::lock_guard<std::mutex> lock(g_knobMu);
  int64_t n = want;
  if (g_knob.maxBytesPerCall && n > g_knob.maxBytesPerCall) n = g_knob.maxBytesPerCall;
  if (g_knob.failAfterBytes >= 0 && g_knobPassed + n > g_knob.failAfterBytes) return -1;
  g_knobPassed += n;
  return n;
}

// ---------------------------------------------------------------- files

bool WriteAll(int fd, const void* data, size_t size) {
  const BYTE* p = static_cast<const BYTE*>(data);
  while (size) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// What a document's files hold back before they are written.
constexpr size_t kWriteBehind = 256 * 1024;

// Writes the front of `pending` to `fd`; what could not be written stays.
bool WritePending(int fd, std::vector<BYTE>* pending) {
  size_t done = 0;
  while (done < pending->size()) {
    ssize_t n = ::write(fd, pending->data() + done, pending->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const int error = errno;
  pending->erase(pending->begin(), pending->begin() + static_cast<std::ptrdiff_t>(done));
  errno = error;
  return pending->empty();
}

// How much of the spool file is left dirty before its write-back starts.
constexpr off_t kWriteBackStep = 8 * 1024 * 1024;

// Starts (does not wait for) the write-back of what the spool file has
// taken since the last start, once that is a step's worth. Only a hint to
// the system: the fsync at the end of the document still decides, and
// reports any failure.
void StartWriteBack(PrinterHandle& h) {
  const off_t end = ::lseek(h.spoolFd, 0, SEEK_CUR);
  const off_t from = static_cast<off_t>(h.spoolWriteBack);
  if (end < 0 || end - from < kWriteBackStep) return;
  (void)::sync_file_range(h.spoolFd, from, end - from, SYNC_FILE_RANGE_WRITE);
  h.spoolWriteBack = static_cast<uint64_t>(end);
}

// Writes what the document's files hold back, the spool bytes first, so that
// the events file never names an offset the spool file does not have.
bool FlushDocFiles(PrinterHandle& h) {
  const bool ok = WritePending(h.spoolFd, &h.spoolPending) && WritePending(h.eventsFd, &h.eventsPending);
  if (ok) StartWriteBack(h);
  return ok;
}

bool AddEvent(PrinterHandle& h, JobEvent::Kind kind) {
  if (h.eventsPending.size() + 12 > kWriteBehind && !FlushDocFiles(h)) return false;
  BYTE rec[12];
  kv::StoreLE32(rec, kind);
  kv::StoreLE64(rec + 4, h.spoolSize);
  h.eventsPending.insert(h.eventsPending.end(), rec, rec + sizeof rec);
  return true;
}

// Adds bytes to the spool file: held back while they are few, written at
// once when they are many.
bool SpoolBytes(PrinterHandle& h, const void* data, size_t size) {
  if (h.spoolPending.size() + size > kWriteBehind && !FlushDocFiles(h)) return false;
  if (size >= kWriteBehind) {
    if (!WriteAll(h.spoolFd, data, size)) return false;
    StartWriteBack(h);
    return true;
  }
  if (h.spoolPending.capacity() < kWriteBehind) h.spoolPending.reserve(kWriteBehind);
  const BYTE* p = static_cast<const BYTE*>(data);
  h.spoolPending.insert(h.spoolPending.end(), p, p + size);
  return true;
}

DWORD LastErrorOfErrno(int e) {
  switch (e) {
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_WRITE_FAULT;
  }
}

SYSTEMTIME NowUtc() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  gmtime_r(&ts.tv_sec, &t);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.tm_year + 1900);
  st.wMonth = static_cast<WORD>(t.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(t.tm_wday);
  st.wDay = static_cast<WORD>(t.tm_mday);
  st.wHour = static_cast<WORD>(t.tm_hour);
  st.wMinute = static_cast<WORD>(t.tm_min);
  st.wSecond = static_cast<WORD>(t.tm_sec);
  st.wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
  return st;
}

std::string UserName() {
  passwd pw{}, *res = nullptr;
  char buf[1024];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name) return res->pw_name;
  return "user";
}

std::string MachineName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "\\\\localhost";
  return std::string("\\\\") + host;
}

// ---------------------------------------------------------------- records

// The jobs this process has open for writing.
std::mutex g_openMu;
std::set<DWORD> g_openJobs;

void MarkOpen(DWORD jobId, bool open) {
  std::lock_guard<std::mutex> lock(g_openMu);
  if (open) g_openJobs.insert(jobId);
  else g_openJobs.erase(jobId);
}

// Opens a file of the spool folder that must be a plain one: never through
// a link (the open fails with ELOOP), never blocking on a pipe or a device,
// and anything but a plain file (a folder too) is refused with errno EINVAL.
int OpenPlainFile(const std::string& path, int flags) {
  const int fd = kv::OpenDataFile(path, flags | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno == EISDIR) errno = EINVAL;
  return fd;
}

}  // namespace

int OpenLockFile(const std::string& path) {
  const int fd = OpenPlainFile(path, O_RDWR | O_CREAT);
  if (fd < 0 && errno == ELOOP) errno = EINVAL;  // a link is not a plain file either
  return fd;
}

namespace {

// An exclusive lock on a file of the spool folder, across threads and
// processes (each holder opens the file anew). Without the folder nothing
// is held and the caller goes on as before.
class FolderLock {
 public:
  explicit FolderLock(const char* name) {
    fd_ = OpenLockFile(kv::MapPath((SpoolFolder() + name).c_str()));
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Held while a job id is claimed and the job's record written, across
// processes: without it two writers could move the next id back (one
// writing after the other) and hand out again the id of a job already gone,
// and a job's record could appear after that of a later job, so that a
// queue runner would print the later one first.
struct JobIdLock : FolderLock {
  JobIdLock() : FolderLock("\\JOBIDS.LCK") {}
};

// Held while a job's status bits are read and written back: the writer, the
// queue runner and SetJob change them from other threads and processes, and
// without it one change could write over another (a cancel made while the
// job begins to print would be lost, and the job would print on).
struct StatusLock : FolderLock {
  StatusLock() : FolderLock("\\STATUS.LCK") {}
};

// Claims the next job id by giving its name to a new spool file, so that two
// processes never share an id. The writer holds a lock on the spool file
// until the document ends: a job being spooled whose file nobody holds has
// lost its writer. The file is made and locked under a name of this
// process's own ("~<pid>-<n>.NEW") before it gets the job's name, so that a
// job's spool file is held from the moment it can be seen. Called with the
// JobIdLock held, in an existing spool folder.
// The last error says why no id could be claimed.
DWORD NewJobFiles(int* spoolFd, int* eventsFd) {
  static std::atomic<unsigned> serial{0};
  char tmpName[64];
  std::snprintf(tmpName, sizeof tmpName, "\\~%d-%u.NEW", static_cast<int>(::getpid()), serial.fetch_add(1));
  const std::string tmp = kv::MapPath((SpoolFolder() + tmpName).c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(LastErrorOfErrno(errno));
    return 0;
  }
  // Someone who looks whether a spool file is held takes its lock for an
  // instant: wait for that.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  DWORD next = 1;
  ReadDword(kPrintKey, "NextJobId", &next);
  DWORD claimed = 0;
  for (int tries = 0; tries < 100000 && !claimed; ++tries, ++next) {
    // Ids run from 1 to the largest that StartDoc can return (an int), then
    // start again at 1, whatever the stored value says.
    if (next == 0 || next > 0x7FFFFFFFu) next = 1;
    if (::link(tmp.c_str(), SpoolPath(next, "SPL").c_str()) == 0) claimed = next;
    else if (errno != EEXIST) break;
  }
  const int linkError = errno;
  ::unlink(tmp.c_str());
  // The events file is the job's own once it has the id: whatever else
  // goes by its name (a file left over, a pipe or a link someone put there)
  // is replaced, never opened.
  int ev = -1;
  if (claimed) {
    const std::string events = SpoolPath(claimed, "EVT");
    ::unlink(events.c_str());
    ev = ::open(events.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (ev < 0) {
    SetLastError(LastErrorOfErrno(claimed ? errno : linkError));
    if (claimed) ::unlink(SpoolPath(claimed, "SPL").c_str());
    ::close(fd);
    return 0;
  }
  *spoolFd = fd;
  *eventsFd = ev;
  WriteDword(kPrintKey, "NextJobId", claimed + 1);
  return claimed;
}

// Closing the spool file lets its lock go, so the job's record must say what
// became of the job before.
void CloseDocFiles(PrinterHandle& h) {
  if (h.job) MarkOpen(h.job, false);
  if (h.spoolFd >= 0) ::close(h.spoolFd);
  if (h.eventsFd >= 0) ::close(h.eventsFd);
  h.spoolFd = h.eventsFd = -1;
  h.spoolPending = {};
  h.eventsPending = {};
  h.spoolWriteBack = 0;
  h.job = 0;
  h.inPage = false;
  h.pages = 0;
  h.spoolSize = 0;
}

// A document that ends without a job (it failed, was cancelled or
// aborted): its files go first, closed, so that the room they took on the
// disk is free again, then its record, which on a full disk can often be
// written away only then. With the id lock held, so that no new document
// takes the id between the two. Leaves the last error as it was.
void DiscardDocument(PrinterHandle& h) {
  const DWORD error = GetLastError();
  const DWORD job = h.job;
  JobIdLock idLock;
  CloseDocFiles(h);
  RemoveJobFiles(job);
  // A record left behind (the database refused the change) names a job
  // whose writer is gone and which has no files: the next queue runner
  // removes it.
  TheStore().EraseKey(JobKey(h.printer, job));
  SetLastError(error);
}

// Ends the document of a handle; a job cancelled meanwhile is removed.
bool FinishDocument(PrinterHandle& h) {
  DWORD job = h.job;
  bool ok = true;
  if (h.inPage) {
    ok = AddEvent(h, JobEvent::kEndPage);
    ++h.pages;
    WriteDword(JobKey(h.printer, job), "TotalPages", h.pages);
  }
  // What was held back goes now; a full disk says so.
  DWORD error = ERROR_WRITE_FAULT;
  if (ok && !FlushDocFiles(h)) {
    ok = false;
    error = LastErrorOfErrno(errno);
  }
  ok = ok && ::fsync(h.spoolFd) == 0 && ::fsync(h.eventsFd) == 0;
  // A record that cannot be read is not a cancel: the job stays (and the
  // status change below reports the failure).
  if (RecordSaysCancelled(h.printer, job) || !ok) {
    DiscardDocument(h);
    SetLastError(ok ? ERROR_PRINT_CANCELLED : error);
    return false;
  }
  bool ready = SetStatusBits(h.printer, job, 0, JOB_STATUS_SPOOLING);
  CloseDocFiles(h);
  return ready;
}

std::shared_ptr<PrinterHandle> DocumentHandle(HANDLE hPrinter) {
  auto h = LookUp(hPrinter);
  if (h && h->printer.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return h;
}

DWORD StartDoc(HANDLE hPrinter, DWORD Level, const std::u16string& doc, const std::u16string& output,
               const std::u16string& datatypeIn) {
  auto h = DocumentHandle(hPrinter);
  if (!h) return 0;
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return 0;
  }
  if (!(h->access & PRINTER_ACCESS_USE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  std::lock_guard<std::mutex> lock(h->mu);
  if (h->job || h->printingJob) {
    SetLastError(ERROR_INVALID_PRINTER_STATE);
    return 0;
  }
  // Without a data type of the call or of the handle's defaults a document
  // is RAW, the print processor's own type; the graphics engine names the
  // printer's data type for the documents of its device contexts.
  std::string datatype = Narrow(datatypeIn);
  if (datatype.empty()) datatype = Narrow(h->datatype);
  if (datatype.empty()) datatype = "RAW";
  if (EqualNoCase(datatype, "RAW")) datatype = "RAW";
  else if (EqualNoCase(datatype, Narrow(kJournalDatatype))) datatype = Narrow(kJournalDatatype);
  else {
    SetLastError(ERROR_INVALID_DATATYPE);
    return 0;
  }
  std::string outputFile = Narrow(output);
  if (!outputFile.empty()) outputFile = kv::FullWindowsPath(outputFile.c_str());
  std::error_code ec;
  std::filesystem::create_directories(kv::MapPath(SpoolFolder().c_str()), ec);
  JobIdLock idLock;
  int spoolFd = -1, eventsFd = -1;
  if (!idLock.held()) {
    SetLastError(LastErrorOfErrno(errno));
    return 0;
  }
  DWORD id = NewJobFiles(&spoolFd, &eventsFd);
  if (!id) return 0;
  std::string key = JobKey(h->printer, id);
  SYSTEMTIME st = NowUtc();
  std::vector<uint8_t> submitted(sizeof st);
  std::memcpy(submitted.data(), &st, sizeof st);
  DWORD priority = DEF_PRIORITY;
  ReadDword(PrinterKey(h->printer), "Priority", &priority);
  bool ok = WriteString(key, "Document", Narrow(doc)) && WriteString(key, "Datatype", datatype) &&
            WriteString(key, "OutputFile", outputFile) && WriteString(key, "User", UserName()) &&
            WriteString(key, "Machine", MachineName()) && WriteDword(key, "Status", JOB_STATUS_SPOOLING) &&
            WriteDword(key, "Priority", priority) && WriteDword(key, "TotalPages", 0) &&
            WriteDword(key, "PagesPrinted", 0) && WriteBinary(key, "Submitted", submitted) &&
            WriteDword(key, "JobId", id);
  if (!ok) {
    const DWORD error = StoreWriteError();
    ::close(spoolFd);
    ::close(eventsFd);
    RemoveJobFiles(id);
    TheStore().EraseKey(key);
    SetLastError(error);
    return 0;
  }
  h->job = id;
  h->spoolFd = spoolFd;
  h->eventsFd = eventsFd;
  MarkOpen(id, true);
  return id;
}

}  // namespace

int OpenSpoolFile(const std::string& path) { return OpenPlainFile(path, O_RDONLY); }

bool HasSpoolFile(DWORD jobId) {
  struct stat st{};
  return ::lstat(SpoolPath(jobId, "SPL").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void RemoveJobFiles(DWORD jobId) {
  ::unlink(SpoolPath(jobId, "EVT").c_str());
  ::unlink(SpoolPath(jobId, "SPL").c_str());
}

void SetWriteKnob(const WriteKnob& knob) {
  std::lock_guard<std::mutex> lock(g_knobMu);
  g_knob = knob;
  g_knobPassed = 0;
}

void EndOpenDocument(PrinterHandle& h) {
  if (h.job) FinishDocument(h);
}

std::string SpoolPath(DWORD jobId, const char* ext) {
  char name[32];
  std::snprintf(name, sizeof name, "\\%05u.%s", jobId, ext);
  return kv::MapPath((SpoolFolder() + name).c_str());
}

JobRecord ReadJobRecord(const std::string& printer, DWORD jobId, DWORD* status) {
  const std::string key = JobKey(printer, jobId);
  // A database that fails (busy beyond its own waits, say, on a loaded
  // machine) is asked again after these pauses before the read gives up.
  static constexpr int kPausesMs[] = {1, 4, 16, 64, 256};
  static_assert(std::size(kPausesMs) + 1 == kRecordReadTries);
  for (size_t attempt = 0;; ++attempt) {
    DWORD id = 0, st = 0;
    LONG rc = ReadDwordValue(key, "JobId", &id);
    if (rc == ERROR_FILE_NOT_FOUND || (rc == ERROR_SUCCESS && id != jobId)) return JobRecord::kGone;
    if (rc == ERROR_SUCCESS) {
      rc = ReadDwordValue(key, "Status", &st);
      if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
        *status = rc == ERROR_SUCCESS ? st : 0;
        return JobRecord::kThere;
      }
    }
    if (attempt == std::size(kPausesMs)) {
      SetLastError(static_cast<DWORD>(rc));
      return JobRecord::kUnreadable;
    }
    ::poll(nullptr, 0, kPausesMs[attempt]);
  }
}

std::string UnreadableWords(DWORD jobId) {
  return "the record of job " + std::to_string(jobId) + " cannot be read (error " + std::to_string(GetLastError()) +
         ")";
}

bool RecordSaysCancelled(const std::string& printer, DWORD jobId) {
  DWORD status = 0;
  const JobRecord record = ReadJobRecord(printer, jobId, &status);
  return CancelledRecord(record, status);
}

bool JobExists(const std::string& printer, DWORD jobId) {
  DWORD status = 0;
  return ReadJobRecord(printer, jobId, &status) == JobRecord::kThere;
}

DWORD JobStatus(const std::string& printer, DWORD jobId) {
  DWORD status = 0;
  return ReadJobRecord(printer, jobId, &status) == JobRecord::kThere ? status : 0;
}

namespace {

// SetStatusBits with the status lock already held.
bool ChangeStatusBits(const std::string& printer, DWORD jobId, DWORD set, DWORD clear) {
  DWORD status = 0;
  if (ReadJobRecord(printer, jobId, &status) != JobRecord::kThere) return false;
  return WriteDword(JobKey(printer, jobId), "Status", (status & ~clear) | set);
}

}  // namespace

bool SetStatusBits(const std::string& printer, DWORD jobId, DWORD set, DWORD clear) {
  StatusLock lock;
  return ChangeStatusBits(printer, jobId, set, clear);
}

void SetJobError(const std::string& printer, DWORD jobId, DWORD error, const std::string& words) {
  if (!JobExists(printer, jobId)) return;
  const std::string key = JobKey(printer, jobId);
  WriteDword(key, "Error", error);
  WriteString(key, "StatusText", words);
  SetStatusBits(printer, jobId, JOB_STATUS_ERROR, 0);
}

bool WrittenHere(DWORD jobId) {
  std::lock_guard<std::mutex> lock(g_openMu);
  return g_openJobs.count(jobId) != 0;
}

std::vector<DWORD> JobIdsWith(const std::string& printer, bool unreadable) {
  std::vector<DWORD> out;
  for (const std::string& k : TheStore().SubKeys(JobsKey(printer))) {
    char* end = nullptr;
    unsigned long id = std::strtoul(k.c_str(), &end, 10);
    if (!end || *end || !id || id > 0xFFFFFFFFul) continue;
    DWORD status = 0;
    const JobRecord record = ReadJobRecord(printer, static_cast<DWORD>(id), &status);
    if (record == JobRecord::kThere || (unreadable && record == JobRecord::kUnreadable))
      out.push_back(static_cast<DWORD>(id));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<DWORD> JobIds(const std::string& printer) { return JobIdsWith(printer, false); }

bool ReadJob(const std::string& printer, DWORD jobId, JobData* out) {
  std::string stored = FindPrinter(printer);
  bool damaged = false;
  return !stored.empty() && ReadJobChecked(stored, jobId, out, &damaged) == JobRecord::kThere && !damaged;
}

JobRecord ReadJobChecked(const std::string& stored, DWORD jobId, JobData* out, bool* damaged) {
  *damaged = false;
  JobData d;
  const JobRecord record = ReadJobRecord(stored, jobId, &d.status);
  if (record != JobRecord::kThere) return record;
  out->id = jobId;
  out->status = d.status;
  *damaged = true;
  d.id = jobId;
  d.printer = stored;
  std::string key = JobKey(stored, jobId);
  std::string datatype;
  ReadString(key, "Datatype", &datatype);
  d.datatype = Widen(datatype);
  ReadDword(key, "TotalPages", &d.totalPages);
  ReadDword(key, "PagesPrinted", &d.pagesPrinted);
  if (d.status & JOB_STATUS_ERROR) {
    ReadDword(key, "Error", &d.error);
    ReadString(key, "StatusText", &d.statusText);
  }
  d.spoolFile = SpoolPath(jobId, "SPL");
  struct stat st{};
  if (::lstat(d.spoolFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return JobRecord::kThere;
  d.size = static_cast<uint64_t>(st.st_size);
  int fd = OpenSpoolFile(SpoolPath(jobId, "EVT"));
  if (fd < 0) return JobRecord::kThere;
  // Read whole: a large picture's job has an event for every 2 KB written.
  struct stat events{};
  std::vector<BYTE> bytes;
  if (::fstat(fd, &events) == 0 && events.st_size > 0) bytes.reserve(static_cast<size_t>(events.st_size) + 1);
  size_t got = 0;
  ssize_t n;
  for (;;) {
    if (got == bytes.size()) bytes.resize(std::max<size_t>(got + 4096, bytes.capacity()));
    n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  if (n < 0 || bytes.size() % 12) return JobRecord::kThere;
  d.events.reserve(bytes.size() / 12);
  uint64_t last = 0;
  for (size_t i = 0; i < bytes.size(); i += 12) {
    uint32_t kind = kv::LoadLE32(&bytes[i]);
    uint64_t offset = kv::LoadLE64(&bytes[i + 4]);
    // Events must stay inside the file and never go back.
    if (kind < JobEvent::kWrite || kind > JobEvent::kEndPage || offset < last || offset > d.size)
      return JobRecord::kThere;
    last = offset;
    d.events.push_back({static_cast<JobEvent::Kind>(kind), offset});
  }
  *out = std::move(d);
  *damaged = false;
  return JobRecord::kThere;
}

HANDLE OpenPrintHandle(const std::string& printer, DWORD jobId) {
  std::string stored = FindPrinter(printer);
  if (stored.empty()) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  if (!JobExists(stored, jobId)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto h = std::make_shared<PrinterHandle>();
  h->printer = stored;
  h->access = PRINTER_ACCESS_USE;
  h->printingJob = jobId;
  return NewHandle(std::move(h));
}

bool UpdateJobStatus(const std::string& printer, DWORD jobId, DWORD set, DWORD clear) {
  std::string stored = FindPrinter(printer);
  return !stored.empty() && SetStatusBits(stored, jobId, set, clear);
}

bool SetJobPagesPrinted(const std::string& printer, DWORD jobId, DWORD pages) {
  std::string stored = FindPrinter(printer);
  return !stored.empty() && JobExists(stored, jobId) && WriteDword(JobKey(stored, jobId), "PagesPrinted", pages);
}

// The record goes first, so that a job is either whole or gone; files left
// by a process that dies in between belong to no job, and the next queue runner
// removes them.
bool DeleteJob(const std::string& printer, DWORD jobId) {
  std::string stored = FindPrinter(printer);
  if (stored.empty() || !JobExists(stored, jobId)) return false;
  bool erased = TheStore().EraseKey(JobKey(stored, jobId));
  if (erased) RemoveJobFiles(jobId);
  return erased;
}

}  // namespace kv::spl

using namespace kv::spl;

KVAPI DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  if (!pDocInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DOC_INFO_1W* d = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return 0;
  }
  return StartDoc(hPrinter, Level, WideFrom(d->pDocName), WideFrom(d->pOutputFile), WideFrom(d->pDatatype));
}

KVAPI DWORD WINAPI StartDocPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  if (!pDocInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DOC_INFO_1A* d = reinterpret_cast<const DOC_INFO_1A*>(pDocInfo);
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return 0;
  }
  return StartDoc(hPrinter, Level, Widen(FromAnsi(d->pDocName)), Widen(FromAnsi(d->pOutputFile)),
                  Widen(FromAnsi(d->pDatatype)));
}

KVAPI BOOL WINAPI StartPagePrinter(HANDLE hPrinter) {
  auto h = DocumentHandle(hPrinter);
  if (!h) return FALSE;
  std::lock_guard<std::mutex> lock(h->mu);
  if (h->printingJob) return TRUE;  // pages mean nothing to a port
  if (!h->job) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return FALSE;
  }
  if (h->inPage) {
    SetLastError(ERROR_INVALID_PRINTER_STATE);
    return FALSE;
  }
  if (!AddEvent(*h, JobEvent::kStartPage)) {
    SetLastError(LastErrorOfErrno(errno));
    return FALSE;
  }
  h->inPage = true;
  return TRUE;
}

KVAPI BOOL WINAPI EndPagePrinter(HANDLE hPrinter) {
  auto h = DocumentHandle(hPrinter);
  if (!h) return FALSE;
  std::lock_guard<std::mutex> lock(h->mu);
  if (h->printingJob) return TRUE;
  if (!h->job) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return FALSE;
  }
  if (!h->inPage) {
    SetLastError(ERROR_INVALID_PRINTER_STATE);
    return FALSE;
  }
  if (!AddEvent(*h, JobEvent::kEndPage)) {
    SetLastError(LastErrorOfErrno(errno));
    return FALSE;
  }
  h->inPage = false;
  ++h->pages;
  WriteDword(JobKey(h->printer, h->job), "TotalPages", h->pages);
  return TRUE;
}

KVAPI BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  auto h = DocumentHandle(hPrinter);
  if (!h) return FALSE;
  if (!pcWritten || (!pBuf && cbBuf)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcWritten = 0;
  std::lock_guard<std::mutex> lock(h->mu);
  DWORD job = h->job ? h->job : h->printingJob;
  if (!job) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return FALSE;
  }
  // A document cancelled meanwhile (its record marked or gone) takes no more
  // data; a record that cannot be read now is looked at again at the next
  // poll. The queue runner checks its own job between buffers.
  if (h->job && h->cancelPoll.Due() && RecordSaysCancelled(h->printer, job)) {
    SetLastError(ERROR_PRINT_CANCELLED);
    return FALSE;
  }
  if (cbBuf == 0) return TRUE;
  int64_t n = KnobAllows(cbBuf);
  if (n < 0) {
    if (h->printingJob) PortFault(*h, ERROR_WRITE_FAULT, "the port refused data");
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  if (h->printingJob) {
    if (!WritePort(*h, pBuf, static_cast<size_t>(n))) return FALSE;
  } else {
    if (!SpoolBytes(*h, pBuf, static_cast<size_t>(n))) {
      SetLastError(LastErrorOfErrno(errno));
      return FALSE;
    }
    h->spoolSize += static_cast<uint64_t>(n);
    if (!AddEvent(*h, JobEvent::kWrite)) {
      SetLastError(LastErrorOfErrno(errno));
      return FALSE;
    }
  }
  *pcWritten = static_cast<DWORD>(n);
  return TRUE;
}

KVAPI BOOL WINAPI EndDocPrinter(HANDLE hPrinter) {
  auto h = DocumentHandle(hPrinter);
  if (!h) return FALSE;
  std::lock_guard<std::mutex> lock(h->mu);
  if (h->printingJob) return TRUE;
  if (!h->job) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return FALSE;
  }
  return FinishDocument(*h) ? TRUE : FALSE;
}

KVAPI BOOL WINAPI AbortPrinter(HANDLE hPrinter) {
  auto h = DocumentHandle(hPrinter);
  if (!h) return FALSE;
  std::lock_guard<std::mutex> lock(h->mu);
  if (!h->job) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return FALSE;
  }
  DiscardDocument(*h);
  return TRUE;
}

KVAPI BOOL WINAPI GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
  auto h = DocumentHandle(hPrinter);
  if (!h) return FALSE;
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  std::vector<DWORD> ids = JobIds(h->printer);
  auto pos = std::find(ids.begin(), ids.end(), JobId);
  if (pos == ids.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string key = JobKey(h->printer, JobId);
  std::string doc, datatype, user, machine, statusText;
  DWORD status = 0, priority = 0, total = 0, printed = 0;
  std::vector<uint8_t> submitted;
  ReadString(key, "Document", &doc);
  ReadString(key, "Datatype", &datatype);
  ReadString(key, "User", &user);
  ReadString(key, "Machine", &machine);
  ReadDword(key, "Status", &status);
  ReadDword(key, "Priority", &priority);
  ReadDword(key, "TotalPages", &total);
  ReadDword(key, "PagesPrinted", &printed);
  ReadBinary(key, "Submitted", &submitted);
  ReadString(key, "StatusText", &statusText);
  auto fill = [&](Packer& p) {
    JOB_INFO_1W tmp{};
    tmp.JobId = JobId;
    tmp.pPrinterName = p.Wide(h->printer);
    tmp.pMachineName = p.Wide(machine);
    tmp.pUserName = p.Wide(user);
    tmp.pDocument = p.Wide(doc);
    tmp.pDatatype = p.Wide(datatype);
    tmp.pStatus = p.Wide(statusText, true);
    tmp.Status = status;
    tmp.Priority = priority;
    tmp.Position = static_cast<DWORD>(pos - ids.begin() + 1);
    tmp.TotalPages = total;
    tmp.PagesPrinted = printed;
    if (submitted.size() == sizeof(SYSTEMTIME)) std::memcpy(&tmp.Submitted, submitted.data(), sizeof(SYSTEMTIME));
    if (p.writing()) std::memcpy(pJob, &tmp, sizeof tmp);
  };
  Packer count(nullptr, sizeof(JOB_INFO_1W));
  fill(count);
  *pcbNeeded = static_cast<DWORD>(count.used());
  if (!pJob || count.used() > cbBuf) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  Packer write(pJob, sizeof(JOB_INFO_1W));
  fill(write);
  return TRUE;
}

namespace {

// The status bits that SetJobW level 1 sets and clears: what the printer,
// its port or its driver found wrong with the job.
constexpr DWORD kSettableStatus = JOB_STATUS_ERROR | JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT |
                                  JOB_STATUS_BLOCKED_DEVQ | JOB_STATUS_USER_INTERVENTION;

// SetJobW level 1: the status text (pStatus, when given) and the settable
// status bits; the rest of the record is the spooler's. An error set here
// without a code of its own is ERROR_GEN_FAILURE.
BOOL SetJobInfo1(const PrinterHandle& h, DWORD jobId, const JOB_INFO_1W& info) {
  StatusLock lock;
  const std::string text = info.pStatus ? NarrowFrom(info.pStatus) : std::string();
  auto unstored = [&](DWORD error) {
    if (info.Status & JOB_STATUS_ERROR) NoteUnstoredJobError(jobId, text);
    SetLastError(error);
    return FALSE;
  };
  DWORD status = 0;
  switch (ReadJobRecord(h.printer, jobId, &status)) {
    case JobRecord::kThere: break;
    case JobRecord::kGone: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    case JobRecord::kUnreadable: return unstored(GetLastError());
  }
  const std::string key = JobKey(h.printer, jobId);
  const DWORD now = (status & ~kSettableStatus) | (info.Status & kSettableStatus);
  bool ok = true;
  if (info.pStatus) {
    if (text.empty()) TheStore().Erase(key, "StatusText");  // none there is as good
    else ok = WriteString(key, "StatusText", text);
  }
  if ((now & JOB_STATUS_ERROR) && !(status & JOB_STATUS_ERROR)) ok = ok && WriteDword(key, "Error", ERROR_GEN_FAILURE);
  ok = ok && (now == status || WriteDword(key, "Status", now));
  if (!ok) return unstored(StoreWriteError());
  return TRUE;
}

std::mutex gUnstoredMu;
std::map<DWORD, std::string> gUnstored;  // job id -> words; job ids are never reused

}  // namespace

void kv::spl::NoteUnstoredJobError(DWORD jobId, const std::string& words) {
  std::lock_guard<std::mutex> lock(gUnstoredMu);
  gUnstored.emplace(jobId, words);  // the first failure is the one told
}

bool kv::spl::TakeUnstoredJobError(DWORD jobId, std::string* words) {
  std::lock_guard<std::mutex> lock(gUnstoredMu);
  auto it = gUnstored.find(jobId);
  if (it == gUnstored.end()) return false;
  *words = it->second;
  gUnstored.erase(it);
  return true;
}

KVAPI BOOL WINAPI SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
  auto h = DocumentHandle(hPrinter);
  if (!h) return FALSE;
  if (Level == 1) {
    if (!pJob || Command != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return SetJobInfo1(*h, JobId, *reinterpret_cast<const JOB_INFO_1W*>(pJob));
  }
  if (Level != 0) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  std::string key = JobKey(h->printer, JobId);
  DWORD id = 0;
  if (!ReadDword(key, "JobId", &id) || id != JobId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  StatusLock lock;
  DWORD status = 0;
  ReadDword(key, "Status", &status);
  bool ok;
  switch (Command) {
    case JOB_CONTROL_PAUSE:
      ok = ChangeStatusBits(h->printer, JobId, JOB_STATUS_PAUSED, 0);
      break;
    case JOB_CONTROL_RESUME:
      ok = ChangeStatusBits(h->printer, JobId, 0, JOB_STATUS_PAUSED);
      break;
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE:
      // A job still being written or printed (or about to print: its spool
      // file is held) is marked; its writer or queue runner removes it.
      // Anything else goes at once.
      if ((status & (JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING)) || SpoolFileHeld(JobId))
        ok = ChangeStatusBits(h->printer, JobId, JOB_STATUS_DELETING, 0);
      else
        ok = DeleteJob(h->printer, JobId);
      break;
    case JOB_CONTROL_RESTART:
      if (status & JOB_STATUS_DELETING) {
        SetLastError(ERROR_INVALID_PRINTER_STATE);
        return FALSE;
      }
      ok = ChangeStatusBits(h->printer, JobId, JOB_STATUS_RESTART, JOB_STATUS_ERROR | JOB_STATUS_PRINTED);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (!ok) SetLastError(ERROR_CANTWRITE);
  return ok ? TRUE : FALSE;
}
