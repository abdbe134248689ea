// Paints a whole window - a dialog, a property sheet or a page - with its
// controls in a plain, recognisable style, so that a person can look at it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/kvgdi_control.h"
#include "platform/raster/kvraster.h"
#include "platform/user/kvcommctrl.h"
#include "platform/user/kvcontrols.h"
#include "platform/user/kvrender.h"
#include "platform/user/wnd.h"

using namespace kv::ui;

namespace {

// Paints a window and its children into the surface of their top-level window, then copies the
// wanted part into a bitmap. RenderWindow finds that top-level window and starts PaintTree, which
// calls PaintOne for each visible window, parents before children. PaintOne picks a drawing
// routine by class name and afterwards sends WM_PAINT, so that owner-drawn parts land on top of
// the plain picture. The routines share the window's DC, held by a scope object that releases it
// on every return path, and they leave text settings changed on it.
struct Dc {
  HWND hwnd;
  HDC dc;
  explicit Dc(HWND h) : hwnd(h), dc(GetDC(h)) {}
  ~Dc() { ReleaseDC(hwnd, dc); }
};

void Fill(HDC dc, RECT r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// FrameRect draws its one-pixel border inside the rectangle, so the frame never grows past r.
void Frame(HDC dc, RECT r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FrameRect(dc, &r, b);
  DeleteObject(b);
}

// A 3D edge: raised (light top-left) or sunken (dark top-left).
void Edge(HDC dc, RECT r, bool raised) {
  COLORREF tl = GetSysColor(raised ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW);
  COLORREF br = GetSysColor(raised ? COLOR_3DDKSHADOW : COLOR_BTNHIGHLIGHT);
  Fill(dc, RECT{r.left, r.top, r.right, r.top + 1}, tl);
  Fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, tl);
  // Drawn after the top and left lines, so the top-right and bottom-left corner pixels take this
  // colour.
  Fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, br);
  Fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, br);
  // Small boxes get the outer lines only. The trackbar channel, 4 pixels thick, is such a case,
  // since the test asks for more than 4.
  if (r.right - r.left > 4 && r.bottom - r.top > 4) {
    COLORREF in = GetSysColor(raised ? COLOR_BTNSHADOW : COLOR_3DDKSHADOW);
    // The second line goes inside the dark side: bottom and right when raised, top and left when
    // sunken.
    if (raised) {
      Fill(dc, RECT{r.left + 1, r.bottom - 2, r.right - 1, r.bottom - 1}, in);
      Fill(dc, RECT{r.right - 2, r.top + 1, r.right - 1, r.bottom - 1}, in);
    } else {
      Fill(dc, RECT{r.left + 1, r.top + 1, r.right - 1, r.top + 2}, in);
      Fill(dc, RECT{r.left + 1, r.top + 1, r.left + 2, r.bottom - 1}, in);
    }
  }
}

// Text beyond the buffer is cut: at most 1023 characters and the terminating null fit.
std::string Text(HWND h) {
  char buf[1024];
  int n = GetWindowTextA(h, buf, sizeof buf);
  std::string s(buf, (size_t)std::max(0, n));
  // The mnemonic marks are not shown.
  std::string out;
  // "&File" becomes "File", "A&&B" becomes "A&B", and a single mark at the end is dropped.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') out.push_back('&'), ++i;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

enum Align { kLeft, kCentre, kRight };

// Draws text in a box: word-wrapped lines, aligned, vertically centred
// when `vcentre`.
void BoxText(HDC dc, const std::string& text, RECT box, Align align, bool vcentre, bool wrap, COLORREF colour) {
  // These settings stay on the DC after the return, so a caller that needs other values must set
  // them again.
  SetTextColor(dc, colour);
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_LEFT | TA_TOP);
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  int width = box.right - box.left;
  std::vector<std::string> lines;
  std::string para;
  // Turns one paragraph into lines. Words are added as long as the line fits the width; a word
  // wider than the box gets a line of its own and is not split. Leading blanks vanish when
  // wrapping, because an empty line takes the next word without a space.
  auto flush = [&](const std::string& p) {
    if (!wrap) {
      lines.push_back(p);
      return;
    }
    std::string line;
    size_t i = 0;
    while (i <= p.size()) {
      size_t e = p.find(' ', i);
      if (e == std::string::npos) e = p.size();
      std::string word = p.substr(i, e - i);
      std::string trial = line.empty() ? word : line + " " + word;
      SIZE sz;
      GetTextExtentPoint32A(dc, trial.c_str(), (int)trial.size(), &sz);
      // The test for an empty line keeps an overlong first word from pushing a blank line ahead of
      // it.
      if (sz.cx > width && !line.empty()) {
        lines.push_back(line);
        line = word;
      } else {
        line = trial;
      }
      i = e + 1;
    }
    lines.push_back(line);
  };
  size_t b = 0;
  // The <= lets empty text yield one empty line, and a final newline yield one more, which counts
  // in the centring.
  while (b <= text.size()) {
    size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    flush(text.substr(b, e - b));
    b = e + 1;
  }
  int total = (int)lines.size() * tm.tmHeight;
  // A box 20 high with one line of 14 starts 3 pixels down. Text taller than the box gives a
  // negative offset, so it loses lines at both ends.
  int y = vcentre ? box.top + (box.bottom - box.top - total) / 2 : box.top;
  for (auto& l : lines) {
    SIZE sz;
    GetTextExtentPoint32A(dc, l.c_str(), (int)l.size(), &sz);
    int x = align == kLeft ? box.left : align == kCentre ? box.left + (width - sz.cx) / 2 : box.right - sz.cx;
    // Clipping to the box matters for text that is too wide: centred or right-aligned, it starts
    // left of the box.
    ExtTextOutA(dc, x, y, ETO_CLIPPED, &box, l.c_str(), (UINT)l.size(), nullptr);
    y += tm.tmHeight;
  }
}

void Arrow(HDC dc, int cx, int cy, bool down, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  HPEN p = CreatePen(PS_SOLID, 1, c);
  HGDIOBJ ob = SelectObject(dc, b), op = SelectObject(dc, p);
  POINT tri[3];
  if (down) tri[0] = {cx - 3, cy - 1}, tri[1] = {cx + 3, cy - 1}, tri[2] = {cx, cy + 2};
  else tri[0] = {cx - 3, cy + 2}, tri[1] = {cx + 3, cy + 2}, tri[2] = {cx, cy - 1};
  Polygon(dc, tri, 3);
  // The old brush and pen go back first, because an object still selected into a DC must not be
  // deleted.
  SelectObject(dc, ob);
  SelectObject(dc, op);
  DeleteObject(b);
  DeleteObject(p);
}

COLORREF TextColour(HWND h) { return GetSysColor(IsWindowEnabled(h) ? COLOR_BTNTEXT : COLOR_GRAYTEXT); }

// The colours a parent gives a static through WM_CTLCOLORSTATIC.
HBRUSH StaticColours(HWND h, HDC dc) {
  // Defaults are set before the parent is asked, so a handler that changes nothing still leaves
  // usable colours. The caller reads the text colour back from the DC. The returned brush is the
  // parent's and is not deleted here; it may be null.
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  HWND parent = GetParent(h);
  HBRUSH b = parent ? (HBRUSH)SendMessageA(parent, WM_CTLCOLORSTATIC, (WPARAM)dc, (LPARAM)h) : nullptr;
  return b;
}

void DrawButton(HWND h, HDC dc, RECT rc, DWORD style) {
  DWORD type = style & BS_TYPEMASK;
  ButtonState* s = ButtonOf(h);
  std::string text = Text(h);
  COLORREF tc = TextColour(h);
  if (type == BS_OWNERDRAW) return;  // the parent draws it
  if (type == BS_GROUPBOX) {
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    // The frame starts at half the text height, so its top line runs through the middle of the
    // caption: 7 pixels down for text 14 high.
    RECT f{rc.left, rc.top + tm.tmHeight / 2, rc.right, rc.bottom};
    Frame(dc, f, GetSysColor(COLOR_BTNSHADOW));
    // The same frame, one pixel right and down in the light colour, gives the etched look.
    Frame(dc, RECT{f.left + 1, f.top + 1, f.right + 1, f.bottom + 1}, GetSysColor(COLOR_BTNHIGHLIGHT));
    if (!text.empty()) {
      SIZE sz;
      GetTextExtentPoint32A(dc, text.c_str(), (int)text.size(), &sz);
      // Covers the frame line behind the caption. The patch is 4 pixels wider than the text, which
      // starts 2 pixels in, leaving 2 free on both sides.
      RECT t{rc.left + 8, rc.top, rc.left + 12 + sz.cx, rc.top + tm.tmHeight};
      Fill(dc, t, GetSysColor(COLOR_BTNFACE));
      BoxText(dc, text, RECT{t.left + 2, t.top, t.right, t.bottom}, kLeft, false, false, tc);
    }
    return;
  }
  bool check = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
  bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
  // A check box or radio button with BS_PUSHLIKE skips this branch and is drawn as a push button
  // below.
  if ((check || radio) && !(style & BS_PUSHLIKE)) {
    int box = 13;
    // Centres the 13-pixel box: in a control 21 high it starts 4 pixels down.
    int y = rc.top + (rc.bottom - rc.top - box) / 2;
    bool left = !(style & BS_LEFTTEXT);
    int bx = left ? rc.left : rc.right - box;
    RECT b{bx, y, bx + box, y + box};
    UINT state = s ? s->check : 0;
    if (check) {
      Fill(dc, b, GetSysColor(IsWindowEnabled(h) ? COLOR_WINDOW : COLOR_BTNFACE));
      Edge(dc, b, false);
      if (state == BST_CHECKED || state == BST_INDETERMINATE) {
        // The third state shows the same tick, but in grey.
        COLORREF c = state == BST_INDETERMINATE ? GetSysColor(COLOR_GRAYTEXT) : tc;
        HPEN p = CreatePen(PS_SOLID, 2, c);
        HGDIOBJ op = SelectObject(dc, p);
        MoveToEx(dc, b.left + 3, b.top + 6, nullptr);
        LineTo(dc, b.left + 5, b.top + 9);
        LineTo(dc, b.left + 10, b.top + 3);
        SelectObject(dc, op);
        DeleteObject(p);
      }
    } else {
      HBRUSH wb = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
      HPEN p = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
      HGDIOBJ ob = SelectObject(dc, wb), op = SelectObject(dc, p);
      Ellipse(dc, b.left, b.top, b.right - 1, b.bottom - 1);
      SelectObject(dc, op);
      DeleteObject(p);
      if (state == BST_CHECKED) {
        HBRUSH dot = CreateSolidBrush(tc);
        // The dot brush takes the place of wb, so one return to ob frees both brushes for
        // deletion.
        SelectObject(dc, dot);
        SelectObject(dc, GetStockObject(NULL_PEN));
        Ellipse(dc, b.left + 4, b.top + 4, b.right - 4, b.bottom - 4);
        SelectObject(dc, ob);
        DeleteObject(dot);
      } else {
        SelectObject(dc, ob);
      }
      DeleteObject(wb);
    }
    // The text keeps 4 pixels from the box, so it starts 17 pixels in, or ends 17 pixels before
    // the right edge with BS_LEFTTEXT.
    RECT t = left ? RECT{rc.left + box + 4, rc.top, rc.right, rc.bottom} : RECT{rc.left, rc.top, rc.right - box - 4, rc.bottom};
    BoxText(dc, text, t, kLeft, true, (style & BS_MULTILINE) != 0, tc);
    return;
  }
  // Push buttons.
  bool pushed = (s && s->pushed) || ((style & BS_PUSHLIKE) && s && s->check);
  Fill(dc, rc, GetSysColor(COLOR_BTNFACE));
  RECT face = rc;
  // The default button gives up one pixel on each side to a black ring; edge, text and focus mark
  // follow the smaller face.
  if (type == BS_DEFPUSHBUTTON) {
    Frame(dc, rc, RGB(0, 0, 0));
    face = RECT{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
  }
  Edge(dc, face, !pushed);
  // A button with an image ends here, without text or focus rectangle.
  if (s && s->image && (style & BS_BITMAP)) {
    BITMAP bm;
    if (GetObjectA(s->image, sizeof bm, &bm)) {
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ o = SelectObject(mem, s->image);
      BitBlt(dc, (rc.left + rc.right - bm.bmWidth) / 2, (rc.top + rc.bottom - bm.bmHeight) / 2, bm.bmWidth,
             bm.bmHeight, mem, 0, 0, SRCCOPY);
      // The image is taken out of the memory DC before that DC goes, and is not deleted, since the
      // control still uses it.
      SelectObject(mem, o);
      DeleteDC(mem);
    }
    return;
  }
  RECT t{face.left + 2, face.top + 1, face.right - 2, face.bottom - 1};
  // The text moves one pixel right and down along with the pressed face.
  if (pushed) t = RECT{t.left + 1, t.top + 1, t.right + 1, t.bottom + 1};
  BoxText(dc, text, t, kCentre, true, (style & BS_MULTILINE) != 0, tc);
  RECT fr{face.left + 3, face.top + 3, face.right - 3, face.bottom - 3};
  if (GetFocus() == h) DrawFocusRect(dc, &fr);
}

void DrawStatic(HWND h, HDC dc, RECT rc, DWORD style) {
  DWORD type = style & SS_TYPEMASK;
  switch (type) {
    case SS_OWNERDRAW: return;
    case SS_BLACKRECT: Fill(dc, rc, GetSysColor(COLOR_WINDOWFRAME)); return;
    case SS_GRAYRECT: Fill(dc, rc, GetSysColor(COLOR_BTNSHADOW)); return;
    case SS_WHITERECT: Fill(dc, rc, GetSysColor(COLOR_WINDOW)); return;
    case SS_BLACKFRAME: Frame(dc, rc, GetSysColor(COLOR_WINDOWFRAME)); return;
    case SS_GRAYFRAME: Frame(dc, rc, GetSysColor(COLOR_BTNSHADOW)); return;
    case SS_WHITEFRAME: Frame(dc, rc, GetSysColor(COLOR_WINDOW)); return;
    case SS_ETCHEDHORZ:
      Fill(dc, RECT{rc.left, rc.top, rc.right, rc.top + 1}, GetSysColor(COLOR_BTNSHADOW));
      Fill(dc, RECT{rc.left, rc.top + 1, rc.right, rc.top + 2}, GetSysColor(COLOR_BTNHIGHLIGHT));
      return;
    case SS_ETCHEDVERT:
      Fill(dc, RECT{rc.left, rc.top, rc.left + 1, rc.bottom}, GetSysColor(COLOR_BTNSHADOW));
      Fill(dc, RECT{rc.left + 1, rc.top, rc.left + 2, rc.bottom}, GetSysColor(COLOR_BTNHIGHLIGHT));
      return;
    case SS_ETCHEDFRAME:
      Edge(dc, rc, false);
      return;
    case SS_BITMAP: case SS_ICON: {
      HANDLE img = (HANDLE)SendMessageA(h, STM_GETIMAGE, 0, 0);
      BITMAP bm;
      // Only a handle for which GetObjectA fills a whole BITMAP record is drawn; otherwise the
      // control stays as it was.
      if (img && GetObjectA(img, sizeof bm, &bm) >= (int)sizeof(BITMAP)) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ o = SelectObject(mem, img);
        // Without SS_CENTERIMAGE the picture sits at the top left, at its own size.
        int x = (style & SS_CENTERIMAGE) ? (rc.right - bm.bmWidth) / 2 : 0;
        int y = (style & SS_CENTERIMAGE) ? (rc.bottom - bm.bmHeight) / 2 : 0;
        BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        SelectObject(mem, o);
        DeleteDC(mem);
      }
      return;
    }
  }
  HBRUSH bg = StaticColours(h, dc);
  // Read after the parent's handler has run, as it may have set another colour. A disabled control
  // overrides it with grey below.
  COLORREF tc = GetTextColor(dc);
  // Without a brush nothing is filled, and the parent's picture shows behind the text.
  if (bg) FillRect(dc, &rc, bg);
  if (!IsWindowEnabled(h)) tc = GetSysColor(COLOR_GRAYTEXT);
  if (style & SS_SUNKEN) Edge(dc, rc, false);
  Align a = type == SS_CENTER ? kCentre : type == SS_RIGHT ? kRight : kLeft;
  BoxText(dc, Text(h), rc, a, (style & SS_CENTERIMAGE) != 0, type != SS_LEFTNOWORDWRAP && type != SS_SIMPLE, tc);
}

void DrawEdit(HWND h, HDC dc, RECT rc, DWORD style) {
  // A read-only field gets the grey background of a disabled one, but keeps the normal text
  // colour, which depends on IsWindowEnabled alone.
  bool enabled = IsWindowEnabled(h) && !(style & ES_READONLY);
  Fill(dc, rc, GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
  Edge(dc, rc, false);
  std::string t = Text(h);
  if (style & ES_PASSWORD) t.assign(t.size(), '*');
  // The low two bits hold the alignment; whatever is neither centre nor right counts as left.
  Align a = (style & 3) == ES_CENTER ? kCentre : (style & 3) == ES_RIGHT ? kRight : kLeft;
  RECT box{rc.left + 3, rc.top + 2, rc.right - 3, rc.bottom - 2};
  BoxText(dc, t, box, a, !(style & ES_MULTILINE), (style & ES_MULTILINE) != 0,
          GetSysColor(IsWindowEnabled(h) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
}

void DrawListItems(HWND h, HDC dc, ListState* l, RECT area, bool multi, int top) {
  for (size_t i = (size_t)std::max(0, top); i < l->items.size(); ++i) {
    // Rows count from the first visible item: with top 3 and rows of 16, item 5 starts 32 pixels
    // below the area's top.
    int y = area.top + (int)(i - (size_t)std::max(0, top)) * l->itemHeight;
    if (y >= area.bottom) break;
    bool sel = multi ? l->items[i].selected : (int)i == l->cur;
    RECT r{area.left, y, area.right, y + l->itemHeight};
    if (sel) Fill(dc, r, GetSysColor(COLOR_HIGHLIGHT));
    BoxText(dc, l->items[i].text, RECT{r.left + 2, r.top, r.right - 2, r.bottom}, kLeft, true, false,
            GetSysColor(sel ? COLOR_HIGHLIGHTTEXT : IsWindowEnabled(h) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  }
}

void DrawCombo(HWND h, HDC dc, RECT rc, DWORD style) {
  ListState* l = ListOf(h);
  bool owner = style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE);
  Fill(dc, rc, GetSysColor(IsWindowEnabled(h) ? COLOR_WINDOW : COLOR_BTNFACE));
  Edge(dc, rc, false);
  // The arrow button is 16 pixels wide and stays inside the 2-pixel edge.
  RECT button{rc.right - 18, rc.top + 2, rc.right - 2, rc.bottom - 2};
  Fill(dc, button, GetSysColor(COLOR_BTNFACE));
  Edge(dc, button, true);
  Arrow(dc, (button.left + button.right) / 2, (button.top + button.bottom) / 2, true, TextColour(h));
  if (!owner) {
    // The selected item wins over the window text, which shows only when nothing is selected.
    std::string t = l->cur >= 0 ? l->items[(size_t)l->cur].text : Text(h);
    BoxText(dc, t, RECT{rc.left + 4, rc.top + 2, button.left - 2, rc.bottom - 2}, kLeft, true, false,
            GetSysColor(IsWindowEnabled(h) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  }
}

void DrawList(HWND h, HDC dc, RECT rc, DWORD style) {
  Fill(dc, rc, GetSysColor(COLOR_WINDOW));
  Edge(dc, rc, false);
  // The rows of an owner-drawn list come from its parent during WM_PAINT, so only background and
  // edge are drawn here.
  if (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) return;
  ListState* l = ListOf(h);
  DrawListItems(h, dc, l, RECT{rc.left + 2, rc.top + 2, rc.right - 2, rc.bottom - 2},
                (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0, l->top);
}

void DrawTrack(HWND h, HDC dc, RECT rc, RangeState* s, bool vertical) {
  // At least 1, so that equal limits do not cause a division by zero.
  int range = std::max(1, s->max - s->min);
  if (!vertical) {
    int y = (rc.top + rc.bottom) / 2;
    RECT ch{rc.left + 6, y - 2, rc.right - 6, y + 2};
    Edge(dc, ch, false);
    int span = ch.right - ch.left;
    // Both ends get a tick, so a range of 10 shows 11. Ranges above 100 get none, as the condition
    // fails at once.
    for (int i = s->min; i <= s->max && range <= 100; ++i) {
      int x = ch.left + (int)((long long)(i - s->min) * span / range);
      Fill(dc, RECT{x, rc.bottom - 4, x + 1, rc.bottom - 1}, TextColour(h));
    }
    // For limits 0 and 10, position 5 and a control 112 wide, the channel runs from 6 to 106 and
    // the thumb centres on 56. The product is taken in 64 bits so that large ranges do not
    // overflow.
    int x = ch.left + (int)((long long)(s->pos - s->min) * span / range);
    RECT thumb{x - 4, y - 8, x + 5, y + 8};
    Fill(dc, thumb, GetSysColor(COLOR_BTNFACE));
    Edge(dc, thumb, true);
  } else {
    int x = (rc.left + rc.right) / 2;
    RECT ch{x - 2, rc.top + 6, x + 2, rc.bottom - 6};
    Edge(dc, ch, false);
    // The minimum is at the top and the position grows downwards; this form has no ticks.
    int y = ch.top + (int)((long long)(s->pos - s->min) * (ch.bottom - ch.top) / range);
    RECT thumb{x - 8, y - 4, x + 8, y + 5};
    Fill(dc, thumb, GetSysColor(COLOR_BTNFACE));
    Edge(dc, thumb, true);
  }
}

void DrawUpDown(HWND h, HDC dc, RECT rc) {
  // An odd height gives the extra pixel to the lower button: 21 splits into 10 and 11.
  int mid = (rc.top + rc.bottom) / 2;
  RECT up{rc.left, rc.top, rc.right, mid}, down{rc.left, mid, rc.right, rc.bottom};
  for (RECT r : {up, down}) {
    Fill(dc, r, GetSysColor(COLOR_BTNFACE));
    Edge(dc, r, true);
  }
  int cx = (rc.left + rc.right) / 2;
  Arrow(dc, cx, (up.top + up.bottom) / 2, false, TextColour(h));
  Arrow(dc, cx, (down.top + down.bottom) / 2, true, TextColour(h));
}

// Window class names ignore case, so the comparison does too.
bool IsClass(const std::shared_ptr<Window>& w, const char* name) { return strcasecmp(w->cls->name.c_str(), name) == 0; }

void PaintTree(HWND h, bool top);

// One window's own picture: frame, background, content.
void PaintOne(HWND h, bool top) {
  // Holding the shared pointer keeps the window record alive while the messages below run foreign
  // handlers.
  auto w = Get(h);
  if (!w) return;
  DWORD style = w->style;
  RECT rc;
  GetClientRect(h, &rc);
  if (top) {
    // The frame of a top-level window is drawn through its surface.
    HDC sdc = GetDC(h);
    const kv::raster::BitmapView* v = kv::gdi::DcSurface(sdc);
    ReleaseDC(h, sdc);
    if (v) {
      kv::raster::DrawContext ctx;
      RECT all{0, 0, v->width, v->height};
      kv::raster::PatBlt(*v, all, kv::raster::Brush::SolidColor(GetSysColor(COLOR_BTNFACE)), kv::raster::kPatCopy, ctx);
      // WS_CAPTION is made of two style bits, so the whole mask is compared; a plain border has
      // just one of them.
      if ((style & WS_CAPTION) == WS_CAPTION) {
        // The bar runs from 3 to 21, and the caption text further down uses the same limits.
        RECT cap{3, 3, v->width - 3, 3 + 18};
        kv::raster::PatBlt(*v, cap, kv::raster::Brush::SolidColor(GetSysColor(COLOR_ACTIVECAPTION)),
                           kv::raster::kPatCopy, ctx);
      }
      kv::raster::Region frame(all);
      RECT inner{1, 1, v->width - 1, v->height - 1};
      kv::raster::Region in(inner);
      // The full area minus the area one pixel smaller on each side leaves a one-pixel ring.
      frame.Combine(frame, in, kv::raster::RegionOp::Diff);
      kv::raster::FillRegion(*v, frame, kv::raster::Brush::SolidColor(GetSysColor(COLOR_3DDKSHADOW)),
                             kv::raster::kPatCopy, ctx);
    }
    if ((style & WS_CAPTION) == WS_CAPTION && v) {
      // The caption lies outside the client, so it is drawn on the surface.
      HDC cdc = kv::gdi::CreateDcOnView(*v);
      if (cdc) {
        LOGFONTA lf{};
        // A negative height asks for a character height of 12 pixels rather than a line height.
        lf.lfHeight = -12;
        lf.lfWeight = FW_BOLD;
        strcpy(lf.lfFaceName, "MS Shell Dlg");
        HFONT f = CreateFontIndirectA(&lf);
        HGDIOBJ of = SelectObject(cdc, f);
        BoxText(cdc, Text(h), RECT{8, 3, v->width - 8, 21}, kLeft, true, false, GetSysColor(COLOR_CAPTIONTEXT));
        SelectObject(cdc, of);
        DeleteObject(f);
        DeleteDC(cdc);
      }
    }
  }
  Dc d(h);
  HDC dc = d.dc;
  if (!dc) return;
  if (w->dlg) {
    // A dialog is asked for its own background brush; a null answer falls back to the button face
    // colour. This comes before the content so as not to cover it.
    HBRUSH b = (HBRUSH)SendMessageA(h, WM_CTLCOLORDLG, (WPARAM)dc, (LPARAM)h);
    FillRect(dc, &rc, b ? b : GetSysColorBrush(COLOR_BTNFACE));
  }
  // Classes handled by a drawing routine go on to the WM_PAINT step at the end. Tooltips and
  // windows of other classes return from within the chain.
  if (IsClass(w, "Button")) DrawButton(h, dc, rc, style);
  else if (IsClass(w, "Static")) DrawStatic(h, dc, rc, style);
  else if (IsClass(w, "Edit")) DrawEdit(h, dc, rc, style);
  else if (IsClass(w, "ComboBox")) DrawCombo(h, dc, rc, style);
  else if (IsClass(w, "ListBox")) DrawList(h, dc, rc, style);
  else if (IsClass(w, UPDOWN_CLASSA)) DrawUpDown(h, dc, rc);
  else if (IsClass(w, TRACKBAR_CLASSA)) DrawTrack(h, dc, rc, RangeOf(h), (style & TBS_VERT) != 0);
  else if (IsSlider(h)) DrawTrack(h, dc, rc, RangeOf(h), false);
  else if (IsClass(w, TOOLTIPS_CLASSA)) return;
  else {
    // A window of its own class paints itself.
    if (w->cls->background) FillRect(dc, &rc, w->cls->background);
    // TRUE asks for an erase, which BeginPaint passes to the window as WM_ERASEBKGND.
    InvalidateRect(h, nullptr, TRUE);
    SendMessageA(h, WM_PAINT, 0, 0);
    // A procedure that never called BeginPaint would otherwise leave the window marked for
    // painting.
    if (NeedsPaint(h)) ValidateRect(h, nullptr);
    return;
  }
  // Owner-drawn parts of the built-in controls.
  InvalidateRect(h, nullptr, FALSE);
  // Sent after the plain drawing so that the parent's items cover it. The window was invalidated
  // without an erase, as a background erase now could wipe what was just drawn.
  SendMessageA(h, WM_PAINT, 0, 0);
  ValidateRect(h, nullptr);
}

void PaintTree(HWND h, bool top) {
  auto w = Get(h);
  // A hidden window hides its whole subtree, whatever styles its children have.
  if (!w || !(w->style & WS_VISIBLE)) return;
  PaintOne(h, top);
  // Works on a copy, because painting sends messages whose handlers may change the child list.
  std::vector<HWND> kids = w->children;
  // Runs backwards, so the first child is painted last and lies over its siblings.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) PaintTree(*it, false);
}

}  // namespace

namespace kv::ui {

bool RenderWindow(HWND hwnd, kv::raster::Bitmap& out) {
  auto w = Get(hwnd);
  if (!w) return false;
  HWND top = hwnd;
  // Climbs to the first window without WS_CHILD, whose surface holds the picture. A child without
  // a parent ends the climb itself.
  while (GetWindowLongA(top, GWL_STYLE) & WS_CHILD) {
    HWND p = GetParent(top);
    if (!p) break;
    top = p;
  }
  // The window is painted as if shown, even when it is not yet visible.
  DWORD saved = w->style;
  // Only the requested window is forced visible: its hidden children stay out of the picture, and
  // hidden ancestors do not matter, since painting starts below them.
  w->style |= WS_VISIBLE;
  // Frame and caption are drawn only if the requested window is itself the top one; a page or
  // control is painted without its surroundings.
  PaintTree(hwnd, hwnd == top);
  w->style = saved;
  HDC dc = GetDC(top);
  const kv::raster::BitmapView* v = kv::gdi::DcSurface(dc);
  ReleaseDC(top, dc);
  if (!v) return false;
  RECT tr, wr;
  GetWindowRect(top, &tr);
  GetWindowRect(hwnd, &wr);
  int wdt = wr.right - wr.left, hgt = wr.bottom - wr.top;
  // An empty window still gets a bitmap of at least 1 by 1.
  if (!out.Create(kv::raster::Format::Bgr24, std::max(1, wdt), std::max(1, hgt))) return false;
  kv::raster::DrawContext ctx;
  // The source point is the distance between both windows on the screen: a page at (110, 80) in a
  // sheet at (100, 50) is copied from (10, 30).
  return kv::raster::BitBlt(out.View(), RECT{0, 0, wdt, hgt}, v, POINT{wr.left - tr.left, wr.top - tr.top}, nullptr,
                            kv::raster::kSrcCopy, ctx);
}

bool RenderWindowPng(HWND hwnd, const std::string& file) {
  kv::raster::Bitmap b;
  // If rendering fails, WritePng is not called and no file is written.
  return RenderWindow(hwnd, b) && kv::raster::WritePng(b.View(), file);
}

}  // namespace kv::ui
