// Property sheet pages: the page records, their notifications and the
// functions that make pages for a sheet.
#pragma once

#include "platform/user/kvuser.h"

struct _PSP;
// A pointer to a type left incomplete here, so users of the header can pass a page around but not
// look inside it.
typedef struct _PSP* HPROPSHEETPAGE;

#define PSP_DEFAULT 0x00000000
#define PSP_DLGINDIRECT 0x00000001
#define PSP_USEHICON 0x00000002
#define PSP_USEICONID 0x00000004
#define PSP_USETITLE 0x00000008
#define PSP_RTLREADING 0x00000010
#define PSP_HASHELP 0x00000020
#define PSP_USEREFPARENT 0x00000040
#define PSP_USECALLBACK 0x00000080

#define PSPCB_RELEASE 1
#define PSPCB_CREATE 2

// Declared ahead because the callback types take pointers to the structures, which in turn contain
// the callbacks.
struct _PROPSHEETPAGEA;
struct _PROPSHEETPAGEW;
typedef UINT(CALLBACK* LPFNPSPCALLBACKA)(HWND, UINT, struct _PROPSHEETPAGEA*);
typedef UINT(CALLBACK* LPFNPSPCALLBACKW)(HWND, UINT, struct _PROPSHEETPAGEW*);

// `dwFlags` says which optional fields count: `pszTitle` needs PSP_USETITLE, `pfnCallback` needs
// PSP_USECALLBACK and `pcRefParent` needs PSP_USEREFPARENT. `dwSize` must be filled in by the
// caller.
typedef struct _PROPSHEETPAGEA {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  LPCSTR pszTemplate;
  HICON hIcon;
  LPCSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKA pfnCallback;
  UINT* pcRefParent;
} PROPSHEETPAGEA, *LPPROPSHEETPAGEA;
typedef const PROPSHEETPAGEA* LPCPROPSHEETPAGEA;

typedef struct _PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  LPCWSTR pszTemplate;
  HICON hIcon;
  LPCWSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKW pfnCallback;
  UINT* pcRefParent;
} PROPSHEETPAGEW, *LPPROPSHEETPAGEW;
typedef const PROPSHEETPAGEW* LPCPROPSHEETPAGEW;

typedef struct _PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
} PSHNOTIFY, *LPPSHNOTIFY;

#define PSN_FIRST (0U - 200U)
// The codes count down from PSN_FIRST and wrap as unsigned values, so PSN_APPLY is 0xFFFFFF36. The
// numbering has gaps, so do not derive one code from its neighbour.
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_HELP (PSN_FIRST - 5)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)

// A page gives these answers through DWLP_MSGRESULT and returns TRUE; DefDlgProcA then passes the
// stored value back to the sender.
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2

#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_UNCHANGED (WM_USER + 109)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)
// `s` is the sheet's window and `p` the page's. The message is sent, so the sheet has processed it
// when the macro returns.
#define PropSheet_Changed(s, p) SendMessageA(s, PSM_CHANGED, (WPARAM)(p), 0)
#define PropSheet_UnChanged(s, p) SendMessageA(s, PSM_UNCHANGED, (WPARAM)(p), 0)

// Functions

KVAPI HPROPSHEETPAGE WINAPI CreatePropertySheetPageA(LPCPROPSHEETPAGEA constPropSheetPagePointer);
KVAPI HPROPSHEETPAGE WINAPI CreatePropertySheetPageW(LPCPROPSHEETPAGEW constPropSheetPagePointer);
// For pages that were never handed to a sheet; a sheet destroys the pages it was given.
KVAPI BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE hPage);

// The ANSI forms under their plain names.
#define PROPSHEETPAGE PROPSHEETPAGEA
#define CreatePropertySheetPage CreatePropertySheetPageA
