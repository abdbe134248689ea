// The Paper page (template 901): paper size and source, borderless
// printing, orientation, rotation, printable area or the roll-paper
// options, centring, copies, collation and reverse order. What may be chosen
// comes from the model's tables: after every change of paper or source a
// consistency pass repairs the other fields, and the page preview shows the
// result.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ui/pages/kvpages.h"
#include "ui/pages/kvpaper.h"
#include "ui/pages/kvpreview.h"
#include "ui/services/kvgeometry_internal.h"

using kv::ui::FindBin;
using kv::ui::MaskBits;

namespace {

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

const WORD kLockList[] = {kPaperList, kSourceList, kPortrait,     kLandscape,  kRotate,     kCentre,
                          kPrinterPicture, kPaperCaption, kSourceCaption, kPreview, 2215, kAreaGroup,
                          2217,         2218,        kCopies,       kCopiesSpin, kEdges,      kStandardArea,
                          kMaximumArea, kCollate,    kReverse,      kRollGroup,  kRollCut,    kRollContinuous,
                          kRollCutOption, kRollContinuousOption, kAutoRotate, kRollOption6, kRollOption5};

const KVPAGEDESC kDesc{KV_PAGE_PAPER, 512, aPaperDlgHelpIDs, kLockList, sizeof kLockList / sizeof kLockList[0]};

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
  void Preview() const { NewPreview(w, dm, data, kPreview); }
  HMODULE Res() const { return data->resModule; }
};

bool PageOf(HWND w, Page* p) {
  _CBSTRUC* cb = KVPageRecord(w);
  tagUIPAGESTATE* state = KVPageState(cb);
  if (!cb || !cb->lpDevmode || !state) return false;
  *p = Page{w, cb, cb->lpDevmode, cb->lpInstance, &state->paper};
  return true;
}

// A size of a custom or user paper in its unit: 0.1 mm (bit 0) or 0.01 inch.
bool Metric(DWORD unit) { return (unit & 1) != 0; }
LONG TenthsMm(LONG v, DWORD unit) {
  return Metric(unit) ? v : static_cast<LONG>((static_cast<int64_t>(v) * 254 + 50) / 100);
}

// The public size fields: 0.1 mm when both fit, else zero without their bits.
void SetPublicSize(tagKVDEVMODE* dm, LONG width, LONG length) {
  if (width <= 0x7FFF && length <= 0x7FFF && width >= 0 && length >= 0) {
    dm->dm.dmPaperWidth = static_cast<SHORT>(width);
    dm->dm.dmPaperLength = static_cast<SHORT>(length);
    dm->dm.dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
  } else {
    dm->dm.dmPaperWidth = 0;
    dm->dm.dmPaperLength = 0;
    dm->dm.dmFields &= ~static_cast<DWORD>(DM_PAPERWIDTH | DM_PAPERLENGTH);
  }
}

// The document paper's printable areas.
void RefreshPrintables(tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  POINT doc = PrnPrintable(KVPublic(dm), data, dm->dm.dmPaperSize, 0);
  POINT out = PrnPrintable(KVPublic(dm), data, static_cast<SHORT>(dm->outputPaper), 1);
  dm->docPrintWidth = doc.x;
  dm->docPrintLength = doc.y;
  dm->outputPrintWidth = out.x;
  dm->outputPrintLength = out.y;
}

// The output paper follows the document paper unless one is chosen apart.
void FollowPaper(tagKVDEVMODE* dm) {
  if (!(dm->outputFlags & 0x1)) dm->outputPaper = static_cast<WORD>(dm->dm.dmPaperSize);
}

// The list item whose data is `data` (CB_ERR when none has it).
int ItemOfData(HWND list, LRESULT data) {
  const int n = static_cast<int>(SendMessageA(list, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i)
    if (SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == data) return i;
  return CB_ERR;
}

void AddItem(HWND list, const char* text, LPARAM data) {
  const LRESULT i = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  if (i >= 0) SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(i), data);
}

// The paper list: the model's papers and then the user's papers that the
// mask lets through; the document paper is found among them on the way.
void FillPapers(const Page& p, WORD mask) {
  HWND list = p.Item(kPaperList);
  SendMessageA(list, CB_RESETCONTENT, 0, 0);
  const tagUIInstanceInfo* data = p.data;
  for (int j = 0; j < data->paperCount; ++j) {
    if (!(data->papers[j].sourceMask & mask)) continue;
    if (data->papers[j].id == static_cast<WORD>(p.dm->dm.dmPaperSize)) p.dm->paperIndex = j;
    char name[256];
    KVLoadString(data->resModule, data->papers[j].id, name, sizeof name);
    AddItem(list, name, j);
  }
  for (int k = 0; data->userPapers && k < data->userPaperCount && k < data->cfgHeader.userPaperSlots; ++k) {
    const PTR_USERPAPERSTRUCT& u = data->userPapers[k];
    if (!(u.paper.sourceMask & mask)) continue;
    if (u.paper.id == static_cast<WORD>(p.dm->dm.dmPaperSize)) p.dm->paperIndex = data->paperCount + k;
    char name[sizeof u.name + 1];
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof u.name), u.name);
    AddItem(list, name, data->paperCount + k);
  }
}

void SelectPaper(const Page& p) {
  HWND list = p.Item(kPaperList);
  SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(ItemOfData(list, p.dm->paperIndex)), 0);
}

void SetPaperCopyBmp(const Page& p) {
  const bool collate = p.dm->dm.dmCollate == DMCOLLATE_TRUE, reverse = p.dm->sourceOption != 0;
  p.state->CopiesPictureId = collate ? (reverse ? 7502 : 7503) : (reverse ? 7500 : 7501);
  if (HWND c = p.Item(kCopiesPicture)) InvalidateRect(c, nullptr, TRUE);
}

void SetOrient(const Page& p, int orientation) {
  CheckRadioButton(p.w, kPortrait, kLandscape, orientation == DMORIENT_PORTRAIT ? kPortrait : kLandscape);
}

void SetPrnArea(const Page& p, WORD options) {
  CheckRadioButton(p.w, kStandardArea, kMaximumArea, (options & 0x10) ? kMaximumArea : kStandardArea);
}

// The printable-area group, or the roll-paper group for a roll source.
void ChangeBinOption(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  const bool roll = (dm->sourceFlags & 0x1) != 0;
  for (int id : {kAreaGroup, kStandardArea, kMaximumArea, kCentre}) p.ShowEnable(id, !roll);
  if (!roll) {
    for (int id : {kRollGroup, kRollCut, kRollContinuous, kRollCutOption, kRollContinuousOption}) p.ShowEnable(id, false);
    return;
  }
  for (int id : {kRollGroup, kRollCut, kRollContinuous}) p.ShowEnable(id, true);
  p.Show(kRollCutOption, true);
  p.Show(kRollContinuousOption, true);
  if (dm->sourceFlags & 0x80) {
    CheckRadioButton(p.w, kRollCut, kRollContinuous, kRollCut);
    p.Enable(kRollCutOption, true);
    p.Check(kRollCutOption, (dm->sourceFlags & 0x200) != 0);
    p.Enable(kRollContinuousOption, false);
    dm->sourceFlags = static_cast<WORD>(dm->sourceFlags & ~0x100u);
    p.Check(kRollContinuousOption, false);
  } else {
    CheckRadioButton(p.w, kRollCut, kRollContinuous, kRollContinuous);
    p.Enable(kRollCutOption, false);
    dm->sourceFlags = static_cast<WORD>(dm->sourceFlags & ~0x200u);
    p.Check(kRollCutOption, false);
    p.Enable(kRollContinuousOption, true);
    p.Check(kRollContinuousOption, (dm->sourceFlags & 0x100) != 0);
  }
}

// The check of collation or reverse order and its enabling: never while
// duplex printing, which owns them, is on.
void AllowCopiesCheck(const Page& p, int id, bool on) { p.Allow(id, on && !p.Duplex()); }

// The policies of the current source; `chosen` 1 right after the user chose
// it (the policies that force a value without locking it apply only then).
void CheckBin(const Page& p, bool chosen) {
  tagKVDEVMODE* dm = p.dm;
  const DWORD f = p.Flags();
  DWORD collate = f & kCollatePolicy, reverse = f & kReversePolicy, centre = f & kCentrePolicy;
  if (!chosen) {
    if (collate == 1 || collate == 2) collate = 0;
    if (reverse == 16 || reverse == 32) reverse = 0;
    if (centre == 256 || centre == 512) centre = 0;
  }
  switch (collate) {
    case 1: dm->dm.dmCollate = DMCOLLATE_TRUE; p.Check(kCollate, true); AllowCopiesCheck(p, kCollate, true); SetPaperCopyBmp(p); break;
    case 2:
      if (dm->dm.dmDuplex == DMDUP_SIMPLEX) {
        dm->dm.dmCollate = DMCOLLATE_FALSE;
        p.Check(kCollate, false);
        AllowCopiesCheck(p, kCollate, true);
        SetPaperCopyBmp(p);
      }
      break;
    case 3: dm->dm.dmCollate = DMCOLLATE_TRUE; p.Check(kCollate, true); p.Enable(kCollate, false); SetPaperCopyBmp(p); break;
    case 4: dm->dm.dmCollate = DMCOLLATE_FALSE; p.Check(kCollate, false); p.Enable(kCollate, false); SetPaperCopyBmp(p); break;
    default: AllowCopiesCheck(p, kCollate, true); break;
  }
  switch (reverse) {
    case 16: dm->sourceOption = 1; p.Check(kReverse, true); AllowCopiesCheck(p, kReverse, true); SetPaperCopyBmp(p); break;
    case 32:
      if (dm->dm.dmDuplex == DMDUP_SIMPLEX) {
        dm->sourceOption = 0;
        p.Check(kReverse, false);
        AllowCopiesCheck(p, kReverse, true);
        SetPaperCopyBmp(p);
      }
      break;
    case 48: dm->sourceOption = 1; p.Check(kReverse, true); p.Enable(kReverse, false); SetPaperCopyBmp(p); break;
    case 64: dm->sourceOption = 0; p.Check(kReverse, false); p.Enable(kReverse, false); SetPaperCopyBmp(p); break;
    default: AllowCopiesCheck(p, kReverse, true); break;
  }
  if (f & (kRollSource | kNoRotation)) {
    dm->rotate180 = 0;
    p.Check(kRotate, false);
    p.Enable(kRotate, false);
  } else if (dm->dm.dmDuplex == DMDUP_SIMPLEX) {
    p.Allow(kRotate);
  }
  if (centre) {
    dm->marginMode = (centre == 256 || centre == 768) ? 2 : 1;
    p.Check(kCentre, dm->marginMode == 2);
    SetPrnArea(p, dm->sourceFlags);
    p.Preview();
  }
  if (centre == 768 || centre == 1024) {
    p.Enable(kCentre, false);
  } else {
    p.Allow(kCentre);
    p.Allow(kAreaGroup);
  }
  if (f & kFixedArea) {
    dm->sourceFlags = static_cast<WORD>(dm->sourceFlags & ~0x10u);
    CheckRadioButton(p.w, kStandardArea, kMaximumArea, kStandardArea);
    p.Enable(kStandardArea, false);
    p.Enable(kMaximumArea, false);
    if (centre == 768 || centre == 1024) p.Enable(kAreaGroup, false);
  } else {
    p.Allow(kStandardArea);
    p.Allow(kMaximumArea);
    p.Allow(kAreaGroup);
  }
  if (f & KVBIN_NO_LAYOUT) dm->layoutMode = 1;
  if (f & KVBIN_NO_OUTPUT_PAPER) {
    // The document is printed on its own paper again.
    dm->outputFlags = 0;
    dm->outputPaper = static_cast<WORD>(dm->dm.dmPaperSize);
    dm->zoomPercent = 100;
  }
  if (f & KVBIN_NO_WATERMARK) dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~1u);
}

// The checks of collation, reverse order, centring and rotation from the
// devmode, enabled as the source, duplex printing and the permission allow.
void SetCenterCheck(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  const DWORD f = p.Flags();
  p.Check(kCollate, dm->dm.dmCollate == DMCOLLATE_TRUE);
  const DWORD collate = f & kCollatePolicy, reverse = f & kReversePolicy, centre = f & kCentrePolicy;
  p.Allow(kCollate, collate != 3 && collate != 4);
  p.Check(kReverse, dm->sourceOption != 0);
  p.Allow(kReverse, reverse != 48 && reverse != 64);
  if (p.Duplex()) {
    p.Enable(kCollate, false);
    p.Enable(kReverse, false);
  }
  p.Check(kCentre, dm->marginMode == 2);
  p.Allow(kCentre, centre != 768 && centre != 1024 && !(dm->sourceFlags & 0x1));
  p.Check(kRotate, dm->rotate180 != 0);
  p.Allow(kRotate, !p.Duplex() && !(f & (kRollSource | kNoRotation)));
}

// The paper list for the current source (papers it feeds either way).
void UpdatePaperSize(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  const WORD mask = MaskBits(3, p.SourceIndex());
  if (dm->paperIndex >= p.data->paperCount && p.data->userPaperCount == 0) {
    dm->dm.dmPaperSize = KV_PAPER_CUSTOM;
    FollowPaper(dm);
  }
  FillPapers(p, mask);
  SelectPaper(p);
}

// The source at pdSourceIndex: its options, captions, and a document paper
// that it can feed.
void SetBinInformation(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  tagUIInstanceInfo* data = p.data;
  const tagDATBIN* bin = p.Source();
  if (!bin) return;
  const int i = dm->binIndex;
  dm->dm.dmDefaultSource = static_cast<SHORT>(bin->id);
  const DWORD f = bin->flags;
  WORD options = static_cast<WORD>(dm->sourceFlags & ~0x7u);
  if (f & kRollSource) options |= 0x1;
  if (f & kWiderSource) options |= 0x2;
  if (f & kEdgesSource) options |= 0x4;
  dm->sourceFlags = options;
  if (options & 0x7) dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~1u);
  const bool roll = (options & 0x1) != 0;
  p.ShowEnable(kRollCaption, roll);
  p.ShowEnable(kPaperCaption, !roll);
  char caption[128];
  KVLoadString(p.Res(), roll ? 2234 : 2235, caption, sizeof caption);
  if (p.Item(kEdges)) SetDlgItemTextA(p.w, kEdges, caption);
  ChangeBinOption(p);

  const WORD mask = MaskBits((f & KVBIN_NO_OUTPUT_PAPER) ? 1 : 3, i);
  if (!CheckPapSize_BinLim(i, data, KVPublic(dm))) SelectDefPaper(p.w, data, KVPublic(dm), 0, nullptr, i);
  if (!CheckPapConform(i, data, KVPublic(dm))) SelectDefPaper(p.w, data, KVPublic(dm), 1, nullptr, i);

  // The model's papers that the source takes, the document paper among them.
  HWND list = p.Item(kPaperList);
  SendMessageA(list, CB_RESETCONTENT, 0, 0);
  bool found = false;
  for (int j = 0; j < data->paperCount; ++j) {
    if (!(data->papers[j].sourceMask & mask)) continue;
    char name[256];
    KVLoadString(data->resModule, data->papers[j].id, name, sizeof name);
    AddItem(list, name, j);
    if (data->papers[j].id == static_cast<WORD>(dm->dm.dmPaperSize)) {
      dm->paperIndex = j;
      BinChg_PapSizeSet(KVPublic(dm), data, j);
      found = true;
    }
  }
  const int users = data->userPapers ? std::min<int>(data->userPaperCount, data->cfgHeader.userPaperSlots) : 0;
  for (int k = 0; !found && k < users; ++k) {
    const tagDATPAPER& u = data->userPapers[k].paper;
    if ((u.sourceMask & mask) && u.id == static_cast<WORD>(dm->dm.dmPaperSize)) {
      dm->paperIndex = data->paperCount + k;
      BinChg_PapSizeSet(KVPublic(dm), data, dm->paperIndex);
      found = true;
    }
  }
  for (int j = 0; !found && j < data->paperCount; ++j) {
    if (!(data->papers[j].sourceMask & mask)) continue;
    dm->paperIndex = j;
    dm->dm.dmPaperSize = static_cast<SHORT>(data->papers[j].id);
    FollowPaper(dm);
    BinChg_PapSizeSet(KVPublic(dm), data, j);
    if (dm->outputFlags & 0x1) CalZoomExtRate(KVPublic(dm), data);
    found = true;
  }
  for (int k = 0; k < users; ++k) {
    const PTR_USERPAPERSTRUCT& u = data->userPapers[k];
    if (!(u.paper.sourceMask & mask)) continue;
    char name[sizeof u.name + 1];
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof u.name), u.name);
    AddItem(list, name, data->paperCount + k);
    if (u.paper.id == static_cast<WORD>(dm->dm.dmPaperSize)) dm->paperIndex = data->paperCount + k;
  }
  CheckBin2(p.w, dm, data);
  SelectPaper(p);
  CheckBin(p, true);
  RefreshPrintables(dm, data);
}

// At the start: an output paper that no table holds becomes the first paper
// the source feeds directly.
void SetExtPrintSize(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  if (kv::ui::FindPaper(p.data, dm->outputPaper) || kv::ui::FindUserPaper(p.data, dm->outputPaper)) return;
  const WORD mask = MaskBits(1, p.SourceIndex());
  for (int j = 0; j < p.data->paperCount; ++j)
    if (p.data->papers[j].sourceMask & mask) {
      dm->outputPaper = p.data->papers[j].id;
      CalZoomExtRate(KVPublic(dm), p.data);
      return;
    }
}

// The watermark follows a new paper or orientation when the model places
// it at once.
void PlaceWatermark(const Page& p) {
  if (p.data->datHeader && !(p.data->datHeader->capabilities & 0x200) && (p.dm->wmFlags & 0x1))
    SetWaterMarkPos(p.cb->hPrinter, p.dm, p.data);
}

void SetSourceList(const Page& p) {
  tagUIInstanceInfo* data = p.data;
  HWND list = p.Item(kSourceList);
  if (data->binCount == 1) {
    p.Show(kSourceList, false);
    p.Show(kSourceCaption, false);
  } else {
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < data->binCount; ++i) {
      WORD twin = 0;
      if (CheckBinTable(data->bins[i].id, &twin) == 1) continue;
      char name[256];
      KVLoadString(data->resModule, static_cast<UINT>(data->bins[i].nameOffset + 1500), name, sizeof name);
      AddItem(list, name, i);
    }
  }
  const tagDATBIN* bin = p.Source();
  if (!bin) return;
  WORD twin = 0;
  const int kind = CheckBinTable(bin->id, &twin);
  SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(GetBinIndexSolo(data, kind == 1 ? twin : bin->id)), 0);
  p.ShowEnable(kEdges, kind != 2);
  p.Check(kEdges, kind == 1);
}

void InitPaprUIDlg(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  tagUIInstanceInfo* data = p.data;
  LoadCfgDat(p.w);
  UpdatePaperSize(p);
  SetSourceList(p);
  SetOrient(p, dm->dm.dmOrientation == DMORIENT_PORTRAIT ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE);
  SetPrnArea(p, dm->sourceFlags);
  const bool roll = (dm->sourceFlags & 0x1) != 0;
  p.ShowEnable(kRollCaption, roll);
  p.ShowEnable(kPaperCaption, !roll);
  char caption[128];
  KVLoadString(p.Res(), roll ? 2234 : 2235, caption, sizeof caption);
  if (p.Item(kEdges)) SetDlgItemTextA(p.w, kEdges, caption);
  ChangeBinOption(p);
  if (HWND spin = p.Item(kCopiesSpin)) SendMessageA(spin, UDM_SETRANGE32, 1, 9999);
  p.state->CopiesWriting = TRUE;
  SetDlgItemInt(p.w, kCopies, static_cast<UINT>(static_cast<int>(dm->dm.dmCopies)), TRUE);
  p.state->CopiesWriting = FALSE;
  p.Check(kCollate, dm->dm.dmCollate == DMCOLLATE_TRUE);
  p.Check(kReverse, dm->sourceOption != 0);
  p.Check(kRotate, dm->rotate180 != 0);
  p.Check(kAutoRotate, (dm->statusFlags & 0x2) != 0);
  p.Check(kRollOption6, (dm->sourceFlags & 0x40) != 0);
  p.Check(kRollOption5, (dm->sourceFlags & 0x20) != 0);
  CheckBin(p, false);
  SetExtPrintSize(p);
  SetPaperCopyBmp(p);
  p.state->MaxAreaNotes = 0;
  for (int i = 0; data->media && i < data->mediaCount; ++i) {
    if (data->media[i].mediaId == 261) p.state->MaxAreaNotes |= 0x1;
    if (data->media[i].mediaId == 272) p.state->MaxAreaNotes |= 0x2;
  }
  SetCenterCheck(p);
}

// ---------------------------------------------------------------------------
// Handlers.

// The end of every paper choice: margins, printable areas and what depends
// on the output paper.
void PaperTail(const Page& p, int position) {
  tagKVDEVMODE* dm = p.dm;
  tagUIInstanceInfo* data = p.data;
  dm->paperIndex = position;
  if (dm->sourceFlags & 0x2) dm->paperWidthDots += 71;
  SetPhysicalMargin(dm, data);
  UpdatePaperSize(p);
  RefreshPrintables(dm, data);
  const WORD type = GetPaperType(KVPublic(dm), data);
  if (type == 2 || type == 3) {
    dm->layoutFlags = static_cast<WORD>(dm->layoutFlags & ~0x100u);
    dm->layoutMode = 1;
  }
  CalZoomExtRate(KVPublic(dm), data);
  if (dm->layoutMode == 2) ModifyNUP(dm, data);
  PlaceWatermark(p);
}

// User paper k becomes the document paper.
void TakeUserPaper(const Page& p, int k) {
  tagKVDEVMODE* dm = p.dm;
  const PTR_USERPAPERSTRUCT& u = p.data->userPapers[k];
  dm->dm.dmPaperSize = static_cast<SHORT>(u.paper.id);
  FollowPaper(dm);
  const DWORD unit = u.paper.family;
  SetPublicSize(dm, TenthsMm(u.paper.width, unit), TenthsMm(u.paper.length, unit));
  dm->paperWidthDots = kv::ui::UnitToDots(u.paper.width, Metric(unit) ? 1 : 2);
  dm->paperLengthDots = kv::ui::UnitToDots(u.paper.length, Metric(unit) ? 1 : 2);
  PaperTail(p, p.data->paperCount + k);
}

void TakeCustomSize(const Page& p, int position) {
  tagKVDEVMODE* dm = p.dm;
  const DWORD unit = dm->userPaperUnit;
  SetPublicSize(dm, TenthsMm(dm->userPaperWidth, unit), TenthsMm(dm->userPaperLength, unit));
  dm->dm.dmPaperSize = KV_PAPER_CUSTOM;
  FollowPaper(dm);
  dm->paperWidthDots = kv::ui::UnitToDots(dm->userPaperWidth, Metric(unit) ? 1 : 2);
  dm->paperLengthDots = kv::ui::UnitToDots(dm->userPaperLength, Metric(unit) ? 1 : 2);
  PaperTail(p, position);
}

void PaperChosen(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  tagUIInstanceInfo* data = p.data;
  HWND list = p.Item(kPaperList);
  const LRESULT sel = SendMessageA(list, CB_GETCURSEL, 0, 0);
  if (sel == CB_ERR) return;
  const int position = static_cast<int>(SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  const int n = data->paperCount;
  const int users = data->userPapers ? std::min<int>(data->userPaperCount, data->cfgHeader.userPaperSlots) : 0;
  if (position < 0 || position >= n + users) return;
  dm->dm.dmPaperWidth = dm->dm.dmPaperLength = 0;
  if (position >= n) {
    TakeUserPaper(p, position - n);
    return;
  }
  const tagDATPAPER& paper = data->papers[position];
  if (paper.id == KV_PAPER_CUSTOM) {
    const INT_PTR k = DialogBoxParamA(p.cb->hResModule, MAKEINTRESOURCEA(KV_TEMPLATE_USERPAPER), p.w, UserDlgProc,
                                      reinterpret_cast<LPARAM>(p.cb));
    const int count = data->userPapers ? std::min<int>(data->userPaperCount, data->cfgHeader.userPaperSlots) : 0;
    if (k >= 0 && k < count) TakeUserPaper(p, static_cast<int>(k));
    else TakeCustomSize(p, position);
    return;
  }
  const LONG old = dm->paperIndex;
  dm->paperIndex = position;
  if (!(dm->outputFlags & 0xA) && !(paper.sourceMask & MaskBits(1, p.SourceIndex()))) {
    // The source takes this paper only onto another one: which?
    if (DialogBoxParamA(p.cb->hResModule, MAKEINTRESOURCEA(KV_TEMPLATE_OUTPAPER), p.w, PapSetProc,
                        reinterpret_cast<LPARAM>(p.cb)) == 0) {
      dm->paperIndex = old;
      SelectPaper(p);
      p.Preview();
      return;
    }
  }
  dm->dm.dmPaperSize = static_cast<SHORT>(paper.id);
  FollowPaper(dm);
  SetPublicSize(dm, static_cast<LONG>(static_cast<int64_t>(paper.width) * 254 / 360),
                static_cast<LONG>(static_cast<int64_t>(paper.length) * 254 / 360));
  dm->paperWidthDots = paper.width;
  dm->paperLengthDots = paper.length;
  PaperTail(p, position);
}

void SourceChosen(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  tagUIInstanceInfo* data = p.data;
  HWND list = p.Item(kSourceList);
  const LRESULT sel = SendMessageA(list, CB_GETCURSEL, 0, 0);
  if (sel == CB_ERR) return;
  const int s = static_cast<int>(SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  if (s < 0 || s >= data->binCount) return;
  const SHORT before = dm->dm.dmDefaultSource;
  if (data->bins[s].flags & kBindingSource) dm->duplexFlags |= 0x2;
  if (s != dm->binIndex) dm->sourceFlags = static_cast<WORD>(dm->sourceFlags & ~kRollChoices);
  dm->binIndex = s;
  WORD twin = 0;
  const int kind = CheckBinTable(data->bins[s].id, &twin);
  p.ShowEnable(kEdges, kind != 2);
  p.Check(kEdges, kind == 1);
  SetBinInformation(p);
  SetPhysicalMargin(dm, data);
  CalZoomExtRate(KVPublic(dm), data);
  SetExtPrintSize2(p.w, dm, data);
  if (dm->dm.dmDefaultSource != before) p.Preview();
}

void EdgesClicked(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  tagUIInstanceInfo* data = p.data;
  const tagDATBIN* current = p.Source();
  if (!current) return;
  WORD twinId = 0;
  CheckBinTable(current->id, &twinId);
  const int t = GetBinIndex(data, twinId);
  const SHORT before = dm->dm.dmDefaultSource;
  const INT r = Check_Enable4SideTriming(data, KVPublic(dm), t);
  if (r == 1 || r == 2) {
    // Not with these settings: the source and its options stay.
    Triming4SideMessage(p.w, r == 2 ? 1 : 2, data, dm, t);
    p.Check(kEdges, false);
    dm->sourceFlags = static_cast<WORD>(dm->sourceFlags & ~0x4u);
    return;
  }
  if (data->bins[t].flags & kBindingSource) dm->duplexFlags |= 0x2;
  if (t != dm->binIndex) dm->sourceFlags = static_cast<WORD>(dm->sourceFlags & ~kRollChoices);
  if (data->bins[t].flags & kEdgesSource) {
    Triming4SideMessage(p.w, 3, data, dm, t);
    dm->sourceFlags |= 0x4;
  } else {
    dm->sourceFlags = static_cast<WORD>(dm->sourceFlags & ~0x4u);
  }
  dm->binIndex = t;
  SetBinInformation(p);
  SetPhysicalMargin(dm, data);
  CalZoomExtRate(KVPublic(dm), data);
  SetExtPrintSize2(p.w, dm, data);
  if (dm->dm.dmDefaultSource != before) p.Preview();
}

void OrientationChosen(const Page& p, int orientation) {
  tagKVDEVMODE* dm = p.dm;
  if (dm->dm.dmOrientation == orientation) return;
  dm->dm.dmOrientation = static_cast<SHORT>(orientation);
  SetOrient(p, orientation);
  if (dm->layoutMode == 2) ModifyNUP(dm, p.data);
  PlaceWatermark(p);
  if (dm->duplexFlags & 0x1) Check_BindingPos(KVPublic(dm), p.data);
  p.Preview();
}

void MaximumAreaMessage(const Page& p) {
  char caption[100], text[512], note[256];
  KVLoadString(p.Res(), 8056, caption, sizeof caption);
  KVLoadString(p.Res(), 8055, text, 256);
  UINT noteId = 0;
  switch (p.state->MaxAreaNotes & 0x3) {
    case 1: noteId = 8068; break;
    case 2: noteId = 8071; break;
    case 3: noteId = 8072; break;
  }
  if (noteId) {
    KVLoadString(p.Res(), noteId, note, sizeof note);
    const size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, "\n%s", note);
  }
  MessageBoxA(p.w, text, caption, MB_OK);
}

void AreaTail(const Page& p) {
  RefreshPrintables(p.dm, p.data);
  SetPhysicalMargin(p.dm, p.data);
  SetPrnArea(p, p.dm->sourceFlags);
  CalZoomExtRate(KVPublic(p.dm), p.data);
  p.Preview();
}

void CentreChosen(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  dm->marginMode = p.Checked(kCentre) ? 2 : 1;
  // The binding margin's range changes with the centring: the margin is
  // clamped again in its own unit.
  p.state->BindingPosEdit = dm->bindingEdge;
  p.state->BindingUnits = (dm->bindingGutterUnit & 0x1) ? 0x1 : 0x2;
  dm->bindingGutter = Set_BLMargin(p.w, p.data, dm, dm->bindingGutter);
  SetPhysicalMargin(dm, p.data);
  CalZoomExtRate(KVPublic(dm), p.data);
  p.Preview();
}

void SetOption(const Page& p, WORD bit, bool on) {
  p.dm->sourceFlags = static_cast<WORD>(on ? (p.dm->sourceFlags | bit) : (p.dm->sourceFlags & ~bit));
}

void RollChoice(const Page& p, int id) {
  switch (id) {
    case kRollCut:
      SetOption(p, 0x80, true);
      CheckRadioButton(p.w, kRollCut, kRollContinuous, kRollCut);
      p.Enable(kRollCutOption, true);
      p.Enable(kRollContinuousOption, false);
      p.Check(kRollContinuousOption, false);
      SetOption(p, 0x100, false);
      break;
    case kRollContinuous:
      SetOption(p, 0x80, false);
      CheckRadioButton(p.w, kRollCut, kRollContinuous, kRollContinuous);
      p.Enable(kRollCutOption, false);
      p.Check(kRollCutOption, false);
      SetOption(p, 0x200, false);
      p.Enable(kRollContinuousOption, true);
      break;
    case kRollCutOption: SetOption(p, 0x200, p.Checked(id)); break;
    case kRollContinuousOption: SetOption(p, 0x100, p.Checked(id)); break;
    case kRollOption6: SetOption(p, 0x40, p.Checked(id)); break;
    case kRollOption5:
      SetOption(p, 0x20, p.Checked(id));
      p.Preview();
      break;
  }
}

void AutoRotateChosen(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  if (p.Checked(kAutoRotate)) dm->statusFlags |= 0x2;
  else dm->statusFlags = static_cast<WORD>(dm->statusFlags & ~0x6u);
  const tagDATBIN* bin = FindBin(p.data, dm->dm.dmDefaultSource);
  CheckAutoRotate(dm, bin ? bin->maxWidth : 0, p.data);
  p.Preview();
}

// The copies edit: the page writes it without taking its own change.
void WriteCopies(const Page& p, int v) {
  p.state->CopiesWriting = TRUE;
  SetDlgItemInt(p.w, kCopies, static_cast<UINT>(v), TRUE);
  p.state->CopiesWriting = FALSE;
}

int ReadCopies(const Page& p) {
  BOOL ok = FALSE;
  return static_cast<int>(GetDlgItemInt(p.w, kCopies, &ok, TRUE));
}

void PaperNumEdit(const Page& p, WORD code) {
  tagKVDEVMODE* dm = p.dm;
  if (code == EN_CHANGE) {
    if (p.state->CopiesWriting) return;
    const int v = ReadCopies(p);
    if (v >= 10000) WriteCopies(p, dm->dm.dmCopies);
    else if (v < 0) WriteCopies(p, 0);
    else dm->dm.dmCopies = static_cast<SHORT>(v);
    if (GetWindowTextLengthA(p.Item(kCopies)) > 4) WriteCopies(p, ReadCopies(p));
  } else if (code == EN_KILLFOCUS) {
    int v = ReadCopies(p);
    if (v > 9999) v = 9999;
    if (v <= 0) v = 1;
    WriteCopies(p, v);
    dm->dm.dmCopies = static_cast<SHORT>(v);
  }
}

void CopiesStep(const Page& p, int code) {
  int v = ReadCopies(p);
  if (code == SB_LINEUP && v > 0 && v < 9999) ++v;
  else if (code == SB_LINEDOWN && v >= 2 && v <= 9999) --v;
  else return;
  WriteCopies(p, v);
  p.dm->dm.dmCopies = static_cast<SHORT>(v);
}

void Command(const Page& p, int id, WORD code) {
  tagKVDEVMODE* dm = p.dm;
  switch (id) {
    case kPaperList:
      if (code == CBN_SELCHANGE) PaperChosen(p);
      if (dm->duplexFlags & 0x1) Check_BindingPos(KVPublic(dm), p.data);
      p.Preview();
      break;
    case kSourceList:
      if (code == CBN_SELCHANGE) SourceChosen(p);
      break;
    case kEdges:
      if (code == BN_CLICKED) {
        EdgesClicked(p);
      } else {
        SetBinInformation(p);
        SetPhysicalMargin(dm, p.data);
        CalZoomExtRate(KVPublic(dm), p.data);
        SetExtPrintSize2(p.w, dm, p.data);
        p.Preview();
      }
      break;
    case kPortrait:
    case kLandscape:
      OrientationChosen(p, id == kPortrait ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE);
      break;
    case kRotate:
      if (code == BN_CLICKED) {
        dm->rotate180 = p.Checked(kRotate) ? 1 : 0;
        p.Preview();
      }
      break;
    case kStandardArea:
      if (code == BN_CLICKED && (dm->sourceFlags & 0x10) && p.Checked(kStandardArea)) {
        SetOption(p, 0x10, false);
        AreaTail(p);
      }
      break;
    case kMaximumArea:
      if (code == BN_CLICKED && !(dm->sourceFlags & 0x10) && p.Checked(kMaximumArea)) {
        MaximumAreaMessage(p);
        SetOption(p, 0x10, true);
        AreaTail(p);
      }
      break;
    case kCentre:
      CentreChosen(p);
      break;
    case kRollCut:
    case kRollContinuous:
    case kRollCutOption:
    case kRollContinuousOption:
    case kRollOption6:
    case kRollOption5:
      if (code == BN_CLICKED) RollChoice(p, id);
      break;
    case kAutoRotate:
      if (code == BN_CLICKED) AutoRotateChosen(p);
      break;
    case kCopies:
      PaperNumEdit(p, code);
      break;
    case kCollate:
      if (code == BN_CLICKED) {
        dm->dm.dmCollate = p.Checked(kCollate) ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
        SetPaperCopyBmp(p);
      }
      break;
    case kReverse:
      if (code == BN_CLICKED) {
        dm->sourceOption = p.Checked(kReverse) ? 1 : 0;
        SetPaperCopyBmp(p);
      }
      break;
  }
}

// Owner-drawn buttons: the printer picture, the copies picture, the preview.
void DrawPaperControl(const Page& p, const DRAWITEMSTRUCT* item) {
  if (item->CtlType != ODT_BUTTON) return;
  if (static_cast<int>(item->CtlID) == kPreview) {
    p.Preview();
    return;
  }
  if (static_cast<int>(item->CtlID) == kPrinterPicture) KVDrawItemBitmap(item, p.Res(), 7300);
  else if (static_cast<int>(item->CtlID) == kCopiesPicture) KVDrawItemBitmap(item, p.Res(), p.state->CopiesPictureId);
}

// Items of the paper and source lists; the custom size is parted from the
// user's papers in the open list.
void DrawPaperSize(const Page& p, const DRAWITEMSTRUCT* item) {
  const int id = static_cast<int>(item->CtlID);
  if (item->CtlType != ODT_COMBOBOX || (id != kPaperList && id != kSourceList)) return;
  if (static_cast<int>(item->itemID) < 0) return;
  UINT flags = 0;
  if (id == kPaperList && p.data->userPaperCount > 0 && KVItemInDroppedList(item)) {
    char text[256], custom[256];
    KVListItemText(item, text, sizeof text);
    KVLoadString(p.Res(), KV_PAPER_CUSTOM, custom, sizeof custom);
    if (std::strcmp(text, custom) == 0) flags |= KV_ITEM_SEPARATOR;
  }
  KVDrawListItem(item, flags);
}

// Tooltip texts; the paper list names the roll's width for a roll source.
BOOL PapOnWMNotify(const Page& p, NMHDR* header) {
  const KVTIPENTRY map[] = {
      {kPaperList, static_cast<WORD>((p.dm->sourceFlags & 0x1) ? 3219 : 3200)},
      {kSourceList, 3201}, {kPortrait, 3206}, {kLandscape, 3207}, {kRotate, 3210}, {kStandardArea, 3211},
      {kMaximumArea, 3208}, {kCentre, 3209}, {kPreview, 3202}, {kCollate, 3204}, {kReverse, 3205},
      {kCopies, 3203}, {kCopiesSpin, 3203}, {kRollCut, 3212}, {kRollContinuous, 3213}, {kRollCutOption, 3214},
      {kRollContinuousOption, 3215}, {kAutoRotate, 3216}, {kRollOption6, 3218}, {kRollOption5, 3217},
      {kEdges, 3220},
  };
  return KVTTAnswer(header, p.Res(), KV_TT_PAPER, map, sizeof map / sizeof map[0]);
}

void FreePaprUIDlg(const Page& p) { FreeCfgDat(p.data); }

}  // namespace

// ---------------------------------------------------------------------------
// Sources and rules.

INT CheckBinTable(WORD sourceId, WORD* twin) {
  static const struct {
    WORD id, kind, twin;
  } kBinKinds[] = {{7, 0, 259}, {256, 0, 257}, {257, 1, 256}, {259, 1, 7}, {4, 2, 4}};
  for (const auto& row : kBinKinds)
    if (row.id == sourceId) {
      if (twin) *twin = row.twin;
      return row.kind;
    }
  if (twin) *twin = sourceId;
  return 2;
}

INT GetBinIndex(const tagUIInstanceInfo* data, WORD sourceId) {
  int i = 0;
  return FindBin(data, sourceId, &i) ? i : 0;
}

INT GetBinIndexSolo(const tagUIInstanceInfo* data, WORD sourceId) {
  if (!data || !data->bins) return 0;
  int position = 0;
  for (int i = 0; i < data->binCount; ++i) {
    if (data->bins[i].id == sourceId) return position;
    WORD twin = 0;
    if (CheckBinTable(data->bins[i].id, &twin) != 1) ++position;
  }
  return 0;
}

void ModifyNUP(tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm) return;
  const POINT size = PrnPrintable(KVPublic(dm), data, static_cast<SHORT>(dm->outputPaper), 1);
  const bool upright = dm->dm.dmOrientation == DMORIENT_PORTRAIT ? size.y >= size.x : size.y < size.x;
  const WORD order = dm->layoutFlags & 0xF;
  if (upright) {
    if (order == 2) dm->layoutFlags = static_cast<WORD>(dm->layoutFlags & ~0xFu);
    else if (order == 3) dm->layoutFlags = static_cast<WORD>((dm->layoutFlags & ~0xFu) | 1);
  } else {
    dm->layoutFlags = static_cast<WORD>((dm->layoutFlags & ~0xDu) | 0x2);
  }
}

void CheckAutoRotate(tagKVDEVMODE* dm, LONG maxWidth, tagUIInstanceInfo* data) {
  if (!dm) return;
  POINT size{};
  Get_CurPaperSizeSub(KVPublic(dm), dm->outputPaper, &size, data);
  const SHORT width = static_cast<SHORT>((static_cast<int64_t>(size.x) * 254 + 180) / 360);
  const SHORT length = static_cast<SHORT>((static_cast<int64_t>(size.y) * 254 + 180) / 360);
  const bool rotate = width < length && (dm->statusFlags & 0x2) && maxWidth >= length;
  dm->statusFlags = static_cast<WORD>(rotate ? (dm->statusFlags | 0x4) : (dm->statusFlags & ~0x4u));
}

void Triming4SideMessage(HWND page, INT kind, tagUIInstanceInfo* data, tagKVDEVMODE* dm, INT sourceIndex) {
  if (!data) return;
  HMODULE res = data->resModule;
  char caption[128] = "";
  if (data->bins && sourceIndex >= 0 && sourceIndex < data->binCount)
    KVLoadString(res, static_cast<UINT>(data->bins[sourceIndex].nameOffset + 1500), caption, sizeof caption);
  char media[128] = "", resolution[128] = "", weave[128] = "", note[128] = "";
  if (const tagDATMEDRES* record = KVCurrentMedRes(data)) {
    if (data->media && record->mediaIndex < data->mediaCount)
      KVLoadString(res, static_cast<UINT>(1100 + data->media[record->mediaIndex].nameOffset), media, sizeof media);
    if (data->strIds && record->resNameIndex < data->strIdCount)
      KVLoadString(res, static_cast<UINT>(1200 + data->strIds[record->resNameIndex].offset), resolution,
                   sizeof resolution);
  }
  KVBottomCaption(2, dm, data, weave, sizeof weave);
  // Every part is bounded, and so is the whole message.
  char text[260];
  switch (kind) {
    case 1:
      KVLoadString(res, 8093, note, sizeof note);
      std::snprintf(text, sizeof text, "<<%s>>\n%s", media, note);
      break;
    case 2:
      KVLoadString(res, 8094, note, sizeof note);
      std::snprintf(text, sizeof text, "<<%s/%s/%s>>\n%s", media, resolution, weave, note);
      break;
    default:
      KVLoadString(res, 8095, text, sizeof text);
      break;
  }
  MessageBoxA(page, text, caption, MB_OK);
}

// ---------------------------------------------------------------------------
// The page procedure.

KVAPI INT_PTR CALLBACK PaperUIDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    _CBSTRUC* cb = KVPageInit(window, lParam);
    Page p{};
    if (!cb || !cb->lpInstance || !PageOf(window, &p)) return TRUE;
    p.data->resModule = cb->hResModule;
    tagUIPAGESTATE* state = KVPageState(cb);
    DrawVersionInfo(window, cb->hPrinter, state->VersionText, sizeof state->VersionText, kVersion, cb->hResModule);
    InitPaprUIDlg(p);
    PapDoCreateDialogTooltip(window);
    return TRUE;
  }
  Page p{};
  if (!PageOf(window, &p) || !p.data) return FALSE;
  switch (message) {
    case WM_DESTROY:
      SetTTInstanceIndex();
      FreePaprUIDlg(p);
      return FALSE;
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (!item || (item->CtlID != kPaperList && item->CtlID != kSourceList)) return FALSE;
      item->itemHeight = static_cast<UINT>(GetTextHeight(window));
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (!item) return FALSE;
      DrawPaperControl(p, item);
      DrawPaperSize(p, item);
      return TRUE;
    }
    case WM_COMMAND:
      Command(p, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_VSCROLL:
      if (reinterpret_cast<HWND>(lParam) == p.Item(kCopiesSpin)) CopiesStep(p, LOWORD(wParam));
      return TRUE;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(lParam);
      if (!n) return FALSE;
      if (PapOnWMNotify(p, n)) return TRUE;
      int code = 0;
      if (n->idFrom == kCopiesSpin && KVSpinNotify(window, lParam, &code)) {
        CopiesStep(p, code);
        return TRUE;
      }
      switch (n->code) {
        case PSN_SETACTIVE:
          KVPageState(p.cb)->ActivationFlag = 0;
          SetCenterCheck(p);
          UpdatePaperSize(p);
          SetWindowLongPtrW(window, DWLP_MSGRESULT, 0);
          return TRUE;
        case PSN_APPLY: {
          // The copies as they stand in the edit, within what a job takes.
          int copies = ReadCopies(p);
          if (copies < 1) copies = 1;
          if (copies > 9999) copies = 9999;
          p.dm->dm.dmCopies = static_cast<SHORT>(copies);
          KVPageApply(window, p.cb, KV_PAGE_PAPER);
          return TRUE;
        }
        case PSN_KILLACTIVE:
        case PSN_RESET:
        case PSN_HELP:
          break;
        default:
          return TRUE;
      }
      break;
    }
  }
  return KVPageCommon(window, message, wParam, lParam, kDesc);
}
