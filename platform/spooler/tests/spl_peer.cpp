// The other process of the spooler's tests: a writer or a queue runner that
// ends as a test asks, also by dying in the middle.
//
//   spl_peer write PRINTER BYTES end|die|hold   spools BYTES bytes of the
//       test pattern (RAW); "end" ends the document, "die" kills the process
//       with the document open, "hold" says "holding" and ends the document
//       once the file "release" is in the root.
//   spl_peer die-printing PRINTER JOB   prints the job and kills itself
//       once the port has taken some of it.
//   spl_peer run-queue PRINTER          prints the ready jobs; one line per
//       job: "<id> printed|cancelled|failed|busy <error>".
//   spl_peer run-queue-unwritable PRINTER   the same while no record can be
//       changed (the disk is full).
//
// Every line it writes ends with a newline and is flushed at once.
#include <signal.h>
#include <unistd.h>

#include <winspool.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files/kvpath.h"
#include "platform/spooler/kvqueue.h"

namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

int Write(const std::string& printer, size_t bytes, const std::string& how) {
  HANDLE h = nullptr;
  std::string name = printer;
  if (!OpenPrinterA(name.data(), &h, nullptr)) return 2;
  DOC_INFO_1A di{const_cast<char*>("peer"), nullptr, const_cast<char*>("RAW")};
  DWORD job = StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&di));
  if (!job) return 3;
  std::printf("job %u\n", job);
  std::fflush(stdout);
  std::string data = Pattern(bytes);
  DWORD written = 0;
  if (!WritePrinter(h, data.data(), static_cast<DWORD>(data.size()), &written)) return 4;
  if (how == "die") ::raise(SIGKILL);
  if (how == "hold") {
    // Until the test makes the file "release" in the root (at most a minute).
    std::printf("holding\n");
    std::fflush(stdout);
    const std::string release = kv::RootPath() + "/release";
    for (int i = 0; i < 6000 && ::access(release.c_str(), F_OK) != 0; ++i) ::usleep(10000);
  }
  if (!EndDocPrinter(h)) return 5;
  ClosePrinter(h);
  std::printf("ended\n");
  std::fflush(stdout);
  return 0;
}

const char* Word(kv::spl::PrintResult r) {
  switch (r) {
    case kv::spl::PrintResult::kPrinted: return "printed";
    case kv::spl::PrintResult::kCancelled: return "cancelled";
    case kv::spl::PrintResult::kFailed: return "failed";
    case kv::spl::PrintResult::kBusy: return "busy";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "write") return Write(a[1], std::strtoul(a[2].c_str(), nullptr, 10), a[3]);
  if (a.size() == 3 && a[0] == "die-printing") {
    kv::spl::PrintOptions o;
    o.progress = [](const kv::spl::PrintProgress& p) {
      if (p.stage == kv::spl::PrintProgress::kPrinting && p.portBytes > 0) ::raise(SIGKILL);
    };
    std::string error;
    kv::spl::PrintJob(a[1], static_cast<DWORD>(std::strtoul(a[2].c_str(), nullptr, 10)), o, &error);
    return 6;  // the port took nothing
  }
  if (a.size() == 2 && (a[0] == "run-queue" || a[0] == "run-queue-unwritable")) {
    // Unwritable: as on a disk that is full for the records.
    if (a[0] == "run-queue-unwritable") kv::spl::SetWriteFault(ERROR_DISK_FULL);
    std::vector<kv::spl::PrintOutcome> outcomes;
    std::string error;
    kv::spl::PrintReadyJobs(a[1], {}, &error, &outcomes);
    for (const auto& o : outcomes) std::printf("%u %s %s\n", o.jobId, Word(o.result), o.error.c_str());
    std::fflush(stdout);
    return 0;
  }
  return 1;
}
