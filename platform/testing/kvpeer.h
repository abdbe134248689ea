// Another process of a test, spoken to line by line through its standard
// input and output. It sees this process's root.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kv::test {

class Peer {
 public:
  Peer(const std::string& program, const std::vector<std::string>& args = {});
  ~Peer();  // kills it when it still runs
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Started() const { return pid_ > 0; }
  // Writes one line to its input (false when it is gone).
  bool Send(const std::string& line);
  // The next line it writes ("" when it ends first; every wait for a byte
  // is bounded).
  std::string ReadLine();
  // Sends a command and returns its answer.
  std::string Ask(const std::string& command) { return Send(command) ? ReadLine() : std::string(); }
  void Kill();
  // Closes its input, which ends it; its exit status (-1 when it did not
  // exit by itself).
  int Finish();

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

}  // namespace kv::test
