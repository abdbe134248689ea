// The pattern every page and dialog follows: its record in DWLP_USER, apply
// through the working devmode, the permission lock, context help, messages
// from the resource module, the text-fitting helpers, owner-drawn list items
// and spin controls.
#include <cstdio>
#include <cstring>
#include <vector>

#include "ui/pages/kvpages.h"

// Ties each page or dialog to its settings record and gives them a common set of helpers. The
// record pointer goes into DWLP_USER while the window initialises and is read back for later
// messages, so no global is needed. KVPageCommon depends on that order: until a record is stored
// it handles nothing. Help, locking and messages work from the record, while the text, drawing and
// spin helpers need only a window, a DRAWITEMSTRUCT or a notification.
_CBSTRUC* KVPageInit(HWND page, LPARAM lParam) {
  const auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
  _CBSTRUC* cb = psp ? reinterpret_cast<_CBSTRUC*>(psp->lParam) : nullptr;
  SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(cb));
  return cb;
}

// Here lParam is the record itself, whereas a property page finds it in the lParam of its
// PROPSHEETPAGEW.
_CBSTRUC* KVDialogInit(HWND dialog, LPARAM lParam) {
  SetWindowLongPtrA(dialog, DWLP_USER, lParam);
  return reinterpret_cast<_CBSTRUC*>(lParam);
}

_CBSTRUC* KVPageRecord(HWND window) {
  return reinterpret_cast<_CBSTRUC*>(GetWindowLongPtrA(window, DWLP_USER));
}

// Returns null for WM_INITDIALOG even when init has run, so a dialog does its start-up work in
// init and treats null as nothing more to do. Messages that arrive before WM_INITDIALOG also give
// null, because the slot is still zero.
_CBSTRUC* KVDialogRecord(HWND dialog, UINT message, LPARAM lParam, void (*init)(HWND dialog, _CBSTRUC* cb)) {
  const bool starting = message == WM_INITDIALOG;
  _CBSTRUC* cb = starting ? KVDialogInit(dialog, lParam) : KVPageRecord(dialog);
  // Tested before init runs, so init can rely on both the devmode and the instance record.
  if (!cb || !cb->lpDevmode || !cb->lpInstance) return nullptr;
  if (!starting) return cb;
  if (init) init(dialog, cb);
  return nullptr;
}

BOOL KVHasPermission(const _CBSTRUC* cb) { return cb && cb->lpUiData && cb->lpUiData->permission != 0; }

void KVPageApply(HWND page, _CBSTRUC* cb, int pageIndex) {
  if (cb && cb->lpDevmode && cb->lpSheetDevmode)
    KVCopyPropDevmode(KVPublic(cb->lpDevmode), KVPublic(cb->lpSheetDevmode));
  tagUIDATA* ui = cb ? cb->lpUiData : nullptr;
  // The index must lie in 0 to 3 to pick a page handle; with another index the result is not
  // reported, but the apply still succeeds.
  if (ui && ui->pfnComPropSheet && pageIndex >= 0 && pageIndex < 4) {
    auto fn = reinterpret_cast<PFNCOMPROPSHEET>(ui->pfnComPropSheet);
    fn(ui->hComPropSheet, CPSFUNC_SET_RESULT, reinterpret_cast<LPARAM>(ui->pages[pageIndex]), CPSUI_OK);
  }
  SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
}

void KVPageLock(HWND page, const _CBSTRUC* cb, const WORD* ids, size_t count) {
  // A null record also counts as having no permission, so it is tested first and locks nothing.
  // Controls are only disabled here, never enabled again.
  if (!cb || KVHasPermission(cb)) return;
  for (size_t i = 0; i < count; ++i)
    if (HWND c = GetDlgItem(page, ids[i])) EnableWindow(c, FALSE);
}

BOOL KVPageCommon(HWND page, UINT message, WPARAM /*wParam*/, LPARAM lParam, const KVPAGEDESC& desc) {
  _CBSTRUC* cb = KVPageRecord(page);
  if (!cb) return FALSE;
  switch (message) {
    case WM_PAINT:
      // Handlers may enable controls again; every paint locks them anew.
      KVPageLock(page, cb, desc.lockList, desc.lockCount);
      // FALSE leaves the painting to the dialog manager, which validates the update region; with
      // TRUE the region would stay invalid and WM_PAINT would keep coming.
      return FALSE;
    case WM_HELP:
    case WM_CONTEXTMENU:
      KVContextHelp(page, message, lParam, cb, desc.helpTable);
      return TRUE;
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const NMHDR*>(lParam);
      if (!n) return FALSE;
      switch (n->code) {
        case PSN_KILLACTIVE:
          // FALSE as the message result lets the page lose activation; the TRUE returned below
          // makes the property sheet read that result.
          SetWindowLongPtrW(page, DWLP_MSGRESULT, FALSE);
          return TRUE;
        case PSN_RESET:
          return TRUE;
        case PSN_HELP:
          KVHelpTopic(page, cb, desc.helpTopic);
          return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

namespace {

// The help file of the record's driver and printer.
bool HelpFile(const _CBSTRUC* cb, char* path) {
  path[0] = '\0';
  char driver[64] = {};
  if (cb && cb->lpDevmode) {
    WCHAR wide[33] = {};
    // Copies 64 bytes, which is 32 characters; the 33rd element stays zero and ends a name that
    // fills the whole field.
    std::memcpy(wide, reinterpret_cast<const BYTE*>(cb->lpDevmode) + offsetof(tagKVDEVMODE, driverName), 64);
    WideCharToMultiByte(CP_ACP, 0, wide, -1, driver, sizeof driver, nullptr, nullptr);
  }
  return cb && GetHelpPathEx(path, driver, cb->hPrinter);
}

}  // namespace

void KVContextHelp(HWND window, UINT message, LPARAM lParam, const _CBSTRUC* cb, const DWORD* table) {
  char path[KV_PATH_MAX];
  HelpFile(cb, path);
  if (message == WM_HELP) {
    const auto* hi = reinterpret_cast<const HELPINFO*>(lParam);
    // Only help on a window or control is answered; for a menu item hItemHandle would not be a
    // window.
    if (hi && hi->iContextType == HELPINFO_WINDOW)
      WinHelpA(static_cast<HWND>(hi->hItemHandle), path, HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(table));
  } else if (message == WM_CONTEXTMENU) {
    WinHelpA(window, path, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(table));
  }
}

void KVHelpTopic(HWND window, const _CBSTRUC* cb, DWORD topic) {
  char path[KV_PATH_MAX];
  HelpFile(cb, path);
  WinHelpA(window, path, HELP_CONTEXT, topic);
}

DWORD KVHelpTopicOf(const DWORD* table, DWORD control) {
  // The table holds pairs of control and topic, ended by a pair of zeros; one zero alone does not
  // end it. With {2001, 7, 0, 0}, control 2001 gives 7 and 2002 gives KV_NO_TOPIC.
  for (const DWORD* p = table; p && (p[0] || p[1]); p += 2)
    if (p[0] == control) return p[1];
  return KV_NO_TOPIC;
}

void KVLoadString(HMODULE module, UINT id, char* out, int size) {
  if (size <= 0) return;
  out[0] = '\0';
  // A null module must not reach LoadStringA, which would then search the program's own
  // executable.
  if (module && LoadStringA(module, id, out, size) <= 0) out[0] = '\0';
}

// Without a record or string the box still appears, with empty text or caption.
int KVMessage(HWND owner, const _CBSTRUC* cb, UINT textId, UINT captionId, UINT type) {
  char text[512], caption[256];
  HMODULE res = cb ? cb->hResModule : nullptr;
  KVLoadString(res, textId, text, sizeof text);
  KVLoadString(res, captionId, caption, sizeof caption);
  return MessageBoxA(owner, text, caption, type);
}

// Shortens text in place until it is narrower than the client area and returns 1; on 0 the text is
// unchanged, and empty text gives 0. The caller's buffer needs room for the length plus 3 bytes,
// since the ellipsis can make a short text longer.
INT GetClientFitText(HWND window, HFONT font, char* text) {
  if (!text) return 0;
  const size_t length = std::strlen(text);
  // The longest shortened form cuts one byte and adds three dots and a terminator. For "Paper" the
  // cut is 4, so bytes 4 to 7 are written and all 8 are used.
  std::vector<char> copy(length + 3, '\0');
  std::memcpy(copy.data(), text, length);
  RECT client{};
  if (!GetClientRect(window, &client)) return 0;
  const LONG width = client.right - client.left;
  HDC dc = GetDC(window);
  if (!dc) return 0;
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  bool fits = false;
  size_t cut = length;  // the first cut point is the end of the text
  for (;;) {
    const int n = static_cast<int>(std::strlen(copy.data()));
    if (n == 0) break;
    SIZE size{};
    if (!GetTextExtentPoint32A(dc, copy.data(), n, &size)) break;
    if (size.cx < width) {
      fits = true;
      break;
    }
    // Even the ellipsis alone was too wide. CharPrevA cannot move before the start, so without
    // this exit the loop would not end.
    if (cut == 0) break;
    // One character back from the last cut, then the ellipsis.
    cut = static_cast<size_t>(CharPrevA(text, text + cut) - text);
    std::memcpy(copy.data() + cut, "...", 4);
  }
  if (old) SelectObject(dc, old);
  ReleaseDC(window, dc);
  if (!fits) return 0;
  std::memcpy(text, copy.data(), std::strlen(copy.data()) + 1);
  return 1;
}

INT CheckStringName(char* text, INT max) {
  if (!text) return 1;
  size_t end = std::strlen(text);
  const size_t limit = max < 0 ? 0 : static_cast<size_t>(max);
  while (end > limit) {
    // Cuts whole characters, so the result may be shorter than the limit: 4 bytes ending in a
    // double-byte character, with a limit of 3, become 2.
    end = static_cast<size_t>(CharPrevA(text, text + end) - text);
    text[end] = '\0';
  }
  return 1;
}

INT GetTextHeight(HWND window) {
  HDC dc = window ? GetDC(window) : nullptr;
  if (!dc) return 0;
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
  // WM_GETFONT returns null for a control that uses the system font, so that font is measured
  // instead.
  HGDIOBJ old = SelectObject(dc, font ? font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return tm.tmHeight;
}

void KVListItemText(const DRAWITEMSTRUCT* item, char* text, int size) {
  if (!text || size <= 0) return;
  text[0] = '\0';
  // An item ID of -1 means there is no item, as in an empty list.
  if (!item || static_cast<int>(item->itemID) < 0) return;
  const bool combo = item->CtlType == ODT_COMBOBOX;
  const LRESULT length =
      SendMessageA(item->hwndItem, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, item->itemID, 0);
  if (length < 0) return;
  // The list messages take no buffer size, so the full text is fetched first and then cut to the
  // caller's size.
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  SendMessageA(item->hwndItem, combo ? CB_GETLBTEXT : LB_GETTEXT, item->itemID,
               reinterpret_cast<LPARAM>(buffer.data()));
  std::snprintf(text, static_cast<size_t>(size), "%s", buffer.data());
}

void KVDrawItemBitmap(const DRAWITEMSTRUCT* item, HMODULE resModule, int id) {
  // A mere focus change draws nothing.
  if (!item || !item->hDC || !resModule || !(item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) return;
  HBITMAP picture = LoadBitmapA(resModule, MAKEINTRESOURCEA(id));
  if (!picture) return;
  BITMAP bm{};
  GetObjectA(picture, sizeof bm, &bm);
  HDC mem = CreateCompatibleDC(item->hDC);
  HGDIOBJ old = SelectObject(mem, picture);
  const RECT& r = item->rcItem;
  BitBlt(item->hDC, (r.left + r.right - bm.bmWidth) / 2, (r.top + r.bottom - bm.bmHeight) / 2, bm.bmWidth,
         bm.bmHeight, mem, 0, 0, SRCCOPY);
  // The bitmap must leave the DC before DeleteObject can delete it.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(picture);
}

BOOL KVItemInDroppedList(const DRAWITEMSTRUCT* item) {
  // ODS_COMBOBOXEDIT marks the combo box's selection field, which is drawn through the same
  // message as the list items.
  return item && item->CtlType == ODT_COMBOBOX && !(item->itemState & ODS_COMBOBOXEDIT) &&
         SendMessageA(item->hwndItem, CB_GETDROPPEDSTATE, 0, 0) != 0;
}

void KVDrawListItem(const DRAWITEMSTRUCT* item, UINT flags) {
  if (!item || static_cast<int>(item->itemID) < 0 || !item->hDC) return;
  const bool selected = (item->itemState & ODS_SELECTED) != 0;
  const bool grey = (flags & KV_ITEM_GREY) != 0;
  if (grey && selected) return;
  char text[512];
  KVListItemText(item, text, sizeof text);
  HDC dc = item->hDC;
  COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);
  if (grey) ink = RGB(210, 210, 210);
  else if (selected) ink = GetSysColor(COLOR_HIGHLIGHTTEXT);
  else if (item->itemState & ODS_DISABLED) ink = GetSysColor(COLOR_GRAYTEXT);
  const COLORREF oldText = SetTextColor(dc, ink);
  const COLORREF oldBack = SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  const RECT& r = item->rcItem;
  // Two horizontal dialog units, each a quarter of the base width: a base of 8 gives 4 pixels.
  const int x = 2 * (LOWORD(GetDialogBaseUnits()) / 4);
  const int y = (r.top + r.bottom - tm.tmHeight) / 2;
  // ETO_OPAQUE fills the whole item rectangle with the back colour, so no separate erase is
  // needed.
  ExtTextOutA(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, &r, text, static_cast<UINT>(std::strlen(text)), nullptr);
  if (flags & KV_ITEM_SEPARATOR) {
    HPEN pen = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // In opaque mode the gaps of the dotted pen would be filled with the back colour.
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    MoveToEx(dc, r.left, r.bottom - 1, nullptr);
    LineTo(dc, r.right, r.bottom - 1);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
  }
  SetBkColor(dc, oldBack);
  SetTextColor(dc, oldText);
}

BOOL KVSpinNotify(HWND dialog, LPARAM lParam, int* code) {
  auto* n = reinterpret_cast<NMUPDOWN*>(lParam);
  if (!n || n->hdr.code != UDN_DELTAPOS || !code) return FALSE;
  // The arrow pressed, whichever way round the control's range runs.
  int low = 0, high = 0;
  SendMessageA(n->hdr.hwndFrom, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
  // With a range of 0 to 100 a delta of 1 is up; with 100 to 0 the up arrow sends -1.
  const bool up = low > high ? n->iDelta < 0 : n->iDelta > 0;
  *code = up ? SB_LINEUP : SB_LINEDOWN;
  // The page keeps the value; the control's own position stays.
  SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
  // The dialog procedure must pass this TRUE on, or the message result that stops the position
  // change is not used.
  return TRUE;
}
