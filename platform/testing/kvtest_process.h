// Another process for a test: a program started from an argument vector in
// this process's root, its standard output read line by line with bounded
// waits, ended or killed at will. The destructor kills what still runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kv::test {

// The argument and environment vectors of a program a test starts: `args`
// as given, and this process's environment with KV_ROOT its root, so that
// the program finds the same files and object names.
class ChildVectors {
 public:
  explicit ChildVectors(std::vector<std::string> args);
  ChildVectors(const ChildVectors&) = delete;
  ChildVectors& operator=(const ChildVectors&) = delete;

  char** argv() { return argv_.data(); }
  char** envp() { return env_.data(); }

 private:
  std::vector<std::string> args_;
  std::string root_;
  std::vector<char*> argv_, env_;
};

class Process {
 public:
  // Starts `args[0]` with the arguments after it; KV_ROOT is this process's
  // root. Standard error goes to `errorFile` when given, else to ours.
  explicit Process(const std::vector<std::string>& args, const std::string& errorFile = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of its standard output, without the newline; "" when it
  // ends first or nothing comes within `timeoutMs`.
  std::string ReadLine(int timeoutMs = 60000);
  // Everything it writes until it ends (bounded by timeoutMs in all).
  std::string ReadAll(int timeoutMs = 120000);
  // Sends a signal.
  void Signal(int sig);
  // Waits for it to end (at most timeoutMs; then it is killed). The exit
  // status, 128 + the signal that ended it, or -1.
  int Wait(int timeoutMs = 120000);
  // Kills it with SIGKILL and waits.
  void Kill();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
};

}  // namespace kv::test
