/*
 * Checks the base layer's Windows type widths and word macros, the per-thread last error, the
 * endian helpers and MulDiv. The tests share no fixture and build their own inputs. Type sizes are
 * checked at compile time, so a wrong width stops the build before a test can run.
 */
#include <gtest/gtest.h>

#include <thread>

#include <windows.h>

#include "platform/base/kvendian.h"

TEST(BaseTypes, WidthsAreTheSystemsOwn) {
  static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4 && sizeof(WORD) == 2 && sizeof(WCHAR) == 2);
  static_assert(sizeof(LONG_PTR) == sizeof(void*) && sizeof(LPARAM) == sizeof(void*));
  EXPECT_EQ(MAKELONG(0x1234, 0xABCD), static_cast<LONG>(0xABCD1234u));
  EXPECT_EQ(LOWORD(0xABCD1234u), 0x1234);
  EXPECT_EQ(HIWORD(0xABCD1234u), 0xABCD);
  EXPECT_EQ(RGB(1, 2, 3), 0x030201u);
  EXPECT_TRUE(IS_INTRESOURCE(MAKEINTRESOURCEA(1028)));
  // Only the low 16 bits survive: 0x14000 becomes 0x4000.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(MAKEINTRESOURCEA(0x14000)), 0x4000u);
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_INVALID_PARAMETER);
  // Starts at 1 so that the expected 0 must come from the new thread's own last error.
  DWORD seenInOther = 1;
  std::thread other([&] {
    seenInOther = GetLastError();
    SetLastError(ERROR_MORE_DATA);
  });
  other.join();
  EXPECT_EQ(seenInOther, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Endian, ReadersAndWritersRoundTrip) {
  uint8_t buf[8] = {};
  kv::StoreLE32(buf, 0x11223344u);
  EXPECT_EQ(buf[0], 0x44);
  EXPECT_EQ(kv::LoadLE32(buf), 0x11223344u);
  kv::StoreBE16(buf + 4, 0xA1B2);
  EXPECT_EQ(buf[4], 0xA1);
  EXPECT_EQ(kv::LoadBE16(buf + 4), 0xA1B2);
  // The bytes A1 B2 read low byte first give 0xB2A1, which is negative as a signed 16-bit value.
  EXPECT_EQ(kv::LoadLES16(buf + 4), static_cast<int16_t>(0xB2A1));
}

TEST(Endian, ByteReaderStopsAtTheEnd) {
  const uint8_t data[5] = {1, 0, 0, 0, 9};
  kv::ByteReader r(data, sizeof data);
  EXPECT_EQ(r.LE32(), 1u);
  EXPECT_EQ(r.LE16(), 0u);  // only one byte left
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.U8(), 0u);    // stays failed
}

TEST(MulDiv, RoundsToTheNearestAndRefusesWhatDoesNotFit) {
  // A result of -1 marks both overflow and a zero divisor. 0x40000000 * 4 is 2^32: divided by 4 it
  // fits, divided by 2 it does not.
  struct Case {
    int a, b, c, want;
  } cases[] = {
      {10, 3, 4, 8},          // 7.5 rounds up
      {-10, 3, 4, -8},        // -7.5 rounds away from zero
      {10, -3, -4, 8},        // signs of the divisor and a factor cancel
      {7, 1, 3, 2},           // 2.33
      {8, 1, 3, 3},           // 2.67
      {0x40000000, 4, 2, -1},  // 2^31 does not fit
      {0x40000000, 4, 4, 0x40000000},  // the product may exceed 32 bits
      {5, 5, 0, -1},          // no divisor
  };
  for (const Case& k : cases) EXPECT_EQ(MulDiv(k.a, k.b, k.c), k.want) << k.a << " " << k.b << " " << k.c;
}
