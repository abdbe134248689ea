// The windows of a print job as files of the root: the stand-ins show no
// window, so what a window would ask the person is a file that the program
// the person watches the job in (kvprint) reads and answers, in the folder
// kvprog of the root, one file a purpose:
//
//   kvprog/job<ID>.<what>
//
// Files are written whole (a temporary file renamed over them), owner-only,
// and read only when they are small plain files. The watching program says
// that it watches a job with kvprog/job<ID>.watch: "pid <n>".
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/files/kvpath.h"

namespace kv::jobwindow {

inline constexpr size_t kMaxWindowFile = 4096;

inline std::string WindowFile(uint32_t job, const char* what) {
  return kv::RootPath() + "/kvprog/job" + std::to_string(job) + "." + what;
}

inline bool WriteWindowFile(uint32_t job, const char* what, const std::string& text) {
  const std::string folder = kv::RootPath() + "/kvprog";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const std::string path = WindowFile(job, what);
  const std::string temporary = path + "." + std::to_string(::getpid()) + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

inline bool ReadWindowFile(uint32_t job, const char* what, std::string* text) {
  const int fd = ::open(WindowFile(job, what).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxWindowFile;
  if (ok) {
    char buffer[kMaxWindowFile];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ok = n >= 0;
    if (ok) text->assign(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

inline void RemoveWindowFile(uint32_t job, const char* what) { ::unlink(WindowFile(job, what).c_str()); }

// Whether a program that is still running watches the job.
inline bool Watched(uint32_t job) {
  std::string text;
  if (!ReadWindowFile(job, "watch", &text) || text.compare(0, 4, "pid ") != 0) return false;
  const long pid = std::strtol(text.c_str() + 4, nullptr, 10);
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace kv::jobwindow
