// The booklet and duplex dialog (template 2960, opened from the Layout
// page): the binding side and the binding margin. The margin's range
// follows from the side, the orientation, the printable area and, unless
// booklet printing is on, the printer's own margin on the binding side.
#include <algorithm>
#include <cstdio>

#include "ui/pages/kvpages.h"
#include "ui/pages/kvpaper.h"

namespace {

// Runs the dialog on a working copy: the chosen side and unit are held in the page's KVPAPERSTATE,
// the margin in its edit field, and the DEVMODE is written when OK is pressed. GetBLMarginMM
// derives the permitted range from that state, so side and unit must be stored before it is
// called. Set_BLMargin builds on it to fit a margin into the range and show the result. Typed text
// is not checked while it is entered; it is brought into range when the side or unit changes and
// on OK.
enum : int {
  kLeft = 2963,
  kTop = 2964,
  kRight = 2965,
  kMargin = 2966,
  kMarginSpin = 2967,
  kRange = 2968,
  kMm = 2970,
  kInch = 2971,
  kLeftPicture = 2972,
  kTopPicture = 2973,
  kRightPicture = 2974,
  kHelp = 2975,
};

// Margins are whole numbers in tenths of a millimetre or hundredths of an inch, depending on this
// unit.
constexpr INT kUnitMm = 0x1, kUnitInch = 0x2;

KVPAPERSTATE* StateOf(tagUIInstanceInfo* data) {
  // The cast requires that data is the instance at the start of a tagUIInstanceSheet; a
  // free-standing tagUIInstanceInfo must not be passed.
  return data ? &reinterpret_cast<tagUIInstanceSheet*>(data)->page.paper : nullptr;
}

WORD ReadMargin(HWND dialog) {
  BOOL ok = FALSE;
  // An empty or non-numeric field reads as 0. Callers either clamp the value or, in SpinStep,
  // refuse to step from outside the range.
  return static_cast<WORD>(GetDlgItemInt(dialog, kMargin, &ok, FALSE));
}

void WriteMargin(HWND dialog, WORD v) { SetDlgItemInt(dialog, kMargin, v, TRUE); }

void ShowRange(HWND dialog, WORD lower, WORD upper) {
  char text[32];
  MakeBLMarginLimitString(text, sizeof text, lower, upper);
  SetDlgItemTextA(dialog, kRange, text);
}

void SideChosen(HWND dialog, _CBSTRUC* cb, int id) {
  const WORD v = ReadMargin(dialog);
  CheckRadioButton(dialog, kLeft, kRight, id);
  // Stored as 0 left, 1 right, 2 top, and before Set_BLMargin, which takes the side from the
  // state.
  StateOf(cb->lpInstance)->BindingPosEdit = id == kLeft ? 0 : id == kTop ? 2 : 1;
  Set_BLMargin(dialog, cb->lpInstance, cb->lpDevmode, v);
}

void UnitChosen(HWND dialog, _CBSTRUC* cb, INT unit) {
  KVPAPERSTATE* state = StateOf(cb->lpInstance);
  LONG v = ReadMargin(dialog);
  // The added half of the divisor rounds to the nearest unit: 12 hundredths of an inch become 3098
  // / 100 = 30 tenths of a millimetre, and 30 go back to 3127 / 254 = 12. Clicking the unit
  // already in use converts nothing.
  if (unit == kUnitMm && state->BindingUnits == kUnitInch) v = (v * 254 + 50) / 100;
  else if (unit == kUnitInch && state->BindingUnits == kUnitMm) v = (v * 100 + 127) / 254;
  // Must precede GetBLMarginMM, which returns its limits in the unit held here.
  state->BindingUnits = unit;
  CheckRadioButton(dialog, kMm, kInch, unit == kUnitMm ? kMm : kInch);
  WORD upper = 0, lower = 0;
  GetBLMarginMM(cb->lpInstance, &upper, &lower, cb->lpDevmode);
  ShowRange(dialog, lower, upper);
  WriteMargin(dialog, static_cast<WORD>(std::clamp<LONG>(v, lower, std::max(lower, upper))));
}

// Serves both the scroll message and the spin notification. A step is taken only from a value
// inside the range and not past its ends: with 30 to 300, 300 does not go up and a typed 310 does
// not move either way.
void SpinStep(HWND dialog, _CBSTRUC* cb, int code) {
  WORD upper = 0, lower = 0;
  GetBLMarginMM(cb->lpInstance, &upper, &lower, cb->lpDevmode);
  WORD v = ReadMargin(dialog);
  if (code == SB_LINEUP && v >= lower && v < upper) ++v;
  else if (code == SB_LINEDOWN && v > lower && v <= upper) --v;
  else return;
  WriteMargin(dialog, v);
}

void Ok(HWND dialog, _CBSTRUC* cb) {
  KVTTRemoveHook(KV_TT_BOOKLET);
  tagKVDEVMODE* dm = cb->lpDevmode;
  KVPAPERSTATE* state = StateOf(cb->lpInstance);
  dm->bindingGutterUnit = static_cast<WORD>(state->BindingUnits == kUnitInch ? kUnitInch : kUnitMm);
  dm->bindingEdge = state->BindingPosEdit;
  WORD upper = 0, lower = 0;
  GetBLMarginMM(cb->lpInstance, &upper, &lower, dm);
  // The field may hold a typed value that was never checked, so it is clamped once more. The inner
  // max keeps the bounds in order, as std::clamp is undefined when they are reversed.
  dm->bindingGutter = std::clamp<WORD>(ReadMargin(dialog), lower, std::max(lower, upper));
}

// Loads the working state from the DEVMODE. Side and unit have to be in place before Set_BLMargin
// near the end, which computes the range from them.
void Init(HWND dialog, _CBSTRUC* cb) {
  tagKVDEVMODE* dm = cb->lpDevmode;
  KVPAPERSTATE* state = StateOf(cb->lpInstance);
  state->BindingPosEdit = dm->bindingEdge;
  switch (dm->bindingEdge) {
    case 0: CheckDlgButton(dialog, kLeft, BST_CHECKED); break;
    case 1: CheckDlgButton(dialog, kRight, BST_CHECKED); break;
    case 2: CheckDlgButton(dialog, kTop, BST_CHECKED); break;
  }
  if (dm->duplexFlags & 0x1) {
    // A booklet binds along the side the sheet's shape allows.
    const POINT size = PrnPrintable(KVPublic(dm), cb->lpInstance, static_cast<SHORT>(dm->outputPaper), 1);
    // In portrait a sheet of 2100 by 2970 is upright and loses the top choice; the same size in
    // landscape is not, and loses left and right. A square sheet counts as upright in portrait
    // alone.
    const bool upright = dm->dm.dmOrientation == DMORIENT_PORTRAIT ? size.x <= size.y : size.y < size.x;
    if (upright) {
      EnableWindow(GetDlgItem(dialog, kTop), FALSE);
    } else {
      EnableWindow(GetDlgItem(dialog, kLeft), FALSE);
      EnableWindow(GetDlgItem(dialog, kRight), FALSE);
    }
  }
  state->BindingUnits = (dm->bindingGutterUnit & 0x1) ? kUnitMm : kUnitInch;
  CheckRadioButton(dialog, kMm, kInch, state->BindingUnits == kUnitMm ? kMm : kInch);
  // The control gets the full WORD range because SpinStep applies the real limits, which change
  // with side and unit.
  if (HWND spin = GetDlgItem(dialog, kMarginSpin)) SendMessageA(spin, UDM_SETRANGE32, 0, 0xFFFF);
  Set_BLMargin(dialog, cb->lpInstance, dm, dm->bindingGutter);
  DuplexDoCreateDialogTooltip(dialog);
}

void DrawDuplexControl(HWND /*dialog*/, const DRAWITEMSTRUCT* item, const _CBSTRUC* cb) {
  if (item->CtlType != ODT_BUTTON) return;
  switch (static_cast<int>(item->CtlID)) {
    case kLeftPicture: KVDrawItemBitmap(item, cb->hResModule, 7804); break;
    case kTopPicture: KVDrawItemBitmap(item, cb->hResModule, 7805); break;
    case kRightPicture: KVDrawItemBitmap(item, cb->hResModule, 7806); break;
  }
}

BOOL DuplexOnWMNotify(NMHDR* header, HMODULE res) {
  static const KVTIPENTRY kMap[] = {{kLeft, 3950}, {kTop, 3951}, {kRight, 3952},
                                    {kMargin, 3953}, {kMm, 3955}, {kInch, 3956}};
  return KVTTAnswer(header, res, KV_TT_BOOKLET, kMap, sizeof kMap / sizeof kMap[0]);
}

}  // namespace

void MakeBLMarginLimitString(char* text, size_t size, LONG lower, LONG upper) {
  // Numbers are padded to four places, so 30 and 300 give "[  30 ...  300]".
  if (text && size) std::snprintf(text, size, "[%4ld ... %4ld]", static_cast<long>(lower), static_cast<long>(upper));
}

// Returns 1 when the margin can be adjusted and 0 when the printer's own margin exceeds the usual
// maximum and fixes it. Despite the name, the limits come in the unit of the state, inches
// included. With a null argument the limits are not written, so callers set them to 0 first.
INT GetBLMarginMM(tagUIInstanceInfo* data, WORD* upper, WORD* lower, tagKVDEVMODE* dm) {
  KVPAPERSTATE* state = StateOf(data);
  if (!state || !dm || !upper || !lower) return 1;
  const bool inch = state->BindingUnits == kUnitInch;
  *lower = inch ? 12 : 30;
  *upper = inch ? 118 : 300;
  // With a duplex flag set the standard limits stand and the printer's margins play no part.
  if (dm->duplexFlags != 0) return 1;
  // The printer's own margins, in the unit of the margin.
  RECT first{}, second{};
  Get_HTLeftMargin(dm, &first, &second, data);
  const RECT& m = (dm->sourceFlags & 0x10) ? second : first;
  auto unit = [inch](LONG dots) {
    // Converts from 360 dots per inch with rounding: 60 dots give 15420 / 360 = 42 tenths of a
    // millimetre, or 6180 / 360 = 17 hundredths of an inch. The 64-bit product cannot overflow.
    return static_cast<LONG>((static_cast<int64_t>(dots) * (inch ? 100 : 254) + 180) / 360);
  };
  // Landscape turns the sheet's edges against the page, and layout mode 2 turns them once more, so
  // the two together cancel out.
  const bool across = (dm->dm.dmOrientation == DMORIENT_LANDSCAPE && dm->layoutMode != 2) ||
                      (dm->dm.dmOrientation == DMORIENT_PORTRAIT && dm->layoutMode == 2);
  LONG side;
  switch (state->BindingPosEdit) {
    case 1: side = across ? m.bottom : m.right; break;
    case 2: side = across ? m.right : m.top; break;
    default: side = across ? m.top : m.left; break;
  }
  side = std::clamp<LONG>(unit(side), 0, 0xFFFF);
  *lower = static_cast<WORD>(std::max<LONG>(*lower, side));
  // The lower limit has already been raised to side, so both limits become equal here: 420 tenths
  // of a millimetre give 420 to 420. A side of 42 merely narrows the range to 42 to 300.
  if (side > *upper) {
    *upper = static_cast<WORD>(side);
    return 0;
  }
  return 1;
}

// Returns the margin that fits the current side and unit. A null window is allowed and skips the
// display, leaving the calculation alone.
WORD Set_BLMargin(HWND window, tagUIInstanceInfo* data, tagKVDEVMODE* dm, WORD margin) {
  WORD upper = 0, lower = 0;
  const INT adjustable = GetBLMarginMM(data, &upper, &lower, dm);
  WORD v;
  if (adjustable) {
    if (window && GetDlgItem(window, kRange)) {
      ShowRange(window, lower, upper);
      ShowWindow(GetDlgItem(window, kRange), SW_SHOW);
    }
    v = std::clamp<WORD>(margin, lower, std::max(lower, upper));
  } else {
    if (window && GetDlgItem(window, kRange)) ShowWindow(GetDlgItem(window, kRange), SW_HIDE);
    // A fixed margin replaces whatever was asked for; the range text is hidden and the field
    // disabled.
    v = upper;
  }
  if (window && GetDlgItem(window, kMargin)) {
    EnableWindow(GetDlgItem(window, kMargin), adjustable ? TRUE : FALSE);
    WriteMargin(window, v);
  }
  return v;
}

INT_PTR CALLBACK BookletUIDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  _CBSTRUC* cb = KVDialogRecord(dialog, message, lParam, Init);
  // Until a record is attached, messages other than WM_INITDIALOG are left to the default
  // handling.
  if (!cb) return message == WM_INITDIALOG;
  switch (message) {
    case WM_DRAWITEM:
      if (const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)) DrawDuplexControl(dialog, item, cb);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const WORD code = HIWORD(wParam);
      switch (id) {
        case kLeft:
        case kTop:
        case kRight:
          if (code == BN_CLICKED) SideChosen(dialog, cb, id);
          return TRUE;
        case kMm:
        case kInch:
          if (code == BN_CLICKED) UnitChosen(dialog, cb, id == kMm ? kUnitMm : kUnitInch);
          return TRUE;
        case kHelp:
          if (code == BN_CLICKED) KVHelpTopic(dialog, cb, 5376);
          return TRUE;
        case IDOK:
          Ok(dialog, cb);
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          // Cancel must drop the tooltip hook just as Ok does. The working state needs no undoing,
          // since Init reloads it from the DEVMODE.
          KVTTRemoveHook(KV_TT_BOOKLET);
          EndDialog(dialog, -1);
          return TRUE;
      }
      return FALSE;
    }
    case WM_VSCROLL:
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, kMarginSpin)) SpinStep(dialog, cb, LOWORD(wParam));
      return TRUE;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(lParam);
      if (!n) return FALSE;
      // Tooltip requests are answered first; what remains is tested for the spin control.
      if (DuplexOnWMNotify(n, cb->hResModule)) return TRUE;
      int code = 0;
      if (n->idFrom == kMarginSpin && KVSpinNotify(dialog, lParam, &code)) {
        SpinStep(dialog, cb, code);
        return TRUE;
      }
      return FALSE;
    }
    case WM_HELP:
    case WM_CONTEXTMENU:
      KVContextHelp(dialog, message, lParam, cb, aDuplexDlgHelpIDx);
      return TRUE;
  }
  return FALSE;
}
