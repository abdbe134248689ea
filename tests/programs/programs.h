// The programs of host/ run as a person runs them, in a fresh root of the
// test's own: what they print on standard output and standard error, and
// their exit status.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/kvtest.h"

namespace programs {

struct Ran {
  int status = -1;
  std::string out;   // standard output
  std::string said;  // standard error
};

class Programs : public ::testing::Test {
 protected:
  // Runs a program (standard input empty, not a terminal) to its end.
  Ran Run(const std::vector<std::string>& args, int timeoutMs = 240000);
  // kvprint with the test's root and the quick settings (A5, draft) before `args`.
  std::vector<std::string> KvPrint(const std::vector<std::string>& args) const;
  std::string File(const std::string& name, const std::string& text) const;
  std::string PortPath() const { return root_.path() + "/c/Ports/KVPORT1.prn"; }
  std::vector<uint8_t> PortBytes() const;

  kv::test::FreshRoot root_;
  int serial_ = 0;
};

// The lines of a text.
std::vector<std::string> Lines(const std::string& text);
// The number after `before` in `text` (commas between digits allowed); -1
// when `before` is not there.
long long NumberAfter(const std::string& text, const std::string& before);

}  // namespace programs
