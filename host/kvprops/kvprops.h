// kvprops: opens the document or the printer properties of an installed
// printer as a person would, under a script of user actions, keeps a picture
// of every page and dialog it shows, and stores the document settings that
// the sheet hands back when the person pressed OK.
#pragma once

#include <string>
#include <vector>

#include "platform/user/kvuiscript.h"

namespace kv::props {

struct Options {
  std::string root;                      // KV_ROOT (empty: the environment's)
  std::string printer = "KV InkJet";     // installed when the root has none
  std::vector<std::string> packageDirs;  // where the printer's files come from
  std::string script;                    // file of user actions ("-": standard input)
  std::string pictures;                  // folder for the PNG pictures (empty: none)
  bool device = false;                   // the printer properties instead of the document's
  bool install = true;
  bool help = false;
};

// The script: the steps of the sheet and, for each dialog that a step opens,
// the steps done in it (see README.md).
struct Session {
  kv::ui::Script sheet;
  std::vector<kv::ui::Script> dialogs;
};

// What happened.
struct Outcome {
  long answer = 0;                  // the sheet's answer (IDOK, IDCANCEL, TRUE/FALSE, or an error)
  bool stored = false;              // the document settings were stored for the printer
};

bool ParseArguments(const std::vector<std::string>& args, Options* options, std::string* error);
const char* UsageText();
// Parses the script text; `error` names the line of a mistake.
bool ParseScript(const std::string& text, Session* session, std::string* error);
// Adds the steps that take pictures to the session: one when the sheet and
// each dialog opens, one after every page change and at every "shot"; the
// files made go into `names` as they are written. Without a folder the
// "shot" steps are dropped.
void AddPictures(Session* session, const std::string& folder, std::vector<std::string>* names);
// Installs the printer (and the common property sheet library) when they
// are missing, then runs the sheet under the session.
bool RunProperties(const Options& options, const Session& session, Outcome* outcome, std::string* error);

}  // namespace kv::props
