// The Paper page (template 901): paper size and source, borderless
// printing, orientation, rotation, printable area or the roll-paper
// options, centring, copies, collation and reverse order. What may be chosen
// comes from the model's tables: after every change of paper or source a
// consistency pass repairs the other fields, and the page preview shows the
// result.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ui/pages/paper_page.h"

using namespace kvpaper;

namespace {

// Runs the dialog from its set-up to the apply step. PaperUIDlgProc fetches the Page for each
// message and hands controls to Command, whose handlers write the devmode first and then recompute
// what depends on it: margins, printable areas, ratio, and last the preview. All three kinds of
// paper choice end in PaperTail, while a choice of source or edges goes through SetBinInformation.
// The model's tables are loaded in InitPaprUIDlg and freed on WM_DESTROY, so the handlers depend
// on them being there in between. Messages not finished here pass to KVPageCommon together with
// kDesc.
const WORD kLockList[] = {kPaperList, kSourceList, kPortrait,     kLandscape,  kRotate,     kCentre,
                          kPrinterPicture, kPaperCaption, kSourceCaption, kPreview, 2215, kAreaGroup,
                          2217,         2218,        kCopies,       kCopiesSpin, kEdges,      kStandardArea,
                          kMaximumArea, kCollate,    kReverse,      kRollGroup,  kRollCut,    kRollContinuous,
                          kRollCutOption, kRollContinuousOption, kAutoRotate, kRollOption6, kRollOption5};

const KVPAGEDESC kDesc{KV_PAGE_PAPER, 512, aPaperDlgHelpIDs, kLockList, sizeof kLockList / sizeof kLockList[0]};

// Loads the tables first, because the lists and checks below are filled from them, and then copies
// the devmode into the controls. FreePaprUIDlg is the counterpart.
void InitPaprUIDlg(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  tagUIInstanceInfo* data = p.data;
  LoadCfgDat(p.w);
  UpdatePaperSize(p);
  SetSourceList(p);
  // Anything other than portrait counts as landscape, so an unset orientation still gives a valid
  // choice.
  SetOrient(p, dm->dm.dmOrientation == DMORIENT_PORTRAIT ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE);
  SetPrnArea(p, dm->sourceFlags);
  SetRollCaptions(p);
  if (HWND spin = p.Item(kCopiesSpin)) SendMessageA(spin, UDM_SETRANGE32, 1, 9999);
  // Setting the text raises EN_CHANGE; the flag makes PaperNumEdit ignore it.
  p.state->CopiesWriting = TRUE;
  SetDlgItemInt(p.w, kCopies, static_cast<UINT>(static_cast<int>(dm->dm.dmCopies)), TRUE);
  p.state->CopiesWriting = FALSE;
  p.Check(kCollate, dm->dm.dmCollate == DMCOLLATE_TRUE);
  p.Check(kReverse, dm->sourceOption != 0);
  p.Check(kRotate, dm->rotate180 != 0);
  // Bit 0x2 is the user's choice; bit 0x4, worked out by CheckAutoRotate, says whether it takes
  // effect.
  p.Check(kAutoRotate, (dm->statusFlags & 0x2) != 0);
  p.Check(kRollOption6, (dm->sourceFlags & 0x40) != 0);
  p.Check(kRollOption5, (dm->sourceFlags & 0x20) != 0);
  CheckBin(p, false);
  SetExtPrintSize(p);
  SetPaperCopyBmp(p);
  // Collected once for MaximumAreaMessage. A model with both media ends with 3, which has a note
  // of its own.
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
  // Position counts model papers first and user papers after them, so both kinds share the one
  // index.
  dm->paperIndex = position;
  // Each caller has just assigned a fresh width, so the addition is made once per choice. A caller
  // that left the old width in place would widen the paper again and again.
  if (dm->sourceFlags & 0x2) dm->paperWidthDots += 71;
  SetPhysicalMargin(dm, data);
  UpdatePaperSize(p);
  RefreshPrintables(dm, data);
  const WORD type = GetPaperType(KVPublic(dm), data);
  // The same rule as PaperTypeRule on the Layout page, applied here to the devmode alone. It comes
  // before the layout test below, so a paper of these types skips ModifyNUP.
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
  // FollowPaper gets nothing but the devmode, so the new id has to be in it before the call.
  dm->dm.dmPaperSize = static_cast<SHORT>(u.paper.id);
  FollowPaper(dm);
  // A user paper keeps the unit of its size in the family field.
  const DWORD unit = u.paper.family;
  SetPublicSize(dm, TenthsMm(u.paper.width, unit), TenthsMm(u.paper.length, unit));
  // UnitToDots takes 1 for metric sizes and 2 for sizes in inches.
  dm->paperWidthDots = kv::ui::UnitToDots(u.paper.width, Metric(unit) ? 1 : 2);
  dm->paperLengthDots = kv::ui::UnitToDots(u.paper.length, Metric(unit) ? 1 : 2);
  PaperTail(p, p.data->paperCount + k);
}

// Takes the size from the devmode's own user-paper fields, in the unit stored beside them.
// Position is that of the custom entry among the model's papers.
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

// Sorts the selected entry into one of three cases: a user paper, the custom size, which opens a
// dialog, or a plain model paper. Model and user papers share one run of positions, so with 20
// model papers position 22 is user paper 2.
void PaperChosen(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  tagUIInstanceInfo* data = p.data;
  int position = 0;
  if (!SelectedData(p.Item(kPaperList), &position)) return;
  const int n = data->paperCount;
  // Every choice below sets the public size fields; a choice taken back
  // leaves them as they were.
  if (position < 0 || position >= n + p.Users()) return;
  if (position >= n) {
    TakeUserPaper(p, position - n);
    return;
  }
  const tagDATPAPER& paper = data->papers[position];
  if (paper.id == KV_PAPER_CUSTOM) {
    const INT_PTR k = DialogBoxParamA(p.cb->hResModule, MAKEINTRESOURCEA(KV_TEMPLATE_USERPAPER), p.w, UserDlgProc,
                                      reinterpret_cast<LPARAM>(p.cb));
    // The dialog returns the index of a user paper; any other result, a failed dialog's -1
    // included, takes the custom size as it stands in the devmode.
    if (k >= 0 && k < p.Users()) TakeUserPaper(p, static_cast<int>(k));
    else TakeCustomSize(p, position);
    return;
  }
  const LONG old = dm->paperIndex;
  // Set before the dialog opens, because the dialog gets only the page record and reaches the new
  // paper through the devmode. The old index is kept for a cancel.
  dm->paperIndex = position;
  // 0xA joins the fit and free bits. With either of them set an output paper has already been
  // chosen, and the question is not needed.
  if (!(dm->outputFlags & 0xA) && !(paper.sourceMask & MaskBits(1, p.SourceIndex()))) {
    // The source takes this paper only onto another one: which?
    if (DialogBoxParamA(p.cb->hResModule, MAKEINTRESOURCEA(KV_TEMPLATE_OUTPAPER), p.w, PapSetProc,
                        reinterpret_cast<LPARAM>(p.cb)) == 0) {
      // On cancel only the index was changed, so putting it back and selecting the old entry
      // undoes the choice.
      dm->paperIndex = old;
      SelectPaper(p);
      p.Preview();
      return;
    }
  }
  dm->dm.dmPaperSize = static_cast<SHORT>(paper.id);
  FollowPaper(dm);
  // Model sizes are in 1/360 inch and the public fields in tenths of a millimetre: 3060 gives
  // 2159. The 64-bit product cannot overflow.
  SetPublicSize(dm, static_cast<LONG>(static_cast<int64_t>(paper.width) * 254 / 360),
                static_cast<LONG>(static_cast<int64_t>(paper.length) * 254 / 360));
  dm->paperWidthDots = paper.width;
  dm->paperLengthDots = paper.length;
  PaperTail(p, position);
}

// Switches to the selected source. The index is stored before SetBinInformation, which gets only
// the page and finds the source through it.
void SourceChosen(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  tagUIInstanceInfo* data = p.data;
  int s = 0;
  if (!SelectedData(p.Item(kSourceList), &s) || s < 0 || s >= data->binCount) return;
  const SHORT before = dm->dm.dmDefaultSource;
  // The bit is only set here; going to a source without the flag does not clear it.
  if (data->bins[s].flags & kBindingSource) dm->duplexFlags |= 0x2;
  // The roll options belong to one source: another source clears them, and selecting the same one
  // again keeps them.
  if (s != dm->binIndex) dm->sourceFlags = static_cast<WORD>(dm->sourceFlags & ~kRollChoices);
  dm->binIndex = s;
  WORD twin = 0;
  const int kind = KVEdgeKind(data, data->bins[s].id, &twin);
  // Kind 2 means that there is no twin to switch to, so the box is hidden; kind 1 shows it
  // checked.
  p.ShowEnable(kEdges, kind != 2);
  p.Check(kEdges, kind == 1);
  SetBinInformation(p);
  SetPhysicalMargin(dm, data);
  CalZoomExtRate(KVPublic(dm), data);
  SetExtPrintSize2(p.w, dm, data);
  // Selecting the same source again leaves the public field as it was and costs no redraw.
  if (dm->dm.dmDefaultSource != before) p.Preview();
}

// The borderless box stands for a pair of sources: a click moves from the current source to its
// twin, in either direction.
void EdgesClicked(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  tagUIInstanceInfo* data = p.data;
  const tagDATBIN* current = p.Source();
  if (!current) return;
  WORD twinId = 0;
  // Without a twin in the model there is nothing to switch to.
  if (KVEdgeKind(data, current->id, &twinId) == 2) {
    p.Check(kEdges, false);
    p.ShowEnable(kEdges, false);
    return;
  }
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
  // The twin may be either half of the pair, so its own flag, not the box, decides whether 0x4 is
  // set or cleared.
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
  // A click on the orientation already chosen ends here, before anything is recomputed or drawn.
  if (dm->dm.dmOrientation == orientation) return;
  dm->dm.dmOrientation = static_cast<SHORT>(orientation);
  SetOrient(p, orientation);
  // ModifyNUP reads the orientation from the devmode, so the new value has to be stored first.
  if (dm->layoutMode == 2) ModifyNUP(dm, p.data);
  PlaceWatermark(p);
  if (dm->duplexFlags & 0x1) Check_BindingPos(KVPublic(dm), p.data);
  p.Preview();
}

void MaximumAreaMessage(const Page& p) {
  char caption[100], text[512], note[256];
  KVLoadString(p.Res(), 8056, caption, sizeof caption);
  // Only half the buffer is offered: 255 characters, a newline, a note of 255 and the terminator
  // make exactly 512.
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

// Callers change bit 0x10 of sourceFlags first; all the sizes here are then derived from the new
// area.
void AreaTail(const Page& p) {
  RefreshPrintables(p.dm, p.data);
  SetPhysicalMargin(p.dm, p.data);
  SetPrnArea(p, p.dm->sourceFlags);
  CalZoomExtRate(KVPublic(p.dm), p.data);
  p.Preview();
}

void CentreChosen(const Page& p) {
  tagKVDEVMODE* dm = p.dm;
  // The mode has to be stored before Set_BLMargin, which gets the same devmode and clamps the
  // margin for it.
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

// Cut and continuous exclude each other, and each has one option of its own: 0x200 for cut, 0x100
// for continuous. Choosing one clears the other's option, so cut with its option (0x280) loses
// both bits when continuous is chosen.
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
  // An unknown source counts as having no width, which rules out rotation for a paper of any real
  // length.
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
  // An empty or unreadable text gives 0, and the signed read lets a negative number through for
  // the callers to reject.
  return static_cast<int>(GetDlgItemInt(p.w, kCopies, &ok, TRUE));
}

// While typing, values from 0 to 9999 are stored at once, so a cleared edit leaves 0 for the
// moment; losing the focus brings the number into 1 to 9999.
void PaperNumEdit(const Page& p, WORD code) {
  tagKVDEVMODE* dm = p.dm;
  if (code == EN_CHANGE) {
    if (p.state->CopiesWriting) return;
    const int v = ReadCopies(p);
    // Too large a number is replaced by the last one accepted, so a digit typed after 1234
    // disappears again.
    if (v >= 10000) WriteCopies(p, dm->dm.dmCopies);
    else if (v < 0) WriteCopies(p, 0);
    else dm->dm.dmCopies = static_cast<SHORT>(v);
    // Catches leading zeros: 00012 is valid as 12 but five characters long, and is written back as
    // 12.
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
  // An edit that reads 0 does not step in either direction. The devmode is written here directly,
  // because WriteCopies suppresses the edit's own change.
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
      // Runs for any notification from the list, not only for a new selection.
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
        // A notification other than a click changes no source; it only brings the source's details
        // and the sizes up to date.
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
      // The test of the current bit makes a click on the area already chosen do nothing; the same
      // holds for the maximum area below, where it also keeps the message from coming up again.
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
    // The preview button is painted by the preview itself, not from a bitmap.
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
  // An item number of -1 means a combo box without a selection, where there is no text to draw.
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
  // Built anew on each call, because the first entry depends on the current source.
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

// Brings the order of two pages per sheet into line with the shape of the output sheet. It follows
// the same rule as the page-order dialog: orders 0 and 1 for an upright sheet, 2 for the other
// shape.
void ModifyNUP(tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm) return;
  const POINT size = PrnPrintable(KVPublic(dm), data, static_cast<SHORT>(dm->outputPaper), 1);
  // Landscape turns the sheet, so there a printable area that is wider than long counts as
  // upright. A square one is upright in portrait only.
  const bool upright = dm->dm.dmOrientation == DMORIENT_PORTRAIT ? size.y >= size.x : size.y < size.x;
  const WORD order = dm->layoutFlags & 0xF;
  if (upright) {
    // Orders 2 and 3 map to 0 and 1 by losing bit 0x2; orders 0 and 1 stay.
    if (order == 2) dm->layoutFlags = static_cast<WORD>(dm->layoutFlags & ~0xFu);
    else if (order == 3) dm->layoutFlags = static_cast<WORD>((dm->layoutFlags & ~0xFu) | 1);
  } else {
    // Whatever the old order, the low four bits become 2 and the higher ones stay: 0x101 becomes
    // 0x102.
    dm->layoutFlags = static_cast<WORD>((dm->layoutFlags & ~0xDu) | 0x2);
  }
}

// Works out bit 0x4 from scratch: the output paper is turned when the user allows it, it is longer
// than wide, and its length fits across the source.
void CheckAutoRotate(tagKVDEVMODE* dm, LONG maxWidth, tagUIInstanceInfo* data) {
  if (!dm) return;
  POINT size{};
  Get_CurPaperSizeSub(KVPublic(dm), dm->outputPaper, &size, data);
  // From 1/360 inch to tenths of a millimetre, with 180 to round: 2976 by 4209 dots give 2100 by
  // 2970. A maxWidth of 3000 then allows the turn, one of 2900 does not.
  const SHORT width = static_cast<SHORT>((static_cast<int64_t>(size.x) * 254 + 180) / 360);
  const SHORT length = static_cast<SHORT>((static_cast<int64_t>(size.y) * 254 + 180) / 360);
  const bool rotate = width < length && (dm->statusFlags & 0x2) && maxWidth >= length;
  dm->statusFlags = static_cast<WORD>(rotate ? (dm->statusFlags | 0x4) : (dm->statusFlags & ~0x4u));
}

// Without a current media record, or with an index outside its table, the names stay empty and the
// message still appears. Kinds other than 1 and 2 show a plain text without names.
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

extern "C" INT_PTR CALLBACK PaperUIDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    _CBSTRUC* cb = KVPageInit(window, lParam);
    Page p{};
    if (!cb || !cb->lpInstance || !PageOf(window, &p)) return TRUE;
    // Set before the page is filled, because the list and message code loads its names through
    // this module.
    p.data->resModule = cb->hResModule;
    tagUIPAGESTATE* state = KVPageState(cb);
    DrawVersionInfo(window, cb->hPrinter, state->VersionText, sizeof state->VersionText, kVersion, cb->hResModule);
    InitPaprUIDlg(p);
    PapDoCreateDialogTooltip(window);
    return TRUE;
  }
  Page p{};
  // Messages that arrive before the page record is attached, or after a failed set-up, are left to
  // the dialog manager.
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
      // Both functions see each item; one takes only buttons and the other only combo boxes, so at
      // most one of them draws.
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
      // Tooltip requests are answered first; what remains is the spin control and the property
      // sheet.
      if (PapOnWMNotify(p, n)) return TRUE;
      int code = 0;
      if (n->idFrom == kCopiesSpin && KVSpinNotify(window, lParam, &code)) {
        CopiesStep(p, code);
        return TRUE;
      }
      switch (n->code) {
        case PSN_SETACTIVE:
          KVPageState(p.cb)->ActivationFlag = 0;
          // The devmode may have been changed on another page, so the centring and the paper size
          // are shown afresh on return.
          SetCenterCheck(p);
          UpdatePaperSize(p);
          // A result of 0 accepts the activation of the page.
          SetWindowLongPtrW(window, DWLP_MSGRESULT, 0);
          return TRUE;
        case PSN_APPLY: {
          // The copies as they stand in the edit, within what a job takes.
          int copies = ReadCopies(p);
          // The edit may still hold the focus here, so the clamping done on EN_KILLFOCUS cannot be
          // relied on and is repeated.
          if (copies < 1) copies = 1;
          if (copies > 9999) copies = 9999;
          p.dm->dm.dmCopies = static_cast<SHORT>(copies);
          KVPageApply(window, p.cb, KV_PAGE_PAPER);
          return TRUE;
        }
        // These three leave the switch for KVPageCommon; other codes not handled above end here
        // with TRUE.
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
