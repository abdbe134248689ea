// Folders that the driver keeps in registry values which every user may
// write (the per-driver key of the printer-interface library), and the
// checks that code running with more rights than the user (the spooler's
// side, the printer events) makes before it uses such a value.
#pragma once

#include <windows.h>

// The Program Files folder: the value "ProgramFilesDir" of HKLM
// "Software\Microsoft\Windows\CurrentVersion" (at most 256 bytes), or, when
// the key opens but the value cannot be read, the Windows folder's drive, a
// backslash and "Program Files". 0 and `path` unchanged when the key does
// not open. `path` holds MAX_PATH characters.
INT KVReadProgramFilesPath(LPSTR path);

// The driver files folder of a driver: the Program Files folder (or
// "C:\Program Files" when it cannot be read), "KAVRO" and the driver name,
// without a trailing backslash, into MAX_PATH characters; 0 when it does not
// fit or the name is no plain folder name.
INT KVDriverFilesFolder(LPCSTR driverName, LPSTR folder);

// Whether a folder path from such a value may be used: an absolute path
// with a drive, without "." or ".." parts, that names an existing folder,
// and, when `within` is given, that folder itself or one inside it (names
// compared without regard to case). A trailing separator is allowed.
BOOL KVTrustedFolder(LPCSTR path, LPCSTR within);
