// List boxes and combo boxes: their items, the directory fill, and what a
// person does with them (select, cancel, double-click).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/files/kvpath.h"

#include "platform/user/controls_shared.h"

using namespace kv::ui;

namespace {

// An owner-drawn control without its HASSTRINGS style keeps one pointer-sized value per item in
// place of text. LBS_OWNERDRAWFIXED alone gives false, the same style with LBS_HASSTRINGS gives
// true, and a control that is not owner-drawn gives true whatever else is set.
bool HasStrings(DWORD style, bool combo) {
  DWORD od = combo ? (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE) : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE);
  DWORD hs = combo ? CBS_HASSTRINGS : LBS_HASSTRINGS;
  return !(style & od) || (style & hs);
}

// Looks from the item after start and wraps round, so start itself is tried last: with 4 items and
// start 2 the order is 3, 0, 1, 2. A start of -1 begins at item 0. Case is ignored. Null text, an
// empty list and no match all give -1.
int FindItem(ListState* s, int start, const char* text, bool exact) {
  if (!text) return -1;
  int n = (int)s->items.size();
  if (n == 0) return -1;
  size_t len = strlen(text);
  for (int k = 1; k <= n; ++k) {
    int i = (start + k) % n;
    // A start outside -1 to n - 1 means a plain pass from item 0. This also replaces the remainder
    // above, which can be negative for a start below -1.
    if (start < -1 || start >= n) i = k - 1;
    const std::string& t = s->items[(size_t)i].text;
    // The inexact form compares only the first len bytes, so it finds items that begin with the
    // text, and an empty text fits the first item tried.
    if (exact ? strcasecmp(t.c_str(), text) == 0 : strncasecmp(t.c_str(), text, len) == 0) return i;
  }
  return -1;
}

// Puts one item into the list and returns the index where it landed, which need not be the one
// asked for. In a list with strings the text is copied and null becomes an empty text. In a list
// without them the text argument is kept as a bare value and never read as a pointer.
int Insert(ListState* s, int at, const char* text, ULONG_PTR data, bool sorted, bool strings) {
  ListItem it;
  if (strings) it.text = text ? text : "";
  else it.data = (ULONG_PTR)text;
  if (strings) it.data = data;
  if (sorted && strings) {
    // The given place is dropped and the item goes before the first one that compares greater, so
    // equal texts keep their order of arrival: "b" put into a, B, c lands at 2. This relies on the
    // items already being in order.
    at = 0;
    while (at < (int)s->items.size() && strcasecmp(s->items[(size_t)at].text.c_str(), it.text.c_str()) <= 0) ++at;
  }
  // Callers pass -1 to append; any other place outside the list ends up at the end too.
  if (at < 0 || at > (int)s->items.size()) at = (int)s->items.size();
  s->items.insert(s->items.begin() + at, it);
  // The selection stays on the same item, which has moved up by one if it stood at or after the
  // new one. With no selection, cur is -1 and below any place, so it stays -1.
  if (s->cur >= at) ++s->cur;
  return at;
}

// Fills a list with the file names that match a pattern, as LB_DIR does.
int FillDir(HWND h, ListState* s, UINT attr, const char* filePattern, bool combo, bool sorted) {
  std::string pattern = filePattern ? filePattern : "*.*";
  std::string folder = ".", mask = pattern;
  size_t cut = pattern.find_last_of("\\/");
  if (cut != std::string::npos) {
    folder = pattern.substr(0, cut + 1);
    mask = pattern.substr(cut + 1);
  }
  std::string host = kv::MapPath(folder.empty() ? "." : folder.c_str());
  auto match = [&](const std::string& name) {
    std::string m = mask;
    // Taken apart like other masks, "*.*" would need a name that ends in the literal text ".*".
    // Here it stands for every name, even one without a dot.
    if (m == "*.*" || m == "*") return true;
    // One '*' at most, compared without case.
    size_t star = m.find('*');
    if (star == std::string::npos) return strcasecmp(m.c_str(), name.c_str()) == 0;
    std::string pre = m.substr(0, star), post = m.substr(star + 1);
    // The parts before and after the star may not overlap: ab*ba needs at least 4 characters, so
    // "aba" is refused. The check also keeps the start of the tail comparison below inside the
    // name.
    if (name.size() < pre.size() + post.size()) return false;
    return strncasecmp(name.c_str(), pre.c_str(), pre.size()) == 0 &&
           strcasecmp(name.c_str() + name.size() - post.size(), post.c_str()) == 0;
  };
  int last = -1;
  std::vector<std::string> files, dirs;
  // A folder that can't be opened adds nothing. The result is then -1 unless drives are added
  // further down.
  if (DIR* d = opendir(host.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // Only the folder itself is left out. Its parent ".." stays and shows as [..] when
      // directories are asked for.
      if (name == ".") continue;
      struct stat st;
      std::string full = host + "/" + name;
      // An entry whose target can't be read, such as a link that leads nowhere, is skipped and the
      // fill goes on.
      if (stat(full.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // The mask is not applied to folders; it picks among files only.
        if (attr & DDL_DIRECTORY) dirs.push_back("[" + name + "]");
      } else if (!(attr & DDL_EXCLUSIVE) && match(name)) {
        files.push_back(name);
      }
    }
    closedir(d);
  }
  // readdir promises no order, so the names are sorted first. This sort goes by byte value, with
  // upper case before lower; in a list with the sort style, Insert then places each name without
  // regard to case.
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
  auto add = [&](const std::string& t) {
    // Holds where the newest entry landed, and that becomes the result. In a sorted list this may
    // be anywhere, not just at the end.
    last = Insert(s, -1, t.c_str(), 0, sorted, true);
  };
  for (auto& f : files) add(f);
  for (auto& d : dirs) add(d);
  if (attr & DDL_DRIVES) {
    // Every drive letter that has a folder under the root.
    for (char c = 'a'; c <= 'z'; ++c) {
      struct stat st;
      std::string p = kv::RootPath() + "/" + std::string(1, c);
      if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) add(std::string("[-") + c + "-]");
    }
  }
  // One repaint is asked for after the whole fill, not one for each name.
  InvalidateRect(h, nullptr, TRUE);
  (void)combo;
  return last;
}

// Asks the parent of an owner-drawn control for its heights. The record goes out filled with the
// current height and the parent writes its answer into the same record, so a parent that doesn't
// answer leaves the height as it was.
void MeasureItems(HWND h, bool combo) {
  DWORD style = StyleOf(h);
  DWORD od = combo ? (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE) : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE);
  if (!(style & od)) return;
  auto* s = State<ListState>(h);
  MEASUREITEMSTRUCT mi{};
  mi.CtlType = combo ? ODT_COMBOBOX : ODT_LISTBOX;
  mi.CtlID = (UINT)GetDlgCtrlID(h);
  RECT r;
  GetClientRect(h, &r);
  mi.itemWidth = (UINT)r.right;
  if (combo) {
    // The selection field first, then the list items.
    mi.itemID = (UINT)-1;
    mi.itemHeight = (UINT)s->fieldHeight;
    SendMessageA(ParentOf(h), WM_MEASUREITEM, mi.CtlID, (LPARAM)&mi);
    s->fieldHeight = (int)mi.itemHeight;
  }
  // ListState keeps a single height for all items, so the parent is asked once, about item 0.
  mi.itemID = 0;
  mi.itemHeight = (UINT)s->itemHeight;
  SendMessageA(ParentOf(h), WM_MEASUREITEM, mi.CtlID, (LPARAM)&mi);
  s->itemHeight = (int)mi.itemHeight;
}

// Serves the messages that list boxes and combo boxes share. When it sets *handled to false, the
// return value means nothing and the calling window procedure must go on with the message itself.
LRESULT ListCommon(HWND h, UINT msg, WPARAM wp, LPARAM lp, bool combo, bool* handled) {
  auto* s = State<ListState>(h);
  DWORD style = StyleOf(h);
  bool strings = HasStrings(style, combo);
  bool sorted = combo ? (style & CBS_SORT) : (style & LBS_SORT);
  int n = (int)s->items.size();
  LRESULT err = combo ? CB_ERR : LB_ERR;
  *handled = true;
  // Map the combo messages onto the list ones.
  UINT m = msg;
  if (combo) {
    switch (msg) {
      case CB_ADDSTRING: m = LB_ADDSTRING; break;
      case CB_INSERTSTRING: m = LB_INSERTSTRING; break;
      case CB_DELETESTRING: m = LB_DELETESTRING; break;
      case CB_RESETCONTENT: m = LB_RESETCONTENT; break;
      case CB_GETCOUNT: m = LB_GETCOUNT; break;
      case CB_GETCURSEL: m = LB_GETCURSEL; break;
      case CB_SETCURSEL: m = LB_SETCURSEL; break;
      case CB_GETLBTEXT: m = LB_GETTEXT; break;
      case CB_GETLBTEXTLEN: m = LB_GETTEXTLEN; break;
      case CB_FINDSTRING: m = LB_FINDSTRING; break;
      case CB_FINDSTRINGEXACT: m = LB_FINDSTRINGEXACT; break;
      case CB_SELECTSTRING: m = LB_SELECTSTRING; break;
      case CB_GETITEMDATA: m = LB_GETITEMDATA; break;
      case CB_SETITEMDATA: m = LB_SETITEMDATA; break;
      case CB_DIR: m = LB_DIR; break;
      case CB_SETITEMHEIGHT: m = LB_SETITEMHEIGHT; break;
      case CB_GETITEMHEIGHT: m = LB_GETITEMHEIGHT; break;
      // The 0 also keeps a raw LB_ message sent to a combo box from being served as if it had come
      // to a list box.
      default: m = 0; break;
    }
    if (m == 0) {
      *handled = false;
      return 0;
    }
  }
  switch (m) {
    case LB_ADDSTRING: {
      // The -1 asks for the end of the list; with the sort style Insert finds the place itself.
      int at = Insert(s, -1, (const char*)lp, 0, sorted, strings);
      InvalidateRect(h, nullptr, TRUE);
      return at;
    }
    case LB_INSERTSTRING: {
      int at = (int)wp;
      // A place equal to n is allowed and appends, as does a negative one. Sorting is switched off
      // in the call below, so the item goes where the caller says even in a sorted list.
      if (at > n) return err;
      int r = Insert(s, at < 0 ? n : at, (const char*)lp, 0, false, strings);
      InvalidateRect(h, nullptr, TRUE);
      return r;
    }
    case LB_DELETESTRING: {
      int i = (int)wp;
      if (i < 0 || i >= n) return err;
      s->items.erase(s->items.begin() + i);
      // Deleting the selected item leaves no selection. Deleting one before it moves the index
      // down so it still names the same item: with cur 3, deleting item 1 gives 2.
      if (s->cur == i) s->cur = -1;
      else if (s->cur > i) --s->cur;
      InvalidateRect(h, nullptr, TRUE);
      return (LRESULT)s->items.size();
    }
    case LB_RESETCONTENT:
      s->items.clear();
      s->cur = -1;
      InvalidateRect(h, nullptr, TRUE);
      return combo ? CB_OKAY : TRUE;
    case LB_GETCOUNT: return n;
    case LB_GETCURSEL:
      // With multiple selection there is no single chosen item, so the answer is the caret, the
      // item last touched.
      if (!combo && (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) return s->caret;
      return s->cur;
    case LB_SETCURSEL: {
      // Programmatic selection sends no notification.
      int i = (int)wp;
      if (!combo && (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) return err;
      // An index outside the list takes the old selection away instead of leaving it in place.
      if (i < 0 || i >= n) {
        s->cur = -1;
        if (combo) s->editText.clear();
        InvalidateRect(h, nullptr, TRUE);
        return i == -1 && !combo ? 0 : err;
      }
      s->cur = i;
      s->caret = i;
      if (combo) {
        // A combo's text is held twice, in its own state and as the window's text, and both must
        // change together.
        s->editText = s->items[(size_t)i].text;
        Get(h)->text = s->editText;
      }
      InvalidateRect(h, nullptr, TRUE);
      return i;
    }
    case LB_GETTEXT: {
      int i = (int)wp;
      if (i < 0 || i >= n || !lp) return err;
      // Items without text give back their raw value, so the buffer must have room for a
      // ULONG_PTR.
      if (!strings) {
        *(ULONG_PTR*)lp = s->items[(size_t)i].data;
        return sizeof(ULONG_PTR);
      }
      const std::string& t = s->items[(size_t)i].text;
      // The extra byte is the closing zero. The caller must provide the length from LB_GETTEXTLEN
      // plus one, as that length leaves the zero out.
      memcpy((char*)lp, t.c_str(), t.size() + 1);
      return (LRESULT)t.size();
    }
    case LB_GETTEXTLEN: {
      int i = (int)wp;
      if (i < 0 || i >= n) return err;
      return strings ? (LRESULT)s->items[(size_t)i].text.size() : (LRESULT)sizeof(ULONG_PTR);
    }
    case LB_FINDSTRING: case LB_FINDSTRINGEXACT: {
      // Without texts, lParam is itself the value looked for. The search covers the list from item
      // 0 and doesn't use the start index in wParam.
      if (!strings) {
        for (int k = 0; k < n; ++k)
          if (s->items[(size_t)k].data == (ULONG_PTR)lp) return k;
        return err;
      }
      int r = FindItem(s, (int)wp, (const char*)lp, m == LB_FINDSTRINGEXACT);
      return r < 0 ? err : r;
    }
    case LB_SELECTSTRING: {
      int r = strings ? FindItem(s, (int)wp, (const char*)lp, false) : -1;
      if (r < 0) return err;
      if (!combo && (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) {
        s->items[(size_t)r].selected = true;
        s->caret = r;
        return r;
      }
      // Goes round again with the control's own message, so that selection, caret, combo text and
      // repaint are done in one place. A combo must use CB_SETCURSEL here, because the mapping
      // above turns LB_SETCURSEL down.
      return ListCommon(h, combo ? CB_SETCURSEL : LB_SETCURSEL, (WPARAM)r, 0, combo, handled);
    }
    case LB_GETITEMDATA: {
      int i = (int)wp;
      if (i < 0 || i >= n) return err;
      return (LRESULT)s->items[(size_t)i].data;
    }
    case LB_SETITEMDATA: {
      int i = (int)wp;
      if (i < 0 || i >= n) return err;
      s->items[(size_t)i].data = (ULONG_PTR)lp;
      return TRUE;
    }
    case LB_SETITEMHEIGHT:
      // For a combo, index -1 means the selection field. Other indexes set the one height that all
      // items share.
      if ((int)wp == -1 && combo) s->fieldHeight = (int)LOWORD(lp);
      else s->itemHeight = (int)LOWORD(lp);
      return 0;
    case LB_GETITEMHEIGHT: return ((int)wp == -1 && combo) ? s->fieldHeight : s->itemHeight;
    case LB_DIR: return FillDir(h, s, (UINT)wp, (const char*)lp, combo, sorted);
  }
  *handled = false;
  return 0;
}

}  // namespace

namespace kv::ui {

// ListCommon gets each message first, and only what it turns down reaches the switch below. What
// is left after that goes to DefWindowProcA.
LRESULT CALLBACK ListBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  bool handled;
  LRESULT r = ListCommon(h, msg, wp, lp, false, &handled);
  if (handled) return r;
  auto* s = State<ListState>(h);
  DWORD style = StyleOf(h);
  bool multi = style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL);
  int n = (int)s->items.size();
  switch (msg) {
    case WM_CREATE: MeasureItems(h, false); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_SETSEL: {
      // Here the index comes in lParam and the on/off flag in wParam. Index -1 sets or clears all
      // items and leaves the caret alone.
      int i = (int)lp;
      if (!multi) return LB_ERR;
      if (i == -1) {
        for (auto& it : s->items) it.selected = wp != 0;
      } else {
        if (i < 0 || i >= n) return LB_ERR;
        s->items[(size_t)i].selected = wp != 0;
        s->caret = i;
      }
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case LB_GETSEL: {
      int i = (int)wp;
      if (i < 0 || i >= n) return LB_ERR;
      // Multiple selection lives in a flag on each item, single selection in cur alone, so each
      // mode has to read its own.
      return multi ? (LRESULT)s->items[(size_t)i].selected : (LRESULT)(s->cur == i);
    }
    case LB_GETSELCOUNT: {
      if (!multi) return LB_ERR;
      return (LRESULT)std::count_if(s->items.begin(), s->items.end(), [](const ListItem& it) { return it.selected; });
    }
    case LB_GETSELITEMS: {
      if (!multi) return LB_ERR;
      int k = 0;
      // wParam is how many indexes the caller's array can hold. Filling stops there, and the
      // indexes come out in rising order.
      for (int i = 0; i < n && k < (int)wp; ++i)
        if (s->items[(size_t)i].selected) ((int*)lp)[k++] = i;
      return k;
    }
    case LB_GETTOPINDEX: return s->top;
    // The inner max keeps the upper bound at 0 for an empty list; std::clamp needs a lower bound
    // that isn't above the upper one.
    case LB_SETTOPINDEX: s->top = std::clamp((int)wp, 0, std::max(0, n - 1)); return 0;
    case LB_GETITEMRECT: {
      int i = (int)wp;
      if (i < 0 || i >= n || !lp) return LB_ERR;
      // The rows count from the top index: with top 2 and height 16, item 3 spans 16 to 32. Items
      // scrolled off above get negative positions.
      RECT c;
      GetClientRect(h, &c);
      *(RECT*)lp = RECT{0, (i - s->top) * s->itemHeight, c.right, (i - s->top + 1) * s->itemHeight};
      return 0;
    }
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: {
      SetFocus(h);
      // Turns the height of the click into an item: with top 2 and rows of 16, y 40 is 2 rows down
      // and gives item 4. A row height of 0 is taken as 1 to avoid dividing by zero.
      int i = s->top + (SHORT)HIWORD(lp) / std::max(1, s->itemHeight);
      if (i < 0 || i >= n) return 0;
      if (msg == WM_LBUTTONDBLCLK) {
        // The first click of the pair came as WM_LBUTTONDOWN and has already made the selection,
        // so only the notification is left to send.
        if (style & LBS_NOTIFY) NotifyParent(h, LBN_DBLCLK);
        return 0;
      }
      if (multi) {
        // A click flips this item alone and leaves the others as they are, in both
        // multiple-selection styles.
        s->items[(size_t)i].selected = !s->items[(size_t)i].selected;
        s->caret = i;
      } else {
        s->cur = i;
        s->caret = i;
      }
      InvalidateRect(h, nullptr, TRUE);
      // Sent after the state has changed, so a parent that asks for the selection in its handler
      // gets the new one.
      if (style & LBS_NOTIFY) NotifyParent(h, LBN_SELCHANGE);
      return 0;
    }
    case WM_SETFOCUS: if (style & LBS_NOTIFY) NotifyParent(h, LBN_SETFOCUS); return 0;
    case WM_KILLFOCUS: if (style & LBS_NOTIFY) NotifyParent(h, LBN_KILLFOCUS); return 0;
    case WM_PAINT: PaintControl(h); return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

LRESULT CALLBACK ComboProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  bool handled;
  LRESULT r = ListCommon(h, msg, wp, lp, true, &handled);
  if (handled) return r;
  auto* s = State<ListState>(h);
  switch (msg) {
    case WM_CREATE: {
      // Must come first: the window is cut down below to the field height that the parent may set
      // here.
      MeasureItems(h, true);
      // The template's height is that of the open list; the window itself
      // is as high as its selection field.
      RECT r;
      GetWindowRect(h, &r);
      // The full height has to be saved before MoveWindow shrinks the window, or the size of the
      // open list would be lost.
      s->listHeight = r.bottom - r.top;
      // The low two bits of the style hold the combo's kind. A simple combo shows its list all the
      // time and so keeps its full height.
      if ((StyleOf(h) & 3) != CBS_SIMPLE) {
        POINT p{r.left, r.top};
        // GetWindowRect answers in screen coordinates, while MoveWindow places a child relative to
        // its parent's client area.
        ScreenToClient(ParentOf(h), &p);
        MoveWindow(h, p.x, p.y, r.right - r.left, s->fieldHeight + 6, FALSE);
      }
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case CB_GETDROPPEDSTATE: return s->dropped;
    case CB_SHOWDROPDOWN:
      // Asking for the state the list is already in sends no notification.
      if ((wp != 0) != s->dropped) {
        if (wp) {
          // Sent while the list still counts as closed, which gives the owner the chance to fill
          // it before it shows.
          NotifyParent(h, CBN_DROPDOWN);
          s->dropped = true;
        } else {
          s->dropped = false;
          NotifyParent(h, CBN_CLOSEUP);
        }
        InvalidateRect(h, nullptr, TRUE);
      }
      return TRUE;
    case CB_LIMITTEXT: s->limit = wp ? (size_t)wp : 0x7FFFFFFE; return TRUE;
    case CB_SETDROPPEDWIDTH: return (LRESULT)wp;
    case CB_GETDROPPEDCONTROLRECT: if (lp) GetWindowRect(h, (RECT*)lp); return TRUE;
    case CB_GETEDITSEL: return MAKELRESULT(0, (WORD)s->editText.size());
    case CB_SETEDITSEL: return TRUE;
    case WM_SETTEXT: {
      // The edit field of a drop-down combo; a drop-down list only takes a
      // text that is an item.
      std::string t = lp ? (const char*)lp : "";
      if ((StyleOf(h) & 3) == CBS_DROPDOWNLIST) {
        // Starting from -1 makes the search begin at item 0. A text that is no item is refused
        // before anything has changed.
        int i = FindItem(s, -1, t.c_str(), true);
        if (i < 0) return CB_ERR;
        s->cur = i;
      }
      s->editText = t;
      Get(h)->text = t;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case WM_LBUTTONDOWN:
      SetFocus(h);
      return 0;
    case WM_SETFOCUS: NotifyParent(h, CBN_SETFOCUS); return 0;
    case WM_KILLFOCUS:
      // Losing the focus with the list open counts as a cancel: the parent hears of the cancel,
      // then of the closing, and last of the lost focus.
      if (s->dropped) {
        s->dropped = false;
        NotifyParent(h, CBN_SELENDCANCEL);
        NotifyParent(h, CBN_CLOSEUP);
      }
      NotifyParent(h, CBN_KILLFOCUS);
      return 0;
    case WM_PAINT: PaintControl(h); return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// The user opens a combo's list, moves to an item and takes it (or cancels
// the list), or clicks an item of a list box.
bool ControlSelect(HWND ctl, int index, bool cancel) {
  auto w = Get(ctl);
  if (!w || !IsWindowEnabled(ctl)) return false;
  auto* s = State<ListState>(ctl);
  if (!s) return false;
  // Whatever is not a ComboBox is treated as a list box from here on, where cancel has no effect.
  bool combo = strcasecmp(w->cls->name.c_str(), "ComboBox") == 0;
  // A combo box is opened before its entry is picked: its owner may fill
  // the list only when it drops down.
  if (index < 0 || (!combo && index >= (int)s->items.size())) return false;
  if (!combo) {
    SetFocus(ctl);
    DWORD style = StyleOf(ctl);
    if (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
      s->items[(size_t)index].selected = !s->items[(size_t)index].selected;
      s->caret = index;
    } else {
      s->cur = index;
      s->caret = index;
    }
    InvalidateRect(ctl, nullptr, TRUE);
    if (style & LBS_NOTIFY) NotifyParent(ctl, LBN_SELCHANGE);
    return true;
  }
  SetFocus(ctl);
  // The owner may add items while it handles this message, so the index must not be checked
  // against the count before it.
  NotifyParent(ctl, CBN_DROPDOWN);
  s->dropped = true;
  InvalidateRect(ctl, nullptr, TRUE);
  UpdateWindow(ctl);
  // Counted only now, after the owner had its chance: index 2 in a list that was empty until the
  // drop-down filled it with 3 items is accepted.
  const bool missing = index >= (int)s->items.size();
  // An index that still doesn't exist closes the list just as a cancel does, but returns false. A
  // wanted cancel returns true.
  if (cancel || missing) {
    s->dropped = false;
    NotifyParent(ctl, CBN_SELENDCANCEL);
    NotifyParent(ctl, CBN_CLOSEUP);
    InvalidateRect(ctl, nullptr, TRUE);
    return !missing;
  }
  // Selection and both copies of the text are set before the notifications, so the owner's
  // handlers read the new values.
  s->cur = index;
  s->caret = index;
  s->editText = s->items[(size_t)index].text;
  w->text = s->editText;
  s->dropped = false;
  NotifyParent(ctl, CBN_SELENDOK);
  NotifyParent(ctl, CBN_CLOSEUP);
  NotifyParent(ctl, CBN_SELCHANGE);
  InvalidateRect(ctl, nullptr, TRUE);
  return true;
}

// Does what two clicks do: ControlSelect makes the selection and reports it, then the double-click
// is reported. In a multiple-selection list this flips the item once. The index is checked against
// the items present at the call.
bool ControlDoubleClick(HWND ctl, int index) {
  auto* s = State<ListState>(ctl);
  if (!s || index < 0 || index >= (int)s->items.size()) return false;
  if (!ControlSelect(ctl, index, false)) return false;
  if (StyleOf(ctl) & LBS_NOTIFY) NotifyParent(ctl, LBN_DBLCLK);
  return true;
}

}  // namespace kv::ui
