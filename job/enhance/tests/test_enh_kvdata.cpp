// The grain texture with the maps of the resource module kvdata. A program
// of its own: the other engine tests serve maps from the program's own
// resource table, which would clash with the module's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "job/enhance/enh_internal.h"
#include "job/enhance/enh_special.h"
#include "platform/modules/kvmodules.h"
#include "platform/testing/kvtest_modules.h"

namespace {

using namespace kv::photo;

TEST(EnhanceKvData, GrainFromTheResourceModule) {
  std::string path = kv::test::InstallModule("kvdata.so", "C:\\drivers");
  HMODULE data = LoadLibraryA(path.c_str());
  ASSERT_NE(data, nullptr);
  const int32_t W = 150, H = 40;
  std::vector<uint8_t> photo(static_cast<size_t>(W) * H * 3);
  for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<uint8_t>(40 + (i * 7) % 170);
  for (int32_t kind : {2, 3}) {
    _QfxInfo q{52, 1, -1, kind, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    EnhanceSession* s = nullptr;
    EnhanceImage* image = nullptr;
    ASSERT_EQ(EnhanceCreateSession(1, 1, &q, &s, data), 0);
    ASSERT_EQ(EnhanceCreateImage(s, &q, &image), 0);
    _StrBitmapInfo info{W, H, 24, 1, 3 * W, {}}, dest = info;
    int32_t res = kEnhDpi300, m[4], f;
    ASSERT_EQ(EnhanceStartImage(image, 0, &info, &dest, &res, 1, &m[0], &m[1], &m[2], &m[3], &f, 1, 0), 0);
    // Analysis results under which the tables build; the texture ignores them.
    for (int c = 0; c < 4; ++c) {
      image->results.s[kSGain + c] = 256;
      image->results.s[kSGreyMean + c] = 128;
    }
    image->results.s[kSContrast] = 80;
    image->results.s[kSSubject] = 102;
    image->results.s[kSGradLevel] = 30;
    image->results.s[kSEdgePct] = 40;
    image->state = 2;
    ASSERT_EQ(kv::enh::BuildPipeline(image), 0);
    image->state = 3;
    ASSERT_EQ(EnhanceAddPiece(image, 0, 0, &info, photo.data()), 0);
    std::vector<uint8_t> out(photo.size());
    ASSERT_EQ(EnhanceRenderRect(image, 0, 0, 0, 0, &info, out.data(), 0, 0), 0);
    // Candidate factor 1 picks map 3 of the small ones; kind 3 the large map 4.
    uint32_t id = kind == 2 ? 3 : 4;
    int32_t side = kind == 2 ? 128 : 256;
    HRSRC r = FindResourceA(data, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(1001));
    ASSERT_NE(r, nullptr);
    ASSERT_GE(SizeofResource(data, r), static_cast<DWORD>(1078 + side * side));
    const auto* map = static_cast<const uint8_t*>(LockResource(LoadResource(data, r))) + 1078;
    uint8_t curve[256];
    kv::photo::Pc4_MakeContrastTable(20, 0, 187.0, curve);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        int32_t h = (curve[map[(y % side) * side + x % side]] - 220) >> 1;
        for (int ch = 0; ch < 3; ++ch) {
          size_t i = (static_cast<size_t>(y) * W + x) * 3 + ch;
          ASSERT_EQ(out[i], std::clamp(photo[i] + h, 0, 255)) << kind << ": " << x << "," << y;
        }
      }
    EXPECT_EQ(EnhanceDestroyImage(image), 0);
    EXPECT_EQ(EnhanceDestroySession(s), 0);
  }
  FreeLibrary(data);
}

}  // namespace
