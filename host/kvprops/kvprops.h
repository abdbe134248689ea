// kvprops: opens the document or the printer properties of an installed
// printer as a person would, under a script of user actions, keeps a picture
// of every page and dialog it shows, and stores the document settings that
// the sheet hands back when the person pressed OK.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/common/defaults.h"
#include "platform/user/kvuiscript.h"

namespace kv::props {

struct Options {
  std::string root;                      // KV_ROOT (empty: the environment's)
  std::string printer = kv::host::kDefaultPrinter;  // installed when the root has none
  std::vector<std::string> packageDirs;  // where the printer's files come from
  std::string script;                    // file of user actions ("-": standard input)
  std::string pictures;                  // folder for the PNG pictures (empty: none)
  bool controls = false;                 // list the controls of every page and dialog shown
  bool device = false;                   // the printer properties instead of the document's
  bool install = true;
  bool help = false;
};

// The script: the steps of the sheet and, for each dialog that a step opens,
// the steps done in it (see README.md), with the script's line of each step
// (0 for a step the script did not write, such as a picture).
struct Session {
  kv::ui::Script sheet;
  std::vector<kv::ui::Script> dialogs;
  std::vector<int> sheetLines;                // one a sheet step
  std::vector<std::vector<int>> dialogSteps;  // one a step of each dialog
  std::vector<int> dialogLines;               // the line of each "dialog"
  // For each dialog block, the sheet steps that run before its dialog must
  // have opened: those up to the one that opens it.
  std::vector<size_t> dialogAfter;
};

// The marker steps of a parsed script: calls without a function, turned
// into their work by AddPictures and RunProperties.
inline constexpr int kShotMarker = 0;      // "shot NAME" (the name in the step's text)
inline constexpr int kControlsMarker = 1;  // "controls"

// What the session said, in order: message boxes and their answers, the
// control lists asked for.
struct Said {
  bool list = false;  // a control list (standard output), else a message (standard error)
  std::string text;
};

// What happened.
struct Outcome {
  long answer = 0;                  // the sheet's answer (IDOK, IDCANCEL, TRUE/FALSE, or an error)
  bool stored = false;              // the document settings were stored for the printer
  int failedLine = 0;               // a step that did nothing stopped the session here
  std::string failure;              // and why ("no control 99999 on page 0 ...")
  std::vector<Said> said;
};

// The printer's stored document settings as the sheet starts from them:
// empty when it has none, or when the stored bytes are damaged (then `note`
// says so in words and the sheet starts from the defaults).
std::vector<unsigned char> StoredDevmode(void* printer, std::string* note);

bool ParseArguments(const std::vector<std::string>& args, Options* options, std::string* error);
const char* UsageText();
// Parses the script text; `error` names the line of a mistake.
bool ParseScript(const std::string& text, Session* session, std::string* error);
// Adds the steps that take pictures to the session: one when the sheet and
// each dialog opens, one after every page change and at every "shot"; the
// files made go into `names` as they are written. Without a folder the
// "shot" steps are dropped. With `controls`, a control list is made at the
// same places.
void AddPictures(Session* session, const std::string& folder, std::vector<std::string>* names, bool controls = false);
// Installs the printer (and the common property sheet library) when they
// are missing, then runs the sheet under the session. Every step is checked
// as it runs: a step that finds no control, no page or no dialog, or a
// control that is hidden or disabled, cancels the sheet (nothing is stored)
// and is named in `outcome` (failedLine, failure); the answer is still true.
bool RunProperties(const Options& options, const Session& session, Outcome* outcome, std::string* error);

// The session with its checks: every step of the script watched as it runs
// (see RunProperties). For RunProperties and its tests.
struct Checks;
Session CheckedSession(const Session& session, const std::shared_ptr<Checks>& checks);
std::shared_ptr<Checks> NewChecks();
// What the checks saw, once the sheet has ended.
void EndChecks(Checks& checks, Outcome* outcome);

// The controls of a dialog or property page as a table: id, kind, shown,
// enabled, text.
std::string ControlList(HWND window);

}  // namespace kv::props
