/*
 * Exercises the Win32 clock, time conversion, locale and version calls, mostly through kv control
 * functions that set what those calls report. The FakeClock tests start from a fixed moment and
 * UTC offset, move time with Advance or Sleep, and compare the readings that follow. These
 * settings belong to the whole process, so the fixture goes back to the real clock in TearDown,
 * and the locale and version tests end with Reset. Monotonic counters keep the time that faking
 * added, so tests compare tick differences or set the count first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <windows.h>

#include "platform/base/kvtime_control.h"

namespace {

// Fakes the clock for one test and restores the real one (and the host's
// time zone) afterwards.
class FakeClock : public ::testing::Test {
 protected:
  // The weekday is passed as 0 although the date is a Thursday: the conversion ignores that field,
  // so a weekday read back later has been computed.
  void SetUp() override {
    SYSTEMTIME st{2024, 2, 0, 29, 23, 59, 58, 500};  // a leap day
    kv::clock::Fake(st);
    kv::clock::SetUtcOffset(60);
  }
  void TearDown() override {
    // Wall time drops back to the host's, but ticks gained by Sleep or Advance stay in the
    // monotonic offset for the tests that follow.
    kv::clock::Real();
    kv::clock::UseHostTimeZone();
  }
};

ULONGLONG Value(const FILETIME& ft) { return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME Make(ULONGLONG v) { return FILETIME{DWORD(v), DWORD(v >> 32)}; }

TEST_F(FakeClock, WallTimeStandsStillUntilAdvanced) {
  SYSTEMTIME st{};
  GetSystemTime(&st);
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 2);
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wDayOfWeek, 4);  // a Thursday
  EXPECT_EQ(st.wSecond, 58);
  EXPECT_EQ(st.wMilliseconds, 500);

  // 23:59:58.500 plus 2000 ms is 00:00:00.500, so one step carries through seconds, minutes,
  // hours, the leap day and the month.
  kv::clock::Advance(2000);  // across midnight, into March
  GetSystemTime(&st);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wHour, 0);
  EXPECT_EQ(st.wSecond, 0);
  EXPECT_EQ(st.wMilliseconds, 500);
  GetLocalTime(&st);  // one hour east
  EXPECT_EQ(st.wHour, 1);
}

TEST_F(FakeClock, SleepAdvancesInsteadOfSleeping) {
  // Faking freezes the tick count at its current value rather than zero, so only differences are
  // predictable here.
  DWORD t0 = GetTickCount();
  LARGE_INTEGER c0, c1, f;
  QueryPerformanceCounter(&c0);
  QueryPerformanceFrequency(&f);
  FILETIME w0, w1;
  GetSystemTimeAsFileTime(&w0);
  Sleep(3600 * 1000);  // an hour, at once
  EXPECT_EQ(GetTickCount() - t0, 3600u * 1000);
  QueryPerformanceCounter(&c1);
  EXPECT_EQ((c1.QuadPart - c0.QuadPart) / f.QuadPart, 3600);
  GetSystemTimeAsFileTime(&w1);
  EXPECT_EQ(Value(w1) - Value(w0), 3600ull * 10000000);
  EXPECT_EQ(CompareFileTime(&w0, &w1), -1);
  EXPECT_EQ(CompareFileTime(&w1, &w0), 1);
  EXPECT_EQ(CompareFileTime(&w1, &w1), 0);
}

TEST_F(FakeClock, TickCountWrapsAround) {
  // The count starts at 0xFFFFFFFA. Ten ms later the 64-bit count is 0x100000004, of which
  // GetTickCount keeps the low 32 bits, 4.
  kv::clock::SetTickCount(0xFFFFFFFFull - 5);
  DWORD before = GetTickCount();
  Sleep(10);
  EXPECT_EQ(GetTickCount(), 4u);
  EXPECT_EQ(GetTickCount() - before, 10u);  // unsigned difference still right
  EXPECT_EQ(GetTickCount64(), 0xFFFFFFFFull + 5);
}

TEST_F(FakeClock, ThreadsSeeOneClock) {
  // Holds the sleeper back until t0 has been read; otherwise some of its 100 sleeps could fall
  // before t0 and the total would come out below 1000.
  std::atomic<bool> go{false};
  std::thread sleeper([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 100; ++i) Sleep(10);
  });
  DWORD t0 = GetTickCount();
  go = true;
  sleeper.join();
  EXPECT_EQ(GetTickCount() - t0, 1000u);
}

TEST_F(FakeClock, LocalFileTimeUsesTheOffset) {
  FILETIME utc, local, back;
  GetSystemTimeAsFileTime(&utc);
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(Value(local) - Value(utc), 3600ull * 10000000);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(Value(back), Value(utc));
  // A negative offset lies west of UTC, so local time is now five hours behind and the operands of
  // the subtraction change places.
  kv::clock::SetUtcOffset(-300);
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(Value(utc) - Value(local), 5ull * 3600 * 10000000);
}

TEST(RealClock, MovesForwardAndNeverBackAfterFaking) {
  EXPECT_FALSE(kv::clock::IsFake());
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  SYSTEMTIME st;
  FileTimeToSystemTime(&ft, &st);
  EXPECT_GE(st.wYear, 2024);

  // Fake freezes the counter at or after this reading, Advance adds 864,000,000 ms, and Real must
  // carry that lead over into the real counter.
  ULONGLONG before = GetTickCount64();
  kv::clock::Fake(kv::clock::Now());
  kv::clock::Advance(10ull * 24 * 3600 * 1000);  // ten days ahead
  ULONGLONG faked = GetTickCount64();
  kv::clock::Real();
  EXPECT_GE(faked, before + 10ull * 24 * 3600 * 1000);
  EXPECT_GE(GetTickCount64(), faked);
  LARGE_INTEGER c;
  EXPECT_TRUE(QueryPerformanceCounter(&c));
  // The performance counter runs in 100-ns units, so dividing by 10000 puts it on the tick count's
  // millisecond scale.
  EXPECT_GE(ULONGLONG(c.QuadPart) / 10000, faked);
}

TEST(SystemTimeConversion, KnownDatesAndRoundTrips) {
  struct Case {
    SYSTEMTIME st;
    ULONGLONG ft;
  };
  const Case cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{2000, 2, 2, 29, 12, 30, 15, 250}, 125963010152500000ull},
      {{9999, 12, 5, 31, 23, 59, 59, 999}, 2650467743999990000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.st.wYear);
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ(Value(ft), c.ft);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    // Comparing whole structures also checks the computed weekday, so the weekdays in the table
    // have to be the true ones.
    EXPECT_EQ(std::memcmp(&back, &c.st, sizeof back), 0);
  }
}

TEST(SystemTimeConversion, RefusesInvalidValues) {
  // Each entry breaks one limit: year before 1601, 29 February outside a leap year, month 13, day
  // 0, hour 24, second 60, millisecond 1000.
  const SYSTEMTIME bad[] = {
      {1600, 12, 0, 31, 0, 0, 0, 0}, {2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0},
      {2024, 1, 0, 0, 0, 0, 0, 0},   {2024, 1, 0, 1, 24, 0, 0, 0}, {2024, 1, 0, 1, 0, 0, 60, 0},
      {2024, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft;
    // Clears the code left by the previous round, which would otherwise satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The smallest value with the top bit set, one above the largest time the conversion accepts.
  FILETIME tooBig = Make(0x8000000000000000ull);
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&tooBig, &st));
}

TEST(Locale, DefaultsAndSettings) {
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0409u);
  char buf[64];
  // Returned lengths include the terminating null: "1" counts as 2, and "English" needs 8, so the
  // 7-byte buffer below is one short.
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "1");
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, nullptr, 0), 8);
  SetLastError(0);
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, buf, 7), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_IMEASURE, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, 0x7777, buf, sizeof buf), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(GetLocaleInfoA(0x0436, LOCALE_IMEASURE, buf, sizeof buf), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Changes the user's language only; the system default stays 0x0409.
  kv::locale::SetUserLangID(0x0411);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0411);
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0409);
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, buf, sizeof buf);
  EXPECT_STREQ(buf, "0");
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE, buf, sizeof buf);
  EXPECT_STREQ(buf, "0411");
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, buf, sizeof buf);
  EXPECT_STREQ(buf, "932");
  // An explicit measure overrides the one that comes with the language, and LOCALE_NOUSEROVERRIDE
  // looks past it to the language's own "0".
  kv::locale::SetMeasure(1);
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, buf, sizeof buf);
  EXPECT_STREQ(buf, "1");
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IMEASURE | LOCALE_NOUSEROVERRIDE, buf, sizeof buf);
  EXPECT_STREQ(buf, "0");
  WCHAR w[32];
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, w, 32), 4);
  EXPECT_EQ(std::u16string(w), u"JPN");
  kv::locale::Reset();
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, buf, sizeof buf);
  EXPECT_STREQ(buf, "1");
}

TEST(Version, ReportsNt5AndIsSettable) {
  OSVERSIONINFOA vi{};
  EXPECT_FALSE(GetVersionExA(&vi));  // size not set
  vi.dwOSVersionInfoSize = sizeof vi;
  ASSERT_TRUE(GetVersionExA(&vi));
  EXPECT_EQ(vi.dwMajorVersion, 5u);
  EXPECT_EQ(vi.dwMinorVersion, 0u);
  EXPECT_EQ(vi.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  // The low byte is the major version, the next byte the minor one, and the high word the build:
  // 0x0893 is 2195. After Set below, 0x0565 is 1381.
  EXPECT_EQ(GetVersion(), 0x08930005u);

  kv::version::Set(4, 0, 1381, VER_PLATFORM_WIN32_NT, "Service Pack 6");
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 4u);
  EXPECT_EQ(ex.dwBuildNumber, 1381u);
  EXPECT_EQ(std::u16string(ex.szCSDVersion), u"Service Pack 6");
  EXPECT_EQ(ex.wServicePackMajor, 6);
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
  EXPECT_EQ(GetVersion(), 0x05650004u);
  kv::version::Reset();
  EXPECT_EQ(GetVersion(), 0x08930005u);
  // Callers state these sizes in dwOSVersionInfoSize, so the layouts must match exactly: 20 bytes
  // of DWORDs plus 128 characters of one or two bytes, and 8 more bytes in the EX forms.
  static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOEXA) == 156);
  static_assert(sizeof(OSVERSIONINFOW) == 276 && sizeof(OSVERSIONINFOEXW) == 284);
}

}  // namespace
