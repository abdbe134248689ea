// kvprops: the document or printer properties of a printer under a script
// of user actions (see README.md).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>

#include "host/common/lastwords.h"
#include "host/common/mistake.h"
#include "host/common/readfile.h"
#include "host/kvprops/kvprops.h"
#include "platform/files/kvpath.h"

// Runs one scripted session of a printer's property sheet, from the arguments to the exit code.
// The script text is parsed into a Session, AddPictures puts its picture and control-list steps
// into it, and RunProperties carries it out and fills the Outcome reported at the end. Arguments,
// script and picture folder are settled first, so a mistake there exits with 2 before
// RunProperties is called. Exit code 1 means RunProperties returned false, 2 also covers a step
// that stopped the session, and 0 includes a sheet that was cancelled.
int main(int argc, char** argv) {
  kv::host::EndInWordsOnUncaughtException("kvprops");
  kv::props::Options options;
  std::string error;
  if (!kv::props::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fputs(kv::host::MistakeWords("kvprops", error, kv::props::UsageText()).c_str(), stderr);
    return 2;
  }
  if (options.help) {
    std::fputs(kv::props::UsageText(), stdout);
    return 0;
  }
  if (!options.root.empty()) {
    ::setenv("KV_ROOT", options.root.c_str(), 1);
    kv::SetRoot(options.root);
  }
  // Stays empty when no script is named, and is parsed all the same.
  std::string text;
  if (options.script == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else if (!options.script.empty()) {
    std::string readError;
    if (!kv::host::ReadWholeFile(options.script, "a script", &text, &readError)) {
      std::fprintf(stderr, "kvprops: %s\n", readError.c_str());
      return 2;
    }
  }
  kv::props::Session session;
  if (!kv::props::ParseScript(text, &session, &error)) {
    std::fprintf(stderr, "kvprops: %s: %s\n", options.script.c_str(), error.c_str());
    return 2;
  }
  std::vector<std::string> pictures;
  if (!options.pictures.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.pictures, ec);
    if (ec) {
      std::fprintf(stderr, "kvprops: cannot make %s\n", options.pictures.c_str());
      return 2;
    }
  }
  // The names arrive in pictures only while the session runs, so the vector must outlive
  // RunProperties and is read after it.
  kv::props::AddPictures(&session, options.pictures, &pictures, options.controls);
  kv::props::Outcome outcome;
  bool ok = kv::props::RunProperties(options, session, &outcome, &error);
  // Told before ok is looked at, so that what was said also shows when the run failed.
  for (const kv::props::Said& said : outcome.said) {
    // In the order they came, whatever is buffered where.
    if (said.list) std::fputs(("kvprops: " + said.text).c_str(), stdout);
    else std::fprintf(stderr, "kvprops: %s\n", said.text.c_str());
    std::fflush(said.list ? stdout : stderr);
  }
  for (const std::string& p : pictures) std::fprintf(stderr, "kvprops: picture %s\n", p.c_str());
  if (!ok) {
    std::fprintf(stderr, "kvprops: %s\n", error.c_str());
    return 1;
  }
  if (outcome.failedLine) {
    const std::string script = options.script.empty() ? "the script" : options.script == "-" ? "standard input" : options.script;
    std::fprintf(stderr, "kvprops: %s: line %d: %s\nkvprops: the session stopped there: the sheet was cancelled, nothing is stored\n",
                 script.c_str(), outcome.failedLine, outcome.failure.c_str());
    return 2;
  }
  if (options.device) {
    std::fprintf(stderr, "kvprops: the printer properties answered %s\n", outcome.answer ? "TRUE" : "FALSE");
    return 0;
  }
  std::fprintf(stderr, "kvprops: %s\n",
               outcome.stored ? "OK: the settings are stored for the next document"
                              : "cancelled: the stored settings are unchanged");
  return 0;
}
