/*
 * Checks text conversion between code pages and UTF-16, and the character, lstr and wsprintf
 * functions that work on such text. Conversion tests mostly go through ToWide and ToNarrow, which
 * ask for a size first and then convert into a buffer of that size. The ANSI and OEM code pages
 * are shared state, so tests that change them hold a CodePages object for the length of a scope.
 * Formatting tests go through Fmt, which also checks the returned length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/base/kvconvert.h"

namespace {

// Restores the default code pages after a test that changes them.
struct CodePages {
  // A refused pair is reported as a failure but does not stop the test, which then runs on with
  // the old code pages.
  CodePages(UINT acp, UINT oem) { EXPECT_TRUE(kv::SetCodePages(acp, oem)); }
  // Sets the fixed defaults 1252 and 437, not the values found on entry, so an inner object in a
  // nested scope would also undo the outer one.
  ~CodePages() { kv::SetCodePages(1252, 437); }
};

// Passes the explicit length, so no terminator is counted or stored. When the size query returns
// 0, the result is an empty string and the second call is skipped.
std::u16string ToWide(UINT cp, const std::string& s, DWORD flags = 0) {
  int n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n) {
    EXPECT_EQ(MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), out.data(), n), n);
  }
  return out;
}

// Both the size query and the conversion receive def and used, so the caller sees the flag as the
// last call left it. Code pages that refuse these arguments, such as CP_UTF8, need both left null.
std::string ToNarrow(UINT cp, const std::u16string& s, BOOL* used = nullptr, LPCSTR def = nullptr) {
  int n = WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, def, used);
  std::string out(static_cast<size_t>(n), '\0');
  if (n) {
    EXPECT_EQ(WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n, def, used), n);
  }
  return out;
}

TEST(CodePages, DefaultsAreWesternAndSettable) {
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  // 1250 is not supported here; the refusal must leave the current ANSI code page as it was.
  EXPECT_FALSE(kv::SetCodePages(1250, 437));
  EXPECT_EQ(GetACP(), 1252u);
  {
    CodePages japanese(932, 932);
    EXPECT_EQ(GetACP(), 932u);
    EXPECT_EQ(ToWide(CP_ACP, "\x93\xfa\x96\x7b"), u"日本");
  }
  // The scope above has ended, so the destructor has already put 1252 back.
  EXPECT_EQ(GetACP(), 1252u);
}

TEST(CodePages, Ansi1252RoundTripsEveryByte) {
  std::string all;
  // Starts at 1 to leave out NUL, so byte b lands at index b - 1, which explains the offsets
  // below.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string wide = ToWide(1252, all);
  ASSERT_EQ(wide.size(), 255u);
  EXPECT_EQ(wide[0x80 - 1], u'\u20AC');
  EXPECT_EQ(wide[0x81 - 1], u'\u0081');  // undefined: the control character of that value
  EXPECT_EQ(wide[0x9F - 1], u'\u0178');
  EXPECT_EQ(wide[0xE9 - 1], u'\u00E9');
  EXPECT_EQ(ToNarrow(CP_ACP, wide), all);
}

struct RoundTrip {
  UINT cp;
  std::string bytes;
  std::u16string text;
};

TEST(CodePages, RoundTripsThroughEachCodePage) {
  // The first literal is split before "A" because a hex escape takes as many hex digits as follow,
  // and "A" would be read as part of \xb1.
  const RoundTrip cases[] = {
      {932, "\x93\xfa\x96\x7b\x8c\xea\xb1" "A\\", u"日本語ｱA\\"},
      {936, "\xc8\xd5\xb1\xbe", u"日本"},
      {949, "\xc7\xd1\xb1\xb9", u"한국"},
      {950, "\xa4\xa4\xa4\xe5", u"中文"},
      {437, "\x82\xdb", u"é█"},
      {CP_OEMCP, "\x82", u"é"},
      {CP_UTF8, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"é€😀"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.cp);
    EXPECT_EQ(ToWide(c.cp, c.bytes), c.text);
    // Starts as TRUE so that the FALSE expected below has to be written by the conversion.
    BOOL used = TRUE;
    EXPECT_EQ(ToNarrow(c.cp, c.text, c.cp == CP_UTF8 ? nullptr : &used), c.bytes);
    if (c.cp != CP_UTF8) {
      EXPECT_FALSE(used);
    }
  }
}

TEST(CodePages, SizeQueriesAndShortBuffers) {
  // -1: the string and its NUL.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 0), 3);
  // Two double-byte characters and the NUL make 3 wide characters; the other way round, the same
  // text needs 2 + 2 + 1 = 5 bytes.
  EXPECT_EQ(MultiByteToWideChar(932, 0, "\x93\xfa\x96\x7b", -1, nullptr, 0), 3);
  const WCHAR nihon[] = u"日本";
  EXPECT_EQ(WideCharToMultiByte(932, 0, nihon, -1, nullptr, 0, nullptr, nullptr), 5);
  // The explicit length of 2 leaves out the NUL, so the size is two characters of three UTF-8
  // bytes each.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, nihon, 2, nullptr, 0, nullptr, nullptr), 6);

  WCHAR wbuf[8];
  SetLastError(0);
  // With -1 the NUL needs room too: "abc" takes 4 units, so 3 fail with an error instead of giving
  // a cut-off result.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wbuf, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wbuf, 4), 4);
  EXPECT_EQ(std::u16string(wbuf), u"abc");

  char buf[8];
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(932, 0, nihon, -1, buf, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(WideCharToMultiByte(932, 0, nihon, -1, buf, 5, nullptr, nullptr), 5);
  EXPECT_STREQ(buf, "\x93\xfa\x96\x7b");
}

TEST(CodePages, BadArgumentsAreRefused) {
  WCHAR w[4];
  char n[4];
  const WCHAR wide[] = u"x";
  struct Case {
    const char* what;
    std::function<int()> call;
    DWORD error;
  };
  // The lambdas capture the local buffers by reference and run in the loop below, so those buffers
  // must outlive the table.
  const Case cases[] = {
      {"zero length", [&] { return MultiByteToWideChar(1252, 0, "x", 0, w, 4); }, ERROR_INVALID_PARAMETER},
      {"null source", [&] { return MultiByteToWideChar(1252, 0, nullptr, -1, w, 4); }, ERROR_INVALID_PARAMETER},
      {"unknown code page", [&] { return MultiByteToWideChar(1250, 0, "x", -1, w, 4); }, ERROR_INVALID_PARAMETER},
      {"bad flags", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "x", -1, w, 4); }, ERROR_INVALID_FLAGS},
      {"strict utf-8", [&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xc3", 1, w, 4); },
       ERROR_NO_UNICODE_TRANSLATION},
      {"strict 932", [&] { return MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "\x82", 1, w, 4); },
       ERROR_NO_UNICODE_TRANSLATION},
      {"default char for utf-8",
       [&] {
         // A non-null used pointer is enough for CP_UTF8 to refuse the call, even with no default
         // character.
         BOOL used;
         return WideCharToMultiByte(CP_UTF8, 0, wide, -1, n, 4, nullptr, &used);
       },
       ERROR_INVALID_PARAMETER},
      {"null output with size", [&] { return WideCharToMultiByte(1252, 0, wide, -1, nullptr, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the last error so that a code left by the previous case cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(CodePages, InvalidAndUnmappableCharactersAreReplaced) {
  // ED A0 80 would encode a surrogate, which UTF-8 does not allow, and each of its three bytes
  // yields its own U+FFFD. The lone C3 yields one and leaves the "b" after it intact.
  EXPECT_EQ(ToWide(CP_UTF8, "a\xc3" "b\xed\xa0\x80"), u"a\uFFFDb\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(ToWide(932, "a\x82"), u"a\u30FB");  // lone lead byte at the end
  BOOL used = FALSE;
  EXPECT_EQ(ToNarrow(1252, u"a日b", &used), "a?b");
  EXPECT_TRUE(used);
  // The emoji is a surrogate pair in UTF-16 but is replaced by a single "*", so two unmappable
  // characters give two stars.
  EXPECT_EQ(ToNarrow(932, u"a\u00E9😀", &used, "*"), "a**");
  EXPECT_TRUE(used);
  EXPECT_EQ(ToNarrow(CP_UTF8, std::u16string(1, u'\xD800')), "\xef\xbf\xbd");
}

TEST(CodePages, Utf8Helpers) {
  EXPECT_EQ(kv::WideToUtf8(std::u16string_view(u"é😀")), "\xc3\xa9\xf0\x9f\x98\x80");
  // A lone high surrogate has no UTF-8 form and comes out as EF BF BD, the encoding of U+FFFD.
  EXPECT_EQ(kv::WideToUtf8(std::u16string_view(u"a\xD800")), "a\xef\xbf\xbd");
  EXPECT_EQ(kv::Utf8ToWide("\xc3\xa9\xf0\x9f\x98\x80"), u"é😀");
  EXPECT_EQ(kv::MultiByteToWide(CP_ACP, "\x80"), u"€");
  EXPECT_EQ(kv::WideToMultiByte(932, u"日本"), "\x93\xfa\x96\x7b");
}

TEST(CodePages, LeadBytes) {
  struct Case {
    UINT cp;
    BYTE b;
    bool lead;
  };
  // The values sit at the edges of the lead byte ranges. In 932 the range has a gap: 0xB1 is a
  // single-byte katakana there, while 0x9F and 0xE0 on either side are lead bytes.
  const Case cases[] = {
      {932, 0x81, true}, {932, 0x9F, true}, {932, 0xA0, false}, {932, 0xB1, false}, {932, 0xE0, true},
      {932, 0xFC, true}, {932, 0xFD, false}, {936, 0x80, false}, {936, 0x81, true}, {936, 0xFE, true},
      {949, 0xC7, true}, {950, 0xA4, true},  {950, 0x7F, false}, {1252, 0x81, false}, {437, 0xE0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDBCSLeadByteEx(c.cp, c.b), c.lead ? TRUE : FALSE) << c.cp << " " << int(c.b);
  // This form takes no code page and follows the ANSI one, so the answer for 0x81 changes once 932
  // is set.
  EXPECT_FALSE(IsDBCSLeadByte(0x81));
  CodePages japanese(932, 932);
  EXPECT_TRUE(IsDBCSLeadByte(0x81));
  EXPECT_TRUE(IsDBCSLeadByteEx(CP_ACP, 0x81));
}

TEST(CharFunctions, StepOverDoubleByteCharacters) {
  CodePages japanese(932, 932);
  // Offsets: "a" at 0, the double-byte character at 1 and 2, "b" at 3, the NUL at 4. Stepping from
  // 1 therefore lands on 3, and stepping back from 3 lands on 1.
  const char text[] = "a\x93\xfa" "b";
  EXPECT_EQ(CharNextA(text), text + 1);
  EXPECT_EQ(CharNextA(text + 1), text + 3);
  EXPECT_EQ(CharNextA(text + 4), text + 4);  // stays on the NUL
  EXPECT_EQ(CharPrevA(text, text + 3), text + 1);
  EXPECT_EQ(CharPrevA(text, text), text);
  char mixed[] = "ab\x83\x61z";  // the trail byte 0x61 is not a letter here
  CharUpperA(mixed);
  EXPECT_STREQ(mixed, "AB\x83\x61Z");
}

TEST(CharFunctions, ChangeCase) {
  char s[] = "abc\xe9\xff xyz";
  EXPECT_EQ(CharUpperA(s), s);
  // 0xFF is U+00FF, whose capital U+0178 sits at 0x9F in 1252, so the byte goes down rather than
  // up.
  EXPECT_STREQ(s, "ABC\xc9\x9f XYZ");
  CharLowerA(s);
  EXPECT_STREQ(s, "abc\xe9\xff xyz");
  // A value that fits in the low word is taken as a single character, not as a pointer, and the
  // converted character comes back the same way.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CharUpperA(MAKEINTRESOURCEA('q'))), static_cast<ULONG_PTR>('Q'));
  WCHAR w[] = u"aé\u0101ж";
  CharUpperW(w);
  EXPECT_EQ(std::u16string(w), u"AÉ\u0100Ж");
}

TEST(LstrFunctions, CompareCopyConcatenate) {
  // The expected values are exactly -1, 0 or 1. The order is not byte order: "a" sorts before "A"
  // and before "B", though its byte value is higher than both. The exact comparison uses case to
  // separate otherwise equal strings, while the nocase one treats them as equal.
  struct Cmp {
    const char* a;
    const char* b;
    int exact;
    int nocase;
  };
  const Cmp cases[] = {
      {"abc", "abc", 0, 0}, {"a", "B", -1, -1},    {"a", "A", -1, 0},   {"A", "a", 1, 0},
      {"ab", "abc", -1, -1}, {"abd", "ABC", 1, 1}, {"_", "a", -1, -1}, {"", "", 0, 0},
  };
  for (const Cmp& c : cases) {
    EXPECT_EQ(lstrcmpA(c.a, c.b), c.exact) << c.a << " " << c.b;
    EXPECT_EQ(lstrcmpiA(c.a, c.b), c.nocase) << c.a << " " << c.b;
  }
  EXPECT_EQ(lstrcmpiW(u"Printer", u"PRINTER"), 0);
  EXPECT_EQ(lstrcmpW(u"a", u"b"), -1);

  // Filled with "z" so that a missing terminator would show up in the string checks.
  char buf[16] = "zzzzzzzzzzzzzzz";
  // The count includes the NUL: 3 keeps "he", and 1 leaves only the terminator.
  EXPECT_EQ(lstrcpynA(buf, "hello", 3), buf);
  EXPECT_STREQ(buf, "he");
  lstrcpynA(buf, "hello", 1);
  EXPECT_STREQ(buf, "");
  lstrcpynA(buf, "hi", 10);
  EXPECT_STREQ(buf, "hi");
  // Both calls return their destination, which is what lets them be nested.
  EXPECT_STREQ(lstrcatA(lstrcpyA(buf, "ab"), "cd"), "abcd");
  EXPECT_EQ(lstrlenA(buf), 4);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  WCHAR w[8];
  lstrcpyW(w, u"ab");
  lstrcatW(w, u"c");
  EXPECT_EQ(lstrlenW(w), 3);
}

// ---------------------------------------------------------------------------
// wsprintfA.

std::string Fmt(const char* format, ...) {
  // Larger than the 1024 bytes that the formatter writes at most, terminator included.
  char buf[1100];
  va_list ap;
  va_start(ap, format);
  int n = wvsprintfA(buf, format, ap);
  va_end(ap);
  // The returned count leaves out the NUL, so it must match strlen.
  EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
  return buf;
}

TEST(Wsprintf, Directives) {
  struct Case {
    std::string got;
    const char* want;
  };
  const WCHAR wide[] = u"wide";
  // Each Fmt call runs while the table is built, and its result is kept as a std::string because
  // Fmt's buffer is gone by then. Precision sets the least number of digits before the width pads:
  // "%6.3d" of -7 becomes "-007" and then gets two spaces. "%#X" of 0 has no prefix. Wide text is
  // converted to the ANSI code page, so U+20AC prints as byte 0x80 under 1252.
  const Case cases[] = {
      {Fmt("%d|%i", -5, 3), "-5|3"},
      {Fmt("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {Fmt("%.3d|%6.3d", 7, -7), "007|  -007"},
      {Fmt("%u", 0xFFFFFFFFu), "4294967295"},
      {Fmt("%x %X %#x %#X", 255u, 255u, 255u, 0u), "ff FF 0xff 0"},
      {Fmt("%08lX", 0xABCDu), "0000ABCD"},
      {Fmt("%ld %lu %lx", -1, 3000000000u, 0xDEADBEEFu), "-1 3000000000 deadbeef"},
      {Fmt("size = %lu", 1234u), "size = 1234"},
      {Fmt("%I64d %I64u", -1234567890123LL, 18446744073709551615ULL), "-1234567890123 18446744073709551615"},
      {Fmt("%c%c", 'A', 0x161), "Aa"},  // only the low byte
      {Fmt("%s|%.2s|%5s|%-5s|", "abc", "abc", "ab", "ab"), "abc|ab|   ab|ab   |"},
      {Fmt("%s", static_cast<const char*>(nullptr)), "(null)"},
      {Fmt("%S|%ls|%hs|%.2S", wide, wide, "narrow", wide), "wide|wide|narrow|wi"},
      {Fmt("%lc%C", u'\u00E9', u'\u20AC'), "\xe9\x80"},
      {Fmt("100%% %y", 1), "100% y"},
      {Fmt("%s_DD%d", "KAVROPPEXESMNAME7", 2), "KAVROPPEXESMNAME7_DD2"},
      {Fmt("%d", INT32_MIN), "-2147483648"},
      {Fmt("%p", reinterpret_cast<void*>(0x1234)), "0000000000001234"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Wsprintf, OutputStopsAt1024Bytes) {
  std::string big(2000, 'x');
  // The "#" filling shows where writing stops: 1023 characters, the NUL at index 1023, and index
  // 1024 untouched.
  std::vector<char> buf(1100, '#');
  EXPECT_EQ(wsprintfA(buf.data(), "%s", big.c_str()), 1023);
  EXPECT_EQ(buf[1023], '\0');
  EXPECT_EQ(buf[1024], '#');
  EXPECT_EQ(wsprintfA(buf.data(), "%d", 12), 2);
  EXPECT_STREQ(buf.data(), "12");
}

}  // namespace
