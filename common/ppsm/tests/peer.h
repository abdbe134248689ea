// Another process for the shared-memory tests, spoken to line by line
// through its standard input and output. It sees the same root.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files/kvpath.h"

extern char** environ;

namespace kvtest {

class Peer {
 public:
  explicit Peer(const std::string& program) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string path = program;
    std::vector<char*> argv{path.data(), nullptr};
    std::string root = "KV_ROOT=" + kv::RootPath();
    std::vector<char*> env{root.data()};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "KV_ROOT=", 8) != 0) env.push_back(*e);
    env.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Peer() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    Kill();
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Sends a command and returns the answer ("" when the peer is gone; the
  // wait is bounded).
  std::string Ask(const std::string& command) {
    std::string line = command + "\n";
    if (write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    std::string answer;
    for (;;) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) return answer;
      char c;
      if (read(stdout_, &c, 1) != 1) return answer;
      if (c == '\n') return answer;
      answer += c;
    }
  }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Closes its input, which ends it; its exit status.
  int Finish() {
    close(stdin_);
    stdin_ = -1;
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

}  // namespace kvtest
