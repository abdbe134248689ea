// Test-side helpers of the window system: scripts that run inside modal
// loops and property sheets, in-memory dialog templates, the recorded help
// and file-dialog calls, and the stand-in slider class.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/user/kvprsht.h"

namespace kv::ui {

// One action of a person sitting in front of a dialog.
struct Step {
  enum Kind {
    kClick,        // press and release the left button over control `id`
    kSelect,       // pick item `index` of combo/list `id` as a user would
    kSelectCancel, // open the list of combo `id`, then cancel it
    kType,         // focus edit `id`, select all, type `text`
    kMouseAt,      // press and release the left button at `pt` (dialog client)
    kRightClickAt, // press and release the right button at `pt`
    kEnter,        // press Enter in the dialog
    kEscape,       // press Escape in the dialog
    kDoubleClick,  // double-click item `index` of list box `id`
    kScroll,       // one step of up-down/trackbar/slider `id` (index 0 down, 1 up)
    kCall,         // run `fn` with the dialog (or the current page)
    kPage,         // property sheets: switch to page `index`
    kApply,        // property sheets: press Apply
    kOk,           // property sheets: press OK
    kCancel,       // property sheets: press Cancel
    kHelp,         // property sheets: press Help on the current page
  };
  Kind kind = kClick;
  int id = 0;
  int index = 0;
  std::string text;
  POINT pt{0, 0};
  std::function<void(HWND)> fn;
};

inline Step Click(int id) { Step s; s.kind = Step::kClick; s.id = id; return s; }
inline Step Select(int id, int index) { Step s; s.kind = Step::kSelect; s.id = id; s.index = index; return s; }
inline Step SelectCancel(int id, int index) { Step s; s.kind = Step::kSelectCancel; s.id = id; s.index = index; return s; }
inline Step Type(int id, std::string text) { Step s; s.kind = Step::kType; s.id = id; s.text = std::move(text); return s; }
inline Step MouseAt(int x, int y) { Step s; s.kind = Step::kMouseAt; s.pt = {x, y}; return s; }
inline Step RightClickAt(int x, int y) { Step s; s.kind = Step::kRightClickAt; s.pt = {x, y}; return s; }
inline Step Enter() { Step s; s.kind = Step::kEnter; return s; }
inline Step Escape() { Step s; s.kind = Step::kEscape; return s; }
inline Step DoubleClick(int id, int index) { Step s; s.kind = Step::kDoubleClick; s.id = id; s.index = index; return s; }
inline Step Scroll(int id, int up) { Step s; s.kind = Step::kScroll; s.id = id; s.index = up; return s; }
inline Step Call(std::function<void(HWND)> fn) { Step s; s.kind = Step::kCall; s.fn = std::move(fn); return s; }
inline Step Page(int index) { Step s; s.kind = Step::kPage; s.index = index; return s; }
inline Step Apply() { Step s; s.kind = Step::kApply; return s; }
inline Step Ok() { Step s; s.kind = Step::kOk; return s; }
inline Step Cancel() { Step s; s.kind = Step::kCancel; return s; }
inline Step Help() { Step s; s.kind = Step::kHelp; return s; }

// A script for one modal dialog or property sheet. `templateId` 0 fits the
// next one that opens; -1 only a property sheet; otherwise only a dialog of
// that template takes it.
struct Script {
  int templateId = 0;
  std::vector<Step> steps;
};

// Queues a script on the calling thread. Each modal dialog and property
// sheet that opens takes the first queued script that fits it, runs its steps
// whenever its queue is idle, and is cancelled (IDCANCEL, or the sheet's
// Cancel) when its steps run out while it is still open. A dialog that finds
// no script is cancelled at once after its initialisation.
KV_EXPORT void PushScript(Script script);
KV_EXPORT void ClearScripts();
KV_EXPORT std::optional<Script> TakeScript(int templateId);

// Runs one dialog-level step against `target` (a dialog or a property page)
// and processes the messages it caused. Returns false when the control named
// by the step does not exist.
KV_EXPORT bool RunStep(HWND target, const Step& step);
// Dispatches every message that is waiting on the calling thread.
KV_EXPORT void PumpPending();

// Dialog templates in memory, looked up before the module's resources.
KV_EXPORT bool RegisterDialogTemplate(HINSTANCE module, int id, const std::string& text,
                                      std::string* error = nullptr);
KV_EXPORT void ForgetDialogTemplates();

// Creates a dialog from template text directly (modeless; for tests and the
// renderer's host program).
KV_EXPORT HWND CreateDialogFromText(const std::string& text, HWND parent, DLGPROC proc,
                                    LPARAM param, std::string* error = nullptr);

// Recorded help calls.
struct HelpCall {
  HWND hwnd;
  std::string file;
  UINT command;
  ULONG_PTR data;
  std::vector<DWORD> ids;  // the pairs of a HELP_WM_HELP / HELP_CONTEXTMENU table
};
KV_EXPORT std::vector<HelpCall> TakeHelpCalls();

// File-open dialog: queued answers (nullopt = the user cancels); calls with
// no queued answer are cancelled. The titles of the calls are recorded.
KV_EXPORT void PushOpenFileAnswer(std::optional<std::string> windowsPath);
KV_EXPORT std::vector<std::string> TakeOpenFileTitles();

// Registers the stand-in slider control class (and ink-meter classes of the
// same kind) under `className` for `module` (nullptr: every module).
KV_EXPORT bool RegisterSliderClass(const char* className);

// Property pages: creates the page's dialog as a child of `sheet`; the
// procedure gets the page's own PROPSHEETPAGE copy at WM_INITDIALOG.
KV_EXPORT HWND CreatePageWindow(HPROPSHEETPAGE page, HWND sheet);
// Template id of a page or a dialog (0 when named by string).
KV_EXPORT int PageTemplateId(HPROPSHEETPAGE page);
KV_EXPORT int DialogTemplateId(HWND dialog);
// The title of a page: its own title (PSP_USETITLE) or its template's caption.
KV_EXPORT std::string PageTitle(HPROPSHEETPAGE page);
// The size of a page's template in pixels.
KV_EXPORT SIZE PageSize(HPROPSHEETPAGE page);
// Whether the page has the help flag.
KV_EXPORT bool PageHasHelp(HPROPSHEETPAGE page);

// The text a tooltip shows now (after TTM_RELAYEVENT of a mouse move over a
// tool), and the number of tools it has.
KV_EXPORT std::string TooltipText(HWND tooltip);

// Picks up the "paint" of a window: whether it is waiting for WM_PAINT.
KV_EXPORT bool NeedsPaint(HWND hwnd);

}  // namespace kv::ui
