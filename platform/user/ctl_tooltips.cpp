// Tooltips: the tools they know and the text they show.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/user/controls_shared.h"

using namespace kv::ui;

namespace kv::ui {

// ---------------------------------------------------------------- Tooltips

LRESULT CALLBACK TooltipProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = State<TooltipState>(h);
  switch (msg) {
    // Lets the mouse through to the window underneath, so that a tip never takes a click or a move
    // for itself.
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
      // The callback mark is a special pointer value and not a text, so it has to be recognised
      // before the pointer is read.
      t.callback = ti->lpszText == LPSTR_TEXTCALLBACKA;
      // A resource number may stand in place of the pointer; such a tool keeps an empty text. Real
      // texts are copied, and the message decides whether they are read as narrow or wide.
      if (!t.callback && ti->lpszText && !IS_INTRESOURCE(ti->lpszText))
        t.text = msg == TTM_ADDTOOLA ? std::string(ti->lpszText) : Narrow((LPCWSTR)ti->lpszText);
      s->tools.push_back(t);
      return TRUE;
    }
    case TTM_DELTOOLA: {
      auto* ti = (const TOOLINFOA*)lp;
      if (!ti) return 0;
      // Owner and ID together name a tool. If the same pair was added more than once, all its
      // entries go.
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
      // Any relayed message other than a mouse move, such as a click, takes the tip away.
      if (m->message != WM_MOUSEMOVE) {
        s->shownText.clear();
        s->shown = nullptr;
        return 0;
      }
      // The tool under the mouse asks its owner for its text.
      for (auto& t : s->tools) {
        // Tools are found by window handle, which only those with TTF_IDISHWND carry in their ID.
        // The first match ends the search.
        if (!((t.flags & TTF_IDISHWND) && (HWND)t.id == m->hwnd)) continue;
        s->shown = m->hwnd;
        if (!t.callback) {
          s->shownText = t.text;
          return 0;
        }
        // The owner's kind of window decides which record and which notification it gets.
        bool wide = IsWindowUnicodeFlag(t.owner);
        if (wide) {
          NMTTDISPINFOW di{};
          di.hdr = NMHDR{h, t.id, TTN_NEEDTEXTW};
          di.uFlags = t.flags;
          SendMessageW(t.owner, WM_NOTIFY, t.id, (LPARAM)&di);
          // The owner may answer with a pointer or by filling szText. The record starts zeroed, so
          // no answer gives an empty text.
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

// The class is checked before the state is read as a TooltipState; an unknown window or another
// class gives an empty text.
std::string TooltipText(HWND h) {
  auto w = Get(h);
  if (!w || strcasecmp(w->cls->name.c_str(), TOOLTIPS_CLASSA) != 0) return "";
  return State<TooltipState>(h)->shownText;
}

}  // namespace kv::ui
