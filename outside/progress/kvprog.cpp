// The progress meter stand-in: logs every call to kvprog.log in the root,
// answers from the script kvprog.cfg in the root, and puts its questions to
// the person through the program that watches the job (see README.md).
#include <fcntl.h>
#include <unistd.h>
#include <winspool.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "outside/common/rootlog.h"
#include "outside/progress/meterwindow.h"
#include "platform/base/kvbase.h"
#include "platform/files/kvpath.h"

namespace {

constexpr DWORD kCommand = 201, kConfirm = 203;

constexpr DWORD kCommandCancel = 3;

struct Meter {
  std::mutex mutex;
  bool loaded = false;
  std::vector<DWORD> commands;
  size_t nextCommand = 0;
  bool scriptedConfirm = false;  // the script says when the user confirms
  int confirmPolls = 0;  // reads of the confirm word before the user "confirms"
  int confirmReads = 0;
  DWORD confirm = 0;
  bool asked = false;        // the question of `confirm` is posted
  bool cancelled = false;    // the user cancelled: the next command read is a cancel
  DWORD update = 1;
  DWORD sessions = 0;
  std::string printer;  // of PMInit
  DWORD job = 0;        // of PMOpen
};

Meter& TheMeter() {
  static Meter m;
  return m;
}

void Log(const std::string& line) { kv::outside::LogCall("kvprog.log", line); }

void LoadScript(Meter& m) {
  if (m.loaded) return;
  m.loaded = true;
  std::istringstream in(kv::outside::ReadRootFile("kvprog.cfg"));
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "commands") {
      std::stringstream list(value);
      std::string item;
      while (std::getline(list, item, ',')) m.commands.push_back(static_cast<DWORD>(std::strtoul(item.c_str(), nullptr, 10)));
    } else if (key == "confirm_polls") {
      m.scriptedConfirm = true;
      m.confirmPolls = std::atoi(value.c_str());
    } else if (key == "update") {
      m.update = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    }
  }
}

std::string Value(DWORD item, const void* value) {
  if (!value) return "null";
  char text[320];
  const auto* w = static_cast<const int32_t*>(value);
  const auto* h = static_cast<const uint16_t*>(value);
  switch (item) {
    case 1:
      std::snprintf(text, sizeof(text), "\"%.260s\"", static_cast<const char*>(value));
      break;
    case 2:
      std::snprintf(text, sizeof(text), "%u-%u-%u", h[0], h[1], h[3]);
      break;
    case 21:
      std::snprintf(text, sizeof(text), "%u,%u", h[0], h[1]);
      break;
    case 102:
    case 103:
      std::snprintf(text, sizeof(text), "%d,%d", w[0], w[1]);
      break;
    default:
      std::snprintf(text, sizeof(text), "%d", w[0]);
  }
  return text;
}

// What the window says for a confirmation word.
std::string QuestionText(DWORD confirm) {
  if (confirm & 4)
    return "The first sides are printed. Take the printed sheets out of the printer, turn them over without "
           "turning them round, put them back into the sheet feeder, then go on to print the second sides.";
  return "The job waits for you: put the paper for it into the printer, then go on to print.";
}

// The user's cancel goes to the spooler as well, as the meter window's
// cancel button would send it, so that the job ends as cancelled and not
// as printed.
void CancelInSpooler(const Meter& m) {
  HANDLE h = nullptr;
  std::string name = m.printer;
  if (m.job == 0 || name.empty() || !OpenPrinterA(name.data(), &h, nullptr)) return;
  SetJobW(h, m.job, 0, nullptr, JOB_CONTROL_CANCEL);
  ClosePrinter(h);
}

void Cancelled(Meter& m) {
  m.cancelled = true;
  Log("PMCancelled");
  CancelInSpooler(m);
}

// A read of the confirmation word while it is set: the value to give back.
// The script answers when it has its say; else the person, when a program
// that shows them the job watches it; else nobody is there to ask and the
// meter goes on at once.
DWORD ReadConfirm(Meter& m) {
  if (m.scriptedConfirm || !kv::meter::Watched(m.job)) {
    const DWORD v = m.confirm;
    if (++m.confirmReads >= m.confirmPolls) {
      m.confirm = 0;  // the user confirmed
      Log("PMConfirmed");
    }
    return v;
  }
  if (!m.asked) {
    kv::meter::RemoveWindowFile(m.job, "answer");
    m.asked = kv::meter::WriteWindowFile(m.job, "question", std::to_string(m.confirm) + "\n" + QuestionText(m.confirm) + "\n");
    if (m.asked) Log("PMAsked " + std::to_string(m.confirm));
  }
  const DWORD v = m.confirm;
  const kv::meter::Reply reply = kv::meter::ReadReply(m.job);
  if (reply == kv::meter::Reply::kNone) return v;
  kv::meter::RemoveWindowFile(m.job, "question");
  kv::meter::RemoveWindowFile(m.job, "answer");
  m.asked = false;
  if (reply == kv::meter::Reply::kGoOn) {
    m.confirm = 0;
    Log("PMConfirmed");
  } else {
    Cancelled(m);  // the word stays set: the job goes no further
  }
  return v;
}

}  // namespace

extern "C" {

DWORD PMInit(LPCSTR printer, LPCSTR port, DWORD a, DWORD b) {
  Meter& m = TheMeter();
  std::lock_guard<std::mutex> lock(m.mutex);
  LoadScript(m);
  m.printer = printer ? printer : "";
  Log(std::string("PMInit ") + (printer ? printer : "") + " " + (port ? port : "") + " " + std::to_string(a) + " " +
      std::to_string(b));
  return ++m.sessions + 0x100;
}

void PMTerm(DWORD session) {
  std::lock_guard<std::mutex> lock(TheMeter().mutex);
  Log("PMTerm " + std::to_string(session));
}

DWORD PMOpen(DWORD session, DWORD one, const DWORD* jobId) {
  Meter& m = TheMeter();
  std::lock_guard<std::mutex> lock(m.mutex);
  // A meter of its own for every job: nothing of the last one's answers.
  m.job = jobId ? *jobId : 0;
  m.confirm = 0;
  m.asked = false;
  m.cancelled = false;
  Log("PMOpen " + std::to_string(session) + " " + std::to_string(one) + " " + std::to_string(jobId ? *jobId : 0));
  return 0x200;
}

void PMClose(DWORD session, DWORD meter) {
  Meter& m = TheMeter();
  std::lock_guard<std::mutex> lock(m.mutex);
  // A question nobody answered goes with the window.
  if (m.asked) kv::meter::RemoveWindowFile(m.job, "question");
  m.asked = false;
  Log("PMClose " + std::to_string(session) + " " + std::to_string(meter));
}

void PMSetItem(DWORD session, DWORD meter, DWORD item, const void* value) {
  Meter& m = TheMeter();
  std::lock_guard<std::mutex> lock(m.mutex);
  if (item == kConfirm && value) {
    m.confirm = *static_cast<const DWORD*>(value);
    m.confirmReads = 0;
    m.asked = false;
  }
  Log("PMSetItem " + std::to_string(item) + " " + Value(item, value));
  (void)session;
  (void)meter;
}

DWORD PMUpdateItem(DWORD session, DWORD meter, DWORD item, DWORD one) {
  Meter& m = TheMeter();
  std::lock_guard<std::mutex> lock(m.mutex);
  Log("PMUpdateItem " + std::to_string(item));
  (void)session;
  (void)meter;
  (void)one;
  return m.update;
}

DWORD PMGetItem(DWORD session, DWORD meter, DWORD item, void* value, DWORD size, DWORD* got) {
  Meter& m = TheMeter();
  std::lock_guard<std::mutex> lock(m.mutex);
  LoadScript(m);
  DWORD v = 0;
  if (item == kCommand) {
    if (m.cancelled) {
      v = kCommandCancel;
    } else {
      v = m.nextCommand < m.commands.size() ? m.commands[m.nextCommand++] : 0;
      if (v == kCommandCancel) Cancelled(m);
    }
    Log("PMGetItem 201 " + std::to_string(v));
  } else if (item == kConfirm) {
    v = m.confirm ? ReadConfirm(m) : 0;
  } else {
    Log("PMGetItem " + std::to_string(item));
  }
  if (!value || size < sizeof(DWORD)) return 0;
  std::memcpy(value, &v, sizeof(v));
  if (got) *got = sizeof(v);
  (void)session;
  (void)meter;
  return 1;
}

}  // extern "C"
