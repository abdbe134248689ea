// The caption lines of the page preview: at the top the paper that is
// printed (with the ratio and the output paper when the document is scaled
// onto another paper), at the bottom four lines that sum up the print
// settings. Each is drawn straight into the preview control with the
// control's own font and shortened to its width.
#include <cstdio>
#include <cstring>

#include "ui/pages/kvpages.h"
#include "ui/pages/kvpreview.h"
#include "ui/services/kvgeometry_internal.h"

namespace {

// Room for the longest name plus the two characters the ellipsis may add.
constexpr int kLine = KV_CAPTION_CHARS;

// The control's context with its font selected, and the font's measures.
class CaptionDc {
 public:
  explicit CaptionDc(HWND control) : control_(control), dc_(control ? GetDC(control) : nullptr) {
    if (!dc_) return;
    font_ = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    if (!font_) font_ = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    old_ = SelectObject(dc_, font_);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc_, &tm);
    height_ = tm.tmHeight;
    average_ = tm.tmAveCharWidth;
    GetClientRect(control, &client_);
  }
  ~CaptionDc() {
    if (!dc_) return;
    if (old_) SelectObject(dc_, old_);
    ReleaseDC(control_, dc_);
  }
  CaptionDc(const CaptionDc&) = delete;
  CaptionDc& operator=(const CaptionDc&) = delete;

  bool Ok() const { return dc_ != nullptr; }
  HDC Dc() const { return dc_; }
  int Height() const { return height_; }
  int Average() const { return average_; }
  const RECT& Client() const { return client_; }

  // Top line `n` (from 0), from x to the right edge, clipped.
  void TopLine(int n, int x, char* text) const {
    const int y = 1 + n * (height_ + 1);
    Draw(RECT{1, y, client_.right - 1, y + height_ + 1}, x, y, text, ETO_CLIPPED);
  }
  // Bottom line `n` (1 the lowest), one text height high, opaque.
  void BottomLine(int n, char* text) const {
    const int bottom = client_.bottom - 3 - (n - 1) * (height_ + 3);
    Draw(RECT{3, bottom - height_, client_.right - 1, bottom}, 3, bottom - height_, text, ETO_CLIPPED | ETO_OPAQUE);
  }

 private:
  void Draw(RECT box, int x, int y, char* text, UINT options) const {
    GetClientFitText(control_, font_, text);
    ExtTextOutA(dc_, x, y, options, &box, text, static_cast<UINT>(std::strlen(text)), nullptr);
  }

  HWND control_;
  HDC dc_;
  HFONT font_ = nullptr;
  HGDIOBJ old_ = nullptr;
  int height_ = 0;
  int average_ = 0;
  RECT client_{};
};

// The name of a paper id as the captions show it: a model paper by its
// short name, else a user paper by its own name; empty when neither has it.
void PaperName(const tagUIInstanceInfo* data, int id, char* out, int size) {
  out[0] = '\0';
  if (kv::ui::FindPaper(data, id)) {
    KVLoadString(data->resModule, static_cast<UINT>(id), out, size < 201 ? size : 201);
    KVShortPaperName(out);
  } else if (const PTR_USERPAPERSTRUCT* u = kv::ui::FindUserPaper(data, id)) {
    std::snprintf(out, static_cast<size_t>(size), "%.*s", static_cast<int>(sizeof u->name), u->name);
  }
}

}  // namespace

void KVShortPaperName(char* name) {
  if (!name) return;
  for (char* p = name; *p; ++p)
    if (*p == ' ' && p[1] >= '0' && p[1] <= '9') {
      *p = '\0';
      return;
    }
}

const tagDATMEDRES* KVCurrentMedRes(const tagUIInstanceInfo* data) {
  if (!data || !data->medRes) return nullptr;
  int record = -1;
  const PTR_PRESETSTRUCT& current = data->curPreset;
  if (current.PresetNo == KV_PRESET_CUSTOM) record = current.MedResIndex;
  else if (data->presets && current.PresetNo < data->presetSlotCount) record = data->presets[current.PresetNo].MedResIndex;
  return record >= 0 && record < data->medResCount ? &data->medRes[record] : nullptr;
}

int KVTopCaptions(const tagKVDEVMODE* dm, const tagUIInstanceInfo* data, char lines[3][KV_CAPTION_CHARS]) {
  for (int i = 0; i < 3; ++i) lines[i][0] = '\0';
  if (!dm || !data) return 0;
  const int size = KV_CAPTION_CHARS - 2;
  // The document paper: a model paper or a user paper by its position.
  const LONG index = dm->paperIndex;
  if (index >= 0 && index < data->paperCount) {
    PaperName(data, data->papers[index].id, lines[0], size);
  } else if (index >= data->paperCount && data->userPapers && index - data->paperCount < data->userPaperCount &&
             index - data->paperCount < data->cfgHeader.userPaperSlots) {
    const PTR_USERPAPERSTRUCT& u = data->userPapers[index - data->paperCount];
    std::snprintf(lines[0], static_cast<size_t>(size), "%.*s", static_cast<int>(sizeof u.name), u.name);
  }
  if (dm->outputFlags & 0xA) {
    // The ratio, then the paper it is printed on.
    std::snprintf(lines[1], static_cast<size_t>(size), "%d%%", static_cast<int>(static_cast<SHORT>(dm->zoomPercent)));
    PaperName(data, dm->outputPaper, lines[2], size);
    return 3;
  }
  if (dm->sourceFlags & 0x6) {
    KVLoadString(data->resModule, (dm->sourceFlags & 0x2) ? 1520 : 1521, lines[1], size);
    return 2;
  }
  return 1;
}

INT SetPaperTextBmp(HWND control, tagKVDEVMODE* dm, tagUIInstanceInfo* data, INT background) {
  CaptionDc c(control);
  if (!c.Ok() || !dm || !data) return 1;
  char lines[3][KV_CAPTION_CHARS];
  const int count = KVTopCaptions(dm, data, lines);
  const COLORREF oldBack = background == 1 ? SetBkColor(c.Dc(), RGB(240, 255, 255)) : 0;
  c.TopLine(0, 1, lines[0]);
  if (count == 3) {
    // The ratio behind its sign.
    const int box = 3 * c.Average();
    c.TopLine(1, 1 + box, lines[1]);
    if (HBITMAP sign = LoadBitmapA(data->resModule, MAKEINTRESOURCEA(7504))) {
      BITMAP bm{};
      GetObjectA(sign, sizeof bm, &bm);
      HDC mem = CreateCompatibleDC(c.Dc());
      HGDIOBJ old = SelectObject(mem, sign);
      StretchBlt(c.Dc(), 1, 1 + c.Height() + 1, box, c.Height(), mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
      SelectObject(mem, old);
      DeleteDC(mem);
      DeleteObject(sign);
    }
    c.TopLine(2, 1, lines[2]);
  } else if (count == 2) {
    c.TopLine(1, 1, lines[1]);
  }
  if (background == 1) SetBkColor(c.Dc(), oldBack);
  return 1;
}

void KVBottomCaption(int line, const tagKVDEVMODE* dm, const tagUIInstanceInfo* data, char* text, int size) {
  if (!text || size <= 0) return;
  text[0] = '\0';
  if (!dm || !data) return;
  const PTR_PRESETSTRUCT& current = data->curPreset;
  const tagDATMEDRES* record = KVCurrentMedRes(data);
  UINT id = 0;
  switch (line) {
    case 1:  // bidirectional printing
      id = (current.OptionBits & 0x4) ? 8006 : 8007;
      break;
    case 2:  // weaving
      if (record && (record->flags & 0x100)) id = 8003;
      else if (current.OptionBits & 0x2) id = 8005;
      else if (current.OptionBits & 0x1) id = 8003;
      else id = 8004;
      break;
    case 3:  // colour adjustment; no line for the other modes
      if (current.ColorMatching == 3) id = 8063;
      else if (current.ColorManagement == 0) id = 8009;
      else if (current.ColorManagement == 2) id = 8010;
      else if (current.ColorManagement == 3) id = 8054;
      break;
    case 4:  // resolution
      if (record && data->strIds && record->resNameIndex < data->strIdCount) {
        KVLoadString(data->resModule, static_cast<UINT>(1200 + data->strIds[record->resNameIndex].offset), text,
                     size < 101 ? size : 101);
        // Outside the custom mode a name "resolution - remark" keeps the
        // resolution alone (a mode not yet chosen shows as custom).
        if (dm->presetGroup != 2 && dm->presetGroup != 0)
          if (char* dash = std::strchr(text, '-')) *(dash > text ? dash - 1 : dash) = '\0';
        if (record->flags & 0x8000) {
          char suffix[101];
          KVLoadString(data->resModule, 1250, suffix, sizeof suffix);
          const size_t used = std::strlen(text);
          if (suffix[0] && used + 1 < static_cast<size_t>(size))
            std::snprintf(text + used, static_cast<size_t>(size) - used, "%s", suffix);
        }
      }
      return;
    default:
      return;
  }
  if (id) KVLoadString(data->resModule, id, text, size);
}

namespace {

INT BottomLine(HWND control, const tagKVDEVMODE* dm, const tagUIInstanceInfo* data, int line) {
  CaptionDc c(control);
  if (!c.Ok() || !dm || !data) return 1;
  char text[kLine];
  KVBottomCaption(line, dm, data, text, kLine - 2);
  c.BottomLine(line, text);
  return 1;
}

}  // namespace

INT SetHSTextBmp(HWND control, tagKVDEVMODE* dm, tagUIInstanceInfo* data) { return BottomLine(control, dm, data, 1); }
INT SetQWTextBmp(HWND control, tagKVDEVMODE* dm, tagUIInstanceInfo* data) { return BottomLine(control, dm, data, 2); }
INT SetCATextBmp(HWND control, tagKVDEVMODE* dm, tagUIInstanceInfo* data) { return BottomLine(control, dm, data, 3); }
INT SetResTextBmp(HWND control, tagKVDEVMODE* dm, tagUIInstanceInfo* data, HWND /*page*/) {
  return BottomLine(control, dm, data, 4);
}
