// The Paper page and its dialogs: user-defined paper sizes, the output
// paper, and the booklet and duplex dialog that the Layout page opens. The
// page procedure itself is declared with the other pages in kvpages.h.
#pragma once

#include <windows.h>

#include "ui/pages/kvpages.h"

#define KV_TEMPLATE_OUTPAPER 2250

// ---------------------------------------------------------------------------
// Sources.

// The kind of a source id: 0 a normal source with a borderless twin, 1 the
// borderless twin of a normal source, 2 a source without twin (also every
// id the table does not know). `twin` gets the twin's id (itself for kind 2).
INT CheckBinTable(WORD sourceId, WORD* twin);
// The kind of the model's source for the four-edge box: that of
// CheckBinTable, except that a source whose twin the model lacks has no twin
// to switch to (kind 2, itself as twin), so the box is not offered for it.
INT KVEdgeKind(const tagUIInstanceInfo* data, WORD sourceId, WORD* twin);
// The index of a source id in the model's source table (0 when missing).
INT GetBinIndex(const tagUIInstanceInfo* data, WORD sourceId);
// The position of a source id in the Paper page's source list: the number
// of sources before it that are not borderless twins (0 when missing).
INT GetBinIndexSolo(const tagUIInstanceInfo* data, WORD sourceId);

// ---------------------------------------------------------------------------
// Rules the Paper page applies to the devmode.

// Pages per sheet follow the orientation: an upright page keeps its order
// across, a page across the sheet is ordered down.
void ModifyNUP(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
// Whether automatic rotation is in effect (pdExtFlags bit 2) for the output
// paper and the source's largest width (0.1 mm).
void CheckAutoRotate(tagKVDEVMODE* devmode, LONG maxWidth, tagUIInstanceInfo* data);
// The message box of a borderless choice: 1 the media forbids it, 2 the
// media, resolution and weaving forbid it, 3 the note on borderless paper.
void Triming4SideMessage(HWND page, INT kind, tagUIInstanceInfo* data, tagKVDEVMODE* devmode, INT sourceIndex);

// ---------------------------------------------------------------------------
// The user paper dialog (template 2550): -1 when the custom size was set or
// the dialog was cancelled, k when user paper k was chosen.

INT_PTR CALLBACK UserDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// "[" lower " ... " upper "]", each bound right-aligned in 8 places.
void MakeWidthLimitString(char* text, size_t size, LONG lower, LONG upper);
void MakeHeightLimitString(char* text, size_t size, LONG lower, LONG upper);
// 1 when user paper `paper` lies within the limits of source `sourceIndex`.
INT CheckUserPS_BIN(const tagUIInstanceInfo* data, INT sourceIndex, INT paper);

// Adds to the combo box `list` the model's papers and then the user's papers
// that the source mask `mask` lets through; each item's data is the paper's
// id (`byId`) or its index (a user paper's after the model's). The Paper
// page's list and the output paper dialog's are filled by it.
void KVAddPapers(HWND list, const tagUIInstanceInfo* data, WORD mask, bool byId);

// ---------------------------------------------------------------------------
// The output paper dialog (template 2250): 1 after OK (the document is
// fitted onto the chosen paper), 0 after Cancel.

INT_PTR CALLBACK PapSetProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// ---------------------------------------------------------------------------
// The booklet and duplex dialog (template 2960): 1 after OK, -1 after Cancel.

INT_PTR CALLBACK BookletUIDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The range of the binding margin for the side being edited
// (KVPAPERSTATE::BindingPosEdit) in the unit of KVPAPERSTATE::BindingUnits;
// 1 when the margin can be chosen, 0 when the printer's own margin on that
// side fixes it (both bounds are that margin then).
INT GetBLMarginMM(tagUIInstanceInfo* data, WORD* upper, WORD* lower, tagKVDEVMODE* devmode);
// The margin clamped to the range; on a window with the dialog's controls
// also the range text, the edit and its state. Callers outside the dialog
// set BindingPosEdit and BindingUnits from the devmode first.
WORD Set_BLMargin(HWND window, tagUIInstanceInfo* data, tagKVDEVMODE* devmode, WORD margin);
// "[" lower " ... " upper "]", each bound right-aligned in 4 places.
void MakeBLMarginLimitString(char* text, size_t size, LONG lower, LONG upper);
