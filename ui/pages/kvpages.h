// The property pages and dialogs of the printer-interface library: the page
// record that every page and dialog of a sheet shares, the state the pages
// keep per sheet, the page pattern (apply, reset, help, permission lock),
// tooltips, the presets and settings files and the page procedures.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <winspool.h>

#include <atomic>
#include <cstddef>

#include "ui/pages/state/basic.h"
#include "ui/pages/state/layout.h"
#include "ui/pages/state/paper.h"
#include "ui/pages/state/utility.h"
#include "ui/services/kvuisvc.h"

// ---------------------------------------------------------------------------
// The page record.

// One per document sheet, handed to its four pages as the lParam of their
// PROPSHEETPAGE and to every modal dialog opened from them; each keeps it in
// its DWLP_USER slot. The device sheet's version page gets a record of the
// same form in which only the printer handle is set.
struct _CBSTRUC {
  tagKVDEVMODE* lpDevmode;         // the working devmode that pages and dialogs edit
  tagKVDEVMODE* lpSheetDevmode;    // the sheet's devmode (in tagUIDATA): written only on apply
  tagUIInstanceInfo* lpInstance;   // this sheet's instance record
  tagUIDATA* lpUiData;             // callback, sheet handle, permission, page handles
  HMODULE hResModule;              // the user-interface resource module
  HANDLE hPrinter;                 // passed to every model-file and help lookup
  DWORD dwOne;                     // always 1
  tagKVDEVMODE* lpDetailBackup;    // while the Detail dialog is open: its copy of the working devmode
};
typedef _CBSTRUC tagUIPAGEPARAM;

// What the pages keep per sheet besides the model tables: one part per page
// (its own header under ui/pages/state/) and the parts they share.
struct tagUIPAGESTATE {
  BYTE ActivationFlag;             // cleared when the Basic, Paper or Layout page becomes active
  HWND NotifyWindow;
  char VersionText[256];           // the version line, built once per sheet
  KVBASICSTATE basic;              // Basic page, Detail dialog, presets
  KVPAPERSTATE paper;              // Paper page and its dialogs
  KVLAYOUTSTATE layout;            // Layout page and its dialogs
  KVUTILITYSTATE utility;          // Utility page and the environment dialog
};

// The instance record a sheet creates, zero-filled: the model data that the
// services read and the pages' state behind it.
struct tagUIInstanceSheet {
  tagUIInstanceInfo info;
  tagUIPAGESTATE page;
};

// The page state of the sheet a record belongs to (null for the version
// page's record, which has no instance).
inline tagUIPAGESTATE* KVPageState(const _CBSTRUC* cb) {
  return cb && cb->lpInstance ? &reinterpret_cast<tagUIInstanceSheet*>(cb->lpInstance)->page : nullptr;
}

// ---------------------------------------------------------------------------
// Templates, pages and their procedures.

#define KV_TEMPLATE_BASIC 900
#define KV_TEMPLATE_PAPER 901
#define KV_TEMPLATE_LAYOUT 902
#define KV_TEMPLATE_UTILITY 903
#define KV_TEMPLATE_VERSION 31108
#define KV_TEMPLATE_DETAIL 2100
#define KV_TEMPLATE_SAVE 2600
#define KV_TEMPLATE_PRINTERID 2350
#define KV_TEMPLATE_ENVIRONMENT 2500
#define KV_TEMPLATE_PAGEORDER 2450
#define KV_TEMPLATE_POSTER 2950
#define KV_TEMPLATE_BOOKLET 2960
#define KV_TEMPLATE_USERPAPER 2550
#define KV_ICON_BASIC 7200

// Index of each page in tagUIDATA's page handles.
#define KV_PAGE_BASIC 0
#define KV_PAGE_PAPER 1
#define KV_PAGE_LAYOUT 2
#define KV_PAGE_UTILITY 3

extern "C" {
INT_PTR CALLBACK BasicUIDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK PaperUIDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK LayoutUIDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK UtyUIDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK PropUIProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
}
INT_PTR CALLBACK SaveDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The version line into control `control`: when `text` is empty it is built
// from string 8064 of the resource module, a blank and the model's
// "DriverVersion" ("4.00" when missing), cut to the `size` bytes of the
// buffer.
void DrawVersionInfo(HWND window, HANDLE printer, char* text, size_t size, int control, HMODULE resModule);

// ---------------------------------------------------------------------------
// The page pattern.

// The record of a page at WM_INITDIALOG (lParam is its PROPSHEETPAGE) or of
// a modal dialog (lParam is the record), kept in DWLP_USER; KVPageRecord
// reads it back (null before WM_INITDIALOG).
_CBSTRUC* KVPageInit(HWND page, LPARAM lParam);
_CBSTRUC* KVDialogInit(HWND dialog, LPARAM lParam);
_CBSTRUC* KVPageRecord(HWND window);
// The record of a modal dialog that edits the sheet's working devmode, at
// every message: at WM_INITDIALOG the record in lParam is kept and, when it
// has a devmode and an instance, handed to `init`. Null at WM_INITDIALOG
// and whenever the dialog has no such record; the procedure then answers
// `message == WM_INITDIALOG`.
_CBSTRUC* KVDialogRecord(HWND dialog, UINT message, LPARAM lParam, void (*init)(HWND dialog, _CBSTRUC* cb));

// Whether the user may change the settings of the record's sheet.
BOOL KVHasPermission(const _CBSTRUC* cb);

// What a page is, for the handling that all pages share.
struct KVPAGEDESC {
  int pageIndex;             // KV_PAGE_*: its handle in tagUIDATA
  DWORD helpTopic;           // PSN_HELP topic
  const DWORD* helpTable;    // WM_HELP / WM_CONTEXTMENU table
  const WORD* lockList;      // controls disabled without the permission
  size_t lockCount;
};

// The end of PSN_APPLY after the page has written its controls into the
// working devmode: the working devmode into the sheet's, the result to the
// common property sheet library, PSNRET_NOERROR.
void KVPageApply(HWND page, _CBSTRUC* cb, int pageIndex);
// Disables the lock list when the user has no permission (at every paint).
void KVPageLock(HWND page, const _CBSTRUC* cb, const WORD* ids, size_t count);
// Handles what every page answers alike: WM_PAINT's permission lock (the
// page still paints), WM_HELP, WM_CONTEXTMENU, PSN_KILLACTIVE, PSN_HELP and
// PSN_RESET. Returns TRUE when the message is done.
BOOL KVPageCommon(HWND page, UINT message, WPARAM wParam, LPARAM lParam, const KVPAGEDESC& desc);

// Context help with the driver's help file (looked up for every request).
void KVContextHelp(HWND window, UINT message, LPARAM lParam, const _CBSTRUC* cb, const DWORD* table);
void KVHelpTopic(HWND window, const _CBSTRUC* cb, DWORD topic);

// A message box with a text and a caption of the resource module.
int KVMessage(HWND owner, const _CBSTRUC* cb, UINT textId, UINT captionId, UINT type);
// A string of the resource module (empty when missing).
void KVLoadString(HMODULE module, UINT id, char* out, int size);

// ---------------------------------------------------------------------------
// Text fitting.

// Shortens `text` in place (with "...") until it is narrower than the
// window's client area in `font`; 1 on success, 0 leaves it unchanged. The
// buffer must hold two characters more than the text.
INT GetClientFitText(HWND window, HFONT font, char* text);
// Cuts `text` to at most `max` bytes on a character boundary; 1.
INT CheckStringName(char* text, INT max);

// ---------------------------------------------------------------------------
// Owner-drawn lists and spin controls.

// The height of the window's font in its context: the item height of the
// owner-drawn lists.
INT GetTextHeight(HWND window);
// Draws an item of an owner-drawn combo or list box in the system colours:
// its text, clipped and opaque, at x = 2 x (dialog base unit / 4) and
// centred. KV_ITEM_SEPARATOR adds a dotted black line along its bottom row;
// KV_ITEM_GREY draws the text in light grey and a selected grey item not at
// all. Item -1 draws nothing.
#define KV_ITEM_SEPARATOR 0x1u
#define KV_ITEM_GREY 0x2u
void KVDrawListItem(const DRAWITEMSTRUCT* item, UINT flags);
// The text of an owner-drawn item (empty for item -1), at most size - 1 bytes.
void KVListItemText(const DRAWITEMSTRUCT* item, char* text, int size);
// An owner-drawn button's picture: bitmap `id` of the resource module,
// centred in the item with SRCCOPY when the whole item or its selection is
// drawn; a missing bitmap draws nothing.
void KVDrawItemBitmap(const DRAWITEMSTRUCT* item, HMODULE resModule, int id);
// Whether the item is drawn in the open list of a combo box (not in its
// selection field).
BOOL KVItemInDroppedList(const DRAWITEMSTRUCT* item);
// A click on an up-down control arrives as UDN_DELTAPOS: `*code` becomes
// SB_LINEUP (up) or SB_LINEDOWN (down), the control is told to keep its own
// position, and the dialog handles the step as a WM_VSCROLL of that code.
// FALSE for every other notification.
BOOL KVSpinNotify(HWND dialog, LPARAM lParam, int* code);

// ---------------------------------------------------------------------------
// Context-help tables: pairs {control, topic} ended by {0, 0}; the first
// pair is the template and the dialog's own topic.

#define KV_NO_TOPIC 0xFFFFFFFFu
extern const DWORD BasicDlgHelpIDs[];
extern const DWORD UtyDlgHelpIDs[];
extern const DWORD aPaperDlgHelpIDs[];
extern const DWORD aLayDlgHelpIDs[];
extern const DWORD DetailDlgHelpIDs[];
extern const DWORD UserPapSetDlgHelpIDs[];
extern const DWORD aPageDlgHelpIDs[];
extern const DWORD JNLDlgHelpIDs[];
extern const DWORD PosDlgHelpIDs[];
extern const DWORD PrninfDlgHelpIDs[];
extern const DWORD aDuplexDlgHelpIDx[];
// The topic of a control in a table (KV_NO_TOPIC when it is not there).
DWORD KVHelpTopicOf(const DWORD* table, DWORD control);

// ---------------------------------------------------------------------------
// Tooltips: one slot per thread (16 in the process), one triple per dialog
// kind in each slot.

enum KVTTKIND {
  KV_TT_PAPER,
  KV_TT_BASIC,
  KV_TT_DETAIL,
  KV_TT_UTILITY,
  KV_TT_SAVE,
  KV_TT_USERPAPER,
  KV_TT_LAYOUT,
  KV_TT_ENVIRONMENT,
  KV_TT_PAGEORDER,
  KV_TT_POSTER,
  KV_TT_BOOKLET,
  KV_TT_KINDS
};
#define KV_TT_SLOTS 16
#define KV_TT_TEXT 512

struct tagTTTRIPLE {
  HWND hDialog;
  HWND hTooltip;
  HHOOK hHook;
};
struct tagTTInstanceInfo {
  std::atomic<DWORD> threadId;         // 0: free (claimed and released atomically)
  tagTTTRIPLE kinds[KV_TT_KINDS];
  // The text answered last on this thread: the tooltip copies it at once.
  union {
    WCHAR wide[KV_TT_TEXT];
    char ansi[KV_TT_TEXT];
  } text;
};
extern tagTTInstanceInfo TTHelp[KV_TT_SLOTS];

// The calling thread's slot, claimed when it has none; -1 when all 16
// belong to other threads.
INT GetTTInstanceIndex();
// The calling thread's slot or -1; never claims.
INT CheckTTInstanceIndex();
// Releases the calling thread's slot and the hooks of the four pages.
void SetTTInstanceIndex();

// A control's tooltip string; KV_TIP_KEEP leaves the text as it is.
struct KVTIPENTRY {
  WORD control;
  WORD text;
};
#define KV_TIP_KEEP 0xFFFFu

// The machinery behind each dialog kind's functions below.
BOOL KVTTCreate(HWND dialog, int kind, WNDENUMPROC registration, HOOKPROC relay);
BOOL KVTTRegister(HWND child, int kind, BOOL toolStatics);
LRESULT KVTTRelay(int kind, int code, WPARAM wParam, LPARAM lParam);
// Answers the kind's text request (wide for the pages, ANSI for the
// dialogs) from the map; other notifications are left alone. TRUE when it
// answered.
BOOL KVTTAnswer(NMHDR* header, HMODULE resModule, int kind, const KVTIPENTRY* map, size_t count);
// A modal dialog's own hook, removed when it closes (the slot stays).
void KVTTRemoveHook(int kind);
// The tooltip window of a kind on the calling thread (null without one).
HWND KVTTWindow(int kind);

// Creation, registration and relay of each dialog kind.
#define KV_TOOLTIP_DECL(create, reg, relay) \
  BOOL create(HWND dialog);                 \
  BOOL CALLBACK reg(HWND child, LPARAM lParam); \
  LRESULT CALLBACK relay(int code, WPARAM wParam, LPARAM lParam);
KV_TOOLTIP_DECL(BaDoCreateDialogTooltip, BaTTCtrlProc, BaTTGetMsgProc)
KV_TOOLTIP_DECL(PapDoCreateDialogTooltip, PapTTCtrlProc, PapTTGetMsgProc)
KV_TOOLTIP_DECL(LayDoCreateDialogTooltip, LayoutTTCtrlProc, LayoutTTGetMsgProc)
KV_TOOLTIP_DECL(UtyDoCreateDialogTooltip, UtyTTCtrlProc, UtyTTGetMsgProc)
KV_TOOLTIP_DECL(DetDoCreateDialogTooltip, DetTTCtrlProc, DetTTGetMsgProc)
KV_TOOLTIP_DECL(UserDoCreateDialogTooltip, UserTTCtrlProc, UserTTGetMsgProc)
KV_TOOLTIP_DECL(PapusrDoCreateDialogTooltip, PapusrTTCtrlProc, PapusrTTGetMsgProc)
KV_TOOLTIP_DECL(JnlDoCreateDialogTooltip, JnlTTCtrlProc, JnlTTGetMsgProc)
KV_TOOLTIP_DECL(PageDoCreateDialogTooltip, PageTTCtrlProc, PageTTGetMsgProc)
KV_TOOLTIP_DECL(PosterDoCreateDialogTooltip, PostTTCtrlProc, PostTTGetMsgProc)
KV_TOOLTIP_DECL(DuplexDoCreateDialogTooltip, DuplexTTCtrlProc, DuplexTTGetMsgProc)
#undef KV_TOOLTIP_DECL

// ---------------------------------------------------------------------------
// Rule passes of the Layout page that the Paper page runs after a change of
// paper or source (on a window without the Layout page's controls only the
// devmode changes).

// The source's restrictions on watermark, output size, layout and duplex.
void CheckBin2(HWND window, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
// Refills the output-paper list and keeps the output paper one the source
// feeds.
void SetExtPrintSize2(HWND window, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
// Places the current watermark on the output paper (pdWatermarkRect and its
// record); 1, or 0 when the watermark file cannot be opened.
INT SetWaterMarkPos(HANDLE printer, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);

// ---------------------------------------------------------------------------
// Presets and settings files.

// Loads the DAT, CFG and UCF files of the record in the window's DWLP_USER
// into its instance record (existing tables are reused): 1 when the UCF file
// did not exist (its slots were initialised), 0 otherwise, -1 when the model
// data could not be loaded (the message has been shown; counts stay 0).
INT LoadCfgDat(HWND page);
void FreeCfgDat(tagUIInstanceInfo* data);
// A preset number (type 3: the slot) or -1; a key of -1 matches all; for
// type 3 `kind` is the address of a name.
INT SearchPreset(tagUIInstanceInfo* data, INT start, INT type, INT color, INT media, INT_PTR kind, INT slider);
// A media/resolution record index or -1.
INT SearchMedRes(tagUIInstanceInfo* data, INT start, INT color, INT media, INT resolution, INT fd, INT flags);
void GetDevmodePreset(const tagKVDEVMODE* devmode, PTR_PRESETSTRUCT* record);
void SetDevmodePreset(tagKVDEVMODE* devmode, const PTR_PRESETSTRUCT* record);
// Writes the user presets and user papers to the printer's UCF file.
void WriteUcfFile(tagKVDEVMODE* devmode, tagUIInstanceInfo* data, HANDLE printer);

// The first user preset slot (A + K + Q).
inline INT KVFirstUserSlot(const tagUIInstanceInfo* data) {
  return data->groupCount[0] + data->groupCount[1] + data->groupCount[2];
}
