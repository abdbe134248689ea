/*
 * Starts a program with its standard output on a pipe, then reads, signals and reaps it.
 * ChildVectors builds the argument and environment arrays for the spawn. pid_ is positive only
 * until the child is collected: Wait and Kill then reset it, so that later calls cannot signal a
 * process id the system has given to another process. The pipe stays open until the destructor, so
 * output can still be read after the child has ended.
 */
#include "platform/testing/kvtest_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/files/kvpath.h"

extern char** environ;

namespace kv::test {

ChildVectors::ChildVectors(std::vector<std::string> args)
    : args_(std::move(args)), root_("KV_ROOT=" + kv::RootPath()) {
  // These pointers lead into the strings of args_ and root_, which must stay unchanged for as long
  // as the arrays are used.
  for (std::string& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  env_.push_back(root_.data());
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KV_ROOT=", 8) != 0) env_.push_back(*e);
  env_.push_back(nullptr);
}

Process::Process(const std::vector<std::string>& args, const std::string& errorFile) {
  int out[2];
  if (args.empty() || pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends are close-on-exec; the copy made by dup2 is not, so the child keeps just its
  // standard output.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!errorFile.empty()) posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ChildVectors child(args);
  // The child starts with no signal blocked, whatever this thread blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  if (posix_spawn(&pid_, child.argv()[0], &actions, &attr, child.argv(), child.envp()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // Only the read end stays open here. A write end held by this process would keep readers from
  // ever seeing the end of the output.
  out_ = out[0];
}

Process::~Process() {
  if (pid_ > 0) Kill();
  if (out_ >= 0) ::close(out_);
}

std::string Process::ReadLine(int timeoutMs) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return line;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return line;
    char c;
    // Reading single bytes leaves everything after the newline in the pipe for the next call. A
    // timeout or the end of output in mid-line returns the part read so far.
    if (::read(out_, &c, 1) != 1) return line;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

std::string Process::ReadAll(int timeoutMs) {
  std::string all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

void Process::Signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

int Process::Wait(int timeoutMs) {
  if (pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    // An error other than an interrupted call means there is no such child left to wait for, so
    // its status is lost.
    if (r < 0 && errno != EINTR) {
      pid_ = -1;
      return status_ = -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return status_ = -1;
    }
    ::poll(nullptr, 0, 10);
  }
  pid_ = -1;
  // A normal exit with 3 gives 3; an end by SIGTERM (15) gives 143.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return status_;
}

void Process::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  status_ = 128 + SIGKILL;
}

}  // namespace kv::test
