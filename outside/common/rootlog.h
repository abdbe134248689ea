// The call logs and scripts of the outside stand-ins: each module appends its
// calls, a line each, to a log of its own in the root and to calls.log,
// which the stand-ins share, so that the order of calls across modules
// shows; scripts are small files of the root that tell a stand-in what to do.
// Both are plain files of the root only: never a link, a pipe or a device,
// and nothing waits on them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/files/kvdatafile.h"
#include "platform/files/kvpath.h"

namespace kv::outside {

// Appends `text` to the root's file `name` (never through a link).
inline void AppendToRootFile(const std::string& name, const std::string& text) {
  const std::string path = kv::RootPath() + "/" + name;
  const int fd = kv::OpenDataFile(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

// One line into the module's own log and into calls.log.
inline void LogCall(const std::string& ownLog, const std::string& line) {
  AppendToRootFile(ownLog, line + "\n");
  AppendToRootFile("calls.log", line + "\n");
}

// The root's file `name` (at most its first `cap` bytes), or empty when it
// is missing or not a plain file.
inline std::string ReadRootFile(const std::string& name, size_t cap = size_t{1} << 20) {
  const int fd = kv::OpenDataFile(kv::RootPath() + "/" + name, O_RDONLY | O_NOFOLLOW);
  std::string text;
  if (fd < 0) return text;
  char buf[4096];
  while (text.size() < cap) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (text.size() > cap) text.resize(cap);
  return text;
}

}  // namespace kv::outside
