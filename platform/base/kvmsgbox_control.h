// Test and host-program controls of the message boxes: the recorded boxes,
// scripted answers and the echo to standard error.
//
// System code does not include this header: it is for tests, host
// programs, stand-ins and the platform itself.
#pragma once

#include <string>
#include <vector>
#include <cstddef>

#include "platform/base/kvmsgbox.h"

namespace kv::msgbox {

struct Record {
  std::string caption;  // UTF-8 ("Error" when the caller gave none)
  std::string text;     // UTF-8
  UINT flags = 0;       // the uType argument
  int answer = 0;       // what the call returned
  bool wide = false;    // MessageBoxW
};

// The boxes shown since the last Clear, oldest first (the last 1000 are
// kept), and how many there were in all.
KV_EXPORT std::vector<Record> Records();
KV_EXPORT size_t Count();
KV_EXPORT void Clear();

// Answers to give to the next boxes, in order; once used up, boxes answer
// their default button again. Clear drops the remaining answers.
KV_EXPORT void ScriptAnswers(const std::vector<int>& answers);

// Writes each box to standard error ("caption: text") when on. Off by
// default; host programs switch it on.
KV_EXPORT void SetEcho(bool on);

}  // namespace kv::msgbox
