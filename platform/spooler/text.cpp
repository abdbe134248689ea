/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page, and compares strings without regard
 * to ASCII case. UTF-16 is the middle step between ANSI and UTF-8, so FromAnsi and ToAnsi each
 * convert twice.
 */
#include "platform/spooler/text.h"

#include "platform/base/kvconvert.h"
#include "platform/base/kvstrings.h"
#include "platform/spooler/kvspooler_control.h"

namespace kv::spl {

std::u16string Widen(const std::string& s) { return kv::Utf8ToWide(s); }
std::string Narrow(const std::u16string& s) { return kv::WideToUtf8(s); }
std::string FromAnsi(const char* s) { return s ? Narrow(kv::MultiByteToWide(CP_ACP, s)) : std::string(); }
std::string ToAnsi(const std::string& utf8) { return kv::WideToMultiByte(CP_ACP, Widen(utf8)); }
std::string WideToAnsi(const std::u16string& s) { return kv::WideToMultiByte(CP_ACP, s); }
std::u16string AnsiToWide(const std::string& s) { return kv::MultiByteToWide(CP_ACP, s); }

// The null test comes first because building a string from a null pointer is undefined.
std::u16string WideFrom(const WCHAR* s) { return s ? std::u16string(s) : std::u16string(); }
std::string NarrowFrom(const WCHAR* s) { return Narrow(WideFrom(s)); }

// Folds only A to Z, so the bytes of non-ASCII characters must match exactly.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kv::spl
