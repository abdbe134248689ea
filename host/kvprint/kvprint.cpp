// kvprint: prints the built-in sample page, pictures, text files and
// drawings through the system, then prints the job (see README.md).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/common/lastwords.h"
#include "host/common/mistake.h"
#include "host/kvprint/kvprint.h"
#include "platform/files/kvpath.h"

namespace {

std::atomic<int> g_signal{0};

// How long a cancelled job's own calls have to end after a signal before
// the program ends without them.
constexpr int kSignalGraceSeconds = 20;

// Words for the end, written without waiting: standard error may be a pipe
// that nobody reads.
void SayWithoutWaiting(const std::string& line) {
  const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
  if (flags != -1) ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
  const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  (void)n;
}

// The end of a program whose calls did not end after a signal (they wait on
// something that does not come): the job is cancelled and the program ends
// with 128 + the signal, as a cancelled run does.
[[noreturn]] void EndAfterGrace(int sig) {
  const uint32_t job = kv::print::CancelForExit();
  SayWithoutWaiting(job ? "kvprint: job " + std::to_string(job) + " cancelled (the run did not end by itself)\n"
                        : std::string("kvprint: cancelled (the run did not end by itself)\n"));
  ::_exit(128 + sig);
}

// SIGINT and SIGTERM are taken by a thread of their own (they are blocked
// everywhere else), which cancels the job; the job's own calls then end as
// a cancelled job does, and a run still going after a grace period is
// ended all the same. A second signal ends the program at once.
void WatchSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (g_signal.exchange(sig) != 0) _exit(128 + sig);
      std::thread([sig] {
        std::this_thread::sleep_for(std::chrono::seconds(kSignalGraceSeconds));
        EndAfterGrace(sig);
      }).detach();
      kv::print::Interrupt();
    }
  }).detach();
}

// An exception that reached the top of a thread: the job goes too.
void CancelTheJob() { kv::print::CancelForExit(); }

// What of a cancelled job reached the port: ": 2 of 6 sheets printed (5.1
// MiB), 4 cancelled", ": no sheet printed", or nothing when it is not known.
std::string CancelledWords(const kv::print::Figures& f) {
  if (!f.known) return "";
  if (f.sheets == 0) return ": no sheet printed";
  std::string words = ": " + std::to_string(f.sheets) + (f.total > 0 ? " of " + std::to_string(f.total) : "") +
                      (f.sheets == 1 && f.total <= 0 ? " sheet" : " sheets") + " printed";
  if (f.bytesKnown) words += " (" + kv::print::SizeWords(f.bytes) + ")";
  if (f.total > f.sheets) words += ", " + std::to_string(f.total - f.sheets) + " cancelled";
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  kv::host::EndInWordsOnUncaughtException("kvprint", CancelTheJob);
  WatchSignals();
  kv::print::Options options;
  std::string error;
  if (!kv::print::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fputs(kv::host::MistakeWords("kvprint", error, kv::print::UsageText()).c_str(), stderr);
    return 2;
  }
  if (!options.root.empty()) {
    ::setenv("KV_ROOT", options.root.c_str(), 1);
    kv::SetRoot(options.root);
  }
  if (options.help) {
    kv::print::Choices choices;
    const bool known = kv::print::PrinterChoices(options.printer, &choices);
    std::fputs(kv::print::UsageWith(known ? &choices : nullptr, options.printer).c_str(), stdout);
    return 0;
  }
  // The printer's questions go to the person at the terminal, when there is
  // one; else the job goes on as before.
  if (!options.answerChosen) options.answer = ::isatty(STDIN_FILENO) ? kv::print::Answer::kAsk : kv::print::Answer::kContinue;
  kv::print::JobReport report;
  const bool spooled = kv::print::PrintDocuments(options, &report, &error, true);
  const kv::print::Figures& figures = report.figures;
  const std::string words = kv::print::FiguresWords(figures);
  // A cancel that came when every sheet had reached the port cancelled
  // nothing: the job printed.
  const bool whole = spooled && report.cancelled && kv::print::AllSheetsOut(figures);
  if (g_signal && (report.cancelled || !spooled || !report.queuePrinted) && !whole) {
    if (report.jobId) std::fprintf(stderr, "kvprint: job %u cancelled%s\n", report.jobId, CancelledWords(figures).c_str());
    else std::fprintf(stderr, "kvprint: cancelled\n");
    return 128 + g_signal;
  }
  if (!spooled) {
    std::fprintf(stderr, "kvprint: %s\n", error.c_str());
    return report.badSetting ? 2 : 1;
  }
  if (!options.printQueue) {
    std::fprintf(stderr, "kvprint: job %u waits in the spooler\n", report.jobId);
    return 0;
  }
  if (report.queuePrinted || whole) {
    if (whole) std::fprintf(stderr, "kvprint: job %u: the cancel came after its last sheet had reached the port\n", report.jobId);
    std::fprintf(stderr, "kvprint: job %u printed to %s%s\n", report.jobId, report.portFile.c_str(),
                 words.empty() ? "" : (": " + words).c_str());
    if (figures.portStartKnown && figures.bytesKnown && figures.portStart > 0)
      std::fprintf(stderr,
                   "kvprint: to see the sheets of this job: kvdecode --bytes %llu-%llu %s PREFIX (PNG pictures "
                   "PREFIX-1.png ...; the port file holds earlier jobs too)\n",
                   static_cast<unsigned long long>(figures.portStart),
                   static_cast<unsigned long long>(figures.portStart + figures.bytes), report.portFile.c_str());
    else
      std::fprintf(stderr, "kvprint: to see the sheets: kvdecode %s PREFIX (PNG pictures PREFIX-1.png ...)\n",
                   report.portFile.c_str());
    return 0;
  }
  if (report.cancelled) {
    if (figures.cancelledAtPreview && !(figures.known && figures.sheets > 0)) {
      std::fprintf(stderr, "kvprint: job %u was cancelled at the preview: nothing was printed\n", report.jobId);
      return 3;
    }
    std::fprintf(stderr, "kvprint: job %u was cancelled%s%s\n", report.jobId,
                 figures.cancelledAtQuestion  ? " at the printer's question"
                 : figures.cancelledAtPreview ? " at the preview"
                                              : " in the spooler",
                 CancelledWords(figures).c_str());
    return 3;
  }
  std::fprintf(stderr, "kvprint: job %u did not print: %s\n", report.jobId, report.queueError.c_str());
  if (report.kept) {
    const std::string root = options.root.empty() ? "" : " --root '" + options.root + "'";
    std::fprintf(stderr,
                 "kvprint: job %u is kept in the spooler with its error, with its spool files; once that is mended, "
                 "print it with: kvqueue%s --job %u \"%s\" (or remove it with --cancel %u in place of --job %u)\n",
                 report.jobId, root.c_str(), report.jobId, options.printer.c_str(), report.jobId, report.jobId);
  }
  return 3;
}
