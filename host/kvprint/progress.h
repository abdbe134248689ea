// What kvprint tells a person while the queue runner prints: the sheet the
// spooler side plays of how many, the bytes the printer's port has taken,
// the questions of the printer's progress meter (turn the paper over), and
// at the end what reached the port.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/spooler/kvqueue.h"

namespace kv::print {

// How the questions of the progress meter are answered (turn the printed
// sheets over for the second sides of a manual duplex or a booklet).
enum class Answer {
  kNobody,    // the job is not watched: the meter answers by itself
  kAsk,       // the person at the terminal is asked
  kContinue,  // go on without asking
  kCancel,    // cancel the job at the question
};

// What reached the printer's port of a job, as the spooler side counted it.
struct Figures {
  bool known = false;         // the spooler side's count of the job was read
  int sheets = 0;             // sheets that went out whole
  int total = 0;              // sheets of the job, copies included (0: unknown)
  bool bytesKnown = false;    // the job was printed by this process (and `seconds` is known)
  uint64_t bytes = 0;         // bytes the port took from the job
  double seconds = 0;         // from the job's start on the spooler side to its end
  bool portStartKnown = false;  // the port is a plain file, and where the job's bytes begin in it is known
  uint64_t portStart = 0;
  bool cancelledAtQuestion = false;  // a question of the meter was answered with cancel
  bool cancelledAtPreview = false;   // the preview's question was answered with cancel
};

// "3 sheets, 2.7 MiB (2,842,455 bytes) in 4.2 s", as much of it as is known
// (the time only of a job this process printed).
std::string FiguresWords(const Figures& f);
// Every sheet of the job reached the port.
bool AllSheetsOut(const Figures& f);
// A size as a person reads it, in units of 1024: "812 KiB", "2.7 MiB".
std::string SizeWords(uint64_t bytes);

// Watches a job while the queue runner runs: shows its progress on standard
// error (one line that changes in place on a terminal, a line a sheet
// otherwise) and answers the meter's questions.
class PrintWatch {
 public:
  // `show` false: nothing is written (the questions are still answered as
  // `answer` says). `terminal`: standard error is a terminal.
  PrintWatch(const std::string& printer, uint32_t job, bool show, bool terminal, Answer answer, bool answerChosen);
  ~PrintWatch();
  PrintWatch(const PrintWatch&) = delete;
  PrintWatch& operator=(const PrintWatch&) = delete;

  // The file the printer's port writes to (before the queue runner runs).
  void SetPortFile(const std::string& path) { portFile_ = path; }
  // The queue runner's progress (from any of its threads).
  void Told(const kv::spl::PrintProgress& p);
  // Ends the watch: the figures of the job.
  Figures Finish();

 private:
  struct Sheets {
    bool known = false;
    int done = 0, total = 0, band = 0, bands = 0;
  };
  void Run();
  void ReadSheets(uint32_t job);  // with readMu_
  void SheetsOnThePort();        // with mu_
  void Show();
  void Line(const std::string& text);
  void ChangingLine(const std::string& text);
  void Questions();
  void PreviewQuestion();
  // Asks at the terminal: Enter does `enterDoes` ("go on", "print it"), c
  // and Enter cancels. False for a cancel.
  bool AskPerson(const std::string& who, const std::string& enterDoes);
  bool Stopping();

  const std::string printer_;
  const uint32_t job_;
  const bool show_, terminal_;
  const Answer answer_;
  const bool answerChosen_;
  std::string portFile_;

  std::mutex readMu_;  // one read of the spooler side's count at a time, in order
  std::mutex mu_;      // the fields below
  kv::spl::PrintProgress::Stage stage_ = kv::spl::PrintProgress::kWaitingForJob;
  bool told_ = false;
  uint32_t shownJob_ = 0;  // the job the queue runner prints now
  uint32_t waitedFor_ = 0; // the earlier job it waits for, still being spooled
  uint64_t portBytes_ = 0;
  Sheets sheets_;          // of shownJob_
  // Of shownJob_, for each sheet seen out: the port's bytes from the first
  // tell after the sheet was seen out (kNotYet before it), and the bytes to
  // tell with it once all of it is on the port (kNotYet before).
  static constexpr uint64_t kNotYet = ~uint64_t{0};
  struct SheetOut {
    uint64_t floor = kNotYet;
    uint64_t told = kNotYet;
  };
  std::vector<SheetOut> sheetOut_;
  bool ended_ = false;  // the queue runner has returned: every byte is out
  Figures figures_;        // of job_
  std::chrono::steady_clock::time_point started_{};
  bool stop_ = false;

  // Of the watch thread only.
  std::string lastLine_, shownChanging_;
  uint32_t linedJob_ = 0;
  int linedSheets_ = 0;
  bool asked_ = false;
  bool previewAsked_ = false;
  std::thread thread_;
};

}  // namespace kv::print
