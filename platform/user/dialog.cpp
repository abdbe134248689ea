// Dialogs: creation from templates, the dialog manager, the modal loop with
// its script, and the dialog item functions.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/user/kvcommctrl.h"
#include "platform/user/wnd.h"

using namespace kv::ui;

namespace {

// Yields the window only when it carries dialog state, so a plain window, an unknown handle and a
// dialog-class window still under construction all come back as null. The functions below use this
// as their test for being a dialog.
std::shared_ptr<Window> Dlg(HWND h) {
  auto w = Get(h);
  return (w && w->dlg) ? w : nullptr;
}

LRESULT CALLBACK DialogWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefDlgProcA(hwnd, msg, wp, lp);
}

// The dialog's own font from its template; the dialog deletes it when it
// goes.
HFONT DialogFont(const DialogTemplate& t) {
  LOGFONTA lf{};
  // The height is negative to ask for a character height rather than a cell height, and the 36
  // rounds to the nearest pixel. For 8 points: 8 * 96 + 36 = 804, divided by 72 gives 11, so
  // lfHeight is -11.
  lf.lfHeight = -(t.pointSize * 96 + 36) / 72;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  // The copy stops one byte short of the array, and the zeroed structure supplies the terminator
  // for a face name that is too long.
  strncpy(lf.lfFaceName, t.face.c_str(), LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

}  // namespace

namespace kv::ui {

void RegisterDialogClass() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DialogWndProc;
  // Reserves the extra window bytes that hold DWLP_MSGRESULT. DefDlgProcA writes that slot for
  // each message it passes to a dialog procedure.
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.lpszClassName = kDialogClass;
  RegisterClassA(&wc);
}

HWND CreateDialogFromTemplate(const DialogTemplate& t, int templateId, HINSTANCE inst, HWND parent,
                              DLGPROC proc, LPARAM param, bool modal) {
  // Dialog units: the base units of the dialog's font (8-point: 6 x 13).
  int baseX = std::max(1, (t.pointSize * 6 + 4) / 8);
  // Adding 4 rounds the division by 8 to nearest: 8 points give 108 / 8 = 13, and 10 points give
  // 134 / 8 = 16. The lower bound of 1 keeps tiny fonts from collapsing the layout to zero.
  int baseY = std::max(1, (t.pointSize * 13 + 4) / 8);
  // Four horizontal units make one base width and eight vertical units one base height. At 8
  // points a 50 x 14 button becomes 50 * 6 / 4 = 75 by 14 * 13 / 8 = 22 pixels, fractions dropped.
  auto px = [&](int v) { return v * baseX / 4; };
  auto py = [&](int v) { return v * baseY / 8; };
  // The window starts hidden, whatever the template says, and is shown at the end, once its
  // controls exist and WM_INITDIALOG has run.
  DWORD style = t.style & ~WS_VISIBLE;
  RECT inset{0, 0, 0, 0};
  if (!(style & WS_CHILD)) {
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both must be present. A plain
    // bit test would take a merely bordered dialog for one with a caption.
    if ((style & WS_CAPTION) == WS_CAPTION) inset = {3, 21, 3, 3};
    else if (style & (WS_BORDER | WS_DLGFRAME)) inset = {3, 3, 3, 3};
  }
  int x = px(t.x), y = py(t.y);
  // The template gives the size of the client area, so the frame and caption are added to get the
  // size of the whole window.
  int cx = px(t.cx) + inset.left + inset.right, cy = py(t.cy) + inset.top + inset.bottom;
  // A child's position is already relative to its parent. A top-level dialog needs screen
  // coordinates, so it is offset by the parent's window corner.
  if (!(style & WS_CHILD) && parent) {
    RECT pr;
    GetWindowRect(parent, &pr);
    x += pr.left;
    y += pr.top;
  }
  HWND dlg = CreateWindowExA(t.exStyle, kDialogClass, t.caption.c_str(), style, x, y, cx, cy, parent,
                             nullptr, inst, nullptr);
  if (!dlg) return nullptr;
  auto w = Get(dlg);
  // The state is attached only after CreateWindowExA returns. Messages sent during creation
  // therefore find no dialog in DefDlgProcA and go to DefWindowProcA, and the dialog procedure
  // does not see them.
  w->dlg = std::make_unique<DialogState>();
  w->dlg->proc = proc;
  w->dlg->modal = modal;
  w->dlg->templateId = templateId;
  w->dlg->baseX = baseX;
  w->dlg->baseY = baseY;
  w->dlg->font = DialogFont(t);
  // Both fields hold the same handle. The dialog state owns it, and DefDlgProcA deletes it at
  // WM_NCDESTROY.
  w->font = w->dlg->font;
  HWND firstTab = nullptr;
  for (const auto& c : t.controls) {
    // For a child window the menu argument carries the control id. It is cut to 16 bits, so -1
    // becomes 65535, and GetDlgItem compares in 16 bits to match.
    HWND h = CreateWindowExA(c.exStyle, c.cls.c_str(), c.text.c_str(), c.style, px(c.x), py(c.y),
                             px(c.cx), py(c.cy), dlg, (HMENU)(uintptr_t)(WORD)c.id, inst, nullptr);
    if (!h) {
      // One control that cannot be created fails the whole dialog. The error is set after
      // DestroyWindow so that the teardown cannot overwrite it.
      DestroyWindow(dlg);
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    SendMessageA(h, WM_SETFONT, (WPARAM)w->font, 0);
    if (!firstTab && (c.style & WS_TABSTOP) && !(c.style & WS_DISABLED)) firstTab = h;
    // Button types are values within a masked field, not separate flags, hence the comparison. The
    // class is checked too because the same low bits mean other things in other classes. If
    // several buttons qualify, the last one becomes the default.
    if ((c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && strcasecmp(c.cls.c_str(), "Button") == 0)
      w->dlg->defId = c.id;
  }
  if (!IsWindow(dlg)) return nullptr;
  INT_PTR focus = SendMessageA(dlg, WM_INITDIALOG, (WPARAM)firstTab, param);
  // The procedure may destroy the dialog while it handles WM_INITDIALOG, so the handle is tested
  // again before it is used.
  if (!IsWindow(dlg)) return nullptr;
  // The first tab stop gets the focus only if it still exists and no window has the focus yet, so
  // a focus set during WM_INITDIALOG is kept.
  if (focus && firstTab && IsWindow(firstTab) && !GetFocus()) SetFocus(firstTab);
  if (t.style & WS_VISIBLE) ShowWindow(dlg, SW_SHOW);
  return dlg;
}

}  // namespace kv::ui

// Offers each message to the dialog procedure first and applies the defaults below only when that
// returns zero. The shared pointer keeps the window record alive even if the procedure destroys
// the window.
KVAPI LRESULT WINAPI DefDlgProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto w = Dlg(hwnd);
  if (!w) return DefWindowProcA(hwnd, msg, wp, lp);
  DLGPROC proc = w->dlg->proc;
  // Cleared before each call, so a procedure that handles a message without setting a result
  // answers 0 and not the value left by an earlier message.
  SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, 0);
  INT_PTR r = proc ? proc(hwnd, msg, wp, lp) : FALSE;
  // The extra bytes went with the window, so the procedure's own return value is all there is to
  // pass on.
  if (!IsWindow(hwnd)) return r;
  if (r) {
    switch (msg) {
      // For these messages the return value is itself the answer, such as the brush for a colour
      // message, so DWLP_MSGRESULT is not consulted.
      case WM_CTLCOLORMSGBOX: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORBTN:
      case WM_CTLCOLORDLG: case WM_CTLCOLORSTATIC: case WM_CTLCOLORSCROLLBAR:
      case WM_INITDIALOG:
        return r;
    }
    return GetWindowLongPtrA(hwnd, DWLP_MSGRESULT);
  }
  switch (msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_CLOSE:
      // Closing only asks for Cancel: the dialog stays open until its procedure acts on IDCANCEL.
      // The handle is null when the dialog has no such button.
      PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(hwnd, IDCANCEL));
      return 0;
    // The id travels in the low word and a marker in the high word. IsDialogMessageA checks for
    // that marker and uses IDOK when it is absent.
    case DM_GETDEFID: return MAKELRESULT(w->dlg->defId, 0x534B);
    case DM_SETDEFID: w->dlg->defId = (int)wp; return TRUE;
    case WM_ERASEBKGND: return 1;
    case WM_NCDESTROY:
      if (w->dlg->font) DeleteObject(w->dlg->font);
      // Cleared so that a repeated message cannot delete the same font twice.
      w->dlg->font = nullptr;
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

namespace {

INT_PTR DialogBoxFromTemplate(const DialogTemplate& t, int id, HINSTANCE inst, HWND owner, DLGPROC proc,
                              LPARAM param) {
  // A modal dialog is a top-level window owned by the owner's top window.
  HWND top = owner;
  while (top && GetParent(top) && (GetWindowLongA(top, GWL_STYLE) & WS_CHILD)) top = GetParent(top);
  // The style is changed on a copy, leaving the caller's template as it was. Forcing a popup also
  // makes a child template take the frame insets and the offset from its owner.
  DialogTemplate tt = t;
  tt.style &= ~WS_CHILD;
  tt.style |= WS_POPUP;
  HWND dlg = CreateDialogFromTemplate(tt, id, inst, top, proc, param, true);
  if (!dlg) return -1;
  return RunModal(dlg, top);
}

// Templates named by string have no number and report 0. In TakeScript such a dialog matches only
// scripts whose templateId is 0.
int TemplateIdOf(LPCSTR name) { return IS_INTRESOURCE(name) ? (int)(uintptr_t)name : 0; }

}  // namespace

KVAPI INT_PTR WINAPI DialogBoxParamA(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  DialogTemplate t;
  if (!FindDialogTemplate(inst, name, &t)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  return DialogBoxFromTemplate(t, TemplateIdOf(name), inst, owner, proc, param);
}

KVAPI INT_PTR WINAPI DialogBoxParamW(HINSTANCE inst, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  // A numeric id is stored in the pointer itself, so it must be passed on unchanged. Converting it
  // as text would read memory at an address such as 101.
  if (IS_INTRESOURCE(name)) return DialogBoxParamA(inst, (LPCSTR)name, owner, proc, param);
  std::string a = Narrow(name);
  return DialogBoxParamA(inst, a.c_str(), owner, proc, param);
}

KVAPI HWND WINAPI CreateDialogParamA(HINSTANCE inst, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  DialogTemplate t;
  if (!FindDialogTemplate(inst, name, &t)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Unlike the modal path, the template keeps its own style here, so one marked WS_CHILD really
  // becomes a child of `parent`.
  return CreateDialogFromTemplate(t, TemplateIdOf(name), inst, parent, proc, param, false);
}

KVAPI HWND WINAPI CreateDialogParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  if (IS_INTRESOURCE(name)) return CreateDialogParamA(inst, (LPCSTR)name, parent, proc, param);
  std::string a = Narrow(name);
  return CreateDialogParamA(inst, a.c_str(), parent, proc, param);
}

// Only records the outcome and destroys nothing. For a modal dialog RunModal notices the flag,
// reads the result and destroys the window; a modeless one is just hidden and remains for its
// creator to destroy.
KVAPI BOOL WINAPI EndDialog(HWND hwnd, INT_PTR result) {
  auto w = Dlg(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->dlg->ended = true;
  w->dlg->result = result;
  if (!w->dlg->modal) ShowWindow(hwnd, SW_HIDE);
  PostMessageA(hwnd, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

namespace kv::ui {

namespace {
bool Ended(HWND dlg) {
  auto w = Dlg(dlg);
  // A dialog that was destroyed outright counts as ended, otherwise the modal loop would keep
  // running for a window that is gone.
  return !w || w->dlg->ended;
}
}  // namespace

INT_PTR RunModal(HWND dlg, HWND owner) {
  // An owner that was already disabled, for instance by another modal dialog, must stay disabled
  // afterwards, so its state is noted before it is changed.
  bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(dlg, SW_SHOW);
  auto q = MyQueue();
  HWND prevActive = q->active;
  q->active = dlg;
  // By now WM_INITDIALOG has already run. A modal dialog opened from inside that handler therefore
  // takes its script from the queue before this one does.
  std::optional<Script> script = TakeScript(DialogTemplateId(dlg));
  size_t next = 0;
  bool cancelSent = false;
  bool quit = false;
  int quitCode = 0;
  while (!Ended(dlg)) {
    MSG m;
    // Messages come before script steps: a step runs only when nothing is waiting, so it acts on a
    // dialog that has settled.
    if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        quit = true;
        // The quit message has been removed from the queue here. Its code is kept and posted again
        // after the cleanup, so that an outer loop also ends.
        quitCode = (int)m.wParam;
        break;
      }
      if (!IsDialogMessageA(dlg, &m)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
      continue;
    }
    // The queue is idle: the person in front of the dialog acts.
    if (script && next < script->steps.size()) {
      // The index moves on before the step runs and the step's result is ignored, so a step naming
      // an absent control does not stop the script.
      RunStep(dlg, script->steps[next++]);
      continue;
    }
    if (!cancelSent) {
      // Cancel is tried once. If the dialog is still open the next time the queue is idle, the
      // code falls through to EndDialog, which bounds how long a refusing dialog can stay.
      cancelSent = true;
      SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDCANCEL));
      continue;
    }
    // The dialog refused to close when its script ran out: close it.
    EndDialog(dlg, IDCANCEL);
  }
  INT_PTR result = -1;
  // Read before DestroyWindow, because the result is stored with the window. A dialog destroyed
  // without EndDialog leaves the -1.
  if (auto w = Dlg(dlg)) result = w->dlg->result;
  if (owner && ownerWasEnabled) EnableWindow(owner, TRUE);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  // The previously active window may have been destroyed while the dialog was open, in which case
  // the owner becomes active instead.
  q->active = prevActive && IsWindow(prevActive) ? prevActive : owner;
  if (quit) PostQuitMessage(quitCode);
  return result;
}

int DialogTemplateId(HWND dialog) {
  auto w = Dlg(dialog);
  return w ? w->dlg->templateId : 0;
}

HWND CreateDialogFromText(const std::string& text, HWND parent, DLGPROC proc, LPARAM param, std::string* error) {
  DialogTemplate t;
  if (!ParseDialogTemplate(text, &t, error)) return nullptr;
  // The dialog is modeless and has template id 0. No modal loop runs for it, so it takes no script
  // from the queue.
  return CreateDialogFromTemplate(t, 0, nullptr, parent, proc, param, false);
}

}  // namespace kv::ui

// TRUE means the message has been dealt with, including ordinary ones that are translated and
// dispatched at the end. Callers must not dispatch such a message again.
KVAPI BOOL WINAPI IsDialogMessageA(HWND dlg, LPMSG m) {
  if (!m || !Dlg(dlg)) return FALSE;
  if (m->hwnd != dlg && !IsChild(dlg, m->hwnd)) return FALSE;
  if (m->message == WM_KEYDOWN) {
    LRESULT code = m->hwnd ? SendMessageA(m->hwnd, WM_GETDLGCODE, m->wParam, (LPARAM)m) : 0;
    // A control that asks for all keys keeps Enter for itself. Escape and F1 below do not consult
    // this code.
    if (m->wParam == VK_RETURN && !(code & DLGC_WANTALLKEYS)) {
      LRESULT def = SendMessageA(dlg, DM_GETDEFID, 0, 0);
      int id = HIWORD(def) == 0x534B ? LOWORD(def) : IDOK;
      HWND b = GetDlgItem(dlg, id);
      // A disabled default button swallows Enter: no command is sent and the key goes no further.
      if (b && !IsWindowEnabled(b)) return TRUE;
      SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)b);
      return TRUE;
    }
    if (m->wParam == VK_ESCAPE) {
      SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDCANCEL));
      return TRUE;
    }
    if (m->wParam == VK_F1) {
      HWND f = GetFocus();
      // Without a focused window the help request names the dialog itself, with control id 0.
      HELPINFO hi{sizeof(HELPINFO), HELPINFO_WINDOW, f ? GetDlgCtrlID(f) : 0, (HANDLE)(f ? f : dlg), 0, {0, 0}};
      SendMessageA(dlg, WM_HELP, 0, (LPARAM)&hi);
      return TRUE;
    }
  }
  TranslateMessage(m);
  DispatchMessageA(m);
  return TRUE;
}

// Dialog items

KVAPI HWND WINAPI GetDlgItem(HWND dlg, int id) {
  auto w = Get(dlg);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (HWND c : w->children) {
    auto k = Get(c);
    // Only direct children are searched, and the first match wins when ids repeat. Both sides are
    // cut to 16 bits, so -1 finds a control created with 65535.
    if (k && (int)(WORD)k->id == (int)(WORD)id) return c;
  }
  SetLastError(ERROR_INVALID_PARAMETER);  // no such control
  return nullptr;
}

KVAPI int WINAPI GetDlgCtrlID(HWND hwnd) {
  auto w = Get(hwnd);
  if (!w || !w->parent) return 0;
  return (int)w->id;
}

KVAPI BOOL WINAPI SetDlgItemTextA(HWND dlg, int id, LPCSTR s) {
  HWND h = GetDlgItem(dlg, id);
  return h ? SetWindowTextA(h, s) : FALSE;
}

KVAPI BOOL WINAPI SetDlgItemTextW(HWND dlg, int id, LPCWSTR s) {
  HWND h = GetDlgItem(dlg, id);
  return h ? SetWindowTextW(h, s) : FALSE;
}

KVAPI UINT WINAPI GetDlgItemTextA(HWND dlg, int id, LPSTR out, int max) {
  HWND h = GetDlgItem(dlg, id);
  if (!h) {
    // The buffer is emptied even on failure, so a caller that ignores the return value reads an
    // empty string and not old contents.
    if (out && max > 0) out[0] = 0;
    return 0;
  }
  return (UINT)GetWindowTextA(h, out, max);
}

KVAPI UINT WINAPI GetDlgItemTextW(HWND dlg, int id, LPWSTR out, int max) {
  HWND h = GetDlgItem(dlg, id);
  if (!h) {
    if (out && max > 0) out[0] = 0;
    return 0;
  }
  return (UINT)GetWindowTextW(h, out, max);
}

KVAPI BOOL WINAPI SetDlgItemInt(HWND dlg, int id, UINT v, BOOL sign) {
  char buf[16];
  // The longest result, "-2147483648", takes 12 bytes with its terminator and fits the buffer.
  if (sign) snprintf(buf, sizeof buf, "%d", (int)v);
  else snprintf(buf, sizeof buf, "%u", v);
  return SetDlgItemTextA(dlg, id, buf);
}

KVAPI UINT WINAPI GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL sign) {
  // Failure is assumed from the start and TRUE is set only after the whole text has been accepted.
  // Since 0 is also a valid number, `ok` is the only way to tell the two apart.
  if (ok) *ok = FALSE;
  char buf[64];
  HWND h = GetDlgItem(dlg, id);
  if (!h) return 0;
  GetWindowTextA(h, buf, sizeof buf);
  const char* p = buf;
  while (*p == ' ') ++p;
  bool neg = false;
  if (sign && *p == '-') {
    neg = true;
    ++p;
  }
  // At least one digit is required, so an empty field or a lone "-" is refused.
  if (*p < '0' || *p > '9') return 0;
  unsigned long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (unsigned)(*p - '0');
    // Testing after each digit keeps the accumulator from ever overflowing. The signed limit is
    // one above the largest positive value so that "-2147483648" passes; the check after the loop
    // refuses the same digits without a minus.
    if (v > (sign ? 0x80000000ull : 0xFFFFFFFFull)) return 0;  // out of range
  }
  while (*p == ' ') ++p;
  // Trailing blanks are accepted but other text is not: "12 " gives 12, while "12 px" fails.
  if (*p) return 0;
  if (sign && !neg && v > 0x7FFFFFFFull) return 0;
  if (ok) *ok = TRUE;
  return neg ? (UINT)(-(long long)v) : (UINT)v;
}

KVAPI LRESULT WINAPI SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
  HWND h = GetDlgItem(dlg, id);
  // A missing control and a control that answers 0 look the same to the caller.
  return h ? SendMessageA(h, msg, wp, lp) : 0;
}

KVAPI LRESULT WINAPI SendDlgItemMessageW(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
  HWND h = GetDlgItem(dlg, id);
  return h ? SendMessageW(h, msg, wp, lp) : 0;
}

KVAPI BOOL WINAPI CheckDlgButton(HWND dlg, int id, UINT check) {
  HWND h = GetDlgItem(dlg, id);
  if (!h) return FALSE;
  SendMessageA(h, BM_SETCHECK, check, 0);
  return TRUE;
}

KVAPI UINT WINAPI IsDlgButtonChecked(HWND dlg, int id) {
  HWND h = GetDlgItem(dlg, id);
  return h ? (UINT)SendMessageA(h, BM_GETCHECK, 0, 0) : 0;
}

KVAPI BOOL WINAPI CheckRadioButton(HWND dlg, int first, int last, int check) {
  if (!Get(dlg)) return FALSE;
  // Ids in the range with no control are skipped, and a `check` outside the range clears every
  // button in it.
  for (int id = first; id <= last; ++id)
    if (HWND h = GetDlgItem(dlg, id)) SendMessageA(h, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

KVAPI HWND WINAPI GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL prev) {
  auto w = Get(dlg);
  if (!w) return nullptr;
  std::vector<HWND> tabs;
  for (HWND c : w->children) {
    auto k = Get(c);
    if (k && (k->style & WS_TABSTOP) && (k->style & WS_VISIBLE) && !(k->style & WS_DISABLED)) tabs.push_back(c);
  }
  if (tabs.empty()) return nullptr;
  auto it = std::find(tabs.begin(), tabs.end(), ctl);
  // A control that is not an eligible tab stop, or a null one, leads to the first stop in either
  // direction.
  if (it == tabs.end()) return tabs.front();
  size_t i = (size_t)(it - tabs.begin());
  // Adding the size before subtracting keeps the unsigned index from wrapping below zero. With
  // three stops, going back from index 0 gives (0 + 3 - 1) % 3 = 2, the last one.
  return prev ? tabs[(i + tabs.size() - 1) % tabs.size()] : tabs[(i + 1) % tabs.size()];
}

KVAPI void WINAPI InitCommonControls(void) {}

// Scripts

namespace kv::ui {

void PushScript(Script script) { MyQueue()->scripts.push_back(std::move(script)); }
void ClearScripts() { MyQueue()->scripts.clear(); }

std::optional<Script> TakeScript(int templateId) {
  auto& s = MyQueue()->scripts;
  for (auto it = s.begin(); it != s.end(); ++it) {
    // The first fit in queue order wins, not the closest one: a script with id 0 queued earlier is
    // taken before an exact match behind it.
    if (it->templateId == 0 || it->templateId == templateId) {
      // Moved out before the erase, which destroys the element and invalidates the iterator.
      Script r = std::move(*it);
      s.erase(it);
      return r;
    }
  }
  return std::nullopt;
}

void PumpPending() {
  MSG m;
  // The bound ends the loop even if some window keeps posting new messages to itself.
  for (int guard = 0; guard < 100000 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++guard) {
    if (m.message == WM_QUIT) {
      // Posted again so that the enclosing modal loop, which may have called this through RunStep,
      // sees the quit as well.
      PostQuitMessage((int)m.wParam);
      return;
    }
    HWND top = m.hwnd;
    while (top && (GetWindowLongA(top, GWL_STYLE) & WS_CHILD)) top = GetParent(top);
    // The message is offered to the top-level window above its target. If that is not a dialog the
    // call returns FALSE and the message is handled below.
    if (top && IsDialogMessageA(top, &m)) continue;
    if (m.message == WM_KEYDOWN && m.wParam == VK_F1 && m.hwnd) {
      // Outside a dialog's own loop (a property page in its sheet) F1 asks
      // the focused window for help, which passes it up to its dialog.
      HELPINFO hi{sizeof(HELPINFO), HELPINFO_WINDOW, GetDlgCtrlID(m.hwnd), (HANDLE)m.hwnd, 0, {0, 0}};
      SendMessageA(m.hwnd, WM_HELP, 0, (LPARAM)&hi);
      continue;
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

namespace {

// Posts a press and a release of a mouse button at a screen point to the
// window the mouse would hit there.
void MouseClick(HWND top, POINT screen, bool right, bool dbl) {
  HWND target = HitWindow(top, screen);
  if (!target) return;
  POINT c = screen;
  ScreenToClient(target, &c);
  LPARAM lp = MAKELPARAM(c.x, c.y);
  UINT down = right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
  UINT up = right ? WM_RBUTTONUP : WM_LBUTTONUP;
  WPARAM key = right ? MK_RBUTTON : MK_LBUTTON;
  LPARAM hitcode = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
  // Cursor messages are sent and so take effect at once, while the mouse messages are posted and
  // wait until the queue is pumped.
  SendMessageA(target, WM_SETCURSOR, (WPARAM)target, hitcode);
  PostMessageA(target, WM_MOUSEMOVE, 0, lp);
  SendMessageA(target, WM_SETCURSOR, (WPARAM)target, MAKELPARAM(HTCLIENT, down));
  PostMessageA(target, down, key, lp);
  PostMessageA(target, up, 0, lp);
  if (dbl) {
    PostMessageA(target, right ? WM_RBUTTONDBLCLK : WM_LBUTTONDBLCLK, key, lp);
    PostMessageA(target, up, 0, lp);
  }
}

POINT CentreOf(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

}  // namespace

// Control-specific user actions live with the controls.
bool ControlSelect(HWND ctl, int index, bool cancel);
bool ControlDoubleClick(HWND ctl, int index);
bool ControlScroll(HWND ctl, bool up);

bool RunStep(HWND target, const Step& s) {
  HWND top = target;
  bool ok = true;
  HWND ctl = nullptr;
  switch (s.kind) {
    case Step::kClick: case Step::kSelect: case Step::kSelectCancel: case Step::kType:
    case Step::kDoubleClick: case Step::kScroll:
      ctl = GetDlgItem(target, s.id);
      if (!ctl) {
        // Messages are processed even when the control is missing, so the queue is drained on this
        // path too.
        PumpPending();
        return false;
      }
      break;
    default:
      break;
  }
  switch (s.kind) {
    // The click goes through the hit test at the control's centre, so it lands on whatever window
    // is found there, as a real mouse click would.
    case Step::kClick: MouseClick(top, CentreOf(ctl), false, false); break;
    case Step::kMouseAt: case Step::kRightClickAt: {
      POINT p = s.pt;
      ClientToScreen(target, &p);
      MouseClick(top, p, s.kind == Step::kRightClickAt, false);
      break;
    }
    case Step::kSelect: ok = ControlSelect(ctl, s.index, false); break;
    case Step::kSelectCancel: ok = ControlSelect(ctl, s.index, true); break;
    case Step::kDoubleClick: ok = ControlDoubleClick(ctl, s.index); break;
    case Step::kScroll: ok = ControlScroll(ctl, s.index != 0); break;
    case Step::kType: {
      SetFocus(ctl);
      // Selecting everything makes the first typed character replace the old text.
      SendMessageA(ctl, EM_SETSEL, 0, -1);
      // The unsigned type keeps bytes above 0x7F from being sign-extended: 0xE9 arrives as 0xE9,
      // not as a huge value.
      for (unsigned char c : s.text) PostMessageA(ctl, WM_CHAR, c, 1);
      break;
    }
    case Step::kEnter: case Step::kEscape: {
      HWND f = GetFocus();
      // With the focus outside this dialog the key goes to the dialog itself, so that it still
      // reaches the right window.
      if (!f || (f != target && !IsChild(target, f))) f = target;
      WPARAM key = s.kind == Step::kEnter ? VK_RETURN : VK_ESCAPE;
      // Posted, not sent, so that PumpPending passes it through IsDialogMessageA, which turns
      // Enter and Escape into commands.
      PostMessageA(f, WM_KEYDOWN, key, 1);
      break;
    }
    case Step::kCall:
      if (s.fn) s.fn(target);
      break;
    default:
      ok = false;  // sheet steps are handled by the property sheet
      break;
  }
  // The effects of the step are worked off before returning, so the next step sees their outcome.
  PumpPending();
  return ok;
}

}  // namespace kv::ui
