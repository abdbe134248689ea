// UTF-8 <-> UTF-16 conversion for the wide forms of the loader and registry
// functions (internal to the platform library).
#pragma once

#include <string>

#include "platform/base/kvbase.h"

namespace kv::wide {

// Converts text between UTF-8 and UTF-16 without ever failing: input that cannot be decoded turns
// into U+FFFD and the conversion goes on. The counted forms do the work and treat a zero character
// like the others. The pointer form of ToUtf8 measures its text with Length first, which answers 0
// for null, so a null string converts to an empty one.
inline size_t Length(const WCHAR* s) {
  size_t n = 0;
  if (s) while (s[n]) ++n;
  return n;
}

// Unpaired surrogates become U+FFFD.
inline std::string ToUtf8(const WCHAR* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Each half of a pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra step of i skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}
inline std::string ToUtf8(const WCHAR* s) { return ToUtf8(s, Length(s)); }

// Malformed sequences become U+FFFD.
inline std::u16string FromUtf8(const char* s, size_t n) {
  std::u16string out;
  out.reserve(n);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  size_t i = 0;
  while (i < n) {
    uint32_t c = p[i];
    // Continuation bytes after the lead byte; 9 marks a byte that cannot start a sequence.
    size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    if (extra == 9 || (extra != 0 && i + extra >= n)) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // Keeps the lead byte's payload bits: masks 0x1F, 0x0F and 0x07 for one, two and three
    // continuation bytes.
    if (extra) c &= (0x3F >> extra);
    bool ok = true;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      // Skips only the lead byte, so E2 41 still yields the 'A' after the U+FFFD.
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}
inline std::u16string FromUtf8(const std::string& s) { return FromUtf8(s.data(), s.size()); }

}  // namespace kv::wide
