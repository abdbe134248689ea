/*
 * Runs a child on a pseudo-terminal and gathers its output in screen_. ReadSome is the one reader;
 * WaitUntil and Wait alternate it with non-blocking waitpid calls until their deadline. Whichever
 * reaps the child sets pid_ to -1 and keeps status_, so a later Wait can still report the exit;
 * the destructor kills a child not yet reaped.
 */
#include "tests/programs/terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/testing/kvtest_process.h"

namespace programs {

namespace {

int LeftMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Terminal::Terminal(const std::vector<std::string>& args) {
  if (args.empty()) return;
  // Built before the fork, so the child has only its signal mask to reset before execve.
  kv::test::ChildVectors child(args);
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 160;
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    // A blocked-signal mask survives execve; emptying it lets Ctrl-C's SIGINT reach the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(child.argv()[0], child.argv(), child.envp());
    ::_exit(127);
  }
  if (pid_ < 0) master_ = -1;
}

Terminal::~Terminal() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void Terminal::Type(const std::string& keys) {
  if (master_ >= 0 && ::write(master_, keys.data(), keys.size()) < 0) return;
}

bool Terminal::ReadSome(int timeoutMs) {
  if (master_ < 0) return false;
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  char buf[4096];
  const ssize_t n = ::read(master_, buf, sizeof buf);
  if (n <= 0) return false;  // the program and every holder of the terminal are gone
  screen_.append(buf, static_cast<size_t>(n));
  return true;
}

bool Terminal::WaitFor(const std::string& text, int timeoutMs) {
  return WaitUntil([&text](const std::string& screen) { return screen.find(text) != std::string::npos; }, timeoutMs);
}

bool Terminal::WaitUntil(const std::function<bool(const std::string&)>& seen, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!seen(screen_)) {
    const int left = LeftMs(deadline);
    if (left == 0) return false;
    if (ReadSome(std::min(left, 100))) continue;
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      // Output written just before the exit may still be unread, so it is drained before the last
      // check.
      while (ReadSome(0)) {
      }
      return seen(screen_);
    }
    // Once the child is reaped, ReadSome can fail at once; this pause keeps the loop from
    // spinning.
    if (pid_ <= 0) ::poll(nullptr, 0, std::min(left, 100));
  }
  return true;
}

int Terminal::Wait(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (pid_ > 0) {
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    const int left = LeftMs(deadline);
    if (left == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // status_ stays -1 after a timeout, so a repeated Wait returns -1 too.
      pid_ = -1;
      return -1;
    }
    // Reading while waiting keeps the child from blocking on a full terminal buffer.
    if (!ReadSome(std::min(left, 50))) ::poll(nullptr, 0, 20);
  }
  while (ReadSome(0)) {
  }
  if (status_ == -1) return -1;
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // Ended by SIGINT (2), the program gives 130.
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

}  // namespace programs
