// Test controls of the clock, the locale and the reported version: a faked
// clock that tests move by hand, the user and system languages, the
// measurement system, the version that GetVersion reports.
//
// System code does not include this header: it is for tests, host
// programs, stand-ins and the platform itself.
#pragma once

#include <string>

#include "platform/base/kvtime.h"

namespace kv {

namespace clock {

// 100-nanosecond intervals since 1601-01-01 UTC (the FILETIME scale).
typedef ULONGLONG FileTimeValue;

// Stops the clock at the given UTC time. The tick count and the performance
// counter stop too; they keep counting from where they were.
KV_EXPORT void Fake(FileTimeValue utcNow);
KV_EXPORT void Fake(const SYSTEMTIME& utcNow);
// Moves a faked clock forward (wall time, tick count and performance
// counter alike). Does nothing to the real clock.
KV_EXPORT void Advance(ULONGLONG milliseconds);
// Sets the tick count of a faked clock (for tests of its wrap-around).
KV_EXPORT void SetTickCount(ULONGLONG milliseconds);
// Back to the real clock.
KV_EXPORT void Real();
KV_EXPORT bool IsFake();
KV_EXPORT FileTimeValue Now();

// Fixes local time at UTC plus the given minutes (east positive); the host's
// time zone applies again after UseHostTimeZone.
KV_EXPORT void SetUtcOffset(LONG minutes);
KV_EXPORT void UseHostTimeZone();

}  // namespace clock

namespace locale {

KV_EXPORT void SetUserLangID(LANGID lang);
KV_EXPORT void SetSystemLangID(LANGID lang);
// LOCALE_IMEASURE of the user default: 0 metric, 1 US. -1 goes back to the
// language's own system.
KV_EXPORT void SetMeasure(int measure);
// Back to English (United States), the language's measurement system.
KV_EXPORT void Reset();

}  // namespace locale

namespace version {

// What GetVersion and GetVersionEx report.
KV_EXPORT void Set(DWORD major, DWORD minor, DWORD build, DWORD platform = VER_PLATFORM_WIN32_NT,
                   const std::string& servicePack = std::string());
// Back to Windows NT 5.0, build 2195, no service pack.
KV_EXPORT void Reset();

}  // namespace version

}  // namespace kv
