// The printer drawing front: fonts and text.
#include <algorithm>
#include <cmath>

#include "platform/engine/front.h"
#include "platform/engine/paint.h"

namespace kv::engine {

using namespace front;

namespace {

// The limit on realised fonts held per context; the one used longest ago makes room for a new one.
constexpr size_t kFontsKept = 8;

}  // namespace

// Returns the realised form of the selected font, looking first at the shortcut, then in the list,
// then among the driver's faces and last among TrueType fonts. The list owns the result.
RealFont* PrinterDCImpl::Font() {
  if (font) return font;
  LOGFONTW lf1 = a->font;
  if (!a->hasFont) {
    lf1 = LOGFONTW{};
    lf1.lfWeight = 400;
    const char16_t def[] = u"DejaVu Sans";
    // Half of sizeof counts the closing zero too, so 12 units are copied for the 11 letters.
    std::copy(def, def + sizeof(def) / 2, lf1.lfFaceName);
  }
  // A font realised before for this device is taken again, last used last.
  for (size_t i = 0; i < fonts.size(); i++)
    if (SameLogFont(fonts[i].first, lf1)) {
      // Moves the match to the back and slides the later ones forward, which keeps the list in
      // order of use for the eviction below.
      std::rotate(fonts.begin() + i, fonts.begin() + i + 1, fonts.end());
      font = fonts.back().second.get();
      return font;
    }
  const ULONG dpiY = dev->gdiinfo.ulLogPixelsY ? dev->gdiinfo.ulLogPixelsY : 300;
  // Falls back to dpiY, which is never 0 because it has its own default of 300, so dpiY must be
  // worked out first.
  const ULONG dpiX = dev->gdiinfo.ulLogPixelsX ? dev->gdiinfo.ulLogPixelsX : dpiY;
  std::u16string face(lf1.lfFaceName);
  std::unique_ptr<RealFont, FontDeleter> made;
  for (const DeviceFace& f : faces)
    if (f.family == face) {
      made.reset(RealizeDeviceFont(dev.get(), f, lf1, dpiX, dpiY));
      break;
    }
  if (!made) {
    made.reset(RealizeTrueType(lf1, dpiX, dpiY));
    if (!made) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    // The driver says how it takes the glyphs of an engine font; the engine
    // hands it glyph pictures in any case.
    if (auto mode = hooks.Get<PFN_DrvGetGlyphMode>(INDEX_DrvGetGlyphMode)) mode(dev->dhpdev, &FontObject(made.get())->fo);
  }
  // The shortcut is null whenever this point is reached, so it cannot be left pointing at the
  // erased font.
  if (fonts.size() >= kFontsKept) fonts.erase(fonts.begin());
  fonts.emplace_back(lf1, std::move(made));
  font = fonts.back().second.get();
  return font;
}

// Lays out a string, works out its background, bars and clip, and gives it all to the driver's
// text hook or to PaintText. With no text, just an opaque rectangle may be painted. A string that
// is clipped away entirely counts as success.
bool PrinterDCImpl::Text(int x, int y, UINT options, const RECT* rect, const char16_t* text, int count,
                         const INT* dx) {
  if (!Ready()) return false;
  if (count < 0 || (count > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto textOut = hooks.Get<PFN_DrvTextOut>(INDEX_DrvTextOut);
  if (!Hooked(HOOK_TEXTOUT)) textOut = nullptr;
  constexpr UINT kEtoOpaque = 2, kEtoClipped = 4;
  if (count == 0) {
    // No text: an opaque rectangle alone is a fill in the background colour.
    if (!(options & kEtoOpaque) || !rect) return true;
    RECTL r = Ordered(rect->left, rect->top, rect->right, rect->bottom);
    if (Empty(r)) return true;
    EClip clipObj;
    if (!MakeClip(r, &clipObj)) return true;
    EBrush back;
    SolidBrush(a->bkColor, &back);
    POINTL org{a->brushOrg.x, a->brushOrg.y};
    auto blt = hooks.Get<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
    if (blt && Hooked(HOOK_BITBLT))
      return blt(Surface(), nullptr, nullptr, &clipObj.co, nullptr, &r, nullptr, nullptr, &back.bo, &org, 0xF0F0);
    return EngBitBlt(Surface(), nullptr, nullptr, &clipObj.co, nullptr, &r, nullptr, nullptr, &back.bo, &org, 0xF0F0);
  }
  RealFont* rf = Font();
  if (!rf) return false;
  FontRun run;
  if (!FontLayout(rf, text, count, &run)) return false;
  FontBox fb = FontMetricsOf(rf);
  double angle = fb.escapement * M_PI / 1800.0;
  // Escapement is in tenths of a degree and y grows downwards, hence the minus sign. At 900 the
  // baseline runs along (0,-1), straight up, and the cell's downward direction becomes (1,0), to
  // the right.
  double bx = std::cos(angle), by = -std::sin(angle);  // along the baseline
  double dxn = -by, dyn = bx;                  // down the cell: (sin, cos)
  std::vector<LONG> adv = run.advances28_4;
  if (dx)
    for (int i = 0; i < count; i++) adv[i] = dx[i] * 16;
  double total = 0;
  for (LONG v : adv) total += v / 16.0;
  double ox = x, oy = y;
  UINT v = a->align & 24, h = a->align & 6;
  // Finds the baseline from the alignment: 24 is the baseline itself, 8 the bottom of the cell and
  // the rest its top. For level text with top alignment, y 100 and an ascent of 20 put the
  // baseline at 120.
  double shiftDown = v == 24 ? 0 : v == 8 ? -fb.descent : fb.ascent;
  double shiftAlong = h == 2 ? -total : h == 6 ? -total / 2 : 0;
  ox += dxn * shiftDown + bx * shiftAlong;
  oy += dyn * shiftDown + by * shiftAlong;

  EStr str;
  str.font = FontObject(rf);
  str.text.assign(text, text + count);
  str.text.push_back(0);
  double along = 0;
  for (int i = 0; i < count; i++) {
    GLYPHPOS gp{};
    gp.hg = run.glyphs[i];
    // The running length stays unrounded so that errors do not add up. Advances of 168 (10.5
    // pixels) from 0 place glyphs at 0, 11, 21 and 32.
    gp.ptl = {static_cast<LONG>(std::lround(ox + bx * along)), static_cast<LONG>(std::lround(oy + by * along))};
    str.gp.push_back(gp);
    along += adv[i] / 16.0;
  }
  // The string's background: the cell from ascent to descent over its length.
  double cx[4], cy[4];
  double ends[2] = {0, total}, sides[2] = {double(-fb.ascent), double(fb.descent)};
  for (int i = 0; i < 4; i++) {
    // Bit 0 of i picks the start or end of the string and bit 1 the ascent or descent side, which
    // gives the four corners of the turned cell.
    cx[i] = ox + bx * ends[i & 1] + dxn * sides[i >> 1];
    cy[i] = oy + by * ends[i & 1] + dyn * sides[i >> 1];
  }
  RECTL bk{static_cast<LONG>(std::floor(*std::min_element(cx, cx + 4))),
           static_cast<LONG>(std::floor(*std::min_element(cy, cy + 4))),
           static_cast<LONG>(std::ceil(*std::max_element(cx, cx + 4))),
           static_cast<LONG>(std::ceil(*std::max_element(cy, cy + 4)))};
  STROBJ& so1 = str.so;
  so1.cGlyphs = static_cast<ULONG>(count);
  so1.flAccel = (dx ? 0 : SO_FLAG_DEFAULT_PLACEMENT) | (fb.escapement == 0 ? SO_HORIZONTAL : 0) |
                (fb.escapement == 2700 ? SO_VERTICAL : 0);
  bool equal = !adv.empty() && std::all_of(adv.begin(), adv.end(), [&](LONG w) { return w == adv[0]; });
  // A fixed increment is reported for level text with equal, whole-pixel advances: 160 gives 10,
  // but 168 gives 0 and the driver must use the glyph positions.
  so1.ulCharInc = (equal && fb.escapement == 0 && adv[0] % 16 == 0) ? static_cast<ULONG>(adv[0] / 16) : 0;
  so1.rclBkGround = bk;
  str.batch = kStrBatch;
  // A string longer than one batch has no direct glyph array, so the driver has to enumerate it.
  // The pointer is taken after the last push_back, as growth would move the array.
  so1.pgp = count > 0 && ULONG(count) <= kStrBatch ? str.gp.data() : nullptr;
  so1.pwszOrg = reinterpret_cast<LPWSTR>(str.text.data());
  if (so1.pgp && str.font->glyph)
    for (GLYPHPOS& g : str.gp) {
      GlyphEntry* e = str.font->glyph(str.font, g.hg, true);
      if (e) g.pgdf = &e->def;
    }

  RECTL opaque{0, 0, 0, 0};
  bool haveOpaque = false;
  // An explicit opaque rectangle takes the place of the string's own background, even when the
  // background mode is opaque too.
  if ((options & kEtoOpaque) && rect) {
    opaque = Ordered(rect->left, rect->top, rect->right, rect->bottom);
    haveOpaque = true;
  } else if (a->bkMode == kOpaque && count > 0) {
    opaque = bk;
    haveOpaque = true;
  }
  // Underline and strike-out bars of a straight string, a zero-ended list.
  std::vector<RECTL> extra;
  if (fb.escapement == 0 && count > 0) {
    LONG bl = static_cast<LONG>(std::lround(oy));
    LONG l = static_cast<LONG>(std::lround(ox)), r = static_cast<LONG>(std::lround(ox + total));
    // Positions are measured from the baseline: the underline offset is added to go below it, the
    // strike-out offset subtracted to go above.
    if (a->font.lfUnderline && a->hasFont) extra.push_back({l, bl + fb.ulPos, r, bl + fb.ulPos + fb.ulSize});
    if (a->font.lfStrikeOut && a->hasFont) extra.push_back({l, bl - fb.soPos, r, bl - fb.soPos + fb.soSize});
  }
  if (!extra.empty()) extra.push_back({0, 0, 0, 0});

  RECTL opBounds = bk;
  if (haveOpaque) opBounds = Ordered(std::min(bk.left, opaque.left), std::min(bk.top, opaque.top),
                                     std::max(bk.right, opaque.right), std::max(bk.bottom, opaque.bottom));
  // A string clipped to its rectangle: the clip region and the rectangle;
  // the same rectangle within the same clip keeps its number.
  const RectRegion* region = ClipRegion();
  ULONG uniq = clipUniq;
  if ((options & kEtoClipped) && rect) {
    RECTL r = Ordered(rect->left, rect->top, rect->right, rect->bottom);
    TextClip& tc = textClip;
    // The cached clip is rebuilt when the rectangle or the number of the underlying clip changes.
    // Otherwise its number stays the same, so a driver can reuse what it holds for it.
    if (tc.uniq == 0 || tc.base != clipUniq || tc.rect.left != r.left || tc.rect.top != r.top ||
        tc.rect.right != r.right || tc.rect.bottom != r.bottom) {
      tc.base = clipUniq;
      tc.rect = r;
      tc.region = hasClip ? RectRegion::Combine(clip, RectRegion(r), kRgnAnd) : RectRegion(r);
      tc.uniq = NextClipUniq();
    }
    region = &tc.region;
    uniq = tc.uniq;
  }
  EClip clipObj;
  // The number must belong to the region passed with it, which is why the two were switched
  // together above.
  bool visible = MakeClip(opBounds, region, uniq, &clipObj);
  if (!visible) return true;
  if (!textOut) {
    if (IsDeviceFont(rf)) {  // only the driver can draw its own fonts
      SetLastError(ERROR_NOT_SUPPORTED);
      return false;
    }
    return PaintText(Surface(), DevicePalette(), clipObj, str, haveOpaque ? &opaque : nullptr, extra, a->textColor,
                     a->bkColor);
  }
  EBrush fore, back;
  SolidBrush(a->textColor, &fore);
  SolidBrush(a->bkColor, &back);
  POINTL org{a->brushOrg.x, a->brushOrg.y};
  // The bar list is passed as null when there are no bars, since it then has no closing entry
  // either.
  return textOut(Surface(), &str.so, &str.font->fo, &clipObj.co, extra.empty() ? nullptr : extra.data(),
                 haveOpaque ? &opaque : nullptr, &fore.bo, &back.bo, &org, 0x0D0D);
}

bool PrinterDC::TextOut(int x, int y, const char16_t* text, int count) {
  LOCK_DEVICE;
  return impl_->Text(x, y, 0, nullptr, text, count, nullptr);
}

bool PrinterDC::ExtTextOut(int x, int y, UINT options, const RECT* rect, const char16_t* text, int count,
                           const INT* dx) {
  LOCK_DEVICE;
  return impl_->Text(x, y, options, rect, text, count, dx);
}

}  // namespace kv::engine
