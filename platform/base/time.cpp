// The process clock: real time by default, or a faked clock that tests set
// and advance. Wall time, tick count, performance counter and Sleep all go
// through it.
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <mutex>

#include "platform/base/kvtime.h"
#include "platform/base/kvtime_control.h"

namespace {

using kv::clock::FileTimeValue;

constexpr ULONGLONG kPerMs = 10000;                        // 100-ns units in a millisecond
constexpr ULONGLONG kPerSecond = 10000000;                 // and in a second
constexpr ULONGLONG kPerDay = 86400ull * kPerSecond;
constexpr ULONGLONG kUnixEpoch = 116444736000000000ull;    // 1970-01-01 on the FILETIME scale
// With the top bit clear, every accepted value also fits a signed LONGLONG, which the offset
// arithmetic below relies on.
constexpr ULONGLONG kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;  // the largest time the conversions accept

// The mutex guards all the other fields. Sleep and Advance move wall and mono by the same amount,
// but the two are set separately, so neither can be derived from the other.
struct ClockState {
  std::mutex mu;
  bool fake = false;
  FileTimeValue wall = 0;     // faked wall time (UTC)
  ULONGLONG mono = 0;         // faked monotonic time, 100-ns units
  // Only grows: Real() replaces it just when the faked counter is ahead of the real one.
  ULONGLONG monoOffset = 0;   // added to the real monotonic time after faking ended
  bool fixedOffset = false;
  LONG offsetMinutes = 0;
};

ClockState& State() {
  // The object is never deleted, so threads or destructors still running at process exit find a
  // live mutex.
  static ClockState* state = new ClockState;  // lives as long as the process
  return *state;
}

// Nanoseconds are cut to whole 100-ns units: 1 s and 250 ns gives 10000002.
ULONGLONG RawMono() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ULONGLONG(ts.tv_sec) * kPerSecond + ULONGLONG(ts.tv_nsec) / 100;
}

FileTimeValue RawWall() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return kUnixEpoch + ULONGLONG(ts.tv_sec) * kPerSecond + ULONGLONG(ts.tv_nsec) / 100;
}

// Monotonic time in 100-ns units; caller holds the lock.
ULONGLONG MonoLocked(ClockState& s) { return s.fake ? s.mono : RawMono() + s.monoOffset; }

// Takes the lock itself, so code that already holds it must call MonoLocked instead; std::mutex is
// not recursive and a second lock would hang.
ULONGLONG Mono() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return MonoLocked(s);
}

// Offset of local time from UTC, in 100-ns units, at the given UTC time.
LONGLONG LocalOffset(FileTimeValue utc) {
  // A fixed offset wins over the host's zone, whether or not the clock is faked. The lock is
  // released before the time zone lookup.
  ClockState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // Widened before multiplying, because one hour is already 36,000,000,000 units and exceeds 32
    // bits.
    if (s.fixedOffset) return LONGLONG(s.offsetMinutes) * 60 * LONGLONG(kPerSecond);
  }
  // The subtraction is signed so that times before 1970 become negative time_t values instead of
  // huge ones.
  time_t t = static_cast<time_t>((LONGLONG(utc) - LONGLONG(kUnixEpoch)) / LONGLONG(kPerSecond));
  tm local{};
  // If the host cannot break the time down, local time is treated as UTC.
  if (!localtime_r(&t, &local)) return 0;
  return LONGLONG(local.tm_gmtoff) * LONGLONG(kPerSecond);
}

// Days since 1601-01-01 of a civil date, and back (proleptic Gregorian).
constexpr LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // therefore belong to the year before.
  y -= m <= 2;
  const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306. For
  // m > 2 the -3 wraps as unsigned, and the sum still comes out as 0 to 9.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + LONGLONG(doe) - 719468;  // days since 1970-01-01
}

// Works out to -134774: year 1600 is era 4, day 306, so 4 * 146097 + 306 - 719468. Subtracting it
// moves day numbers from the 1970 to the 1601 scale.
constexpr LONGLONG kDays1601 = DaysFromCivil(1601, 1, 1);

// Inverse of DaysFromCivil. For z = 0 the era is 4 and doe 135080, which gives yoe 369, doy 306
// and mp 10, hence 1 January; the last step raises the year from 1969 to 1970.
void CivilFromDays(LONGLONG z, LONGLONG& y, unsigned& m, unsigned& d) {
  z += 719468;
  const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The three corrections take out the leap days that have built up, so that dividing by 365
  // doesn't reach the next year too early.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = LONGLONG(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table directly; FromSystemTime tests the month
// before it calls this.
unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

FileTimeValue Get(const FILETIME& ft) { return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

void Put(FILETIME& ft, FileTimeValue v) {
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
}

// Splits the value into whole days and the rest of the day. Anything below a millisecond is
// dropped, so a round trip through SYSTEMTIME can lose up to 9999 units.
void ToSystemTime(FileTimeValue v, SYSTEMTIME& st) {
  LONGLONG days = LONGLONG(v / kPerDay);
  ULONGLONG rest = v % kPerDay;
  LONGLONG y;
  unsigned m, d;
  CivilFromDays(days + kDays1601, y, m, d);
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  // Day 134774, 1970-01-01, gives 134775 % 7 = 4, a Thursday.
  st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st.wHour = static_cast<WORD>(rest / (3600 * kPerSecond));
  st.wMinute = static_cast<WORD>(rest / (60 * kPerSecond) % 60);
  st.wSecond = static_cast<WORD>(rest / kPerSecond % 60);
  st.wMilliseconds = static_cast<WORD>(rest / kPerMs % 1000);
}

// Refuses impossible fields without touching v, and ignores wDayOfWeek. Year 30827 is the last one
// that lies wholly within kMaxFileTime.
bool FromSystemTime(const SYSTEMTIME& st, FileTimeValue& v) {
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999)
    return false;
  LONGLONG days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDays1601;
  v = ULONGLONG(days) * kPerDay + ULONGLONG(st.wHour) * 3600 * kPerSecond + ULONGLONG(st.wMinute) * 60 * kPerSecond +
      ULONGLONG(st.wSecond) * kPerSecond + ULONGLONG(st.wMilliseconds) * kPerMs;
  return true;
}

}  // namespace

namespace kv::clock {

void Fake(FileTimeValue utcNow) {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // Must run before fake is set: it freezes the real counter at its present value, or keeps the
  // faked one if the clock is faked already. Either way the counters show no jump, while wall time
  // goes straight to utcNow.
  s.mono = MonoLocked(s);
  s.wall = utcNow;
  s.fake = true;
}

void Fake(const SYSTEMTIME& utcNow) {
  FileTimeValue v = 0;
  // An invalid date starts the faked clock at 1601-01-01, value 0. The lock is left to the other
  // overload.
  if (!FromSystemTime(utcNow, v)) v = 0;
  Fake(v);
}

void Advance(ULONGLONG milliseconds) {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // Real time can't be pushed, so the call has no effect unless the clock is faked.
  if (!s.fake) return;
  s.wall += milliseconds * kPerMs;
  s.mono += milliseconds * kPerMs;
}

// Moves the performance counter as well, since both read mono, and may move it backwards. Wall
// time stays as it is, and the call does nothing on the real clock.
void SetTickCount(ULONGLONG milliseconds) {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.fake) s.mono = milliseconds * kPerMs;
}

void Real() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.fake) return;
  // The monotonic counters never run backwards, even when the faked clock
  // ran ahead of the real one.
  ULONGLONG raw = RawMono();
  // With mono at 500, raw at 300 and no offset yet, the offset becomes 200 and the next reading is
  // at least 500. If the faked clock lagged behind, the counter jumps forward to real time
  // instead.
  if (s.mono > raw + s.monoOffset) s.monoOffset = s.mono - raw;
  s.fake = false;
}

bool IsFake() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.fake;
}

FileTimeValue Now() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.fake ? s.wall : RawWall();
}

void SetUtcOffset(LONG minutes) {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.fixedOffset = true;
  s.offsetMinutes = minutes;
}

void UseHostTimeZone() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.fixedOffset = false;
}

}  // namespace kv::clock

KVAPI void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (lpSystemTimeAsFileTime) Put(*lpSystemTimeAsFileTime, kv::clock::Now());
}

KVAPI void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (lpSystemTime) ToSystemTime(kv::clock::Now(), *lpSystemTime);
}

KVAPI void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  // Read once and used for both the offset and the sum, so the two can't fall on different sides
  // of a time zone change.
  FileTimeValue utc = kv::clock::Now();
  ToSystemTime(ULONGLONG(LONGLONG(utc) + LocalOffset(utc)), *lpSystemTime);
}

KVAPI BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  FileTimeValue v;
  // The null tests come first because FromSystemTime dereferences its argument; on failure the
  // output is left unwritten.
  if (!lpSystemTime || !lpFileTime || !FromSystemTime(*lpSystemTime, v)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Put(*lpFileTime, v);
  return TRUE;
}

KVAPI BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime || Get(*lpFileTime) > kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ToSystemTime(Get(*lpFileTime), *lpSystemTime);
  return TRUE;
}

KVAPI BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONGLONG utc = LONGLONG(Get(*lpFileTime) & kMaxFileTime);
  LONGLONG local = utc + LocalOffset(FileTimeValue(utc));
  // A time close to 1601 in a zone west of UTC would fall below zero, which FILETIME cannot
  // express; 0 with an offset of -60 minutes is refused.
  if (local < 0 || ULONGLONG(local) > kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Put(*lpLocalFileTime, FileTimeValue(local));
  return TRUE;
}

KVAPI BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  if (!lpLocalFileTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONGLONG local = LONGLONG(Get(*lpLocalFileTime) & kMaxFileTime);
  // The offset that applies at the UTC time the local time stands for.
  LONGLONG guess = local - LocalOffset(FileTimeValue(local));
  // The first lookup treats local time as if it were UTC and can land beyond a clock change. If +1
  // becomes +2 at 01:00 UTC, local 01:30 first gets +2 and the guess 23:30; looking up that guess
  // gives +1 and the right answer, 00:30. A negative guess is looked up as 0, because the argument
  // is unsigned.
  LONGLONG utc = local - LocalOffset(FileTimeValue(guess < 0 ? 0 : guess));
  if (utc < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Put(*lpFileTime, FileTimeValue(utc));
  return TRUE;
}

KVAPI LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  if (!lpFileTime1 || !lpFileTime2) return 0;
  FileTimeValue a = Get(*lpFileTime1), b = Get(*lpFileTime2);
  return a < b ? -1 : a > b ? 1 : 0;
}

KVAPI ULONGLONG WINAPI GetTickCount64(void) { return Mono() / kPerMs; }
// Keeps the low 32 bits, so it wraps to 0 after about 49.7 days; unsigned differences across the
// wrap remain correct.
KVAPI DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }

KVAPI BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!lpPerformanceCount) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  lpPerformanceCount->QuadPart = static_cast<LONGLONG>(Mono());
  return TRUE;
}

KVAPI BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  lpFrequency->QuadPart = static_cast<LONGLONG>(kPerSecond);
  return TRUE;
}

// On a faked clock it moves time on and returns at once. The lock's scope closes before the real
// wait, so a sleeping thread doesn't block other users of the clock.
KVAPI void WINAPI Sleep(DWORD dwMilliseconds) {
  {
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.fake) {
      s.wall += ULONGLONG(dwMilliseconds) * kPerMs;
      s.mono += ULONGLONG(dwMilliseconds) * kPerMs;
      return;
    }
  }
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  if (dwMilliseconds == INFINITE) {
    // A signal can cut one nanosleep short; the loop keeps the call from ever returning.
    for (;;) {
      timespec ts{3600, 0};
      nanosleep(&ts, nullptr);
    }
  }
  // An absolute deadline keeps the total wait the same when signals interrupt it, because each
  // restart waits for the same instant.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += dwMilliseconds / 1000;
  deadline.tv_nsec += long(dwMilliseconds % 1000) * 1000000L;
  // nanosleep wants fewer than 1e9 nanoseconds: 400,000,000 plus 750 ms makes 1,150,000,000, which
  // carries one second and leaves 150,000,000.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // The error is the return value, not errno; anything but EINTR ends the wait.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}
