// The command line and the script of kvprops, and the run of a sheet through
// the printer's own printer-interface library.
#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "host/kvprint/kvprint.h"
#include "host/kvprops/kvprops.h"
#include "platform/files/kvpath.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/user/kvrender.h"
#include "contracts/kvuientry.h"

namespace kv::props {
namespace {

// Turns a command line and a text script into a session of scripted user actions, then plays it on
// the property sheet shown by the printer's own library. ParseArguments fills Options, ParseScript
// fills a Session, AddPictures may then rewrite its steps, and RunProperties plays it and reports
// through Outcome. A Session holds steps and their script line numbers in parallel vectors, and
// dialogAfter ties each dialog block to a count of sheet steps. Code that adds or drops steps has
// to keep the three in agreement.
constexpr size_t kOpensInTheNextStep = ~size_t{0};

// Takes decimal digits alone, at most nine of them, so the largest value, 999999999, fits an int
// and atoi cannot overflow. A sign, a blank or an empty string gives false and leaves *out as it
// was.
bool Number(const std::string& s, int* out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *out = std::atoi(s.c_str());
  return true;
}

// A line split into words; the rest of the line after `keep` words stays
// whole (the text of "type").
std::vector<std::string> Words(const std::string& line, size_t keep) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    // At most keep + 1 entries come back. With keep 2, "type 2602 My settings  " gives "type",
    // "2602" and "My settings": blanks inside the last entry stay, those at its end go.
    if (out.size() == keep) {
      size_t end = line.find_last_not_of(" \t\r");
      out.push_back(line.substr(i, end + 1 - i));
      break;
    }
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The printer handle and the name of its printer-interface library.
struct Printer {
  HANDLE handle = nullptr;
  std::string library;
  // Closes the handle on every return path of the caller, also when OpenInstalled fails after
  // opening it. Pass this struct by pointer, since a copy would close the same handle twice.
  ~Printer() {
    if (handle) ClosePrinter(handle);
  }
};

bool OpenInstalled(const std::string& name, Printer* p, std::string* error) {
  std::u16string wname = Wide(name);
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  // Full access is tried first because storing settings needs more than the right to print. The
  // second try asks for default rights, so a user without full access can still get the sheet; the
  // error words are those of this second try.
  if (!OpenPrinterW(reinterpret_cast<LPWSTR>(wname.data()), &p->handle, &defaults) &&
      !OpenPrinterW(reinterpret_cast<LPWSTR>(wname.data()), &p->handle, nullptr)) {
    *error = "cannot open printer \"" + name + "\": " + kv::host::ErrorWords(GetLastError());
    return false;
  }
  DWORD needed = 0;
  // This call only asks for the size, so its failure is expected and its result ignored. If needed
  // stays 0, the buffer still gets one byte and the second call decides between success and
  // failure.
  GetPrinterDriverW(p->handle, nullptr, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed ? needed : 1);
  if (!GetPrinterDriverW(p->handle, nullptr, 2, buf.data(), needed, &needed)) {
    *error = "cannot read the driver of \"" + name + "\"";
    return false;
  }
  const auto* d = reinterpret_cast<const DRIVER_INFO_2W*>(buf.data());
  // pConfigFile points into buf, which ends with this function, so the name is copied out. It is
  // narrowed character by character because LoadLibraryA takes a narrow string.
  for (const WCHAR* c = d->pConfigFile; c && *c; ++c) p->library.push_back(static_cast<char>(*c));
  if (p->library.empty()) {
    *error = "the driver of \"" + name + "\" names no printer-interface library";
    return false;
  }
  return true;
}

bool StoreDevmode(HANDLE printer, DEVMODEW* devmode, std::string* error) {
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed ? needed : 1);
  if (!GetPrinterW(printer, 2, buf.data(), needed, &needed)) {
    *error = "cannot read the printer to store its settings";
    return false;
  }
  const auto* cur = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
  // The record starts zeroed and carries the new settings; the attributes and the priority are
  // taken from the record just read so that they go back unchanged. cur points into buf, so buf
  // has to outlive these reads.
  PRINTER_INFO_2W info{};
  info.pDevMode = devmode;
  info.Attributes = cur->Attributes;
  info.Priority = cur->Priority;
  if (!SetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(&info), 0)) {
    *error = "cannot store the settings: " + kv::host::ErrorWords(GetLastError());
    return false;
  }
  return true;
}

// The common property sheet library the sheets run in.
bool EnsureSheetLibrary(const Options& options, std::string* error) {
  // Loaded by its usual file name.
  const std::filesystem::path to = kv::MapPath("C:\\Windows\\System32\\compstui.dll");
  // A copy already in place is kept as it is, without comparing it with the one in the package
  // folders.
  if (std::filesystem::exists(to)) return true;
  // The folders given by the user are searched first, in their order, and the built-in module
  // folder last.
  std::vector<std::string> dirs = options.packageDirs;
#ifdef KV_MODULE_DIR
  dirs.push_back(KV_MODULE_DIR);
#endif
  for (const std::string& dir : dirs) {
    std::filesystem::path from = std::filesystem::path(dir) / "compstui.so";
    if (!std::filesystem::exists(from)) continue;
    std::error_code ec;
    std::filesystem::create_directories(to.parent_path(), ec);
    // The result of create_directories is not looked at: if the folder could not be made, this
    // copy fails too and sets ec. A failed copy moves on to the next folder instead of ending the
    // search.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) return true;
  }
  *error = "the common property sheet library (compstui.so) is not installed and was not found";
  return false;
}

}  // namespace

// The printer's stored document settings (empty when it has none, or when
// the stored bytes are damaged: then `note` says so and the sheet starts
// from the defaults).
std::vector<BYTE> StoredDevmode(HANDLE printer, std::string* note) {
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed ? needed : 1);
  // A failed read also gives an empty result, but leaves the note untouched; words are written
  // only when the printer was read and has no settings to hand out.
  if (!GetPrinterW(printer, 2, buf.data(), needed, &needed)) return {};
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
  if (!info->pDevMode) {
    *note = kv::spl::StoredDevmodeWords(printer);
    return {};
  }
  // The spooler hands out only bytes that match their header; they must lie
  // inside what it packed all the same.
  const BYTE* dm = reinterpret_cast<const BYTE*>(info->pDevMode);
  // The subtraction is done on an unsigned size, so a pointer before the buffer becomes a huge
  // offset and the next test refuses it. That test also makes sure that everything before
  // dmFields, which includes dmSize and dmDriverExtra, can be read.
  const size_t offset = static_cast<size_t>(dm - buf.data());
  if (offset > buf.size() || buf.size() - offset < offsetof(DEVMODEW, dmFields)) return {};
  // Both fields are 16 bits wide and are added as size_t, so the sum cannot wrap. With 400 bytes
  // in the buffer and an offset of 100, a header claiming 220 + 100 bytes is refused, as 320 is
  // more than the 300 left.
  const size_t size = size_t{info->pDevMode->dmSize} + info->pDevMode->dmDriverExtra;
  if (size > buf.size() - offset) return {};
  return std::vector<BYTE>(dm, dm + size);
}

const char* UsageText() {
  return "usage: kvprops [options] [SCRIPT]\n"
         "  SCRIPT               file of user actions (\"-\": standard input; none: open and cancel)\n"
         "  --device             the printer properties instead of the document properties\n"
         "  --pictures DIR       a PNG picture of every page and dialog shown, into DIR\n"
         "  --controls           list the controls (id, kind, shown, enabled, text) of every page\n"
         "                       and dialog shown, on standard output (a script's \"controls\" lists\n"
         "                       those of the page or dialog on screen at that step)\n"
         "  --root DIR           the system's root folder (default $KV_ROOT)\n"
         "  --printer NAME       printer (default \"KV InkJet\")\n"
         "  --from DIR           printer package folder (repeatable) for the installation\n"
         "  --no-install         fail when the printer is missing instead of installing it\n"
         "  --help               this text\n"
         "Exit status: 0 the sheet ran (OK or Cancel), 1 the printer, the library or the sheet failed,\n"
         "2 a bad command line or a script step that did nothing (its line is named).\n";
}

bool ParseArguments(const std::vector<std::string>& args, Options* options, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* out) {
      // The next argument is taken whatever it looks like: "--printer --device" names a printer
      // "--device". Moving i on keeps the main loop from reading the value as an option of its
      // own.
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    if (a == "--device") options->device = true;
    else if (a == "--controls") options->controls = true;
    else if (a == "--no-install") options->install = false;
    else if (a == "--help" || a == "-h") options->help = true;
    else if (a == "--pictures") { if (!value(&options->pictures)) return false; }
    else if (a == "--root") {
      if (!value(&options->root)) return false;
      if (options->root.empty()) {
        *error = "bad value for --root: \"\" (a folder)";
        return false;
      }
    }
    else if (a == "--printer") { if (!value(&options->printer)) return false; }
    else if (a == "--from") {
      std::string d;
      if (!value(&d)) return false;
      // Each --from adds a folder, while a repeated --printer, --root or --pictures replaces the
      // earlier value.
      options->packageDirs.push_back(d);
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      *error = "unknown option " + a;
      return false;
    } else if (options->script.empty()) {
      // A lone "-" also lands here, because the option test above lets it through as a script
      // name.
      options->script = a;
    } else {
      *error = "more than one script";
      return false;
    }
  }
  return true;
}

// Reads the script in one pass, with `current` and `lines` switched together between the sheet and
// the open dialog block. On false the session is only partly filled and the error names the
// offending line, except for a block left open at the end of the text.
bool ParseScript(const std::string& text, Session* session, std::string* error) {
  using namespace kv::ui;
  *session = Session{};
  // The template number -1 marks the sheet itself; dialog blocks are required to have a number
  // above 0, so the two cannot be confused.
  session->sheet = Script{-1, {}};
  Script* current = &session->sheet;
  std::vector<int>* lines = &session->sheetLines;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    size_t hash = line.find('#');
    // Without a '#', find gives npos and substr takes the whole line. The cut comes before the
    // words are split, so "type 2602 A#1" types just "A".
    std::string body = line.substr(0, hash);
    std::vector<std::string> w = Words(body, 2);
    if (w.empty()) continue;
    const std::string& k = w[0];
    auto fail = [&](const std::string& what) {
      *error = "line " + std::to_string(lineNo) + ": " + what;
      return false;
    };
    int id = 0, n = 0;
    bool hasId = w.size() >= 2 && Number(w[1], &id);
    if (k == "dialog") {
      // Refusing nested blocks also protects `current` and `lines`: they point into vectors that
      // grow here, and a push_back may move the elements. Growth happens only while both point at
      // the sheet.
      if (current != &session->sheet) return fail("\"dialog\" inside a dialog (close it with \"end\")");
      if (!hasId || id <= 0) return fail("\"dialog\" needs a template number");
      session->dialogs.push_back(Script{id, {}});
      session->dialogSteps.emplace_back();
      session->dialogLines.push_back(lineNo);
      // Its dialog opens in the sheet step before the block, or, at the
      // start of the script, in the first one after it.
      session->dialogAfter.push_back(session->sheet.steps.empty() ? kOpensInTheNextStep : session->sheet.steps.size());
      current = &session->dialogs.back();
      lines = &session->dialogSteps.back();
      continue;
    } else if (k == "end") {
      if (current == &session->sheet) return fail("\"end\" without \"dialog\"");
      current = &session->sheet;
      lines = &session->sheetLines;
      continue;
    } else if (k == "click" && hasId && w.size() == 2) {
      current->steps.push_back(Click(id));
    } else if ((k == "select" || k == "doubleclick") && hasId && w.size() == 3 && Number(w[2], &n)) {
      current->steps.push_back(k == "select" ? Select(id, n) : DoubleClick(id, n));
    } else if (k == "type" && hasId) {
      // With no third word the step types an empty text, so "type 2602" is a valid line.
      current->steps.push_back(Type(id, w.size() == 3 ? w[2] : ""));
    } else if (k == "scroll" && hasId && w.size() == 3 && (w[2] == "up" || w[2] == "down")) {
      current->steps.push_back(Scroll(id, w[2] == "up"));
    } else if (k == "enter" && w.size() == 1) {
      current->steps.push_back(Enter());
    } else if (k == "escape" && w.size() == 1) {
      current->steps.push_back(Escape());
    } else if (current == &session->sheet && k == "page" && hasId && w.size() == 2) {
      current->steps.push_back(Page(id));
    } else if (current == &session->sheet && w.size() == 1 &&
               (k == "apply" || k == "ok" || k == "cancel" || k == "help")) {
      current->steps.push_back(k == "apply" ? Apply() : k == "ok" ? Ok() : k == "cancel" ? Cancel() : Help());
    } else if (k == "shot" && w.size() == 2) {
      // Kept as a marker; AddPictures turns it into a picture.
      Step s = Call(nullptr);
      // The step has no function yet; its text holds the picture's name and its index the marker
      // value by which AddPictures recognizes it.
      s.text = w[1];
      s.index = kShotMarker;
      current->steps.push_back(s);
    } else if (k == "controls" && w.size() == 1) {
      Step s = Call(nullptr);
      s.index = kControlsMarker;
      current->steps.push_back(s);
    } else {
      // Known words in the wrong place or with the wrong number of arguments end here as well,
      // such as "ok" inside a dialog block or "click" without a number.
      return fail("cannot read \"" + body + "\"");
    }
    // Reached only by branches that added exactly one step, as "dialog" and "end" continue
    // earlier. This keeps the line list as long as the step list.
    lines->push_back(lineNo);
    // A block written before the first sheet step waits with the marker value, and is given the
    // count 1 once that step is added. "dialog 2600, end, click 5" and "click 5, dialog 2600, end"
    // therefore both store 1.
    if (current == &session->sheet)
      for (size_t& after : session->dialogAfter)
        if (after == kOpensInTheNextStep) after = session->sheet.steps.size();
  }
  // A marker is still here only when the script has no sheet step at all, and it then becomes 0.
  for (size_t& after : session->dialogAfter)
    if (after == kOpensInTheNextStep) after = session->sheet.steps.size();
  if (current != &session->sheet) {
    *error = "a \"dialog\" block is not closed with \"end\"";
    return false;
  }
  return true;
}

// Puts picture and control list steps into a parsed session, before it is run. The new steps keep
// the raw `names` pointer and write to it while the sheet is on screen, so that vector must
// outlive the run.
void AddPictures(Session* session, const std::string& folder, std::vector<std::string>* names, bool controls) {
  using namespace kv::ui;
  // Shared by the picture steps of the sheet and of the dialogs, and raised when a step runs. The
  // file numbers thus follow the order in which things were shown, not their order in the script.
  auto counter = std::make_shared<int>(0);
  // The picture of the sheet (from one of its pages) or of a dialog.
  auto shot = [folder, names, counter](const std::string& what) {
    return Call([folder, names, counter, what](HWND w) {
      // A step may be handed a page, which is a child window. The climb stops at the first window
      // without WS_CHILD, so the picture shows the whole sheet or dialog.
      HWND top = w;
      while (top && (GetWindowLongA(top, GWL_STYLE) & WS_CHILD)) top = GetParent(top);
      char number[16];
      // Numbers are padded to two digits so that files sort by name: 7 gives "07". A number is
      // used up even if its picture cannot be made, which leaves a gap.
      std::snprintf(number, sizeof number, "%02d", ++*counter);
      std::string file = folder + "/" + number + "-" + what + ".png";
      if (top && RenderWindowPng(top, file)) names->push_back(file);
    });
  };
  auto list = [] {
    Step s = Call(nullptr);
    s.index = kControlsMarker;
    return s;
  };
  // The picture and the control list of what opened, as asked for.
  auto opened = [&](std::vector<Step>* steps, std::vector<int>* lines, const std::string& what) {
    if (!folder.empty()) {
      steps->push_back(shot(what));
      lines->push_back(0);
    }
    if (controls) {
      steps->push_back(list());
      lines->push_back(0);
    }
  };
  auto fill = [&](Script& s, std::vector<int>& lines, const std::string& first, std::vector<size_t>* after) {
    std::vector<Step> steps;
    std::vector<int> stepLines;
    // Maps each old step position to its new one. The extra last entry serves blocks that follow
    // the final step, whose count equals the old number of steps.
    std::vector<size_t> moved(s.steps.size() + 1);
    opened(&steps, &stepLines, first);
    for (size_t i = 0; i < s.steps.size(); ++i) {
      moved[i] = steps.size();
      Step& step = s.steps[i];
      const int line = i < lines.size() ? lines[i] : 0;
      if (step.kind == Step::kCall && !step.fn && step.index == kShotMarker) {
        if (!folder.empty()) {
          steps.push_back(shot(step.text));
          stepLines.push_back(line);
        }
        // Without a picture folder the marker is dropped, and its entry in `moved` then points at
        // whatever step comes next.
        continue;
      }
      steps.push_back(step);
      stepLines.push_back(line);
      if (step.kind == Step::kPage) opened(&steps, &stepLines, "page" + std::to_string(step.index));
    }
    // For "page 1, shot paper, page 3, ok" with pictures and no control lists, `moved` becomes 1,
    // 3, 4, 6, 7: the opening picture shifts everything by one and each page step adds another.
    moved[s.steps.size()] = steps.size();
    // The dialog blocks follow the same sheet steps as before.
    if (after)
      for (size_t& a : *after) a = moved[std::min(a, s.steps.size())];
    // This has to come after the remapping above, which still needs the old number of steps.
    s.steps = std::move(steps);
    lines = std::move(stepLines);
  };
  session->sheetLines.resize(session->sheet.steps.size());
  fill(session->sheet, session->sheetLines, "page0", &session->dialogAfter);
  // Gives each dialog a line list before the loop indexes them, also in a session that came
  // without any.
  session->dialogSteps.resize(session->dialogs.size());
  for (size_t i = 0; i < session->dialogs.size(); ++i)
    fill(session->dialogs[i], session->dialogSteps[i], "dialog" + std::to_string(session->dialogs[i].templateId),
         nullptr);
}

// Makes sure of the printer and the sheet library, opens the printer, and shows its sheet with the
// session's scripts queued. True means the sheet ran, even if it was cancelled; the answer and
// whether anything was stored are in the outcome.
bool RunProperties(const Options& options, const Session& session, Outcome* outcome, std::string* error) {
  *outcome = Outcome{};
  kv::print::Options po;
  po.printer = options.printer;
  po.packageDirs = options.packageDirs;
  po.install = options.install;
  if (!kv::print::EnsurePrinter(po, error, false) || !EnsureSheetLibrary(options, error)) return false;
  Printer printer;
  if (!OpenInstalled(options.printer, &printer, error)) return false;
  // The sheet says only "install again" of a damaged model file: which one,
  // and how, come first.
  const std::string model = kv::print::ModelFileProblem(printer.handle, options.printer);
  HMODULE library = LoadLibraryA(printer.library.c_str());
  if (!library) {
    *error = "cannot load the printer-interface library " + printer.library;
    return false;
  }
  // Clears what an earlier run may have left, so that only this session's scripts are queued.
  kv::ui::ClearScripts();
  std::shared_ptr<Checks> checks = NewChecks();
  const Session checked = CheckedSession(session, checks);
  for (const kv::ui::Script& d : checked.dialogs) kv::ui::PushScript(d);
  kv::ui::PushScript(checked.sheet);
  // From here on a failure sets ok instead of returning, so that the scripts are cleared and the
  // library is freed on every path.
  bool ok = true;
  std::string note;  // words about damaged stored settings
  if (options.device) {
    auto props = reinterpret_cast<PFN_PrinterProperties>(GetProcAddress(library, "PrinterProperties"));
    if (!props) {
      *error = "the library has no PrinterProperties";
      ok = false;
    } else {
      outcome->answer = props(nullptr, printer.handle);
    }
  } else {
    auto props = reinterpret_cast<PFN_DrvDocumentProperties>(GetProcAddress(library, "DrvDocumentProperties"));
    std::vector<BYTE> in = StoredDevmode(printer.handle, &note);
    // With no output buffer and mode 0 the call shows nothing and returns the bytes needed for the
    // settings, private part included. A missing entry point gives -1 and so shares the error
    // below.
    LONG size = props ? props(nullptr, printer.handle, nullptr, nullptr, nullptr, 0) : -1;
    if (size <= 0) {
      *error = "the library gives no document settings";
      ok = false;
    } else {
      std::vector<BYTE> out(static_cast<size_t>(size));
      std::u16string wname = Wide(options.printer);
      // DM_IN_PROMPT shows the sheet and DM_OUT_BUFFER asks for the resulting settings.
      // DM_IN_BUFFER is added only when there are stored settings to start from.
      DWORD mode = DM_IN_PROMPT | DM_OUT_BUFFER | (in.empty() ? 0 : DM_IN_BUFFER);
      outcome->answer = props(nullptr, printer.handle, reinterpret_cast<LPWSTR>(wname.data()),
                              reinterpret_cast<DEVMODEW*>(out.data()),
                              in.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(in.data()), mode);
      // Has to come before the test below, which reads failedLine to decide whether the settings
      // may be stored.
      EndChecks(*checks, outcome);
      // A session that a step stopped stores nothing.
      if (outcome->answer == IDOK && !outcome->failedLine) {
        ok = StoreDevmode(printer.handle, reinterpret_cast<DEVMODEW*>(out.data()), error);
        outcome->stored = ok;
      } else if (outcome->answer < 0) {
        *error = "the document properties could not be shown (" + std::to_string(outcome->answer) + ")";
        ok = false;
      }
    }
  }
  kv::ui::ClearScripts();
  EndChecks(*checks, outcome);
  // Both lines are put at the front, the model's last, so the order is model file, stored
  // settings, then what the session itself reported.
  if (!note.empty()) outcome->said.insert(outcome->said.begin(), Said{false, note});
  if (!model.empty()) outcome->said.insert(outcome->said.begin(), Said{false, model});
  FreeLibrary(library);
  return ok;
}

}  // namespace kv::props
