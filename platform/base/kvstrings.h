// Code pages, string functions and formatted output.
//
// Code pages: 1252 (the ANSI code page, CP_ACP), 437 (the OEM code page,
// CP_OEMCP), 932, 936, 949, 950 and UTF-8. Tests may change the ANSI and OEM
// code pages (kvconvert.h).
//
// wsprintfA / wvsprintfA understand
//   %[-][0][#][width][.precision][h|l|I64]type
// with the types d i u x X c C s S p and '%%'. 'l' and 'h' do not change the
// width of integers: every integer is 32 bits (Windows' long), except with
// I64. %S, %ls and %lc take wide characters; %C takes a wide character and
// %hs, %hc narrow ones. '#' adds 0x / 0X to hexadecimal values. A null string
// prints "(null)". There is no '*' width and no floating point; an unknown
// type prints the character after '%'. Output stops at 1023 characters and
// the NUL (1024 bytes), as the callers' buffers expect. Wide text is
// converted to the ANSI code page. Letter case folds ASCII, Latin-1 and, for
// wide text, basic Greek, Cyrillic and full-width Latin; there is no best-fit
// mapping (an unmappable character becomes the default character '?').
#pragma once

#include <cstdarg>

#include "platform/base/kvbase.h"

#ifdef __cplusplus
#include <string_view>
#endif

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_MACCP 2u
#define CP_THREAD_ACP 3u
#define CP_SYMBOL 42u
#define CP_UTF7 65000u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_COMPOSITE 0x00000002u
#define MB_USEGLYPHCHARS 0x00000004u
#define MB_ERR_INVALID_CHARS 0x00000008u

#define WC_COMPOSITECHECK 0x00000200u
#define WC_DISCARDNS 0x00000010u
#define WC_SEPCHARS 0x00000020u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_NO_BEST_FIT_CHARS 0x00000400u
#define WC_ERR_INVALID_CHARS 0x00000080u

#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif

KVAPI UINT WINAPI GetACP(void);
KVAPI UINT WINAPI GetOEMCP(void);
KVAPI BOOL WINAPI IsDBCSLeadByte(BYTE TestChar);
KVAPI BOOL WINAPI IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);

KVAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                     LPWSTR lpWideCharStr, int cchWideChar);
KVAPI int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                     LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                     LPBOOL lpUsedDefaultChar);

KVAPI int WINAPI lstrlenA(LPCSTR lpString);
KVAPI int WINAPI lstrlenW(LPCWSTR lpString);
KVAPI LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
KVAPI LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2);
KVAPI LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);
KVAPI LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
KVAPI LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2);
KVAPI LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2);
// Comparisons give -1, 0 or 1. Letters compare without regard to case
// first; among strings that differ only in case, lower case sorts first.
// The case-insensitive forms fold ASCII letters.
KVAPI int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
KVAPI int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
KVAPI int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
KVAPI int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);

// A pointer whose high bits are zero carries one character in its low word
// and gets the converted character back, as on the original system.
KVAPI LPSTR WINAPI CharUpperA(LPSTR lpsz);
KVAPI LPSTR WINAPI CharLowerA(LPSTR lpsz);
KVAPI LPWSTR WINAPI CharUpperW(LPWSTR lpsz);
KVAPI LPWSTR WINAPI CharLowerW(LPWSTR lpsz);
KVAPI LPSTR WINAPI CharNextA(LPCSTR lpsz);
KVAPI LPSTR WINAPI CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent);

KVAPI int CDECL wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...);
KVAPI int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist);

#define lstrlen lstrlenA
#define lstrcpy lstrcpyA
#define lstrcpyn lstrcpynA
#define lstrcat lstrcatA
#define lstrcmp lstrcmpA
#define lstrcmpi lstrcmpiA
#define wsprintf wsprintfA
#define wvsprintf wvsprintfA
#define CharUpper CharUpperA
#define CharLower CharLowerA
#define CharNext CharNextA
#define CharPrev CharPrevA
