/*
 * Runs another program as a child process and exchanges lines with it through pipes on its
 * standard input and output. The constructor starts it; Finish or Kill later reaps it and clears
 * the process id, so the destructor's own Kill then does nothing.
 */
#include "platform/testing/kvpeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/kvtest_process.h"

namespace kv::test {

Peer::Peer(const std::string& program, const std::vector<std::string>& args) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  // The peer finds the same root, hence the same files and object names.
  ChildVectors child(std::move(all));
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, child.argv(), child.envp()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends, or ReadLine would not see end of file once the peer has
  // gone.
  close(in[0]);
  close(out[1]);
  stdin_ = in[1];
  stdout_ = out[0];
}

Peer::~Peer() {
  if (stdin_ >= 0) close(stdin_);
  if (stdout_ >= 0) close(stdout_);
  Kill();
}

bool Peer::Send(const std::string& line) {
  if (stdin_ < 0) return false;
  std::string l = line + "\n";
  return write(stdin_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
}

// Reads single bytes so that text after the newline stays in the pipe for the next call. Each byte
// may take 20 seconds; on timeout or end of file the part read so far is returned.
std::string Peer::ReadLine() {
  std::string line;
  if (stdout_ < 0) return line;
  for (;;) {
    pollfd p{stdout_, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return line;
    char c;
    if (read(stdout_, &c, 1) != 1) return line;
    if (c == '\n') return line;
    line += c;
  }
}

void Peer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int Peer::Finish() {
  if (stdin_ >= 0) close(stdin_);
  stdin_ = -1;
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, 0) != pid_) status = -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kv::test
