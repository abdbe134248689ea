// The call logs of the outside stand-ins: each module appends its calls, a
// line each, to a log of its own in the root and to calls.log, which the
// stand-ins share, so that the order of calls across modules shows.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/files/kvpath.h"

namespace kv::outside {

// Appends `text` to the root's file `name` (never through a link).
inline void AppendToRootFile(const std::string& name, const std::string& text) {
  const std::string path = kv::RootPath() + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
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

}  // namespace kv::outside
