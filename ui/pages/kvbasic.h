// The Basic page, its Detail dialog (print quality and colour), the photo
// sample of the Detail dialog and the ink meter: what their files share.
//
// The page's state is the current settings record (`curPreset` of the
// instance record, the pages' `Current`), either a copy of a preset of the
// model's table or, with preset number 1000, a custom combination built from
// one media/resolution record of the DAT file by CheckDetail.
#pragma once

#include <windows.h>

#include "ui/pages/kvpages.h"
#include "ui/pages/kvpreview.h"

// Controls of the Basic page (template 900).
enum : int {
  kBaDetail = 2001,
  kBaSlider = 2002,
  kBaPresetCombo = 2003,
  kBaMediaCombo = 2004,
  kBaModePicture = 2005,
  kBaMediaLabel = 2006,
  kBaInkLabel = 2007,
  kBaSliderLeft = 2008,
  kBaSliderRight = 2009,
  kBaFixedPicture = 2010,
  kBaModeLabel = 2011,
  kBaNoise = 2012,
  kBaVersion = 2013,
  kBaInkGroup = 2014,
  kBaPreviewCheck = 2015,
  kBaPreview = 2016,
  kBaColorLevelLabel = 2017,
  kBaBlackLevelLabel = 2018,
  kBaColorMeter = 2019,
  kBaBlackMeter = 2020,
  kBaBlackInkName = 2021,
  kBaColorInkName = 2022,
  kBaAutoRadio = 2030,
  kBaQfxRadio = 2031,
  kBaCustomRadio = 2032,
  kBaColorRadio = 2040,
  kBaBlackRadio = 2041,
  kBaLockOnly = 2047,
  kBaSolver = 2048,
};

// The modes of byte 322 (`presetGroup`): what the preset number says.
enum : LONG { kModeAuto = 1, kModeCustom = 2, kModeQfx = 3 };

// SearchPreset types.
enum : INT { kFindAny = 0, kFindAuto = 1, kFindCustom = 2, kFindUser = 3, kFindQfx = 4 };

// The slider protocol (WM_USER, the operation in wParam).
enum : WPARAM {
  kSlRange = 0,
  kSlStep = 1,
  kSlSetPos = 2,
  kSlGetPos = 3,
  kSlPage = 4,
  kSlTick = 5,
  kSlMoveEnd = 7,
};

// ---------------------------------------------------------------------------
// Model data of the current settings.

// Group counts and the first user slot (A, K, Q and B = A + K + Q).
struct KVGroups {
  INT a, k, q, b;
};
KVGroups KVGroupsOf(const tagUIInstanceInfo* data);
// The media/resolution record of an index, or null.
const tagDATMEDRES* KVMedRes(const tagUIInstanceInfo* data, INT index);
// The index record that governs the current settings (colour or black), or
// null.
const tagDATMEDRESIDX* KVGoverning(const tagUIInstanceInfo* data);
// A preset of the table, or null.
const PTR_PRESETSTRUCT* KVPreset(const tagUIInstanceInfo* data, INT number);
// Copies preset `number` of the table into the current settings (nothing
// for a number outside the table).
void KVTakePreset(tagUIInstanceInfo* data, INT number);
// The group of a preset number: 1, 2, 3, 4 for user presets, 0 for custom
// settings (1000) and numbers outside the table.
INT KVGroupOf(const tagUIInstanceInfo* data, INT number);

// Builds custom settings from media/resolution record `index` for ink
// `color` (strict: states that leave an option free decide it too).
void CheckDetail(tagKVDEVMODE* devmode, tagUIInstanceInfo* data, INT index, INT color, INT strict);
// The mirror rule of the governing record; with `control` 1 it also sets the
// Detail dialog's mirror check.
void CheckMirror(HWND window, tagUIInstanceInfo* data, INT control);

// The page state of the record's sheet and its Basic part.
inline KVBASICSTATE* KVBasicState(const _CBSTRUC* cb) {
  tagUIPAGESTATE* s = KVPageState(cb);
  return s ? &s->basic : nullptr;
}

// A string of the resource module into a combo box with its item data.
void KVComboAdd(HWND combo, HMODULE module, UINT string, LPARAM data);
// A text into a combo box with its item data; the index of the new item.
LRESULT KVComboAddText(HWND combo, const char* text, LPARAM data);
// Selects the item whose text equals `text`; FALSE when there is none.
BOOL KVComboSelectText(HWND combo, const char* text);
// The item data of the selection, -1 without one.
LONG_PTR KVComboData(HWND combo);
// Selects the item with this data; FALSE when there is none.
BOOL KVComboSelectData(HWND combo, LONG_PTR data);
// Whether a point of `window`'s client area lies on control `id` (screen
// rectangles, as the mouse messages give them).
BOOL KVPointOnControl(HWND window, int id, LPARAM lParam);
// Shows or hides and enables or disables a control of a dialog.
void KVShow(HWND dialog, int id, BOOL show);
void KVEnable(HWND dialog, int id, BOOL enable);
// A picture of the resource module centred in an owner-drawn button (when the
// whole item or its selection is drawn); a bitmap handle is deleted after.
void KVDrawCentred(const DRAWITEMSTRUCT* item, HBITMAP bitmap);

// ---------------------------------------------------------------------------
// The Basic page.

void InitBasicUIDlg(HWND page, tagKVDEVMODE* devmode);
void FreeBasicUIDlg(HWND page);
void BasicAutoRadio(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void BasicAutoSlider(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void BasicManualCombo(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, WPARAM wParam);
void BasicPaperCombo(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, WPARAM wParam);
void BasicColorRadio(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void SavePreviewFlag(HWND page, tagUIInstanceInfo* data, tagKVDEVMODE* devmode);

void SetModeRadio(HWND page, tagUIInstanceInfo* data, tagKVDEVMODE* devmode);
void CheckTrackbarData(HWND page, tagUIInstanceInfo* data);
void SetPaperKind(HWND page, tagUIInstanceInfo* data, tagKVDEVMODE* devmode);
void SetManualData(HWND page, tagUIInstanceInfo* data, tagKVDEVMODE* devmode, BOOL dropped);
void SetModeBitmap(HWND page, tagUIInstanceInfo* data);
void SetColorBitmap(HWND page, tagUIInstanceInfo* data);
void DrawBasicControl(HWND page, const DRAWITEMSTRUCT* item, tagKVDEVMODE* devmode);
void DrawManualPreset(HWND page, const DRAWITEMSTRUCT* item, tagKVDEVMODE* devmode);
void DrawModeControl(HWND page, tagKVDEVMODE* devmode, INT flag);

// ---------------------------------------------------------------------------
// The Detail dialog (template 2100) and its colour controls.

INT_PTR CALLBACK DetailDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// A bitmap of the resource module into *bitmap (an 8-bit picture through
// its own palette); 1 when the resource exists.
INT CreateDIBPalette(INT id, tagKVDEVMODE* devmode, HBITMAP* bitmap, HDC dc, tagUIInstanceInfo* data,
                     INT background);
// The document type that the governing record prefers.
void SetColorMatchingArgColor(tagUIInstanceInfo* data);

// ---------------------------------------------------------------------------
// The photo sample's engine: the print path's image enhancement run on a
// picture in memory, with a display palette for the result.

// Error codes (those of the image-enhancement engine).
enum : int {
  kQfxOk = 0,
  kQfxBadSourceFormat = 4,
  kQfxBadOutputFormat = 6,
  kQfxNoMemory = 7,
  kQfxNoEngine = 12,
  kQfxNullPointer = 13,
  kQfxFormatMismatch = 17,
};
struct tagCUIQfx;
struct _StrBitmapInfo;
struct _QfxInfo;
// `module` holds the grain maps (resource type 1001, ids 1 to 4).
int UICreate(const _StrBitmapInfo* source, const void* pixels, tagCUIQfx** engine, HMODULE module);
int UIProcQfx(tagCUIQfx* engine, const _QfxInfo* info, const _StrBitmapInfo* output, void* pixels,
              RGBQUAD* palette);
int UIDelete(tagCUIQfx* engine);
// The photo settings of a settings record as the print path hands them to
// the image enhancement.
void KVQfxInfoOf(const PTR_PRESETSTRUCT& settings, _QfxInfo* info);
