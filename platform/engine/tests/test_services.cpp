// Engine services that need nothing else: pool memory, semaphores, floating
// point and transform objects, code pages, palettes and colour translation.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include <winddi.h>

#include "platform/engine/engknob.h"
#include "platform/engine/engobj.h"
#include "platform/engine/kvengine_control.h"
#include "platform/memory/kvmemory_control.h"

namespace {

// Checks each service with small values worked out by hand, often setting something up through the
// public call and reading it back through an engine helper such as PoolBlocks, FloatObjValue or
// PaletteFromHandle. Some state outlives a test: pool counts are kept per tag and code pages stay
// as last set, so tests free their blocks and put 437 and 1252 back. Injected allocation failures
// are counted from the moment they are armed, so the calls under test must follow at once. The
// thread tests join their threads before they check totals.
constexpr ULONG kTag = 0x6D766B44;  // 'Dkvm'

TEST(EnginePool, BlocksAreZeroFilledAndCountedPerTag) {
  size_t before = kv::engine::PoolBlocks(kTag);
  BYTE* a = static_cast<BYTE*>(EngAllocMem(0, 100, kTag));
  BYTE* b = static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, 28, kTag));
  // This tag differs from kTag only in two swapped bytes, so its block shows that tags are
  // compared whole.
  void* other = EngAllocMem(0, 5, 0x6D6B7644);
  ASSERT_TRUE(a && b && other);
  // This block was requested without FL_ZERO_MEMORY and must be zero all the same.
  for (int i = 0; i < 100; i++) EXPECT_EQ(a[i], 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(kv::engine::PoolBlocks(kTag), before + 2);
  // 100 + 28: the sizes as requested, without headers or rounding, and without the 5 bytes under
  // the other tag.
  EXPECT_EQ(kv::engine::PoolBytes(kTag), 128u);
  EngFreeMem(a);
  EngFreeMem(b);
  EngFreeMem(other);
  EngFreeMem(nullptr);
  int local = 0;
  EngFreeMem(&local);  // not a pool block: refused
  EXPECT_EQ(EngGetLastError(), ULONG(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(kv::engine::PoolBlocks(kTag), before);
  EXPECT_EQ(kv::engine::PoolBytes(kTag), 0u);
}

TEST(EnginePool, InjectedFailureGivesNullAndCountsNothing) {
  // Only the second allocation from here fails; the third succeeds again, so the failure happens
  // once.
  kv::FailNthAllocation(2);
  void* a = EngAllocMem(0, 8, kTag);
  void* b = EngAllocMem(0, 8, kTag);
  void* c = EngAllocMem(0, 8, kTag);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(kv::engine::PoolBlocks(kTag), 2u);
  EngFreeMem(a);
  EngFreeMem(c);
  EXPECT_EQ(kv::engine::PoolBlocks(kTag), 0u);
}

TEST(EnginePool, CountsStayExactAcrossThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      std::vector<void*> blocks;
      // Each thread has its own tag and size and holds all 500 blocks before freeing them, so four
      // counters change at the same time.
      for (int i = 0; i < 500; i++) blocks.push_back(EngAllocMem(0, 16 + t, kTag + t));
      for (void* b : blocks) EngFreeMem(b);
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < 4; t++) EXPECT_EQ(kv::engine::PoolBlocks(kTag + t), 0u);
}

TEST(EngineErrors, LastErrorIsPerThread) {
  EngSetLastError(87);
  std::thread t([] {
    // A new thread starts with no error, whatever the thread that created it has set.
    EXPECT_EQ(EngGetLastError(), 0u);
    EngSetLastError(122);
  });
  t.join();
  EXPECT_EQ(EngGetLastError(), 87u);
}

TEST(EngineSemaphore, IsRecursiveAndExcludesOtherThreads) {
  HSEMAPHORE s = EngCreateSemaphore();
  ASSERT_NE(s, nullptr);
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; i++) {
        EngAcquireSemaphore(s);
        EngAcquireSemaphore(s);  // the owner may take it again
        // A plain int, so increments would be lost without exclusion; four threads of 1000 must
        // give exactly 4000.
        counter++;
        EngReleaseSemaphore(s);
        // Two acquires need two releases, or the other threads would wait forever.
        EngReleaseSemaphore(s);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
  EngDeleteSemaphore(s);
}

TEST(EngineFloatObj, ArithmeticAndComparisons) {
  FLOATOBJ a, b;
  FLOATOBJ_SetLong(&a, 355);
  FLOATOBJ_DivLong(&a, 113);
  EXPECT_NEAR(kv::engine::FloatObjValue(&a), 3.14159292, 1e-8);
  EXPECT_EQ(FLOATOBJ_GetLong(&a), 3);
  FLOATOBJ_Neg(&a);
  EXPECT_EQ(FLOATOBJ_GetLong(&a), -3);  // toward zero
  EXPECT_TRUE(FLOATOBJ_LessThanLong(&a, -3));
  FLOATOBJ_SetFloat(&b, 2.5f);
  // The same object is target and operand: 2.5 * 2.5 has to give 6.25.
  FLOATOBJ_Mul(&b, &b);
  // The comparison is exact: 6.25 is not cut to 6 first.
  EXPECT_TRUE(FLOATOBJ_EqualLong(&b, 6) == FALSE);
  EXPECT_FLOAT_EQ(FLOATOBJ_GetFloat(&b), 6.25f);
  FLOATOBJ_SubFloat(&b, 0.25f);
  EXPECT_TRUE(FLOATOBJ_EqualLong(&b, 6));
  FLOATOBJ_AddLong(&b, 1);
  FLOATOBJ_MulLong(&b, 2);
  // (6 + 1) * 2 / 7 gives the 2 checked next.
  FLOATOBJ_DivFloat(&b, 7.0f);
  EXPECT_TRUE(FLOATOBJ_EqualLong(&b, 2));
  EXPECT_TRUE(FLOATOBJ_GreaterThan(&b, &a));
  EXPECT_TRUE(FLOATOBJ_LessThan(&a, &b));
  // A plain structure copy is an independent value, so the subtraction from c leaves b at 2.
  FLOATOBJ c = b;
  EXPECT_TRUE(FLOATOBJ_Equal(&b, &c));
  FLOATOBJ_Sub(&c, &b);
  EXPECT_TRUE(FLOATOBJ_EqualLong(&c, 0));
  FLOATOBJ_SetLong(&c, 1);
  FLOATOBJ_Div(&c, &b);
  // c is 1 / 2 at this point, and adding it to itself gives 1.
  FLOATOBJ_Add(&c, &c);
  EXPECT_TRUE(FLOATOBJ_EqualLong(&c, 1));
}

TEST(EngineXform, ModesAndComplexity) {
  kv::engine::EXform x;
  XFORML xl;
  EXPECT_EQ(XFORMOBJ_iGetXform(&x.xo, &xl), ULONG(GX_IDENTITY));
  x.dx = 5;
  // The mode is the return value, so the matrix pointer may be null when only the mode is wanted.
  EXPECT_EQ(XFORMOBJ_iGetXform(&x.xo, nullptr), ULONG(GX_OFFSET));
  x.m11 = 2;
  // The offset of 5 is still there; scaling takes precedence in the reported mode.
  EXPECT_EQ(XFORMOBJ_iGetXform(&x.xo, nullptr), ULONG(GX_SCALE));
  // A quarter turn counter-clockwise on a y-down page.
  kv::engine::EXform r;
  // With these terms x becomes y and y becomes -x, so (10000, 0) goes to (0, -10000), or -160000
  // in sixteenths.
  r.m11 = 0, r.m12 = -1, r.m21 = 1, r.m22 = 0;
  FLOATOBJ_XFORM fx;
  EXPECT_EQ(XFORMOBJ_iGetFloatObjXform(&r.xo, &fx), ULONG(GX_GENERAL));
  EXPECT_EQ(kv::engine::FloatObjValue(&fx.eM12), -1.0);
  POINTL in{10000, 0}, out;
  ASSERT_TRUE(XFORMOBJ_bApplyXform(&r.xo, XF_LTOFX, 1, &in, &out));
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, -160000);
  POINTL back;
  ASSERT_TRUE(XFORMOBJ_bApplyXform(&r.xo, XF_INV_FXTOL, 1, &out, &back));
  EXPECT_EQ(back.x, 10000);
  EXPECT_EQ(back.y, 0);
  POINTL p[2] = {{3, 4}, {-7, 1}};
  // x doubles and adds 5: 3 becomes 11 and -7 becomes -9. The inverse below takes -9 back to -7.
  ASSERT_TRUE(XFORMOBJ_bApplyXform(&x.xo, XF_LTOL, 2, p, p));  // in place
  EXPECT_EQ(p[0].x, 11);
  EXPECT_EQ(p[1].x, -9);
  ASSERT_TRUE(XFORMOBJ_bApplyXform(&x.xo, XF_INV_LTOL, 2, p, p));
  EXPECT_EQ(p[1].x, -7);
  kv::engine::EXform singular;
  // A zero here makes the determinant zero, so there is no inverse to apply.
  singular.m11 = 0;
  EXPECT_FALSE(XFORMOBJ_bApplyXform(&singular.xo, XF_INV_LTOL, 1, p, p));
  EXPECT_FALSE(XFORMOBJ_bApplyXform(&x.xo, 7, 1, p, p));
}


TEST(EngineCodePage, ConversionsFollowTheAnsiPage) {
  USHORT oem = 0, ansi = 0;
  EngGetCurrentCodePage(&oem, &ansi);
  EXPECT_EQ(oem, 437);
  EXPECT_EQ(ansi, 1252);

  struct Case {
    USHORT cp;
    // Bytes in the code page cp. One case splits its literal because the letter A would otherwise
    // be read as part of the hex escape.
    std::string mb;
    std::u16string wide;
  } cases[] = {
      {1252, "abc", u"abc"},
      {1252, "\x80\xE9", u"\u20AC\u00E9"},
      {1252, "\x81", u"\u0081"},  // undefined byte: the character of its value
      {932, "\x82\xA0" "A", u"\u3042A"},
      {936, "\xC4\xE3", u"\u4F60"},
  };
  for (const Case& c : cases) {
    // The double-byte pages serve as both OEM and ANSI page; 1252 is paired with 437.
    kv::engine::SetCurrentCodePages(c.cp == 1252 ? 437 : c.cp, c.cp);
    WCHAR buf[16] = {};
    ULONG n = 99;
    EngMultiByteToUnicodeN(buf, sizeof buf, &n, const_cast<char*>(c.mb.data()), ULONG(c.mb.size()));
    // Sizes are in bytes on both sides of these calls, so n is halved to get characters.
    EXPECT_EQ(std::u16string(buf, n / 2), c.wide) << c.cp;
    char mb[16] = {};
    EngUnicodeToMultiByteN(mb, sizeof mb, &n, const_cast<WCHAR*>(c.wide.data()), ULONG(c.wide.size() * 2));
    EXPECT_EQ(std::string(mb, n), c.mb) << c.cp;
  }
  kv::engine::SetCurrentCodePages(437, 1252);
}

TEST(EngineCodePage, LimitsAndUnmappableCharacters) {
  char mb[4];
  ULONG n = 0;
  std::u16string w = u"a\u4F60b";
  EngUnicodeToMultiByteN(mb, sizeof mb, &n, w.data(), ULONG(w.size() * 2));
  // The middle character has no place in page 1252 and becomes a question mark.
  EXPECT_EQ(std::string(mb, n), "a?b");
  // A double-byte character is never split by the output limit.
  kv::engine::SetCurrentCodePages(932, 932);
  std::u16string jp = u"A\u3042";
  // A takes one byte and the kana two, 3 in all; with room for 2 only the A is written.
  EngUnicodeToMultiByteN(mb, 2, &n, jp.data(), ULONG(jp.size() * 2));
  EXPECT_EQ(n, 1u);
  WCHAR wb[2];
  // Three bytes hold one 16-bit character, so n is 2 and the third byte stays unused.
  EngMultiByteToUnicodeN(wb, 3, &n, const_cast<char*>("xyz"), 3);  // odd room: whole characters only
  EXPECT_EQ(n, 2u);
  kv::engine::SetCurrentCodePages(437, 1252);
  EngMultiByteToUnicodeN(nullptr, 0, &n, const_cast<char*>("x"), 1);
  EXPECT_EQ(n, 0u);
}

TEST(EnginePalette, TranslationBetweenPalettes) {
  ULONG idx[3] = {0x0000FF, 0x00FF00, 0xFFFFFF};  // red, green, white (red in the low byte)
  HPALETTE pi = EngCreatePalette(PAL_INDEXED, 3, idx, 0, 0, 0);
  HPALETTE pb = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  HPALETTE pf = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0x7C00, 0x03E0, 0x001F);
  ASSERT_TRUE(pi && pb && pf);
  EXPECT_EQ(EngCreatePalette(99, 0, nullptr, 0, 0, 0), nullptr);

  kv::engine::EXlate x;
  x.src = *kv::engine::PaletteFromHandle(pi);
  x.dst = *kv::engine::PaletteFromHandle(pb);
  x.Build();
  // An indexed source gives a lookup table, one ready target colour for each palette entry.
  EXPECT_EQ(x.xo.flXlate, ULONG(XO_TABLE));
  EXPECT_EQ(x.xo.iSrcType, PAL_INDEXED);
  ASSERT_NE(XLATEOBJ_piVector(&x.xo), nullptr);
  EXPECT_EQ(XLATEOBJ_piVector(&x.xo)[0], 0xFF0000u);  // red, blue in the low byte
  EXPECT_EQ(XLATEOBJ_iXlate(&x.xo, 1), 0x00FF00u);
  EXPECT_EQ(XLATEOBJ_iXlate(&x.xo, 9), 0xFFFFFFu);  // past the end: the last entry
  ULONG pal[3];
  EXPECT_EQ(XLATEOBJ_cGetPalette(&x.xo, XO_SRCPALETTE, 3, pal), 3u);
  EXPECT_EQ(pal[0], 0x0000FFu);

  kv::engine::EXlate y;
  y.src = *kv::engine::PaletteFromHandle(pf);
  y.dst = *kv::engine::PaletteFromHandle(pb);
  y.Build();
  EXPECT_EQ(y.xo.flXlate, 0u);
  // The five red bits are all set, and 31 of 31 must become 255 of 255, so the field is scaled to
  // full range and not just shifted.
  EXPECT_EQ(XLATEOBJ_iXlate(&y.xo, 0x7C00), 0xFF0000u);
  EXPECT_EQ(XLATEOBJ_iXlate(&y.xo, 0x7FFF), 0xFFFFFFu);
  // For a bitfield source the three values are the red, green and blue masks, so pal[1] is green.
  EXPECT_EQ(XLATEOBJ_cGetPalette(&y.xo, XO_SRCBITFIELDS, 3, pal), 3u);
  EXPECT_EQ(pal[1], 0x03E0u);

  kv::engine::EXlate z;
  z.src = *kv::engine::PaletteFromHandle(pb);
  z.dst = *kv::engine::PaletteFromHandle(pb);
  z.Build();
  // Equal palettes on both sides need no work, and colours pass through unchanged.
  EXPECT_EQ(z.xo.flXlate, ULONG(XO_TRIVIAL));
  EXPECT_EQ(XLATEOBJ_iXlate(&z.xo, 0x123456), 0x123456u);

  EXPECT_TRUE(EngDeletePalette(pi));
  // Deleting the same handle again must fail.
  EXPECT_FALSE(EngDeletePalette(pi));
  EXPECT_TRUE(EngDeletePalette(pb));
  EXPECT_TRUE(EngDeletePalette(pf));
}

}  // namespace
