// kvqueue: prints the finished jobs of a printer.
//
//   kvqueue [--root DIR] [--cut written|whole|4k|random] [--seed N]
//             [--job ID | --cancel ID] PRINTER
//
// RAW jobs go to the printer's port; journal jobs go through the printer's
// spooler-side driver, in buffers cut as asked (default: as written).
//
// Standard output: "N job(s) printed" ("job N printed" or "job N cancelled"
// with --job). Standard error: each job that did not print, and why ("job
// N did not print: page 2 could not be printed: ..."; a job that failed
// stays in the spooler with its error, to be printed again with --job once
// the fault is mended, or removed with --cancel; a damaged one is removed,
// and the words say so), and each job kept with an error from an earlier
// run, which is not printed again without --job.
// Exit status: 0, 1 when a job failed or the queue could not be run (no
// such printer, a damaged registry database), 2 a bad command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>
#include <winspool.h>

#include "host/common/errorwords.h"
#include "host/common/lastwords.h"
#include "host/common/mistake.h"
#include "host/installer/installer.h"
#include "platform/files/kvpath.h"
#include "platform/registry/kvregistry_control.h"
#include "platform/spooler/kvqueue.h"
#include "platform/spooler/kvspooler_control.h"

namespace {

constexpr char kUsage[] =
    "usage: kvqueue [options] PRINTER\n"
    "  prints the finished jobs of PRINTER in the order they were submitted\n"
    "  --root DIR                        the system's root folder (default $KV_ROOT)\n"
    "  --job ID                          only the job ID (a failed job is printed again)\n"
    "  --cancel ID                       removes the job ID from the spooler with its files\n"
    "                                    (a job being printed stops at its next band)\n"
    "  --cut written|whole|4k|random     how the spool data is cut into buffers for the\n"
    "                                    spooler-side driver (default: as it was written)\n"
    "  --seed N                          the seed of the random cut\n"
    "  --help                            this text\n"
    "Exit status: 0 printed (or cancelled), 1 a job failed, 2 a bad command line.\n";

// A mistake on the command line: what was wrong, then the usage.
int Refuse(const std::string& what) {
  std::fputs(kv::host::MistakeWords("kvqueue", what, kUsage).c_str(), stderr);
  return 2;
}

bool ParseNumber(const std::string& s, unsigned long* out) {
  if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::strtoul(s.c_str(), nullptr, 10);
  return *out <= 0xFFFFFFFFul;
}

// Says that a job that did not print is kept (and how to print it again),
// when it is.
void TellKept(const std::string& printer, DWORD job) {
  const std::vector<DWORD> ids = kv::spl::JobIds(printer);
  if (std::find(ids.begin(), ids.end(), job) == ids.end()) return;
  std::fprintf(stderr,
               "kvqueue: job %u is kept in the spooler with its error, with its spool files; once that is mended, "
               "print it with --job %u, or remove it with --cancel %u\n",
               static_cast<unsigned>(job), static_cast<unsigned>(job), static_cast<unsigned>(job));
}

// Names the jobs of the printer that wait with an error from an earlier run
// (the queue runner does not print them again of itself), with how to print
// or remove each.
void TellKeptFailures(const std::string& printer, const std::vector<kv::spl::PrintOutcome>& taken) {
  for (DWORD id : kv::spl::JobIds(printer)) {
    if (std::any_of(taken.begin(), taken.end(), [id](const kv::spl::PrintOutcome& o) { return o.jobId == id; }))
      continue;
    kv::spl::JobData job;
    if (!kv::spl::ReadJob(printer, id, &job) || !(job.status & JOB_STATUS_ERROR)) continue;
    const unsigned n = static_cast<unsigned>(id);
    std::fprintf(stderr,
                 "kvqueue: job %u did not print earlier%s%s and is kept in the spooler with its spool files; once "
                 "that is mended, print it with --job %u, or remove it with --cancel %u\n",
                 n, job.statusText.empty() ? "" : ": ", job.statusText.c_str(), n, n);
  }
}

// Why the printer could not be opened: a name that is no printer name, a
// registry database that cannot be read, no printer of that name (with
// those the root has), or the system's error in words.
std::string OpenFailureWords(const std::string& printer, DWORD error) {
  if (error != ERROR_INVALID_PRINTER_NAME) return "printer \"" + printer + "\" cannot be opened: " + kv::host::ErrorWords(error);
  // A network printer goes by \\server\printer.
  const std::string problem = printer.rfind("\\\\", 0) == 0 ? "" : kv::install::NameProblem("printer", printer);
  if (!problem.empty()) return problem;
  HKEY key = nullptr;
  const LONG state = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" +
                                   printer).c_str(), 0, KEY_READ, &key);
  if (key) RegCloseKey(key);
  if (kv::IsRegistryFailure(state)) return kv::RegistryFailureWords(state);
  std::string names;
  for (const std::string& n : kv::spl::PrinterNames()) names += (names.empty() ? "\"" : ", \"") + n + "\"";
  return "no printer \"" + printer + "\" in this root (" + (names.empty() ? "it has no printer" : "it has " + names) + ")";
}

// Removes a job from the spooler, as any program that holds the printer
// does; one being written or printed is marked and stops.
int CancelJob(const std::string& printer, DWORD job) {
  HANDLE h = nullptr;
  std::string name = printer;
  if (!OpenPrinterA(name.data(), &h, nullptr)) {
    std::fprintf(stderr, "kvqueue: %s\n", OpenFailureWords(printer, GetLastError()).c_str());
    return 1;
  }
  const BOOL ok = SetJobW(h, job, 0, nullptr, JOB_CONTROL_CANCEL);
  const DWORD error = GetLastError();
  ClosePrinter(h);
  if (!ok) {
    if (error == ERROR_INVALID_PARAMETER)
      std::fprintf(stderr, "kvqueue: printer \"%s\" has no job %u\n", printer.c_str(), static_cast<unsigned>(job));
    else
      std::fprintf(stderr, "kvqueue: job %u cannot be cancelled: %s\n", static_cast<unsigned>(job),
                   kv::host::ErrorWords(error).c_str());
    return 1;
  }
  std::printf("job %u cancelled\n", static_cast<unsigned>(job));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kv::host::EndInWordsOnUncaughtException("kvqueue");
  kv::spl::PrintOptions options;
  std::string printer;
  unsigned long job = 0;
  bool cancel = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg.rfind("-", 0) != 0) {
      if (!printer.empty()) return Refuse("one printer only: \"" + printer + "\" and \"" + arg + "\"");
      printer = arg;
      continue;
    }
    if (arg != "--root" && arg != "--cut" && arg != "--seed" && arg != "--job" && arg != "--cancel")
      return Refuse("unknown option " + arg);
    if (i + 1 >= argc) return Refuse("option " + arg + " needs a value");
    std::string value = argv[++i];
    auto bad = [&](const char* want) { return Refuse("bad value for " + arg + ": \"" + value + "\" (" + want + ")"); };
    unsigned long n = 0;
    if (arg == "--root") {
      if (value.empty()) return bad("a folder");
      ::setenv("KV_ROOT", value.c_str(), 1);
      kv::SetRoot(value);
    } else if (arg == "--cut") {
      if (value == "written") options.cut = kv::spl::BufferCut::kAsWritten;
      else if (value == "whole") options.cut = kv::spl::BufferCut::kWhole;
      else if (value == "4k") options.cut = kv::spl::BufferCut::k4K;
      else if (value == "random") options.cut = kv::spl::BufferCut::kRandom;
      else return bad("written, whole, 4k or random");
    } else if (arg == "--seed") {
      if (!ParseNumber(value, &n)) return bad("a number from 0 to 4294967295");
      options.seed = static_cast<uint32_t>(n);
    } else {
      if (!ParseNumber(value, &n) || !n) return bad("a job id from 1 to 4294967295");
      if (job && (cancel != (arg == "--cancel") || job != n)) return Refuse("one of --job and --cancel, once");
      job = n;
      cancel = arg == "--cancel";
    }
  }
  if (printer.empty()) return Refuse("no printer named");
  if (cancel) return CancelJob(printer, static_cast<DWORD>(job));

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
    std::fprintf(stderr, "kvqueue: job %lu did not print: %s\n", job, error.c_str());
    TellKept(printer, static_cast<DWORD>(job));
    return 1;
  }
  // What became of each job taken: those that did not print are named, and
  // a job that failed makes the exit status 1.
  std::vector<kv::spl::PrintOutcome> outcomes;
  int printed = kv::spl::PrintReadyJobs(printer, options, &error, &outcomes);
  bool failed = false;
  for (const kv::spl::PrintOutcome& o : outcomes) {
    switch (o.result) {
      case kv::spl::PrintResult::kPrinted: break;
      case kv::spl::PrintResult::kCancelled:
        std::fprintf(stderr, "kvqueue: job %u was cancelled\n", static_cast<unsigned>(o.jobId));
        break;
      case kv::spl::PrintResult::kBusy:
        std::fprintf(stderr, "kvqueue: job %u is still being written or printed\n", static_cast<unsigned>(o.jobId));
        break;
      case kv::spl::PrintResult::kFailed:
        std::fprintf(stderr, "kvqueue: job %u did not print: %s\n", static_cast<unsigned>(o.jobId), o.error.c_str());
        TellKept(printer, o.jobId);
        failed = true;
        break;
    }
  }
  if (printed || error.empty() || failed) std::printf("%d job(s) printed\n", printed);
  if (error.empty() || printed || failed) TellKeptFailures(printer, outcomes);
  if (!failed && !error.empty()) {
    // A failure of the queue runner itself (no such printer, its lock).
    std::fprintf(stderr, "kvqueue: %s\n", error.c_str());
    failed = true;
  }
  return failed ? 1 : 0;
}
