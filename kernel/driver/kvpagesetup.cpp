// Device set-up of the page-printer family: the devmode and property the
// device works from, its page metrics, GDIINFO, DEVINFO and paper source.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/kvcommon.h"
#include "common/kvengcommon.h"
#include "kernel/driver/kvpage.h"

namespace kvdrv {

namespace {

// A zero divisor yields 0, so a paper with no printable width ends up with a scale of 0 instead of
// trapping.
int64_t Div(int64_t a, int64_t b) { return b ? a / b : 0; }
LONG Clamp32(int64_t v) {
  return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
// A size less its margins can go negative; it becomes 0 here, and Clamp32 bounds the upper end.
LONG Floor0(int64_t v) { return v > 0 ? Clamp32(v) : 0; }
// Paper 256 and numbers from 1000 up are sized through KVGetFormMMSize in PaperMetrics, while
// other papers use the paper table. KVAdjustPDevice also exempts them from the search for a
// printer code.
bool IsUserOrCustom(LONG p) { return p == 256 || p >= 1000; }

// Sizes in 0.1 mm of a paper number, by the form table or the user sizes.
bool FormSize(const BYTE* forms, WORD number, LONG* w, LONG* l) {
  return KVGetFormMMSize(number, forms, w, l) == 1;
}

// The page metrics of one paper: page and printable size and margins.
struct Metrics {
  LONG pageW = 0, pageH = 0, marginX = 0, marginY = 0, printW = 0, printH = 0;
};

// Works in one of two directions. A user or custom paper starts from its size in 0.1 mm and loses
// the margins to give the printable area; any other paper starts from the printable area in the
// paper table and gains the margins to give the page. The resolutions come from pdev, so they must
// be set before the call. On false, m holds no usable result.
bool PaperMetrics(KVPDEV* pdev, BYTE* model, ULONG modelSize, const BYTE* forms, const BYTE* paper, ULONG paperSize,
                  WORD number, bool landscape, bool adjust527, Metrics* m) {
  ModelView mv{model, modelSize};
  const int64_t rx = pdev->resolutionX, ry = pdev->resolutionY;
  const int64_t bx = pdev->baseResolutionX, by = pdev->baseResolutionY;
  LONG p = KVGetPrnFormId(number, forms);
  // Portrait paper 527 changes two words in the caller's own model block, and does so before
  // margins() reads word 48. The size test covers both stores, as the word at 52 ends at byte 54.
  // The call for the output paper passes false and makes no such change.
  if (p == 527 && !landscape && adjust527 && modelSize >= 54) {
    kv::StoreLE16(model + 48, 80);
    kv::StoreLE16(model + 52, 80);
  }
  auto margins = [&] {
    // Words 48 and 50 count dots of the base resolution: 80 at a base of 300 becomes 80 * 600 /
    // 300 = 160 at 600 dots an inch. Landscape exchanges the words together with their base
    // resolutions.
    const int64_t m48 = mv.W(48), m50 = mv.W(50);
    m->marginX = Clamp32(Div((landscape ? m50 : m48) * rx, landscape ? by : bx));
    m->marginY = Clamp32(Div((landscape ? m48 : m50) * ry, landscape ? bx : by));
  };
  if (IsUserOrCustom(p)) {
    LONG w = 0, l = 0;
    if (!FormSize(forms, number, &w, &l)) return false;
    if (landscape) std::swap(w, l);
    // An inch is 254 tenths of a millimetre, and adding 127 rounds to the nearest dot: 2100 at 600
    // dots an inch gives 1260127 / 254 = 4961.
    m->pageW = Clamp32((int64_t{w} * rx + 127) / 254);
    m->pageH = Clamp32((int64_t{l} * ry + 127) / 254);
    margins();
    m->printW = Floor0(int64_t{m->pageW} - 2 * int64_t{m->marginX});
    m->printH = Floor0(int64_t{m->pageH} - 2 * int64_t{m->marginY});
    return true;
  }
  if (p == 0) return false;
  // Landscape 527 is looked up as paper 9; portrait 527 keeps its own entry.
  if (p == 527 && landscape) p = 9;
  // The result packs the printable width in the high word and the height in the low word, so
  // 0x12C01A90 means 4800 by 6800 dots. Zero is taken as no entry.
  const ULONG info = static_cast<ULONG>(KVGetPaperInfo(paper, paperSize, static_cast<WORD>(p), 2, static_cast<ULONG>(rx)));
  if (!info) return false;
  m->printW = static_cast<LONG>(info >> 16);
  m->printH = static_cast<LONG>(info & 0xFFFF);
  // The lookup is not told the orientation, so the size is turned here. The margins must not be
  // swapped as well, because margins() already picks the landscape order.
  if (landscape) std::swap(m->printW, m->printH);
  margins();
  m->pageW = m->printW + 2 * m->marginX;
  m->pageH = m->printH + 2 * m->marginY;
  return true;
}

}  // namespace

// Searches the source entries, each a source word followed by a paper word, in falling order of
// preference: the current source if it holds paperId, the first source that holds it, the first
// source with any paper set, and last the current source unchanged. With entries (1, 9) and (2,
// 8), current source 1 and paper 8, the result is 2.
WORD KVChangeSource(const BYTE* property, const tagKVPAGEDEVMODE* dm, WORD paperId) {
  const WORD current = static_cast<WORD>(dm->dmPublic.dmDefaultSource);
  ULONG n = PropW(property, prop::SourceCount);
  // The count comes from stored data, so it is capped to keep the loops inside the source table.
  if (n > prop::MaxSources) n = prop::MaxSources;
  auto entry = [&](ULONG i) { return property + prop::Sources + prop::SourceEntry * i; };
  for (ULONG i = 0; i < n; ++i)
    if (kv::LoadLE16(entry(i)) == current && kv::LoadLE16(entry(i) + 2) == paperId) return current;
  for (ULONG i = 0; i < n; ++i)
    if (kv::LoadLE16(entry(i) + 2) == paperId) return kv::LoadLE16(entry(i));
  for (ULONG i = 0; i < n; ++i)
    if (kv::LoadLE16(entry(i) + 2) != 0) return kv::LoadLE16(entry(i));
  return current;
}

// Fills pdev from the devmode, the model block and the property, then derives page metrics and
// scales from those fields. The order matters: the mode word feeds the options, and the
// resolutions feed PaperMetrics. A return of 0 leaves pdev partly filled, without the devmode
// copy.
int KVSetPDevice(HANDLE hPrinter, KVPDEV* pdev, BYTE* model, ULONG modelSize, const BYTE* property,
                 const tagKVPAGEDEVMODE* dm, const BYTE* forms, const BYTE* paper, ULONG paperSize) {
  ModelView mv{model, modelSize};
  pdev->magic = KVPDEV_MAGIC;
  pdev->codePage = kv::LoadLE32(property + prop::CodePage);
  pdev->charSet = property[prop::CharSet];
  pdev->hPalette = nullptr;
  pdev->hPrinter = hPrinter;
  pdev->modeWord = SetDriverMode(dm->dmPublic.dmColor, dm->printMethod, dm->rasterOption);
  // 2. Options.
  ULONG o = 0;
  const WORD lf = dm->layoutFlags;
  if (dm->extraOptions & 2) o |= KVOPT_EXTRA;
  if (dm->fontFlags & 2) o |= KVOPT_DEVFONTOPTION;
  if (dm->fontFlags & 4) o |= KVOPT_GLYPHCACHE;
  if ((pdev->modeWord & KVMODE_DEVFONTS) && (dm->fontFlags & 1)) o |= KVOPT_TTSUBST;
  if (lf & 1) o |= KVOPT_OUTPUTPAPER;
  if (lf & 0x10) o |= KVOPT_MODELOPTION;
  if (lf & 8) o |= KVOPT_PAGEMERGE;
  if (lf & 2) o |= KVOPT_FIXEDZOOM;
  if (!(mv.B(79) & 4)) o |= KVOPT_NORASTEROPT;
  if (mv.B(85) & 0x10) o |= KVOPT_COLLATE;
  pdev->optionWord = o;
  // 3. Font cards.
  ULONG stored = 0;
  // Moves the non-zero ids to the front in their order: 5, 0, 7 becomes 5, 7, 0. Clearing slot i
  // first loses nothing, because stored is never greater than i.
  for (int i = 0; i < KV_MAX_FONTCARDS; ++i) {
    const WORD id = PropW(property, prop::FontCardIds + 2 * i);
    pdev->fontListId[i] = 0;
    if (id) pdev->fontListId[stored++] = id;
  }
  pdev->fontCardCount = PropW(property, prop::FontCardCount);
  // The number of ids really kept wins over the count in the property.
  if (pdev->fontCardCount != stored) pdev->fontCardCount = stored;
  pdev->modelFontWord = mv.W(76);
  // 4.
  pdev->printerId = mv.W(2);
  pdev->orientation = dm->dmPublic.dmOrientation;
  pdev->paperId = dm->dmPublic.dmPaperSize;
  pdev->copies = dm->dmPublic.dmCopies;
  pdev->scalePercent = dm->dmPublic.dmScale;
  pdev->installedMemory = static_cast<LONG>(kv::LoadLE32(property + prop::Memory));
  pdev->baseResolutionX = mv.W(44);
  pdev->baseResolutionY = mv.W(46);
  pdev->resolutionX = dm->resolutionX;
  // Both axes take the x resolution of the devmode in this family.
  pdev->resolutionY = dm->resolutionX;
  pdev->printOptionHigh = dm->printOptions >> 8;
  pdev->printOptionLow = dm->printOptions & 0xFF;
  pdev->rasterCode = dm->rasterCode;
  // The base resolutions are the divisors for the margins, and a zero resolution would empty every
  // size, so set-up stops before the metrics are worked out.
  if (pdev->resolutionX == 0 || pdev->baseResolutionX == 0 || pdev->baseResolutionY == 0) return 0;
  // 5-7. The document paper.
  const bool land = dm->dmPublic.dmOrientation == 2;
  const WORD docPaper = static_cast<WORD>(dm->dmPublic.dmPaperSize);
  LONG w = 0, l = 0;
  if (!KVGetFormMMSize(docPaper, forms, &w, &l)) return 0;
  pdev->paperExtentX = w;
  pdev->paperExtentY = l;
  Metrics m;
  if (!PaperMetrics(pdev, model, modelSize, forms, paper, paperSize, docPaper, land, true, &m)) return 0;
  pdev->pageWidth = m.pageW;
  pdev->pageHeight = m.pageH;
  pdev->marginX = m.marginX;
  pdev->marginY = m.marginY;
  pdev->printableWidth = m.printW;
  pdev->printableHeight = m.printH;
  // The header size starts as that of the document paper and is replaced below only when the
  // output paper's metrics can be found.
  pdev->headerPaperWidth = m.printW;
  pdev->headerPaperHeight = m.printH;
  // 8-9. Output paper and zoom.
  const WORD outPaper = (o & KVOPT_OUTPUTPAPER) ? dm->outputPaper : docPaper;
  pdev->outputPaperId = outPaper;
  // Scales are in thousandths, so 1000 is full size and a zoom of 70 percent becomes 700.
  int64_t sx = 1000, sy = 1000;
  if (o & KVOPT_OUTPUTPAPER) {
    if (lf & 2) {
      sx = int64_t{dm->zoomX} * 10;
      sy = int64_t{dm->zoomY} * 10;
    } else {
      LONG W = 0, L = 0;
      KVGetFormMMSize(outPaper, forms, &W, &L);
      const bool out527 = KVGetPrnFormId(outPaper, forms) == 527 && !land;
      const bool doc527 = KVGetPrnFormId(docPaper, forms) == 527 && !land;
      // Takes 5 mm off each side, or 3.4 mm off the left and right of portrait paper 527, before
      // comparing the papers. From 2970 by 4200 to 2100 by 2970 this gives 2000000 / 2870 = 696
      // and 2870000 / 4100 = 700, and the smaller one, 696, is used for both axes.
      const int64_t Wr = Floor0(int64_t{W} - (out527 ? 68 : 100)), Lr = Floor0(int64_t{L} - 100);
      const int64_t wr = Floor0(int64_t{w} - (doc527 ? 68 : 100)), lr = Floor0(int64_t{l} - 100);
      if (!land) {
        sx = Div(Wr * 1000, wr);
        sy = Div(Lr * 1000, lr);
      } else {
        sy = Div(Wr * 1000, wr);
        sx = Div(Lr * 1000, lr);
      }
      Metrics om;
      if (PaperMetrics(pdev, model, modelSize, forms, paper, paperSize, outPaper, land, false, &om)) {
        pdev->headerPaperWidth = om.printW;
        pdev->headerPaperHeight = om.printH;
      }
    }
    sx = sy = std::min(sx, sy);
  }
  // 10. Page merge.
  if (o & KVOPT_PAGEMERGE) {
    LONG W = 0, L = 0;
    KVGetFormMMSize(outPaper, forms, &W, &L);
    // The same side margins as in the zoom above, in 0.1 mm over both sides together.
    const int64_t mm = (KVGetPrnFormId(outPaper, forms) == 527 && !land) ? 68 : 100;
    int64_t kx, ky;
    if (!land && dm->layoutKind == 3) {
      kx = Div(500 * int64_t{W} - 500 * mm, W);
      ky = Div(500 * int64_t{L} - 50000, L);
    } else if (!land) {
      // Here the page lies turned, its width along half the paper's length. For 2100 by 2970
      // paper, kx is 1435000 / 2100 = 683 and ky is 2000000 / 2970 = 673. Kind 3 instead halves
      // both sides without turning the page.
      kx = Div(500 * int64_t{L} - 500 * mm, W);
      ky = Div(1000 * int64_t{W} - 100000, L);
    } else if (dm->layoutKind == 3) {
      kx = Div(500 * int64_t{W} - 50000, W);
      ky = Div(500 * int64_t{L} - 50000, L);
    } else {
      kx = Div(1000 * int64_t{W} - 100000, L);
      ky = Div(500 * int64_t{L} - 50000, W);
    }
    // Applies the merge factor on top of the zoom and cuts the result down to a whole percent: 673
    // at full size becomes 670.
    sy = ky * sy / 1000 / 10 * 10;
    sx = kx * sx / 1000 / 10 * 10;
  }
  // 11.
  sx = sy = std::max<int64_t>(0, std::min(sx, sy));
  pdev->scaleX = Clamp32(sx);
  pdev->scaleY = Clamp32(sy);
  std::memcpy(&pdev->devmode, dm, sizeof *dm);
  if ((lf & 0x800) || ((lf & 8) && dm->layoutKind == 2)) pdev->modeWord |= KVMODE_GLYPHRESTART;
  return 1;
}

// Turns the metrics and scales of KVSetPDevice into the engine's record. It also replaces pdev's
// printable size with the scaled one, so it must run once after each KVSetPDevice; a second run
// would start from sizes already scaled.
int KVSetGDIINFO(KVPDEV* pdev, const tagKVPAGEDEVMODE* dm, ULONG cjCaps, GDIINFO* engine) {
  constexpr ULONG kScratch = 264;
  GDIINFO scratch{};
  GDIINFO* gdi = &scratch;
  const int64_t sx = pdev->scaleX, sy = pdev->scaleY, rx = pdev->resolutionX, ry = pdev->resolutionY;
  const int64_t scale = dm->dmPublic.dmScale > 0 ? dm->dmPublic.dmScale : 100;
  gdi->ulVersion = 0x200;
  gdi->ulTechnology = DT_RASPRINTER;
  // Dots to whole millimetres: 4800 dots at 600 an inch give 1219200 / 6000 = 203. The devmode's
  // scale then divides this, so 50 percent reports 406. This has to come before printableWidth is
  // overwritten below.
  const int64_t hs = Div(int64_t{pdev->printableWidth} * 254, rx * 10);
  const int64_t vs = Div(int64_t{pdev->printableHeight} * 254, ry * 10);
  gdi->ulHorzSize = static_cast<ULONG>(Div(hs * 100 + scale / 2, scale));
  gdi->ulVertSize = static_cast<ULONG>(Div(vs * 100 + scale / 2, scale));
  const int64_t hr = Floor0((int64_t{pdev->pageWidth} - 2 * int64_t{pdev->marginX}) * sx / 1000);
  const int64_t vr = Floor0((int64_t{pdev->pageHeight} - 2 * int64_t{pdev->marginY}) * sy / 1000);
  gdi->ulHorzRes = static_cast<ULONG>(hr);
  gdi->ulVertRes = static_cast<ULONG>(vr);
  pdev->printableWidth = static_cast<LONG>(hr);
  pdev->printableHeight = static_cast<LONG>(vr);
  // The zoom and the devmode's scale both change the reported resolution: 600 dots at zoom 700 and
  // scale 50 give 420, then 21050 / 100 = 210.
  gdi->ulLogPixelsX = static_cast<ULONG>((rx * sx / 100 / 10 * scale + 50) / 100);
  gdi->ulLogPixelsY = static_cast<ULONG>((ry * sy / 100 / 10 * scale + 50) / 100);
  gdi->flTextCaps = 7125;
  gdi->ulAspectX = static_cast<ULONG>(rx * sx / 100 / 100);
  gdi->ulAspectY = static_cast<ULONG>(ry * sy / 100 / 100);
  // 1414 / 1000 approximates the square root of 2, the diagonal of equal x and y aspects.
  gdi->ulAspectXY = static_cast<ULONG>((rx * sx / 100) * 1414 / 100000);
  gdi->xStyleStep = 1;
  gdi->yStyleStep = 1;
  // This is a denominator, so it is kept at 1 or more even when the scale is 0.
  gdi->denStyleStep = static_cast<ULONG>(std::max<int64_t>(1, rx * sx / 100 / 500));
  gdi->ptlPhysOffset.x = Clamp32(int64_t{pdev->marginX} * sx / 100 / 10);
  gdi->ptlPhysOffset.y = Clamp32(int64_t{pdev->marginY} * sy / 100 / 10);
  gdi->szlPhysSize.cx = Clamp32(int64_t{pdev->pageWidth} * sx / 100 / 10);
  gdi->szlPhysSize.cy = Clamp32(int64_t{pdev->pageHeight} * sy / 100 / 10);
  // The engine's record may be shorter than ours, so the copy stops at cjCaps.
  std::memcpy(engine, &scratch, std::min<ULONG>(cjCaps, std::min<ULONG>(kScratch, sizeof scratch)));
  return 1;
}

// Replaces the paper numbers in pdev with those the printer is told, and settles the paper source.
// It reads outputPaperId as KVSetPDevice left it and then overwrites it, so it belongs after the
// steps that need the original numbers.
int KVAdjustPDevice(KVPDEV* pdev, const BYTE* model, ULONG modelSize, const BYTE* property, tagKVPAGEDEVMODE* dm,
                    const BYTE* forms) {
  ModelView mv{model, modelSize};
  const WORD src = static_cast<WORD>(dm->dmPublic.dmDefaultSource);
  WORD source = src;
  LONG paperId = KVGetPrnFormId(static_cast<WORD>(dm->dmPublic.dmPaperSize), forms);
  LONG outputId = KVGetPrnFormId(static_cast<WORD>(pdev->outputPaperId), forms);
  if (!paperId) paperId = 256;
  if (!outputId) outputId = 256;
  if ((mv.B(85) & 0x20) && src != 263 && src != 264 && src != 266)
    source = KVChangeSource(property, dm, static_cast<WORD>(pdev->outputPaperId));
  ULONG n = mv.W(142);
  const BYTE* codes = mv.Table(180, 4, &n);
  auto find = [&](LONG id, WORD* code) {
    // Writing i + 1 < n rather than i < n - 1 keeps an empty table from wrapping the unsigned
    // count.
    for (ULONG i = 0; i + 1 < n; ++i)
      if (kv::LoadLE16(codes + 4 * i) == id) {
        *code = kv::LoadLE16(codes + 4 * i + 2);
        return true;
      }
    return false;
  };
  WORD code = 0;
  if (!IsUserOrCustom(paperId) && !find(paperId, &code)) paperId = 256;
  // The code found for the document paper only proved that it is in the table; printerPaperCode is
  // for the output paper alone.
  code = 0;
  if (!IsUserOrCustom(outputId)) {
    if (!find(outputId, &code)) {
      // An output paper without a printer code is sent as user paper 256, with its size in 0.1 mm
      // kept in the devmode.
      LONG w = 0, l = 0;
      KVGetFormMMSize(static_cast<WORD>(pdev->outputPaperId), forms, &w, &l);
      dm->outputUserUnit = 1;
      dm->outputUserWidth = static_cast<WORD>(w);
      dm->outputUserLength = static_cast<WORD>(l);
      outputId = 256;
      code = 0;
    }
  }
  pdev->paperSource = source;
  pdev->paperId = paperId;
  pdev->outputPaperId = outputId;
  pdev->printerPaperCode = code;
  pdev->devmode.dmPublic.dmDefaultSource = static_cast<SHORT>(source);
  pdev->devmode.dmPublic.dmPaperSize = static_cast<SHORT>(paperId);
  pdev->devmode.outputPaper = static_cast<WORD>(outputId);
  // KVEnablePageFamily passes pdev's own devmode, which already holds these sizes; another
  // caller's devmode needs them copied.
  if (dm != &pdev->devmode) {
    pdev->devmode.outputUserUnit = dm->outputUserUnit;
    pdev->devmode.outputUserWidth = dm->outputUserWidth;
    pdev->devmode.outputUserLength = dm->outputUserLength;
  }
  return 1;
}

// Gathers forms, property, devmode and paper table, validates them, and then runs the set-up steps
// in order. A failure returns 0, and the forms and paper blocks are freed on each way out by the
// destructor of Scratch.
int KVEnablePageFamily(KVPDEV* p, const DEVMODEW* caller, BYTE* model, ULONG modelSize, BYTE* property,
                       ULONG cjCaps, GDIINFO* gdi, ULONG cjDevInfo, DEVINFO* pdi) {
  HANDLE res = p->slot[KVSLOT_RESOURCE].hModule;
  const ModelView mv{model, modelSize};
  const LONG id = mv.W(2);
  struct Scratch {
    BYTE* forms = nullptr;
    PBYTE paper = nullptr;
    ~Scratch() {
      if (forms) EngFreeMem(forms);
      if (paper) EngFreeMem(paper);
    }
  } s;
  // 8. Forms.
  s.forms = KVGetFormBase(res, p->hPrinter, mv);
  if (!s.forms) return 0;
  // 9. Device property: the printer's, validated, or the model's default.
  ULONG got = 0;
  // Stored data counts only when it has exactly the expected size; a failed or short read is
  // overwritten by the model's default.
  if (KVGetPrinterData(p->hPrinter, u"KVDeviceProperty", property, KVDEVPROPERTY_SIZE, &got) == 0 &&
      got == KVDEVPROPERTY_SIZE) {
    KVValidateProperty(res, mv, property, s.forms);
  } else if (!KVGetDefProperty(res, property, id)) {
    return 0;
  }
  // 10. Devmode.
  tagKVPAGEDEVMODE dm;
  // The private size word is read last, after the declared sizes have shown that the caller's
  // devmode reaches that far.
  const bool current = caller && caller->dmDriverVersion == KVPAGEDM_DRIVER_VERSION &&
                       caller->dmSpecVersion == KVPAGEDM_SPEC_VERSION && caller->dmSize == KVPAGEDM_PUBLIC_SIZE &&
                       caller->dmDriverExtra == KVPAGEDM_PRIVATE_SIZE &&
                       kv::LoadLE16(reinterpret_cast<const BYTE*>(caller) + KVPAGEDM_PUBLIC_SIZE) ==
                           KVPAGEDM_PRIVATE_SIZE;
  if (current) {
    std::memcpy(&dm, caller, sizeof dm);
  } else {
    if (!KVGetSplData(p->hPrinter, &dm, 1) && !KVGetDefDevmode(res, id, &dm)) return 0;
    if (caller) KVMergeDevmode(&dm, caller, 1);
  }
  // 11. Paper table, added sizes, validation, metrics.
  ULONG paperSize = 0;
  s.paper = static_cast<PBYTE>(KVGetResource(res, KVRID_PAPERTABLE, KVRT_PAPERTABLE, &paperSize));
  if (!s.paper) return 0;
  // The new table takes the place of the old one, which is freed at once so that the destructor
  // has a single block to release.
  if (BYTE* added = _AddedFormBase(s.forms, mv, &dm, s.paper, paperSize)) {
    EngFreeMem(s.forms);
    s.forms = added;
  }
  KVCheckUserDefinePaperSize(s.forms, &dm);
  KVValidateDevMode(res, mv, &dm, property, p->hPrinter, s.forms, s.paper, paperSize);
  if (dm.resolutionX == 0 || dm.dmPublic.dmScale <= 0) return 0;
  if (!KVSetPDevice(p->hPrinter, p, model, modelSize, property, &dm, s.forms, s.paper, paperSize)) return 0;
  // 12. Device fonts.
  if ((p->modeWord & KVMODE_DEVFONTS) && KVLoadIFIMetrics(p, model, modelSize, 1) == 0) return 0;
  // 13.
  std::memset(gdi, 0, cjCaps);
  std::memset(pdi, 0, cjDevInfo);
  KVSetGDIINFO(p, &p->devmode, cjCaps, gdi);
  KVSetDevInfo(pdi, cjDevInfo, p, gdi);
  // The engine offers as many device fonts as the device has.
  if ((p->modeWord & KVMODE_DEVFONTS) && cjDevInfo >= offsetof(DEVINFO, cFonts) + sizeof(ULONG))
    pdi->cFonts = p->deviceFontCount;
  // Comes last because it changes the paper numbers in the devmode that the steps above read.
  KVAdjustPDevice(p, model, modelSize, property, &p->devmode, s.forms);
  return 1;
}

}  // namespace kvdrv
