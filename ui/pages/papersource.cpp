// The Paper page's lists and rules: the paper list for the current
// source, the source's options and policies, the checks that follow the
// devmode, and the model's table of borderless twins.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ui/pages/paper_page.h"

namespace kvpaper {
namespace {

// The list item whose data is `data` (CB_ERR when none has it).
int ItemOfData(HWND list, LRESULT data) {
  // Filtering by source makes the item position differ from the paper index, so the item is looked
  // up by its data.
  const int n = static_cast<int>(SendMessageA(list, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i)
    if (SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == data) return i;
  return CB_ERR;
}

// The data goes to the index that CB_ADDSTRING returns, so it stays with its text even if the list
// sorts. CB_ERR and CB_ERRSPACE are negative and leave nothing to tag.
void AddItem(HWND list, const char* text, LPARAM data) {
  const LRESULT i = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  if (i >= 0) SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(i), data);
}

// The paper list: the model's papers and then the user's papers that the
// mask lets through; the document paper is found among them.
void FillPapers(const Page& p, WORD mask) {
  HWND list = p.Item(kPaperList);
  SendMessageA(list, CB_RESETCONTENT, 0, 0);
  const tagUIInstanceInfo* data = p.data;
  KVAddPapers(list, data, mask, false);
  for (int j = 0; j < data->paperCount; ++j)
    if ((data->papers[j].sourceMask & mask) && data->papers[j].id == static_cast<WORD>(p.dm->dm.dmPaperSize))
      p.dm->paperIndex = j;
  // User papers are numbered after the model's papers: with paperCount 40, user paper 2 has index
  // 42, the same number that KVAddPapers stores as item data. A user paper that matches overrides
  // a model match, and with no match paperIndex keeps its value.
  for (int k = 0; k < p.Users(); ++k) {
    const tagDATPAPER& u = data->userPapers[k].paper;
    if ((u.sourceMask & mask) && u.id == static_cast<WORD>(p.dm->dm.dmPaperSize)) p.dm->paperIndex = data->paperCount + k;
  }
}

// The check of collation or reverse order and its enabling: never while
// duplex printing, which owns them, is on.
void AllowCopiesCheck(const Page& p, int id, bool on) { p.Allow(id, on && !p.Duplex()); }

}  // namespace

void SetRollCaptions(const Page& p) {
  // Bit 0x1 of sourceFlags is the devmode's copy of kRollSource. SetBinInformation has to store it
  // before it calls this, or the captions would describe the previous source.
  const bool roll = (p.dm->sourceFlags & 0x1) != 0;
  p.ShowEnable(kRollCaption, roll);
  p.ShowEnable(kPaperCaption, !roll);
  char caption[128];
  KVLoadString(p.Res(), roll ? 2234 : 2235, caption, sizeof caption);
  if (p.Item(kEdges)) SetDlgItemTextA(p.w, kEdges, caption);
  ChangeBinOption(p);
}

// Without a selection *data is left untouched, so callers must test the result before they use it.
bool SelectedData(HWND list, int* data) {
  const LRESULT sel = SendMessageA(list, CB_GETCURSEL, 0, 0);
  if (sel == CB_ERR) return false;
  *data = static_cast<int>(SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  return true;
}

// A size of a custom or user paper in its unit: 0.1 mm (bit 0) or 0.01 inch.
bool Metric(DWORD unit) { return (unit & 1) != 0; }
LONG TenthsMm(LONG v, DWORD unit) {
  // One hundredth of an inch is 0.254 mm, and the added 50 rounds to the nearest tenth: 850 (8.5
  // inches) gives 215950 / 100 = 2159. The product is formed in 64 bits because a large LONG times
  // 254 would overflow.
  return Metric(unit) ? v : static_cast<LONG>((static_cast<int64_t>(v) * 254 + 50) / 100);
}

// The public size fields: 0.1 mm when both fit, else zero without their bits.
void SetPublicSize(tagKVDEVMODE* dm, LONG width, LONG length) {
  // The public fields are signed 16-bit, so 32767 (3276.7 mm) is the limit. Both sizes stand or
  // fall together: a length of 40000 also clears a width that would fit.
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
  // The last argument selects the document paper (0) or the output paper (1). Call this after both
  // paper ids are final, since the stored areas do not follow later changes.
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

void SelectPaper(const Page& p) {
  HWND list = p.Item(kPaperList);
  // If the paper is not in the list, ItemOfData gives CB_ERR, and CB_SETCURSEL with -1 clears the
  // selection.
  SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(ItemOfData(list, p.dm->paperIndex)), 0);
}

void SetPaperCopyBmp(const Page& p) {
  const bool collate = p.dm->dm.dmCollate == DMCOLLATE_TRUE, reverse = p.dm->sourceOption != 0;
  // Only the picture's id is kept in the page state; the invalidation below asks for the repaint
  // that shows it.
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
  // ShowEnable does not ask for the permission. For these area controls CheckBin applies it
  // afterwards, which is why SetBinInformation runs CheckBin after the captions.
  for (int id : {kAreaGroup, kStandardArea, kMaximumArea, kCentre}) p.ShowEnable(id, !roll);
  if (!roll) {
    for (int id : {kRollGroup, kRollCut, kRollContinuous, kRollCutOption, kRollContinuousOption}) p.ShowEnable(id, false);
    return;
  }
  for (int id : {kRollGroup, kRollCut, kRollContinuous}) p.ShowEnable(id, true);
  p.Show(kRollCutOption, true);
  p.Show(kRollContinuousOption, true);
  // Bit 0x80 selects cut or continuous; 0x200 is the option of the first and 0x100 of the second.
  // The option of the other choice is cleared in the devmode as well as greyed, so 0x381 becomes
  // 0x281 with the cut option checked.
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

// The policies of the current source; `chosen` 1 right after the user chose
// it (the policies that force a value without locking it apply only then).
void CheckBin(const Page& p, bool chosen) {
  tagKVDEVMODE* dm = p.dm;
  const DWORD f = p.Flags();
  // Each policy is a value in its own four bits, compared without shifting: flags 0x341 give
  // collate 1, reverse 64 (0x40) and centre 768 (0x300).
  DWORD collate = f & kCollatePolicy, reverse = f & kReversePolicy, centre = f & kCentrePolicy;
  // The first two values of each policy are only a preset for a newly chosen source. Dropping them
  // on later calls keeps what the user has set since; the next two values are locks and apply on
  // every call.
  if (!chosen) {
    if (collate == 1 || collate == 2) collate = 0;
    if (reverse == 16 || reverse == 32) reverse = 0;
    if (centre == 256 || centre == 512) centre = 0;
  }
  switch (collate) {
    case 1: dm->dm.dmCollate = DMCOLLATE_TRUE; p.Check(kCollate, true); AllowCopiesCheck(p, kCollate, true); SetPaperCopyBmp(p); break;
    case 2:
      // The preset to uncollated applies only to simplex printing. With duplex on, both the value
      // and the check stay as they are.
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
  // A source that cannot rotate also loses a rotation set earlier. Otherwise the check is released
  // only for simplex, and in duplex its state is left alone.
  if (f & (kRollSource | kNoRotation)) {
    dm->rotate180 = 0;
    p.Check(kRotate, false);
    p.Enable(kRotate, false);
  } else if (dm->dm.dmDuplex == DMDUP_SIMPLEX) {
    p.Allow(kRotate);
  }
  if (centre) {
    // marginMode 2 means centred and 1 not centred: 256 and 768 give 2, 512 and 1024 give 1. A
    // policy of 0 skips this block and keeps the user's mode.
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
  // This comes after SetPrnArea, which may have checked the maximum area from the old 0x10 bit.
  // The group itself is greyed only when centring is locked too, because the centring check
  // belongs to the same group.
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
    // With outputFlags cleared, later FollowPaper calls keep both papers equal, and 100 percent is
    // the zoom that fits that.
    dm->outputPaper = static_cast<WORD>(dm->dm.dmPaperSize);
    dm->zoomPercent = 100;
  }
  if (f & KVBIN_NO_WATERMARK) dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~1u);
}

// The checks of collation, reverse order, centring and rotation from the
// devmode, enabled as the source, duplex printing and the permission allow.
void SetCenterCheck(const Page& p) {
  // Unlike CheckBin, this only reads the devmode and changes nothing but the controls, so it can
  // run whenever they need to match the record.
  tagKVDEVMODE* dm = p.dm;
  const DWORD f = p.Flags();
  p.Check(kCollate, dm->dm.dmCollate == DMCOLLATE_TRUE);
  const DWORD collate = f & kCollatePolicy, reverse = f & kReversePolicy, centre = f & kCentrePolicy;
  p.Allow(kCollate, collate != 3 && collate != 4);
  p.Check(kReverse, dm->sourceOption != 0);
  p.Allow(kReverse, reverse != 48 && reverse != 64);
  // This must follow the Allow calls above, which look at the source and the permission but not at
  // duplex.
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
  // SourceIndex goes by dmDefaultSource first, so the list suits the public source id even where
  // binIndex differs.
  const WORD mask = MaskBits(3, p.SourceIndex());
  // An index past the model's papers means a user paper, and none are left, so the document falls
  // back to the custom size. FillPapers then looks up the index for that id.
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
  // The caller sets binIndex first. An index out of range returns before anything in the devmode
  // has changed.
  const tagDATBIN* bin = p.Source();
  if (!bin) return;
  const int i = dm->binIndex;
  dm->dm.dmDefaultSource = static_cast<SHORT>(bin->id);
  const DWORD f = bin->flags;
  // Only the three source bits are rebuilt; the area and roll choices survive. A source with
  // kRollSource and kEdgesSource turns old options 0x92 into 0x90 | 0x1 | 0x4 = 0x95.
  WORD options = static_cast<WORD>(dm->sourceFlags & ~0x7u);
  if (f & kRollSource) options |= 0x1;
  if (f & kWiderSource) options |= 0x2;
  if (f & kEdgesSource) options |= 0x4;
  dm->sourceFlags = options;
  if (options & 0x7) dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~1u);
  SetRollCaptions(p);

  // A source that allows no separate output paper is limited to the papers it feeds directly;
  // other sources also offer the rest.
  const WORD mask = MaskBits((f & KVBIN_NO_OUTPUT_PAPER) ? 1 : 3, i);
  // Both checks come before the search below, which has to read dmPaperSize as they leave it.
  if (!CheckPapSize_BinLim(i, data, KVPublic(dm))) SelectDefPaper(p.w, data, KVPublic(dm), 0, nullptr, i);
  if (!CheckPapConform(i, data, KVPublic(dm))) SelectDefPaper(p.w, data, KVPublic(dm), 1, nullptr, i);

  // The model's papers that the source takes, the document paper among them.
  HWND list = p.Item(kPaperList);
  SendMessageA(list, CB_RESETCONTENT, 0, 0);
  KVAddPapers(list, data, mask, false);
  bool found = false;
  for (int j = 0; j < data->paperCount; ++j) {
    if (!(data->papers[j].sourceMask & mask)) continue;
    if (data->papers[j].id == static_cast<WORD>(dm->dm.dmPaperSize)) {
      dm->paperIndex = j;
      BinChg_PapSizeSet(KVPublic(dm), data, j);
      found = true;
    }
  }
  const int users = p.Users();
  // User papers are tried only when no model paper matched, so the size is set from one table or
  // the other.
  for (int k = 0; !found && k < users; ++k) {
    const tagDATPAPER& u = data->userPapers[k].paper;
    if ((u.sourceMask & mask) && u.id == static_cast<WORD>(dm->dm.dmPaperSize)) {
      dm->paperIndex = data->paperCount + k;
      BinChg_PapSizeSet(KVPublic(dm), data, dm->paperIndex);
      found = true;
    }
  }
  // Neither table has the document paper for this source, so the first model paper it takes
  // replaces it. The zoom is recalculated only when the output paper is chosen apart, as otherwise
  // FollowPaper has just made the two equal.
  for (int j = 0; !found && j < data->paperCount; ++j) {
    if (!(data->papers[j].sourceMask & mask)) continue;
    dm->paperIndex = j;
    dm->dm.dmPaperSize = static_cast<SHORT>(data->papers[j].id);
    FollowPaper(dm);
    BinChg_PapSizeSet(KVPublic(dm), data, j);
    if (dm->outputFlags & 0x1) CalZoomExtRate(KVPublic(dm), data);
    found = true;
  }
  // A user paper that shares its id with a model paper takes the index after all, as in
  // FillPapers, so both ways of filling the list select the same item.
  for (int k = 0; k < users; ++k) {
    const tagDATPAPER& u = data->userPapers[k].paper;
    if ((u.sourceMask & mask) && u.id == static_cast<WORD>(dm->dm.dmPaperSize)) dm->paperIndex = data->paperCount + k;
  }
  CheckBin2(p.w, dm, data);
  SelectPaper(p);
  CheckBin(p, true);
  // This has to come last: CheckBin may have put the output paper back to the document paper, and
  // the areas must be those of the final papers.
  RefreshPrintables(dm, data);
}

// At the start: an output paper that no table holds becomes the first paper
// the source feeds directly.
void SetExtPrintSize(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  if (kv::ui::FindPaper(p.data, dm->outputPaper) || kv::ui::FindUserPaper(p.data, dm->outputPaper)) return;
  // Mask 1 leaves out papers the source does not feed directly. If no paper passes, the output
  // paper stays as it was.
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
  // Capability bit 0x200 must be clear for placing at once, and bit 0x1 of wmFlags says that a
  // watermark is on.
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
      // Twins are left out of the list and reached through the borderless check instead. Item
      // positions therefore differ from source indexes, and the source index i is stored as item
      // data.
      if (KVEdgeKind(data, data->bins[i].id, &twin) == 1) continue;
      char name[256];
      KVLoadString(data->resModule, static_cast<UINT>(data->bins[i].nameOffset + 1500), name, sizeof name);
      AddItem(list, name, i);
    }
  }
  const tagDATBIN* bin = p.Source();
  if (!bin) return;
  WORD twin = 0;
  const int kind = KVEdgeKind(data, bin->id, &twin);
  // For a twin the list shows its partner and the check tells them apart: source 257 with 256
  // present selects 256 and checks the box. A source without a pair (kind 2) hides the check.
  SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(GetBinIndexSolo(data, kind == 1 ? twin : bin->id)), 0);
  p.ShowEnable(kEdges, kind != 2);
  p.Check(kEdges, kind == 1);
}

}  // namespace kvpaper

using kv::ui::FindBin;

// ---------------------------------------------------------------------------
// Sources and rules.

INT CheckBinTable(WORD sourceId, WORD* twin) {
  // Kind 0 is a source that has a borderless twin, 1 is the twin itself, and 2 stands alone and
  // names itself as twin, as does an id that is not in this table.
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

INT KVEdgeKind(const tagUIInstanceInfo* data, WORD sourceId, WORD* twin) {
  WORD other = sourceId;
  INT kind = CheckBinTable(sourceId, &other);
  // The table only says which ids can pair. If this model lacks the partner, the source counts as
  // standing alone, so 257 without 256 is still listed under its own name.
  if (kind != 2 && !FindBin(data, other)) {
    kind = 2;
    other = sourceId;
  }
  if (twin) *twin = other;
  return kind;
}

INT GetBinIndex(const tagUIInstanceInfo* data, WORD sourceId) {
  // An unknown id gives 0, the same as the first source; FindBin itself tells the two apart.
  int i = 0;
  return FindBin(data, sourceId, &i) ? i : 0;
}

INT GetBinIndexSolo(const tagUIInstanceInfo* data, WORD sourceId) {
  if (!data || !data->bins) return 0;
  // This counts as SetSourceList fills the list, skipping twins, and the two must stay in step.
  // With sources 7, 259 and 256 and no 257, source 256 has index 2 but position 1, because 259 is
  // the twin of 7.
  int position = 0;
  for (int i = 0; i < data->binCount; ++i) {
    if (data->bins[i].id == sourceId) return position;
    WORD twin = 0;
    if (KVEdgeKind(data, data->bins[i].id, &twin) != 1) ++position;
  }
  return 0;
}

// With byId the item data is the paper id, otherwise the index that paperIndex uses. The list is
// not emptied here, so callers reset it first.
void KVAddPapers(HWND list, const tagUIInstanceInfo* data, WORD mask, bool byId) {
  for (int j = 0; data->papers && j < data->paperCount; ++j) {
    const tagDATPAPER& paper = data->papers[j];
    if (!(paper.sourceMask & mask)) continue;
    char name[256];
    KVLoadString(data->resModule, paper.id, name, sizeof name);
    kvpaper::AddItem(list, name, byId ? LPARAM{paper.id} : LPARAM{j});
  }
  for (int k = 0; data->userPapers && k < data->userPaperCount && k < data->cfgHeader.userPaperSlots; ++k) {
    const PTR_USERPAPERSTRUCT& u = data->userPapers[k];
    if (!(u.paper.sourceMask & mask)) continue;
    // The stored name may fill its whole field without a terminator; the extra zeroed byte ends
    // the string in that case.
    char name[sizeof u.name + 1] = {};
    std::memcpy(name, u.name, sizeof u.name);
    kvpaper::AddItem(list, name, byId ? LPARAM{u.paper.id} : LPARAM{data->paperCount + k});
  }
}
