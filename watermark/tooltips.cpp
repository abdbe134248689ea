// Tooltips and context help of the watermark dialogs. Each thread that opens
// a dialog claims one of 16 process-wide slots, which holds per dialog kind
// the dialog, its tooltip window and the message hook that relays mouse
// messages to the tooltip.
#include <atomic>
#include <cstring>

#include <commctrl.h>

#include "watermark/dialogs.h"

namespace kv::mark {

namespace {

// Gives the two watermark dialogs their tooltips and WinHelp context help. WmCreateTooltips claims
// a slot for the calling thread, stores the dialog and tooltip window in it, registers the child
// controls and installs a message hook. The hook passes mouse messages to the tooltip, which asks
// for its text through WmOnTooltipNotify. The kind, 0 or 1, indexes the slot's arrays and selects
// the tables. Slots are found by the current thread id, so creation, hook removal and window
// lookup must run on the dialog's own thread.
struct WmTooltipSlot {
  std::atomic<DWORD> thread{0};  // 0: free
  HWND dialog[2] = {nullptr, nullptr};
  HWND tooltip[2] = {nullptr, nullptr};
  HHOOK hook[2] = {nullptr, nullptr};
};

constexpr int kSlots = 16;
WmTooltipSlot gSlots[kSlots];

// Returns -1 when the thread has no slot. Just the owning thread finds its slot, so the handles
// inside are used without a lock.
int FindSlot() {
  const DWORD me = GetCurrentThreadId();
  for (int i = 0; i < kSlots; ++i)
    if (gSlots[i].thread.load(std::memory_order_acquire) == me) return i;
  return -1;
}

struct TipEntry {
  int control;
  // Id of a string resource; several controls may share one, as 2831, 2835 and 2873 do.
  UINT text;
};
const TipEntry kSettingsTips[] = {{2031, 3003}, {2802, 3702}, {2806, 3903}, {2808, 3708}, {2810, 3709},
                                  {2812, 3705}, {2815, 3710}, {2817, 3706}, {2819, 3713}, {2823, 3707},
                                  {2830, 3712}, {2831, 3711}, {2835, 3711}, {2873, 3711}};
const TipEntry kAddDeleteTips[] = {{2868, 3721}, {2869, 3722}, {2901, 3714}, {2902, 3715}, {2903, 3717},
                                   {2904, 3716}, {2908, 3718}, {2909, 3720}, {2910, 3719}};

// Pairs of control id and help topic id in the form WinHelp expects; the closing 0, 0 ends its
// search and must stay last.
const DWORD kSettingsHelp[] = {2800, 2048, 2805, 2053, 2807, 2064, 2802, 2064, 2811, 2069, 2814, 2069, 2813, 2069,
                               2812, 2069, 2801, 2080, 2818, 2080, 2816, 2080, 2817, 2080, 2809, 2085, 2808, 2085,
                               2822, 2096, 2823, 2096, 2828, 2101, 2830, 2101, 2820, 2112, 2806, 2112, 2824, 2128,
                               2810, 2128, 2825, 2133, 2815, 2133, 2840, 2144, 2826, 2144, 2835, 2144, 2832, 2144,
                               2833, 2144, 2831, 2144, 2819, 2144, 2827, 2144, 2804, 0xFFFFFFFF, 0, 0};
const DWORD kAddDeleteHelp[] = {2900, 5632, 2868, 5637, 2869, 5637, 2905, 5637, 2901, 5637, 2906, 5648,
                                2902, 5648, 2907, 5653, 2911, 5653, 2903, 5653, 2904, 5680, 2908, 5669,
                                2910, 5664, 2928, 0xFFFFFFFF, 2927, 0xFFFFFFFF, 0, 0};

LRESULT Relay(int kind, int code, WPARAM wp, LPARAM lp) {
  int i = FindSlot();
  if (i < 0) return 0;
  WmTooltipSlot& s = gSlots[i];
  const MSG* m = reinterpret_cast<const MSG*>(lp);
  // A negative code must be passed on untouched, and IsChild drops messages for windows outside
  // this dialog.
  if (code >= 0 && m && s.dialog[kind] && IsChild(s.dialog[kind], m->hwnd) && s.tooltip[kind]) {
    switch (m->message) {
      case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_RBUTTONDOWN: case WM_RBUTTONUP: {
        MSG copy{m->hwnd, m->message, m->wParam, m->lParam, 0, {0, 0}};
        SendMessageA(s.tooltip[kind], TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&copy));
        break;
      }
    }
  }
  // The message goes on to the next hook whether or not it was relayed.
  return CallNextHookEx(s.hook[kind], code, wp, lp);
}

// Windows gives a hook procedure no argument of the caller's, so each dialog kind needs its own
// function to supply the number.
LRESULT CALLBACK SettingsGetMsgProc(int code, WPARAM wp, LPARAM lp) { return Relay(0, code, wp, lp); }
LRESULT CALLBACK AddDeleteGetMsgProc(int code, WPARAM wp, LPARAM lp) { return Relay(1, code, wp, lp); }

struct AddToolArgs {
  int kind;
};

BOOL CALLBACK AddToolProc(HWND child, LPARAM lp) {
  const int kind = reinterpret_cast<AddToolArgs*>(lp)->kind;
  int i = FindSlot();
  // FALSE ends the enumeration, since no later child could be registered either.
  if (i < 0) return FALSE;
  char cls[32] = {};
  GetClassNameA(child, cls, sizeof cls);
  if (lstrcmpiA(cls, "Static") == 0) return TRUE;
  TOOLINFOA ti{};
  ti.cbSize = 44;
  // With this flag uId is a window handle, which WmOnTooltipNotify later turns back into a control
  // id.
  ti.uFlags = TTF_IDISHWND;
  ti.hwnd = gSlots[i].dialog[kind];
  ti.uId = reinterpret_cast<UINT_PTR>(child);
  // Makes the tooltip ask the dialog for the text when it is needed, so nothing is loaded here.
  ti.lpszText = LPSTR_TEXTCALLBACKA;
  SendMessageA(gSlots[i].tooltip[kind], TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  return TRUE;
}

}  // namespace

// A thread that already has a slot gets it again, so both dialogs of one thread share it. Returns
// -1 when all 16 are taken.
int WmClaimTooltipSlot() {
  int i = FindSlot();
  if (i >= 0) return i;
  const DWORD me = GetCurrentThreadId();
  // Claimed atomically: two threads never share a slot.
  for (int k = 0; k < kSlots; ++k) {
    // Must be reset in each round, because a failed exchange overwrites it with the id of the
    // slot's holder.
    DWORD expected = 0;
    if (gSlots[k].thread.compare_exchange_strong(expected, me, std::memory_order_acq_rel)) return k;
  }
  return -1;
}

HWND WmTooltipWindow(int kind) {
  int i = FindSlot();
  return i < 0 ? nullptr : gSlots[i].tooltip[kind];
}

BOOL WmCreateTooltips(HWND dlg, HINSTANCE resources, int kind) {
  InitCommonControls();
  int i = WmClaimTooltipSlot();
  if (i < 0) return FALSE;
  WmTooltipSlot& s = gSlots[i];
  // Stored before the children are enumerated, as AddToolProc reads the dialog and tooltip from
  // the slot.
  s.dialog[kind] = dlg;
  s.tooltip[kind] = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, dlg, nullptr, resources, nullptr);
  if (!s.tooltip[kind]) return FALSE;
  // A local is enough, because EnumChildWindows returns only after its last callback.
  AddToolArgs args{kind};
  EnumChildWindows(dlg, AddToolProc, reinterpret_cast<LPARAM>(&args));
  // The null module goes with the current thread id: the hook sees the messages of this thread
  // alone.
  s.hook[kind] = SetWindowsHookExA(WH_GETMESSAGE, kind == 0 ? SettingsGetMsgProc : AddDeleteGetMsgProc, nullptr,
                                   GetCurrentThreadId());
  return s.hook[kind] != nullptr;
}

void WmOnTooltipNotify(NMHDR* header, HINSTANCE resources, int kind) {
  if (!header || header->code != TTN_NEEDTEXTA) return;
  NMTTDISPINFOA* di = reinterpret_cast<NMTTDISPINFOA*>(header);
  const int id = GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom));
  const TipEntry* table = kind == 0 ? kSettingsTips : kAddDeleteTips;
  const size_t n = kind == 0 ? sizeof kSettingsTips / sizeof *table : sizeof kAddDeleteTips / sizeof *table;
  // The text is loaded into the notification's own buffer: nothing shared
  // between threads.
  di->szText[0] = 0;
  // A control missing from the table leaves the text empty.
  for (size_t k = 0; k < n; ++k)
    if (table[k].control == id) {
      SetField(di->szText, sizeof di->szText, ResString(resources, table[k].text));
      break;
    }
  di->hinst = resources;
  di->lpszText = di->szText;
}

void WmRemoveTooltipHook(int kind) {
  int i = FindSlot();
  if (i < 0) return;
  if (gSlots[i].hook[kind]) UnhookWindowsHookEx(gSlots[i].hook[kind]);
  // Cleared so that a second call finds nothing to unhook.
  gSlots[i].hook[kind] = nullptr;
}

void WmContextHelp(HWND dlg, UINT msg, WPARAM wp, LPARAM lp, const std::string& helpFile, int kind) {
  const DWORD* table = kind == 0 ? kSettingsHelp : kAddDeleteHelp;
  if (msg == WM_HELP) {
    const HELPINFO* hi = reinterpret_cast<const HELPINFO*>(lp);
    // WinHelp reads the control's id from this window handle and looks up its topic in the table.
    if (hi) WinHelpA(static_cast<HWND>(hi->hItemHandle), helpFile.c_str(), HELP_WM_HELP,
                     reinterpret_cast<ULONG_PTR>(table));
  } else if (msg == WM_CONTEXTMENU) {
    (void)wp;
    WinHelpA(dlg, helpFile.c_str(), HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(table));
  }
}

}  // namespace kv::mark
