// Plain text pages: UTF-8 decoding, tab expansion, word wrapping, paging.
#include <algorithm>

#include "host/kvprint/kvprint.h"

namespace kv::print {

std::u16string DecodeUtf8(const std::string& text) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned c = s[i];
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < n;
    for (int k = 1; ok && k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[extra < 0 ? 0 : extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

namespace {

// Wraps one line of text (no line breaks in it) into lines that fit.
void Wrap(const std::u16string& line, const TextLayout& layout, MeasureFn measure, void* ctx,
          std::vector<std::u16string>* out) {
  if (line.empty()) {
    out->push_back(line);
    return;
  }
  size_t start = 0;
  while (start < line.size()) {
    // The longest prefix that fits (at least one character).
    // No line of a page holds more than kMaxLineChars characters, so longer
    // runs are not measured whole.
    constexpr size_t kMaxLineChars = 4096;
    size_t lo = 1, hi = std::min(line.size() - start, kMaxLineChars);
    if (hi == line.size() - start && measure(line.substr(start), ctx) <= layout.width) {
      out->push_back(line.substr(start));
      return;
    }
    while (lo < hi) {
      size_t mid = (lo + hi + 1) / 2;
      if (measure(line.substr(start, mid), ctx) <= layout.width) lo = mid;
      else hi = mid - 1;
    }
    size_t take = lo;
    // Break after the last space within the part that fits, if any.
    size_t space = line.rfind(u' ', start + take);
    if (space != std::u16string::npos && space > start && space < start + take + 1) take = space - start + 1;
    std::u16string piece = line.substr(start, take);
    while (!piece.empty() && piece.back() == u' ') piece.pop_back();
    out->push_back(piece);
    start += take;
    while (start < line.size() && line[start] == u' ') ++start;
  }
}

}  // namespace

std::vector<std::vector<std::u16string>> PaginateText(const std::string& text, const TextLayout& layout,
                                                      MeasureFn measure, void* context) {
  const int perPage = layout.linesPerPage > 0 ? layout.linesPerPage : 1;
  const int tab = layout.tabSize > 0 ? layout.tabSize : 8;
  std::vector<std::vector<std::u16string>> pages(1);
  std::u16string all = DecodeUtf8(text);
  std::u16string line;
  auto flush = [&]() {
    std::vector<std::u16string> wrapped;
    Wrap(line, layout, measure, context, &wrapped);
    for (auto& w : wrapped) {
      if (static_cast<int>(pages.back().size()) >= perPage) pages.emplace_back();
      pages.back().push_back(std::move(w));
    }
    line.clear();
  };
  for (size_t i = 0; i < all.size(); ++i) {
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
  if (!line.empty()) flush();
  // A form feed at the very end gives no blank page.
  if (pages.size() > 1 && pages.back().empty()) pages.pop_back();
  return pages;
}

}  // namespace kv::print
