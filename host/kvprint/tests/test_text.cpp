// Plain text: decoding, wrapping and paging.
#include <gtest/gtest.h>

#include "host/kvprint/kvprint.h"

namespace {

// Every character is one unit wide.
int Width(const std::u16string& s, void*) { return static_cast<int>(s.size()); }

std::vector<std::vector<std::u16string>> Pages(const std::string& text, int width, int lines) {
  kv::print::TextLayout layout;
  layout.width = width;
  layout.linesPerPage = lines;
  layout.tabSize = 4;
  return kv::print::PaginateText(text, layout, Width, nullptr);
}

TEST(KvPrintText, WrapsAtSpacesAndCutsLongWords) {
  auto p = Pages("the quick brown fox jumps\nabcdefghijklmnop", 10, 100);
  ASSERT_EQ(p.size(), 1u);
  std::vector<std::u16string> want = {u"the quick", u"brown fox", u"jumps", u"abcdefghij", u"klmnop"};
  EXPECT_EQ(p[0], want);
}

TEST(KvPrintText, PagesHoldAtMostTheirLines) {
  std::string text;
  for (int i = 0; i < 25; ++i) text += "line " + std::to_string(i) + "\n";
  auto p = Pages(text, 80, 10);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].size(), 10u);
  EXPECT_EQ(p[2].size(), 5u);
  EXPECT_EQ(p[2].back(), u"line 24");
}

TEST(KvPrintText, FormFeedsStartPages) {
  auto p = Pages("a\fb\n\fc\f", 80, 10);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], std::vector<std::u16string>{u"a"});
  EXPECT_EQ(p[1], std::vector<std::u16string>{u"b"});
  EXPECT_EQ(p[2], std::vector<std::u16string>{u"c"});
}

TEST(KvPrintText, EmptyTextIsOneBlankPage) {
  auto p = Pages("", 80, 10);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(p[0].empty());
}

TEST(KvPrintText, TabsCrLfAndControlCharacters) {
  auto p = Pages("a\tb\r\nc\rd\x01" "e\n\n", 80, 10);
  ASSERT_EQ(p.size(), 1u);
  std::vector<std::u16string> want = {u"a   b", u"c", u"d e", u""};
  EXPECT_EQ(p[0], want);
}

TEST(KvPrintText, NarrowWidthStillProgresses) {
  auto p = Pages("abc def", 0, 100);  // nothing fits: one character a line
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].size(), 6u);
}

TEST(KvPrintText, VeryLongLineWrapsWhole) {
  std::string text(100000, 'x');
  auto p = Pages(text, 100, 2000);
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(p[0].size(), 1000u);
  EXPECT_EQ(p[0].back().size(), 100u);
}

// Every character is one unit wide, and the characters measured are counted.
size_t g_measured = 0;
int CountedWidth(const std::u16string& s, void*) {
  g_measured += s.size();
  return static_cast<int>(s.size());
}

// One very long word: the work of cutting it grows with its length (a few
// measures of a line's length a line), where the search for a space and for
// the longest part that fits once looked back over the whole word.
TEST(KvPrintText, AVeryLongWordIsCutInLinearWork) {
  for (size_t n : {size_t{20000}, size_t{200000}}) {
    SCOPED_TRACE(n);
    kv::print::TextLayout layout;
    layout.width = 100;
    layout.linesPerPage = 60;
    g_measured = 0;
    auto p = kv::print::PaginateText(std::string(n, 'x') + " tail", layout, CountedWidth, nullptr);
    size_t lines = 0;
    for (const auto& page : p) lines += page.size();
    EXPECT_EQ(lines, n / 100 + 1);
    EXPECT_EQ(p.back().back(), u"tail");
    EXPECT_LE(g_measured, 4 * n) << "characters measured";
  }
}

// A stop asked for while the text is cut ends the cutting soon after.
TEST(KvPrintText, AStopEndsThePaginationEarly) {
  static int asked;
  asked = 0;
  kv::print::TextLayout layout;
  layout.width = 100;
  layout.linesPerPage = 60;
  layout.stop = [] { return ++asked >= 3; };
  g_measured = 0;
  auto p = kv::print::PaginateText(std::string(2000000, 'x'), layout, CountedWidth, nullptr);
  EXPECT_GE(asked, 3);
  size_t lines = 0;
  for (const auto& page : p) lines += page.size();
  EXPECT_LT(lines, 200u);
  EXPECT_LT(g_measured, 100000u);
}

TEST(KvPrintText, Utf8Decoding) {
  EXPECT_EQ(kv::print::DecodeUtf8("a\xC3\xA9\xE2\x82\xAC"), u"a\u00e9\u20ac");
  EXPECT_EQ(kv::print::DecodeUtf8("\xF0\x9F\x98\x80"), u"\U0001F600");
  // Bad bytes: a lone continuation, a truncated sequence, an overlong form,
  // an encoded surrogate.
  EXPECT_EQ(kv::print::DecodeUtf8("\x80" "x"), u"\uFFFDx");
  EXPECT_EQ(kv::print::DecodeUtf8("x\xE2\x82"), u"x\uFFFD\uFFFD");
  EXPECT_EQ(kv::print::DecodeUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");
  EXPECT_EQ(kv::print::DecodeUtf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
}

}  // namespace
