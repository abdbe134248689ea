// The progress of a printing job as kvprint shows it. The sheet counts are
// the spooler side's own: the page progress of the job's preview shared
// memory (sheets replayed, sheets of the job) and its band progress; the
// bytes are those the port took, as the queue runner tells them.
#include "host/kvprint/progress.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/ppsm/ppsm.h"
#include "contracts/kvout.h"
#include "host/kvprint/kvprint.h"
#include "outside/preview_window/previewfiles.h"
#include "outside/progress/meterwindow.h"
#include "platform/spooler/kvspooler_control.h"

namespace kv::print {
namespace {

using Clock = std::chrono::steady_clock;
using kv::spl::PrintProgress;

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string SheetCount(int n) { return std::to_string(n) + (n == 1 ? " sheet" : " sheets"); }

std::string JobName(uint32_t job, uint32_t own) {
  return "job " + std::to_string(job) + (job == own ? "" : job < own ? " (submitted earlier)" : " (submitted later)");
}

}  // namespace

std::string SizeWords(uint64_t bytes) {
  char text[32];
  if (bytes >= 1024 * 1024) std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
  else std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>((bytes + 1023) / 1024));
  return text;
}

std::string FiguresWords(const Figures& f) {
  std::string words;
  if (f.known) words = f.total > 0 && f.sheets < f.total ? std::to_string(f.sheets) + " of " + SheetCount(f.total)
                                                         : SheetCount(f.sheets);
  if (f.bytesKnown)
    words += (words.empty() ? "" : ", ") + SizeWords(f.bytes) + " (" + Grouped(f.bytes) + " bytes)";
  if (f.bytesKnown) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " in %.1f s", f.seconds);
    words += seconds;
  }
  return words;
}

bool AllSheetsOut(const Figures& f) { return f.known && f.total > 0 && f.sheets >= f.total; }

PrintWatch::PrintWatch(const std::string& printer, uint32_t job, bool show, bool terminal, Answer answer,
                       bool answerChosen)
    : printer_(printer), job_(job), show_(show), terminal_(terminal && show), answer_(answer),
      answerChosen_(answerChosen) {
  // The meter asks the person only while a program that shows them the
  // job watches it.
  if (answer_ != Answer::kNobody)
    kv::meter::WriteWindowFile(job_, "watch", "pid " + std::to_string(::getpid()) + "\n");
  thread_ = std::thread([this] { Run(); });
}

PrintWatch::~PrintWatch() {
  if (thread_.joinable()) Finish();
}

void PrintWatch::ReadSheets(uint32_t job) {
  PPSMSharedMemory shared(("KAVROPPEXESMNAME" + std::to_string(job)).c_str());
  if (!shared.PPSMIsOpen()) return;
  POINT page{}, band{};
  shared.PPSMGetPageProgress(&page);
  shared.PPSMGetBandProgress(&band);
  std::lock_guard<std::mutex> lock(mu_);
  if (job != shownJob_) return;
  sheets_ = {true, std::max<LONG>(0, page.x), std::max<LONG>(0, page.y), std::max<LONG>(0, band.x),
             std::max<LONG>(0, band.y)};
  while (sheetOut_.size() < static_cast<size_t>(sheets_.done)) sheetOut_.push_back({});
  if (job == job_) {
    figures_.known = true;
    figures_.sheets = sheets_.done;
    figures_.total = sheets_.total;
  }
}

void PrintWatch::Told(const PrintProgress& p) {
  // Told on the threads of the printing job: what they last failed at stays.
  const DWORD lastError = GetLastError();
  const int lastErrno = errno;
  bool read = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stage_ = p.stage;
    told_ = true;
    if (p.stage == PrintProgress::kWaitingForJob) waitedFor_ = p.jobId;
    const uint32_t printing = p.stage == PrintProgress::kPrinting ? p.jobId
                              : p.stage == PrintProgress::kWaitingForPrinter ? job_ : 0;
    if (printing != shownJob_) {
      shownJob_ = printing;
      sheets_ = Sheets{};
      sheetOut_.clear();
    }
    if (p.stage == PrintProgress::kPrinting && p.jobId == job_) {
      if (started_ == Clock::time_point{}) started_ = Clock::now();
      portBytes_ = p.portBytes;
      // A tell comes from the thread that writes the port, after the
      // bytes it counts: the sheets seen out before it had their last
      // sheet-count rise before these bytes.
      for (SheetOut& o : sheetOut_)
        if (o.floor == kNotYet) o.floor = p.portBytes;
      SheetsOnThePort();
      // Where the job's bytes begin in the port's file: the last tell comes
      // once the job has ended, with every byte of it written.
      struct stat st{};
      if (!portFile_.empty() && ::stat(portFile_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          static_cast<uint64_t>(st.st_size) >= p.portBytes) {
        figures_.portStartKnown = true;
        figures_.portStart = static_cast<uint64_t>(st.st_size) - p.portBytes;
      }
      figures_.bytesKnown = true;
      figures_.bytes = p.portBytes;
      figures_.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
      read = true;
    }
  }
  // The spooler side's count as it stands at this tell; the last tell of
  // the job comes when the spooler side has ended it, so the count then is
  // the final one.
  if (read) {
    std::lock_guard<std::mutex> order(readMu_);
    ReadSheets(p.jobId);
  }
  SetLastError(lastError);
  errno = lastErrno;
}

// A sheet's count rises when the spooler side has handed its last band on;
// its last bytes may still wait in the output channel's buffer. Once the
// port has taken a buffer's worth more since the rise (or the job is over),
// all of the sheet is on the port.
void PrintWatch::SheetsOnThePort() {
  for (SheetOut& o : sheetOut_) {
    if (o.told != kNotYet) continue;
    if (ended_) o.told = portBytes_;
    else if (o.floor != kNotYet && portBytes_ >= o.floor + KVOUT_USER_BUFFER) o.told = portBytes_;
  }
}

Figures PrintWatch::Finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    ended_ = true;
    SheetsOnThePort();
  }
  if (thread_.joinable()) thread_.join();
  if (answer_ != Answer::kNobody) {
    kv::meter::RemoveWindowFile(job_, "watch");
    kv::preview::RemoveQuestion(job_);
  }
  if (terminal_ && !shownChanging_.empty()) std::fputs("\r\033[K", stderr);
  shownChanging_.clear();
  std::lock_guard<std::mutex> lock(mu_);
  return figures_;
}

bool PrintWatch::Stopping() {
  std::lock_guard<std::mutex> lock(mu_);
  return stop_;
}

void PrintWatch::Run() {
  for (int tick = 0; !Stopping(); ++tick) {
    uint32_t job = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      job = shownJob_;
    }
    // Between the queue runner's tells (a sheet being rendered, another
    // process printing the job) the count is read here.
    if (job && tick % 2 == 0) {
      std::lock_guard<std::mutex> order(readMu_);
      ReadSheets(job);
    }
    if (answer_ != Answer::kNobody) {
      Questions();
      PreviewQuestion();
    }
    if (show_) Show();
    ::poll(nullptr, 0, 100);
  }
  if (show_) Show();
}

void PrintWatch::Line(const std::string& text) {
  if (terminal_ && !shownChanging_.empty()) std::fputs("\r\033[K", stderr);
  shownChanging_.clear();
  std::fprintf(stderr, "kvprint: %s\n", text.c_str());
}

void PrintWatch::ChangingLine(const std::string& text) {
  if (text == shownChanging_) return;
  shownChanging_ = text;
  std::fprintf(stderr, "\r\033[Kkvprint: %s", text.c_str());
  std::fflush(stderr);
}

void PrintWatch::Show() {
  PrintProgress::Stage stage;
  uint32_t job;
  Sheets s;
  uint64_t bytes;
  std::vector<SheetOut> sheetOut;
  bool ended;
  uint32_t waitedFor = 0;
  bool told;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stage = stage_;
    job = shownJob_;
    s = sheets_;
    bytes = portBytes_;
    sheetOut = sheetOut_;
    ended = ended_;
    waitedFor = waitedFor_;
    told = told_;
  }
  if (!told) return;
  std::string line;
  if (stage == PrintProgress::kWaitingForJob) {
    line = "waiting for job " + std::to_string(waitedFor) + ", submitted earlier and still being spooled";
  } else if (stage == PrintProgress::kWaitingForPrinter && !s.known) {
    line = "waiting for the printer: another kvprint prints the jobs submitted before this one";
  }
  if (!line.empty()) {
    if (line != lastLine_) Line(line);
    lastLine_ = line;
    return;
  }
  if (!job || !s.known) return;
  // Sheets that went out whole, and the one being played.
  const int total = s.total, done = total > 0 ? std::min(s.done, total) : s.done;
  const bool ours = job == job_, elsewhere = stage == PrintProgress::kWaitingForPrinter;
  const std::string who = JobName(job, job_) + (elsewhere ? ", printed by another kvprint" : "");
  const std::string of = total > 0 ? " of " + std::to_string(total) : "";
  const std::string sent = ours && !elsewhere ? ", " + SizeWords(bytes) + " sent" : "";

  if (job != linedJob_) {
    linedJob_ = job;
    linedSheets_ = 0;
  }
  if (!terminal_) {
    // A line a sheet, once all its bytes are on the port.
    for (; linedSheets_ < done; ++linedSheets_) {
      const size_t k = static_cast<size_t>(linedSheets_);
      const bool counted = ours && !elsewhere;
      const uint64_t told = k < sheetOut.size() ? sheetOut[k].told : kNotYet;
      if (counted && told == kNotYet && !ended) break;
      const std::string sentThen =
          counted ? ", " + SizeWords(told == kNotYet ? bytes : told) + " sent to the printer's port" : "";
      Line(who + ": sheet " + std::to_string(linedSheets_ + 1) + of + " printed" + sentThen);
    }
    return;
  }
  linedSheets_ = done;
  if (total > 0 && done >= total) {
    ChangingLine(who + ": " + SheetCount(done) + " printed" + sent + ", ending the job");
    return;
  }
  if (ours && !elsewhere && bytes == 0) {
    ChangingLine(who + ": preparing sheet " + std::to_string(done + 1) + of);
    return;
  }
  std::string share;
  if (total > 0) {
    const double part = s.bands > 0 ? std::min(1.0, static_cast<double>(s.band) / s.bands) : 0.0;
    char percent[16];
    std::snprintf(percent, sizeof percent, " (%d %%)", static_cast<int>(100.0 * (done + part) / total));
    share = percent;
  }
  ChangingLine(who + ": sheet " + std::to_string(done + 1) + of + share + sent);
}

// The meter's question, once for each time it asks: shown, and answered as
// the person (or the command line) says.
void PrintWatch::Questions() {
  kv::meter::Question q;
  if (!kv::meter::ReadQuestion(job_, &q)) {
    asked_ = false;
    return;
  }
  if (asked_) return;
  asked_ = true;
  // The sheets out before the question are told before it.
  {
    std::lock_guard<std::mutex> order(readMu_);
    ReadSheets(job_);
  }
  if (show_) Show();
  const std::string who = "job " + std::to_string(job_);
  if (terminal_) {
    // The changing line gives way to the question: what is out stays said.
    Figures f;
    {
      std::lock_guard<std::mutex> lock(mu_);
      f = figures_;
    }
    if (f.known)
      Line(who + ": " + std::to_string(f.sheets) + (f.total > 0 ? " of " + std::to_string(f.total) : "") +
           (f.sheets == 1 && f.total <= 0 ? " sheet" : " sheets") + " printed" +
           (f.bytesKnown ? ", " + SizeWords(f.bytes) + " sent to the printer's port" : ""));
  }
  if (show_) Line(who + ": " + q.text);
  bool goOn = answer_ == Answer::kContinue;
  if (answer_ == Answer::kAsk) {
    goOn = AskPerson(who, "go on");
    if (Interrupted() || Stopping()) return;  // the job is being cancelled anyway
  } else if (show_) {
    Line(who + (goOn ? ": going on" : ": cancelling the job") +
         (answerChosen_ ? std::string(goOn ? " (--answer continue)" : " (--answer cancel)")
                        : std::string(" (no one at a terminal to ask; --answer cancel would cancel)")));
  }
  if (!goOn) {
    std::lock_guard<std::mutex> lock(mu_);
    figures_.cancelledAtQuestion = true;
  }
  kv::meter::WriteWindowFile(job_, "answer", goOn ? "continue\n" : "cancel\n");
}

// The preview's question, once for each time the window asks: the job
// waits for it before anything prints. Shown with the pictures of the
// sheets, and answered as the person (or the command line) says.
void PrintWatch::PreviewQuestion() {
  kv::preview::Question q;
  if (!kv::preview::ReadQuestion(job_, &q)) {
    previewAsked_ = false;
    return;
  }
  if (previewAsked_) return;
  previewAsked_ = true;
  const std::string who = "job " + std::to_string(job_);
  if (show_) {
    Line(who + ": waits for the preview's answer before it prints (the preview shows " + SheetCount(int(q.sheets)) +
         (q.pictures.empty() ? ")" : "; its pictures:"));
    for (const std::string& p : q.pictures) Line(who + ":   " + p);
  }
  bool print = answer_ == Answer::kContinue;
  if (answer_ == Answer::kAsk) {
    print = AskPerson(who, "print it");
    if (Interrupted() || Stopping()) return;
  } else if (show_) {
    Line(who + (print ? ": printing it" : ": cancelling the job") +
         (answerChosen_ ? std::string(print ? " (--answer continue)" : " (--answer cancel)")
                        : std::string(" (no one at a terminal to ask; --answer cancel would cancel)")));
  }
  if (!print) {
    std::lock_guard<std::mutex> lock(mu_);
    figures_.cancelledAtPreview = true;
  }
  kv::preview::WriteReply(job_, print);
}

// Reads the person's answer from the terminal: Enter does what it says, "c"
// cancels.
bool PrintWatch::AskPerson(const std::string& who, const std::string& enterDoes) {
  for (;;) {
    std::fprintf(stderr, "kvprint: %s: press Enter to %s, or type c and Enter to cancel the job: ", who.c_str(),
                 enterDoes.c_str());
    std::fflush(stderr);
    std::string answer;
    bool ended = false;
    while (!ended) {
      if (Interrupted() || Stopping()) {
        std::fputs("\n", stderr);
        return false;
      }
      pollfd in{STDIN_FILENO, POLLIN, 0};
      if (::poll(&in, 1, 200) <= 0) continue;
      char c = 0;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n <= 0) {
        // The terminal is gone: nobody can turn the paper.
        std::fputs("\n", stderr);
        Line(who + ": no answer (the input ended): cancelling the job");
        return false;
      }
      if (c == '\n' || c == '\r') ended = true;
      else if (answer.size() < 64) answer += c;
    }
    while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\t')) answer.pop_back();
    while (!answer.empty() && (answer.front() == ' ' || answer.front() == '\t')) answer.erase(0, 1);
    if (answer.empty() || answer == "y" || answer == "yes" || answer == "go on" || answer == "continue" ||
        answer == "print") {
      Line(who + (enterDoes == "go on" ? ": going on" : ": printing it"));
      return true;
    }
    if (answer == "c" || answer == "cancel" || answer == "n" || answer == "no") {
      Line(who + ": cancelling the job");
      return false;
    }
  }
}

}  // namespace kv::print
