// The attribute block of a device context and its dirty bits.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/engine/kvprinterdc.h"

namespace kv::engine {
namespace {

// The packed pattern counts only for styles 3 and 5. Sharing one pointer settles it quickly;
// otherwise the bytes are compared, so equal patterns in separate buffers match.
bool SameBrush(const BrushDesc& a, const std::shared_ptr<const std::vector<uint8_t>>& pa, const BrushDesc& b,
               const std::shared_ptr<const std::vector<uint8_t>>& pb) {
  if (a.style != b.style || a.color != b.color || a.hatch != b.hatch) return false;
  bool patterned = a.style == 3 || a.style == 5;
  if (!patterned) return true;
  if (pa == pb) return true;
  return pa && pb && *pa == *pb;
}

}  // namespace

// Names are compared only up to the terminating null, so leftover characters behind it don't make
// two fonts differ.
bool SameLogFont(const LOGFONTW& a, const LOGFONTW& b) {
  if (std::memcmp(&a, &b, offsetof(LOGFONTW, lfFaceName)) != 0) return false;
  for (int i = 0; i < LF_FACESIZE; i++) {
    if (a.lfFaceName[i] != b.lfFaceName[i]) return false;
    if (!a.lfFaceName[i]) return true;
  }
  return true;
}

void DcAttributes::SelectPen(const PenDesc& p) {
  if (p == pen) return;
  pen = p;
  dirty |= kPen;
}

void DcAttributes::SelectBrush(const BrushDesc& b, std::shared_ptr<const std::vector<uint8_t>> packed) {
  if (SameBrush(brush, pattern, b, packed)) return;
  brush = b;
  pattern = std::move(packed);
  dirty |= kBrush;
}

// Null means no font; the stored one is cleared as well.
void DcAttributes::SelectFont(const LOGFONTW* lf) {
  if (!lf) {
    if (!hasFont) return;
    hasFont = false;
    font = LOGFONTW{};
  } else {
    if (hasFont && SameLogFont(font, *lf)) return;
    hasFont = true;
    font = *lf;
  }
  dirty |= kFont;
}

void DcAttributes::SetBkColor(COLORREF c) {
  if (c == bkColor) return;
  bkColor = c;
  // Only a brush of style 2 has to be sent again for a new background colour.
  if (brush.style == 2) dirty |= kBrush;
}

void DcAttributes::SetClip(bool has, const RECT* rects, size_t count) {
  // Having a clip with no rectangles is a state of its own, distinct from having no clip.
  if (!has) count = 0;
  auto same = [](const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  if (has == hasClip && clip.size() == count && (count == 0 || std::equal(clip.begin(), clip.end(), rects, same)))
    return;
  hasClip = has;
  clip.assign(rects, rects + count);
  dirty |= kClip;
}

// Goes through the setters so that only real differences set dirty bits; the fields copied
// directly set none. SetBkColor follows SelectBrush so that its style test sees the new brush.
void DcAttributes::Assign(const DcAttributes& o) {
  if (this == &o) return;
  SelectPen(o.pen);
  SelectBrush(o.brush, o.pattern);
  SelectFont(o.hasFont ? &o.font : nullptr);
  SetBkColor(o.bkColor);
  SetClip(o.hasClip, o.clip.data(), o.clip.size());
  textColor = o.textColor;
  bkMode = o.bkMode;
  rop2 = o.rop2;
  fillMode = o.fillMode;
  stretchMode = o.stretchMode;
  align = o.align;
  brushOrg = o.brushOrg;
  cur = o.cur;
}

}  // namespace kv::engine
