// Text watermark bitmaps: font fitting, the ".WBF" file layout for circle,
// frame and turned texts, and the default font.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "watermark/geometry.h"
#include "watermark/tests/mark_fixture.h"

namespace {

using namespace kv::mark;
using namespace kv::mark::test;

// Checks the text mark code by its results: the fitted font height, the bytes of the written
// bitmap files and the default font block. TestFont gives the fitting test the default font turned
// by a chosen escapement. The bitmap tests hand a record to Wbf, which writes the file and returns
// its bytes, and then read header fields at fixed offsets or count black pixels with Ink. Wbf uses
// one fixed path and deletes the old file first, so bytes from an earlier call cannot pass for new
// ones.
LOGFONTA TestFont(LONG escapement) {
  BYTE font[92];
  DefaultMarkFont(font, FALSE);
  LOGFONTA lf;
  std::memcpy(&lf, font, sizeof lf);
  lf.lfEscapement = lf.lfOrientation = escapement;
  return lf;
}

TEST(FitTextFont, EmptyTextAndConvergence) {
  HDC dc = CreateCompatibleDC(nullptr);
  LOGFONTA lf = TestFont(0);
  // The outputs start at 1, so the zero sum below proves that the early return clears all four.
  double w = 1, h = 1, tw = 1, th = 1;
  EXPECT_EQ(FitTextFont(dc, &lf, 0, 1500, &w, &h, &tw, &th, ""), 0);
  EXPECT_EQ(w + h + tw + th, 0);
  for (LONG esc : {0, 300, 900}) {
    LOGFONTA f = TestFont(esc);
    LONG fitted = FitTextFont(dc, &f, 0, 1500, &w, &h, &tw, &th, "Watermark");
    EXPECT_GT(fitted, 0) << esc;
    EXPECT_EQ(f.lfHeight, -200) << "the font's height is restored";
    double d = std::sqrt(tw * tw + th * th);
    // Font heights are whole numbers, so the diagonal lands near 1500 and seldom on it.
    EXPECT_NEAR(d, 1500, 40) << esc;
  }
  DeleteDC(dc);
}

std::vector<BYTE> Wbf(const tagWATERSET& r) {
  MakeWinFolder("C:\\wm");
  const char* path = "C:\\wm\\mark.WBF";
  DeleteFileA(path);
  EXPECT_TRUE(CreateTextWatermarkBitmap(r, path));
  return ReadWinFile(path);
}

// Counts black pixels of a one-bit ".WBF".
size_t Ink(const std::vector<BYTE>& f) {
  LONG w = kv::LoadLES32(&f[18]), h = kv::LoadLES32(&f[22]);
  // Rows are padded to four bytes: 1500 pixels give 1531 / 32 = 47 words, or 188 bytes. Bit 7 is
  // the leftmost pixel, and a clear bit is black because colour 0 is.
  size_t row = (w + 31) / 32 * 4, n = 0;
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) n += !((f[62 + y * row + x / 8] >> (7 - x % 8)) & 1);
  return n;
}

TEST(TextWatermarkBitmap, CircleMarkLayout) {
  std::vector<BYTE> f = Wbf(TextRecord("Circle", "SAMPLE", 0, 1, 0));
  // The size is 62 header bytes plus 1500 rows counted at 192 bytes each, 288000.
  ASSERT_EQ(f.size(), 288062u);
  EXPECT_EQ(kv::LoadLE32(&f[2]), 288062u);
  EXPECT_EQ(kv::LoadLE32(&f[10]), 62u);
  EXPECT_EQ(kv::LoadLE32(&f[14]), 40u);
  EXPECT_EQ(kv::LoadLE32(&f[18]), 1500u);
  EXPECT_EQ(kv::LoadLE32(&f[22]), 1500u);
  EXPECT_EQ(kv::LoadLE16(&f[28]), 1);
  EXPECT_EQ(kv::LoadLE32(&f[54]), 0u);
  EXPECT_EQ(kv::LoadLE32(&f[58]), 0x00FFFFFFu);
  // GetDIBits fills 1500 rows of 188 bytes, 282000 in all; the remaining 6000 bytes keep the
  // buffer's zeros.
  for (size_t i = 62 + 282000; i < f.size(); ++i) ASSERT_EQ(f[i], 0) << i;
  EXPECT_GT(Ink(f), 1000u);
  // The ring touches the left edge's middle row but not the corner.
  size_t row = 188;
  const BYTE* mid = &f[62 + 750 * row];
  EXPECT_EQ(mid[0] & 0x80, 0) << "ink at the left edge";
  EXPECT_NE(f[62] & 0x80, 0) << "white corner";
}

TEST(TextWatermarkBitmap, TurnedTextFillsItsBox) {
  const double a = -30 * kDegree;
  std::vector<BYTE> f = Wbf(TextRecord("Turned", "CONFIDENTIAL", a, 0, 0));
  ASSERT_GT(f.size(), 62u);
  LONG w = kv::LoadLES32(&f[18]), h = kv::LoadLES32(&f[22]);
  EXPECT_EQ(kv::LoadLE32(&f[2]), ((uint32_t)(w + 63) / 64) * 8 * h + 62);
  // The turned box of a long text at 30 degrees is wider than high, with a
  // diagonal near the target.
  EXPECT_GT(w, h);
  // The fit aims at the diagonal of the unturned text. The box around the turned text has a longer
  // one, hence the wide tolerance.
  EXPECT_NEAR(std::sqrt(double(w) * w + double(h) * h), 1500, 300);
  EXPECT_GT(Ink(f), 500u);

  std::vector<BYTE> framed = Wbf(TextRecord("Framed", "CONFIDENTIAL", a, 0, 1));
  // The frame is drawn after the bitmap size is chosen, so it adds ink but no bytes.
  ASSERT_EQ(framed.size(), f.size());
  EXPECT_GT(Ink(framed), Ink(f));
}

TEST(TextWatermarkBitmap, RefusedPathsAndHostileRecords) {
  tagWATERSET r = TextRecord("x", "TEXT", 0, 0, 0);
  EXPECT_FALSE(CreateTextWatermarkBitmap(r, "C:\\no\\such\\folder\\x.WBF"));
  EXPECT_FALSE(CreateTextWatermarkBitmap(r, ""));
  // Fields without terminators and a non-finite angle stay harmless.
  std::memset(r.Text, 'A', sizeof r.Text);
  // The face name starts at byte 28 of a LOGFONTA, after five LONGs and eight single bytes;
  // filling all 32 bytes removes its terminator.
  std::memset(r.Font + 28, 'Z', 32);
  r.Angle = std::nan("");
  std::vector<BYTE> f = Wbf(r);
  EXPECT_GT(f.size(), 62u);
  // An empty text writes nothing usable and says so.
  tagWATERSET empty = TextRecord("e", "", 0, 0, 0);
  MakeWinFolder("C:\\wm");
  EXPECT_FALSE(CreateTextWatermarkBitmap(empty, "C:\\wm\\empty.WBF"));
}

TEST(DefaultMarkFont, TextAndBitmapForms) {
  BYTE text[92], bitmap[92];
  // The filler makes the check of bytes 60 to 91 meaningful: they are zero only if the call clears
  // them.
  std::memset(text, 0xEE, sizeof text);
  DefaultMarkFont(text, FALSE);
  DefaultMarkFont(bitmap, TRUE);
  LOGFONTA t, b;
  std::memcpy(&t, text, 60);
  std::memcpy(&b, bitmap, 60);
  EXPECT_EQ(t.lfHeight, -200);
  EXPECT_EQ(t.lfEscapement, 300);
  EXPECT_EQ(t.lfWeight, 400);
  EXPECT_EQ(t.lfOutPrecision, OUT_TT_PRECIS);
  EXPECT_EQ(t.lfQuality, PROOF_QUALITY);
  EXPECT_EQ(b.lfHeight, 0);
  EXPECT_EQ(b.lfQuality, DRAFT_QUALITY);
  EXPECT_STREQ(t.lfFaceName, b.lfFaceName);
  for (int i = 60; i < 92; ++i) EXPECT_EQ(text[i], 0);
}

}  // namespace
