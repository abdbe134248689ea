// kvqueue: prints the finished jobs of a printer.
//
//   kvqueue [--root DIR] [--cut written|whole|4k|random] [--seed N]
//             [--job ID] PRINTER
//
// RAW jobs go to the printer's port; journal jobs go through the printer's
// spooler-side driver, in buffers cut as asked (default: as written).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files/kvpath.h"
#include "platform/spooler/kvqueue.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kvqueue [--root DIR] [--cut written|whole|4k|random] [--seed N] [--job ID] PRINTER\n");
  return 2;
}

bool ParseNumber(const std::string& s, unsigned long* out) {
  char* end = nullptr;
  *out = std::strtoul(s.c_str(), &end, 10);
  return !s.empty() && end && !*end && *out <= 0xFFFFFFFFul;
}

}  // namespace

int main(int argc, char** argv) {
  kv::spl::PrintOptions options;
  std::string printer;
  unsigned long job = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage(), 0;
    if (arg.rfind("--", 0) != 0) {
      if (!printer.empty()) return Usage();
      printer = arg;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    unsigned long n = 0;
    if (arg == "--root") {
      ::setenv("KV_ROOT", value.c_str(), 1);
      kv::SetRoot(value);
    } else if (arg == "--cut") {
      if (value == "written") options.cut = kv::spl::BufferCut::kAsWritten;
      else if (value == "whole") options.cut = kv::spl::BufferCut::kWhole;
      else if (value == "4k") options.cut = kv::spl::BufferCut::k4K;
      else if (value == "random") options.cut = kv::spl::BufferCut::kRandom;
      else return Usage();
    } else if (arg == "--seed" && ParseNumber(value, &n)) {
      options.seed = static_cast<uint32_t>(n);
    } else if (arg == "--job" && ParseNumber(value, &n) && n) {
      job = n;
    } else {
      return Usage();
    }
  }
  if (printer.empty()) return Usage();

  std::string error;
  if (job) {
    kv::spl::PrintResult r = kv::spl::PrintJob(printer, static_cast<DWORD>(job), options, &error);
    switch (r) {
      case kv::spl::PrintResult::kPrinted:
        std::printf("job %lu printed\n", job);
        return 0;
      case kv::spl::PrintResult::kCancelled:
        std::printf("job %lu cancelled\n", job);
        return 0;
      case kv::spl::PrintResult::kBusy:
        std::fprintf(stderr, "kvqueue: job %lu is still being written or printed\n", job);
        return 1;
      case kv::spl::PrintResult::kFailed:
        break;
    }
    std::fprintf(stderr, "kvqueue: %s\n", error.c_str());
    return 1;
  }
  int printed = kv::spl::PrintReadyJobs(printer, options, &error);
  if (printed || error.empty()) std::printf("%d job(s) printed\n", printed);
  if (!error.empty()) {
    std::fprintf(stderr, "kvqueue: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
