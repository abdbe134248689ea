/*
 * Runs the host programs for the tests and turns what they leave behind into values to check. Run
 * collects output, error text and exit status, KvPrint and File prepare its arguments and input
 * files, and Lines and NumberAfter pick the text apart.
 */
#include "tests/programs/programs.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/testing/kvtest_process.h"

namespace programs {

Ran Programs::Run(const std::vector<std::string>& args, int timeoutMs) {
  const std::string errorFile = root_.path() + "/run-" + std::to_string(++serial_) + ".err";
  Ran r;
  {
    // The inner block destroys the Process before its error file is read back below.
    kv::test::Process p(args, errorFile);
    r.out = p.ReadAll(timeoutMs);
    r.status = p.Wait(timeoutMs);
  }
  std::ifstream in(errorFile);
  r.said.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

std::vector<std::string> Programs::KvPrint(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {KVPRINT, "--root", root_.path(), "--paper", "a5", "--quality", "0"};
  // The caller's arguments go last: a test that passes --paper a3 expects it to win over the a5
  // above.
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

std::string Programs::File(const std::string& name, const std::string& text) const {
  const std::string path = root_.path() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::vector<uint8_t> Programs::PortBytes() const {
  std::ifstream in(PortPath(), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

long long NumberAfter(const std::string& text, const std::string& before) {
  const size_t at = text.find(before);
  if (at == std::string::npos) return -1;
  long long n = -1;
  for (size_t i = at + before.size(); i < text.size(); ++i) {
    const char c = text[i];
    // Commas are skipped once a digit has come, so "1,234" gives 1234; a leading comma or no digit
    // leaves -1.
    if (c >= '0' && c <= '9') n = (n < 0 ? 0 : n * 10) + (c - '0');
    else if (!(c == ',' && n >= 0)) break;
  }
  return n;
}

}  // namespace programs
