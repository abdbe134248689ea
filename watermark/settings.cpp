// The watermark settings dialog: the user picks one watermark (or none),
// sees it on a preview of the page and edits its position, size, density
// and, by its kind, its colour, its bitmap or its text, font, styles and
// angle. OK writes the edits into the chosen record of the dialog's copy.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "watermark/settings_state.h"

namespace kv::mark {

using namespace settings;

namespace {

// The density slider's position is an index into this table and DensityStep turns a density back
// into that index, so the slider's range of 0 to 5 must change together with it.
const int kDensities[6] = {5, 10, 20, 30, 50, 100};
// The bytes run blue, green, red, as the swatch drawing reads them. An entry's index is its
// channels taken as bits (blue 1, green 2, red 4), which ColourIndex relies on, and the order must
// match the strings loaded from 1820 on.
const BYTE kColours[7][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255}, {255, 0, 255}, {0, 255, 255}};

// Control sets shown and enabled by the kind of the chosen mark.
const int kPositionSet[] = {kPosition, 2807};
const int kSizeSet[] = {kSize, 2801, 2816, 2818};
const int kDensitySet[] = {kDensity, 2811, 2813, 2814};
const int kColourSet[] = {kColour, 2822, 2877};
// kTextBox belongs to this set and to kTextSet, because one edit field shows either a bitmap's
// path or a text mark's words. ShowKind therefore hides both sets before it shows one of them.
const int kBitmapSet[] = {kTextBox, kBrowse, 2828};
const int kTextSet[] = {kTextBox, 2820, kFont, 2824, kStyles, 2825, kAngle, kAngleBox, kSign, 2821, 2826,
                        2827, 2832, 2833, 2840, 2876, kRotate};
// The controls that lose their use when the face cannot be turned. kSign and kRotate are left out
// because WmCheckFont switches and repaints them itself.
const int kAngleControls[] = {kAngle, kAngleBox, 2832, 2833, 2826, 2840, 2827, 2876};

// Visibility and enabling are separate, so that a set can be shown greyed (true, false), as
// happens when no mark is chosen.
template <size_t N>
void ShowSet(HWND dlg, const int (&ids)[N], bool show, bool enable) {
  for (int id : ids) {
    ShowWindow(GetDlgItem(dlg, id), show ? SW_SHOW : SW_HIDE);
    EnableWindow(GetDlgItem(dlg, id), enable ? TRUE : FALSE);
  }
}

// ---------------------------------------------------------------------------
// Lists and controls

void FillMarkList(HWND dlg, WmDialogState& s) {
  SendDlgItemMessageA(dlg, kList, CB_RESETCONTENT, 0, 0);
  SendDlgItemMessageA(dlg, kList, CB_LIMITTEXT, 62, 0);
  int offset = 0;
  if (s.a.options & WMOPT_NONEENTRY) {
    std::string none = ResString(s.a.resources, 1880);
    LRESULT at = SendDlgItemMessageA(dlg, kList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(none.c_str()));
    // The item data carries the record index, and -1 marks the entry for no watermark. The kList
    // handler reads it back and passes -1 on to WmSelectMark, which then clears the state.
    SendDlgItemMessageA(dlg, kList, CB_SETITEMDATA, at, static_cast<LPARAM>(-1));
    offset = 1;
  }
  for (int i = 0; i < s.a.count; ++i) {
    std::string name = RecName(s.a.records[i]);
    LRESULT at = SendDlgItemMessageA(dlg, kList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    SendDlgItemMessageA(dlg, kList, CB_SETITEMDATA, at, i);
  }
  // Works by entry order: with the extra entry in front, chosen -1 selects entry 0 and record 2
  // selects entry 3. Without it, -1 leaves the list with no selection. The list must keep the
  // order in which entries were added.
  SendDlgItemMessageA(dlg, kList, CB_SETCURSEL, s.chosen + offset, 0);
}

// Collects fonts rather than counting them: it appends each family that is not a raster font to
// the vector passed in lp. Returning 1 keeps the enumeration going.
int CALLBACK CountFamilies(const LOGFONTA* lf, const TEXTMETRICA*, DWORD type, LPARAM lp) {
  auto* list = reinterpret_cast<std::vector<LOGFONTA>*>(lp);
  if (!(type & RASTER_FONTTYPE)) list->push_back(*lf);
  return 1;
}

void WmFillFontList(HWND dlg, WmDialogState& s) {
  s.fonts.clear();
  HDC dc = GetDC(dlg);
  EnumFontFamiliesA(dc, nullptr, CountFamilies, reinterpret_cast<LPARAM>(&s.fonts));
  ReleaseDC(dlg, dc);
  SendDlgItemMessageA(dlg, kFont, CB_RESETCONTENT, 0, 0);
  // The item data holds the index into s.fonts, so a list that orders its entries differently
  // still leads to the right LOGFONT. s.fonts must not change without refilling the list, or the
  // stored indices point at other fonts.
  for (size_t i = 0; i < s.fonts.size(); ++i) {
    LRESULT at = SendDlgItemMessageA(dlg, kFont, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.fonts[i].lfFaceName));
    SendDlgItemMessageA(dlg, kFont, CB_SETITEMDATA, at, static_cast<LPARAM>(i));
  }
}

// Gathers what the fonts reported for one face have in common; FaceProc only ever sets flags, so a
// face with several fonts keeps a flag once one of them has set it.
struct FaceFacts {
  bool trueType = false, raster = false, any = false;
};
int CALLBACK FaceProc(const LOGFONTA*, const TEXTMETRICA*, DWORD type, LPARAM lp) {
  auto* f = reinterpret_cast<FaceFacts*>(lp);
  f->any = true;
  if (type & TRUETYPE_FONTTYPE) f->trueType = true;
  if (type & RASTER_FONTTYPE) f->raster = true;
  return 1;
}

// Brings the angle box, the slider and the sign button in line with s.degrees. In angleFlags, 1
// means the sign is disabled, 2 negative, 4 that the box is being written by code and 8 that the
// slider is the origin of the change. Degrees of -1000 stand for zero with a minus sign.
void SetAngleControls(HWND dlg, WmDialogState& s) {
  // Zero leaves the sign bit as it was, so a minus chosen before any digit is typed is not lost.
  if (s.degrees < 0) s.angleFlags |= 2;
  else if (s.degrees > 0) s.angleFlags &= ~2;
  // Setting the text sends EN_CHANGE at once, while this call is still running. Bit 4 makes
  // OnAngleBox ignore it; otherwise the value would be parsed again as if the user had typed it.
  s.angleFlags |= 4;
  SetDlgItemInt(dlg, kAngleBox, static_cast<UINT>(std::abs(s.degrees == -1000 ? 0 : s.degrees)), FALSE);
  s.angleFlags &= ~4;
  int d = s.degrees == -1000 ? 0 : s.degrees;
  // The slider runs from 0 to 360 with zero degrees at 180. Angles beyond half a turn wrap to the
  // same direction: 270 gives 90, the place of -90, and -270 gives 270, the place of 90.
  int pos = d < -180 ? d + 540 : d > 180 ? d - 180 : d + 180;
  SendDlgItemMessageA(dlg, kAngle, TBM_SETPOS, TRUE, pos);
  InvalidateRect(GetDlgItem(dlg, kSign), nullptr, FALSE);
}

// Decides from the face's fonts whether the mark can be turned: a TrueType font is required. It
// reads s.face, so that must be set first, and it may replace s.angle, so the mark has to be
// measured and boxed afterwards.
void WmCheckFont(HWND dlg, WmDialogState& s) {
  FaceFacts f;
  HDC dc = GetDC(dlg);
  EnumFontFamiliesA(dc, s.face.c_str(), FaceProc, reinterpret_cast<LPARAM>(&f));
  ReleaseDC(dlg, dc);
  if (f.trueType) {
    s.raster = f.raster || !f.any;
    s.rotatable = true;
    ShowSet(dlg, kAngleControls, true, true);
    s.tool = s.savedTool;
    EnableWindow(GetDlgItem(dlg, kRotate), TRUE);
    EnableWindow(GetDlgItem(dlg, kSign), TRUE);
    s.angleFlags &= ~1;
    // s.savedAngle survives a spell with a face that cannot turn, so going back to a TrueType face
    // brings back the earlier rotation.
    s.angle = s.savedAngle;
    s.degrees = RoundedDegrees(s.angle);
    SetAngleControls(dlg, s);
  } else {
    s.rotatable = s.raster = false;
    // During loading and a font change the caller sets the mode itself afterwards, so it is left
    // alone here.
    if (s.mode != kLoading && s.mode != kFontChange) s.mode = kIdle;
    s.savedTool = kMoveTool;
    s.tool = kNoRotation;
    s.degrees = 0;
    // Only s.angle is zeroed. s.savedAngle keeps the user's rotation for the next TrueType face.
    s.angle = 0;
    SetAngleControls(dlg, s);
    for (int id : kAngleControls) EnableWindow(GetDlgItem(dlg, id), FALSE);
    EnableWindow(GetDlgItem(dlg, kRotate), FALSE);
    EnableWindow(GetDlgItem(dlg, kSign), FALSE);
    s.angleFlags |= 1;
  }
  InvalidateRect(GetDlgItem(dlg, kRotate), nullptr, FALSE);
}

// Finds the list entry for s.face and makes list, s.font and s.face agree. When nothing matches,
// the first entry is taken and s.face becomes that entry's name.
void SelectFace(HWND dlg, WmDialogState& s) {
  int n = static_cast<int>(SendDlgItemMessageA(dlg, kFont, CB_GETCOUNT, 0, 0));
  int pick = 0;
  for (int i = 0; i < n; ++i) {
    char buffer[64] = {};
    // Entries whose text and terminator would not fit the 64-byte buffer are passed over, since
    // CB_GETLBTEXT takes no buffer size.
    if (SendDlgItemMessageA(dlg, kFont, CB_GETLBTEXTLEN, i, 0) >= 63) continue;
    SendDlgItemMessageA(dlg, kFont, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buffer));
    if (!s.face.empty() && std::strncmp(buffer, s.face.c_str(), s.face.size()) == 0) {
      pick = i;
      break;
    }
  }
  if (n > 0) {
    SendDlgItemMessageA(dlg, kFont, CB_SETCURSEL, pick, 0);
    size_t index = static_cast<size_t>(SendDlgItemMessageA(dlg, kFont, CB_GETITEMDATA, pick, 0));
    if (index < s.fonts.size()) {
      // The enumerated LOGFONT brings its own height, so the mark's height is carried across the
      // assignment.
      LONG h = s.font.lfHeight;
      s.font = s.fonts[index];
      s.font.lfHeight = h;
    }
    char buffer[64] = {};
    SendDlgItemMessageA(dlg, kFont, CB_GETLBTEXT, pick, reinterpret_cast<LPARAM>(buffer));
    s.face = buffer;
  }
  WmCheckFont(dlg, s);
}

void SelectStyles(HWND dlg, const WmDialogState& s) {
  // The order is that of the style strings loaded from 8058 on and of the flag array in the
  // kStyles handler; the three must stay in step.
  const bool on[5] = {s.bold, s.italic, s.underline, s.circle, s.frame};
  for (int i = 0; i < 5; ++i) SendDlgItemMessageA(dlg, kStyles, LB_SETSEL, on[i] ? TRUE : FALSE, i);
}

// A channel counts as on when it is not zero. For {255, 0, 255} the sum is 1 + 0 + 4 = 5, which is
// the index of that colour in kColours.
int ColourIndex(const BYTE c[3]) { return (c[0] ? 1 : 0) + 2 * (c[1] ? 1 : 0) + 4 * (c[2] ? 1 : 0); }

int DensityStep(int density) {
  for (int i = 0; i < 6; ++i)
    if (kDensities[i] == density) return i;
  // A density outside the table falls to the last step. WmSelectMark then sets the state to 100 as
  // well, so a stored 40 is shown and kept as 100.
  return 5;
}

void SetupSliders(HWND dlg) {
  SendDlgItemMessageA(dlg, kDensity, TBM_SETRANGE, FALSE, MAKELONG(0, 5));
  SendDlgItemMessageA(dlg, kDensity, TBM_SETPAGESIZE, 0, 1);
  // The trackbar draws the ticks at both ends itself, so only the inner stops are set.
  for (int t = 1; t <= 4; ++t) SendDlgItemMessageA(dlg, kDensity, TBM_SETTIC, 0, t);
  SendDlgItemMessageA(dlg, kSize, TBM_SETRANGE, FALSE, MAKELONG(1, 100));
  SendDlgItemMessageA(dlg, kSize, TBM_SETPAGESIZE, 0, 5);
  for (int t = 10; t <= 90; t += 10) SendDlgItemMessageA(dlg, kSize, TBM_SETTIC, 0, t);
}

// Loads n consecutive strings. Entry k is string first + k, so the selected index can serve
// directly as a position code or a colour index.
void FillStringList(HWND dlg, int id, HINSTANCE res, UINT first, int n) {
  SendDlgItemMessageA(dlg, id, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < n; ++i) {
    std::string t = ResString(res, first + i);
    SendDlgItemMessageA(dlg, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
  }
}

// Sets up the controls for the record's kind, or for no mark when r is null. The record is tested
// for BuiltIn before IsBitmap, so a built-in mark gets the colour list and not the browse button,
// whatever its IsBitmap says.
void ShowKind(HWND dlg, WmDialogState& s, const tagWATERSET* r) {
  // Everything off, then the kind's set.
  ShowSet(dlg, kTextSet, false, false);
  ShowSet(dlg, kBitmapSet, false, false);
  ShowSet(dlg, kColourSet, false, false);
  if (!r) {
    // With no mark the usual controls stay visible but greyed, and the mark list remains usable
    // when there are records to choose from.
    ShowSet(dlg, kPositionSet, true, false);
    ShowSet(dlg, kSizeSet, true, false);
    ShowSet(dlg, kDensitySet, true, false);
    ShowSet(dlg, kBitmapSet, true, false);
    EnableWindow(GetDlgItem(dlg, kList), s.a.records ? TRUE : FALSE);
    EnableWindow(GetDlgItem(dlg, 2809), s.a.records ? TRUE : FALSE);
    return;
  }
  ShowSet(dlg, kPositionSet, true, true);
  ShowSet(dlg, kSizeSet, true, true);
  ShowSet(dlg, kDensitySet, true, true);
  if (r->BuiltIn) {
    ShowSet(dlg, kColourSet, true, true);
  } else if (r->IsBitmap) {
    ShowSet(dlg, kBitmapSet, true, true);
  } else {
    ShowSet(dlg, kTextSet, true, true);
    ShowSet(dlg, kColourSet, true, true);
  }
  // The options come last because the kind's set has just enabled the colour list; applied
  // earlier, they would be undone.
  if (s.a.options & (WMOPT_NOCOLOR | WMOPT_HIDECOLOR)) {
    EnableWindow(GetDlgItem(dlg, kColour), FALSE);
    EnableWindow(GetDlgItem(dlg, 2822), FALSE);
  }
  if (s.a.options & WMOPT_HIDECOLOR) {
    ShowWindow(GetDlgItem(dlg, kColour), SW_HIDE);
    ShowWindow(GetDlgItem(dlg, 2822), SW_HIDE);
  }
}

// Loads record i into the state and the controls; an index out of range or missing records clear
// the state to no mark. fill is true only for the call from WM_INITDIALOG, which also sets slider
// ranges and fills the fixed lists. The order is state first, then controls, then the preview's
// geometry.
void WmSelectMark(HWND dlg, WmDialogState& s, int i, bool fill) {
  const bool reset = !s.a.records || i < 0 || i >= s.a.count;
  const tagWATERSET* r = reset ? nullptr : &s.a.records[i];
  if (reset) {
    s.kindBitmap = true;
    s.density = 100;
    s.chosen = -1;
    s.size = s.angle = s.savedAngle = s.startAngle = 0;
    s.degrees = 0;
    s.angleFlags = 0;
    s.box = SIZE{0, 0};
    s.text.clear();
    s.name.clear();
    s.source.clear();
    s.thumb.clear();
    s.face.clear();
    s.position = 0;
    std::memset(s.colour, 0, 3);
    std::memset(s.light, 0, 3);
    s.outline = s.snapshot = s.loadedOutline = MarkPolygon{};
    s.bold = s.italic = s.underline = s.circle = s.frame = false;
    FreeThumb(s);
    ShowKind(dlg, s, nullptr);
  } else {
    s.chosen = i;
    s.density = r->Density;
    s.kindBitmap = r->BuiltIn || r->IsBitmap;
    s.mode = kLoading;
    s.tool = kMoveTool;
    s.thumb.clear();
    s.name = RecName(*r);
    // An unknown position code from the record becomes 0, the centre, because the value is used as
    // a list index below.
    s.position = r->Position >= 0 && r->Position <= 9 ? r->Position : 0;
    s.circle = !s.kindBitmap && r->Circle;
    s.frame = !s.kindBitmap && r->Frame;
    if (NoColour(s) || (!r->BuiltIn && r->IsBitmap)) std::memset(s.colour, 0, 3);
    else std::memcpy(s.colour, r->Color, 3);
    WmLightenColor(s);
    if (s.kindBitmap) {
      s.angle = 0;
      s.bold = s.italic = s.underline = false;
      s.text.clear();
      s.size = WmSizeFromRect(s, *r);
      WmPolygonFromRect(s, RectOf(*r).v);
      s.source = RecSource(*r);
      std::string thumb = RecThumb(*r);
      const std::string folder = ThumbFolder(s.a);
      // thumb goes in as the record's thumbnail name and may come back changed, so on success it
      // is stored in the dialog's copy of the record at once. On failure the source is cleared,
      // which leaves the path field empty.
      if (WmLoadMarkDib(dlg, s.source, thumb, s, r->BuiltIn != 0, folder)) {
        SetField(s.a.records[i].Thumb, sizeof r->Thumb, thumb);
        s.thumb = thumb;
      } else {
        s.source.clear();
        FreeThumb(s);
      }
    } else {
      // s.savedAngle has to be set along with s.angle: SelectFace below runs WmCheckFont, which
      // takes the angle from s.savedAngle for a TrueType face.
      s.angle = s.savedAngle = s.startAngle = NormalizeAngle(r->Angle);
      s.degrees = TruncL(s.angle * 57.29577951308232);
      s.angleFlags = 0;
      s.tool = kMoveTool;
      s.text = RecText(*r);
      LOGFONTA lf = RecordFont(*r);
      s.face = lf.lfFaceName;
      s.underline = lf.lfUnderline != 0;
      // Only a weight of exactly 700 shows as bold; other weights leave the style unselected.
      s.bold = lf.lfWeight == 700;
      s.italic = lf.lfItalic != 0;
      s.font = lf;
      s.size = WmSizeFromRect(s, *r);
      FreeThumb(s);
    }
    ShowKind(dlg, s, r);
  }
  // Puts the bare page back on the compose surface, so that the previous mark does not show
  // through. There is no surface when the dialog was opened without records.
  if (s.composeDc) BitBlt(s.composeDc, 0, 0, s.cw, s.ch, s.pageDc, 0, 0, SRCCOPY);

  if (fill && !reset) {
    WmBuildAnchors(s.printable, s.anchors);
    SendDlgItemMessageA(dlg, kAngle, TBM_SETRANGE, FALSE, MAKELONG(0, 360));
    SendDlgItemMessageA(dlg, kAngle, TBM_SETPAGESIZE, 0, 10);
    for (int t = 45; t <= 315; t += 45) SendDlgItemMessageA(dlg, kAngle, TBM_SETTIC, 0, t);
    SetupSliders(dlg);
    WmFillFontList(dlg, s);
    SendDlgItemMessageA(dlg, kStyles, LB_RESETCONTENT, 0, 0);
    for (int k = 0; k < 5; ++k) {
      std::string t = ResString(s.a.resources, 8058 + k);
      SendDlgItemMessageA(dlg, kStyles, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
    }
    FillStringList(dlg, kColour, s.a.resources, 1820, 7);
    FillStringList(dlg, kPosition, s.a.resources, 1800, 10);
    SendDlgItemMessageA(dlg, kTextBox, EM_LIMITTEXT, 62, 0);
    s.filled = true;
  } else if (fill) {
    SetupSliders(dlg);
    FillStringList(dlg, kPosition, s.a.resources, 1800, 10);
  }
  if (!s.filled && !reset) WmBuildAnchors(s.printable, s.anchors);
  // Rounds halves up, so a size of 12.5 puts the slider at 13, while s.size keeps its fraction.
  SendDlgItemMessageA(dlg, kSize, TBM_SETPOS, TRUE, TruncL(std::floor(s.size + 0.5)));
  if (DensityStep(s.density) == 5) s.density = 100;
  SendDlgItemMessageA(dlg, kDensity, TBM_SETPOS, TRUE, DensityStep(s.density));
  SendDlgItemMessageA(dlg, kPosition, CB_SETCURSEL, s.position, 0);
  FillMarkList(dlg, s);
  // While the controls are filled with a mark's values, kLoading keeps the text box's EN_CHANGE
  // from being taken for an edit and OnAngleBox from redrawing. It is lifted once the geometry
  // below is complete.
  s.mode = reset ? kIdle : kLoading;
  if (reset) {
    SetDlgItemTextA(dlg, kTextBox, "");
  } else if (s.kindBitmap) {
    SetDlgItemTextA(dlg, kTextBox, s.source.c_str());
    if (r->BuiltIn) SendDlgItemMessageA(dlg, kColour, CB_SETCURSEL, NoColour(s) ? 0 : ColourIndex(s.colour), 0);
  } else {
    SetDlgItemTextA(dlg, kTextBox, s.text.c_str());
    SelectStyles(dlg, s);
    SelectFace(dlg, s);
    SendDlgItemMessageA(dlg, kColour, CB_SETCURSEL, NoColour(s) ? 0 : ColourIndex(s.colour), 0);
    s.degrees = RoundedDegrees(s.angle);
    SetAngleControls(dlg, s);
  }

  if (!reset) {
    if (s.kindBitmap) {
      WmBitmapPolygon(s);
      Redraw(dlg, s, false);
    } else {
      // The text is measured before its box is built, since the steps above may have changed face
      // and angle.
      MeasureTextMark(s);
      WmPolygonFromRect(s, RectOf(*r).v);
      WmTextMarkBox(s);
      RefreshTextMarkPreview(dlg, s, true);
      if (s.composeDc) BitBlt(s.composeDc, 0, 0, s.cw, s.ch, s.pageDc, 0, 0, SRCCOPY);
      RefreshTextMarkPreview(dlg, s, true);
    }
    s.mode = kIdle;
    // The loaded values are noted only here because the steps before can still alter them;
    // SelectFace, for one, sets the angle to 0 when the face is not TrueType.
    s.loadedSize = s.size;
    s.loadedAngle = s.angle;
    s.loadedOutline = s.outline;
  }
  WmShowPreview(dlg, s);
}

// ---------------------------------------------------------------------------
// Handlers

void SetDegrees(HWND dlg, WmDialogState& s, int degrees) {
  s.degrees = degrees;
  // As in SetAngleControls, zero leaves the sign bit unchanged.
  if (degrees < 0) s.angleFlags |= 2;
  else if (degrees > 0) s.angleFlags &= ~2;
  (void)dlg;
}

// Turns what the user types into a signed angle. The box holds digits only and the sign lives in
// bit 2: typing "-45" sets the bit, rewrites the box to "45" and gives -45 degrees. On leaving the
// box, the controls are rewritten from the state.
void OnAngleBox(HWND dlg, WmDialogState& s, int code) {
  if (code == EN_KILLFOCUS) {
    SetAngleControls(dlg, s);
    Redraw(dlg, s, false);
    return;
  }
  // Bit 4 marks text written by this dialog itself, which is not input.
  if (code != EN_CHANGE || (s.angleFlags & 4)) return;
  std::string raw = WmTruncateText(DlgText(dlg, kAngleBox), 4);
  bool negative = (s.angleFlags & 2) != 0;
  std::string digits;
  for (char c : raw) {
    if (c >= '0' && c <= '9') digits.push_back(c);
    else if (c == '+') negative = false;
    else if (c == '-') negative = true;
  }
  bool rewrite = digits != raw;
  int oldMagnitude = std::abs(s.degrees == -1000 ? 0 : s.degrees);
  int value;
  // A fourth digit is refused by restoring the previous magnitude: typing 1234 where 123 stood
  // puts 123 back.
  if (digits.size() > 3) {
    value = oldMagnitude;
    rewrite = true;
  } else {
    value = digits.empty() ? 0 : std::atoi(digits.c_str());
  }
  if (value > 360) {
    value = 360;
    rewrite = true;
  }
  // The rewrite below raises EN_CHANGE again inside this call; the bit stops that nested round.
  s.angleFlags |= 4;
  if (rewrite) SetDlgItemTextA(dlg, kAngleBox, digits.empty() ? "" : std::to_string(value).c_str());
  if (negative) s.angleFlags |= 2;
  else s.angleFlags &= ~2;
  // Minus zero is kept as -1000, because an int 0 cannot carry the sign and the digits that follow
  // are meant to be negative.
  s.degrees = value == 0 && negative ? -1000 : (negative ? -value : value);
  const int d = s.degrees == -1000 ? 0 : s.degrees;
  // s.degrees keeps the number as typed while the angle is normalised: 270 stays 270 in the box
  // but becomes -pi/2 for drawing.
  s.angle = s.savedAngle = NormalizeAngle(d * kPi / 180);
  if (s.mode != kRotating && s.mode != kLoading && s.mode != kFontChange) {
    // The mark is rebuilt and redrawn in rotate mode, and the user's own mode is put back
    // afterwards. During rotation, loading or a font change the caller does the redrawing.
    const int mode = s.mode;
    s.startAngle = s.angle;
    s.mode = kRotateMode;
    WmTextMarkBox(s);
    Redraw(dlg, s, true);
    s.mode = mode;
  }
  // When the change began at the slider, its position is left alone rather than written back under
  // the user's hand.
  if (!(s.angleFlags & 8)) {
    int pos = d < -180 ? d + 540 : d > 180 ? d - 180 : d + 180;
    SendDlgItemMessageA(dlg, kAngle, TBM_SETPOS, TRUE, pos);
  }
  s.angleFlags &= ~4;
}

void OnScroll(HWND dlg, WmDialogState& s, HWND control) {
  const int id = GetDlgCtrlID(control);
  const int pos = static_cast<int>(SendMessageA(control, TBM_GETPOS, 0, 0));
  if (id == kDensity) {
    // The slider gives an index, not a percentage: position 3 means a density of 30.
    int d = kDensities[std::clamp(pos, 0, 5)];
    if (d == s.density) return;
    s.density = d;
    // A bitmap carries its density and colour in its pixels and is recoloured, while a text mark
    // only needs its lightened drawing colour.
    if (s.kindBitmap) WmColorizeDib(s);
    else WmLightenColor(s);
    Redraw(dlg, s, false);
  } else if (id == kSize) {
    if (pos == TruncL(s.size)) return;
    s.size = pos;
    RebuildBox(s);
    Redraw(dlg, s, false, false);
  } else if (id == kAngle && TextKind(s)) {
    s.mode = kRotateMode;
    s.angleFlags |= 8;
    s.startAngle = s.angle;
    // The sign bit must be right before the box is written: bit 4 is not set here, so
    // SetDlgItemInt runs OnAngleBox at once, and that takes the sign from bit 2 because the box
    // holds only the magnitude. Position 90 gives -90 degrees, shown as 90 with a minus.
    SetDegrees(dlg, s, pos - 180);
    s.angle = s.savedAngle = s.degrees * kDegree;
    SetDlgItemInt(dlg, kAngleBox, static_cast<UINT>(std::abs(s.degrees)), FALSE);
    WmTextMarkBox(s);
    InvalidateRect(GetDlgItem(dlg, kSign), nullptr, FALSE);
    s.angleFlags &= ~8;
    Redraw(dlg, s, true);
  }
}

void OnOk(HWND dlg, WmDialogState& s) {
  // A text mark without text is not stored; OK then closes the dialog with the same result as
  // Cancel.
  const bool emptyText = s.chosen >= 0 && TextKind(s) && s.text.empty();
  // A mark whose picture cannot be written keeps the dialog open.
  if (s.a.records && !emptyText && s.chosen != -1 && !WmStoreMark(dlg, s, s.chosen)) return;
  // The hook is removed on each path that ends the dialog, but only after storing has succeeded,
  // as a failed store leaves the dialog open and its tooltips in use.
  WmRemoveTooltipHook(0);
  if (s.a.records && !emptyText) {
    s.a.selected = s.chosen;
    s.ok = true;
    EndDialog(dlg, 1);
  } else {
    EndDialog(dlg, 0);
  }
}

// ---------------------------------------------------------------------------
// Mouse

POINT ToPreview(HWND dlg, LPARAM lp) {
  // The casts to SHORT keep the sign: coordinates left of or above the dialog arrive as negative
  // 16-bit values, which LOWORD alone would turn into large positive ones.
  POINT p{static_cast<SHORT>(LOWORD(lp)), static_cast<SHORT>(HIWORD(lp))};
  MapWindowPoints(dlg, GetDlgItem(dlg, kPreview), &p, 1);
  return p;
}

bool InRegion(const POINT* pts, int n, POINT p) {
  // If the region cannot be created, the point counts as outside. The region is a GDI object made
  // anew for each test, so it has to be deleted here.
  HRGN r = CreatePolygonRgn(pts, n, WINDING);
  bool in = r && PtInRegion(r, p.x, p.y);
  if (r) DeleteObject(r);
  return in;
}

bool InMark(const WmDialogState& s, POINT p) {
  // The outline is stored as top left, top right, bottom left, bottom right. Reordered as 1, 0, 2,
  // 3 the points follow the perimeter; in stored order the edges would cross and form a bow tie.
  const POINT poly[4] = {s.outline.pt[1], s.outline.pt[0], s.outline.pt[2], s.outline.pt[3]};
  return s.box.cx > 0 && s.box.cy > 0 && InRegion(poly, 4, p);
}

// Rebuilds the handle squares from the present outline and angle. On a hit, handle becomes 0 top
// right, 1 bottom right, 2 bottom left or 3 top left; on a miss it is left untouched.
bool WmHitHandle(const WmDialogState& s, POINT p, int* handle) {
  if (s.box.cx <= 0 || s.box.cy <= 0) return false;
  POINT sq[4][4];
  WmHandleSquares(s.outline, s.angle, Mirror(s), sq);
  for (int k = 0; k < 4; ++k)
    if (InRegion(sq[k], 4, p)) {
      *handle = k;
      return true;
    }
  return false;
}

bool InControl(const WmDialogState& s, POINT p) { return p.x >= 0 && p.y >= 0 && p.x < s.cw && p.y < s.ch; }

// Tests the handles before the mark and the mark before the whole control, since the handles lie
// on the mark's corners. The standard cursors need a null instance, while cursor 2899 comes from
// the resource module.
void WmChooseCursor(HWND, WmDialogState& s, POINT p) {
  int h = 0;
  LPCSTR cursor = IDC_ARROW;
  HINSTANCE inst = nullptr;
  const bool rotateTool = s.mode == kRotateMode && s.tool == kRotateTool;
  if (WmHitHandle(s, p, &h)) {
    if (rotateTool) {
      cursor = MAKEINTRESOURCEA(2899);
      inst = s.a.resources;
    } else if (s.mode == kMove || s.mode == kResize) {
      cursor = (h == 0 || h == 2) ? IDC_SIZENESW : IDC_SIZENWSE;
    }
  } else if (InMark(s, p) && rotateTool) {
    cursor = MAKEINTRESOURCEA(2899);
    inst = s.a.resources;
  } else if (InControl(s, p) && s.mode == kResize) {
    // During a resize the pointer may run ahead of the handle, so the handle grabbed at the press
    // decides the arrow.
    cursor = (s.handle == 0 || s.handle == 2) ? IDC_SIZENESW : IDC_SIZENWSE;
  } else if (InControl(s, p) && rotateTool) {
    cursor = MAKEINTRESOURCEA(2899);
    inst = s.a.resources;
  }
  SetCursor(LoadCursorA(inst, cursor));
}

// Runs the mouse work on the preview. Moves with the left button down apply the current mode to
// the snapshot taken at the press; presses and releases choose the mode for what follows. It needs
// a chosen mark and the drawing surfaces.
void OnMouse(HWND dlg, WmDialogState& s, UINT msg, WPARAM wp, LPARAM lp) {
  if (s.chosen < 0 || !s.composeDc) return;
  const POINT p = ToPreview(dlg, lp);
  RebuildBox(s);
  if (msg == WM_MOUSEMOVE) {
    WmChooseCursor(dlg, s, p);
    if (InControl(s, p)) {
      // Bit 1 says that the pointer is in the preview, and bit 2 that it has just entered and a
      // redraw in rotate mode is still due.
      if (!(s.inside & 1)) s.inside = 3;
      if (wp & MK_LBUTTON) {
        // Offsets count from the press point and are applied to the snapshot, not to the last
        // outline, so rounding does not add up over a long drag.
        const int dx = p.x - s.press.x, dy = p.y - s.press.y;
        if (s.mode == kMove) {
          s.outline = WmMoveMark(s.snapshot, s.printable, dx, dy);
        } else if (s.mode == kResize) {
          SIZE text{0, 0};
          HWND preview = GetDlgItem(dlg, kPreview);
          HDC dc = GetDC(preview);
          GetTextExtentPoint32A(dc, s.text.c_str(), static_cast<int>(s.text.size()), &text);
          ReleaseDC(preview, dc);
          const bool tall = text.cy >= text.cx;
          ResizeResult rr = WmResizeMark(s.snapshot, s.handle, s.angle, Mirror(s), tall, s.box, s.size, dx, dy, 100);
          s.size = rr.size;
          // Resizing keeps the centre; RebuildBox then makes the outline's box from the new size
          // around it.
          s.outline.pt[4] = s.snapshot.pt[4];
          SendDlgItemMessageA(dlg, kSize, TBM_SETPOS, TRUE, TruncL(std::floor(s.size + 0.5)));
          s.font.lfHeight = TruncL(s.size);
          s.font.lfWidth = 0;
          s.font.lfOutPrecision = OUT_TT_PRECIS;
          s.font.lfQuality = PROOF_QUALITY;
          RebuildBox(s);
        } else if (s.mode == kRotateMode && s.tool == kRotateTool) {
          // The drag's sweep is added to the angle at its start, then normalised and snapped.
          // Starting at 80 degrees, a sweep of 9.5 gives 89.5, which snaps to 90.
          double a = SnapAngle(NormalizeAngle(s.startAngle + WmRotationDelta(s.snapshot.pt[4], s.press, p, Mirror(s))));
          s.angle = s.savedAngle = a;
          // kRotating holds while box and controls are updated; OnAngleBox does no redraw of its
          // own in this mode. The controls show whole degrees, while s.angle keeps the exact
          // value.
          s.mode = kRotating;
          WmTextMarkBox(s);
          SetDegrees(dlg, s, RoundedDegrees(a));
          SetAngleControls(dlg, s);
          s.mode = kRotateMode;
        }
        Redraw(dlg, s, true);
      } else if (s.mode == kRotateMode && (s.inside & 2) && TextKind(s)) {
        s.inside &= ~2;
        Redraw(dlg, s, true);
      } else if (s.mode != kMove && s.mode != kRotateMode) {
        // Hovering over the preview arms the move mode, which a press needs before it can grab a
        // handle or the mark.
        s.mode = kMove;
        Redraw(dlg, s, true);
      }
    } else {
      s.inside &= ~1;
      // With the rotate tool the mode outlasts the pointer's leaving, so that the user can come
      // back and go on turning.
      if (s.mode != kIdle && (s.tool == kMoveTool || s.tool == kNoRotation)) {
        s.mode = kIdle;
        Redraw(dlg, s, false);
      }
    }
    s.lastMouse = msg;
    return;
  }
  // Press and release.
  const UINT last = s.lastMouse;
  // Press point and snapshot are renewed at a press and at a release alike, so the next drag
  // starts from the outline as it now stands.
  s.press = p;
  s.snapshot = s.outline;
  int h = 0;
  // A release that directly follows its press, with no move between them, is a click. On the mark
  // it switches between moving and rotating; rotating is open only to a text mark whose face can
  // turn.
  if (msg == WM_LBUTTONUP && last == WM_LBUTTONDOWN && InMark(s, p)) {
    if ((s.mode == kMove || s.mode == kResize) && TextKind(s) && s.rotatable) {
      s.mode = kRotateMode;
      s.tool = s.savedTool = kRotateTool;
    } else if (s.mode == kRotateMode) {
      s.mode = kMove;
      s.tool = s.savedTool = kMoveTool;
    }
    InvalidateRect(GetDlgItem(dlg, kRotate), nullptr, FALSE);
    // Code 9 is the custom position, which belongs to none of the nine anchors.
    s.position = 9;
    SendDlgItemMessageA(dlg, kPosition, CB_SETCURSEL, 9, 0);
    Redraw(dlg, s, true);
  } else if (msg == WM_LBUTTONUP && last == WM_MOUSEMOVE && InControl(s, p) && s.mode == kRotateMode) {
    // The end of a rotation: the angle reached becomes the base for the next sweep.
    s.startAngle = s.angle;
  } else if (msg == WM_LBUTTONUP && s.mode == kResize) {
    s.mode = kMove;
  } else if (msg == WM_LBUTTONDOWN && InControl(s, p) && s.mode == kRotateMode && s.tool == kMoveTool) {
    // Rotate mode with the move tool is what the angle slider and the sign button leave behind; a
    // press in the preview returns to moving.
    s.mode = kMove;
    s.position = 9;
    SendDlgItemMessageA(dlg, kPosition, CB_SETCURSEL, 9, 0);
    Redraw(dlg, s, true);
  } else if (msg == WM_LBUTTONDOWN && s.mode == kMove && WmHitHandle(s, p, &h)) {
    // The handles are tested before the mark's body because they overlap it. The index is kept for
    // the whole resize.
    s.handle = h;
    s.position = 9;
    SendDlgItemMessageA(dlg, kPosition, CB_SETCURSEL, 9, 0);
    s.mode = kResize;
  } else if (msg == WM_LBUTTONDOWN && s.mode == kMove && InMark(s, p)) {
    s.position = 9;
    SendDlgItemMessageA(dlg, kPosition, CB_SETCURSEL, 9, 0);
  }
  s.lastMouse = msg;
}

// ---------------------------------------------------------------------------
// Owner drawing

void WmDrawListItem(HWND dlg, WmDialogState& s, DRAWITEMSTRUCT* di) {
  // Draws the rotate and sign buttons here; the combo boxes' items follow below, either a plain
  // name for the mark list or an icon with a text for positions and colours.
  if (di->CtlType == ODT_BUTTON) {
    HDC dc = di->hDC;
    if (di->CtlID == kRotate) {
      int id = s.tool == kRotateTool ? 2875 : s.tool == kMoveTool ? 2874 : 2878;
      FillRect(dc, &di->rcItem, GetSysColorBrush(COLOR_BTNFACE));
      HBITMAP bm = LoadBitmapA(s.a.resources, MAKEINTRESOURCEA(id));
      if (bm) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, bm);
        int x = (di->rcItem.left + di->rcItem.right - 16) / 2, y = (di->rcItem.top + di->rcItem.bottom - 16) / 2;
        BitBlt(dc, x, y, 16, 16, mem, 0, 0, SRCCOPY);
        // The bitmap must be selected out of the memory DC before it can be deleted.
        SelectObject(mem, old);
        DeleteDC(mem);
        DeleteObject(bm);
      }
    } else if (di->CtlID == kSign) {
      FillRect(dc, &di->rcItem, GetSysColorBrush((s.angleFlags & 1) ? COLOR_SCROLLBAR : COLOR_WINDOW));
      const char* sign = (s.angleFlags & 2) ? "-" : "+";
      SetBkMode(dc, TRANSPARENT);
      SetTextAlign(dc, TA_CENTER);
      // The sign in the middle of the button, across and down.
      TEXTMETRICA tm{};
      GetTextMetricsA(dc, &tm);
      TextOutA(dc, (di->rcItem.left + di->rcItem.right) / 2,
               (di->rcItem.top + di->rcItem.bottom - static_cast<int>(tm.tmHeight)) / 2, sign, 1);
      HPEN pens[4] = {CreatePen(PS_SOLID, 1, RGB(128, 128, 128)), CreatePen(PS_SOLID, 1, RGB(0, 0, 0)),
                      CreatePen(PS_SOLID, 1, RGB(160, 160, 160)), CreatePen(PS_SOLID, 1, RGB(255, 255, 255))};
      const RECT& r = di->rcItem;
      HGDIOBJ old = SelectObject(dc, pens[0]);
      MoveToEx(dc, r.left, r.bottom - 1, nullptr);
      LineTo(dc, r.left, r.top);
      LineTo(dc, r.right, r.top);
      SelectObject(dc, pens[1]);
      MoveToEx(dc, r.left + 1, r.bottom - 2, nullptr);
      LineTo(dc, r.left + 1, r.top + 1);
      LineTo(dc, r.right - 1, r.top + 1);
      SelectObject(dc, pens[3]);
      MoveToEx(dc, r.left, r.bottom - 1, nullptr);
      LineTo(dc, r.right - 1, r.bottom - 1);
      LineTo(dc, r.right - 1, r.top);
      // The DC gets its own pen back first, since a pen still selected into a DC cannot be
      // deleted.
      SelectObject(dc, old);
      for (HPEN p : pens) DeleteObject(p);
    }
    return;
  }
  // An item number of -1 means the list has no item to draw.
  if (di->itemID == static_cast<UINT>(-1)) return;
  HDC dc = di->hDC;
  const bool selected = (di->itemState & ODS_SELECTED) != 0;
  const bool disabled = (di->itemState & ODS_DISABLED) != 0;
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : disabled ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  char text[256] = {};
  HWND ctl = di->hwndItem;
  // A text too long for the buffer is not fetched, and the item is then drawn without words.
  if (SendMessageA(ctl, CB_GETLBTEXTLEN, di->itemID, 0) < (LRESULT)sizeof text)
    SendMessageA(ctl, CB_GETLBTEXT, di->itemID, reinterpret_cast<LPARAM>(text));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  const int th = tm.tmHeight;
  const int unit = LOWORD(GetDialogBaseUnits());
  const RECT& r = di->rcItem;
  const int ty = (r.top + r.bottom - th) / 2;
  if (di->CtlID == kList) {
    // The opaque flag fills the whole item with the background colour, so no separate erase is
    // needed. The indent is two dialog units: with a base unit of 8 pixels it is 4.
    ExtTextOutA(dc, r.left + 2 * (unit / 4), ty, ETO_OPAQUE | ETO_CLIPPED, &r, text, lstrlenA(text), nullptr);
    // WmDrawListSeparator: in the open list a dotted line parts the built-in
    // marks from the user's.
    if (s.builtIns > 0 && s.builtIns < s.a.count && SendMessageA(ctl, CB_GETDROPPEDSTATE, 0, 0) &&
        RecName(s.a.records[s.builtIns - 1]) == text) {
      // The line goes under the last built-in mark, found as record builtIns - 1, which holds only
      // while the built-in records stand before the user's.
      HPEN pen = CreatePen(PS_DOT, 1, GetSysColor(COLOR_WINDOWTEXT));
      HGDIOBJ old = SelectObject(dc, pen);
      MoveToEx(dc, r.left, r.bottom - 1, nullptr);
      LineTo(dc, r.right, r.bottom - 1);
      SelectObject(dc, old);
      DeleteObject(pen);
    }
    return;
  }
  ExtTextOutA(dc, r.left + 5 + th + 2 * (unit / 4), ty, ETO_OPAQUE | ETO_CLIPPED, &r, text, lstrlenA(text), nullptr);
  RECT icon{r.left + 5, ty, r.left + 5 + th, ty + th};
  if (di->CtlID == kPosition) {
    FrameRect(dc, &icon, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // The icon is a small page of three by three cells. Code 0 is the centre, 1 to 3 the top row,
    // 4 and 5 the sides and 6 to 8 the bottom row: code 7 gives row 2, column 1, the bottom
    // middle.
    const int cell = th / 3;
    int row = -1, col = -1;
    const UINT e = di->itemID;
    if (e == 0) row = 1, col = 1;
    else if (e >= 1 && e <= 3) row = 0, col = static_cast<int>(e) - 1;
    else if (e == 4) row = 1, col = 0;
    else if (e == 5) row = 1, col = 2;
    else if (e >= 6 && e <= 8) row = 2, col = static_cast<int>(e) - 6;
    if (row >= 0) {
      RECT c{icon.left + col * cell, icon.top + row * cell, icon.left + (col + 1) * cell, icon.top + (row + 1) * cell};
      FillRect(dc, &c, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    } else if (e == 9) {
      // The custom position has no cell and is drawn as a diagonal.
      MoveToEx(dc, icon.left, icon.bottom - 1, nullptr);
      LineTo(dc, icon.right - 1, icon.top);
    }
  } else if (di->CtlID == kColour && di->itemID < 7) {
    const BYTE* c = kColours[di->itemID];
    // The system brush is shared and must not be deleted, so the deletion below asks the same
    // option again.
    HBRUSH b = (s.a.options & WMOPT_NOCOLOR) ? GetSysColorBrush(COLOR_GRAYTEXT) : CreateSolidBrush(RGB(c[2], c[1], c[0]));
    FillRect(dc, &icon, b);
    if (!(s.a.options & WMOPT_NOCOLOR)) DeleteObject(b);
  }
  (void)dlg;
}

}  // namespace

// The state arrives in lp with WM_INITDIALOG and is fetched from the window afterwards; a message
// that finds no state is left unhandled.
INT_PTR CALLBACK WatermarkDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  WmDialogState* s = msg == WM_INITDIALOG ? reinterpret_cast<WmDialogState*>(lp) : StateOf(dlg);
  if (!s) return FALSE;
  switch (msg) {
    case WM_INITDIALOG:
      // Must come first: filling the controls sends messages back to this procedure, and they need
      // the state.
      SetWindowLongPtrA(dlg, DWLP_USER, lp);
      for (int i = 0; i < s->a.count; ++i) (s->a.records[i].BuiltIn ? s->builtIns : s->users)++;
      if (s->a.records) CreateSurfaces(dlg, *s);
      s->filled = false;
      WmSelectMark(dlg, *s, s->a.records ? s->a.selected : -1, true);
      WmCreateTooltips(dlg, s->a.resources, 0);
      return TRUE;
    case WM_PAINT: {
      // The empty paint marks the window as up to date, without which WM_PAINT would keep coming.
      // The preview is drawn after it.
      PAINTSTRUCT ps;
      BeginPaint(dlg, &ps);
      EndPaint(dlg, &ps);
      Redraw(dlg, *s, false, false);
      return TRUE;
    }
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      HDC dc = GetDC(dlg);
      TEXTMETRICA tm{};
      GetTextMetricsA(dc, &tm);
      ReleaseDC(dlg, dc);
      mi->itemHeight = static_cast<UINT>(tm.tmHeight + 2);
      return TRUE;
    }
    case WM_DRAWITEM:
      WmDrawListItem(dlg, *s, reinterpret_cast<DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_NOTIFY:
      WmOnTooltipNotify(reinterpret_cast<NMHDR*>(lp), s->a.resources, 0);
      return FALSE;
    case WM_HELP:
    case WM_CONTEXTMENU:
      WmContextHelp(dlg, msg, wp, lp, s->a.helpFile, 0);
      return TRUE;
    case WM_HSCROLL:
      if (s->chosen >= 0) OnScroll(dlg, *s, reinterpret_cast<HWND>(lp));
      return TRUE;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      OnMouse(dlg, *s, msg, wp, lp);
      return TRUE;
    case WM_SETCURSOR:
      // Claims the message, so that default handling does not put its own cursor over the one
      // chosen during mouse moves.
      return TRUE;
    case WM_CTLCOLORSTATIC:
      // The preview keeps what the dialog drew into it.
      if (reinterpret_cast<HWND>(lp) == GetDlgItem(dlg, kPreview))
        return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
      return FALSE;
    case WM_CLOSE:
      WmRemoveTooltipHook(0);
      // RunSettings copies the arguments back after a cancel too, so the selection has to be
      // returned to its entry value here.
      s->a.selected = s->a.selectedAtEntry;
      EndDialog(dlg, 0);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wp), code = HIWORD(wp);
      switch (id) {
        case kList:
          if (code == CBN_SELCHANGE) {
            int sel = static_cast<int>(SendDlgItemMessageA(dlg, kList, CB_GETCURSEL, 0, 0));
            if (sel >= 0) {
              int index = static_cast<int>(SendDlgItemMessageA(dlg, kList, CB_GETITEMDATA, sel, 0));
              WmSelectMark(dlg, *s, index >= 0 && index < s->a.count ? index : -1, false);
            }
          }
          return TRUE;
        case kPosition:
          if (code == CBN_SELCHANGE && s->chosen >= 0) {
            int sel = static_cast<int>(SendDlgItemMessageA(dlg, kPosition, CB_GETCURSEL, 0, 0));
            s->position = sel >= 0 && sel <= 9 ? sel : 0;
            Redraw(dlg, *s, false);
          }
          return TRUE;
        case kTextBox:
          // In kLoading the text comes from the record itself and needs no new measuring.
          if (code == EN_CHANGE && TextKind(*s) && s->chosen >= 0 && s->mode != kLoading) {
            s->text = WmTruncateText(DlgText(dlg, kTextBox), 62);
            MeasureTextMark(*s);
            WmTextMarkBox(*s);
            Redraw(dlg, *s, false);
          }
          return TRUE;
        case kFont:
          if (code == CBN_SELCHANGE && s->chosen >= 0) {
            // kFontChange keeps WmCheckFont from dropping the mode to idle; the earlier mode
            // returns once the mark has been measured and boxed.
            const int mode = s->mode;
            s->mode = kFontChange;
            int sel = static_cast<int>(SendDlgItemMessageA(dlg, kFont, CB_GETCURSEL, 0, 0));
            if (sel >= 0) {
              s->face = DlgText(dlg, kFont);
              size_t index = static_cast<size_t>(SendDlgItemMessageA(dlg, kFont, CB_GETITEMDATA, sel, 0));
              if (index < s->fonts.size()) {
                LONG h = s->font.lfHeight;
                s->font = s->fonts[index];
                s->font.lfHeight = h;
              }
            }
            WmCheckFont(dlg, *s);
            MeasureTextMark(*s);
            WmTextMarkBox(*s);
            s->mode = mode;
            Redraw(dlg, *s, false);
          }
          return TRUE;
        case kStyles:
          if ((code == LBN_SELCHANGE || code == LBN_SELCANCEL) && s->chosen >= 0) {
            bool* flags[5] = {&s->bold, &s->italic, &s->underline, &s->circle, &s->frame};
            // LB_GETSEL answers -1 on failure, so only a value above 0 counts as selected.
            for (int k = 0; k < 5; ++k) *flags[k] = SendDlgItemMessageA(dlg, kStyles, LB_GETSEL, k, 0) > 0;
            MeasureTextMark(*s);
            WmTextMarkBox(*s);
            Redraw(dlg, *s, false);
          }
          return TRUE;
        case kColour:
          if (code == CBN_SELCHANGE && s->chosen >= 0) {
            int sel = static_cast<int>(SendDlgItemMessageA(dlg, kColour, CB_GETCURSEL, 0, 0));
            if (sel >= 0 && sel < 7) std::memcpy(s->colour, kColours[sel], 3);
            if (s->kindBitmap) WmColorizeDib(*s);
            else WmLightenColor(*s);
            Redraw(dlg, *s, false);
          }
          return TRUE;
        case kAngleBox:
          if (s->chosen >= 0 && TextKind(*s)) OnAngleBox(dlg, *s, code);
          return TRUE;
        case kSign:
          if (code == BN_CLICKED && s->chosen >= 0 && TextKind(*s) && !(s->angleFlags & 1)) {
            int d = s->degrees == -1000 ? 0 : s->degrees;
            // The bit is flipped directly because for 0 degrees SetAngleControls leaves the sign
            // alone; negating the number would not move it from plus to minus.
            s->angleFlags ^= 2;
            s->degrees = -d;
            s->angle = s->startAngle = s->savedAngle = s->degrees * kPi / 180;
            SetAngleControls(dlg, *s);
            s->mode = kRotateMode;
            WmTextMarkBox(*s);
            Redraw(dlg, *s, true);
          }
          return TRUE;
        case kRotate:
          if (code == BN_CLICKED && s->chosen >= 0 && TextKind(*s) && s->rotatable) {
            if (s->mode == kRotateMode) {
              s->mode = kMove;
              s->tool = s->savedTool = kMoveTool;
            } else {
              s->mode = kRotateMode;
              s->tool = s->savedTool = kRotateTool;
            }
            InvalidateRect(GetDlgItem(dlg, kRotate), nullptr, FALSE);
            Redraw(dlg, *s, true);
          }
          return TRUE;
        case kBrowse:
          if (code == BN_CLICKED && s->chosen >= 0 && s->kindBitmap) {
            char file[MAX_PATH];
            if (BrowseForBitmap(dlg, s->a.resources, file)) {
              std::string thumb;
              // Source, thumbnail name and path field change only after the new bitmap has loaded,
              // so a failed load leaves them as they were.
              if (WmLoadMarkDib(dlg, file, thumb, *s, false, ThumbFolder(s->a))) {
                s->source = file;
                // The thumbnail held so far is ours and replaced at once.
                if (!s->thumb.empty() && s->thumb != thumb) DeleteOwnThumbnail(*s, s->thumb);
                s->thumb = thumb;
                SetDlgItemTextA(dlg, kTextBox, file);
                Redraw(dlg, *s, false);
              }
            }
          }
          return TRUE;
        case kHelp:
          if (code == BN_CLICKED) WinHelpA(dlg, s->a.helpFile.c_str(), HELP_CONTEXT, 2048);
          return TRUE;
        case IDOK:
          if (code == BN_CLICKED) OnOk(dlg, *s);
          return TRUE;
        case IDCANCEL:
          WmRemoveTooltipHook(0);
          s->a.selected = s->a.selectedAtEntry;
          EndDialog(dlg, 0);
          return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

// Runs the settings dialog on the copied arguments; true after OK.
bool RunSettings(HWND owner, WmArguments& a) {
  // The dialog is modal, so the state can live on this stack frame for as long as the dialog
  // exists.
  WmDialogState s;
  s.a = a;
  s.font.lfHeight = -200;
  INT_PTR r = DialogBoxParamA(s.a.resources, MAKEINTRESOURCEA(kSettingsTemplate), owner, WatermarkDlgProc,
                              reinterpret_cast<LPARAM>(&s));
  DestroySurfaces(s);
  // Copied back whatever the outcome, including thumbnail names refreshed while marks were viewed;
  // the return value tells the caller whether OK was accepted.
  a = s.a;
  return r == 1 && s.ok;
}

}  // namespace kv::mark
