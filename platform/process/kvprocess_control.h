// The platform's own controls of processes: the command-line rules, the
// command line a host program reports, and the recording test mode of
// program starts.
//
// System code does not include this header: it is for tests, host
// programs, stand-ins and the platform itself.
#pragma once

#include <string>
#include <vector>

#include "platform/process/kvprocess.h"

namespace kv {

// Splits a command line the way the original system's command-line parser
// does: the program name ends at the first blank or tab, or at the closing
// quote when it begins with one (backslashes there are plain characters).
// In the arguments, blanks and tabs outside quotes separate; a quote
// toggles quoting; 2n backslashes before a quote give n backslashes and the
// quote acts; 2n+1 give n backslashes and a literal quote; backslashes not
// before a quote are literal; inside quotes, two quotes give one literal
// quote. Leading blanks before the program name are skipped.
KV_EXPORT std::vector<std::string> SplitCommandLine(const char* commandLine);

// Joins arguments into a command line that SplitCommandLine splits back
// into the same vector (quoting where needed).
KV_EXPORT std::string JoinCommandLine(const std::vector<std::string>& args);

// Sets what GetCommandLineA returns (for host programs).
KV_EXPORT void SetCommandLine(const std::string& commandLine);

// One program start, as recorded in test mode.
struct LaunchRecord {
  std::string function;       // "WinExec", "CreateProcessA", "ShellExecuteA"
  std::string commandLine;    // the command line as given (ShellExecuteA: as built)
  std::string program;        // the program's Windows path
  std::string nativeProgram;  // the native file that would be started
  std::vector<std::string> argv;
  std::string currentDirectory;  // Windows path, empty for ours
  DWORD startupFlags = 0;        // STARTUPINFO dwFlags (STARTF_USESHOWWINDOW for WinExec and ShellExecuteA)
  WORD showWindow = 0;           // SW_ value
};

// Test mode: when on, WinExec and CreateProcessA record each start instead
// of starting anything, whether the program exists or not, and report
// success (CreateProcessA: process and thread handles that are already
// signalled, exit code 0). ShellExecuteA still looks at the file to decide
// what it would do, and records the start of a program. Off by default;
// process-wide.
KV_EXPORT void SetLaunchRecording(bool on);
KV_EXPORT std::vector<LaunchRecord> RecordedLaunches();
KV_EXPORT void ClearRecordedLaunches();

}  // namespace kv
