// Code page helpers and the baseline angle of font transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/kvengcommon.h"
#include "platform/engine/engknob.h"
#include "platform/engine/engobj.h"
#include "platform/engine/kvengine_control.h"
#include "platform/memory/kvmemory_control.h"

namespace {

constexpr ULONG kTag = 0x6D766B44;

// A transform that turns the baseline by `tenths` counter-clockwise on a
// y-down page, at a scale.
kv::engine::EXform Turn(double tenths, double scale = 1.0) {
  double a = tenths * M_PI / 1800.0;
  kv::engine::EXform x;
  x.m11 = scale * std::cos(a);
  x.m12 = -scale * std::sin(a);
  x.m21 = scale * std::sin(a);
  x.m22 = scale * std::cos(a);
  return x;
}

TEST(KVGetOrientation, AgreesWithAtan2OverAllAngles) {
  for (int k = 0; k < 3600; k++) {
    for (double scale : {1.0, 0.01, 7.5}) {
      kv::engine::EXform x = Turn(k, scale);
      ULONG got = KVGetOrientation(&x.xo);
      ASSERT_LT(got, 3600u);
      // The exact angle of the transformed point, as the device sees it.
      POINTL in{10000, 0}, out;
      XFORMOBJ_bApplyXform(&x.xo, XF_LTOFX, 1, &in, &out);
      double want = std::atan2(-double(out.y), double(out.x)) * 1800.0 / M_PI;
      if (want < 0) want += 3600;
      auto circular = [](double a, double b) {
        double d = std::fabs(a - b);
        return std::min(d, 3600 - d);
      };
      // Within one tenth of the angle asked for, and of the exact angle of
      // the point the device sees (the integer part is kept, so the result
      // may lie up to one tenth below it; pi taken as 355/113 costs
      // less than a thousandth).
      ASSERT_LE(circular(got, k), 1.0) << "angle " << k << " scale " << scale << " got " << got;
      ASSERT_LE(circular(got, want), 1.001) << "angle " << k << " scale " << scale << " got " << got;
    }
  }
}

TEST(KVGetOrientation, AxesAreExact) {
  for (int k : {0, 900, 1800, 2700}) {
    kv::engine::EXform x = Turn(k);
    EXPECT_EQ(KVGetOrientation(&x.xo), ULONG(k));
  }
  EXPECT_EQ(KVGetOrientation(nullptr), 0u);
  kv::engine::EXform id;
  EXPECT_EQ(KVGetOrientation(&id.xo), 0u);
}

TEST(KVCodePageHelpers, RoundTripAndEmptyStrings) {
  EXPECT_EQ(GETACP(), 437u);
  kv::engine::SetCurrentCodePages(932, 932);
  EXPECT_EQ(GETACP(), 932u);
  PCHAR mb = KVUnicodeToMultiByte(u"A\u3042");
  ASSERT_NE(mb, nullptr);
  EXPECT_STREQ(mb, "A\x82\xA0");
  PWSTR w = KVMultiByteToUnicode(mb);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::u16string(w), u"A\u3042");
  EXPECT_EQ(kv::engine::PoolBlocks(kTag), 2u);
  EngFreeMem(mb);
  EngFreeMem(w);
  kv::engine::SetCurrentCodePages(437, 1252);

  EXPECT_EQ(KVUnicodeToMultiByte(u""), nullptr);
  EXPECT_EQ(KVMultiByteToUnicode(""), nullptr);
  EXPECT_EQ(kv::engine::PoolBlocks(kTag), 0u);
}

TEST(KVCodePageHelpers, AllocationFailureLeavesNoBlock) {
  kv::FailNthAllocation(1);
  EXPECT_EQ(KVUnicodeToMultiByte(u"abc"), nullptr);
  kv::FailNthAllocation(1);
  EXPECT_EQ(KVMultiByteToUnicode("abc"), nullptr);
  EXPECT_EQ(kv::engine::PoolBlocks(kTag), 0u);
}

}  // namespace
