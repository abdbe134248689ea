// The port of a job being printed: a file in the ports folder (or the job's
// output file in the root), which may also be a pipe or a device. Opening
// and writing never wait for ever: a port that takes no data for the
// printer's transmission retry timeout fails the job, and so does every
// other fault of the port, in words the user can act on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/base/kvendian.h"
#include "platform/files/kvpath.h"
#include "platform/spooler/internal.h"
#include "platform/spooler/store.h"

namespace kv::spl {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kDefaultTimeoutSeconds = 90;
constexpr int kPollSliceMs = 100;

DWORD TimeoutMs(const std::string& printer) {
  DWORD seconds = kDefaultTimeoutSeconds;
  ReadDword(PrinterKey(printer), "TransmissionRetryTimeout", &seconds);
  if (seconds < 1) seconds = 1;
  if (seconds > 3600) seconds = 3600;
  return seconds * 1000;
}

// A record that cannot be read is not a cancel: the wait goes on (bounded
// by the port's timeout) and looks again.
bool CancelledMeanwhile(const PrinterHandle& h) {
  return RecordSaysCancelled(h.printer, h.printingJob);
}

std::string Quoted(const std::string& path) { return "the port file " + path; }

// A fault of the port as an error code and the words that say it.
void Fail(PrinterHandle& h, DWORD error, const std::string& words) {
  if (!h.portError) {
    h.portError = error;
    h.portProblem = words;
    SetJobError(h.printer, h.printingJob, error, words);
  }
  SetLastError(error);
}

}  // namespace

void PortFault(PrinterHandle& h, DWORD error, const std::string& words) { Fail(h, error, words); }

namespace {

void FailErrno(PrinterHandle& h, int e, const std::string& path, bool opening) {
  const std::string port = Quoted(path);
  switch (e) {
    case EISDIR:
      return Fail(h, ERROR_ACCESS_DENIED, port + " is a folder, not a file");
    case ENOTDIR:
      return Fail(h, ERROR_PATH_NOT_FOUND, "a file stands where the folder of " + port + " should be");
    case ENOENT:
      return Fail(h, ERROR_PATH_NOT_FOUND, "the folder of " + port + " cannot be made");
    case ENOSPC:
    case EDQUOT:
      return Fail(h, ERROR_DISK_FULL, "the disk of " + port + " is full");
    case EROFS:
      return Fail(h, ERROR_WRITE_PROTECT, port + " lies on a read-only file system");
    case EACCES:
    case EPERM:
      return Fail(h, ERROR_ACCESS_DENIED, port + " may not be written");
    case EPIPE:
      return Fail(h, ERROR_NO_DATA, "the program that read " + port + " stopped reading");
    default:
      return Fail(h, opening ? ERROR_OPEN_FAILED : ERROR_WRITE_FAULT,
                  std::string(opening ? "cannot open " : "cannot write ") + port + ": " + std::strerror(e));
  }
}

// Where a job's bytes began in a port that is a plain file: its size, device
// and inode when the job opened it, so that the bytes can be taken back.
void RecordPortStart(const PrinterHandle& h, int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::vector<uint8_t> start(24);
  kv::StoreLE64(start.data(), static_cast<uint64_t>(st.st_size));
  kv::StoreLE64(start.data() + 8, static_cast<uint64_t>(st.st_dev));
  kv::StoreLE64(start.data() + 16, static_cast<uint64_t>(st.st_ino));
  const std::string key = JobKey(h.printer, h.printingJob);
  WriteString(key, "PortFile", h.portPath);
  WriteBinary(key, "PortStart", start);
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end
// the process: the signal is held back for this thread while it writes, and
// one that came is taken before it is let through again.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~PipeSignalHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      timespec none{0, 0};
      sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_{};
};

// Where a job's bytes go, as the spooler resolves it now: the job's output
// file in the root, or else the printer's port file in the ports folder.
// Empty, with the reason in words, when the printer's port is no port.
std::string ResolvePortPath(const std::string& printer, DWORD jobId, std::string* refusal) {
  std::string output;
  ReadString(JobKey(printer, jobId), "OutputFile", &output);
  if (!output.empty()) return kv::MapPath(output.c_str());
  std::string port;
  ReadString(PrinterKey(printer), "Port", &port);
  std::string path = PortFilePath(port);
  if (path.empty() && refusal) *refusal = PortRefusal(port);
  return path;
}

// The real folder that an open file lies in (symbolic links followed), or
// empty when that cannot be told.
std::string RealFolderOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::read_symlink(link, ec);
  if (ec) return "";
  return real.parent_path().string();
}

std::string RealPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  return ec ? std::string() : real.string();
}

}  // namespace

bool OpenPortOf(PrinterHandle& h) {
  if (h.portFd >= 0) return true;
  if (h.portError) {
    SetLastError(h.portError);
    return false;
  }
  std::string refusal;
  const std::string path = ResolvePortPath(h.printer, h.printingJob, &refusal);
  if (path.empty()) {
    Fail(h, ERROR_INVALID_NAME, refusal.empty() ? "the printer has no port to print to" : refusal);
    return false;
  }
  h.portPath = path;
  h.portTimeoutMs = TimeoutMs(h.printer);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // A pipe that nobody reads cannot be opened for writing without waiting:
  // it is tried again until a reader comes or the timeout passes.
  const auto deadline = Clock::now() + std::chrono::milliseconds(h.portTimeoutMs);
  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      h.portFd = fd;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != ENXIO) {
      FailErrno(h, errno, path, true);
      return false;
    }
    if (CancelledMeanwhile(h)) {
      SetLastError(ERROR_PRINT_CANCELLED);
      return false;
    }
    if (Clock::now() >= deadline) {
      Fail(h, ERROR_NOT_READY,
           "nothing reads " + Quoted(path) + " (waited " + std::to_string(h.portTimeoutMs / 1000) + " s)");
      return false;
    }
    ::poll(nullptr, 0, kPollSliceMs);
  }
  RecordPortStart(h, h.portFd);
  return true;
}

bool WritePort(PrinterHandle& h, const void* data, size_t size) {
  if (!OpenPortOf(h)) return false;
  PipeSignalHeld held;
  const BYTE* p = static_cast<const BYTE*>(data);
  auto deadline = Clock::now() + std::chrono::milliseconds(h.portTimeoutMs);
  while (size) {
    ssize_t n = ::write(h.portFd, p, size);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      h.portBytes += static_cast<uint64_t>(n);
      deadline = Clock::now() + std::chrono::milliseconds(h.portTimeoutMs);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The port takes nothing for now: wait for room, a cancel, or the end
      // of the timeout.
      if (CancelledMeanwhile(h)) {
        SetLastError(ERROR_PRINT_CANCELLED);
        return false;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        Fail(h, ERROR_TIMEOUT,
             Quoted(h.portPath) + " took no data for " + std::to_string(h.portTimeoutMs / 1000) + " s");
        return false;
      }
      pollfd pfd{h.portFd, POLLOUT, 0};
      ::poll(&pfd, 1, static_cast<int>(left < kPollSliceMs ? left : kPollSliceMs));
      continue;
    }
    FailErrno(h, n < 0 ? errno : EIO, h.portPath, false);
    return false;
  }
  if (h.onPortProgress) h.onPortProgress(h.portBytes.load());
  return true;
}

void ClosePort(PrinterHandle& h) {
  if (h.portFd >= 0) ::close(h.portFd);
  h.portFd = -1;
}

void TakeBackPortBytes(const std::string& printer, DWORD jobId) {
  const std::string key = JobKey(printer, jobId);
  std::vector<uint8_t> start;
  // The file is the one the spooler resolves now, whatever the record says
  // it was, and only when it lies right in the ports folder: a record cannot
  // make this cut any other file.
  const std::string path = ResolvePortPath(printer, jobId, nullptr);
  const std::string ports = RealPath(PortsFolderPath());
  if (!path.empty() && !ports.empty() && ReadBinary(key, "PortStart", &start) && start.size() == 24) {
    const uint64_t size = kv::LoadLE64(start.data());
    const uint64_t dev = kv::LoadLE64(start.data() + 8), ino = kv::LoadLE64(start.data() + 16);
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st{};
      // Only the same plain file, and only bytes after the job's start.
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
          static_cast<uint64_t>(st.st_dev) == dev && static_cast<uint64_t>(st.st_ino) == ino &&
          static_cast<uint64_t>(st.st_size) > size && RealFolderOf(fd) == ports)
        (void)::ftruncate(fd, static_cast<off_t>(size));
      ::close(fd);
    }
  }
  TheStore().Erase(key, "PortStart");
  TheStore().Erase(key, "PortFile");
}

}  // namespace kv::spl
