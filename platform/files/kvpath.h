// The mapping of Windows paths onto the root folder of this installation.
//
// `C:\X\Y` is `$KV_ROOT/c/X/Y`. Both separators are accepted, names are
// matched case-insensitively against what exists, and `..` never climbs
// above the drive.
#pragma once

#include <string>

#include "platform/base/kvbase.h"

namespace kv {

// The root folder (absolute, no trailing slash). Taken from $KV_ROOT on first
// use, or /tmp/kvroot-<uid> when it is unset; the usual folders (Windows,
// System32, Temp, Program Files) are created in it.
KV_EXPORT std::string RootPath();

// Switches this process to another root (tests use a fresh one each), and
// resets the current directory to `C:\`.
KV_EXPORT void SetRoot(const std::string& nativeRoot);

// Maps a Windows path (absolute, drive-relative or relative to the current
// directory) to the native path. Components that exist are found whatever
// their case; the rest are kept as written.
KV_EXPORT std::string MapPath(const char* winPath);

// The Windows form (`C:\...`) of a native path inside the root, or an empty
// string when the path lies outside the root.
KV_EXPORT std::string UnmapPath(const std::string& nativePath);

// Normalises a Windows path to its absolute form with backslashes, an upper
// case drive letter and no `.` or `..` components.
KV_EXPORT std::string FullWindowsPath(const char* winPath);

// The process's current directory in Windows form, with no trailing
// backslash except for a drive root (`C:\`).
KV_EXPORT std::string CurrentDirectory();
KV_EXPORT void SetCurrentDirectoryPath(const std::string& fullWinPath);

// The temporary folder that GetTempPath reports to the calling thread: the
// root's `C:\Windows\Temp\` unless the thread was given a folder of its own
// (a Windows path; empty gives the root's back). The queue runner gives the
// spooler-side driver a folder per job, so that what a job leaves behind
// can be found and removed.
KV_EXPORT void SetThreadTempFolder(const std::string& winFolder);

// ASCII case-insensitive comparison, the way file and key names compare.
KV_EXPORT bool EqualsNoCase(const std::string& a, const std::string& b);

}  // namespace kv
