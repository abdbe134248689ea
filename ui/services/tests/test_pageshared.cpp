// Routines the property pages share: text copies in the system's code page.
#include <gtest/gtest.h>

#include <windows.h>

#include "ui/services/kvuievents.h"

namespace {

// Converts text to the system's code page and back, and checks that null stays null while empty
// text gives a real, empty copy. Each copy belongs to the caller and goes back through
// PostUnicodeToShiftJIS, which takes both kinds and null.
TEST(PageShared, TextCopiesInTheSystemsCodePage) {
  LPSTR ansi = PreUnicodeToShiftJIS(u"Gr\u00fc\u00dfe");
  ASSERT_NE(ansi, nullptr);
  EXPECT_STREQ(ansi, "Gr\xfc\xdf" "e");
  LPWSTR wide = PreShiftJISToUnicode(ansi);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), u"Gr\u00fc\u00dfe");
  PostUnicodeToShiftJIS(ansi);
  PostUnicodeToShiftJIS(wide);
  EXPECT_EQ(PreUnicodeToShiftJIS(nullptr), nullptr);
  EXPECT_EQ(PreShiftJISToUnicode(nullptr), nullptr);
  PostUnicodeToShiftJIS(nullptr);
  LPSTR empty = PreUnicodeToShiftJIS(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  PostUnicodeToShiftJIS(empty);
}

}  // namespace
