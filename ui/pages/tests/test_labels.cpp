// Every page and dialog of the sample printer reads whole: the text of each
// shown control, measured in the control's own font, fits the room the
// control draws it in; no two shown controls cover each other; what lies on
// a group box lies inside its frame. Pages and dialogs are visited as a
// person opens them, in the states that show other controls.
#include <algorithm>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>

#include "ui/pages/kvbasic.h"
#include "ui/pages/kvdetail.h"
#include "ui/pages/kvpaper.h"
#include "ui/pages/tests/sheet_fixture.h"

namespace {

using namespace kv::ui;
using pagetest::SheetTest;

// A control as it is drawn: its rectangle in its window and its text.
struct Control {
  HWND h;
  int id;
  std::string cls, text;
  DWORD style;
  RECT rc;
};

std::string Plain(const char* text) {
  // The mnemonic marks are not drawn ("&&" is one "&").
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '&' && p[1] != '&') continue;
    if (*p == '&') ++p;
    out.push_back(*p);
  }
  return out;
}

std::vector<Control> ShownControls(HWND window) {
  std::vector<HWND> all;
  EnumChildWindows(
      window,
      [](HWND h, LPARAM l) {
        reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  std::vector<Control> out;
  for (HWND h : all) {
    if (GetParent(h) != window || !IsWindowVisible(h)) continue;
    Control c{h, GetDlgCtrlID(h), "", "", static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)), {}};
    char text[512] = {};
    GetClassNameA(h, text, sizeof text);
    c.cls = text;
    text[0] = '\0';
    GetWindowTextA(h, text, sizeof text);
    c.text = Plain(text);
    GetWindowRect(h, &c.rc);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&c.rc), 2);
    out.push_back(c);
  }
  return out;
}

bool Is(const Control& c, const char* cls) { return strcasecmp(c.cls.c_str(), cls) == 0; }
DWORD ButtonType(const Control& c) { return c.style & BS_TYPEMASK; }
bool IsGroup(const Control& c) { return Is(c, "Button") && ButtonType(c) == BS_GROUPBOX; }

// Measures in the control's font.
class Measure {
 public:
  explicit Measure(HWND h) : h_(h), dc_(GetDC(h)) {
    if (HFONT f = reinterpret_cast<HFONT>(SendMessageA(h, WM_GETFONT, 0, 0))) old_ = SelectObject(dc_, f);
    GetTextMetricsA(dc_, &tm_);
  }
  ~Measure() {
    if (old_) SelectObject(dc_, old_);
    ReleaseDC(h_, dc_);
  }
  int Width(const std::string& s) const {
    SIZE sz{};
    GetTextExtentPoint32A(dc_, s.c_str(), static_cast<int>(s.size()), &sz);
    return sz.cx;
  }
  int LineHeight() const { return tm_.tmHeight; }
  // The lines of `text` wrapped at `width` as the controls wrap it, and the
  // widest of them.
  int Wrapped(const std::string& text, int width, int* widest) const {
    int lines = 0;
    *widest = 0;
    std::istringstream paragraphs(text);
    for (std::string para; std::getline(paragraphs, para);) {
      std::istringstream words(para);
      std::string line;
      for (std::string word; words >> word;) {
        const std::string trial = line.empty() ? word : line + " " + word;
        if (Width(trial) > width && !line.empty()) {
          *widest = std::max(*widest, Width(line));
          ++lines;
          line = word;
        } else {
          line = trial;
        }
      }
      *widest = std::max(*widest, Width(line));
      ++lines;
    }
    return lines;
  }

 private:
  HWND h_;
  HDC dc_;
  HGDIOBJ old_ = nullptr;
  TEXTMETRICA tm_{};
};

std::string Name(const Control& c) { return std::to_string(c.id) + " \"" + c.text + "\""; }
int W(const RECT& r) { return r.right - r.left; }
int H(const RECT& r) { return r.bottom - r.top; }

// The faults of one control's text: the room it is drawn in (as the
// platform's controls draw it, a pixel kept free at its end) against the
// text's extent.
void TextFaults(const Control& c, std::vector<std::string>* faults) {
  if (c.text.empty()) return;
  const Measure m(c.h);
  auto fits = [&](int room, int height, bool wrap) {
    int widest = m.Width(c.text), lines = 1;
    if (wrap) lines = m.Wrapped(c.text, room, &widest);
    if (widest + (wrap ? 0 : 1) > room)
      faults->push_back(Name(c) + ": " + std::to_string(widest) + " px of text in " + std::to_string(room) + " px");
    else if (lines * m.LineHeight() > height)
      faults->push_back(Name(c) + ": " + std::to_string(lines) + " lines in " + std::to_string(height) + " px");
  };
  if (Is(c, "Button")) {
    const DWORD type = ButtonType(c);
    const bool wrap = (c.style & BS_MULTILINE) != 0;
    if (type == BS_OWNERDRAW || (c.style & BS_BITMAP)) return;
    if (type == BS_GROUPBOX) {
      // The caption from 10 px in, clear of the frame's right corner.
      if (10 + m.Width(c.text) + 8 > W(c.rc)) faults->push_back(Name(c) + ": the caption runs into the frame");
      return;
    }
    const bool mark = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
                      type == BS_AUTO3STATE || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    if (mark && !(c.style & BS_PUSHLIKE)) return fits(W(c.rc) - 17, H(c.rc), wrap);
    return fits(W(c.rc) - 4 - (type == BS_DEFPUSHBUTTON ? 2 : 0), H(c.rc) - 2, wrap);
  }
  if (Is(c, "Static")) {
    const DWORD type = c.style & SS_TYPEMASK;
    if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT && type != SS_LEFTNOWORDWRAP && type != SS_SIMPLE)
      return;
    return fits(W(c.rc), H(c.rc), type != SS_LEFTNOWORDWRAP && type != SS_SIMPLE);
  }
  if (Is(c, "Edit") && !(c.style & ES_MULTILINE)) return fits(W(c.rc) - 6, H(c.rc) - 4, false);
}

// Where the text of a left-aligned label (a check box, a radio button, a
// static text on one line) ends; -1 for other controls.
int TextEnd(const Control& c) {
  if (c.text.empty()) return -1;
  const Measure m(c.h);
  if (Is(c, "Button") && !(c.style & (BS_PUSHLIKE | BS_LEFTTEXT | BS_MULTILINE))) {
    const DWORD type = ButtonType(c);
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
        type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)
      return c.rc.left + 17 + m.Width(c.text);
  }
  if (Is(c, "Static") && (c.style & SS_TYPEMASK) == SS_LEFT && m.Width(c.text) <= W(c.rc))
    return c.rc.left + m.Width(c.text);
  return -1;
}

bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Every fault of a page or dialog as it is shown now.
std::vector<std::string> Faults(HWND window) {
  std::vector<std::string> faults;
  const std::vector<Control> shown = ShownControls(window);
  RECT client{};
  GetClientRect(window, &client);
  for (size_t i = 0; i < shown.size(); ++i) {
    const Control& c = shown[i];
    TextFaults(c, &faults);
    if (c.rc.left < 0 || c.rc.top < 0 || c.rc.right > client.right || c.rc.bottom > client.bottom)
      faults.push_back(Name(c) + ": outside its window");
    for (size_t k = i + 1; k < shown.size(); ++k) {
      const Control& o = shown[k];
      if (!IsGroup(c) && !IsGroup(o) && Overlap(c.rc, o.rc))
        faults.push_back(Name(c) + " and " + Name(o) + " cover each other");
    }
    // A label's text keeps clear of the control to its right.
    if (const int end = TextEnd(c); end >= 0)
      for (const Control& o : shown)
        if (o.h != c.h && !IsGroup(o) && o.rc.left >= c.rc.right - 1 && o.rc.top < c.rc.bottom &&
            c.rc.top < o.rc.bottom && end + 3 > o.rc.left)
          faults.push_back(Name(c) + ": its text touches " + Name(o));
    if (!IsGroup(c)) continue;
    // What lies on the group box lies inside its frame, below its caption.
    const int caption = Measure(c.h).LineHeight();
    const RECT inner{c.rc.left + 2, c.rc.top + caption / 2 + 2, c.rc.right - 2, c.rc.bottom - 2};
    for (const Control& o : shown) {
      if (o.h == c.h || !Overlap(o.rc, c.rc)) continue;
      if (o.rc.left < inner.left || o.rc.top < inner.top || o.rc.right > inner.right || o.rc.bottom > inner.bottom)
        faults.push_back(Name(o) + ": on the frame of group " + Name(c));
    }
  }
  return faults;
}

class Labels : public SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    // The installed package: the watermark library and marks, the status
    // monitor and the utility module.
    CopyIn(std::string(KV_TEST_MODULE_DIR) + "/kvmark.so", "kvmark.so");
    for (int i = 0; i < 6; ++i) {
      const std::string mark = "KVWM" + std::to_string(i) + ".BMP";
      CopyIn(std::string(KV_TEST_PACKAGE_DIR) + "/" + mark, mark);
    }
    for (const char* f : {"kvstmi.so", "kvstmon.exe", "kvutil.so"})
      CopyIn(std::string(KV_TEST_MODULE_DIR) + "/" + f, f);
  }
  // A step that checks the page or dialog on screen.
  Step Check(const std::string& what) {
    return Call([this, what](HWND window) {
      checked_.push_back(what);
      for (const std::string& f : Faults(window)) ADD_FAILURE() << what << ": " << f;
    });
  }
  std::vector<std::string> checked_;
};

TEST_F(Labels, EveryPageAndDialogReadsWhole) {
  struct Session {
    std::vector<Step> steps;
    std::vector<std::pair<int, std::vector<Step>>> dialogs;
  };
  const std::vector<Session> sessions = {
      // The four pages as they open, the Layout page in each of its states.
      {{Check("Basic page"), Page(1), Check("Paper page"), Page(2), Check("Layout page"), Page(3),
        Check("Utility page"), Page(2), Click(2431), Click(2419), Type(2406, "400"),
        Check("Layout page, zoom 400 %"), Click(2436), Check("Layout page, pages per sheet"), Click(2426),
        Check("Layout page, poster"), Click(2433), Check("Layout page, duplex")},
       {}},
      {{Click(kBaCustomRadio), Check("Basic page, custom settings"), Click(kBaDetail)},
       {{KV_TEMPLATE_DETAIL, {Check("Detail dialog"), Click(kDtSave)}},
        {KV_TEMPLATE_SAVE, {Check("Save-settings dialog"), Click(IDCANCEL)}}}},
      {{Page(1), WithPage([](HWND page, _CBSTRUC* cb) {
          DialogBoxParamA(cb->hResModule, MAKEINTRESOURCEA(KV_TEMPLATE_USERPAPER), page, UserDlgProc,
                          reinterpret_cast<LPARAM>(cb));
          DialogBoxParamA(cb->hResModule, MAKEINTRESOURCEA(KV_TEMPLATE_OUTPAPER), page, PapSetProc,
                          reinterpret_cast<LPARAM>(cb));
        })},
       {{KV_TEMPLATE_USERPAPER, {Check("User paper dialog"), Click(IDCANCEL)}},
        {KV_TEMPLATE_OUTPAPER, {Check("Output paper dialog"), Click(IDCANCEL)}}}},
      {{Page(2), Click(2436), Click(2413), Click(2426), Click(2423), Click(2436), Click(2433), Click(2434)},
       {{KV_TEMPLATE_PAGEORDER, {Check("Page-order dialog"), Click(IDCANCEL)}},
        {KV_TEMPLATE_POSTER, {Check("Poster dialog"), Click(IDCANCEL)}},
        {KV_TEMPLATE_BOOKLET, {Check("Booklet dialog"), Click(IDCANCEL)}}}},
      {{Page(2), Select(2422, 2), Click(2414), Click(2409)},
       {{2800, {Check("Watermark settings dialog"), Click(IDCANCEL)}},
        {2900, {Check("Watermark add/delete dialog"), Click(2868), Check("Watermark add/delete dialog, a text mark"),
                Click(IDCANCEL)}}}},
      // A text mark of the user's, then its settings.
      {{Page(2), Click(2409), Select(2422, 7), Click(2414)},
       {{2900, {Click(2868), Type(2902, "Office"), Type(2903, "OFFICE COPY"), Click(2908), Click(IDOK)}},
        {2800, {Check("Watermark settings dialog, a text mark"), Click(IDCANCEL)}}}},
      {{Page(3), Click(2332), Click(2314)},
       {{KV_TEMPLATE_ENVIRONMENT, {Check("Environment dialog"), Click(IDCANCEL)}},
        {KV_TEMPLATE_PRINTERID, {Check("Printer-ID dialog"), Click(IDCANCEL)}}}},
  };
  for (const Session& s : sessions) {
    for (const auto& [id, steps] : s.dialogs) OnDialog(id, steps);
    std::vector<Step> steps = s.steps;
    steps.push_back(Cancel());
    RunDocument(steps, StoredDevmode());
    ClearScripts();
  }
  // The version page of the printer properties.
  RunDevice({Check("Version page"), Cancel()});
  // Every one of them was reached.
  EXPECT_EQ(checked_.size(), 23u) << ::testing::PrintToString(checked_);
}

}  // namespace
