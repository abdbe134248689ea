// No host program ends on an uncaught exception with an abort: whatever
// thread one reaches the top of, the program says what it was, in words,
// and ends with exit status 1 after `beforeExit` (which may cancel what is
// under way; it must not throw).
#pragma once

namespace kv::host {

void EndInWordsOnUncaughtException(const char* program, void (*beforeExit)() = nullptr);

}  // namespace kv::host
