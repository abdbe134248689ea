// Text conversions and the packing of records into a caller's buffer, as
// the spooler's Get and Enum calls return them: the fixed records first, then
// the devmode and the strings they point to.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/kvbase.h"
#include "platform/spooler/kvspooler_control.h"

namespace kv::spl {

// Records keep text as UTF-8; the ANSI forms of the calls convert through
// the ANSI code page at their edge.
std::u16string Widen(const std::string& s);
std::string Narrow(const std::u16string& s);
std::u16string WideFrom(const WCHAR* s);        // null gives ""
std::string NarrowFrom(const WCHAR* s);         // null gives ""
std::string FromAnsi(const char* s);            // ANSI to UTF-8; null gives ""
std::string ToAnsi(const std::string& utf8);
std::string WideToAnsi(const std::u16string& s);
std::u16string AnsiToWide(const std::string& s);
bool EqualNoCase(const std::string& a, const std::string& b);

// Lays records out in a caller's buffer. Pass 1 (buffer null) only counts;
// pass 2 copies. Offsets are aligned to the natural width of what is stored.
class Packer {
 public:
  Packer(BYTE* buffer, size_t fixedSize) : buffer_(buffer), used_(fixedSize) {}
  size_t used() const { return used_; }
  bool writing() const { return buffer_ != nullptr; }

  void* Place(const void* data, size_t size, size_t align) {
    used_ = (used_ + align - 1) / align * align;
    void* at = buffer_ ? buffer_ + used_ : nullptr;
    if (at && size) std::memcpy(at, data, size);
    used_ += size;
    return at;
  }
  // Empty strings give null when nullIfEmpty is set.
  LPWSTR Wide(const std::u16string& s, bool nullIfEmpty = false) {
    if (nullIfEmpty && s.empty()) return nullptr;
    return static_cast<LPWSTR>(Place(s.c_str(), (s.size() + 1) * sizeof(WCHAR), alignof(WCHAR)));
  }
  LPWSTR Wide(const std::string& s, bool nullIfEmpty = false) { return Wide(Widen(s), nullIfEmpty); }
  LPSTR Ansi(const std::string& s, bool nullIfEmpty = false) {
    if (nullIfEmpty && s.empty()) return nullptr;
    return static_cast<LPSTR>(Place(s.c_str(), s.size() + 1, 1));
  }

 private:
  BYTE* buffer_;
  size_t used_;
};

}  // namespace kv::spl
