// The common dialogs: the file-open dialog.
#pragma once

#include "platform/user/kvuser.h"
#include "platform/user/kvprsht.h"

typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);
// The caller owns the structure and every buffer in it. `lpstrFile` is both input and output, its
// first byte must be zero when no name is proposed, and `nMaxFile` counts the terminator.
typedef struct tagOFNA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  // Pairs of description and pattern, each zero-terminated, with one more zero to end the list.
  LPCSTR lpstrFilter;
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPSTR lpstrFile;
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCSTR lpTemplateName;
} OPENFILENAMEA, *LPOPENFILENAMEA;

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_SHOWHELP 0x00000010
#define OFN_ENABLEHOOK 0x00000020
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000
#define OFN_LONGNAMES 0x00200000

// FALSE covers both a cancelled dialog and a failure; CommDlgExtendedError returns 0 for the
// first.
KVAPI BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA lpofn);
KVAPI DWORD WINAPI CommDlgExtendedError(void);

// The ANSI forms under their plain names.
#define OPENFILENAME OPENFILENAMEA
#define GetOpenFileName GetOpenFileNameA
