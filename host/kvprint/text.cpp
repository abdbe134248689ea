// Plain text pages: UTF-8 decoding, tab expansion, word wrapping, paging.
#include <algorithm>

#include "host/kvprint/kvprint.h"
#include "platform/base/kvconvert.h"

namespace kv::print {

std::u16string DecodeUtf8(const std::string& text) { return kv::Utf8ToWide(text); }

namespace {

// No line of a page holds more than this many characters, so that longer
// runs are never measured whole.
constexpr size_t kMaxLineChars = 4096;

// How a text is cut into lines: the measure, the width and the length of
// the last line cut, where the search for the next begins.
struct Cutter {
  const TextLayout& layout;
  MeasureFn measure;
  void* ctx;
  size_t hint = 64;
  int sinceAsked = 0;

  bool Fits(const std::u16string& line, size_t start, size_t n) {
    return n <= 1 || measure(line.substr(start, n), ctx) <= layout.width;
  }
  // The longest run from `start` of at most `most` characters (at least one)
  // that fits the width. The search begins at the last line's length and
  // gallops from there, so that a run of lines of about one length (a very
  // long word) costs a few measures a line, whatever the text's length.
  size_t Longest(const std::u16string& line, size_t start, size_t most) {
    size_t h = std::clamp<size_t>(hint, 1, most);
    size_t lo = 1, hi = most;  // Fits(lo) holds; the answer lies in [lo, hi]
    if (Fits(line, start, h)) {
      lo = h;
      for (size_t step = 1; lo < hi; step *= 2) {
        const size_t n = std::min(hi, lo + step);
        if (!Fits(line, start, n)) {
          hi = n - 1;
          break;
        }
        lo = n;
      }
    } else {
      hi = h - 1;
      for (size_t step = 1; lo < hi; step *= 2) {
        const size_t n = hi >= lo + step ? hi - step + 1 : lo;
        if (n <= lo) break;
        if (Fits(line, start, n)) {
          lo = n;
          break;
        }
        hi = n - 1;
      }
    }
    while (lo < hi) {
      const size_t mid = lo + (hi - lo + 1) / 2;
      if (Fits(line, start, mid)) lo = mid;
      else hi = mid - 1;
    }
    hint = lo;
    return lo;
  }
  // The caller's stop, asked every few lines.
  bool Stopped() {
    if (!layout.stop || ++sinceAsked < 16) return false;
    sinceAsked = 0;
    return layout.stop();
  }
  // Wraps one line of text (no line breaks in it) into lines that fit; false
  // when the caller stopped it.
  bool Wrap(const std::u16string& line, std::vector<std::u16string>* out) {
    if (line.empty()) {
      out->push_back(line);
      return true;
    }
    size_t start = 0;
    while (start < line.size()) {
      if (Stopped()) return false;
      const size_t rest = line.size() - start;
      size_t take = Longest(line, start, std::min(rest, kMaxLineChars));
      if (take == rest) {
        out->push_back(line.substr(start));
        return true;
      }
      // Break after the last space within the part that fits (or just after
      // it), if any, looking no further back than the part.
      for (size_t at = start + take; at > start; --at)
        if (line[at] == u' ') {
          take = at - start + 1;
          break;
        }
      std::u16string piece = line.substr(start, take);
      while (!piece.empty() && piece.back() == u' ') piece.pop_back();
      out->push_back(std::move(piece));
      start += take;
      while (start < line.size() && line[start] == u' ') ++start;
    }
    return true;
  }
};

}  // namespace

std::vector<std::vector<std::u16string>> PaginateText(const std::string& text, const TextLayout& layout,
                                                      MeasureFn measure, void* context) {
  const int perPage = layout.linesPerPage > 0 ? layout.linesPerPage : 1;
  const int tab = layout.tabSize > 0 ? layout.tabSize : 8;
  std::vector<std::vector<std::u16string>> pages(1);
  std::u16string all = DecodeUtf8(text);
  std::u16string line;
  Cutter cutter{layout, measure, context};
  bool stopped = false;
  auto flush = [&]() {
    std::vector<std::u16string> wrapped;
    stopped = !cutter.Wrap(line, &wrapped);
    for (auto& w : wrapped) {
      if (static_cast<int>(pages.back().size()) >= perPage) pages.emplace_back();
      pages.back().push_back(std::move(w));
    }
    line.clear();
  };
  for (size_t i = 0; i < all.size() && !stopped; ++i) {
    char16_t c = all[i];
    if (c == u'\r') {
      if (i + 1 < all.size() && all[i + 1] == u'\n') continue;
      flush();
    } else if (c == u'\n') {
      flush();
    } else if (c == u'\f') {
      if (!line.empty()) flush();
      pages.emplace_back();
    } else if (c == u'\t') {
      do line.push_back(u' ');
      while (line.size() % tab);
    } else if (c < 0x20) {
      line.push_back(u' ');
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty() && !stopped) flush();
  // A form feed at the very end gives no blank page.
  if (pages.size() > 1 && pages.back().empty()) pages.pop_back();
  return pages;
}

}  // namespace kv::print

namespace kv::print {

bool LooksLikeText(const std::string& head, std::string* why) {
  if (head.find('\0') != std::string::npos) {
    *why = "it holds NUL bytes";
    return false;
  }
  // Tab, line feed, vertical tab, form feed, carriage return and escape
  // belong in text; every code page prints the other bytes from 0x20 up,
  // but no code page prints the other control bytes.
  size_t control = 0;
  for (unsigned char c : head)
    control += (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 0x1B) || c == 0x7F;
  if (control * 2 > head.size()) {
    *why = "most of its bytes are control bytes that no code page prints";
    return false;
  }
  return true;
}

}  // namespace kv::print
