// The Layout page and its dialogs: pages per sheet and posters, the output
// size, duplex and booklet printing and the watermark; the poster and
// page-order dialogs and the poster picture of the page preview. The page
// procedure is declared with the other pages in kvpages.h, with the rule
// passes the Paper page runs too (CheckBin2, SetExtPrintSize2,
// SetWaterMarkPos); the watermark drawing of the preview in kvpreview.h.
#pragma once

#include <windows.h>

#include "ui/pages/kvpages.h"
#include "ui/pages/kvpreview.h"

#define KV_WATERMARK_LIST 2422
#define KV_POSTER_PREVIEW 2954

// The Layout page's and its dialogs' part of the sheet state (null for a
// record without an instance).
inline KVLAYOUTSTATE* KVLayoutState(const _CBSTRUC* cb) {
  tagUIPAGESTATE* s = KVPageState(cb);
  return s ? &s->layout : nullptr;
}

// ---------------------------------------------------------------------------
// Controls: the steps skip a control the window does not have.

inline void KVEnable(HWND w, int id, bool on) {
  if (HWND c = GetDlgItem(w, id)) EnableWindow(c, on ? TRUE : FALSE);
}
inline void KVShow(HWND w, int id, bool on) {
  if (HWND c = GetDlgItem(w, id)) ShowWindow(c, on ? SW_SHOW : SW_HIDE);
}
inline void KVCheck(HWND w, int id, bool on) {
  if (GetDlgItem(w, id)) CheckDlgButton(w, id, on ? BST_CHECKED : BST_UNCHECKED);
}
inline bool KVChecked(HWND w, int id) { return GetDlgItem(w, id) && IsDlgButtonChecked(w, id) == BST_CHECKED; }
inline void KVRadio(HWND w, int first, int last, int id) {
  if (GetDlgItem(w, id)) CheckRadioButton(w, first, last, id);
}

// Whether the document page stands upright on the output paper: portrait
// on a printable area at least as long as wide, or landscape on one wider
// than long.
BOOL KVPageUpright(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
// pdPaperPrintable and pdOutputPrintable of the document and output papers.
void KVRefreshPrintables(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);

// ---------------------------------------------------------------------------
// The page.

INT InitLayoutUIDlg(HWND page);
void SetNupControls(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void SetDuplexControls(HWND page, tagKVDEVMODE* devmode, HANDLE printer);
void PrintNormalLayout(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void PrintNupLayout(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void PrintPosterLayout(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void Layout_DisableAll(HWND page);
void Layout_DisableNUP(HWND page, const _CBSTRUC* cb);
void Layout_DisablePoster(HWND page, const _CBSTRUC* cb);
void LayoutPageDialog(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void LayoutBookletDialog(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void LayoutPosterDialog(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void DrawLayControl(HWND page, const DRAWITEMSTRUCT* item, tagKVDEVMODE* devmode);

// ---------------------------------------------------------------------------
// The output size.

void SetZoomControl(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void LayoutZoomOn(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void LayoutZoomFree(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void LayoutZoomOff(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void LayoutZoomCombo(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, WPARAM wParam);
void LayoutZoomEdit(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, WPARAM wParam);
// A step of the ratio's up-down control: SB_LINEUP or SB_LINEDOWN.
void LayoutZoomSpin(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, WPARAM wParam);
// The source mask of the document paper.
WORD GetPaperConform(const tagKVDEVMODE* devmode, const tagUIInstanceInfo* data);
void DrawPrnSize(HWND page, const DRAWITEMSTRUCT* item, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void LayoutMeasureItem(HWND page, MEASUREITEMSTRUCT* item);

// ---------------------------------------------------------------------------
// The watermark selection.

// Fills the watermark list from the file; 1, or 0 when it cannot be read
// (the list then holds only the entry for none).
INT DispLayWMData(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
// A new choice of the list.
void WaterMarkCheck(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, WPARAM wParam);
// The watermark library's settings dialog (control 2414) or add/delete
// dialog and its records stored; 1 when the dialog answered records.
INT WaterMarkDLL(HWND page, tagUIInstanceInfo* data, tagKVDEVMODE* devmode, int controlId);
// The header and data->watRecords (watTotalCount of them) into the file.
INT SaveWaterSet(tagKVDEVMODE* devmode, tagUIInstanceInfo* data, PTR_WMHEADER_99* header, HANDLE printer);
// The first mark at the default size, colour and density; with the bitmap
// also its thumbnail (1 when it was loaded).
INT SetDefaultWatMark(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, BOOL withBitmap);
// The current built-in mark's default colour (and a colour list 2823 of
// the window, when it has one).
void SetDefaultMarkColor(HWND window, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void DrawWaterMarkItem(const DRAWITEMSTRUCT* item, tagUIInstanceInfo* data);

// The preview's thumbnail of record `index` (LoadWatMarkWithDib), and its
// colouring for the preview.
INT SetWaterMarkDib(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, INT index);
void DensityControl(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);

// ---------------------------------------------------------------------------
// Posters.

// Tiles per side (2, 3, 4) and tile count (4, 9, 16) of a poster layout;
// 0 for any other layout.
INT GetPosterNumber(SHORT layoutMode);
INT GetPosterNumber_2(SHORT layoutMode);
// The sample image of the tile preview: 9174 on an upright page, else 9175.
INT CalcPosterBitmapID(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
// The printable-area insets of a tile in the tile preview (pixels).
RECT GetPosterPrintableAdjRect(HDC dc, const tagKVDEVMODE* devmode, const tagMyRect* tile);

INT_PTR CALLBACK PosterUIDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The tile preview into control 2954; the geometry is kept in `info`.
tagPREVIEWINFO* DrawPosterPrev2(HWND dialog, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, tagPREVIEWINFO* info);
void CalPosterPaperInfo(HWND dialog, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, tagPREVIEWINFO* info);
// The tile numbers' font (the caller deletes it).
HFONT SetPreviewFont(HDC dc, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);

// The poster picture of the page preview and its steps.
void CalPosterPrevPaperInfo(tagKVDEVMODE* devmode, tagPREVIEWINFO* info, tagUIInstanceInfo* data);
void CalPPosterPaperRect(tagPREVIEWINFO* info, int tilesPerSide);
void CalPPosterPageRect(tagPREVIEWINFO* info, int tilesPerSide);

// ---------------------------------------------------------------------------
// The page-order dialog.

INT_PTR CALLBACK PageUIDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void DrawPageControl(HWND dialog, const DRAWITEMSTRUCT* item, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
