// Dialog templates: a small text format compiled into a module's resources
// (type RT_DIALOG) or registered in memory.
//
//   dialog <x> <y> <cx> <cy>          size in dialog units
//   style <flags>                     e.g. WS_CHILD|DS_SETFONT|0x4
//   exstyle <flags>
//   caption "Text"
//   font <points> "Face"
//   control <id> <class> "<text>" <x> <y> <cx> <cy> [<style flags> [<exstyle flags>]]
//
// Lines starting with '#' or ';' are comments. Strings take \" \\ \n \t.
// Control styles always get WS_CHILD; WS_VISIBLE is added unless the flags
// name NOTVISIBLE.
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/modules/kvmodules.h"
#include "platform/user/kvcommctrl.h"
#include "platform/user/wnd.h"

namespace kv::ui {
namespace {

// Styles and extended styles share one table, so Flags accepts either kind of name wherever it is
// called. The map is built on first use and is read-only after that.
const std::map<std::string, DWORD>& StyleNames() {
  static const std::map<std::string, DWORD> m = {
      {"WS_OVERLAPPED", WS_OVERLAPPED}, {"WS_POPUP", WS_POPUP}, {"WS_CHILD", WS_CHILD},
      {"WS_VISIBLE", WS_VISIBLE}, {"WS_DISABLED", WS_DISABLED}, {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
      {"WS_CLIPCHILDREN", WS_CLIPCHILDREN}, {"WS_CAPTION", WS_CAPTION}, {"WS_BORDER", WS_BORDER},
      {"WS_DLGFRAME", WS_DLGFRAME}, {"WS_VSCROLL", WS_VSCROLL}, {"WS_HSCROLL", WS_HSCROLL},
      {"WS_SYSMENU", WS_SYSMENU}, {"WS_THICKFRAME", WS_THICKFRAME}, {"WS_GROUP", WS_GROUP},
      {"WS_TABSTOP", WS_TABSTOP},
      {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE}, {"WS_EX_STATICEDGE", WS_EX_STATICEDGE},
      {"WS_EX_CONTEXTHELP", WS_EX_CONTEXTHELP}, {"WS_EX_TRANSPARENT", WS_EX_TRANSPARENT},
      {"WS_EX_NOPARENTNOTIFY", WS_EX_NOPARENTNOTIFY}, {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME},
      {"DS_SETFONT", DS_SETFONT}, {"DS_MODALFRAME", DS_MODALFRAME}, {"DS_3DLOOK", DS_3DLOOK},
      {"DS_FIXEDSYS", DS_FIXEDSYS}, {"DS_CONTROL", DS_CONTROL}, {"DS_CENTER", DS_CENTER},
      {"DS_CONTEXTHELP", DS_CONTEXTHELP}, {"DS_SHELLFONT", DS_SHELLFONT},
      {"BS_PUSHBUTTON", BS_PUSHBUTTON}, {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
      {"BS_CHECKBOX", BS_CHECKBOX}, {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
      {"BS_RADIOBUTTON", BS_RADIOBUTTON}, {"BS_3STATE", BS_3STATE}, {"BS_AUTO3STATE", BS_AUTO3STATE},
      {"BS_GROUPBOX", BS_GROUPBOX}, {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
      {"BS_OWNERDRAW", BS_OWNERDRAW}, {"BS_LEFTTEXT", BS_LEFTTEXT}, {"BS_BITMAP", BS_BITMAP},
      {"BS_PUSHLIKE", BS_PUSHLIKE}, {"BS_MULTILINE", BS_MULTILINE}, {"BS_NOTIFY", BS_NOTIFY},
      {"ES_LEFT", ES_LEFT}, {"ES_CENTER", ES_CENTER}, {"ES_RIGHT", ES_RIGHT},
      {"ES_MULTILINE", ES_MULTILINE}, {"ES_PASSWORD", ES_PASSWORD}, {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
      {"ES_AUTOVSCROLL", ES_AUTOVSCROLL}, {"ES_READONLY", ES_READONLY}, {"ES_NUMBER", ES_NUMBER},
      {"ES_WANTRETURN", ES_WANTRETURN}, {"ES_UPPERCASE", ES_UPPERCASE},
      {"SS_LEFT", SS_LEFT}, {"SS_CENTER", SS_CENTER}, {"SS_RIGHT", SS_RIGHT}, {"SS_ICON", SS_ICON},
      {"SS_BLACKRECT", SS_BLACKRECT}, {"SS_GRAYRECT", SS_GRAYRECT}, {"SS_WHITERECT", SS_WHITERECT},
      {"SS_BLACKFRAME", SS_BLACKFRAME}, {"SS_GRAYFRAME", SS_GRAYFRAME}, {"SS_WHITEFRAME", SS_WHITEFRAME},
      {"SS_SIMPLE", SS_SIMPLE}, {"SS_OWNERDRAW", SS_OWNERDRAW}, {"SS_BITMAP", SS_BITMAP},
      {"SS_ETCHEDHORZ", SS_ETCHEDHORZ}, {"SS_ETCHEDFRAME", SS_ETCHEDFRAME}, {"SS_NOPREFIX", SS_NOPREFIX},
      {"SS_NOTIFY", SS_NOTIFY}, {"SS_CENTERIMAGE", SS_CENTERIMAGE}, {"SS_SUNKEN", SS_SUNKEN},
      {"CBS_SIMPLE", CBS_SIMPLE}, {"CBS_DROPDOWN", CBS_DROPDOWN}, {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
      {"CBS_OWNERDRAWFIXED", CBS_OWNERDRAWFIXED}, {"CBS_OWNERDRAWVARIABLE", CBS_OWNERDRAWVARIABLE},
      {"CBS_AUTOHSCROLL", CBS_AUTOHSCROLL}, {"CBS_SORT", CBS_SORT}, {"CBS_HASSTRINGS", CBS_HASSTRINGS},
      {"LBS_NOTIFY", LBS_NOTIFY}, {"LBS_SORT", LBS_SORT}, {"LBS_MULTIPLESEL", LBS_MULTIPLESEL},
      {"LBS_EXTENDEDSEL", LBS_EXTENDEDSEL}, {"LBS_HASSTRINGS", LBS_HASSTRINGS},
      {"LBS_OWNERDRAWFIXED", LBS_OWNERDRAWFIXED}, {"LBS_NOINTEGRALHEIGHT", LBS_NOINTEGRALHEIGHT},
      {"LBS_STANDARD", LBS_STANDARD},
      {"UDS_WRAP", UDS_WRAP}, {"UDS_SETBUDDYINT", UDS_SETBUDDYINT}, {"UDS_ALIGNRIGHT", UDS_ALIGNRIGHT},
      {"UDS_ALIGNLEFT", UDS_ALIGNLEFT}, {"UDS_AUTOBUDDY", UDS_AUTOBUDDY}, {"UDS_ARROWKEYS", UDS_ARROWKEYS},
      {"UDS_HORZ", UDS_HORZ}, {"UDS_NOTHOUSANDS", UDS_NOTHOUSANDS},
      {"TBS_AUTOTICKS", TBS_AUTOTICKS}, {"TBS_VERT", TBS_VERT}, {"TBS_HORZ", TBS_HORZ},
      {"TBS_BOTH", TBS_BOTH}, {"TBS_NOTICKS", TBS_NOTICKS}, {"TBS_TOP", TBS_TOP},
  };
  return m;
}

// A cursor over the template text. It holds a reference, so the text must outlive the lexer. The
// readers skip leading blanks first and return false when the expected token is not there.
struct Lexer {
  const std::string& s;
  size_t i = 0;
  explicit Lexer(const std::string& text) : s(text) {}
  void Space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
  }
  // A newline is not skipped by Space, which is what lets the parser see where a line stops and
  // whether optional fields follow.
  bool AtEnd() {
    Space();
    return i >= s.size() || s[i] == '\n';
  }
  // Stops at white space or a quote and fails without moving past the quote, so the caller can
  // then try Quoted at the same place.
  bool Word(std::string* out) {
    Space();
    size_t b = i;
    while (i < s.size() && !isspace((unsigned char)s[i]) && s[i] != '"') ++i;
    if (i == b) return false;
    *out = s.substr(b, i - b);
    return true;
  }
  // Reads a quoted string and leaves the cursor after the closing quote. An unescaped newline or
  // the end of the text before that quote is an error. On failure *out may hold part of the
  // string.
  bool Quoted(std::string* out) {
    Space();
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    out->clear();
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\n') return false;
      if (s[i] == '\\' && i + 1 < s.size()) {
        char c = s[++i];
        // A backslash before a character other than n or t yields that character itself, which
        // covers both \" and \\.
        out->push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
        ++i;
        continue;
      }
      out->push_back(s[i++]);
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
  }
  // Base 0 lets strtol take decimal, 0x hexadecimal and leading-zero octal numbers.
  bool Int(int* out) {
    std::string w;
    if (!Word(&w)) return false;
    char* end = nullptr;
    long v = strtol(w.c_str(), &end, 0);
    // A non-zero *end means trailing characters, as in 12x. The range admits both signed and
    // unsigned 16-bit values, so -1 and 65535 pass while 99999999 is refused.
    if (*end || v < -32768 || v > 65535) return false;
    *out = (int)v;
    return true;
  }
  // Moves past the newline as well, so the next read starts on the following line.
  void SkipLine() {
    while (i < s.size() && s[i] != '\n') ++i;
    if (i < s.size()) ++i;
  }
};

// Combines names and numbers joined by '|' into one value. *out is written only when every part is
// understood. Callers that pass a null notVisible accept the word NOTVISIBLE without any effect.
bool Flags(const std::string& w, DWORD* out, bool* notVisible) {
  DWORD v = 0;
  size_t b = 0;
  // The test is <= so that a trailing bar gives one more, empty part, which is refused. For "A|"
  // the second round starts at 2, equal to the size; for "A" b becomes 2, past the size of 1, and
  // the loop ends.
  while (b <= w.size()) {
    size_t e = w.find('|', b);
    if (e == std::string::npos) e = w.size();
    std::string part = w.substr(b, e - b);
    if (part.empty()) return false;
    if (part == "NOTVISIBLE") {
      if (notVisible) *notVisible = true;
    } else if (isdigit((unsigned char)part[0])) {
      char* end = nullptr;
      unsigned long long n = strtoull(part.c_str(), &end, 0);
      // Values over 32 bits are refused rather than cut down, including those for which strtoull
      // returns its maximum on overflow.
      if (*end || n > 0xFFFFFFFFull) return false;
      v |= (DWORD)n;
    } else {
      auto it = StyleNames().find(part);
      if (it == StyleNames().end()) return false;
      v |= it->second;
    }
    b = e + 1;
  }
  *out = v;
  return true;
}

// Templates registered from memory, already parsed, keyed by module handle and id. The mutex
// guards the map.
struct Registered {
  std::mutex m;
  std::map<std::pair<HINSTANCE, int>, DialogTemplate> map;
};
// Not deleted, so lookups still work during static destruction at exit.
Registered& Reg() {
  static Registered* r = new Registered;
  return *r;
}

}  // namespace

// Reads the text line by line into a local template and moves it to *out only at the end, so a
// failed parse leaves *out as it was. Lines may come in any order; a repeated setting replaces the
// earlier one, while each control line adds a control in text order. error may be null.
bool ParseDialogTemplate(const std::string& text, DialogTemplate* out, std::string* error) {
  DialogTemplate t;
  Lexer lx(text);
  bool haveDialog = false;
  int line = 0;
  auto fail = [&](const char* what) {
    if (error) *error = "line " + std::to_string(line) + ": " + what;
    return false;
  };
  while (lx.i < text.size()) {
    // Comments and blank lines are counted too, so that the number in an error message matches the
    // text.
    ++line;
    std::string key;
    lx.Space();
    if (lx.i < text.size() && (text[lx.i] == '#' || text[lx.i] == ';' || text[lx.i] == '\n')) {
      lx.SkipLine();
      continue;
    }
    // No word here means, for example, that only blanks were left at the end of the text.
    if (!lx.Word(&key)) {
      lx.SkipLine();
      continue;
    }
    if (key == "dialog") {
      if (!lx.Int(&t.x) || !lx.Int(&t.y) || !lx.Int(&t.cx) || !lx.Int(&t.cy)) return fail("dialog needs x y cx cy");
      haveDialog = true;
    } else if (key == "style" || key == "exstyle") {
      std::string w;
      DWORD f;
      if (!lx.Word(&w) || !Flags(w, &f, nullptr)) return fail("bad style");
      (key == "style" ? t.style : t.exStyle) = f;
    } else if (key == "caption") {
      if (!lx.Quoted(&t.caption)) return fail("caption needs a quoted text");
    } else if (key == "font") {
      if (!lx.Int(&t.pointSize) || t.pointSize <= 0 || t.pointSize > 72 || !lx.Quoted(&t.face))
        return fail("font needs a size and a quoted face");
    } else if (key == "control") {
      TemplateControl c;
      if (!lx.Int(&c.id)) return fail("control needs an id");
      // The class may be bare or quoted; quotes are needed for a class name that contains spaces.
      if (!lx.Word(&c.cls) && !lx.Quoted(&c.cls)) return fail("control needs a class");
      if (!lx.Quoted(&c.text)) return fail("control needs a quoted text");
      if (!lx.Int(&c.x) || !lx.Int(&c.y) || !lx.Int(&c.cx) || !lx.Int(&c.cy)) return fail("control needs x y cx cy");
      bool hidden = false;
      std::string w;
      // Both flag fields are optional but positional: an extended style can be given only after a
      // style. Write 0 as the style to reach the second field.
      if (!lx.AtEnd()) {
        if (!lx.Word(&w) || !Flags(w, &c.style, &hidden)) return fail("bad control style");
      }
      if (!lx.AtEnd()) {
        if (!lx.Word(&w) || !Flags(w, &c.exStyle, nullptr)) return fail("bad control exstyle");
      }
      c.style |= WS_CHILD;
      // Added after the flags are read, because the word NOTVISIBLE may stand anywhere among them.
      if (!hidden) c.style |= WS_VISIBLE;
      // Accepts 1000 controls and refuses the next one.
      if (t.controls.size() >= 1000) return fail("too many controls");
      t.controls.push_back(std::move(c));
    } else {
      return fail("unknown keyword");
    }
    // Each keyword must use up its whole line, so a surplus field is reported instead of ignored.
    if (!lx.AtEnd()) return fail("extra text at end of line");
    lx.SkipLine();
  }
  if (!haveDialog) {
    if (error) *error = "no dialog line";
    return false;
  }
  *out = std::move(t);
  return true;
}

}  // namespace kv::ui

namespace kv::ui {

// Looks for a registered template first and for an RT_DIALOG resource second, so a registration
// takes precedence over a module's own resource with the same id. *out receives a copy, made under
// the lock.
bool FindDialogTemplate(HINSTANCE module, LPCSTR name, DialogTemplate* out) {
  if (IS_INTRESOURCE(name)) {
    std::lock_guard<std::mutex> lk(Reg().m);
    auto it = Reg().map.find({module, (int)(uintptr_t)name});
    // Templates registered under a null module serve as a fallback for every module.
    if (it == Reg().map.end()) it = Reg().map.find({nullptr, (int)(uintptr_t)name});
    if (it != Reg().map.end()) {
      *out = it->second;
      return true;
    }
  }
  HRSRC r = FindResourceA(module, name, RT_DIALOG);
  if (!r) return false;
  HGLOBAL g = LoadResource(module, r);
  const char* p = g ? (const char*)LockResource(g) : nullptr;
  DWORD n = SizeofResource(module, r);
  if (!p) return false;
  std::string text(p, n);
  // Cuts the text at the first zero byte, if there is one, so that a terminator or padding in the
  // resource does not reach the parser.
  text.resize(strnlen(text.c_str(), text.size()));
  if (!ParseDialogTemplate(text, out, nullptr)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  return true;
}

// Parses before taking the lock, so bad text leaves an earlier registration in place. Good text
// replaces what was stored for the same module and id.
bool RegisterDialogTemplate(HINSTANCE module, int id, const std::string& text, std::string* error) {
  DialogTemplate t;
  if (!ParseDialogTemplate(text, &t, error)) return false;
  std::lock_guard<std::mutex> lk(Reg().m);
  Reg().map[{module, id}] = std::move(t);
  return true;
}

void ForgetDialogTemplates() {
  std::lock_guard<std::mutex> lk(Reg().m);
  Reg().map.clear();
}

}  // namespace kv::ui
