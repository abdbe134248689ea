/*
 * Checks the string, memory and arithmetic helpers of common/kvcommon.h, mostly with tables of
 * inputs and expected results that a loop walks through. The tests share no state and can run in
 * any order. The expected values fix conventions that differ from the C library's: a comparison
 * tells only equal from unequal, a copy returns a count that includes the NUL, and a bounded
 * comparison returns what is left of its count. The hypotenuse is also compared with a slow
 * stepping loop kept here.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "common/kvcommon.h"

namespace {

TEST(NarrowStrings, LengthCopyCompare) {
  EXPECT_EQ(KVStrlen(""), 0u);
  EXPECT_EQ(KVStrlen("printer"), 7u);
  char buf[8] = "xxxxxxx";
  EXPECT_EQ(KVStrcpy(buf, "abc"), 4u);  // the NUL counts
  EXPECT_STREQ(buf, "abc");
  // Four characters are written and the rest of the buffer stays, unlike strncpy, which would pad
  // it.
  EXPECT_EQ(buf[4], 'x');
  EXPECT_EQ(KVStrcpy(buf, ""), 1u);

  struct Cmp {
    const char* a;
    const char* b;
    SHORT result;
  };
  // The result is 1 for any difference, whichever string is greater, so it cannot be used for
  // sorting.
  const Cmp cases[] = {{"abc", "abd", 1}, {"abc", "abc", 0}, {"abc", "ab", 1}, {"ab", "abc", 1}, {"", "", 0}};
  for (const Cmp& c : cases) EXPECT_EQ(KVStrcmp(c.a, c.b), c.result) << c.a << " / " << c.b;
}

TEST(NarrowStrings, BoundedCompareReturnsTheCountLeft) {
  struct Case {
    const char* a;
    const char* b;
    USHORT count;
    USHORT left;
  };
  // `left` is the count less the characters that matched: "abc" and "abd" agree in two of three,
  // which leaves 1. Equal strings shorter than the count also leave a rest, so 0 means that all
  // `count` characters matched.
  const Case cases[] = {
      {"OutputModule=x", "OutputModule", 12, 0},
      {"ab", "ab", 5, 3},  // longer count than the strings: not equal
      {"abc", "abd", 3, 1},
      {"abc", "xbc", 3, 3},
      {"abc", "abc", 0, 0},
      {"", "abc", 2, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(KVStrcmpn(c.a, c.b, c.count), c.left) << c.a << " / " << c.b;
}

TEST(Memory, CopyAndFill) {
  unsigned char dst[12];
  std::memset(dst, 0xEE, sizeof dst);
  const unsigned char src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  KVMemcpy(dst, src, 0);
  EXPECT_EQ(dst[0], 0xEE);
  KVMemcpy(dst, src, 10);
  EXPECT_EQ(std::memcmp(dst, src, 10), 0);
  EXPECT_EQ(dst[10], 0xEE);
  // The lengths lie below, at and above four bytes, with and without a remainder. The longest
  // fills dst[1] to dst[10], and dst[11] is still there as a guard.
  for (ULONG n : {0u, 1u, 3u, 4u, 7u, 10u}) {
    std::memset(dst, 0xEE, sizeof dst);
    KVMemset(dst + 1, 0x5A, n);  // unaligned start
    EXPECT_EQ(dst[0], 0xEE);
    for (ULONG i = 0; i < n; ++i) EXPECT_EQ(dst[1 + i], 0x5A) << n;
    EXPECT_EQ(dst[1 + n], 0xEE) << n;
  }
}

TEST(WideStrings, LengthInBytesCopyCompare) {
  // The length is in bytes without the NUL, two for each character, whereas KVWStrcpy below
  // returns characters with the NUL.
  EXPECT_EQ(KVWStrlen(u"ab"), 4u);
  EXPECT_EQ(KVWStrlen(u""), 0u);
  WCHAR buf[8];
  EXPECT_EQ(KVWStrcpy(buf, u"abc"), 4u);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(KVWStrcmp(u"abc", u"abc"), 0);
  EXPECT_EQ(KVWStrcmp(u"abc", u"abd"), 1);
  EXPECT_EQ(KVWStrcmp(u"abc", u"ab"), 1);
}

TEST(WideStrings, BoundedCopyFollowsItsCount) {
  struct Case {
    const char16_t* source;
    USHORT count;
    USHORT copied;
    bool nul;  // whether the copy ends in a NUL
  };
  const Case cases[] = {
      {u"abcde", 3, 3, false},
      {u"ab", 5, 3, true},
      {u"abcde", 0, 1, false},  // 0 and 1 copy exactly one character
      {u"abcde", 1, 1, false},
      {u"", 0, 1, true},
      {u"abc", 4, 4, true},
  };
  for (const Case& c : cases) {
    WCHAR buf[8];
    for (WCHAR& w : buf) w = u'#';
    EXPECT_EQ(KVWStrncpy(buf, c.source, c.count), c.copied) << c.count;
    // Compares the characters without the NUL, two bytes each: "ab" with count 5 gives copied 3,
    // so 4 bytes. The NUL and the untouched character after the copy are checked apart.
    EXPECT_EQ(std::memcmp(buf, c.source, (c.copied - (c.nul ? 1 : 0)) * 2), 0);
    EXPECT_EQ(buf[c.copied - 1] == 0, c.nul);
    EXPECT_EQ(buf[c.copied], u'#');
  }
}

TEST(Arithmetic, RoundedDivision) {
  struct Case {
    ULONG a, b, q;
  };
  // Halves round up, so 7 / 2 gives 4, and a division by 0 gives 0. In the last row twice the
  // remainder is 0xFFFFFFFE, one below the divisor, so it rounds down.
  const Case cases[] = {
      {7, 2, 4}, {5, 3, 2}, {4, 3, 1}, {0, 9, 0}, {9, 0, 0},
      {0xFFFFFFFFu, 0xFFFFFFFEu, 1},  // remainder 1
      {0x80000001u, 0xFFFFFFFFu, 1},  // twice the remainder exceeds 32 bits
      {0x7FFFFFFFu, 0xFFFFFFFFu, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(KVrdiv(c.a, c.b), c.q) << c.a << " / " << c.b;
}

TEST(Arithmetic, MillimetresAndInches) {
  // Flag 1 divides by 2.54 and flag 0 multiplies by it, both rounded. 2970 gives 1169.29, so 1169,
  // and back 2969.26, so 2969: a round trip may lose a unit.
  EXPECT_EQ(Convertmminch(2970, 1), 1169);
  EXPECT_EQ(Convertmminch(1169, 0), 2969);
  EXPECT_EQ(Convertmminch(2100, 1), 827);
  EXPECT_EQ(Convertmminch(1100, 0), 2794);
  EXPECT_EQ(Convertmminch(0, 1), 0);
  EXPECT_EQ(Convertmminch(32767, 0), 83228);  // beyond 16 bits, kept
}

// The original stepping loop, in 64 bits.
LONG HypotReference(int64_t a, int64_t b) {
  // The 64-bit parameters let INT_MIN be negated without overflow.
  uint64_t x = a < 0 ? -a : a, y = b < 0 ? -b : b;
  if (!x) return LONG(y);
  if (!y) return LONG(x);
  uint64_t m = x < y ? x : y, h = x < y ? y : x, sum = 0;
  // Each step adds (h + 1)² - h², so `sum` is how far h² has grown from the longer side's square.
  // The loop ends once that covers the shorter side's square, which rounds up: for 3 and 4, one
  // step adds 9 and h becomes 5.
  while (sum < m * m) {
    sum += 2 * h + 1;
    ++h;
  }
  return LONG(h);
}

TEST(Arithmetic, HypotenuseRoundsUp) {
  struct Case {
    LONG a, b, h;
  };
  // The last row lies just below the largest LONG and must come out exact, not saturated.
  const Case cases[] = {
      {3, 4, 5}, {1, 1, 2}, {0, -7, 7}, {-7, 0, 7}, {0, 0, 0}, {-3, -4, 5}, {5, 12, 13}, {2, 2, 3},
      {2147483647, 0, 2147483647},
      {INT_MIN, INT_MIN, 2147483647},  // saturates
      {1518500000, 1518500000, 2147483295},
  };
  for (const Case& c : cases) EXPECT_EQ(KVHypot(c.a, c.b), c.h) << c.a << ", " << c.b;
  // Above 65535 the squares leave 32 bits; compare with the stepping loop.
  const LONG big[][2] = {{65536, 1}, {70000, 80000}, {-100000, 100000}, {65535, 65535}, {1, 2000000000},
                         {123457, 654321}, {300000, -299999}};
  for (const auto& v : big) EXPECT_EQ(KVHypot(v[0], v[1]), HypotReference(v[0], v[1])) << v[0] << ", " << v[1];
}

}  // namespace
