// The Paper page's own parts: its controls, the page record it works on,
// and the paper and source rules that its handlers share (papersource.cpp).
// Included only by the page's files.
#pragma once

#include <windows.h>

#include <algorithm>

#include "ui/pages/kvpages.h"
#include "ui/pages/kvpaper.h"
#include "ui/pages/kvpreview.h"
#include "ui/services/kvgeometry_internal.h"

namespace kvpaper {

using kv::ui::FindBin;
using kv::ui::MaskBits;


// Controls of the page.
enum : int {
  kPaperList = 2201,
  kSourceList = 2202,
  kPortrait = 2203,
  kLandscape = 2204,
  kRotate = 2205,
  kStandardArea = 2206,
  kMaximumArea = 2207,
  kCentre = 2208,
  kVersion = 2210,
  kPrinterPicture = 2211,
  kPaperCaption = 2212,
  kSourceCaption = 2213,
  kPreview = KV_PREVIEW_PAPER,
  kAreaGroup = 2216,
  kCollate = 2219,
  kReverse = 2220,
  kCopiesPicture = 2221,
  kCopies = 2222,
  kCopiesSpin = 2223,
  kRollGroup = 2224,
  kRollCut = 2225,
  kRollContinuous = 2226,
  kRollCutOption = 2227,
  kRollContinuousOption = 2228,
  kAutoRotate = 2229,
  kRollOption6 = 2230,
  kRollOption5 = 2231,
  kRollCaption = 2232,
  kEdges = 2233,
};

// Source flags as the page applies them.
constexpr DWORD kCollatePolicy = 0xF;
constexpr DWORD kReversePolicy = 0xF0;
constexpr DWORD kCentrePolicy = 0xF00;
constexpr DWORD kRollSource = 0x4000;
constexpr DWORD kWiderSource = 0x40000;
constexpr DWORD kEdgesSource = 0x400000;
constexpr DWORD kNoRotation = 0x800000;
constexpr DWORD kFixedArea = 0x20000;
constexpr DWORD kBindingSource = 0x200000;

// The roll-paper option bits of pdPaperOptions that a new source clears.
constexpr WORD kRollChoices = 0x380;

// One page with its record.
struct Page {
  HWND w;
  _CBSTRUC* cb;
  tagKVDEVMODE* dm;
  tagUIInstanceInfo* data;
  KVPAPERSTATE* state;

  bool Permitted() const { return KVHasPermission(cb) != FALSE; }
  HWND Item(int id) const { return GetDlgItem(w, id); }
  void Enable(int id, bool on) const {
    if (HWND c = Item(id)) EnableWindow(c, on ? TRUE : FALSE);
  }
  // Enabled only for a user who may change the settings.
  void Allow(int id, bool on = true) const { Enable(id, on && Permitted()); }
  void Show(int id, bool on) const {
    if (HWND c = Item(id)) ShowWindow(c, on ? SW_SHOW : SW_HIDE);
  }
  void ShowEnable(int id, bool on) const {
    Show(id, on);
    Enable(id, on);
  }
  void Check(int id, bool on) const {
    if (Item(id)) CheckDlgButton(w, id, on ? BST_CHECKED : BST_UNCHECKED);
  }
  bool Checked(int id) const { return IsDlgButtonChecked(w, id) == BST_CHECKED; }
  bool Duplex() const { return dm->dm.dmDuplex == DMDUP_VERTICAL || dm->dm.dmDuplex == DMDUP_HORIZONTAL; }
  const tagDATBIN* Source() const {
    return data->bins && dm->binIndex >= 0 && dm->binIndex < data->binCount ? &data->bins[dm->binIndex] : nullptr;
  }
  DWORD Flags() const { return Source() ? Source()->flags : 0; }
  // The index of the devmode's source id (the page index as a fallback).
  int SourceIndex() const {
    int i = -1;
    if (FindBin(data, dm->dm.dmDefaultSource, &i)) return i;
    return Source() ? dm->binIndex : -1;
  }
  // The user papers in use.
  int Users() const {
    return data->userPapers ? std::min<int>(data->userPaperCount, data->cfgHeader.userPaperSlots) : 0;
  }
  void Preview() const { NewPreview(w, dm, data, kPreview); }
  HMODULE Res() const { return data->resModule; }
};

inline bool PageOf(HWND w, Page* p) {
  _CBSTRUC* cb = KVPageRecord(w);
  tagUIPAGESTATE* state = KVPageState(cb);
  if (!cb || !cb->lpDevmode || !state) return false;
  *p = Page{w, cb, cb->lpDevmode, cb->lpInstance, &state->paper};
  return true;
}

// A size of a custom or user paper in its unit: 0.1 mm (bit 0) or 0.01 inch.
bool Metric(DWORD unit);
LONG TenthsMm(LONG v, DWORD unit);
// The public size fields: 0.1 mm when both fit, else zero without their bits.
void SetPublicSize(tagKVDEVMODE* dm, LONG width, LONG length);
// The document paper's printable areas.
void RefreshPrintables(tagKVDEVMODE* dm, tagUIInstanceInfo* data);
// The output paper follows the document paper unless one is chosen apart.
void FollowPaper(tagKVDEVMODE* dm);
// The document paper's entry of the paper list, found by its position.
void SelectPaper(const Page& p);
// The copies picture for the collation and the order.
void SetPaperCopyBmp(const Page& p);
// The orientation radios; the printable-area radios from the option bits.
void SetOrient(const Page& p, int orientation);
void SetPrnArea(const Page& p, WORD options);
// The printable-area group, or the roll-paper group for a roll source.
void ChangeBinOption(const Page& p);
// The captions of a roll source or another, and the option groups.
void SetRollCaptions(const Page& p);
// The item data of a combo box's selection; false without a selection.
bool SelectedData(HWND list, int* data);
// The policies of the current source; `chosen` 1 right after the user chose
// it (the policies that force a value without locking it apply only then).
void CheckBin(const Page& p, bool chosen);
// The checks of collation, reverse order, centring and rotation from the
// devmode, enabled as the source, duplex printing and the permission allow.
void SetCenterCheck(const Page& p);
// The paper list for the current source (papers it feeds either way).
void UpdatePaperSize(const Page& p);
// The source at pdSourceIndex: its options, captions, and a document paper
// that it can feed.
void SetBinInformation(const Page& p);
// At the start: an output paper that no table holds becomes the first paper
// the source feeds directly.
void SetExtPrintSize(const Page& p);
// The watermark follows a new paper or orientation when the model places
// it at once.
void PlaceWatermark(const Page& p);
// The source list (without the borderless twins) and the borderless check
// for the current source.
void SetSourceList(const Page& p);

}  // namespace kvpaper
