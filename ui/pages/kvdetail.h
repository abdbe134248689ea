// The Detail dialog's parts: the print-quality controls (detail.cpp) and
// the colour controls with the photo sample (detailcolor.cpp). Every handler
// works on the current settings of the sheet's instance record.
#pragma once

#include "ui/pages/kvbasic.h"

// Controls of template 2100.
enum : int {
  kDtSave = 2122,
  kDtHelp = 2140,
  kDtMedia = 2125,
  kDtResolution = 2128,
  kDtHalftone = 2134,
  kDtHalftonePicture = 2135,
  kDtQw = 2130,
  kDtFqw = 2178,
  kDtBidir = 2137,
  kDtMirror = 2139,
  kDtFd = 2154,
  kDtFdPicture = 2155,
  kDtCrit = 2186,
  kDtBlack = 2114,
  kDtColor = 2117,
  kDtColorPicture = 2116,
  kDtIcm = 2109,
  kDtColorControls = 2110,
  kDtQfx = 2111,
  kDtSrgb = 2112,
  kDtNoAdjust = 2113,
  kDtDocType = 2119,
  kDtGammaLabel = 2183,
  kDtGamma = 2184,
  kDtTone = 2102,
  kDtToneLabel = 2103,
  kDtLevel = 2104,
  kDtEffect = 2105,
  kDtLevelLeft = 2106,
  kDtLevelRight = 2107,
  kDtAdjustLabel = 2147,
  kDtQfxLabel = 2179,
  kDtNoise = 2180,
  kDtSample = 2181,
  kDtChannelLabel = 2060,
  kDtChannelSlider = 2070,
  kDtChannelEdit = 2080,
  kDtChannelSign = 2090,
};

// Colour-adjust modes of `ColorManagement` and the "no adjustment" document
// type of `ColorMatching`.
enum : WORD { kAdjControls = 0, kAdjIcm = 1, kAdjQfx = 2, kAdjSrgb = 3 };
constexpr WORD kDocNoAdjust = 3;

// AdjFlags bits.
constexpr WORD kAdjEnabled = 0x1, kAdjMinus = 0x2, kAdjRewriting = 0x4;
// AdjValue's transient mark of a typed minus sign with nothing behind it.
constexpr LONG kAdjMinusZero = -100;

struct KVDetail {
  HWND dialog;
  _CBSTRUC* cb;
  tagKVDEVMODE* dm;
  tagUIInstanceInfo* data;
  KVBASICSTATE* st;
};
// The parts of the dialog's record (false before WM_INITDIALOG).
bool KVDetailOf(HWND dialog, KVDetail* d);

// Print quality (detail.cpp).
void SetMediaType(const KVDetail& d);
void SetResData(const KVDetail& d);
void SetHTData(const KVDetail& d);
void CheckQW(const KVDetail& d);
void CheckHS(const KVDetail& d);
void CheckFD(const KVDetail& d);
void CheckCRIT(const KVDetail& d);

// Colour (detailcolor.cpp).
void SetColor(const KVDetail& d);
void FillInkOption(const KVDetail& d);
void EnableICM2dmFields(tagKVDEVMODE* devmode);
void DisableICM2dmFields(tagKVDEVMODE* devmode);
void SetColorAdjustMode(const KVDetail& d);
void SetColorAdjustControl(const KVDetail& d);
void EnableColBalance(const KVDetail& d);
void SetIntent(const KVDetail& d);
void SetGamma(const KVDetail& d);
void ShowGammaCombo(const KVDetail& d);
void SetQFXTone(const KVDetail& d);
void SetQFXEffect(const KVDetail& d);
void InitEffectLevel(const KVDetail& d);
void SetQFXControl(const KVDetail& d);
void InitColBalance(const KVDetail& d);
// The colour handlers of WM_COMMAND and WM_HSCROLL; TRUE when the control
// was one of theirs.
BOOL KVDetailColorCommand(const KVDetail& d, WPARAM wParam);
void ExtsetColAdjSlider(const KVDetail& d, LPARAM lParam);
void ExtsetEffectLevel(const KVDetail& d);
// Owner drawing of the sign buttons and the photo sample; TRUE when drawn.
BOOL KVDetailColorDraw(const KVDetail& d, const DRAWITEMSTRUCT* item);
