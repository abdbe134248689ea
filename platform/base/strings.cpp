// Code-page conversions (through iconv for the legacy code pages), the
// lstr and Char functions and wsprintfA.
#include "platform/base/kvconvert.h"
#include "platform/base/kvstrings.h"

#include <iconv.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace {

// Converts text between code pages and UTF-16, and builds the narrow and wide string calls on top
// of that. A code page number first passes through Resolve, which replaces the aliases with the
// two process-wide settings; Decode and Encode then choose between UTF-8 code, a 256-entry table
// and a per-thread iconv descriptor. The exported conversions add argument checks, length queries
// and error codes, while the kv helpers substitute bad characters and return strings. The ANSI
// setting also decides letter case and character stepping, so SetCodePages affects those calls
// too.
std::atomic<UINT> g_acp{1252};
std::atomic<UINT> g_oemcp{437};

constexpr char16_t kReplacement = 0xFFFD;  // for UTF-8
constexpr char16_t kDbcsDefault = 0x30FB;  // for the double-byte code pages

// Turns an alias into a real code page number. Other numbers pass through unchecked, so callers
// test the result with Known before converting.
UINT Resolve(UINT cp) {
  switch (cp) {
    case CP_ACP:
    case CP_THREAD_ACP:
      return g_acp.load();
    case CP_OEMCP:
      return g_oemcp.load();
    default:
      return cp;
  }
}

// Must name every legacy page that Known accepts, because the result goes straight to iconv_open.
// A new page needs an entry here, in one of the two predicates below and, if double-byte, in
// LeadByte.
const char* IconvName(UINT cp) {
  switch (cp) {
    case 437: return "CP437";
    case 1252: return "CP1252";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    default: return nullptr;
  }
}

bool IsSingleByte(UINT cp) { return cp == 437 || cp == 1252; }
bool IsDoubleByte(UINT cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }
bool Known(UINT cp) { return IsSingleByte(cp) || IsDoubleByte(cp) || cp == CP_UTF8; }

// Tells whether a byte opens a two-byte character. UTF-8 gives false for every byte, although its
// characters can be longer.
bool LeadByte(UINT cp, BYTE b) {
  switch (cp) {
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950: return b >= 0x81 && b <= 0xFE;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// iconv descriptors, one set per thread (a descriptor holds conversion
// state and must not be shared).

struct IconvCache {
  // Keyed by code page and direction, as each direction needs its own descriptor. They are closed
  // when the thread ends.
  std::map<std::pair<UINT, bool>, iconv_t> open;
  ~IconvCache() {
    for (auto& e : open) iconv_close(e.second);
  }
  // toWide: from the code page to UTF-16LE.
  iconv_t Get(UINT cp, bool toWide) {
    auto key = std::make_pair(cp, toWide);
    auto it = open.find(key);
    if (it != open.end()) {
      // Returns a reused descriptor to its initial state, since the last conversion may have
      // stopped on an error.
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);
      return it->second;
    }
    iconv_t cd = toWide ? iconv_open("UTF-16LE", IconvName(cp)) : iconv_open(IconvName(cp), "UTF-16LE");
    // A failed open is not cached, so the next call tries again; callers must compare the result
    // with -1.
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    open[key] = cd;
    return cd;
  }
};

thread_local IconvCache t_iconv;

// The 256 characters of a single-byte code page, and the way back.
struct SingleByteTable {
  std::array<char16_t, 256> toWide{};
  std::unordered_map<char16_t, BYTE> fromWide;
};

// Builds a table on first use under the mutex. The reference stays usable after the lock is
// released, because a finished table is neither changed nor freed.
const SingleByteTable& TableFor(UINT cp) {
  static std::mutex mu;
  static auto* tables = new std::map<UINT, SingleByteTable*>;  // built once, kept for the process
  std::lock_guard<std::mutex> lock(mu);
  auto it = tables->find(cp);
  if (it != tables->end()) return *it->second;
  auto* t = new SingleByteTable;
  iconv_t cd = iconv_open("UTF-16LE", IconvName(cp));
  for (int b = 0; b < 256; ++b) {
    // Bytes that the code page leaves undefined stand for the control
    // character of the same value, as on the original system.
    char16_t wc = static_cast<char16_t>(b);
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      char in = static_cast<char>(b);
      unsigned char out[4];
      char* ip = &in;
      char* op = reinterpret_cast<char*>(out);
      size_t il = 1, ol = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // Accepts the result only if exactly one UTF-16 unit was written, low byte first; otherwise
      // the byte keeps its own value.
      if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && ol == 2) wc = static_cast<char16_t>(out[0] | (out[1] << 8));
    }
    t->toWide[b] = wc;
    // emplace keeps the first entry, so if two bytes decode to the same character, the lower byte
    // is used on the way back.
    t->fromWide.emplace(wc, static_cast<BYTE>(b));
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  (*tables)[cp] = t;
  return *t;
}

// ---------------------------------------------------------------------------
// Decoders: bytes to UTF-16. Return false on an invalid sequence when strict.

bool DecodeUtf8(const unsigned char* s, size_t n, bool strict, std::u16string& out) {
  size_t i = 0;
  while (i < n) {
    unsigned c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    // The first byte sets the length: C2 to DF two, E0 to EF three, F0 to F4 four. Zero marks a
    // byte that cannot start a character; C0 and C1 are among them because they could only begin
    // overlong forms.
    int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? (c <= 0xEF ? 3 : 0) : c >= 0xC2 ? 2 : 0;
    uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // Checks that the whole sequence lies within the input before any following byte is read.
    bool ok = len != 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      unsigned cc = s[i + k];
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // Rejects overlong forms, encoded surrogates and values above 0x10FFFF. E0 80 80, for
      // instance, decodes to 0, which is below 0x800.
      if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        ok = false;
    }
    if (!ok) {
      if (strict) return false;
      out.push_back(kReplacement);
      // Moves on by one byte only, so a valid character after a broken sequence survives. E2 82 41
      // gives two replacements and then "A".
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits the value into a surrogate pair: 0x1F600 leaves 0xF600, giving D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

// Converts in rounds, each continuing where iconv stopped. A missing descriptor returns false even
// when strict is off.
bool DecodeDbcs(UINT cp, const unsigned char* s, size_t n, bool strict, std::u16string& out) {
  iconv_t cd = t_iconv.Get(cp, true);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string buf(n * 4 + 8, '\0');
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(s));
  size_t il = n;
  while (true) {
    char* op = buf.data();
    size_t ol = buf.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    size_t produced = buf.size() - ol;
    // Collects the output before looking at the error, because iconv may have converted good
    // characters before it stopped.
    for (size_t k = 0; k + 1 < produced; k += 2)
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buf[k]) | (static_cast<unsigned char>(buf[k + 1]) << 8)));
    if (r != size_t(-1)) break;
    // The output buffer was full; ip and il have already advanced, so the loop simply goes on with
    // the rest.
    if (errno == E2BIG) continue;
    // An invalid or incomplete sequence: one default character for the
    // offending byte (a lead byte takes its trail byte with it when that
    // one is an ordinary trail byte).
    if (strict) return false;
    out.push_back(kDbcsDefault);
    size_t skip = 1;
    // A following byte below 0x40 is kept as a character of its own: in page 932, 81 20 gives the
    // default character and then a space. An incomplete lead byte at the end is skipped alone.
    if (errno == EILSEQ && il >= 2 && LeadByte(cp, static_cast<BYTE>(ip[0])) && static_cast<BYTE>(ip[1]) >= 0x40)
      skip = 2;
    ip += skip;
    il -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (il == 0) break;
  }
  return true;
}

// Appends to out. The page must have passed Known, since whatever is neither UTF-8 nor single-byte
// is handled as double-byte. Single-byte pages cannot fail, because each byte has a table entry.
bool Decode(UINT cp, const unsigned char* s, size_t n, bool strict, std::u16string& out) {
  if (cp == CP_UTF8) return DecodeUtf8(s, n, strict, out);
  if (IsSingleByte(cp)) {
    const SingleByteTable& t = TableFor(cp);
    for (size_t i = 0; i < n; ++i) out.push_back(t.toWide[s[i]]);
    return true;
  }
  return DecodeDbcs(cp, s, n, strict, out);
}

// ---------------------------------------------------------------------------
// Encoders: UTF-16 to bytes. `usedDefault` tells whether a character had no
// form in the code page; strict makes that (or, for UTF-8, an unpaired
// surrogate) an error.

bool EncodeUtf8(const char16_t* s, size_t n, bool strict, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Rejoins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) return false;
      c = kReplacement;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // The lead byte carries the high bits and each following byte six more: U+00E9 becomes C3
      // A9.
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
  return true;
}

// Substitutes def for what the page cannot hold and sets usedDefault, leaving it to Encode to
// judge whether that is an error.
bool EncodeDbcs(UINT cp, const char16_t* s, size_t n, std::string_view def, bool& usedDefault, std::string& out) {
  iconv_t cd = t_iconv.Get(cp, false);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in(n * 2, '\0');
  for (size_t i = 0; i < n; ++i) {
    // Writes the low byte first to match the descriptor's UTF-16LE, whatever the byte order of the
    // host.
    in[2 * i] = static_cast<char>(s[i] & 0xFF);
    in[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  std::string buf(n * 4 + 8, '\0');
  char* ip = in.data();
  size_t il = in.size();
  while (true) {
    char* op = buf.data();
    size_t ol = buf.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf.data(), buf.size() - ol);
    if (r != size_t(-1)) break;
    if (errno == E2BIG) continue;
    // A character the code page cannot hold, or an unpaired surrogate.
    usedDefault = true;
    out.append(def);
    // Turns the byte position where iconv stopped into an index of UTF-16 units, to look for a
    // surrogate pair there.
    size_t idx = (ip - in.data()) / 2;
    size_t skip = 2;
    // A full pair is four bytes and is skipped whole, so it yields one default character and not
    // two.
    if (s[idx] >= 0xD800 && s[idx] <= 0xDBFF && idx + 1 < n && s[idx + 1] >= 0xDC00 && s[idx + 1] <= 0xDFFF) skip = 4;
    if (skip > il) skip = il;
    ip += skip;
    il -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (il == 0) break;
  }
  return true;
}

bool Encode(UINT cp, const char16_t* s, size_t n, bool strict, std::string_view def, bool& usedDefault,
            std::string& out) {
  // Cleared for every page. UTF-8 leaves it false even when it writes U+FFFD for an unpaired
  // surrogate.
  usedDefault = false;
  if (cp == CP_UTF8) return EncodeUtf8(s, n, strict, out);
  bool ok;
  if (IsSingleByte(cp)) {
    const SingleByteTable& t = TableFor(cp);
    for (size_t i = 0; i < n; ++i) {
      // Only exact matches count; no similar-looking character is substituted.
      auto it = t.fromWide.find(s[i]);
      if (it != t.fromWide.end()) {
        out.push_back(static_cast<char>(it->second));
      } else {
        usedDefault = true;
        out.append(def);
        // A surrogate pair is one character.
        if (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
      }
    }
    ok = true;
  } else {
    ok = EncodeDbcs(cp, s, n, def, usedDefault, out);
  }
  // A strict failure is found after the text has been converted, so out may hold data although the
  // result is false.
  return ok && !(strict && usedDefault);
}

// Counts UTF-16 units, so a surrogate pair counts as two. The pointer must not be null.
size_t Strlen16(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Letter case.

unsigned char Upper1252(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  // The capitals lie 0x20 lower. F7 is the division sign, which has no case, and the sharp s at DF
  // is below the range and stays as it is.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  // These letters lie outside the regular block and need explicit pairs, which Lower1252 mirrors.
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
  }
}

unsigned char Lower1252(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

// Case of a narrow character in the ANSI code page; only ASCII letters
// change in the double-byte code pages.
unsigned char UpperA(unsigned char c) {
  if (g_acp.load() == 1252) return Upper1252(c);
  return c >= 'a' && c <= 'z' ? c - 0x20 : c;
}
unsigned char LowerA(unsigned char c) {
  if (g_acp.load() == 1252) return Lower1252(c);
  return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
}

// Latin Extended-A: pairs with the capital on the even or the odd code.
bool CapitalEven(char16_t c) { return (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177); }
// In these ranges the capital is odd: 0x139 pairs with 0x13A, whereas in the even ranges 0x100
// pairs with 0x101.
bool CapitalOdd(char16_t c) { return (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E); }

// Maps one unit to one unit, so a string keeps its length. It covers Latin-1, Latin Extended-A,
// basic Greek, Cyrillic and full-width Latin letters; others are returned unchanged. 0x3C2, the
// final sigma, is left out because no capital sits 0x20 below it.
char16_t UpperW(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F) || (c >= 0xFF41 && c <= 0xFF5A))
    return c - 0x20;
  // The capital of this Latin-1 letter lies in Latin Extended-A, so no fixed distance fits.
  if (c == 0xFF) return 0x178;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  // An odd code in an even-capital range, or an even code in an odd-capital range, is the small
  // letter, and its capital is one lower.
  if ((CapitalEven(c) && (c & 1)) || (CapitalOdd(c) && !(c & 1))) return c - 1;
  return c;
}

// The reverse of UpperW over the same ranges, with 0x3A2 left out as the gap opposite the final
// sigma.
char16_t LowerW(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F) || (c >= 0xFF21 && c <= 0xFF3A))
    return c + 0x20;
  if (c == 0x178) return 0xFF;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if ((CapitalEven(c) && !(c & 1)) || (CapitalOdd(c) && (c & 1))) return c + 1;
  return c;
}

bool IsLowerAscii(unsigned c) { return c >= 'a' && c <= 'z'; }

// Orders by code value with ASCII capitals folded to lower case, so "a" sorts before "B". Accented
// letters are not folded, not even with ignoreCase. U is the unsigned form of C, which places
// bytes from 0x80 upwards after ASCII.
template <typename C, typename U>
int Compare(const C* a, const C* b, bool ignoreCase) {
  const C* pa = a;
  const C* pb = b;
  auto fold = [](U c) -> U { return c >= 'A' && c <= 'Z' ? U(c + 0x20) : c; };
  for (;; ++pa, ++pb) {
    U ca = fold(static_cast<U>(*pa)), cb = fold(static_cast<U>(*pb));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) break;
  }
  if (ignoreCase) return 0;
  // Equal but for case: lower case first.
  for (pa = a, pb = b; *pa; ++pa, ++pb) {
    if (*pa != *pb) return IsLowerAscii(static_cast<U>(*pa)) ? -1 : 1;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// C++ helpers.

namespace kv {

bool IsSupportedCodePage(UINT codePage) { return Known(Resolve(codePage)); }

// Both pages are checked before either is stored, so a refusal changes nothing. UTF-8 is not
// accepted for either setting.
bool SetCodePages(UINT acp, UINT oemcp) {
  if (!(IsSingleByte(acp) || IsDoubleByte(acp)) || !(IsSingleByte(oemcp) || IsDoubleByte(oemcp))) return false;
  g_acp.store(acp);
  g_oemcp.store(oemcp);
  return true;
}

std::string WideToUtf8(const WCHAR* wide) { return wide ? WideToUtf8(std::u16string_view(wide)) : std::string(); }

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  EncodeUtf8(wide.data(), wide.size(), false, out);
  return out;
}

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), false, out);
  return out;
}

// An unsupported page yields an empty string and no error, just as empty input does; use
// IsSupportedCodePage to tell them apart.
std::u16string MultiByteToWide(UINT codePage, std::string_view text) {
  std::u16string out;
  UINT cp = Resolve(codePage);
  if (Known(cp)) Decode(cp, reinterpret_cast<const unsigned char*>(text.data()), text.size(), false, out);
  return out;
}

// Characters without a form in the page become "?", and the caller is not told.
std::string WideToMultiByte(UINT codePage, std::u16string_view text) {
  std::string out;
  UINT cp = Resolve(codePage);
  bool used = false;
  if (Known(cp)) Encode(cp, text.data(), text.size(), false, "?", used, out);
  return out;
}

}  // namespace kv

// ---------------------------------------------------------------------------
// Code pages.

KVAPI UINT WINAPI GetACP(void) { return g_acp.load(); }
KVAPI UINT WINAPI GetOEMCP(void) { return g_oemcp.load(); }

// UTF-8 is a known page, so it gives FALSE without setting an error, while an unknown page sets
// one.
KVAPI BOOL WINAPI IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) {
  UINT cp = Resolve(CodePage);
  if (!Known(cp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return LeadByte(cp, TestChar) ? TRUE : FALSE;
}

KVAPI BOOL WINAPI IsDBCSLeadByte(BYTE TestChar) { return LeadByte(g_acp.load(), TestChar) ? TRUE : FALSE; }

KVAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                     LPWSTR lpWideCharStr, int cchWideChar) {
  UINT cp = Resolve(CodePage);
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr) ||
      !Known(cp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // UTF-8 accepts only the strict flag. The composition flags are allowed for other pages but do
  // not change the result.
  DWORD allowed = cp == CP_UTF8 ? MB_ERR_INVALID_CHARS
                                : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
  if (dwFlags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // With -1 the terminator is part of the input and of the count: "abc" gives 4. With an explicit
  // 3 the result is 3 and no terminator is written.
  size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte);
  std::u16string out;
  if (!Decode(cp, reinterpret_cast<const unsigned char*>(lpMultiByteStr), n, (dwFlags & MB_ERR_INVALID_CHARS) != 0, out)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (out.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A size of 0 asks for the required length; this comes after decoding, so invalid input still
  // fails under the strict flag.
  if (cchWideChar == 0) return static_cast<int>(out.size());
  if (out.size() > size_t(cchWideChar)) {
    // Writes what fits and still reports failure. The partial text has no added terminator.
    std::memcpy(lpWideCharStr, out.data(), size_t(cchWideChar) * sizeof(WCHAR));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpWideCharStr, out.data(), out.size() * sizeof(WCHAR));
  return static_cast<int>(out.size());
}

KVAPI int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                     LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                     LPBOOL lpUsedDefaultChar) {
  UINT cp = Resolve(CodePage);
  // UTF-8 refuses both default-character arguments, even if the caller passes them only to be
  // informed.
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr) ||
      !Known(cp) || (cp == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD allowed = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS
                                : (WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS);
  if (dwFlags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t n = cchWideChar == -1 ? Strlen16(lpWideCharStr) + 1 : size_t(cchWideChar);
  // The default character: the caller's (one character of the code page,
  // two bytes at most) or '?'.
  std::string_view def = "?";
  if (lpDefaultChar && *lpDefaultChar) {
    // Two bytes are taken only if the first is a lead byte and another byte follows; otherwise one
    // is used and the rest ignored.
    size_t len = LeadByte(cp, static_cast<BYTE>(lpDefaultChar[0])) && lpDefaultChar[1] ? 2 : 1;
    def = std::string_view(lpDefaultChar, len);
  }
  std::string out;
  bool used = false;
  bool ok = Encode(cp, lpWideCharStr, n, (dwFlags & WC_ERR_INVALID_CHARS) != 0, def, used, out);
  // Stored before the failure checks, so the caller gets the flag even when the buffer proves too
  // small.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = used ? TRUE : FALSE;
  if (!ok) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (out.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cbMultiByte == 0) return static_cast<int>(out.size());
  if (out.size() > size_t(cbMultiByte)) {
    std::memcpy(lpMultiByteStr, out.data(), size_t(cbMultiByte));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpMultiByteStr, out.data(), out.size());
  return static_cast<int>(out.size());
}

// ---------------------------------------------------------------------------
// lstr functions.

KVAPI int WINAPI lstrlenA(LPCSTR lpString) { return lpString ? static_cast<int>(std::strlen(lpString)) : 0; }
KVAPI int WINAPI lstrlenW(LPCWSTR lpString) { return lpString ? static_cast<int>(Strlen16(lpString)) : 0; }

KVAPI LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  return std::strcpy(lpString1, lpString2);
}

KVAPI LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  // memmove allows the two strings to overlap; the extra unit is the terminator.
  std::memmove(lpString1, lpString2, (Strlen16(lpString2) + 1) * sizeof(WCHAR));
  return lpString1;
}

// iMaxLength includes the terminator: copying "hello" with 4 gives "hel". With 0 or less the
// target is not touched, not even terminated.
KVAPI LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
  if (!lpString1 || !lpString2) return nullptr;
  if (iMaxLength <= 0) return lpString1;
  int i = 0;
  for (; i < iMaxLength - 1 && lpString2[i]; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = '\0';
  return lpString1;
}

KVAPI LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
  if (!lpString1 || !lpString2) return nullptr;
  if (iMaxLength <= 0) return lpString1;
  int i = 0;
  for (; i < iMaxLength - 1 && lpString2[i]; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = 0;
  return lpString1;
}

KVAPI LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  return std::strcat(lpString1, lpString2);
}

KVAPI LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  // Starts on the old terminator, so the target needs room for both texts and one NUL.
  lstrcpyW(lpString1 + Strlen16(lpString1), lpString2);
  return lpString1;
}

// In the four comparisons a null pointer counts as an empty string, so two nulls are equal.
KVAPI int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) { return Compare<char, unsigned char>(a ? a : "", b ? b : "", false); }
KVAPI int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) { return Compare<char, unsigned char>(a ? a : "", b ? b : "", true); }
KVAPI int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b) { return Compare<WCHAR, char16_t>(a ? a : u"", b ? b : u"", false); }
KVAPI int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b) { return Compare<WCHAR, char16_t>(a ? a : u"", b ? b : u"", true); }

// ---------------------------------------------------------------------------
// Char functions.

namespace {

// Handles both uses of the argument. A value that fits in 16 bits is a single character and comes
// back as a value, so 0x61 gives 0x41 in upper case; anything else is a string changed in place.
template <typename F>
LPSTR MapA(LPSTR s, F f) {
  if (!s) return nullptr;
  if (IS_INTRESOURCE(s)) return reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(f(static_cast<unsigned char>(LOWORD(s)))));
  UINT acp = g_acp.load();
  for (unsigned char* p = reinterpret_cast<unsigned char*>(s); *p; ++p) {
    // The p[1] test keeps a lone lead byte at the end from carrying the loop past the terminator.
    if (LeadByte(acp, *p) && p[1]) {
      ++p;  // leave double-byte characters alone
      continue;
    }
    *p = f(*p);
  }
  return s;
}

template <typename F>
LPWSTR MapW(LPWSTR s, F f) {
  if (!s) return nullptr;
  if (IS_INTRESOURCE(s)) return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(f(static_cast<char16_t>(LOWORD(s)))));
  for (WCHAR* p = s; *p; ++p) *p = f(*p);
  return s;
}

}  // namespace

KVAPI LPSTR WINAPI CharUpperA(LPSTR lpsz) { return MapA(lpsz, UpperA); }
KVAPI LPSTR WINAPI CharLowerA(LPSTR lpsz) { return MapA(lpsz, LowerA); }
KVAPI LPWSTR WINAPI CharUpperW(LPWSTR lpsz) { return MapW(lpsz, UpperW); }
KVAPI LPWSTR WINAPI CharLowerW(LPWSTR lpsz) { return MapW(lpsz, LowerW); }

// Stays put on the terminator, so a loop must test for the end itself. A lead byte right before
// the terminator counts as one byte.
KVAPI LPSTR WINAPI CharNextA(LPCSTR lpsz) {
  if (!lpsz) return nullptr;
  if (!*lpsz) return const_cast<LPSTR>(lpsz);
  if (LeadByte(g_acp.load(), static_cast<BYTE>(lpsz[0])) && lpsz[1]) return const_cast<LPSTR>(lpsz + 2);
  return const_cast<LPSTR>(lpsz + 1);
}

// Walks forward from the start, because a trail byte can have the value of a letter or of a lead
// byte and cannot be recognised backwards. The cost grows with the distance. A position inside a
// character gives the start of that character.
KVAPI LPSTR WINAPI CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent) {
  if (!lpszStart || !lpszCurrent || lpszCurrent <= lpszStart) return const_cast<LPSTR>(lpszStart);
  LPCSTR p = lpszStart;
  while (true) {
    LPCSTR next = CharNextA(p);
    if (next >= lpszCurrent || next == p) return const_cast<LPSTR>(p);
    p = next;
  }
}

// ---------------------------------------------------------------------------
// wsprintfA.

namespace {

constexpr size_t kMaxOutput = 1024;  // bytes, the NUL included

void Pad(std::string& out, size_t n, char c) { out.append(n, c); }

// Width counts bytes and only adds spaces; a longer body is kept whole.
void EmitField(std::string& out, std::string_view body, int width, bool left) {
  size_t w = width > 0 ? size_t(width) : 0;
  if (!left && body.size() < w) Pad(out, w - body.size(), ' ');
  out.append(body);
  if (left && body.size() < w) Pad(out, w - body.size(), ' ');
}

// The loop runs at least once, so 0 gives "0".
std::string Digits(uint64_t v, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string d;
  do {
    d.insert(d.begin(), set[v % base]);
    v /= base;
  } while (v);
  return d;
}

// Builds the digits first, extends them to the precision, then adds sign or prefix, then zeros and
// finally spaces. With -42, width 6 and the zero flag, "42" and "-" make three characters, so
// three zeros go between them: "-00042".
void EmitNumber(std::string& out, bool negative, uint64_t magnitude, unsigned base, bool upper, const char* prefix,
                int width, int precision, bool left, bool zero) {
  std::string digits = Digits(magnitude, base, upper);
  if (precision == 0 && magnitude == 0) digits.clear();
  if (precision > 0 && digits.size() < size_t(precision)) digits.insert(0, size_t(precision) - digits.size(), '0');
  std::string head = negative ? "-" : "";
  // Zero gets no prefix: "%#x" prints "0".
  if (magnitude != 0 && prefix) head += prefix;
  size_t len = head.size() + digits.size();
  // Left alignment or a given precision switches zero filling off, and spaces fill the width
  // instead.
  if (zero && !left && precision < 0 && width > 0 && len < size_t(width)) digits.insert(0, size_t(width) - len, '0');
  EmitField(out, head + digits, width, left);
}

}  // namespace

KVAPI int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) {
  if (!lpOut) return -1;
  if (!lpFmt) {
    lpOut[0] = '\0';
    return 0;
  }
  va_list ap;
  // Works on a copy, so the caller's argument list is not advanced.
  va_copy(ap, arglist);
  std::string out;
  const char* f = lpFmt;
  // One field can carry the text past the limit; the loop then ends and the excess is cut off
  // below.
  while (*f && out.size() < kMaxOutput) {
    if (*f != '%') {
      out.push_back(*f++);
      continue;
    }
    ++f;
    if (*f == '%') {
      out.push_back(*f++);
      continue;
    }
    bool left = false, zero = false, alt = false;
    for (;; ++f) {
      if (*f == '-') left = true;
      else if (*f == '0') zero = true;
      else if (*f == '#') alt = true;
      else break;
    }
    int width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    // -1 means no precision was given, which differs from 0: a string with precision 0 prints
    // nothing.
    int precision = -1;
    if (*f == '.') {
      ++f;
      precision = 0;
      while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
    }
    bool wide = false, narrow = false, i64 = false;
    // This prefix matters only for characters and strings. Integers with it are still read as 32
    // bits, as a Windows long is; only I64 reads 64.
    if (*f == 'l' || *f == 'w') {
      wide = true;
      ++f;
    } else if (*f == 'h') {
      narrow = true;
      ++f;
    } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
      i64 = true;
      f += 3;
    }
    const char type = *f;
    // A format that ends inside a specification drops that specification.
    if (!type) break;
    ++f;
    switch (type) {
      case 'd':
      case 'i': {
        int64_t v = i64 ? va_arg(ap, long long) : va_arg(ap, int);
        // Negates in unsigned arithmetic, so that the most negative 64-bit value, which has no
        // positive counterpart, also works.
        uint64_t mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        EmitNumber(out, v < 0, mag, 10, false, nullptr, width, precision, left, zero);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint64_t v = i64 ? va_arg(ap, unsigned long long) : va_arg(ap, unsigned int);
        unsigned base = type == 'u' ? 10 : 16;
        const char* prefix = alt && base == 16 ? (type == 'X' ? "0X" : "0x") : nullptr;
        EmitNumber(out, false, v, base, type == 'X', prefix, width, precision, left, zero);
        break;
      }
      case 'p': {
        auto v = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
        // Pointers print as upper-case hex, filled with zeros to 16 digits unless a width is
        // given.
        EmitNumber(out, false, v, 16, true, nullptr, width > 0 ? width : 16, -1, left, !left);
        break;
      }
      case 'c':
      case 'C': {
        // The capital forms are wide unless h precedes them; the small forms are narrow unless l
        // or w does.
        bool isWide = type == 'C' ? !narrow : wide;
        int c = va_arg(ap, int);
        std::string body;
        if (isWide) {
          char16_t wc = static_cast<char16_t>(c);
          // The character may become two bytes in a double-byte page, and EmitField counts both
          // towards the width.
          body = kv::WideToMultiByte(CP_ACP, std::u16string_view(&wc, 1));
        } else {
          body.assign(1, static_cast<char>(c));
        }
        EmitField(out, body, width, left);
        break;
      }
      case 's':
      case 'S': {
        bool isWide = type == 'S' ? !narrow : wide;
        std::string body;
        if (isWide) {
          const WCHAR* ws = va_arg(ap, const WCHAR*);
          if (!ws) {
            body = "(null)";
          } else {
            std::u16string_view view(ws);
            if (precision >= 0 && view.size() > size_t(precision)) view = view.substr(0, size_t(precision));
            body = kv::WideToMultiByte(CP_ACP, view);
          }
        } else {
          const char* s = va_arg(ap, const char*);
          if (!s) s = "(null)";
          // With a precision at most that many bytes are read, so the string needs no terminator
          // within that range.
          size_t len = precision >= 0 ? ::strnlen(s, size_t(precision)) : std::strlen(s);
          body.assign(s, len);
        }
        // For wide text the precision limited units before conversion; here it limits bytes as
        // well.
        if (precision >= 0 && body.size() > size_t(precision)) body.resize(size_t(precision));
        EmitField(out, body, width, left);
        break;
      }
      default:
        // An unknown type letter is printed without its percent sign and takes no argument.
        out.push_back(type);
        break;
    }
  }
  va_end(ap);
  // Leaves at most 1023 bytes plus the NUL, so a target of 1024 bytes holds any result. The return
  // value does not count the NUL.
  if (out.size() > kMaxOutput - 1) out.resize(kMaxOutput - 1);
  std::memcpy(lpOut, out.data(), out.size());
  lpOut[out.size()] = '\0';
  return static_cast<int>(out.size());
}

KVAPI int CDECL wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
  va_list ap;
  va_start(ap, lpFmt);
  int n = wvsprintfA(lpOut, lpFmt, ap);
  va_end(ap);
  return n;
}
