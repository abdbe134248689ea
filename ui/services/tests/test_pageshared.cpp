// Routines the property pages share: text copies in the system's code page
// and the text height of a window.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "ui/pages/kvpages.h"
#include "ui/services/kvuievents.h"

namespace {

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

TEST(PageShared, TheTextHeightOfAWindowsFont) {
  HWND window = CreateWindowExA(0, "STATIC", "text", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  LOGFONTA lf{};
  lf.lfHeight = -30;
  std::strcpy(lf.lfFaceName, "DejaVu Sans");
  HFONT font = CreateFontIndirectA(&lf);
  SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, font);
  TEXTMETRICA metrics{};
  ASSERT_TRUE(GetTextMetricsA(dc, &metrics));
  DeleteDC(dc);
  EXPECT_GT(metrics.tmHeight, 30);
  EXPECT_EQ(GetTextHeight(window), metrics.tmHeight);
  DestroyWindow(window);
  DeleteObject(font);
  // A window that is gone has no context.
  EXPECT_EQ(GetTextHeight(window), 0);
}

}  // namespace
