// File times: FILETIME conversions, GetFileTime / SetFileTime and the
// MS-DOS date and time words.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/files/fileobject.h"

namespace kv {
namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so a leap day falls at the end of its year and January and February
  // count towards the year before.
  y -= m <= 2;
  // Eras are 400 years of 146097 days. Division truncates towards zero, so negative years are
  // shifted first to round down and keep yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before the month: 31 for April,
  // 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves day 0 to 1970-01-01: that date gives era 4 and doe 135080, and 584388 + 135080 -
  // 719468 is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters only on the era's final
  // day: doe 146096 gives 145999 / 365 = 399, where without it the result would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // Needs m within 1 to 12, since it indexes the table directly.
  return m == 2 && leap ? 29 : kDays[m - 1];
}

uint64_t Ticks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

struct timespec ToTimespec(const FILETIME* t) {
  struct timespec ts{};
  // Null and zero leave the time alone; all ones stops updates, which here
  // also means: leave it alone.
  if (!t || Ticks(*t) == 0 || Ticks(*t) == ~0ull) {
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  int64_t nanos = UnixNanosFromFileTime(*t);
  ts.tv_sec = nanos / 1000000000;
  ts.tv_nsec = nanos % 1000000000;
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder, which
  // futimens does not accept. For -100 ns, 0 s and -100 ns become -1 s and 999999900 ns.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    ts.tv_sec -= 1;
  }
  return ts;
}

int64_t Nanos(const struct statx_timestamp& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

FILETIME FileTimeFromUnixNanos(int64_t nanos) {
  int64_t ticks = nanos / 100;
  // -50 ns divides to tick 0 but belongs to tick -1.
  if (nanos % 100 < 0) --ticks;  // floor
  uint64_t value = ticks < -kEpochDelta ? 0 : static_cast<uint64_t>(ticks + kEpochDelta);
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

int64_t UnixNanosFromFileTime(const FILETIME& time) {
  // The product can exceed 64 bits, so it is formed in 128. Times too late for 64-bit nanoseconds,
  // from the year 2262 on, come back as INT64_MAX.
  __int128 nanos = (static_cast<__int128>(Ticks(time)) - kEpochDelta) * 100;
  if (nanos > INT64_MAX) return INT64_MAX;
  return static_cast<int64_t>(nanos);
}

}  // namespace kv

KVAPI BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                              LPFILETIME lpLastWriteTime) {
  std::shared_ptr<kv::FileObject> file = kv::LookupFile(hFile);
  if (!file) return FALSE;
  struct statx sx;
  // The empty path with AT_EMPTY_PATH queries the open descriptor itself, so a rename of the file
  // does not matter.
  if (::statx(file->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    SetLastError(kv::ErrnoToWin(errno));
    return FALSE;
  }
  int64_t write = kv::Nanos(sx.stx_mtime);
  // Not every file system records a birth time; the mask tells whether stx_btime was filled in. If
  // not, the write time stands in.
  int64_t created = (sx.stx_mask & STATX_BTIME) ? kv::Nanos(sx.stx_btime) : write;
  // A write time can be set back to before the file was made; the creation time then follows it.
  if (created > write) created = write;
  if (lpCreationTime) *lpCreationTime = kv::FileTimeFromUnixNanos(created);
  if (lpLastAccessTime) *lpLastAccessTime = kv::FileTimeFromUnixNanos(kv::Nanos(sx.stx_atime));
  if (lpLastWriteTime) *lpLastWriteTime = kv::FileTimeFromUnixNanos(write);
  return TRUE;
}

KVAPI BOOL WINAPI SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                              const FILETIME* lpLastWriteTime) {
  std::shared_ptr<kv::FileObject> file = kv::LookupFile(hFile);
  if (!file) return FALSE;
  // futimens goes by the file's owner and permissions, not by how the descriptor was opened, so
  // the handle's own rights have to be checked here.
  if (!(file->rights & kv::kRightWrite)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // futimens takes the access time first, then the modification time.
  struct timespec times[2] = {kv::ToTimespec(lpLastAccessTime), kv::ToTimespec(lpLastWriteTime)};
  if (::futimens(file->fd, times) != 0) {
    SetLastError(kv::ErrnoToWin(errno));
    return FALSE;
  }
  return TRUE;
}

// Seconds are stored halved, so 59 is kept as 29 and reads back as 58.
KVAPI BOOL WINAPI FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime) {
  if (!lpFileTime || !lpFatDate || !lpFatTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t seconds = static_cast<int64_t>(kv::Ticks(*lpFileTime) / 10000000u);  // since 1601
  int64_t days = seconds / 86400;
  int64_t secs = seconds % 86400;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  // Day counts from 1601 are rebased to 1970, which CivilFromDays expects, by adding -134774.
  kv::CivilFromDays(days + kv::DaysFromCivil(1601, 1, 1), &year, &month, &day);
  // The date word holds the years 1980 to 2107.
  if (year < 1980 || year > 2107) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpFatDate = static_cast<WORD>(((year - 1980) << 9) | (month << 5) | day);
  *lpFatTime = static_cast<WORD>(((secs / 3600) << 11) | (((secs / 60) % 60) << 5) | ((secs % 60) / 2));
  return TRUE;
}

KVAPI BOOL WINAPI DosDateTimeToFileTime(WORD wFatDate, WORD wFatTime, LPFILETIME lpFileTime) {
  int64_t year = 1980 + (wFatDate >> 9);
  unsigned month = (wFatDate >> 5) & 15, day = wFatDate & 31;
  unsigned hour = wFatTime >> 11, minute = (wFatTime >> 5) & 63, second = (wFatTime & 31) * 2;
  // The month is tested before DaysInMonth uses it as an index. The five-bit seconds field can
  // hold 30 and 31, meaning 60 and 62, which are refused.
  if (!lpFileTime || month < 1 || month > 12 || day < 1 || day > kv::DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // No time zone is applied. Date word 33 is 1980-01-01, day 3652, which gives 315532800 seconds
  // at midnight.
  int64_t unixSeconds = kv::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  *lpFileTime = kv::FileTimeFromUnixNanos(unixSeconds * 1000000000);
  return TRUE;
}
