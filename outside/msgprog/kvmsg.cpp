// The message program: shows nothing, and appends the argument vector it was
// started with to kvmsg.log in the root, one start a line, the arguments
// separated by tabs. The log tells tests and people which message the
// driver raised.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/files/kvpath.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '\t';
    line += argv[i];
  }
  line += '\n';
  std::string log = kv::RootPath() + "/kvmsg.log";
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 1;
  // One write, so that lines of programs started at once do not mix.
  bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return ok ? 0 : 1;
}
