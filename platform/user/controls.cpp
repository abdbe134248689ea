// The built-in controls: buttons, edits, statics, combo and list boxes,
// up-down, trackbar, tooltips, and the stand-in slider class.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/files/kvpath.h"
#include "platform/user/kvcommctrl.h"
#include "platform/user/kvcontrols.h"
#include "platform/user/wnd.h"

using namespace kv::ui;

namespace kv::ui {
void RegisterDialogClass();
bool ControlScroll(HWND ctl, bool up);

template <class S>
S* State(HWND h) {
  auto w = Get(h);
  if (!w) return nullptr;
  if (!w->ctl) w->ctl = std::make_unique<S>();
  return dynamic_cast<S*>(w->ctl.get());
}
}  // namespace kv::ui

namespace {

DWORD StyleOf(HWND h) { return (DWORD)GetWindowLongA(h, GWL_STYLE); }
HWND ParentOf(HWND h) {
  auto w = Get(h);
  return w ? w->parent : nullptr;
}

// ---------------------------------------------------------------- Button

void UncheckGroup(HWND btn) {
  // Other auto radio buttons of the same group (up to the next WS_GROUP).
  auto p = Get(ParentOf(btn));
  if (!p) return;
  auto& k = p->children;
  auto it = std::find(k.begin(), k.end(), btn);
  if (it == k.end()) return;
  auto start = it;
  while (start != k.begin() && !(StyleOf(*start) & WS_GROUP)) --start;
  for (auto j = start; j != k.end(); ++j) {
    if (j != start && (StyleOf(*j) & WS_GROUP)) break;
    if (*j == btn) continue;
    auto w = Get(*j);
    if (!w || strcasecmp(w->cls->name.c_str(), "Button") != 0) continue;
    if ((w->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendMessageA(*j, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = State<ButtonState>(h);
  DWORD type = StyleOf(h) & BS_TYPEMASK;
  switch (msg) {
    case WM_NCHITTEST:
      return type == BS_GROUPBOX ? HTTRANSPARENT : HTCLIENT;
    case WM_GETDLGCODE:
      return DLGC_BUTTON | (type == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : 0);
    case BM_GETCHECK: return s->check;
    case BM_SETCHECK: {
      UINT v = (UINT)wp;
      if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW || type == BS_GROUPBOX) return 0;
      if (v == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) v = BST_CHECKED;
      if (v > BST_INDETERMINATE) v = BST_CHECKED;
      if (s->check != v) {
        s->check = v;
        InvalidateRect(h, nullptr, FALSE);
      }
      if (v == BST_CHECKED && type == BS_AUTORADIOBUTTON) {
        // Only one checked radio in a group; the tab stop follows it.
      }
      return 0;
    }
    case BM_GETSTATE: return s->check | (s->pushed ? BST_PUSHED : 0) | (GetFocus() == h ? BST_FOCUS : 0);
    case BM_SETSTATE: s->pushed = wp != 0; InvalidateRect(h, nullptr, FALSE); return 0;
    case BM_SETSTYLE:
      SetWindowLongA(h, GWL_STYLE, (LONG)((StyleOf(h) & ~0xFFFFu) | (wp & 0xFFFF)));
      if (LOWORD(lp)) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case BM_SETIMAGE: { LRESULT old = (LRESULT)s->image; s->image = (HANDLE)lp; return old; }
    case BM_GETIMAGE: return (LRESULT)s->image;
    case BM_CLICK:
    case WM_LBUTTONUP: {
      if (msg == WM_LBUTTONUP && !s->pushed) return 0;
      s->pushed = false;
      if (type == BS_GROUPBOX || !IsWindowEnabled(h)) return 0;
      // The state changes before the parent hears of the click.
      if (type == BS_AUTOCHECKBOX) SendMessageA(h, BM_SETCHECK, s->check ? BST_UNCHECKED : BST_CHECKED, 0);
      else if (type == BS_AUTO3STATE) SendMessageA(h, BM_SETCHECK, (s->check + 1) % 3, 0);
      else if (type == BS_AUTORADIOBUTTON) {
        SendMessageA(h, BM_SETCHECK, BST_CHECKED, 0);
        UncheckGroup(h);
      }
      InvalidateRect(h, nullptr, FALSE);
      NotifyParent(h, BN_CLICKED);
      return 0;
    }
    case WM_LBUTTONDOWN:
      if (type == BS_GROUPBOX) return 0;
      s->pushed = true;
      if (StyleOf(h) & WS_TABSTOP || type != BS_GROUPBOX) SetFocus(h);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (StyleOf(h) & BS_NOTIFY) NotifyParent(h, BN_DOUBLECLICKED);
      s->pushed = true;
      return 0;
    case WM_KEYDOWN:
      if (wp == VK_SPACE) { s->pushed = true; return ButtonProc(h, WM_LBUTTONUP, 0, 0); }
      return 0;
    case WM_SETFOCUS:
      if (StyleOf(h) & BS_NOTIFY) NotifyParent(h, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (StyleOf(h) & BS_NOTIFY) NotifyParent(h, BN_KILLFOCUS);
      s->pushed = false;
      return 0;
    case WM_PAINT:
      PaintControl(h);
      return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// ---------------------------------------------------------------- Static

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = State<StaticState>(h);
  switch (msg) {
    case WM_NCHITTEST:
      // Without SS_NOTIFY a static is transparent to the mouse: the click
      // reaches the window beneath, usually the dialog.
      return (StyleOf(h) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONUP:
      if (StyleOf(h) & SS_NOTIFY) NotifyParent(h, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (StyleOf(h) & SS_NOTIFY) NotifyParent(h, STN_DBLCLK);
      return 0;
    case STM_SETIMAGE: case STM_SETICON: {
      LRESULT old = (LRESULT)s->image;
      s->image = msg == STM_SETICON ? (HANDLE)wp : (HANDLE)lp;
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case STM_GETIMAGE: case STM_GETICON: return (LRESULT)s->image;
    case WM_PAINT: PaintControl(h); return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// ---------------------------------------------------------------- Edit

void EditChanged(HWND h) {
  InvalidateRect(h, nullptr, TRUE);
  NotifyParent(h, EN_UPDATE);
  NotifyParent(h, EN_CHANGE);
}

LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = State<EditState>(h);
  auto w = Get(h);
  switch (msg) {
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_WANTARROWS;
      if ((StyleOf(h) & (ES_MULTILINE | ES_WANTRETURN)) == (ES_MULTILINE | ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETTEXT: {
      std::string t = lp ? (const char*)lp : "";
      if (t.size() > s->limit) t.resize(s->limit);
      w->text = t;
      s->selStart = s->selEnd = 0;
      s->modified = false;
      // The parent hears of every text change, programmatic ones included.
      EditChanged(h);
      return TRUE;
    }
    case EM_LIMITTEXT: s->limit = wp ? (size_t)wp : 0x7FFFFFFE; return 0;
    case EM_GETLIMITTEXT: return (LRESULT)s->limit;
    case EM_SETSEL: {
      size_t n = w->text.size();
      LONG a = (LONG)wp, b = (LONG)lp;
      if (a < 0) { s->selStart = s->selEnd = n; return 0; }
      if (b < 0 || (size_t)b > n) b = (LONG)n;
      if ((size_t)a > n) a = (LONG)n;
      s->selStart = (size_t)std::min(a, b);
      s->selEnd = (size_t)std::max(a, b);
      return 0;
    }
    case EM_GETSEL:
      if (wp) *(DWORD*)wp = (DWORD)s->selStart;
      if (lp) *(DWORD*)lp = (DWORD)s->selEnd;
      return MAKELRESULT(std::min<size_t>(s->selStart, 0xFFFF), std::min<size_t>(s->selEnd, 0xFFFF));
    case EM_GETMODIFY: return s->modified;
    case EM_SETMODIFY: s->modified = wp != 0; return 0;
    case EM_SETREADONLY:
      if (wp) SetWindowLongA(h, GWL_STYLE, (LONG)(StyleOf(h) | ES_READONLY));
      else SetWindowLongA(h, GWL_STYLE, (LONG)(StyleOf(h) & ~ES_READONLY));
      return TRUE;
    case EM_GETLINECOUNT: return 1 + (LRESULT)std::count(w->text.begin(), w->text.end(), '\n');
    case EM_REPLACESEL: {
      std::string ins = lp ? (const char*)lp : "";
      std::string& t = w->text;
      size_t a = std::min(s->selStart, t.size()), b = std::min(s->selEnd, t.size());
      size_t room = s->limit > t.size() - (b - a) ? s->limit - (t.size() - (b - a)) : 0;
      if (ins.size() > room) {
        ins.resize(room);
        NotifyParent(h, EN_MAXTEXT);
      }
      t.replace(a, b - a, ins);
      s->selStart = s->selEnd = a + ins.size();
      s->modified = true;
      EditChanged(h);
      return 0;
    }
    case WM_CHAR: {
      if (StyleOf(h) & ES_READONLY) return 0;
      unsigned char c = (unsigned char)wp;
      std::string& t = w->text;
      if (c == '\b') {
        size_t a = std::min(s->selStart, t.size()), b = std::min(s->selEnd, t.size());
        if (a == b && a > 0) --a;
        if (a == b) return 0;
        t.erase(a, b - a);
        s->selStart = s->selEnd = a;
        s->modified = true;
        EditChanged(h);
        return 0;
      }
      if (c == '\r' || c == 27 || c == '\t') {
        if (!(StyleOf(h) & ES_MULTILINE) || c != '\r') return 0;
        c = '\n';
      }
      if (c < 32 && c != '\n') return 0;
      if ((StyleOf(h) & ES_NUMBER) && (c < '0' || c > '9')) return 0;
      if (StyleOf(h) & ES_UPPERCASE) c = (unsigned char)toupper(c);
      char buf[2] = {(char)c, 0};
      if (s->selStart == s->selEnd && t.size() >= s->limit) {
        NotifyParent(h, EN_MAXTEXT);
        return 0;
      }
      return EditProc(h, EM_REPLACESEL, TRUE, (LPARAM)buf);
    }
    case WM_LBUTTONDOWN:
      SetFocus(h);
      return 0;
    case WM_SETFOCUS:
      NotifyParent(h, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      NotifyParent(h, EN_KILLFOCUS);
      return 0;
    case WM_PAINT: PaintControl(h); return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// ---------------------------------------------------------------- Lists

bool HasStrings(DWORD style, bool combo) {
  DWORD od = combo ? (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE) : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE);
  DWORD hs = combo ? CBS_HASSTRINGS : LBS_HASSTRINGS;
  return !(style & od) || (style & hs);
}

int FindItem(ListState* s, int start, const char* text, bool exact) {
  if (!text) return -1;
  int n = (int)s->items.size();
  if (n == 0) return -1;
  size_t len = strlen(text);
  for (int k = 1; k <= n; ++k) {
    int i = (start + k) % n;
    if (start < -1 || start >= n) i = k - 1;
    const std::string& t = s->items[(size_t)i].text;
    if (exact ? strcasecmp(t.c_str(), text) == 0 : strncasecmp(t.c_str(), text, len) == 0) return i;
  }
  return -1;
}

int Insert(ListState* s, int at, const char* text, ULONG_PTR data, bool sorted, bool strings) {
  ListItem it;
  if (strings) it.text = text ? text : "";
  else it.data = (ULONG_PTR)text;
  if (strings) it.data = data;
  if (sorted && strings) {
    at = 0;
    while (at < (int)s->items.size() && strcasecmp(s->items[(size_t)at].text.c_str(), it.text.c_str()) <= 0) ++at;
  }
  if (at < 0 || at > (int)s->items.size()) at = (int)s->items.size();
  s->items.insert(s->items.begin() + at, it);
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
    if (m == "*.*" || m == "*") return true;
    // One '*' at most, compared without case.
    size_t star = m.find('*');
    if (star == std::string::npos) return strcasecmp(m.c_str(), name.c_str()) == 0;
    std::string pre = m.substr(0, star), post = m.substr(star + 1);
    if (name.size() < pre.size() + post.size()) return false;
    return strncasecmp(name.c_str(), pre.c_str(), pre.size()) == 0 &&
           strcasecmp(name.c_str() + name.size() - post.size(), post.c_str()) == 0;
  };
  int last = -1;
  std::vector<std::string> files, dirs;
  if (DIR* d = opendir(host.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == ".") continue;
      struct stat st;
      std::string full = host + "/" + name;
      if (stat(full.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (attr & DDL_DIRECTORY) dirs.push_back("[" + name + "]");
      } else if (!(attr & DDL_EXCLUSIVE) && match(name)) {
        files.push_back(name);
      }
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
  auto add = [&](const std::string& t) {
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
  InvalidateRect(h, nullptr, TRUE);
  (void)combo;
  return last;
}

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
  mi.itemID = 0;
  mi.itemHeight = (UINT)s->itemHeight;
  SendMessageA(ParentOf(h), WM_MEASUREITEM, mi.CtlID, (LPARAM)&mi);
  s->itemHeight = (int)mi.itemHeight;
}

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
      default: m = 0; break;
    }
    if (m == 0) {
      *handled = false;
      return 0;
    }
  }
  switch (m) {
    case LB_ADDSTRING: {
      int at = Insert(s, -1, (const char*)lp, 0, sorted, strings);
      InvalidateRect(h, nullptr, TRUE);
      return at;
    }
    case LB_INSERTSTRING: {
      int at = (int)wp;
      if (at > n) return err;
      int r = Insert(s, at < 0 ? n : at, (const char*)lp, 0, false, strings);
      InvalidateRect(h, nullptr, TRUE);
      return r;
    }
    case LB_DELETESTRING: {
      int i = (int)wp;
      if (i < 0 || i >= n) return err;
      s->items.erase(s->items.begin() + i);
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
      if (!combo && (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) return s->caret;
      return s->cur;
    case LB_SETCURSEL: {
      // Programmatic selection sends no notification.
      int i = (int)wp;
      if (!combo && (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) return err;
      if (i < 0 || i >= n) {
        s->cur = -1;
        if (combo) s->editText.clear();
        InvalidateRect(h, nullptr, TRUE);
        return i == -1 && !combo ? 0 : err;
      }
      s->cur = i;
      s->caret = i;
      if (combo) {
        s->editText = s->items[(size_t)i].text;
        Get(h)->text = s->editText;
      }
      InvalidateRect(h, nullptr, TRUE);
      return i;
    }
    case LB_GETTEXT: {
      int i = (int)wp;
      if (i < 0 || i >= n || !lp) return err;
      if (!strings) {
        *(ULONG_PTR*)lp = s->items[(size_t)i].data;
        return sizeof(ULONG_PTR);
      }
      const std::string& t = s->items[(size_t)i].text;
      memcpy((char*)lp, t.c_str(), t.size() + 1);
      return (LRESULT)t.size();
    }
    case LB_GETTEXTLEN: {
      int i = (int)wp;
      if (i < 0 || i >= n) return err;
      return strings ? (LRESULT)s->items[(size_t)i].text.size() : (LRESULT)sizeof(ULONG_PTR);
    }
    case LB_FINDSTRING: case LB_FINDSTRINGEXACT: {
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
      if ((int)wp == -1 && combo) s->fieldHeight = (int)LOWORD(lp);
      else s->itemHeight = (int)LOWORD(lp);
      return 0;
    case LB_GETITEMHEIGHT: return ((int)wp == -1 && combo) ? s->fieldHeight : s->itemHeight;
    case LB_DIR: return FillDir(h, s, (UINT)wp, (const char*)lp, combo, sorted);
  }
  *handled = false;
  return 0;
}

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
      return multi ? (LRESULT)s->items[(size_t)i].selected : (LRESULT)(s->cur == i);
    }
    case LB_GETSELCOUNT: {
      if (!multi) return LB_ERR;
      return (LRESULT)std::count_if(s->items.begin(), s->items.end(), [](const ListItem& it) { return it.selected; });
    }
    case LB_GETSELITEMS: {
      if (!multi) return LB_ERR;
      int k = 0;
      for (int i = 0; i < n && k < (int)wp; ++i)
        if (s->items[(size_t)i].selected) ((int*)lp)[k++] = i;
      return k;
    }
    case LB_GETTOPINDEX: return s->top;
    case LB_SETTOPINDEX: s->top = std::clamp((int)wp, 0, std::max(0, n - 1)); return 0;
    case LB_GETITEMRECT: {
      int i = (int)wp;
      if (i < 0 || i >= n || !lp) return LB_ERR;
      RECT c;
      GetClientRect(h, &c);
      *(RECT*)lp = RECT{0, (i - s->top) * s->itemHeight, c.right, (i - s->top + 1) * s->itemHeight};
      return 0;
    }
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: {
      SetFocus(h);
      int i = s->top + (SHORT)HIWORD(lp) / std::max(1, s->itemHeight);
      if (i < 0 || i >= n) return 0;
      if (msg == WM_LBUTTONDBLCLK) {
        if (style & LBS_NOTIFY) NotifyParent(h, LBN_DBLCLK);
        return 0;
      }
      if (multi) {
        s->items[(size_t)i].selected = !s->items[(size_t)i].selected;
        s->caret = i;
      } else {
        s->cur = i;
        s->caret = i;
      }
      InvalidateRect(h, nullptr, TRUE);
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
      MeasureItems(h, true);
      // The template's height is that of the open list; the window itself
      // is as high as its selection field.
      RECT r;
      GetWindowRect(h, &r);
      s->listHeight = r.bottom - r.top;
      if ((StyleOf(h) & 3) != CBS_SIMPLE) {
        POINT p{r.left, r.top};
        ScreenToClient(ParentOf(h), &p);
        MoveWindow(h, p.x, p.y, r.right - r.left, s->fieldHeight + 6, FALSE);
      }
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case CB_GETDROPPEDSTATE: return s->dropped;
    case CB_SHOWDROPDOWN:
      if ((wp != 0) != s->dropped) {
        if (wp) {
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

// ---------------------------------------------------------------- Up-down

LRESULT CALLBACK UpDownProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = State<RangeState>(h);
  DWORD style = StyleOf(h);
  switch (msg) {
    case WM_CREATE:
      s->min = 100;  // an up-down's default range runs from 100 down to 0
      s->max = 0;
      if (style & UDS_AUTOBUDDY) {
        auto p = Get(ParentOf(h));
        if (p) {
          auto it = std::find(p->children.begin(), p->children.end(), h);
          if (it != p->children.begin() && it != p->children.end()) s->buddy = *(it - 1);
        }
      }
      return 0;
    case UDM_SETRANGE: s->max = (SHORT)LOWORD(lp); s->min = (SHORT)HIWORD(lp); return 0;
    case UDM_SETRANGE32: s->min = (int)wp; s->max = (int)lp; return 0;
    case UDM_GETRANGE: return MAKELRESULT((WORD)s->max, (WORD)s->min);
    case UDM_GETRANGE32:
      if (wp) *(int*)wp = s->min;
      if (lp) *(int*)lp = s->max;
      return 0;
    case UDM_SETPOS: {
      int old = s->pos;
      int lo = std::min(s->min, s->max), hi = std::max(s->min, s->max);
      s->pos = std::clamp((int)(SHORT)LOWORD(lp), lo, hi);
      if ((style & UDS_SETBUDDYINT) && s->buddy) SetDlgItemInt(ParentOf(h), GetDlgCtrlID(s->buddy), (UINT)s->pos, TRUE);
      return old;
    }
    case UDM_GETPOS: return MAKELRESULT((WORD)s->pos, 0);
    case UDM_SETBUDDY: { HWND old = s->buddy; s->buddy = (HWND)wp; return (LRESULT)old; }
    case UDM_GETBUDDY: return (LRESULT)s->buddy;
    case WM_LBUTTONUP: {
      // The upper half steps up, the lower half down.
      RECT c;
      GetClientRect(h, &c);
      bool up = (SHORT)HIWORD(lp) < c.bottom / 2;
      ControlScroll(h, up);
      return 0;
    }
    case WM_PAINT: PaintControl(h); return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// ---------------------------------------------------------------- Trackbar

LRESULT CALLBACK TrackbarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = State<RangeState>(h);
  auto clampPos = [&] { s->pos = std::clamp(s->pos, s->min, std::max(s->min, s->max)); };
  switch (msg) {
    case WM_CREATE: s->min = 0; s->max = 100; s->line = 1; s->page = 20; return 0;
    case TBM_GETPOS: return s->pos;
    case TBM_GETRANGEMIN: return s->min;
    case TBM_GETRANGEMAX: return s->max;
    case TBM_SETPOS: s->pos = (int)lp; clampPos(); if (wp) InvalidateRect(h, nullptr, FALSE); return 0;
    case TBM_SETRANGE: s->min = (SHORT)LOWORD(lp); s->max = (SHORT)HIWORD(lp); clampPos(); return 0;
    case TBM_SETRANGEMIN: s->min = (int)lp; clampPos(); return 0;
    case TBM_SETRANGEMAX: s->max = (int)lp; clampPos(); return 0;
    case TBM_SETTIC: s->tics.push_back((int)lp); return TRUE;
    case TBM_CLEARTICS: s->tics.clear(); return 0;
    case TBM_GETNUMTICS: return (LRESULT)s->tics.size() + 2;
    case TBM_GETTIC: return (size_t)wp < s->tics.size() ? s->tics[(size_t)wp] : -1;
    case TBM_SETTICFREQ: s->freq = (int)wp; return 0;
    case TBM_SETPAGESIZE: { int o = s->page; s->page = (int)lp; return o; }
    case TBM_GETPAGESIZE: return s->page;
    case TBM_SETLINESIZE: { int o = s->line; s->line = (int)lp; return o; }
    case TBM_GETLINESIZE: return s->line;
    case TBM_SETSEL: return 0;
    case WM_PAINT: PaintControl(h); return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// ---------------------------------------------------------------- Slider stand-in
//
// The pages drive it with WM_USER and an operation in wParam: 0 range as
// MAKELONG(min, max), 1 step, 2 set position, 3 get position, 4 page size,
// 5 tick marks, 7 one step in direction lParam (0 down, 1 up). It reports
// moves with WM_HSCROLL carrying its handle in the high word of lParam.

LRESULT CALLBACK SliderProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = State<RangeState>(h);
  if (msg == WM_CREATE) {
    s->min = 0;
    s->max = 0;
    s->line = 1;
    return 0;
  }
  if (msg == WM_USER) {
    switch (wp) {
      case 0: s->min = (SHORT)LOWORD(lp); s->max = (SHORT)HIWORD(lp); s->pos = std::clamp(s->pos, s->min, std::max(s->min, s->max)); InvalidateRect(h, nullptr, FALSE); return 0;
      case 1: s->line = std::max(1, (int)lp); return 0;
      case 2: s->pos = std::clamp((int)lp, s->min, std::max(s->min, s->max)); InvalidateRect(h, nullptr, FALSE); return 0;
      case 3: return s->pos;
      case 4: s->page = (int)lp; return 0;
      case 5: s->freq = (int)lp; return 0;
      case 7: ControlScroll(h, lp != 0); return s->pos;
    }
    return 0;
  }
  switch (msg) {
    case WM_LBUTTONUP: {
      RECT c;
      GetClientRect(h, &c);
      int range = std::max(1, s->max - s->min);
      int x = (SHORT)LOWORD(lp);
      int pos = s->min + (int)((long long)x * range + c.right / 2) / std::max<LONG>(1, c.right);
      s->pos = std::clamp(pos, s->min, std::max(s->min, s->max));
      InvalidateRect(h, nullptr, FALSE);
      SendMessageA(ParentOf(h), WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, (WORD)s->pos), MAKELPARAM(0, (WORD)(uintptr_t)h));
      return 0;
    }
    case WM_PAINT: PaintControl(h); return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// ---------------------------------------------------------------- Tooltips

LRESULT CALLBACK TooltipProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = State<TooltipState>(h);
  switch (msg) {
    case WM_NCHITTEST: return HTTRANSPARENT;
    case TTM_ADDTOOLA: case TTM_ADDTOOLW: {
      auto* ti = (const TOOLINFOA*)lp;
      // Callers written for 32-bit records give their size as 40 or 44 bytes;
      // every field is read in this build's layout.
      if (!ti || ti->cbSize < 40) return FALSE;
      Tool t;
      t.flags = ti->uFlags;
      t.owner = ti->hwnd;
      t.id = ti->uId;
      t.rect = ti->rect;
      t.callback = ti->lpszText == LPSTR_TEXTCALLBACKA;
      if (!t.callback && ti->lpszText && !IS_INTRESOURCE(ti->lpszText))
        t.text = msg == TTM_ADDTOOLA ? std::string(ti->lpszText) : Narrow((LPCWSTR)ti->lpszText);
      s->tools.push_back(t);
      return TRUE;
    }
    case TTM_DELTOOLA: {
      auto* ti = (const TOOLINFOA*)lp;
      if (!ti) return 0;
      s->tools.erase(std::remove_if(s->tools.begin(), s->tools.end(),
                                    [&](const Tool& t) { return t.owner == ti->hwnd && t.id == ti->uId; }),
                     s->tools.end());
      return 0;
    }
    case TTM_GETTOOLCOUNT: return (LRESULT)s->tools.size();
    case TTM_ACTIVATE: s->active = wp != 0; return 0;
    case TTM_SETDELAYTIME: case TTM_SETMAXTIPWIDTH: return 0;
    case TTM_RELAYEVENT: {
      auto* m = (const MSG*)lp;
      if (!m || !s->active) return 0;
      ++s->relayed;
      if (m->message != WM_MOUSEMOVE) {
        s->shownText.clear();
        s->shown = nullptr;
        return 0;
      }
      // The tool under the mouse asks its owner for its text.
      for (auto& t : s->tools) {
        if (!((t.flags & TTF_IDISHWND) && (HWND)t.id == m->hwnd)) continue;
        s->shown = m->hwnd;
        if (!t.callback) {
          s->shownText = t.text;
          return 0;
        }
        bool wide = IsWindowUnicodeFlag(t.owner);
        if (wide) {
          NMTTDISPINFOW di{};
          di.hdr = NMHDR{h, t.id, TTN_NEEDTEXTW};
          di.uFlags = t.flags;
          SendMessageW(t.owner, WM_NOTIFY, t.id, (LPARAM)&di);
          s->shownText = di.lpszText && !IS_INTRESOURCE(di.lpszText) ? Narrow(di.lpszText) : Narrow(di.szText);
        } else {
          NMTTDISPINFOA di{};
          di.hdr = NMHDR{h, t.id, TTN_NEEDTEXTA};
          di.uFlags = t.flags;
          SendMessageA(t.owner, WM_NOTIFY, t.id, (LPARAM)&di);
          s->shownText = di.lpszText && !IS_INTRESOURCE(di.lpszText) ? std::string(di.lpszText) : std::string(di.szText);
        }
        return 0;
      }
      return 0;
    }
  }
  return DefWindowProcA(h, msg, wp, lp);
}

void Register(const char* name, WNDPROC proc) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  RegisterClassA(&wc);
}

}  // namespace

namespace kv::ui {

ButtonState* ButtonOf(HWND h) { return State<ButtonState>(h); }
ListState* ListOf(HWND h) { return State<ListState>(h); }
RangeState* RangeOf(HWND h) { return State<RangeState>(h); }
EditState* EditOf(HWND h) { return State<EditState>(h); }
TooltipState* TooltipOf(HWND h) { return State<TooltipState>(h); }

void RegisterControlClasses() {
  RegisterDialogClass();
  Register("Button", ButtonProc);
  Register("Static", StaticProc);
  Register("Edit", EditProc);
  Register("ListBox", ListBoxProc);
  Register("ComboBox", ComboProc);
  Register(UPDOWN_CLASSA, UpDownProc);
  Register(TRACKBAR_CLASSA, TrackbarProc);
  Register(TOOLTIPS_CLASSA, TooltipProc);
}

bool RegisterSliderClass(const char* className) {
  if (!className) return false;
  WNDCLASSA probe;
  if (GetClassInfoA(nullptr, className, &probe)) return probe.lpfnWndProc == SliderProc;
  Register(className, SliderProc);
  return true;
}

std::string TooltipText(HWND h) {
  auto w = Get(h);
  if (!w || strcasecmp(w->cls->name.c_str(), TOOLTIPS_CLASSA) != 0) return "";
  return State<TooltipState>(h)->shownText;
}

bool IsSlider(HWND h) { return GetWindowLongPtrA(h, GWLP_WNDPROC) == (LONG_PTR)SliderProc; }

// The user opens a combo's list, moves to an item and takes it (or cancels
// the list), or clicks an item of a list box.
bool ControlSelect(HWND ctl, int index, bool cancel) {
  auto w = Get(ctl);
  if (!w || !IsWindowEnabled(ctl)) return false;
  auto* s = State<ListState>(ctl);
  if (!s) return false;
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
  NotifyParent(ctl, CBN_DROPDOWN);
  s->dropped = true;
  InvalidateRect(ctl, nullptr, TRUE);
  UpdateWindow(ctl);
  const bool missing = index >= (int)s->items.size();
  if (cancel || missing) {
    s->dropped = false;
    NotifyParent(ctl, CBN_SELENDCANCEL);
    NotifyParent(ctl, CBN_CLOSEUP);
    InvalidateRect(ctl, nullptr, TRUE);
    return !missing;
  }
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

bool ControlDoubleClick(HWND ctl, int index) {
  auto* s = State<ListState>(ctl);
  if (!s || index < 0 || index >= (int)s->items.size()) return false;
  if (!ControlSelect(ctl, index, false)) return false;
  if (StyleOf(ctl) & LBS_NOTIFY) NotifyParent(ctl, LBN_DBLCLK);
  return true;
}

bool ControlScroll(HWND ctl, bool up) {
  auto w = Get(ctl);
  if (!w || !IsWindowEnabled(ctl)) return false;
  auto* s = State<RangeState>(ctl);
  if (!s) return false;
  HWND parent = w->parent;
  const std::string& cls = w->cls->name;
  if (strcasecmp(cls.c_str(), UPDOWN_CLASSA) == 0) {
    // Up-downs report to their parent with WM_VSCROLL (WM_HSCROLL when
    // horizontal) after UDN_DELTAPOS.
    int delta = (s->min > s->max ? -1 : 1) * (up ? 1 : -1);
    NMUPDOWN nm{NMHDR{ctl, (UINT_PTR)GetDlgCtrlID(ctl), UDN_DELTAPOS}, s->pos, delta};
    if (SendMessageA(parent, WM_NOTIFY, (WPARAM)GetDlgCtrlID(ctl), (LPARAM)&nm)) return true;
    int lo = std::min(s->min, s->max), hi = std::max(s->min, s->max);
    int np = s->pos + nm.iDelta;
    if (np < lo || np > hi) {
      if (StyleOf(ctl) & UDS_WRAP) np = np < lo ? hi : lo;
      else np = std::clamp(np, lo, hi);
    }
    s->pos = np;
    if ((StyleOf(ctl) & UDS_SETBUDDYINT) && s->buddy) SetDlgItemInt(parent, GetDlgCtrlID(s->buddy), (UINT)np, TRUE);
    UINT m = (StyleOf(ctl) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
    SendMessageA(parent, m, MAKEWPARAM(SB_THUMBPOSITION, (WORD)np), (LPARAM)ctl);
    SendMessageA(parent, m, MAKEWPARAM(SB_ENDSCROLL, (WORD)np), (LPARAM)ctl);
    return true;
  }
  if (strcasecmp(cls.c_str(), TRACKBAR_CLASSA) == 0) {
    s->pos = std::clamp(s->pos + (up ? s->line : -s->line), s->min, std::max(s->min, s->max));
    UINT m = (StyleOf(ctl) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    SendMessageA(parent, m, MAKEWPARAM(up ? TB_LINEDOWN : TB_LINEUP, 0), (LPARAM)ctl);
    SendMessageA(parent, m, MAKEWPARAM(TB_ENDTRACK, 0), (LPARAM)ctl);
    InvalidateRect(ctl, nullptr, FALSE);
    return true;
  }
  if (IsSlider(ctl)) {
    s->pos = std::clamp(s->pos + (up ? s->line : -s->line), s->min, std::max(s->min, s->max));
    InvalidateRect(ctl, nullptr, FALSE);
    SendMessageA(parent, WM_HSCROLL, MAKEWPARAM(up ? SB_LINEDOWN : SB_LINEUP, (WORD)s->pos),
                 MAKELPARAM(0, (WORD)(uintptr_t)ctl));
    return true;
  }
  return false;
}

}  // namespace kv::ui
