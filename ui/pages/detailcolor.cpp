// The colour group of the Detail dialog: black or colour ink, the
// colour-adjust mode, the six colour-balance channels (slider, edit and sign
// button each), the document type, the gamma, and the photo-enhance
// settings with their sample picture.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/photo/photo_lib.h"
#include "ui/pages/kvdetail.h"

namespace {

// Gamma in hundredths. SetGamma shows the first two digits, so 180 reads 1.8; a new value such as
// 175 would show as 1.7.
constexpr WORD kGamma[] = {150, 180, 220};

// The controls of the two groups; the second list of each is only shown
// or hidden, never enabled or disabled.
constexpr int kQfxGroup[] = {kDtQfxLabel, kDtNoise, kDtTone, kDtEffect, kDtLevel, kDtLevelLeft, kDtLevelRight};
constexpr int kQfxShowOnly[] = {kDtToneLabel, kDtSample};
constexpr int kAdjShowOnly[] = {2151, 2156, 2157, 2158, 2159, 2160, 2161, 2162, 2163,
                                2164, 2165, 2166, 2167, 2168, 2169};

PTR_PRESETSTRUCT& Cur(const KVDetail& d) { return d.data->curPreset; }

BOOL Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// UpdateWindow paints at once. For a visible sign button, DrawSign therefore runs before Redraw
// returns. DrawSign reads and changes AdjValue and AdjFlags, so they must hold their new contents
// before the call.
void Redraw(HWND dialog, int id) {
  if (HWND c = GetDlgItem(dialog, id)) {
    InvalidateRect(c, nullptr, TRUE);
    UpdateWindow(c);
  }
}

// Writes the magnitude into channel i's edit with the caret behind it, so
// that the next key typed lands after what is shown.
void RewriteEdit(const KVDetail& d, int i, LONG magnitude) {
  SetDlgItemInt(d.dialog, kDtChannelEdit + i, static_cast<UINT>(magnitude), TRUE);
  const LRESULT end = SendDlgItemMessageA(d.dialog, kDtChannelEdit + i, WM_GETTEXTLENGTH, 0, 0);
  SendDlgItemMessageA(d.dialog, kDtChannelEdit + i, EM_SETSEL, static_cast<WPARAM>(end), end);
}

// The sign channel i shows from now on.
void SetPendingSign(const KVDetail& d, int i, bool minus) {
  WORD& flags = d.st->AdjFlags[i];
  flags = static_cast<WORD>(minus ? flags | kAdjMinus : flags & ~kAdjMinus);
}

// The edit of channel i shows the magnitude of its value (the dialog's own
// rewrite is not taken as the user's typing).
void ShowMagnitude(const KVDetail& d, int i, LONG magnitude) {
  // SetDlgItemInt sends EN_CHANGE before it returns, which leads straight into ExtsetBalanceEdit.
  // The flag makes that call return at once; without it the rewrite would be parsed as input.
  d.st->AdjFlags[i] = static_cast<WORD>(d.st->AdjFlags[i] | kAdjRewriting);
  RewriteEdit(d, i, magnitude);
  d.st->AdjFlags[i] = static_cast<WORD>(d.st->AdjFlags[i] & ~kAdjRewriting);
}

// kAdjMinusZero is a marker for a minus on a zero, not an amount, so it must be sorted out before
// the absolute value is taken.
LONG Magnitude(LONG v) { return v == kAdjMinusZero ? 0 : std::labs(v); }

// The slider runs from 0 to 50 with zero in the middle: -7 goes to position 18, and 25 to position
// 50.
void SliderTo(const KVDetail& d, int i, LONG value) {
  const LONG v = value == kAdjMinusZero ? 0 : value;
  SendDlgItemMessageA(d.dialog, kDtChannelSlider + i, WM_USER, kSlSetPos, v + 25);
}

void ShowGroup(const KVDetail& d, const int* ids, size_t n, BOOL show, bool enable) {
  for (size_t i = 0; i < n; ++i) {
    KVShow(d.dialog, ids[i], show);
    if (enable) KVEnable(d.dialog, ids[i], show);
  }
}

void ShowQfxGroup(const KVDetail& d, BOOL show) {
  ShowGroup(d, kQfxGroup, std::size(kQfxGroup), show, true);
  ShowGroup(d, kQfxShowOnly, std::size(kQfxShowOnly), show, false);
}

// Showing the group enables all six channels, whatever the ink. EnableColBalance has to run
// afterwards to lock those that do not apply and to bring kAdjEnabled into line, as this method
// does not touch that flag.
void ShowAdjGroup(const KVDetail& d, BOOL show) {
  for (int id : {kDtAdjustLabel, kDtDocType}) {
    KVShow(d.dialog, id, show);
    KVEnable(d.dialog, id, show);
  }
  for (int i = 0; i < 6; ++i)
    for (int base : {kDtChannelLabel, kDtChannelSlider, kDtChannelEdit, kDtChannelSign}) {
      KVShow(d.dialog, base + i, show);
      KVEnable(d.dialog, base + i, show);
    }
  ShowGroup(d, kAdjShowOnly, std::size(kAdjShowOnly), show, false);
}

// DrawSign picks its colours from kAdjEnabled, so the flag has to follow the state of the
// controls. The sign button shows the change at its next redraw.
void EnableChannel(const KVDetail& d, int i, BOOL on) {
  for (int base : {kDtChannelLabel, kDtChannelSlider, kDtChannelEdit, kDtChannelSign}) KVEnable(d.dialog, base + i, on);
  d.st->AdjFlags[i] = static_cast<WORD>(on ? d.st->AdjFlags[i] | kAdjEnabled : d.st->AdjFlags[i] & ~kAdjEnabled);
}

// Selects the item of a combo whose text is string `id`, else the first.
void SelectString(const KVDetail& d, HWND combo, UINT id) {
  char text[256];
  KVLoadString(d.cb->hResModule, id, text, sizeof text);
  if (!text[0] || !KVComboSelectText(combo, text)) SendMessageA(combo, CB_SETCURSEL, 0, 0);
}

// A photo-enhance list: strings first + 0 .. count - 1 with their values,
// then string `none` with -1; the item of `value` selected, else the first.
void FillQfxList(const KVDetail& d, int id, UINT first, INT count, UINT none, LONG value) {
  HWND combo = GetDlgItem(d.dialog, id);
  if (!combo) return;
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  for (INT v = 0; v < count; ++v) KVComboAdd(combo, d.cb->hResModule, first + static_cast<UINT>(v), v);
  KVComboAdd(combo, d.cb->hResModule, none, -1);
  // For the tone list, value 3 selects string 1753 and -1 selects string 1759. A value past the
  // end, such as 5, finds no item; the first is then selected, but the settings keep the 5.
  SelectString(d, combo, value < 0 ? none : first + static_cast<UINT>(value));
}

// The record for ink `color` that is closest to the current one.
INT RecordForInk(const KVDetail& d, INT color) {
  const tagDATMEDRES* r = KVMedRes(d.data, Cur(d).MedResIndex);
  if (!r) return -1;
  // The record may name its own counterpart for the other ink. 0xFFFF means that none is named,
  // and an index that leads to no record is passed over as well.
  const WORD alt = color == 1 ? r->colorAlt : r->blackAlt;
  if (alt != 0xFFFF && KVMedRes(d.data, alt)) return alt;
  const INT m = r->mediaIndex, res = r->resNameIndex, fd = r->fdKey, flags = static_cast<INT>(r->flags);
  // The searches give up the flags first, then the Fd key, then the resolution. The last one gives
  // up the media to keep the resolution. If that fails too the result is -1, even if the ink has
  // records for other pairs of media and resolution.
  const INT queries[][4] = {{m, res, fd, flags}, {m, res, fd, -1}, {m, res, -1, -1}, {m, -1, -1, -1}, {-1, res, -1, -1}};
  for (const auto& q : queries) {
    const INT found = SearchMedRes(d.data, -1, color, q[0], q[1], q[2], q[3]);
    if (found >= 0) return found;
  }
  return -1;
}

void ExtsetColorRadio(const KVDetail& d) {
  const INT color = Checked(d.dialog, kDtBlack) ? 0 : 1;
  PTR_PRESETSTRUCT& cur = Cur(d);
  if (color == cur.Color) return;
  d.st->SettingsSaved = 0;
  const INT record = RecordForInk(d, color);
  if (record < 0) {
    // No record prints with that ink: the ink stays as it was.
    SetColor(d);
    return;
  }
  d.dm->preset.Color = static_cast<WORD>(color);
  // A change to black leaves the photo-enhance and sRGB modes. The mode is set before the
  // refreshes below, which read it from the settings.
  if (color == 0) cur.ColorManagement = kAdjControls;
  CheckDetail(d.dm, d.data, record, color, 1);
  SetMediaType(d);
  SetResData(d);
  SetColor(d);
  SetHTData(d);
  FillInkOption(d);
  DisableICM2dmFields(d.dm);
  CheckQW(d);
  CheckFD(d);
  CheckCRIT(d);
  SetColorMatchingArgColor(d.data);
  SetColorAdjustControl(d);
  EnableColBalance(d);
  SetIntent(d);
  ShowGammaCombo(d);
}

// The mode radios: each acts only when the mode changes.
void ModeChanged(const KVDetail& d, WORD mode) {
  PTR_PRESETSTRUCT& cur = Cur(d);
  d.st->SettingsSaved = 0;
  cur.ColorManagement = mode;
  SetColorMatchingArgColor(d.data);
  SetColorAdjustControl(d);
  EnableColBalance(d);
  SetIntent(d);
  if (mode == kAdjQfx || mode == kAdjSrgb) {
    SetQFXControl(d);
    SetQFXTone(d);
    SetQFXEffect(d);
    InitEffectLevel(d);
  }
  CheckCRIT(d);
}

// No adjustment is not a mode of its own: it is the colour-controls mode with ColorMatching set to
// kDocNoAdjust. With colour ink, EnableColBalance then sets all six channels to zero, so the
// earlier balance does not come back afterwards.
void ExtsetNOADJRadio(const KVDetail& d) {
  PTR_PRESETSTRUCT& cur = Cur(d);
  if (cur.ColorManagement == kAdjControls && cur.ColorMatching == kDocNoAdjust) return;
  d.st->SettingsSaved = 0;
  cur.ColorManagement = kAdjControls;
  cur.ColorMatching = kDocNoAdjust;
  SetColorAdjustControl(d);
  EnableColBalance(d);
  CheckCRIT(d);
}

// A colour-balance edit changed (EN_CHANGE of channel i).
void ExtsetBalanceEdit(const KVDetail& d, int i) {
  WORD& flags = d.st->AdjFlags[i];
  if (flags & kAdjRewriting) return;
  d.st->SettingsSaved = 0;
  // Holds three characters, and longer text is cut off. Three are enough, since a channel takes
  // two digits at most: a sign with two digits fits, and a third digit is refused below.
  char text[4] = {};
  GetDlgItemTextA(d.dialog, kDtChannelEdit + i, text, sizeof text);
  bool minus = (flags & kAdjMinus) != 0, rewrite = false;
  // Each of the first three places is looked at once: a character that is
  // no digit goes (a sign sets the pending sign), and the look moves on.
  for (size_t pos = 0; pos < 3 && text[pos]; ++pos) {
    const char c = text[pos];
    if (c >= '0' && c <= '9') continue;
    if (c == '-') minus = true;
    if (c == '+') minus = false;
    // The length counted from pos equals the number of bytes behind the removed character,
    // terminator included. For 1a2 at pos 1, the 2 and the terminator move up by one, which gives
    // 12.
    std::memmove(text + pos, text + pos + 1, std::strlen(text + pos));
    rewrite = true;
  }
  // A sign typed holds from this key on, whenever the sign button is drawn.
  SetPendingSign(d, i, minus);
  LONG& value = d.st->AdjValue[i];
  flags = static_cast<WORD>(flags | kAdjRewriting);
  // A lone minus leaves the text empty. The value becomes kAdjMinusZero and the edit shows 0 with
  // the caret behind it. A 5 typed next reads as 05: the magnitude is 5 and the minus still holds,
  // so the value is -5 and the edit is rewritten as 5.
  if (!text[0] || std::strcmp(text, "0") == 0) {
    value = minus ? kAdjMinusZero : 0;
    RewriteEdit(d, i, 0);
    SliderTo(d, i, 0);
  } else {
    LONG magnitude = 0;
    // With 12 in the edit, a further 3 gives 123, and the magnitude of the stored value, 12, is
    // put back. The sign worked out above still applies.
    if (std::strlen(text) == 3) {
      // A third digit is refused.
      magnitude = Magnitude(value);
      rewrite = true;
    } else {
      for (const char* p = text; *p; ++p)
        if (*p >= '0' && *p <= '9') magnitude = magnitude * 10 + (*p - '0');
      // Keeps the value within the slider's range: 48 becomes 25, which is slider position 50 with
      // a plus and 0 with a minus.
      if (magnitude > 25) {
        magnitude = 25;
        rewrite = true;
      }
      // A digit typed behind the "0" shown for an empty edit.
      if (text[0] == '0') rewrite = true;
    }
    value = minus ? -magnitude : magnitude;
    if (rewrite) RewriteEdit(d, i, magnitude);
    Redraw(d.dialog, kDtChannelSign + i);
    SliderTo(d, i, value);
  }
  flags = static_cast<WORD>(flags & ~kAdjRewriting);
}

// The sample picture: the photograph of the resource module through the
// photo-enhance preview with the current settings, drawn through a palette
// that suits the result.
bool CreateQFXDIB(const KVDetail& d, const DRAWITEMSTRUCT* item) {
  HMODULE module = d.cb->hResModule;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(d.st->QfxPictureId), MAKEINTRESOURCEA(2));
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const auto* bytes = static_cast<const BYTE*>(loaded ? LockResource(loaded) : nullptr);
  const DWORD size = found ? SizeofResource(module, found) : 0;
  BITMAPINFOHEADER header{};
  if (bytes && size >= sizeof header) std::memcpy(&header, bytes, sizeof header);
  const LONG width = header.biWidth, height = header.biHeight;
  // Rows are padded to four bytes: a width of 101 gives 303, padded to 304. A negative width makes
  // the result meaningless, but the test below rejects it before the row length is used.
  const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
  // Lets through 24-bit pictures with a positive height whose pixels lie wholly inside the
  // resource, because the engine is handed the bytes behind the header. The limit of 4096 keeps
  // row times height near 50 million, far from an overflow.
  if (!bytes || header.biSize < sizeof header || header.biBitCount != 24 || width <= 0 || height <= 0 ||
      width > 4096 || height > 4096 || header.biSize + row * static_cast<size_t>(height) > size) {
    if (loaded) FreeResource(loaded);
    return false;
  }
  bool drawn = false;
  HGLOBAL hPalette = GlobalAlloc(GHND, 256 * sizeof(RGBQUAD));
  HGLOBAL hPixels = GlobalAlloc(GHND, row * static_cast<size_t>(height));
  auto* palette = static_cast<RGBQUAD*>(hPalette ? GlobalLock(hPalette) : nullptr);
  auto* pixels = static_cast<BYTE*>(hPixels ? GlobalLock(hPixels) : nullptr);
  // The dialog state points at the pixels and the engine just while they exist. Both pointers go
  // back to null below, the one to the pixels before the memory is freed.
  d.st->QfxPixels = pixels;
  _StrBitmapInfo info{};
  info.nWidth = width;
  info.nHeight = height;
  info.nBitsPerPixel = header.biBitCount;
  info.nFormat = 0x00080002;
  info.nBytesPerRow = static_cast<int32_t>(row);
  _QfxInfo qfx{};
  KVQfxInfoOf(Cur(d), &qfx);
  tagCUIQfx* engine = nullptr;
  // The engine is created for this one drawing and deleted whether or not the processing worked.
  // If a step fails before the bitmap is made, drawn stays false and the memory is still freed
  // below.
  if (palette && pixels && UICreate(&info, bytes + header.biSize, &engine, module) == kQfxOk) {
    d.st->QfxEngine = engine;
    const int processed = UIProcQfx(engine, &qfx, &info, pixels, palette);
    UIDelete(engine);
    d.st->QfxEngine = nullptr;
    if (processed == kQfxOk) {
      BYTE block[sizeof(LOGPALETTE) + 256 * sizeof(PALETTEENTRY)];
      auto* logical = reinterpret_cast<LOGPALETTE*>(block);
      logical->palVersion = 0x300;
      logical->palNumEntries = 256;
      for (int i = 0; i < 256; ++i)
        logical->palPalEntry[i] = PALETTEENTRY{palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue, 0};
      HPALETTE hpal = CreatePalette(logical);
      // The palette is selected and realized before CreateDIBitmap, which matches the colours
      // against the one in the device context. The old palette goes back before DeleteObject,
      // since a palette must not be deleted while it is selected into a device context.
      HPALETTE old = hpal ? SelectPalette(item->hDC, hpal, FALSE) : nullptr;
      if (hpal) RealizePalette(item->hDC);
      HBITMAP bitmap = CreateDIBitmap(item->hDC, &header, CBM_INIT, pixels, reinterpret_cast<const BITMAPINFO*>(bytes),
                                      DIB_RGB_COLORS);
      if (old) SelectPalette(item->hDC, old, FALSE);
      if (hpal) DeleteObject(hpal);
      KVDrawCentred(item, bitmap);
      drawn = bitmap != nullptr;
    }
  }
  d.st->QfxPixels = nullptr;
  for (HGLOBAL h : {hPalette, hPixels})
    if (h) {
      GlobalUnlock(h);
      GlobalFree(h);
    }
  FreeResource(loaded);
  return drawn;
}

// Painting also settles the state. kAdjMinusZero becomes a plain 0 with kAdjMinus set, and a value
// other than zero decides the flag itself. The handler of the sign buttons relies on this: it
// flips the value and leaves the flag to the redraw.
void DrawSign(const KVDetail& d, const DRAWITEMSTRUCT* item, int i) {
  LONG& value = d.st->AdjValue[i];
  WORD& flags = d.st->AdjFlags[i];
  // A zero keeps the minus typed before it: the next digit is negative.
  const char* text = "+";
  if (value < 0) {
    text = "-";
    flags = static_cast<WORD>(flags | kAdjMinus);
    if (value == kAdjMinusZero) value = 0;
  } else if (value > 0) {
    flags = static_cast<WORD>(flags & ~kAdjMinus);
  } else if (flags & kAdjMinus) {
    text = "-";
  }
  HDC dc = item->hDC;
  const RECT& r = item->rcItem;
  const bool enabled = (flags & kAdjEnabled) != 0;
  SetBkColor(dc, GetSysColor(enabled ? COLOR_WINDOW : COLOR_SCROLLBAR));
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  const int x = r.left + (LOWORD(GetDialogBaseUnits()) / 4) * 2;
  const int y = r.top + (r.bottom - r.top - tm.tmHeight) / 2;
  // ETO_OPAQUE fills the whole rectangle and so wipes the old sign, which is why the frame is
  // drawn after the text.
  ExtTextOutA(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, &r, text, 1, nullptr);
  // A two-pixel frame: dark at the left and top, light at the right and bottom.
  auto line = [dc](int l, int t, int rr, int b, COLORREF c) {
    HBRUSH brush = CreateSolidBrush(c);
    RECT box{l, t, rr, b};
    FillRect(dc, &box, brush);
    DeleteObject(brush);
  };
  const COLORREF dark = RGB(0, 0, 0), light = GetSysColor(COLOR_SCROLLBAR);
  line(r.left, r.top, r.right, r.top + 2, dark);
  line(r.left, r.top, r.left + 2, r.bottom, dark);
  line(r.left, r.bottom - 2, r.right, r.bottom, light);
  line(r.right - 2, r.top, r.right, r.bottom, light);
  if (!enabled) line(r.left + 2, r.bottom - 2, r.right - 2, r.bottom - 1, GetSysColor(COLOR_WINDOW));
}

}  // namespace

void SetColor(const KVDetail& d) {
  const bool colour = Cur(d).Color == 1;
  CheckRadioButton(d.dialog, kDtBlack, kDtColor, colour ? kDtColor : kDtBlack);
  const INT id = colour ? 7416 : 7415;
  if (id != d.st->ColorPictureId) {
    d.st->ColorPictureId = id;
    Redraw(d.dialog, kDtColorPicture);
  }
}

// The three mode buttons follow bits of the governing entry, and without an entry they are all
// disabled. Black ink also locks the no-adjustment button and takes the ICM fields out of the
// devmode.
void FillInkOption(const KVDetail& d) {
  const tagDATMEDRESIDX* g = KVGoverning(d.data);
  const WORD modes = g ? g->modeFlags : 0;
  KVEnable(d.dialog, kDtColorControls, (modes & 0x1) != 0);
  KVEnable(d.dialog, kDtQfx, (modes & 0x2) != 0);
  KVEnable(d.dialog, kDtSrgb, (modes & 0x40) != 0);
  if (Cur(d).Color == 0) {
    CheckRadioButton(d.dialog, kDtBlack, kDtColor, kDtBlack);
    KVEnable(d.dialog, kDtNoAdjust, FALSE);
    DisableICM2dmFields(d.dm);
  } else {
    CheckRadioButton(d.dialog, kDtBlack, kDtColor, kDtColor);
    KVEnable(d.dialog, kDtNoAdjust, TRUE);
  }
}

// Both masks replace dmFields as a whole. They differ in 0x1800000, the bits for dmICMMethod and
// dmICMIntent; with these clear, the two members do not count as set.
void EnableICM2dmFields(tagKVDEVMODE* dm) { dm->dm.dmFields = 0x7808B0F; }
void DisableICM2dmFields(tagKVDEVMODE* dm) { dm->dm.dmFields = 0x6008B0F; }

void SetColorAdjustMode(const KVDetail& d) {
  const PTR_PRESETSTRUCT& cur = Cur(d);
  switch (cur.ColorManagement) {
    case kAdjControls:
      CheckRadioButton(d.dialog, kDtIcm, kDtNoAdjust, cur.ColorMatching == kDocNoAdjust ? kDtNoAdjust : kDtColorControls);
      break;
    case kAdjIcm:
      CheckRadioButton(d.dialog, kDtIcm, kDtNoAdjust, kDtIcm);
      EnableICM2dmFields(d.dm);
      break;
    case kAdjQfx:
    case kAdjSrgb:
      CheckRadioButton(d.dialog, kDtIcm, kDtNoAdjust, cur.ColorManagement == kAdjQfx ? kDtQfx : kDtSrgb);
      DisableICM2dmFields(d.dm);
      break;
  }
  // The way back to the colour controls is always open.
  if (cur.ColorManagement != kAdjControls) KVEnable(d.dialog, kDtColorControls, TRUE);
  EnableColBalance(d);
}

void SetColorAdjustControl(const KVDetail& d) {
  const PTR_PRESETSTRUCT& cur = Cur(d);
  // The group that goes is hidden before the other is shown, so the two are not on screen
  // together. kAdjIcm has no case and leaves both groups as they stand.
  switch (cur.ColorManagement) {
    case kAdjControls:
      CheckRadioButton(d.dialog, kDtIcm, kDtNoAdjust, cur.ColorMatching == kDocNoAdjust ? kDtNoAdjust : kDtColorControls);
      ShowQfxGroup(d, FALSE);
      ShowAdjGroup(d, cur.ColorMatching != kDocNoAdjust);
      break;
    case kAdjQfx:
      CheckRadioButton(d.dialog, kDtIcm, kDtNoAdjust, kDtQfx);
      ShowAdjGroup(d, FALSE);
      ShowQfxGroup(d, TRUE);
      break;
    case kAdjSrgb:
      CheckRadioButton(d.dialog, kDtIcm, kDtNoAdjust, kDtSrgb);
      ShowQfxGroup(d, FALSE);
      ShowAdjGroup(d, FALSE);
      break;
  }
}

// The order of the tests matters: another mode locks all channels, black ink leaves channels 0 and
// 1 open, and after that no adjustment is looked at. The first two cases keep the channel values,
// while no adjustment sets them to zero.
void EnableColBalance(const KVDetail& d) {
  const PTR_PRESETSTRUCT& cur = Cur(d);
  if (cur.ColorManagement != kAdjControls) {
    KVEnable(d.dialog, kDtAdjustLabel, FALSE);
    KVEnable(d.dialog, kDtDocType, FALSE);
    for (int i = 0; i < 6; ++i) EnableChannel(d, i, FALSE);
  } else if (cur.Color == 0) {
    KVEnable(d.dialog, kDtAdjustLabel, FALSE);
    KVEnable(d.dialog, kDtDocType, FALSE);
    for (int i = 0; i < 6; ++i) EnableChannel(d, i, i < 2);
  } else if (cur.ColorMatching == kDocNoAdjust) {
    KVEnable(d.dialog, kDtAdjustLabel, FALSE);
    KVEnable(d.dialog, kDtDocType, FALSE);
    for (int i = 0; i < 6; ++i) {
      KVEnable(d.dialog, kDtChannelLabel + i, FALSE);
      d.st->AdjValue[i] = 0;
      SetPendingSign(d, i, false);
      ShowMagnitude(d, i, 0);
      KVEnable(d.dialog, kDtChannelEdit + i, FALSE);
      SliderTo(d, i, 0);
      KVEnable(d.dialog, kDtChannelSlider + i, FALSE);
      KVEnable(d.dialog, kDtChannelSign + i, FALSE);
      d.st->AdjFlags[i] = static_cast<WORD>(d.st->AdjFlags[i] & ~kAdjEnabled);
    }
  } else {
    KVEnable(d.dialog, kDtAdjustLabel, TRUE);
    KVEnable(d.dialog, kDtDocType, TRUE);
    for (int i = 0; i < 6; ++i) EnableChannel(d, i, TRUE);
  }
  for (int i = 0; i < 6; ++i) Redraw(d.dialog, kDtChannelSign + i);
}

void SetIntent(const KVDetail& d) {
  HWND combo = GetDlgItem(d.dialog, kDtDocType);
  if (!combo) return;
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  const tagDATMEDRESIDX* g = KVGoverning(d.data);
  const WORD types = g ? g->correctionFlags : 0;
  static constexpr struct {
    WORD bit;
    INT value;
  } kOrder[] = {{0x1, 0}, {0x20, 5}, {0x2, 1}, {0x10, 4}, {0x4, 2}};
  // Items are added in the order of the table, which is not that of the bits or the values: types
  // 0x21 gives value 0, then value 5.
  for (const auto& o : kOrder)
    if (types & o.bit) KVComboAdd(combo, d.cb->hResModule, 1400u + static_cast<UINT>(o.value), o.value);
  SelectString(d, combo, 1400u + Cur(d).ColorMatching);
}

void SetGamma(const KVDetail& d) {
  HWND combo = GetDlgItem(d.dialog, kDtGamma);
  if (!combo) return;
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  for (WORD g : kGamma) {
    // The first digit, a point and the second: 150 shows as 1.5.
    const char text[4] = {static_cast<char>('0' + g / 100), '.', static_cast<char>('0' + g / 10 % 10), '\0'};
    KVComboAddText(combo, text, g);
  }
  if (!KVComboSelectData(combo, Cur(d).InkLimit)) SendMessageA(combo, CB_SETCURSEL, 0, 0);
}

// The other refreshes leave the gamma controls alone, so the command handler calls this after a
// change of mode or ink.
void ShowGammaCombo(const KVDetail& d) {
  const BOOL show = Cur(d).ColorManagement == kAdjControls && Cur(d).ColorMatching != kDocNoAdjust;
  for (int id : {kDtGamma, kDtGammaLabel}) {
    KVShow(d.dialog, id, show);
    KVEnable(d.dialog, id, show);
  }
}

void SetQFXTone(const KVDetail& d) { FillQfxList(d, kDtTone, 1750, 5, 1759, Cur(d).QfxTone); }

void SetQFXEffect(const KVDetail& d) { FillQfxList(d, kDtEffect, 1760, 4, 1769, Cur(d).QfxEffect); }

void InitEffectLevel(const KVDetail& d) {
  HWND slider = GetDlgItem(d.dialog, kDtLevel);
  if (!slider) return;
  SendMessageA(slider, WM_USER, kSlRange, MAKELONG(1, 3));
  SendMessageA(slider, WM_USER, kSlStep, 1);
  SendMessageA(slider, WM_USER, kSlTick, 2);
  SendMessageA(slider, WM_USER, kSlSetPos, Cur(d).QfxLevel);
}

// Redrawing the sample runs the preview again, so callers store the new setting first. In other
// modes the noise box goes to its third state while QfxNoise keeps its value.
void SetQFXControl(const KVDetail& d) {
  if (Cur(d).ColorManagement == kAdjQfx) {
    d.st->QfxPictureId = 7803;
    Redraw(d.dialog, kDtSample);
    CheckDlgButton(d.dialog, kDtNoise, Cur(d).QfxNoise == 1 ? BST_CHECKED : BST_UNCHECKED);
  } else {
    CheckDlgButton(d.dialog, kDtNoise, BST_INDETERMINATE);
  }
}

// Shows the AdjValue entries, which InitDetailDlg fills beforehand. The range of 0 to 50 belongs
// with the offset of 25 in SliderTo and the limit of 25 in ExtsetBalanceEdit, so they must change
// together.
void InitColBalance(const KVDetail& d) {
  for (int i = 0; i < 6; ++i) {
    HWND slider = GetDlgItem(d.dialog, kDtChannelSlider + i);
    if (slider) {
      SendMessageA(slider, WM_USER, kSlRange, MAKELONG(0, 50));
      SendMessageA(slider, WM_USER, kSlStep, 5);
      SendMessageA(slider, WM_USER, kSlPage, 0);
      SendMessageA(slider, WM_USER, kSlTick, 25);
    }
    ShowMagnitude(d, i, Magnitude(d.st->AdjValue[i]));
    SliderTo(d, i, d.st->AdjValue[i]);
  }
}

void ExtsetColAdjSlider(const KVDetail& d, LPARAM lParam) {
  HWND slider = reinterpret_cast<HWND>(static_cast<UINT_PTR>(HIWORD(lParam)));
  const int i = GetDlgCtrlID(slider) - kDtChannelSlider;
  if (i < 0 || i >= 6) return;
  d.st->SettingsSaved = 0;
  // Position 18 gives -7. The centre gives 0 and clears a pending minus. Value and sign are stored
  // before the redraw, which reads them.
  const LONG value = static_cast<LONG>(SendMessageA(slider, WM_USER, kSlGetPos, 0)) - 25;
  ShowMagnitude(d, i, std::labs(value));
  d.st->AdjValue[i] = value;
  SetPendingSign(d, i, value < 0);
  Redraw(d.dialog, kDtChannelSign + i);
}

void ExtsetEffectLevel(const KVDetail& d) {
  const LONG p = static_cast<LONG>(SendDlgItemMessageA(d.dialog, kDtLevel, WM_USER, kSlGetPos, 0));
  if (p == Cur(d).QfxLevel) return;
  d.st->SettingsSaved = 0;
  Cur(d).QfxLevel = p;
  SetQFXControl(d);
}

BOOL KVDetailColorCommand(const KVDetail& d, WPARAM wParam) {
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  PTR_PRESETSTRUCT& cur = Cur(d);
  if (id >= kDtChannelEdit && id < kDtChannelEdit + 6) {
    const int i = id - kDtChannelEdit;
    if (code == EN_CHANGE) ExtsetBalanceEdit(d, i);
    else if (code == EN_KILLFOCUS) {
      ShowMagnitude(d, i, Magnitude(d.st->AdjValue[i]));
      Redraw(d.dialog, kDtChannelSign + i);
    }
    return TRUE;
  }
  if (id >= kDtChannelSign && id < kDtChannelSign + 6) {
    if (code != BN_CLICKED) return TRUE;
    const int i = id - kDtChannelSign;
    d.st->SettingsSaved = 0;
    LONG& v = d.st->AdjValue[i];
    // Turns 7 into -7, and the slider goes to 18; the edit shows the magnitude and needs no
    // change. A zero stays 0 and loses a pending minus, so a click cannot put a minus on a zero.
    v = v == kAdjMinusZero ? 0 : -v;
    if (v == 0) d.st->AdjFlags[i] = static_cast<WORD>(d.st->AdjFlags[i] & ~kAdjMinus);
    Redraw(d.dialog, id);
    SliderTo(d, i, v);
    return TRUE;
  }
  auto combo = [&](int control) { return KVComboData(GetDlgItem(d.dialog, control)); };
  switch (id) {
    case kDtColorControls:
      if (cur.ColorManagement != kAdjControls || cur.ColorMatching == kDocNoAdjust) {
        d.st->SettingsSaved = 0;
        cur.ColorManagement = kAdjControls;
        SetColorMatchingArgColor(d.data);
        SetColorAdjustControl(d);
        EnableColBalance(d);
        SetIntent(d);
        CheckCRIT(d);
      }
      SetGamma(d);
      ShowGammaCombo(d);
      return TRUE;
    case kDtQfx:
    case kDtSrgb: {
      const WORD mode = id == kDtQfx ? kAdjQfx : kAdjSrgb;
      if (cur.ColorManagement != mode) ModeChanged(d, mode);
      ShowGammaCombo(d);
      return TRUE;
    }
    case kDtNoAdjust:
      ExtsetNOADJRadio(d);
      ShowGammaCombo(d);
      return TRUE;
    case kDtBlack:
    case kDtColor:
      ExtsetColorRadio(d);
      ShowGammaCombo(d);
      return TRUE;
    case kDtDocType:
      if (code == CBN_SELCHANGE) {
        const LONG_PTR v = combo(kDtDocType);
        if (v >= 0 && v != cur.ColorMatching) {
          d.st->SettingsSaved = 0;
          cur.ColorMatching = static_cast<WORD>(v);
        }
        EnableColBalance(d);
      }
      return TRUE;
    case kDtGamma:
      if (code == CBN_SELCHANGE) {
        const LONG_PTR v = combo(kDtGamma);
        if (v >= 0 && v != cur.InkLimit) {
          d.st->SettingsSaved = 0;
          cur.InkLimit = static_cast<WORD>(v);
        }
      }
      return TRUE;
    case kDtTone:
    case kDtEffect:
      // The selection is tested on its own because -1 is a valid item value here, that of the last
      // entry, and so cannot signal that nothing is selected.
      if (code == CBN_SELCHANGE && SendDlgItemMessageA(d.dialog, id, CB_GETCURSEL, 0, 0) >= 0) {
        const LONG v = static_cast<LONG>(combo(id));
        const LONG old = id == kDtTone ? cur.QfxTone : cur.QfxEffect;
        if (v != old) {
          d.st->SettingsSaved = 0;
          if (id == kDtTone) cur.QfxTone = v;
          else cur.QfxEffect = v;
        }
        EnableColBalance(d);
        SetQFXControl(d);
      }
      return TRUE;
    case kDtNoise:
      if (code == BN_CLICKED) {
        d.st->SettingsSaved = 0;
        const LONG v = Checked(d.dialog, kDtNoise) ? 1 : 0;
        if (v != cur.QfxNoise) {
          cur.QfxNoise = v;
          SetQFXControl(d);
        }
      }
      return TRUE;
  }
  return FALSE;
}

BOOL KVDetailColorDraw(const KVDetail& d, const DRAWITEMSTRUCT* item) {
  const int id = static_cast<int>(item->CtlID);
  if (id >= kDtChannelSign && id < kDtChannelSign + 6) {
    DrawSign(d, item, id - kDtChannelSign);
    return TRUE;
  }
  if (id == kDtSample) {
    // A mere change of focus does not run the preview again, which spares creating an engine and
    // processing the picture.
    if (item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) CreateQFXDIB(d, item);
    return TRUE;
  }
  return FALSE;
}

void KVQfxInfoOf(const PTR_PRESETSTRUCT& s, _QfxInfo* info) {
  std::memset(info, 0, sizeof *info);
  info->nSize = sizeof *info;
  info->nLevel = 1;
  info->nColorMode = s.QfxTone;
  info->nKind = s.QfxEffect;
  // Levels 1, 2 and 3 become strengths 0, 5 and 10; lower values count as 1 and higher ones as 3.
  // QfxLevel does not go into nLevel, which stays at 1.
  info->nStrength = s.QfxLevel <= 1 ? 0 : s.QfxLevel == 2 ? 5 : 10;
  info->nNoise = s.QfxNoise;
  info->nColorFlags = s.QfxColorFlags;
}
