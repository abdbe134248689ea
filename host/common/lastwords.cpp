/*
 * Installs a terminate handler that names the exception in flight, runs the caller's last step,
 * writes one line to standard error and exits with status 1.
 */
#include "host/common/lastwords.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>

namespace kv::host {
namespace {

const char* g_program = "program";
void (*g_beforeExit)() = nullptr;

[[noreturn]] void SayAndEnd() {
  std::string what = "an unexpected failure";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      what = "out of memory";
    } catch (const std::exception& e) {
      what = std::string("an unexpected failure (") + e.what() + ")";
    } catch (...) {
    }
  }
  if (g_beforeExit) g_beforeExit();
  const std::string line = std::string(g_program) + ": stopped by " + what + "\n";
  const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  (void)n;
  // _exit does not flush stdio, so buffered standard output is pushed out here.
  std::fflush(stdout);
  ::_exit(1);
}

}  // namespace

void EndInWordsOnUncaughtException(const char* program, void (*beforeExit)()) {
  // Only the pointer is kept, so the string must stay valid until the program ends.
  g_program = program;
  g_beforeExit = beforeExit;
  std::set_terminate(SayAndEnd);
}

}  // namespace kv::host
