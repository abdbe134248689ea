// The drawing format of vector pages (described in README.md).
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "host/kvprint/kvprint.h"

namespace kv::print {
namespace {

// Reads the text of a vector drawing line by line into a list of drawing commands and a page
// count, refusing the whole text at the first mistake. Each line after the signature goes through
// a cursor: its first word picks a row of the syntax table, the row says how many integers follow,
// and a switch then takes whatever colour, hatch, face or text comes after them. Checks shared by
// several commands run last, just before the command is appended. Errors carry the number of the
// line being read.
constexpr int kMaxCoord = 100000;     // points: about 35 m
constexpr int kMaxPoints = 10000;     // of a polygon or polyline
constexpr size_t kMaxLine = 4096;     // bytes of one line
constexpr int kMaxPages = 1000;

// A reading position in one line, with blanks and tabs as separators. It holds a reference, so the
// string must outlive it.
struct Cursor {
  const std::string& s;
  size_t pos = 0;
  void Skip() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  }
  bool AtEnd() {
    Skip();
    return pos >= s.size();
  }
  // Returns an empty string at the end of the line, which callers take as a missing argument.
  std::string Word() {
    Skip();
    size_t b = pos;
    while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t') ++pos;
    return s.substr(b, pos - b);
  }
  // Takes everything left as one argument: blanks inside it are kept, those at both ends dropped.
  // The cursor is then at the end, so the later check for surplus words passes.
  std::string Rest() {
    Skip();
    std::string r = s.substr(pos);
    pos = s.size();
    while (!r.empty() && (r.back() == ' ' || r.back() == '\t')) r.pop_back();
    return r;
  }
};

// Accepts an optional sign and decimal digits within `lo` to `hi`; `*out` is written only on
// success. A lone "-" keeps `i` at 0 and fails the digit test.
bool ParseInt(const std::string& w, int lo, int hi, int* out) {
  size_t i = (w.size() > 1 && (w[0] == '-' || w[0] == '+')) ? 1 : 0;
  // Ten characters at most, so the conversion below cannot overflow before the range is tested.
  if (i >= w.size() || w.size() > 10) return false;
  for (size_t k = i; k < w.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(w[k]))) return false;
  long long v = std::atoll(w.c_str());
  if (v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Takes a lower-case name or # with six hex digits of either case. The result has red and blue
// swapped: #FF8000 is read as 0xFF8000 and stored as 0x0080FF.
bool ParseColor(const std::string& w, uint32_t* out) {
  struct Named {
    const char* name;
    uint32_t rgb;
  };
  static const Named kNames[] = {{"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000},
                                 {"green", 0x00FF00}, {"blue", 0x0000FF},  {"cyan", 0x00FFFF},
                                 {"magenta", 0xFF00FF}, {"yellow", 0xFFFF00}, {"gray", 0x808080}};
  uint32_t rgb = 0;
  bool found = false;
  for (const Named& n : kNames)
    if (w == n.name) rgb = n.rgb, found = true;
  if (!found) {
    if (w.size() != 7 || w[0] != '#') return false;
    for (size_t i = 1; i < 7; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(w[i]))) return false;
    rgb = static_cast<uint32_t>(std::strtoul(w.c_str() + 1, nullptr, 16));
  }
  // COLORREF: red in the low byte.
  *out = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
  return true;
}

struct Syntax {
  const char* name;
  DrawCommand::Op op;
  int numbers;        // fixed count; -1: pairs of at least `minPairs`
  int minPairs;
  bool draws;         // puts something on the page (settings do not)
  const char* usage;
};
// The numbers counted here come directly after the command word, before any other argument. Brush
// therefore has 0, its colour being first, while pen has 1, its width, and the colour is read
// later.
constexpr Syntax kSyntax[] = {
    {"page", DrawCommand::kPage, 0, 0, false, "page"},
    {"pen", DrawCommand::kPen, 1, 0, false, "pen WIDTH COLOR"},
    {"nopen", DrawCommand::kNoPen, 0, 0, false, "nopen"},
    {"brush", DrawCommand::kBrush, 0, 0, false, "brush COLOR [HATCH]"},
    {"nobrush", DrawCommand::kNoBrush, 0, 0, false, "nobrush"},
    {"line", DrawCommand::kLine, 4, 0, true, "line X1 Y1 X2 Y2"},
    {"rect", DrawCommand::kRect, 4, 0, true, "rect LEFT TOP RIGHT BOTTOM"},
    {"ellipse", DrawCommand::kEllipse, 4, 0, true, "ellipse LEFT TOP RIGHT BOTTOM"},
    {"polygon", DrawCommand::kPolygon, -1, 3, true, "polygon X Y X Y X Y ..."},
    {"polyline", DrawCommand::kPolyline, -1, 2, true, "polyline X Y X Y ..."},
    {"font", DrawCommand::kFont, 1, 0, false, "font SIZE [bold] [italic] FACE"},
    {"color", DrawCommand::kTextColor, 0, 0, false, "color COLOR"},
    {"text", DrawCommand::kText, 2, 0, true, "text X Y TEXT"},
    {"clip", DrawCommand::kClip, 4, 0, false, "clip LEFT TOP RIGHT BOTTOM"},
    {"noclip", DrawCommand::kNoClip, 0, 0, false, "noclip"},
    {"picture", DrawCommand::kPicture, 4, 0, true, "picture LEFT TOP RIGHT BOTTOM FILE"},
};

}  // namespace

// `*out` is replaced only when the whole text is accepted; on failure just `*error` is set.
bool ParseDrawing(const std::string& text, Drawing* out, std::string* error) {
  Drawing d;
  bool started = false;
  int lineNo = 0;
  size_t at = 0;
  // Captures `lineNo` by reference, so the message names the line current at the call. Returning
  // false lets callers write `return fail(...)`.
  auto fail = [&](const std::string& message) {
    *error = "line " + std::to_string(lineNo) + ": " + message;
    return false;
  };
  // A UTF-8 byte order mark is skipped, or the first line would not match the signature.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Steps past the newline; after a last line without one this lands beyond the size and ends
    // the loop.
    at = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) return fail("line longer than " + std::to_string(kMaxLine) + " bytes");
    if (line.find('\0') != std::string::npos) return fail("NUL byte in the line");
    if (lineNo == 1) {
      if (line != "kvdraw 1") return fail("the first line must be \"kvdraw 1\"");
      continue;
    }
    Cursor c{line};
    // AtEnd has already skipped leading blanks, so `c.pos` is at the first visible character. A #
    // begins a comment only there; later in a line it can start a colour.
    if (c.AtEnd() || line[c.pos] == '#') continue;
    const std::string word = c.Word();
    const Syntax* syn = nullptr;
    for (const Syntax& s : kSyntax)
      if (word == s.name) syn = &s;
    if (!syn) return fail("unknown command \"" + word + "\"");
    DrawCommand cmd{syn->op, lineNo, {}, {}, 0};
    auto usage = [&](const std::string& what) { return fail(what + " (usage: " + syn->usage + ")"); };
    if (syn->op == DrawCommand::kPage) {
      if (++d.pages > kMaxPages) return fail("more than " + std::to_string(kMaxPages) + " pages");
      started = true;
    } else if (!started && syn->draws) {
      // No limit check is needed: `started` is still false, so this is page 1. Settings given
      // earlier stay ahead of the inserted page command in the list.
      ++d.pages;  // drawing before the first "page" starts the first page; settings do not
      started = true;
      d.commands.push_back({DrawCommand::kPage, lineNo, {}, {}, 0});
    }
    // Fixed numbers.
    if (syn->numbers > 0) {
      for (int i = 0; i < syn->numbers; ++i) {
        std::string w = c.Word();
        if (w.empty()) return usage("missing number");
        int v = 0;
        const bool width = syn->op == DrawCommand::kPen || syn->op == DrawCommand::kFont;
        // Pen widths run from 0 to 1000, font sizes from 1 to 1000, and coordinates from -100000
        // to 100000.
        if (!ParseInt(w, width ? (syn->op == DrawCommand::kFont ? 1 : 0) : -kMaxCoord, width ? 1000 : kMaxCoord, &v))
          return usage("bad number \"" + w + "\"");
        cmd.n.push_back(v);
      }
    } else if (syn->numbers < 0) {
      while (!c.AtEnd()) {
        std::string w = c.Word();
        int v = 0;
        if (!ParseInt(w, -kMaxCoord, kMaxCoord, &v)) return usage("bad number \"" + w + "\"");
        if (cmd.n.size() >= 2u * kMaxPoints) return fail("more than " + std::to_string(kMaxPoints) + " points");
        cmd.n.push_back(v);
      }
      // Numbers are stored flat as x, y, x, y, so a polygon's three points need at least six of
      // them.
      if (cmd.n.size() % 2) return usage("odd count of coordinates");
      if (static_cast<int>(cmd.n.size()) < 2 * syn->minPairs)
        return usage("at least " + std::to_string(syn->minPairs) + " points needed");
    }
    switch (syn->op) {
      case DrawCommand::kPen:
      case DrawCommand::kTextColor:
      case DrawCommand::kBrush: {
        std::string w = c.Word();
        if (w.empty()) return usage("missing colour");
        if (!ParseColor(w, &cmd.color)) return usage("bad colour \"" + w + "\" (a name or #rrggbb)");
        if (syn->op == DrawCommand::kBrush && !c.AtEnd()) {
          cmd.text = c.Word();
          static const char* kHatches[] = {"horizontal", "vertical", "fdiagonal", "bdiagonal", "cross", "diagcross"};
          bool ok = false;
          for (const char* h : kHatches) ok = ok || cmd.text == h;
          if (!ok) return usage("unknown hatch \"" + cmd.text + "\"");
        }
        break;
      }
      case DrawCommand::kFont: {
        while (!c.AtEnd()) {
          // The first word that is no style belongs to the face, so the cursor goes back to it.
          // "font 12 bold Courier New" gives the numbers 12 and -1 and the face "Courier New".
          size_t keep = c.pos;
          std::string w = c.Word();
          if (w == "bold") cmd.n.push_back(-1);
          else if (w == "italic") cmd.n.push_back(-2);
          else {
            c.pos = keep;
            break;
          }
        }
        cmd.text = c.Rest();
        if (cmd.text.empty()) return usage("missing font face");
        if (cmd.text.size() > 31) return fail("font face longer than 31 characters");
        break;
      }
      case DrawCommand::kText:
        cmd.text = c.Rest();
        if (cmd.text.empty()) return usage("missing text");
        break;
      case DrawCommand::kPicture:
        cmd.text = c.Rest();
        if (cmd.text.empty()) return usage("missing file name");
        break;
      default:
        break;
    }
    // Catches surplus words after commands that do not take the rest of the line, such as a fifth
    // number after rect.
    if (!c.AtEnd()) return usage("unexpected \"" + c.Word() + "\"");
    // All four commands have exactly four numbers by now, so the indexes are valid. Equal edges
    // are refused too: "rect 10 10 10 50" has no width.
    if ((syn->op == DrawCommand::kRect || syn->op == DrawCommand::kEllipse || syn->op == DrawCommand::kClip ||
         syn->op == DrawCommand::kPicture) &&
        (cmd.n[2] <= cmd.n[0] || cmd.n[3] <= cmd.n[1]))
      return fail("empty rectangle (right must exceed left and bottom top)");
    d.commands.push_back(std::move(cmd));
  }
  if (lineNo == 0) {
    lineNo = 1;
    return fail("empty file (the first line must be \"kvdraw 1\")");
  }
  // Also the case for a drawing with settings only; its page command then comes after them.
  if (d.pages == 0) {
    d.pages = 1;  // a drawing without commands is one blank page
    d.commands.push_back({DrawCommand::kPage, lineNo, {}, {}, 0});
  }
  *out = std::move(d);
  return true;
}

}  // namespace kv::print
