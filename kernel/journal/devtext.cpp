// Device-font text: strings in one of the driver's device fonts, or in a
// TrueType font that a device font replaces, recorded as text records the
// printer renders with its own fonts.
#include <cmath>
#include <cstring>
#include <string_view>

#include "common/kvcommon.h"
#include "common/kvengcommon.h"
#include "kernel/journal/kvdraw.h"
#include "kernel/journal/kvtext.h"
#include "platform/base/kvendian.h"

namespace kvrec {

using namespace kv::jnl;

namespace {

// The resource type under which DeviceFontMetrics looks up a device font's metrics in the resource
// module.
constexpr int kIfiMetricsType = 519;
constexpr BYTE kVariablePitch = 2;

// Code page 1252 from 0x80 to 0x9F; the rest of 0x20 .. 0xFF is Latin-1.
// The five codes the page leaves undefined pair with the same value.
constexpr USHORT k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The family name of metrics of `size` bytes (empty when it lies outside).
std::u16string_view FamilyName(const IFIMETRICS* m, ULONG size) {
  // An offset of zero or beyond the metrics yields an empty view, which KVGetSubstFontID treats as
  // no name. The scan that follows also stops when the next whole character would not fit. The
  // view points into the metrics and lives no longer than they do.
  if (!m || m->dpwszFamilyName <= 0 || static_cast<ULONG>(m->dpwszFamilyName) >= size) return {};
  const BYTE* base = reinterpret_cast<const BYTE*>(m);
  const ULONG from = static_cast<ULONG>(m->dpwszFamilyName);
  size_t n = 0;
  while (from + 2 * n + 2 <= size && kv::LoadLE16(base + from + 2 * n)) ++n;
  return {reinterpret_cast<const char16_t*>(base + from), n};
}

// A wide name of at most `max` characters in a table, ended by a 0.
std::u16string_view TableName(const BYTE* at, size_t max) {
  // A name that fills all `max` characters needs no terminator. The result is a view into the
  // table, not a copy.
  size_t n = 0;
  while (n < max && kv::LoadLE16(at + 2 * n)) ++n;
  return {reinterpret_cast<const char16_t*>(at), n};
}

bool HasSimulation(const IFIMETRICS* m, ULONG size, bool italic) {
  if (!m || m->dpFontSim <= 0) return false;
  const ULONG off = static_cast<ULONG>(m->dpFontSim);
  // Testing off > size first keeps size - off from wrapping around. The structure is then copied
  // out, so its offset need not be aligned.
  if (off > size || size - off < sizeof(FONTSIM)) return false;
  FONTSIM sim;
  std::memcpy(&sim, reinterpret_cast<const BYTE*>(m) + off, sizeof sim);
  return (italic ? sim.dpItalic : sim.dpBold) != 0;
}

// TrueType metrics come without a resource size, so their own size field is used, raised to the
// structure size if it is smaller. Null gives 0, and FamilyName then finds no name.
ULONG MetricsSize(const IFIMETRICS* m) { return m ? (m->cjThis >= sizeof(IFIMETRICS) ? m->cjThis : sizeof(IFIMETRICS)) : 0; }

// Transforms a vector into 28.4 fixed-point device units and rounds its length up to whole pixels:
// 33 sixteenths become (33 + 15) >> 4 = 3. Without a transform the length is 0. Very long vectors
// are capped before the addition, which could overflow.
LONG Length(XFORMOBJ* pxo, LONG x, LONG y) {
  POINTL in{x, y};
  POINTFIX out{};
  if (!pxo || !XFORMOBJ_bApplyXform(pxo, XF_LTOFX, 1, &in, &out)) return 0;
  const LONG h = KVHypot(out.x, out.y);
  return h > 0x7FFFFFFF - 15 ? 0x7FFFFFF : (h + 15) >> 4;
}

// The list ends with an all-zero rectangle. The count stops at 0xFFFF because the text record
// stores it in 16 bits.
LONG ExtraRectCount(const RECTL* r) {
  LONG n = 0;
  if (!r) return 0;
  while (n < 0xFFFF && (r[n].left || r[n].top || r[n].right || r[n].bottom)) ++n;
  return n;
}

LONG DbcsOffset(const IFIMETRICS* m) {
  // Adding 584, half the divisor, rounds to the nearest unit: a sum of 1000 gives 144584 / 1168 =
  // 123.
  return ((LONG{m->fwdWinDescender} + m->fwdWinAscender) * 144 + 584) / 1168;
}

}  // namespace

bool IsDoubleByteCharSet(BYTE charSet) { return charSet == 128 || charSet == 129 || charSet == 134 || charSet == 136; }

// ASCII and Latin-1 codes map to themselves. Other characters are searched in the table, whose
// index gives the code: 0x2022 stands at index 21 and becomes 0x95. What is found nowhere, control
// characters included, is printed as a full stop.
USHORT KvCode(WCHAR wc) {
  if (wc >= 0x20 && wc < 0x80) return wc;
  if (wc >= 0xA0 && wc <= 0xFF) return wc;
  for (USHORT i = 0; i < 32; ++i)
    if (k1252High[i] == wc) return static_cast<USHORT>(0x80 + i);
  return 0x2E;
}

// Returns a pointer into the resource, or null when the data is missing or shorter than the fixed
// structure. The size is written on success alone, so callers set it to 0 beforehand.
const IFIMETRICS* DeviceFontMetrics(KVPDEV* p, const KVDEVFONT* f, ULONG* size) {
  ULONG got = 0;
  HANDLE res = p->slot[KVSLOT_RESOURCE].hModule;
  PVOID data = res && f ? EngFindResource(res, f->ifiId, kIfiMetricsType, &got) : nullptr;
  if (!data || got < sizeof(IFIMETRICS)) return nullptr;
  if (size) *size = got;
  return static_cast<const IFIMETRICS*>(data);
}

// Accepts transforms whose two scales differ by at most 0.5 percent of the smaller one: 10 and
// 10.04 pass, 10 and 10.1 do not. Signs are ignored. A quarter turn has zeros on the diagonal and
// is refused, which also avoids dividing by zero.
bool CheckSubstStr(XFORMOBJ* pxo) {
  XFORML x{};
  if (!pxo) return false;
  XFORMOBJ_iGetXform(pxo, &x);
  const double a = std::fabs(static_cast<double>(x.eM11)), b = std::fabs(static_cast<double>(x.eM22));
  if (a == 0 || b == 0) return false;
  const double lo = std::min(a, b), hi = std::max(a, b);
  return (hi - lo) / lo <= 0.005;
}

// Lower is better. A missing real style costs 32 or 16, a missing simulation 2 or 1, so a true
// italic outweighs all the rest. If both styles are wanted, a bold font with just an italic
// simulation scores 32 + 1 = 33. Styles the font has but nobody asked for cost nothing. A
// different character set gives 0xFFFF, which the caller's comparison can't accept.
ULONG KVCheckFontAttribute(const IFIMETRICS* tt, const IFIMETRICS* dev, ULONG devSize, const FONTOBJ* pfo) {
  if (tt->jWinCharSet != dev->jWinCharSet) return 0xFFFF;
  const bool wantItalic = (pfo->flFontType & FO_SIM_ITALIC) || (tt->fsSelection & FM_SEL_ITALIC);
  const bool wantBold = (pfo->flFontType & FO_SIM_BOLD) || (tt->fsSelection & FM_SEL_BOLD);
  ULONG score = 0;
  if (wantItalic) {
    if (!(dev->fsSelection & FM_SEL_ITALIC)) score += 32;
    if (!HasSimulation(dev, devSize, true)) score += 2;
  }
  if (wantBold) {
    if (!(dev->fsSelection & FM_SEL_BOLD)) score += 16;
    if (!HasSimulation(dev, devSize, false)) score += 1;
  }
  return score;
}

// Returns the 1-based number of the best device font, or 0 for none. Fonts of the same family name
// are tried first, and the substitution table is consulted if none of them fits.
ULONG KVGetSubstFontID(KVPDEV* p, FONTOBJ* pfo) {
  const IFIMETRICS* tt = FONTOBJ_pifi(pfo);
  const std::u16string_view family = FamilyName(tt, MetricsSize(tt));
  if (family.empty()) return 0;
  const ULONG count = p->deviceFontCount < KV_MAX_DEVFONTS ? p->deviceFontCount : KV_MAX_DEVFONTS;
  ULONG best = 0, bestScore = 0xFFFF;
  // By name.
  for (ULONG i = 1; i <= count; ++i) {
    ULONG size = 0;
    const IFIMETRICS* dev = DeviceFontMetrics(p, &p->deviceFont[i - 1], &size);
    // Unreadable metrics end the whole search here, whereas the table pass merely skips such a
    // font.
    if (!dev) return 0;
    if (FamilyName(dev, size) != family) continue;
    const ULONG score = KVCheckFontAttribute(tt, dev, size, pfo);
    // The strict comparison keeps the lower-numbered font on a tie.
    if (score < bestScore) best = i, bestScore = score;
  }
  if (best) return best;
  // By the substitution table.
  const BYTE* table = static_cast<const BYTE*>(p->pTTSubstTable);
  if (!table) return 0;
  // A leading @ asks for the vertical form. It is stripped before the table lookup, and the
  // request then limits the candidates to fonts whose vertical flag agrees.
  const bool verticalRequest = family.front() == u'@';
  const std::u16string_view wanted = verticalRequest ? family.substr(1) : family;
  const ULONG entries = kv::LoadLE16(table);
  for (ULONG e = 0; e < entries; ++e) {
    // After the 16-bit entry count, each entry takes 128 bytes: the TrueType name first and the
    // device font name at byte 64, up to 32 characters each.
    const BYTE* entry = table + 2 + 128 * e;
    if (TableName(entry, 32) != wanted) continue;
    const std::u16string_view deviceName = TableName(entry + 64, 32);
    for (ULONG i = 1; i <= count; ++i) {
      const KVDEVFONT* f = &p->deviceFont[i - 1];
      if ((f->vertical != 0) != verticalRequest) continue;
      ULONG size = 0;
      const IFIMETRICS* dev = DeviceFontMetrics(p, f, &size);
      if (!dev) continue;
      std::u16string_view name = FamilyName(dev, size);
      if (f->vertical && !name.empty()) name.remove_prefix(1);
      if (name != deviceName) continue;
      const ULONG score = KVCheckFontAttribute(tt, dev, size, pfo);
      if (score < bestScore) best = i, bestScore = score;
    }
  }
  return best;
}

// Works out the shift in font units, from the TrueType metrics when a font is substituted and from
// the device font otherwise, then converts it to device units. If the conversion fails, the
// unconverted values are returned.
POINTL GetFontOffset(KVPDEV* p, XFORMOBJ* pxo, const IFIMETRICS* tt, const IFIMETRICS* dev, bool vertical) {
  POINTL pt{0, 0};
  const bool option = (p->optionWord & KVOPT_DEVFONTOPTION) != 0;
  if (vertical) {
    if (tt) {
      if (tt->fwdUnitsPerEm)
        pt.x = (LONG{tt->fwdWinDescender} + tt->fwdWinAscender) * tt->fwdMaxCharInc / tt->fwdUnitsPerEm;
      pt.y = tt->fwdWinDescender;
    } else {
      if (dev->fwdUnitsPerEm) pt.x = LONG{dev->fwdWinAscender} * dev->fwdMaxCharInc / dev->fwdUnitsPerEm;
      pt.y = option ? DbcsOffset(dev) : 0;
    }
  } else if (tt && IsDoubleByteCharSet(tt->jWinCharSet)) {
    pt.y = LONG{tt->fwdWinDescender} - dev->fwdWinDescender;
  } else if (!tt && IsDoubleByteCharSet(dev->jWinCharSet) && option) {
    pt.y = DbcsOffset(dev);
  }
  if ((pt.x || pt.y) && pxo) {
    POINTL out{};
    if (XFORMOBJ_bApplyXform(pxo, XF_LTOL, 1, &pt, &out)) pt = out;
  }
  return pt;
}

// Sends the text colour first, then gathers the string into one text record written at the end.
// The record points into the local vectors and the opaque rectangle, so these must stay alive
// until WriteTextOut returns. The top bit of the font word means vertical, the low 16 bits are the
// font number.
bool SendTextOut(KVPDEV* p, ULONG fontWord, FONTOBJ* pfo, STROBJ* pstro, XFORMOBJ* pxo, RECTL* prclExtra,
                 RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, const IFIMETRICS* dev) {
  CountObject(p);
  if (!pstro->cGlyphs) return false;
  const bool substituted = State(p)->substFont != 0;
  const IFIMETRICS* tt = substituted ? FONTOBJ_pifi(pfo) : nullptr;
  const IFIMETRICS* m = tt ? tt : dev;
  const bool vertical = (fontWord & 0x80000000u) != 0;

  kv::jnl::JnlTextOut t{};
  t.font = static_cast<uint16_t>(fontWord & 0xFFFF);
  t.background = {pstro->rclBkGround.left, pstro->rclBkGround.top, pstro->rclBkGround.right,
                  pstro->rclBkGround.bottom};
  t.charWidth = Length(pxo, IsDoubleByteCharSet(m->jWinCharSet) ? m->fwdMaxCharInc : m->fwdAveCharWidth, 0);
  t.charHeight = Length(pxo, 0, m->fwdUnitsPerEm);
  const bool centred = tt && IsDoubleByteCharSet(tt->jWinCharSet) && (tt->jWinPitchAndFamily & 3) == kVariablePitch;

  if (!SendSetTextColor(p, !pboFore || pboFore->iSolidColor == 0xFFFFFFFF ? 0 : InkColor(p, pboFore->iSolidColor)))
    return false;

  t.style = static_cast<uint8_t>(((pfo->flFontType & FO_SIM_ITALIC) ? kTextItalic : 0) |
                                 ((pfo->flFontType & FO_SIM_BOLD) ? kTextBold : 0) | (vertical ? kTextVertical : 0));
  t.orientation = static_cast<uint16_t>(KVGetOrientation(pxo));
  std::vector<JnlRect> extra;
  const LONG nExtra = ExtraRectCount(prclExtra);
  for (LONG i = 0; i < nExtra; ++i)
    extra.push_back({prclExtra[i].left, prclExtra[i].top, prclExtra[i].right, prclExtra[i].bottom});
  t.extraRects = extra.data();
  t.extraCount = static_cast<uint16_t>(extra.size());
  JnlRect opaque{};
  if (prclOpaque) {
    opaque = {prclOpaque->left, prclOpaque->top, prclOpaque->right, prclOpaque->bottom};
    t.opaqueRect = &opaque;
    // An opaque brush that is not a solid colour is recorded with colour 0.
    t.opaqueColor = pboOpaque && pboOpaque->iSolidColor != 0xFFFFFFFF ? BrushObj_TransColor(p, pboOpaque->iSolidColor) : 0;
  }
  const POINTL offset = GetFontOffset(p, pxo, tt, dev, vertical);
  t.fontOffset = {offset.x, offset.y};

  const bool devDbcs = IsDoubleByteCharSet(dev->jWinCharSet);
  const bool fixed = (pstro->flAccel & SO_FLAG_DEFAULT_PLACEMENT) && pstro->ulCharInc;
  const bool verticalString = (pstro->flAccel & SO_VERTICAL) != 0;
  std::vector<JnlTextChar> chars;
  chars.reserve(pstro->cGlyphs);
  STROBJ_vEnumStart(pstro);
  BOOL more;
  do {
    ULONG count = 0;
    GLYPHPOS* gp = nullptr;
    more = STROBJ_bEnum(pstro, &count, &gp);
    for (ULONG i = 0; i < count && gp; ++i) {
      // The index runs on across enumeration batches, so it also addresses the original string,
      // which covers all glyphs.
      const size_t index = chars.size();
      USHORT code;
      if (!substituted) {
        // With a true device font, the low 16 bits of the glyph handle already are the character
        // code.
        code = static_cast<USHORT>(gp[i].hg & 0xFFFF);
      } else {
        WCHAR wc = pstro->pwszOrg && index < pstro->cGlyphs ? pstro->pwszOrg[index] : u'.';
        if (devDbcs) {
          CHAR mb[2] = {0, 0};
          ULONG got = 0;
          EngUnicodeToMultiByteN(mb, 2, &got, &wc, 2);
          const BYTE b0 = static_cast<BYTE>(mb[0]), b1 = static_cast<BYTE>(mb[1]);
          // Two converted bytes are joined with the first one high: 0x82 and 0xA0 give 0x82A0.
          // Otherwise the first byte alone is the code.
          code = got >= 2 ? static_cast<USHORT>(b0 << 8 | b1) : b0;
        } else {
          code = KvCode(wc);
        }
      }
      POINTL pos = gp[i].ptl;
      if (centred && gp[i].pgdf && gp[i].pgdf->pgb) {
        const GLYPHBITS* gb = gp[i].pgdf->pgb;
        if (!verticalString) {
          // Centres the device character on the TrueType glyph's bitmap. Codes above 254 fill a
          // whole cell, others half of one. With a cell of 40, a glyph at 100 with origin 2 and a
          // 30-pixel bitmap starts at 100 + 2 + 15 - 20 = 97.
          const LONG cell = code > 254 ? t.charWidth / 2 : t.charWidth / 4;
          pos.x = gp[i].ptl.x + gb->ptlOrigin.x + gb->sizlBitmap.cx / 2 - cell;
        } else {
          const LONG cell = code > 254 ? t.charHeight / 2 : t.charHeight / 4;
          pos.y = gp[i].ptl.y + gb->ptlOrigin.y + gb->sizlBitmap.cy / 2 - cell;
        }
      } else if (fixed && index > 0) {
        // In fixed-pitch strings the first glyph's position counts, and each later one is derived
        // from its predecessor by the constant step.
        const JnlTextChar& prev = chars.back();
        const LONG step = static_cast<LONG>(pstro->ulCharInc);
        pos = verticalString ? POINTL{prev.x, prev.y + step} : POINTL{prev.x + step, prev.y};
      }
      chars.push_back({code, pos.x, pos.y});
    }
  } while (more);
  if (chars.empty()) return false;
  t.chars = chars.data();
  t.charCount = static_cast<uint32_t>(chars.size());
  return WriteTextOut(SinkOf(p), t);
}

}  // namespace kvrec
