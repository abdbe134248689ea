/*
 * Joins three lines into one message.
 */
#include "host/common/mistake.h"

namespace kv::host {

std::string MistakeWords(const std::string& program, const std::string& what, const std::string& usage) {
  // With no newline, npos makes substr take it all.
  const size_t end = usage.find('\n');
  return program + ": " + what + "\n" + usage.substr(0, end) + "\nsee " + program + " --help for every option\n";
}

}  // namespace kv::host
