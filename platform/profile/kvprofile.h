// Profile (INI) strings.
//
// A file name without a folder (and a null name: WIN.INI) is in the Windows
// folder. Section and key names compare without regard to case; the first
// section of a name and its first key of a name count. Lines whose first
// non-blank character is ';' are comments; a line without '=' in a section
// is a key without a value. Values lose surrounding blanks and one pair of
// matching surrounding quotes. Every call reads the file afresh; writers
// replace the file as a whole (a new file renamed over the old one) under a
// lock, so readers never see half a file and concurrent writers lose nothing.
#pragma once

#include "platform/base/kvbase.h"

// lpAppName null: the section names; lpKeyName null: the key names of the
// section; each list is NUL-separated and ends in a double NUL. A value (or
// the default, without its trailing blanks) that does not fit is cut to
// nSize - 1 characters, a list to nSize - 2. Returns the characters copied,
// without the final NUL.
KVAPI DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                            LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
// The decimal number at the start of the value (negative numbers wrap), 0
// when the value does not start with one, nDefault when the key is missing
// or empty.
KVAPI UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);
// lpString null deletes the key; lpKeyName null deletes the section. All
// three null: nothing to flush, returns FALSE.
KVAPI BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                             LPCSTR lpFileName);

// The same on WIN.INI.
KVAPI DWORD WINAPI GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                                     DWORD nSize);
KVAPI UINT WINAPI GetProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault);
KVAPI BOOL WINAPI WriteProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString);
