/*
 * Opens plain files through kv::OpenDataFile and turns its errno into a message. The check and the
 * whole read both start from that one open, so they refuse a path in the same words.
 */
#include "host/common/readfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/kvdatafile.h"

namespace kv::host {

int OpenPlainFile(const std::string& path, const char* what, std::string* error) {
  const int fd = kv::OpenDataFile(path, O_RDONLY);
  if (fd >= 0) return fd;
  if (errno == EISDIR) *error = path + ": is a folder, not " + what;
  else if (errno == EINVAL) *error = path + ": is not a plain file (a pipe or a device), not " + what;
  else if (errno == EACCES || errno == EPERM) *error = path + ": cannot be read (" + std::strerror(errno) + ")";
  else *error = path + ": cannot open (" + std::strerror(errno) + ")";
  return -1;
}

bool CheckPlainFile(const std::string& path, const char* what, std::string* error) {
  const int fd = OpenPlainFile(path, what, error);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool ReadWholeFile(const std::string& path, const char* what, std::string* out, std::string* error) {
  const int fd = OpenPlainFile(path, what, error);
  if (fd < 0) return false;
  // Cleared only once the open succeeds: a refused path leaves the caller's string as it was,
  // while a read error leaves the part read so far.
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path + ": read error (" + std::strerror(errno) + ")";
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace kv::host
