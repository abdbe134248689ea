// The preview window's question as files of the root: the window stand-in
// shows no window, so without a script it keeps a picture of each sheet it
// shows and puts the question a window would put (print or cancel) to the
// program that watches the job (kvprint, which writes the progress meter's
// watch file, outside/common/jobwindow.h). See README.md.
//
//   preview/job<ID>-<N>.png       the picture of sheet N, as the window showed it
//   kvprog/job<ID>.preview        written by the window: the number of sheets
//                                 shown on a line, then their pictures, one a line
//   kvprog/job<ID>.previewanswer  written by the watching program: "print" or
//                                 "cancel"
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "outside/common/jobwindow.h"
#include "platform/files/kvpath.h"

namespace kv::preview {

inline std::string PictureFolder() { return kv::RootPath() + "/preview"; }

inline std::string PicturePath(uint32_t job, uint32_t sheet) {
  return PictureFolder() + "/job" + std::to_string(job) + "-" + std::to_string(sheet) + ".png";
}

struct Question {
  uint32_t sheets = 0;
  std::vector<std::string> pictures;
};

inline bool WriteQuestion(uint32_t job, const Question& q) {
  std::string text = std::to_string(q.sheets) + "\n";
  for (const std::string& p : q.pictures) text += p + "\n";
  return kv::jobwindow::WriteWindowFile(job, "preview", text);
}

inline bool ReadQuestion(uint32_t job, Question* q) {
  std::string text;
  if (!kv::jobwindow::ReadWindowFile(job, "preview", &text)) return false;
  size_t eol = text.find('\n');
  if (eol == std::string::npos) return false;
  *q = Question{};
  q->sheets = static_cast<uint32_t>(std::strtoul(text.substr(0, eol).c_str(), nullptr, 10));
  for (size_t at = eol + 1; at < text.size(); at = eol + 1) {
    eol = text.find('\n', at);
    if (eol == std::string::npos) break;
    if (eol > at) q->pictures.push_back(text.substr(at, eol - at));
  }
  return true;
}

enum class Reply { kNone, kPrint, kCancel };

inline bool WriteReply(uint32_t job, bool print) {
  return kv::jobwindow::WriteWindowFile(job, "previewanswer", print ? "print\n" : "cancel\n");
}

inline Reply ReadReply(uint32_t job) {
  std::string text;
  if (!kv::jobwindow::ReadWindowFile(job, "previewanswer", &text)) return Reply::kNone;
  if (text.rfind("print", 0) == 0) return Reply::kPrint;
  if (text.rfind("cancel", 0) == 0) return Reply::kCancel;
  return Reply::kNone;
}

inline void RemoveQuestion(uint32_t job) {
  kv::jobwindow::RemoveWindowFile(job, "preview");
  kv::jobwindow::RemoveWindowFile(job, "previewanswer");
}

}  // namespace kv::preview
