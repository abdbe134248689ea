// Edit controls.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/user/controls_shared.h"

using namespace kv::ui;

namespace {

// Callers bring the text, selection and modified flag up to date first, so that a parent reading
// the control on either notification finds the new state.
void EditChanged(HWND h) {
  InvalidateRect(h, nullptr, TRUE);
  NotifyParent(h, EN_UPDATE);
  NotifyParent(h, EN_CHANGE);
}

}  // namespace

namespace kv::ui {

// Keeps the text in the window itself, and the limit, selection and modified flag in EditState.
// The selection is a pair of byte offsets, equal when there is only a caret. Typed characters pass
// the style filters in WM_CHAR and then go through EM_REPLACESEL, which enforces the limit.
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
    // Zero asks for the largest limit. Lowering the limit does not cut text that is already there.
    case EM_LIMITTEXT: s->limit = wp ? (size_t)wp : 0x7FFFFFFE; return 0;
    case EM_GETLIMITTEXT: return (LRESULT)s->limit;
    case EM_SETSEL: {
      size_t n = w->text.size();
      LONG a = (LONG)wp, b = (LONG)lp;
      // A negative start drops the selection and puts the caret at the end; a negative end means
      // the end of the text. With 5 bytes of text, (0, -1) selects 0 to 5 and (4, 2) selects 2 to
      // 4.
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
      // The bytes about to be replaced count as free: limit 10, 8 bytes of text and 3 selected
      // leave room for 5. The comparison comes first because the unsigned subtraction would wrap
      // when the text exceeds the limit.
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
        // Without a selection, backspace takes the byte before the caret. At offset 0 the range
        // stays empty, and the parent hears nothing.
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
        // A line break is stored as a bare '\n', which is what EM_GETLINECOUNT counts.
        c = '\n';
      }
      if (c < 32 && c != '\n') return 0;
      if ((StyleOf(h) & ES_NUMBER) && (c < '0' || c > '9')) return 0;
      if (StyleOf(h) & ES_UPPERCASE) c = (unsigned char)toupper(c);
      char buf[2] = {(char)c, 0};
      // A full control stops here, before EM_REPLACESEL would set the modified flag and report a
      // change. With a selection the character goes on, since the text it replaces can make room.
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

}  // namespace kv::ui
