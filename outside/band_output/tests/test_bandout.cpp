// PackBits rows and the band-output entries against a channel that keeps
// the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "channel/kvout.h"
#include "host/kvdecode/kvdecode_lib.h"
#include "outside/band_output/bandout.h"

namespace {

std::vector<uint8_t> g_out;
DWORD Keep(KVOUTCHNL*, const void* data, DWORD n) {
  auto* p = static_cast<const uint8_t*>(data);
  g_out.insert(g_out.end(), p, p + n);
  return n;
}
DWORD Refuse(KVOUTCHNL*, const void*, DWORD) { return 0; }

TEST(PackBits, RoundTrips) {
  std::vector<std::vector<uint8_t>> rows = {
      {}, {7}, {1, 1}, {1, 2, 3, 4}, std::vector<uint8_t>(300, 9), {1, 2, 2, 2, 3, 3, 4}};
  std::vector<uint8_t> mixed;
  for (int i = 0; i < 1000; ++i) mixed.push_back(uint8_t((i / 7) % 3 ? i : 0));
  rows.push_back(mixed);
  for (const auto& row : rows) {
    std::vector<uint8_t> packed, back;
    kvband::PackBits(row.data(), row.size(), packed);
    ASSERT_TRUE(kvband::UnpackBits(packed.data(), packed.size(), row.size(), back));
    EXPECT_EQ(back, row);
  }
  std::vector<uint8_t> out;
  const uint8_t tooLong[] = {0x81, 5};  // 128 bytes for a row of 4
  EXPECT_FALSE(kvband::UnpackBits(tooLong, sizeof tooLong, 4, out));
  const uint8_t cut[] = {5, 1, 2};
  EXPECT_FALSE(kvband::UnpackBits(cut, sizeof cut, 6, out));
}

TEST(BandOutput, CropsTheOverlapAndWritesDecodableRows) {
  g_out.clear();
  KVOUTCHNL channel{};
  channel.KVOUTWriteBYTE = Keep;
  tagOPTION option{};
  option.value = reinterpret_cast<ULONG_PTR>(&Keep);
  option.value2 = reinterpret_cast<ULONG_PTR>(&channel);
  tagPRTSTRUCT3 prt{};
  prt.resolutionX = prt.resolutionY = 720;
  void* instance = nullptr;
  ASSERT_EQ(BandOpenDoc(&instance, &prt, &option), 0);
  // An engine page 12 pixels wide with overlap 2: printed 8 x 60 rows.
  const LONG ov = 2, W = 12, rowsOnEngine = 64;
  std::vector<BYTE> bits(size_t(W) * 4 * 64, 0xFF);
  for (LONG y = 0; y < 64; ++y) {
    BYTE* px = &bits[size_t(y) * W * 4 + size_t(ov + (y % 8)) * 4];
    px[0] = 0x30; px[1] = 0x20; px[2] = 0x10;  // blue, green, red
  }
  RECT rect{0, 0, W, 64}, band{0, 0, W, 64};
  BandBuffer buffer{DWORD(W * 4), bits.data()};
  BandDesc desc{0, 64, DWORD(rowsOnEngine), DWORD(ov)};
  EXPECT_EQ(BandOutput(instance, &rect, &buffer, 0, &band, &desc), 0);
  BandBuffer narrow{DWORD(W * 4 - 4), bits.data()};
  EXPECT_LT(BandOutput(instance, &rect, &narrow, 0, &band, &desc), 0) << "a stride shorter than the rows";
  EXPECT_EQ(BandEndPage(instance), 0);
  EXPECT_EQ(BandEndDoc(instance), 0);
  kvdecode::Document doc;
  std::string error;
  ASSERT_TRUE(kvdecode::Decode(g_out.data(), g_out.size(), doc, error)) << error;
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(doc.xres, 720);
  const auto& v = doc.pages[0].View();
  EXPECT_EQ(v.width, 8);
  EXPECT_EQ(v.height, 60);
  // Printed row 0 is engine row 2: its mark is at printed column 2.
  EXPECT_EQ(kv::raster::GetPixel(v, 2, 0), 0x102030u);
  EXPECT_EQ(kv::raster::GetPixel(v, 3, 0), 0xFFFFFFu);
}

TEST(BandOutput, RefusesAMissingChannelAndReportsWriteFailures) {
  void* instance = reinterpret_cast<void*>(1);
  tagOPTION none{};
  EXPECT_LT(BandOpenDoc(&instance, nullptr, &none), 0);
  EXPECT_EQ(instance, nullptr);
  KVOUTCHNL channel{};
  tagOPTION refusing{};
  refusing.value = reinterpret_cast<ULONG_PTR>(&Refuse);
  refusing.value2 = reinterpret_cast<ULONG_PTR>(&channel);
  EXPECT_LT(BandOpenDoc(&instance, nullptr, &refusing), 0);
  EXPECT_EQ(instance, nullptr);
}

}  // namespace
