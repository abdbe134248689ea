// A program run at a terminal, as a person runs it: its standard input,
// output and error are a pseudo-terminal of its own, what it writes is read
// back, keys are typed into it (Ctrl-C included, which the terminal turns
// into SIGINT for the program).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace programs {

class Terminal {
 public:
  // Starts `args[0]` with the arguments after it; KV_ROOT is this process's
  // root.
  explicit Terminal(const std::vector<std::string>& args);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool started() const { return pid_ > 0; }
  // Types `keys` as a person would ("\n" is Enter, "\x03" Ctrl-C).
  void Type(const std::string& keys);
  // Reads what the program writes until `text` has come (true) or the time
  // is up or the program ended (false).
  bool WaitFor(const std::string& text, int timeoutMs = 60000);
  // The same until `seen` says yes of everything written so far.
  bool WaitUntil(const std::function<bool(const std::string&)>& seen, int timeoutMs = 60000);
  // Everything the program wrote so far.
  const std::string& screen() const { return screen_; }
  // Waits for it to end, reading what it writes: the exit status, 128 + the
  // signal that ended it, or -1 (it is killed when the time is up).
  int Wait(int timeoutMs = 120000);

 private:
  bool ReadSome(int timeoutMs);

  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  std::string screen_;
};

}  // namespace programs
