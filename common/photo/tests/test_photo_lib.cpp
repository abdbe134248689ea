/*
 * Checks the photo library's memory wrappers, resource lookup, record copies, correction tables
 * and colour measures against values worked out by hand. The memory tests compare the count of
 * live global blocks before and after, so a leaked block fails them. The table tests mostly run on
 * plain arrays inside a fixture and need no allocation; only the release test builds its tables
 * from real blocks. Fields that a routine must leave alone are given a known value first and read
 * back afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/photo/photo_lib.h"
#include "platform/memory/kvmemory.h"
#include "platform/memory/kvmemory_control.h"
#include "platform/modules/kvmodules.h"

namespace {

using namespace kv::photo;

TEST(PhotoMemory, ZeroFilledOnRequestAndFreed) {
  size_t before = kv::LiveGlobalBlocks();
  HGLOBAL h = Mem_Alloc(64, 1);
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<uint8_t*>(Mem_Lock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  uint8_t src[4] = {1, 2, 3, 4};
  EXPECT_EQ(Mem_Copy(p, src, 4), 0);
  EXPECT_EQ(p[3], 4);
  EXPECT_EQ(Mem_Unlock(h), 0);
  EXPECT_EQ(Mem_Free(h), 0);
  EXPECT_EQ(kv::LiveGlobalBlocks(), before);
  // Fails the next allocation; Mem_Alloc has to hand the null on to its caller.
  kv::FailNthAllocation(1);
  EXPECT_EQ(Mem_Alloc(16, 0), nullptr);
}

TEST(PhotoResources, MissingMapsGiveNull) {
  // Starts non-zero so that the reset to 0 can be seen.
  uint32_t size = 7;
  EXPECT_EQ(Res_Open(nullptr, 1, &size), nullptr);
  EXPECT_EQ(size, 0u);
  // A valid module this time, so the null comes from the lookup and not from the module check.
  EXPECT_EQ(Res_Open(GetModuleHandleA(nullptr), 1, &size), nullptr);
  EXPECT_EQ(Res_Lock(nullptr), nullptr);
  EXPECT_EQ(Res_Close(nullptr), 0);
}

TEST(PhotoRecords, CopiesRefuseNullPointers) {
  _StrBitmapInfo a{10, 20, 24, 1, 30, {1, 2, 3}}, b{};
  _QfxInfo q{52, 1, 0, 0, 5, 1, 7, 8, 9, 10, 11, 12, 13}, r{};
  EXPECT_EQ(CopyBmpInfo(nullptr, &b), -1);
  EXPECT_EQ(CopyBmpInfo(&a, nullptr), -1);
  EXPECT_EQ(CopyBmpSize(nullptr, &b), -1);
  EXPECT_EQ(CopyQfxInfo(&q, nullptr), -1);
  // Has to run before the full copy: b still holds zeros here, so a bit depth of 0 proves that
  // only the dimensions moved. After CopyBmpInfo it would be 24.
  EXPECT_EQ(CopyBmpSize(&a, &b), 0);
  EXPECT_EQ(b.nWidth, 10);
  EXPECT_EQ(b.nBitsPerPixel, 0);
  EXPECT_EQ(CopyBmpInfo(&a, &b), 0);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(CopyQfxInfo(&q, &r), 0);
  EXPECT_EQ(r.nCarried11, 12);
  // The source holds 13 in this word, so 0 shows that the destination kept its own.
  EXPECT_EQ(r.nCarried12, 0);  // only the first twelve words
}

TEST(PhotoRecords, UparamFromQfxInfo) {
  struct Case {
    int32_t mode, kind, strength, noise;
    int32_t wantNoise, wantSharp, wantStrength;
  } cases[] = {
      {0, 0, 10, 1, 1, 1, 10}, {1, 1, 10, 1, 1, 0, 0}, {3, 0, 5, 1, 0, 1, 5},
      {4, -1, 5, 1, 0, 0, 0},  {2, 2, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    _QfxInfo q{52, 1, c.mode, c.kind, c.strength, c.noise, 6, 70, 80, 1, 0, 0, 0};
    U_PARAM u{};
    // A marker value that the conversion must not touch.
    u.nSwitches = 99;
    EXPECT_EQ(CopyQfxInfoToUparam(&q, &u), 0);
    EXPECT_EQ(u.nColorMode, c.mode);
    EXPECT_EQ(u.nNoise, c.wantNoise);
    EXPECT_EQ(u.nSharpOn, c.wantSharp);
    EXPECT_EQ(u.nSharpStrength, c.wantStrength);
    EXPECT_EQ(u.nColorFlags, 6);
    EXPECT_EQ(u.nUser5, 70);
    EXPECT_EQ(u.nUser6, 80);
    EXPECT_EQ(u.nSwitches, 99);  // not written
  }
  B_PARAM b{};
  // One pixel wide and seven high: the width takes the minimum of one column, while 7 / 2 rounds
  // down to 3 rows.
  _StrBitmapInfo one{1, 7, 24, 1, 3, {}};
  CopyBmpInfoToBparam(&one, &b);
  EXPECT_EQ(b.nStep, 2);
  EXPECT_EQ(b.nColumns, 1);
  EXPECT_EQ(b.nRows, 3);
}

// Correction tables held in the object itself, with null handles. The pointers refer to this
// object's own arrays, so a copy would still point into the original.
struct Tables {
  uint8_t lut[4][4][256] = {};
  E_PARAM e{};
  Tables() {
    for (int s = 0; s < 4; ++s)
      for (int k = 0; k < 4; ++k) e.pLut[s][k] = lut[s][k];
  }
};

TEST(PhotoTables, LinearTablesFromGainAndOffset) {
  Tables t;
  S_PARAM s{};
  for (int k = 0; k < 4; ++k) {
    s.s[kSGain + k] = 267;
    s.s[kSOffset + k] = 4;
  }
  s.s[kSGain + 2] = 512;  // green doubles
  // The black level stays 0, so the expected values depend on gain and offset alone.
  P_PARAM p{};
  EXPECT_EQ(MakeLinearLUT(&s, &t.e, &p), 0);
  EXPECT_EQ(t.lut[0][1][0], 0);
  EXPECT_EQ(t.lut[0][1][255], 255);
  EXPECT_EQ(t.lut[0][1][1], 0);               // 1 - 4 clamps
  EXPECT_EQ(t.lut[0][1][100], 100 * 267 / 256 - 4);
  EXPECT_EQ(t.lut[0][1][240], 240 * 267 / 256 - 4);
  // 254 * 267 >> 8 is 264, less 4 is 260, which would be clamped to 255 as well.
  EXPECT_EQ(t.lut[0][1][254], 255);
  // Gain 512 is a factor of 2: 200 - 4 = 196, and entry 200 comes to 396 and clamps.
  EXPECT_EQ(t.lut[0][2][100], 196);
  EXPECT_EQ(t.lut[0][2][200], 255);           // clamps
  EXPECT_EQ(t.lut[1][1][100], 0);             // other sets untouched
}

TEST(PhotoTables, MonochromeCorrectionGoesThroughTheLuminance) {
  Tables t;
  // Inverting tables make a skipped lookup visible, since the luminance would come out unchanged.
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 256; ++j) t.lut[0][k][j] = static_cast<uint8_t>(255 - j);
  uint32_t lr[256], lg[256], lb[256];
  for (uint32_t i = 0; i < 256; ++i) {
    lr[i] = 38 * i;
    lg[i] = 76 * i;
    lb[i] = 14 * i;
  }
  B_PARAM b{};
  b.nWidth = 2;
  b.pLumR = lr;
  b.pLumG = lg;
  b.pLumB = lb;
  const uint8_t in[6] = {200, 100, 50, 0, 0, 0};
  uint8_t out[6];
  int32_t yc[6];
  EXPECT_EQ(EnhConSatuMono(&b, &t.e, nullptr, in, out, yc), 0);
  // This is 15900 >> 7 = 124, so the output pixel is 131 in all three channels. A grey pixel has
  // its own level as luminance, which makes both colour differences 0.
  int y = (38 * 200 + 76 * 100 + 14 * 50) >> 7;
  EXPECT_EQ(out[0], 255 - y);
  EXPECT_EQ(out[1], 255 - y);
  EXPECT_EQ(out[2], 255 - y);
  EXPECT_EQ(yc[0], ((38 + 76 + 14) * (255 - y)) >> 7);
  EXPECT_EQ(yc[1], out[0] - yc[0]);
  // The second pixel is black and inverts to 255, which also shows that input and output advance
  // by three bytes.
  EXPECT_EQ(out[3], 255);
  EXPECT_EQ(EnhConSatuMono(&b, &t.e, nullptr, in, nullptr, nullptr), 0);
}

TEST(PhotoTables, DeleteReleasesAllSixteen) {
  size_t before = kv::LiveGlobalBlocks();
  E_PARAM e{};
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < 4; ++k) {
      e.hLut[s][k] = Mem_Alloc(256, 1);
      e.pLut[s][k] = static_cast<uint8_t*>(Mem_Lock(e.hLut[s][k]));
    }
  EXPECT_EQ(photo_create_deleteLUT(&e), 0);
  EXPECT_EQ(kv::LiveGlobalBlocks(), before);
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(e.hLut[s][k], nullptr);
      EXPECT_EQ(e.pLut[s][k], nullptr);
    }
  // The handles are null by now, so a repeated release must do nothing and still return 0.
  EXPECT_EQ(photo_create_deleteLUT(&e), 0);
}

TEST(PhotoColour, SaturationAndHue) {
  struct Case {
    int r, g, b, sat, hue;
  } cases[] = {
      {128, 128, 128, 0, -1}, {255, 0, 0, 256, 0},   {0, 255, 0, 256, 120}, {0, 0, 255, 256, 240},
      {255, 255, 0, 256, 60}, {200, 100, 100, 121, 0}, {100, 0, 50, 256, 330},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetSaturation2(c.r, c.g, c.b), c.sat) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(Hue(c.r, c.g, c.b), c.hue) << c.r << " " << c.g << " " << c.b;
  }
}

}  // namespace
