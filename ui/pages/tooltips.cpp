// Tooltips of the pages and dialogs. Each thread that opens one claims a
// slot of TTHelp, which keeps per dialog kind the dialog, its tooltip window
// and the message hook that relays the mouse to the tooltip; the texts come
// from each dialog's map of control to string.
#include <cstring>

#include <commctrl.h>

#include "ui/pages/kvpages.h"

// A threadId of 0 marks a free slot, which is how static storage starts. The functions here find a
// slot by the calling thread's id, so its kinds and text need no lock.
tagTTInstanceInfo TTHelp[KV_TT_SLOTS];

namespace {

// The four pages answer wide text requests; the dialogs ANSI ones.
bool IsPage(int kind) {
  return kind == KV_TT_PAPER || kind == KV_TT_BASIC || kind == KV_TT_UTILITY || kind == KV_TT_LAYOUT;
}

bool ValidKind(int kind) { return kind >= 0 && kind < KV_TT_KINDS; }

}  // namespace

// Finds the slot the calling thread already holds and never claims one; -1 means the thread has
// none.
INT CheckTTInstanceIndex() {
  const DWORD me = GetCurrentThreadId();
  for (int i = 0; i < KV_TT_SLOTS; ++i)
    if (TTHelp[i].threadId.load(std::memory_order_acquire) == me) return i;
  return -1;
}

// Returns the thread's own slot if it has one, so a thread never holds two. Otherwise it claims a
// free one, and -1 means that all are taken.
INT GetTTInstanceIndex() {
  int i = CheckTTInstanceIndex();
  if (i >= 0) return i;
  const DWORD me = GetCurrentThreadId();
  // A free slot is taken with one atomic exchange, so that two threads
  // claiming at the same moment never share it.
  for (int k = 0; k < KV_TT_SLOTS; ++k) {
    // Set again for each slot, because a failed exchange writes the slot's current owner into it.
    DWORD expected = 0;
    if (TTHelp[k].threadId.compare_exchange_strong(expected, me, std::memory_order_acq_rel)) {
      // The handles of the slot's last owner are wiped, or KVTTCreate would try to unhook a hook
      // that is not this thread's.
      std::memset(static_cast<void*>(TTHelp[k].kinds), 0, sizeof TTHelp[k].kinds);
      return k;
    }
  }
  return -1;
}

// Gives the thread's slot back. Just the four page kinds are unhooked here; a hook of another kind
// has to be removed with KVTTRemoveHook before, since the next claim zeroes its handle.
void SetTTInstanceIndex() {
  int i = CheckTTInstanceIndex();
  if (i < 0) return;
  tagTTInstanceInfo& s = TTHelp[i];
  for (int kind : {KV_TT_PAPER, KV_TT_BASIC, KV_TT_UTILITY, KV_TT_LAYOUT}) {
    if (s.kinds[kind].hHook) UnhookWindowsHookEx(s.kinds[kind].hHook);
    s.kinds[kind].hHook = nullptr;
  }
  // Must stay last: once the id is 0, another thread may claim the slot and clear it.
  s.threadId.store(0, std::memory_order_release);
}

BOOL KVTTCreate(HWND dialog, int kind, WNDENUMPROC registration, HOOKPROC relay) {
  if (!ValidKind(kind)) return FALSE;
  int i = GetTTInstanceIndex();
  if (i < 0) return FALSE;
  tagTTTRIPLE& t = TTHelp[i].kinds[kind];
  // The dialog and the tooltip window have to be in the triple before the children are enumerated,
  // because KVTTRegister reads both from it.
  t.hDialog = dialog;
  InitCommonControls();
  t.hTooltip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr, KVGetModuleInstance(), nullptr);
  if (!t.hTooltip) return FALSE;
  // The enumeration stops with failure as soon as the registration returns FALSE for a child.
  if (!EnumChildWindows(dialog, registration, 0)) return FALSE;
  // A second dialog of the kind on this thread takes the triple over.
  if (t.hHook) UnhookWindowsHookEx(t.hHook);
  // Installed for this thread alone, so the relay runs on the thread whose id leads back to this
  // slot.
  t.hHook = SetWindowsHookExA(WH_GETMESSAGE, relay, KVGetModuleInstance(), GetCurrentThreadId());
  return t.hHook != nullptr;
}

BOOL KVTTRegister(HWND child, int kind, BOOL toolStatics) {
  int i = CheckTTInstanceIndex();
  if (i < 0 || !ValidKind(kind)) return FALSE;
  char cls[65] = {};
  GetClassNameA(child, cls, 64);
  // TRUE leaves the static text without a tool but lets the enumeration go on.
  if (!toolStatics && lstrcmpiA(cls, "STATIC") == 0) return TRUE;
  const tagTTTRIPLE& t = TTHelp[i].kinds[kind];
  TOOLINFOA ti{};
  ti.cbSize = 44;
  // The tool's id is the control's window handle; KVTTAnswer turns it back into a control id.
  ti.uFlags = TTF_IDISHWND;
  ti.hwnd = t.hDialog;
  ti.uId = reinterpret_cast<UINT_PTR>(child);
  // No text is stored with the tool: the tooltip asks the dialog for it when needed, and
  // KVTTAnswer replies.
  ti.lpszText = LPSTR_TEXTCALLBACKA;
  SendMessageA(t.hTooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  return TRUE;
}

LRESULT KVTTRelay(int kind, int code, WPARAM wParam, LPARAM lParam) {
  int i = CheckTTInstanceIndex();
  if (i < 0 || !ValidKind(kind)) return 0;
  const tagTTTRIPLE& t = TTHelp[i].kinds[kind];
  const MSG* m = reinterpret_cast<const MSG*>(lParam);
  // A negative code must be passed on untouched. Messages for windows outside the dialog are not
  // relayed, and neither are those for the dialog window itself, which is not its own child.
  if (code >= 0 && m && t.hDialog && t.hTooltip && IsChild(t.hDialog, m->hwnd)) {
    switch (m->message) {
      case WM_MOUSEMOVE:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
      case WM_RBUTTONDOWN:
      case WM_RBUTTONUP: {
        MSG copy{m->hwnd, m->message, m->wParam, m->lParam, 0, {0, 0}};
        SendMessageA(t.hTooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&copy));
        break;
      }
    }
  }
  // Relayed or not, the message goes on to the next hook in the chain.
  return CallNextHookEx(t.hHook, code, wParam, lParam);
}

// Answers a tooltip's request for text from the dialog's map. FALSE means the notification is not
// a text request of this kind's character set, or the thread has no slot, and the caller may
// handle it otherwise.
BOOL KVTTAnswer(NMHDR* header, HMODULE resModule, int kind, const KVTIPENTRY* map, size_t count) {
  if (!header || !ValidKind(kind)) return FALSE;
  const bool wide = IsPage(kind);
  if (header->code != static_cast<UINT>(wide ? TTN_NEEDTEXTW : TTN_NEEDTEXTA)) return FALSE;
  int i = CheckTTInstanceIndex();
  if (i < 0) return FALSE;
  const int control = GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom));
  // A control that is not in the map keeps 0 and gets an empty text; of two entries for one
  // control the first counts.
  WORD text = 0;
  for (size_t k = 0; k < count; ++k)
    if (map[k].control == control) {
      text = map[k].text;
      break;
    }
  // The request counts as answered, but lpszText stays as the tooltip sent it.
  if (text == KV_TIP_KEEP) return TRUE;
  // The text lies in the slot because the tooltip reads it after this function has returned. The
  // thread's next request overwrites it.
  auto& buffer = TTHelp[i].text;
  if (wide) {
    buffer.wide[0] = 0;
    if (text && LoadStringW(resModule, text, buffer.wide, KV_TT_TEXT) <= 0) buffer.wide[0] = 0;
    reinterpret_cast<NMTTDISPINFOW*>(header)->lpszText = buffer.wide;
  } else {
    buffer.ansi[0] = '\0';
    if (text) KVLoadString(resModule, text, buffer.ansi, KV_TT_TEXT);
    reinterpret_cast<NMTTDISPINFOA*>(header)->lpszText = buffer.ansi;
  }
  return TRUE;
}

// Can be called twice or without a hook; the slot and the tooltip window stay.
void KVTTRemoveHook(int kind) {
  int i = CheckTTInstanceIndex();
  if (i < 0 || !ValidKind(kind)) return;
  tagTTTRIPLE& t = TTHelp[i].kinds[kind];
  if (t.hHook) UnhookWindowsHookEx(t.hHook);
  t.hHook = nullptr;
}

HWND KVTTWindow(int kind) {
  int i = CheckTTInstanceIndex();
  return i < 0 || !ValidKind(kind) ? nullptr : TTHelp[i].kinds[kind].hTooltip;
}

// Every dialog kind's own creation, registration and relay; only the Paper
// page gives its static texts tools.
#define KV_TOOLTIP_DEF(kind, create, reg, relay, statics)                                            \
  BOOL CALLBACK reg(HWND child, LPARAM) { return KVTTRegister(child, kind, statics); }              \
  LRESULT CALLBACK relay(int code, WPARAM wParam, LPARAM lParam) {                                   \
    return KVTTRelay(kind, code, wParam, lParam);                                                    \
  }                                                                                                  \
  BOOL create(HWND dialog) { return KVTTCreate(dialog, kind, reg, relay); }
// A hook procedure receives no argument of its own, so each kind needs separate functions with the
// kind built in.
KV_TOOLTIP_DEF(KV_TT_BASIC, BaDoCreateDialogTooltip, BaTTCtrlProc, BaTTGetMsgProc, FALSE)
KV_TOOLTIP_DEF(KV_TT_PAPER, PapDoCreateDialogTooltip, PapTTCtrlProc, PapTTGetMsgProc, TRUE)
KV_TOOLTIP_DEF(KV_TT_LAYOUT, LayDoCreateDialogTooltip, LayoutTTCtrlProc, LayoutTTGetMsgProc, FALSE)
KV_TOOLTIP_DEF(KV_TT_UTILITY, UtyDoCreateDialogTooltip, UtyTTCtrlProc, UtyTTGetMsgProc, FALSE)
KV_TOOLTIP_DEF(KV_TT_DETAIL, DetDoCreateDialogTooltip, DetTTCtrlProc, DetTTGetMsgProc, FALSE)
KV_TOOLTIP_DEF(KV_TT_SAVE, UserDoCreateDialogTooltip, UserTTCtrlProc, UserTTGetMsgProc, FALSE)
KV_TOOLTIP_DEF(KV_TT_USERPAPER, PapusrDoCreateDialogTooltip, PapusrTTCtrlProc, PapusrTTGetMsgProc, FALSE)
KV_TOOLTIP_DEF(KV_TT_ENVIRONMENT, JnlDoCreateDialogTooltip, JnlTTCtrlProc, JnlTTGetMsgProc, FALSE)
KV_TOOLTIP_DEF(KV_TT_PAGEORDER, PageDoCreateDialogTooltip, PageTTCtrlProc, PageTTGetMsgProc, FALSE)
KV_TOOLTIP_DEF(KV_TT_POSTER, PosterDoCreateDialogTooltip, PostTTCtrlProc, PostTTGetMsgProc, FALSE)
KV_TOOLTIP_DEF(KV_TT_BOOKLET, DuplexDoCreateDialogTooltip, DuplexTTCtrlProc, DuplexTTGetMsgProc, FALSE)
