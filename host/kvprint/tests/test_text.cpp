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
