// The checks of a kvprops session: every step of the script is watched as
// it runs. A step that finds no control, a control that is hidden or
// disabled, a page that does not show or a dialog that does not open stops
// the session at its line: the sheet is cancelled as a person would cancel
// it, with its Cancel button. The message boxes shown on the way, and the
// control lists asked for, are kept in order.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "host/kvprops/kvprops.h"
#include "platform/base/kvmsgbox_control.h"

namespace kv::props {

struct Checks {
  bool failed = false;
  int failedLine = 0;
  std::string failure;
  int line = 0;           // the line of the step that runs (0: the sheet opening)
  size_t boxesSeen = 0;   // message boxes told so far
  std::vector<Said> said;
  std::vector<bool> opened;        // each dialog block's dialog has opened
  std::map<HWND, int> pageIndex;   // the pages shown, by window
  HWND before = nullptr;           // the page shown before a "page" step
  bool ended = false;
  bool shown = false;              // the sheet showed its first page
  size_t begun = 0;                // sheet steps begun (all, once the script ran out)
  std::vector<int> sheetLines;     // the script's line of each sheet step
};

std::shared_ptr<Checks> NewChecks() {
  auto c = std::make_shared<Checks>();
  c->boxesSeen = kv::msgbox::Count();
  return c;
}

namespace {

using kv::ui::Step;

std::string AnswerWords(int answer) {
  switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    case IDTRYAGAIN: return "Try again";
    case IDCONTINUE: return "Continue";
    default: return std::to_string(answer);
  }
}

std::string Where(const Checks& c) { return c.line ? "line " + std::to_string(c.line) : "when the sheet opened"; }

// The message boxes shown since the last look, with the step that showed them.
void TellBoxes(Checks& c) {
  const size_t count = kv::msgbox::Count();
  if (count <= c.boxesSeen) return;
  const std::vector<kv::msgbox::Record> records = kv::msgbox::Records();
  const size_t fresh = std::min(count - c.boxesSeen, records.size());
  for (size_t i = records.size() - fresh; i < records.size(); ++i) {
    const kv::msgbox::Record& r = records[i];
    c.said.push_back({false, Where(c) + ": message box \"" + r.caption + "\": \"" + r.text + "\", answered " +
                                 AnswerWords(r.answer)});
  }
  c.boxesSeen = count;
}

bool IsPage(HWND w) { return (GetWindowLongA(w, GWL_STYLE) & WS_CHILD) != 0; }

std::string WindowText(HWND w) {
  char text[512] = {};
  GetWindowTextA(w, text, sizeof text);
  return text;
}

std::string WhatIsShown(const Checks& c, HWND target) {
  if (!IsPage(target))
    return "dialog " + std::to_string(kv::ui::DialogTemplateId(target)) + " \"" + WindowText(target) + "\"";
  auto it = c.pageIndex.find(target);
  return (it == c.pageIndex.end() ? std::string("the page") : "page " + std::to_string(it->second)) + " \"" +
         WindowText(target) + "\"";
}

// Stops the session: the sheet is cancelled with its button when the step
// ran on a page; a dialog is left to its script, whose steps do nothing
// from now on and which is cancelled when they run out, and the sheet is
// cancelled when the step that opened the dialog returns.
void CancelSheet(HWND page) {
  HWND sheet = page && IsPage(page) ? GetParent(page) : nullptr;
  if (sheet) kv::ui::RunStep(sheet, kv::ui::Click(IDCANCEL));
}

void Fail(Checks& c, HWND target, const std::string& why) {
  if (c.failed) return;
  c.failed = true;
  c.failedLine = c.line;
  c.failure = why;
  if (target && IsPage(target)) CancelSheet(target);
}

std::string StepWords(const Step& s) {
  switch (s.kind) {
    case Step::kClick: return "click " + std::to_string(s.id);
    case Step::kSelect: return "select " + std::to_string(s.id) + " " + std::to_string(s.index);
    case Step::kDoubleClick: return "doubleclick " + std::to_string(s.id) + " " + std::to_string(s.index);
    case Step::kType: return "type " + std::to_string(s.id);
    case Step::kScroll: return "scroll " + std::to_string(s.id) + (s.index ? " up" : " down");
    default: return "the step";
  }
}

bool NeedsControl(const Step& s) {
  return s.kind == Step::kClick || s.kind == Step::kSelect || s.kind == Step::kDoubleClick ||
         s.kind == Step::kType || s.kind == Step::kScroll;
}

// A step on a control: the control must be there, shown and enabled, and
// the step must take.
Step CheckedControlStep(const Step& step, int line, const std::shared_ptr<Checks>& checks) {
  return kv::ui::Call([step, line, checks](HWND target) {
    Checks& c = *checks;
    if (c.failed) return;
    c.line = line;
    const std::string what = "\"" + StepWords(step) + "\"";
    HWND control = GetDlgItem(target, step.id);
    if (!control) {
      Fail(c, target, what + ": there is no control " + std::to_string(step.id) + " on " + WhatIsShown(c, target) +
                          " (\"controls\" lists them)");
      return;
    }
    if (!IsWindowVisible(control)) {
      Fail(c, target, what + ": control " + std::to_string(step.id) + " is hidden on " + WhatIsShown(c, target));
      return;
    }
    if (!IsWindowEnabled(control)) {
      Fail(c, target, what + ": control " + std::to_string(step.id) + " is disabled on " + WhatIsShown(c, target));
      return;
    }
    const bool took = kv::ui::RunStep(target, step);
    TellBoxes(c);
    if (!took) {
      Fail(c, target, what + ": control " + std::to_string(step.id) + " did not take it" +
                          (step.kind == Step::kSelect || step.kind == Step::kDoubleClick
                               ? " (it has no item " + std::to_string(step.index) + "?)"
                               : ""));
      return;
    }
    // A dialog that the step opened may have stopped the session.
    if (c.failed && IsWindow(target)) CancelSheet(target);
  });
}

// The dialogs due to have opened before sheet step `sheetStep` (at the end
// of the sheet's steps: all of them).
void CheckDialogs(Checks& c, HWND target, const Session& s, size_t sheetStep, bool atEnd) {
  for (size_t i = 0; i < s.dialogs.size() && !c.failed; ++i) {
    const bool due = atEnd || (i < s.dialogAfter.size() && s.dialogAfter[i] == sheetStep);
    if (!due || c.opened[i]) continue;
    c.line = i < s.dialogLines.size() ? s.dialogLines[i] : 0;
    Fail(c, target, "dialog " + std::to_string(s.dialogs[i].templateId) +
                        " did not open (a \"dialog\" block follows the step that opens its dialog)");
  }
}

}  // namespace

std::string ControlList(HWND window) {
  struct Row {
    int id;
    std::string kind, text;
    bool shown, enabled;
  };
  std::vector<Row> rows;
  struct Ctx {
    HWND parent;
    std::vector<Row>* rows;
  } ctx{window, &rows};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM lp) -> BOOL {
        auto* x = reinterpret_cast<Ctx*>(lp);
        if (GetParent(child) != x->parent) return TRUE;
        char cls[64] = {};
        GetClassNameA(child, cls, sizeof cls);
        std::string kind = cls;
        for (char& ch : kind) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const LONG style = GetWindowLongA(child, GWL_STYLE);
        std::string text = WindowText(child);
        if (kind == "button") {
          const LONG type = style & 0xF;
          if (type == BS_GROUPBOX) kind = "group";
          else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) kind = "radio";
          else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE)
            kind = "checkbox";
          if (kind == "radio" || kind == "checkbox")
            kind += SendMessageA(child, BM_GETCHECK, 0, 0) == BST_CHECKED ? " (on)" : " (off)";
        } else if (kind == "combobox" || kind == "listbox") {
          const bool combo = kind == "combobox";
          const LRESULT count = SendMessageA(child, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
          const LRESULT sel = SendMessageA(child, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
          if (sel >= 0 && sel < count) {
            char item[512] = {};
            const LRESULT length = SendMessageA(child, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, sel, 0);
            if (length >= 0 && length < static_cast<LRESULT>(sizeof item))
              SendMessageA(child, combo ? CB_GETLBTEXT : LB_GETTEXT, sel, reinterpret_cast<LPARAM>(item));
            text = item;
          }
          kind += " (item " + (sel >= 0 ? std::to_string(sel) : std::string("none")) + " of " +
                  std::to_string(count > 0 ? count : 0) + ")";
        }
        x->rows->push_back({GetDlgCtrlID(child), kind, text, IsWindowVisible(child) != 0,
                            IsWindowEnabled(child) != 0});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
  std::string out = "     ID  KIND                          SHOWN  ENABLED  TEXT\n";
  for (const Row& r : rows) {
    char line[160];
    std::snprintf(line, sizeof line, "  %5d  %-28s  %-5s  %-7s  ", r.id, r.kind.c_str(), r.shown ? "yes" : "no",
                  r.enabled ? "yes" : "no");
    out += line + ("\"" + r.text + "\"\n");
  }
  return out;
}

Session CheckedSession(const Session& s, const std::shared_ptr<Checks>& checks) {
  using kv::ui::Call;
  checks->opened.assign(s.dialogs.size(), false);
  Session out = s;
  auto shared = std::make_shared<Session>(s);
  auto lineOf = [](const std::vector<int>& lines, size_t i) { return i < lines.size() ? lines[i] : 0; };
  // The work of a step, checked: control steps, control lists, and calls
  // that do nothing once the session has stopped.
  auto checked = [&](const Step& step, int line) -> Step {
    if (NeedsControl(step)) return CheckedControlStep(step, line, checks);
    if (step.kind == Step::kCall && !step.fn && step.index == kControlsMarker)
      return Call([line, checks](HWND target) {
        Checks& c = *checks;
        if (c.failed) return;
        if (line) c.line = line;
        c.said.push_back({true, Where(c) + ": the controls of " + WhatIsShown(c, target) + ":\n" + ControlList(target)});
      });
    if (step.kind == Step::kCall && step.fn)
      return Call([fn = step.fn, checks](HWND target) {
        if (!checks->failed) fn(target);
      });
    return step;
  };
  // The sheet: before each step the line it stands on, the message boxes
  // of the step before, the dialogs due and the page shown; after a page
  // step, the page it showed.
  out.sheet.steps.clear();
  out.sheetLines.clear();
  checks->sheetLines = s.sheetLines;
  checks->sheetLines.resize(s.sheet.steps.size(), 0);
  out.sheet.steps.push_back(Call([checks](HWND page) {
    checks->pageIndex.emplace(page, 0);
    checks->shown = true;
  }));
  for (size_t i = 0; i <= s.sheet.steps.size(); ++i) {
    const bool atEnd = i == s.sheet.steps.size();
    const int line = atEnd ? 0 : lineOf(s.sheetLines, i);
    out.sheet.steps.push_back(Call([checks, shared, i, atEnd, line](HWND page) {
      Checks& c = *checks;
      TellBoxes(c);
      CheckDialogs(c, page, *shared, i, atEnd);
      if (c.failed) {
        CancelSheet(page);
        return;
      }
      if (line) c.line = line;
      c.before = page;
      c.begun = i + 1;
    }));
    if (atEnd) break;
    const Step& step = s.sheet.steps[i];
    out.sheet.steps.push_back(checked(step, line));
    if (step.kind == Step::kPage)
      out.sheet.steps.push_back(Call([checks, line, index = step.index](HWND page) {
        Checks& c = *checks;
        if (c.failed) return;
        c.line = line;
        auto known = c.pageIndex.find(page);
        if (page == c.before && (known == c.pageIndex.end() || known->second != index)) {
          Fail(c, page, "\"page " + std::to_string(index) + "\": the sheet did not show page " +
                            std::to_string(index) + " (it has no such page, or " + WhatIsShown(c, page) +
                            " kept the person on it)");
          return;
        }
        c.pageIndex[page] = index;
      }));
  }
  // The dialogs: the first step says the dialog opened.
  for (size_t d = 0; d < s.dialogs.size(); ++d) {
    kv::ui::Script& script = out.dialogs[d];
    script.steps.clear();
    script.steps.push_back(Call([checks, d](HWND) { checks->opened[d] = true; }));
    for (size_t i = 0; i < s.dialogs[d].steps.size(); ++i)
      script.steps.push_back(checked(s.dialogs[d].steps[i], d < s.dialogSteps.size() ? lineOf(s.dialogSteps[d], i) : 0));
  }
  return out;
}

void EndChecks(Checks& c, Outcome* outcome) {
  if (!c.ended) {
    c.ended = true;
    TellBoxes(c);
    // A step of the script that never ran: the sheet did not open, or it
    // closed before the step (a step after "ok", say).
    for (size_t i = c.begun; !c.failed && i < c.sheetLines.size(); ++i)
      if (c.sheetLines[i]) {
        c.line = c.sheetLines[i];
        Fail(c, nullptr, c.shown ? "the sheet had closed before this step ran"
                                 : "the sheet did not open: no page of it was shown, so no step ran");
      }
    if (!c.failed && !c.shown) Fail(c, nullptr, "the sheet did not open: no page of it was shown");
  }
  outcome->failedLine = c.failed ? std::max(1, c.failedLine) : 0;
  outcome->failure = c.failure;
  outcome->said = c.said;
}

}  // namespace kv::props
