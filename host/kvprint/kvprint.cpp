// kvprint: prints the built-in sample page, pictures, text files and
// drawings through the system, then prints the queued job (see README.md).
#include <cstdio>
#include <cstdlib>

#include "host/kvprint/kvprint.h"
#include "platform/files/kvpath.h"

int main(int argc, char** argv) {
  kv::print::Options options;
  std::string error;
  if (!kv::print::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "kvprint: %s\n%s", error.c_str(), kv::print::UsageText());
    return 2;
  }
  if (options.help) {
    std::fputs(kv::print::UsageText(), stdout);
    return 0;
  }
  if (!options.root.empty()) {
    ::setenv("KV_ROOT", options.root.c_str(), 1);
    kv::SetRoot(options.root);
  }
  kv::print::JobReport report;
  if (!kv::print::PrintDocuments(options, &report, &error, true)) {
    std::fprintf(stderr, "kvprint: %s\n", error.c_str());
    return 1;
  }
  if (!options.printQueue) {
    std::fprintf(stderr, "kvprint: job %u waits in the spooler\n", report.jobId);
    return 0;
  }
  for (const std::string& m : report.messages)
    std::fprintf(stderr, "kvprint: the spooler side reported %s\n", m.c_str());
  if (report.queuePrinted) {
    std::fprintf(stderr, "kvprint: job %u printed\n", report.jobId);
    return 0;
  }
  std::fprintf(stderr, "kvprint: job %u was spooled but did not print: %s\n", report.jobId,
               !report.queueError.empty()  ? report.queueError.c_str()
               : !report.messages.empty() ? "see the messages above"
                                          : "the queue runner printed nothing");
  return 3;
}
