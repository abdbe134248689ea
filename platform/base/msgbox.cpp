// Message boxes that never block: recorded, optionally echoed to standard
// error, answered from a script or by the default button.
#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/base/kvconvert.h"
#include "platform/base/kvmsgbox.h"
#include "platform/base/kvmsgbox_control.h"
#include "platform/base/kvstrings.h"

namespace {

// Answers message box calls at once and keeps a record of each for later inspection. Both exported
// calls turn their text into UTF-8 and pass it to Show, which picks an answer, echoes if asked and
// stores the record, all under one mutex. The kv::msgbox functions read and steer that same state;
// scripted answers must be queued before the box they are meant for.
constexpr size_t kKept = 1000;

struct MsgState {
  std::mutex mu;
  std::deque<kv::msgbox::Record> records;
  size_t count = 0;
  std::deque<int> script;
  bool echo = false;
};

MsgState& State() {
  static MsgState* state = new MsgState;  // lives as long as the process
  return *state;
}

// The button that Enter would press.
int DefaultAnswer(UINT type) {
  // Rows follow the MB_ type number, columns the default-button number. Columns beyond the real
  // buttons repeat the first one.
  static const int buttons[][4] = {
      {IDOK, IDOK, IDOK, IDOK},              // MB_OK
      {IDOK, IDCANCEL, IDOK, IDOK},          // MB_OKCANCEL
      {IDABORT, IDRETRY, IDIGNORE, IDABORT}, // MB_ABORTRETRYIGNORE
      {IDYES, IDNO, IDCANCEL, IDYES},        // MB_YESNOCANCEL
      {IDYES, IDNO, IDYES, IDYES},           // MB_YESNO
      {IDRETRY, IDCANCEL, IDRETRY, IDRETRY}, // MB_RETRYCANCEL
      {IDCANCEL, IDTRYAGAIN, IDCONTINUE, IDCANCEL},  // MB_CANCELTRYCONTINUE
  };
  UINT kind = type & MB_TYPEMASK;
  // MB_YESNO with the second button as default gives row 4, column 1: IDNO.
  UINT def = (type & MB_DEFMASK) >> 8;
  if (kind > 6) return IDOK;
  return buttons[kind][def];
}

int Show(std::string text, std::string caption, UINT type, bool wide) {
  if (caption.empty()) caption = "Error";
  MsgState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  int answer = DefaultAnswer(type);
  // A scripted answer wins over the default and is used once. It is not compared with the buttons
  // of the box.
  if (!s.script.empty()) {
    answer = s.script.front();
    s.script.pop_front();
  }
  if (s.echo) std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  // The strings are moved away here, so the echo has to come earlier.
  s.records.push_back(kv::msgbox::Record{std::move(caption), std::move(text), type, answer, wide});
  if (s.records.size() > kKept) s.records.pop_front();
  // Counts trimmed records too: after 1001 boxes Count gives 1001 while Records holds 1000.
  ++s.count;
  return answer;
}

}  // namespace

namespace kv::msgbox {

std::vector<Record> Records() {
  MsgState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return std::vector<Record>(s.records.begin(), s.records.end());
}

size_t Count() {
  MsgState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.count;
}

void Clear() {
  MsgState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.records.clear();
  s.script.clear();
  s.count = 0;
}

// Appends to the answers still waiting; Clear drops them.
void ScriptAnswers(const std::vector<int>& answers) {
  MsgState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.script.insert(s.script.end(), answers.begin(), answers.end());
}

void SetEcho(bool on) {
  MsgState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.echo = on;
}

}  // namespace kv::msgbox

KVAPI int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  // A null pointer becomes empty text, and an empty caption then becomes "Error" in Show.
  auto utf8 = [](LPCSTR s) { return s ? kv::WideToUtf8(kv::MultiByteToWide(CP_ACP, s)) : std::string(); };
  return Show(utf8(lpText), utf8(lpCaption), uType, false);
}

KVAPI int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  auto utf8 = [](LPCWSTR s) { return s ? kv::WideToUtf8(std::u16string_view(s)) : std::string(); };
  return Show(utf8(lpText), utf8(lpCaption), uType, true);
}

KVAPI BOOL WINAPI MessageBeep(UINT uType) { return TRUE; }
