// The progress meter's window, as files of the root: the meter stand-in
// shows no window, so the question it would put to the person (turn the
// paper over, go on or cancel) is a file that the program the person
// watches the job in (kvprint) reads and answers. See README.md.
//
//   kvprog/job<ID>.watch      written by the watching program: "pid <n>"
//   kvprog/job<ID>.question   written by the meter: the confirmation word,
//                             a line, then the text the window would show
//   kvprog/job<ID>.answer     written by the watching program: "continue"
//                             or "cancel"
//
// Files are written whole (a temporary file renamed over them), owner-only,
// and read only when they are small plain files (outside/common/jobwindow.h).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "outside/common/jobwindow.h"

namespace kv::meter {

using kv::jobwindow::kMaxWindowFile;
using kv::jobwindow::ReadWindowFile;
using kv::jobwindow::RemoveWindowFile;
using kv::jobwindow::Watched;
using kv::jobwindow::WindowFile;
using kv::jobwindow::WriteWindowFile;

// The question the meter puts to the person: its confirmation word (4 turn
// the paper over; 2 and 1 confirm before the first sheet) and its text.
struct Question {
  uint32_t confirm = 0;
  std::string text;
};

inline bool ReadQuestion(uint32_t job, Question* q) {
  std::string text;
  if (!ReadWindowFile(job, "question", &text)) return false;
  const size_t eol = text.find('\n');
  if (eol == std::string::npos) return false;
  q->confirm = static_cast<uint32_t>(std::strtoul(text.substr(0, eol).c_str(), nullptr, 10));
  q->text = text.substr(eol + 1);
  while (!q->text.empty() && (q->text.back() == '\n' || q->text.back() == '\r')) q->text.pop_back();
  return q->confirm != 0;
}

enum class Reply { kNone, kGoOn, kCancel };

inline Reply ReadReply(uint32_t job) {
  std::string text;
  if (!ReadWindowFile(job, "answer", &text)) return Reply::kNone;
  if (text.rfind("continue", 0) == 0) return Reply::kGoOn;
  if (text.rfind("cancel", 0) == 0) return Reply::kCancel;
  return Reply::kNone;
}

}  // namespace kv::meter
