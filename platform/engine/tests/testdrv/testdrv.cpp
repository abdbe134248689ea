// A printer driver that records its hook calls (for the engine's tests).
#include <winddi.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <string>

#include "platform/engine/tests/testdrv/testdrv.h"

namespace {

// Plays a printer driver whose hooks mostly append a line of text to g_log, so that tests can
// compare what the engine asked for. DrvEnableDriver hands out the hook table; DrvEnablePDEV then
// creates the PDev that later hooks find through its handle, and the disable hooks release surface
// and device. Formatters such as Clip, Path and Brush read the engine's objects through driver
// calls, so building a line exercises those calls too. g_log also carries switches, among them
// failEnablePDEV, bitmapSurface and haltoneRealize, which must be set before the hook that reads
// them runs.
TestDrvLog g_log;
constexpr ULONG kTag = 0x76726474;  // 'tdrv'

// State of one device. DrvEnablePDEV allocates it and returns its address as the DHPDEV, and
// DrvDisablePDEV frees it, so no hook may use the handle after that.
struct PDev {
  ULONG magic = 0x54445256;
  // Set in DrvEnablePDEV and again in DrvCompletePDEV; DrvEnableSurface needs it to tie the
  // surface to the device.
  HDEV hdev = nullptr;
  HSURF hsurf = nullptr;
  // Created with the device and deleted with it.
  HPALETTE pal = nullptr;
  // The handle the engine passed in, used by DrvEscape for raw output. This driver does not close
  // it.
  HANDLE printer = nullptr;
  SIZEL size{};
};

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
std::string F(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string F(const char* fmt, ...) {
  // vsnprintf cuts longer text at 511 characters and still terminates it, which limits every piece
  // and every line built by a single call.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string Narrow(const WCHAR* w) {
  std::string s;
  if (!w) return "(null)";
  // Each 16-bit unit gives one character, and anything outside ASCII becomes a question mark, so
  // the log stays plain text.
  for (; *w; w++) s.push_back(*w < 0x80 ? static_cast<char>(*w) : '?');
  return s;
}

std::string R(const RECTL& r) { return F("(%d,%d,%d,%d)", r.left, r.top, r.right, r.bottom); }

// Describes a clip by its kind and bounds and, for a complex one, its rectangles and the curve
// count of its path. The enumeration and the path request run only in the complex case.
std::string Clip(CLIPOBJ* pco) {
  if (!pco) return "clip=none";
  if (pco->iDComplexity == DC_TRIVIAL) return "clip=trivial";
  // The digit after the kind tells only whether iUniq is non-zero, so a log line does not depend
  // on the value the engine chose.
  std::string s = F("clip=%s%u%s", pco->iDComplexity == DC_RECT ? "rect" : "complex", pco->iUniq ? 1u : 0u,
                    R(pco->rclBounds).c_str());
  if (pco->iDComplexity == DC_RECT) return s;
  CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_RIGHTDOWN, 0);
  // Two rectangles at a time, so that the enumeration runs in batches.
  struct {
    // Same layout as ENUMRECTS, a count followed by rectangles. The count must come first, since
    // the engine gets its address together with the size of the whole structure.
    ULONG c;
    RECTL arcl[2];
  } er;
  BOOL more;
  s += "[";
  do {
    more = CLIPOBJ_bEnum(pco, sizeof er, &er.c);
    for (ULONG i = 0; i < er.c; i++) s += R(er.arcl[i]);
  } while (more);
  s += "]";
  PATHOBJ* ppo = CLIPOBJ_ppoGetPath(pco);
  // The path is the caller's to delete; when none is returned the log just lacks this part.
  if (ppo) {
    s += F(" clippath=%u", ppo->cCurves);
    EngDeletePath(ppo);
  }
  return s;
}

// Describes a path with its flags, runs and bounds. Numbers stay in the engine's fixed point, so
// ten pixels appear as 160. The walk is restarted first, so an earlier enumeration has no effect.
std::string Path(PATHOBJ* ppo) {
  std::string s = F("path fl=%u curves=%u", ppo->fl, ppo->cCurves);
  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd;
  BOOL more;
  do {
    more = PATHOBJ_bEnum(ppo, &pd);
    // Written before more is tested, because the last run comes together with FALSE.
    s += F(" [%x:", pd.flags);
    for (ULONG i = 0; i < pd.count; i++) s += F("%s%d,%d", i ? " " : "", pd.pptfx[i].x, pd.pptfx[i].y);
    s += "]";
  } while (more);
  RECTFX b;
  PATHOBJ_vGetBounds(ppo, &b);
  s += F(" bounds=(%d,%d,%d,%d)", b.xLeft, b.yTop, b.xRight, b.yBottom);
  return s;
}

// The driver's own form of a pattern brush: DrvRealizeBrush fills it in, and Brush reads it back
// through the engine.
struct RBrush {
  ULONG hatch;
  LONG cx, cy;
  ULONG fg, bg;
};

std::string Brush(BRUSHOBJ* pbo) {
  if (!pbo) return "brush=none";
  // Any value but 0xFFFFFFFF is a ready device colour; that one value marks a brush that needs a
  // pattern.
  if (pbo->iSolidColor != 0xFFFFFFFF) return F("brush=%06x", pbo->iSolidColor);
  // On first use the engine calls DrvRealizeBrush from in here. As drawing hooks build their text
  // before they log it, the DrvRealizeBrush line comes before the line of the hook that needed the
  // brush.
  auto* rb = static_cast<RBrush*>(BRUSHOBJ_pvGetRbrush(pbo));
  if (!rb) return "brush=unrealised";
  return F("brush=pattern%u %dx%d fg=%06x bg=%06x", rb->hatch, rb->cx, rb->cy, rb->fg, rb->bg);
}

std::string Surf(SURFOBJ* pso) {
  if (!pso) return "src=none";
  std::string s = F("src type=%u fmt=%u %dx%d delta=%d", pso->iType, pso->iBitmapFormat, pso->sizlBitmap.cx,
                    pso->sizlBitmap.cy, pso->lDelta);
  // A device surface has no bits to read, so its description ends with the size and stride.
  if (pso->pvScan0) {
    // The first row, as the driver reads it.
    const BYTE* row = static_cast<const BYTE*>(pso->pvScan0);
    // The stride is negative for bottom-up bitmaps, so its absolute value is used, capped at 12: a
    // stride of -8 logs 8 bytes. Bytes that only pad the row are included.
    LONG n = std::min<LONG>(pso->lDelta < 0 ? -pso->lDelta : pso->lDelta, 12);
    s += " row0=";
    for (LONG i = 0; i < n; i++) s += F("%02x", row[i]);
  }
  return s;
}

std::string Xlate(XLATEOBJ* pxlo) {
  if (!pxlo) return "xlo=none";
  std::string s = F("xlo fl=%u src=%u dst=%u n=%u", pxlo->flXlate, pxlo->iSrcType, pxlo->iDstType, pxlo->cEntries);
  // Entry 0 is shown only when there is a table.
  if (pxlo->cEntries) s += F(" e0=%06x", XLATEOBJ_iXlate(pxlo, 0));
  return s;
}

// Takes no lock, so it relies on the engine letting one hook run at a time.
void Log(const std::string& s) { g_log.lines.push_back(s); }

// dhpdev is filled in when DrvEnableSurface associates the surface, so this works for surfaces
// made there.
PDev* Dev(SURFOBJ* pso) { return pso ? reinterpret_cast<PDev*>(pso->dhpdev) : nullptr; }

// ---------------------------------------------------------------------------

DHPDEV DrvEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                     ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName,
                     HANDLE hDriver) {
  // Logged before any check, so a call that is made to fail still leaves its line. caps and
  // devinfo are 1 when the engine's buffers are at least as large as the structures, and a missing
  // DEVMODE shows as zeros.
  Log(F("DrvEnablePDEV dm=%u+%u orient=%d port=%s device=%s caps=%u devinfo=%u printer=%d", pdm ? pdm->dmSize : 0,
        pdm ? pdm->dmDriverExtra : 0, pdm ? pdm->dmOrientation : 0, Narrow(pwszLogAddress).c_str(),
        Narrow(pwszDeviceName).c_str(), cjCaps >= sizeof(GDIINFO), cjDevInfo >= sizeof(DEVINFO), hDriver != nullptr));
  // Leaves before anything is allocated, so the forced failure has nothing to release.
  if (g_log.failEnablePDEV) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* pdev = static_cast<PDev*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(PDev), kTag));
  if (!pdev) return nullptr;
  *pdev = PDev{};
  pdev->hdev = hdev;
  pdev->printer = hDriver;
  // Without a DEVMODE the page is portrait, 1000 by 1400; landscape swaps the two.
  bool landscape = pdm && pdm->dmOrientation == DMORIENT_LANDSCAPE;
  pdev->size = landscape ? SIZEL{1400, 1000} : SIZEL{1000, 1400};
  // Null entries tell the engine that the driver brings no hatch patterns of its own.
  for (ULONG i = 0; i < cPat; i++) phsurfPatterns[i] = nullptr;
  GDIINFO* gi = reinterpret_cast<GDIINFO*>(pdevcaps);
  gi->ulVersion = 0x420;
  gi->ulTechnology = DT_RASPRINTER;
  gi->ulHorzRes = pdev->size.cx;
  gi->ulVertRes = pdev->size.cy;
  gi->cBitsPixel = 24;
  gi->cPlanes = 1;
  // Taken from the log structure, so a test can choose the resolution before the device is made.
  gi->ulLogPixelsX = g_log.logPixelsX;
  gi->ulLogPixelsY = g_log.logPixelsY;
  // The paper is 100 pixels larger each way and the printable area starts at 50, which leaves
  // equal margins: a portrait sheet is 1100 by 1500.
  gi->szlPhysSize = {pdev->size.cx + 100, pdev->size.cy + 100};
  gi->ptlPhysOffset = {50, 50};
  gi->ulHTOutputFormat = HT_FORMAT_1BPP;
  pdev->pal = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  pdi->flGraphicsCaps = GCAPS_BEZIERS | GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL | GCAPS_HALFTONE | GCAPS_OPAQUERECT;
  // Must agree with DrvQueryFont, which answers for face 1 only.
  pdi->cFonts = 1;
  pdi->iDitherFormat = BMF_24BPP;
  pdi->hpalDefault = pdev->pal;
  return reinterpret_cast<DHPDEV>(pdev);
}

void DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  Log("DrvCompletePDEV");
  reinterpret_cast<PDev*>(dhpdev)->hdev = hdev;
}

void DrvDisablePDEV(DHPDEV dhpdev) {
  Log("DrvDisablePDEV");
  auto* p = reinterpret_cast<PDev*>(dhpdev);
  // The palette goes first, because its handle is stored in the block freed next.
  if (p->pal) EngDeletePalette(p->pal);
  EngFreeMem(p);
}

HSURF DrvEnableSurface(DHPDEV dhpdev) {
  auto* p = reinterpret_cast<PDev*>(dhpdev);
  Log(F("DrvEnableSurface %dx%d", p->size.cx, p->size.cy));
  // Chooses who draws. With an engine bitmap the engine renders and DrvSendPage keeps the pixels;
  // with a device surface the drawing calls come to the hooks below.
  if (g_log.bitmapSurface)
    p->hsurf = reinterpret_cast<HSURF>(EngCreateBitmap(p->size, 0, BMF_24BPP, BMF_TOPDOWN, nullptr));
  else
    p->hsurf = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(p), p->size, BMF_24BPP);
  if (!p->hsurf) return nullptr;
  // No hook flags are set for the bitmap, so the engine does not pass its drawing on. If the
  // association fails, the new surface is deleted before null is returned.
  if (!EngAssociateSurface(p->hsurf, p->hdev, g_log.bitmapSurface ? 0 : 0x5EB)) {
    EngDeleteSurface(p->hsurf);
    return nullptr;
  }
  return p->hsurf;
}

void DrvDisableSurface(DHPDEV dhpdev) {
  Log("DrvDisableSurface");
  auto* p = reinterpret_cast<PDev*>(dhpdev);
  EngDeleteSurface(p->hsurf);
  p->hsurf = nullptr;
}

BOOL DrvResetPDEV(DHPDEV oldp, DHPDEV newp) {
  Log("DrvResetPDEV");
  // Nothing is carried over from the old device to the new one.
  return oldp && newp;
}

BOOL DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                     ULONG iHatch) {
  Log(F("DrvRealizeBrush hatch=%u pattern=%dx%d fmt=%u %s", iHatch, psoPattern ? psoPattern->sizlBitmap.cx : 0,
        psoPattern ? psoPattern->sizlBitmap.cy : 0, psoPattern ? psoPattern->iBitmapFormat : 0, Xlate(pxlo).c_str()));
  // This memory belongs to the brush object and is released by the engine, so the driver keeps no
  // pointer to it.
  auto* rb = static_cast<RBrush*>(BRUSHOBJ_pvAllocRbrush(pbo, sizeof(RBrush)));
  if (!rb) return FALSE;
  rb->hatch = iHatch;
  rb->cx = psoPattern ? psoPattern->sizlBitmap.cx : 0;
  rb->cy = psoPattern ? psoPattern->sizlBitmap.cy : 0;
  // Index 1 of the pattern is taken as foreground and index 0 as background; without a translation
  // both are 0.
  rb->fg = pxlo ? XLATEOBJ_iXlate(pxlo, 1) : 0;
  rb->bg = pxlo ? XLATEOBJ_iXlate(pxlo, 0) : 0;
  return TRUE;
}

// Answers that a solid colour will do, so no dither pattern is written to the buffer. The call is
// not logged.
ULONG DrvDitherColor(DHPDEV, ULONG, ULONG, ULONG*) { return DCR_SOLID; }

// How many calls are inside DrvLineTo at this moment, over all threads.
std::atomic<int> g_inflight{0};

BOOL DrvLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
               MIX mix) {
  // The increment returns the new value, so a second call that enters before the first has left
  // sees 2 and counts as an overlap.
  if (++g_inflight > 1) g_log.overlaps++;
  struct Leave {
    // Runs when the function returns, after the line is logged, so the whole body counts as being
    // inside.
    ~Leave() { --g_inflight; }
  } leave;
  Log(F("DrvLineTo %d,%d-%d,%d bounds=%s %s %s mix=%04x", x1, y1, x2, y2, R(*prclBounds).c_str(), Clip(pco).c_str(),
        Brush(pbo).c_str(), mix));
  return TRUE;
}

std::string Line(LINEATTRS* la) {
  if (!la) return "la=none";
  std::string s = F("la fl=%u join=%u cap=%u", la->fl, la->iJoin, la->iEndCap);
  // Width and style lengths are unions: a geometric line stores floats and a cosmetic one
  // integers, so the flag decides which member may be read.
  if (la->fl & LA_GEOMETRIC) s += F(" w=%g", la->elWidth.e);
  else s += F(" w=%d", la->elWidth.l);
  for (ULONG i = 0; i < la->cstyle; i++)
    s += (la->fl & LA_GEOMETRIC) ? F(" s%g", la->pstyle[i].e) : F(" s%d", la->pstyle[i].l);
  return s;
}

BOOL DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                   LINEATTRS* plineattrs, MIX mix) {
  // With a null matrix pointer the call returns only the kind of transform, which is all the log
  // needs.
  Log(F("DrvStrokePath %s %s %s %s xform=%u mix=%04x", Path(ppo).c_str(), Clip(pco).c_str(), Brush(pbo).c_str(),
        Line(plineattrs).c_str(), XFORMOBJ_iGetXform(pxo, nullptr), mix));
  return TRUE;
}

BOOL DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                 FLONG flOptions) {
  Log(F("DrvFillPath %s %s %s mix=%04x fill=%u", Path(ppo).c_str(), Clip(pco).c_str(), Brush(pbo).c_str(), mix,
        flOptions));
  return TRUE;
}

BOOL DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                          LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                          FLONG flOptions) {
  // Either brush may still be unrealised, so up to two DrvRealizeBrush lines can come before this
  // one.
  Log(F("DrvStrokeAndFillPath %s %s stroke:%s fill:%s %s mix=%04x fill=%u", Path(ppo).c_str(), Clip(pco).c_str(),
        Brush(pboStroke).c_str(), Brush(pboFill).c_str(), Line(plineattrs).c_str(), mixFill, flOptions));
  return TRUE;
}

BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  // The strings made by F and the formatters are temporaries that live until the whole statement
  // ends, so their c_str pointers stay valid while the line is put together. Fills have no source
  // point and log none.
  Log(F("DrvBitBlt trg=%s srcpt=%s %s %s %s %s rop=%04x", R(*prclTrg).c_str(),
        pptlSrc ? F("%d,%d", pptlSrc->x, pptlSrc->y).c_str() : "none", Surf(psoSrc).c_str(), Xlate(pxlo).c_str(),
        Clip(pco).c_str(), Brush(pbo).c_str(), rop4));
  return TRUE;
}

BOOL DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest, POINTL* pptlSrc) {
  // The target's type is logged because copies can go to an engine bitmap as well as to the device
  // surface.
  Log(F("DrvCopyBits dst=%s type=%u srcpt=%d,%d %s %s %s", R(*prclDest).c_str(), psoDest->iType, pptlSrc->x,
        pptlSrc->y, Surf(psoSrc).c_str(), Xlate(pxlo).c_str(), Clip(pco).c_str()));
  return TRUE;
}

BOOL DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                   ULONG iMode) {
  Log(F("DrvStretchBlt dst=%s srcrect=%s %s %s %s mode=%u", R(*prclDest).c_str(), R(*prclSrc).c_str(),
        Surf(psoSrc).c_str(), Xlate(pxlo).c_str(), Clip(pco).c_str(), iMode));
  // The line above shows the mode the engine asked for; this branch passes on HALFTONE whatever
  // that was.
  if (g_log.haltoneRealize) {
    // Hand the picture to the engine's halftoning, which calls DrvCopyBits.
    return EngStretchBlt(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, HALFTONE);
  }
  return TRUE;
}

BOOL DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  std::string s = F("DrvTextOut n=%u accel=%x inc=%u bk=%s type=%x face=%u", pstro->cGlyphs, pstro->flAccel,
                    pstro->ulCharInc, R(pstro->rclBkGround).c_str(), pfo->flFontType, pfo->iFace);
  IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  // The name is given as a byte offset from the start of the metrics, hence the step through BYTE
  // before it is read as text.
  if (ifi) s += " family=" + Narrow(reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(ifi) + ifi->dpwszFamilyName));
  XFORMOBJ* pxo = FONTOBJ_pxoGetXform(pfo);
  XFORML xf;
  XFORMOBJ_iGetXform(pxo, &xf);
  // eM22 scales font units to device pixels, so 0.05 with 1000 units to the em gives 50.000.
  // Without metrics the result is 0.
  s += F(" em=%.3f", xf.eM22 * (ifi ? ifi->fwdUnitsPerEm : 0));
  s += " text=" + Narrow(pstro->pwszOrg);
  STROBJ_vEnumStart(pstro);
  ULONG c;
  GLYPHPOS* pgp;
  BOOL more;
  do {
    more = STROBJ_bEnum(pstro, &c, &pgp);
    for (ULONG i = 0; i < c; i++) {
      s += F(" g%u@%d,%d", pgp[i].hg, pgp[i].ptl.x, pgp[i].ptl.y);
      // Bitmaps are requested for TrueType fonts only; glyphs of the driver's own device font are
      // logged by handle and position.
      if (pfo->flFontType & TRUETYPE_FONTTYPE) {
        GLYPHDATA* gd = nullptr;
        HGLYPH hg = pgp[i].hg;
        if (FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&gd)) == 1 && gd->gdf.pgb) {
          GLYPHBITS* gb = gd->gdf.pgb;
          TestDrvLog::Glyph g{hg, gb->sizlBitmap.cx, gb->sizlBitmap.cy, gb->ptlOrigin.x, gb->ptlOrigin.y, {}};
          // Glyph rows are padded to whole bytes: a glyph 10 wide and 12 high takes 2 * 12 = 24
          // bytes.
          size_t n = size_t((gb->sizlBitmap.cx + 7) / 8) * size_t(gb->sizlBitmap.cy);
          // The glyph data belongs to the font object and lasts only until the next request, so
          // the bits are copied into the log.
          g.bits.assign(gb->aj, gb->aj + n);
          g_log.glyphs.push_back(g);
          s += F("[%dx%d]", gb->sizlBitmap.cx, gb->sizlBitmap.cy);
        }
      }
    }
  } while (more);
  s += " " + Clip(pco);
  if (prclOpaque) s += " opaque=" + R(*prclOpaque);
  // The extra rectangles have no count; one with all four sides zero ends the list.
  for (RECTL* r = prclExtra; r && (r->left || r->top || r->right || r->bottom); r++) s += " extra=" + R(*r);
  s += " fore:" + Brush(pboFore) + " back:" + Brush(pboOpaque) + F(" mix=%04x", mix);
  Log(s);
  return TRUE;
}

ULONG DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  Log(F("DrvEscape %u in=%u out=%u dev=%d", iEsc, cjIn, cjOut, Dev(pso) != nullptr));
  // The input names the escape being asked about, and only PASSTHROUGH is reported as supported.
  if (iEsc == QUERYESCSUPPORT && cjIn >= 4) return *static_cast<ULONG*>(pvIn) == PASSTHROUGH;
  if (iEsc == PASSTHROUGH && pvIn && cjIn >= 2) {
    USHORT n = *static_cast<USHORT*>(pvIn);
    DWORD written = 0;
    PDev* p = Dev(pso);
    // Skips the two-byte count and sends the rest to the printer. The result is what the spooler
    // took, which can be less than n, or 0 if there is no device or the write fails.
    return p && EngWritePrinter(p->printer, static_cast<BYTE*>(pvIn) + 2, n, &written) ? written : 0;
  }
  return 0;
}

// One device font: "KV Test Mono", characters 0x20 to 0x7E, ten pixels wide.
struct DevFace {
  IFIMETRICS ifi;
  // Lies in the same block as the metrics because they refer to names by offset. The 12 characters
  // and their terminator fit in 16.
  WCHAR family[16];
};
// Filled once when the module loads, then handed out by address from DrvQueryFont.
DevFace g_face = [] {
  DevFace f{};
  f.ifi.cjThis = sizeof f;
  // All four names point at the same text.
  f.ifi.dpwszFamilyName = offsetof(DevFace, family);
  f.ifi.dpwszFaceName = offsetof(DevFace, family);
  f.ifi.dpwszStyleName = offsetof(DevFace, family);
  f.ifi.dpwszUniqueName = offsetof(DevFace, family);
  f.ifi.jWinCharSet = ANSI_CHARSET;
  f.ifi.jWinPitchAndFamily = 0x31;
  f.ifi.fwdUnitsPerEm = 1000;
  f.ifi.fwdWinAscender = 800;
  f.ifi.fwdWinDescender = 200;
  f.ifi.fwdAveCharWidth = 600;
  f.ifi.fwdMaxCharInc = 600;
  f.ifi.wcFirstChar = 0x20;
  f.ifi.wcLastChar = 0x7E;
  f.ifi.wcDefaultChar = 0x20;
  const char16_t name[] = u"KV Test Mono";
  // The size of the array includes its terminator, so 13 units are copied.
  for (size_t i = 0; i < sizeof name / 2; i++) f.family[i] = name[i];
  return f;
}();
// One handle for each character from 0x20 to 0x7E, 95 in all. The glyph set only points here, so
// the array has to be static.
HGLYPH g_handles[0x5F];
struct {
  FD_GLYPHSET gs;
} g_set = [] {
  // A handle is 0x1000 plus the character code, so A, 0x41, has 0x1041 and can be recognised in a
  // DrvTextOut line.
  for (int i = 0; i < 0x5F; i++) g_handles[i] = 0x1000 + 0x20 + i;
  decltype(g_set) s{};
  s.gs.cjThis = sizeof(FD_GLYPHSET);
  s.gs.cGlyphsSupported = 0x5F;
  s.gs.cRuns = 1;
  // A single run: first character, number of characters and their handles. The count must match
  // the size of g_handles.
  s.gs.awcrun[0] = {0x20, 0x5F, g_handles};
  return s;
}();

PIFIMETRICS DrvQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid) {
  Log(F("DrvQueryFont %u", iFace));
  // Faces are numbered from 1, and there is just one.
  if (iFace != 1) return nullptr;
  *pid = 7;
  return &g_face.ifi;
}

PVOID DrvQueryFontTree(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode, ULONG_PTR* pid) {
  Log(F("DrvQueryFontTree %u mode=%u", iFace, iMode));
  // Only the character map exists; requests for other data, such as kerning pairs, end with an
  // error and null.
  if (iMode != QFT_GLYPHSET) {
    EngSetLastError(ERROR_NO_DATA);
    return nullptr;
  }
  return &g_set.gs;
}

LONG DrvQueryFontData(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd, PVOID pv, ULONG cjSize) {
  Log(F("DrvQueryFontData mode=%u", iMode));
  if (iMode == QFD_MAXEXTENTS) {
    // A call without a buffer asks for the size. A buffer that is too small gets -1 below.
    if (!pv) return sizeof(FD_DEVICEMETRICS);
    if (cjSize < sizeof(FD_DEVICEMETRICS)) return -1;
    auto* dm = static_cast<FD_DEVICEMETRICS*>(pv);
    dm->cxMax = 10;
    return sizeof(FD_DEVICEMETRICS);
  }
  if (iMode == QFD_GLYPHANDBITMAP && pgd) {
    pgd->hg = hg;
    // Ten pixels in sixteenths, 160, the same width DrvQueryAdvanceWidths reports; the two must
    // agree.
    pgd->fxD = 10 * 16;
    // No bytes of bitmap are delivered, only the width.
    return 0;
  }
  return -1;
}

BOOL DrvQueryAdvanceWidths(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg, PVOID pvWidths, ULONG cGlyphs) {
  Log(F("DrvQueryAdvanceWidths n=%u", cGlyphs));
  for (ULONG i = 0; i < cGlyphs; i++) static_cast<USHORT*>(pvWidths)[i] = 10 * 16;
  return TRUE;
}

BOOL DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  Log(F("DrvStartDoc %s job=%u", Narrow(pwszDocName).c_str(), dwJobId));
  return TRUE;
}
BOOL DrvEndDoc(SURFOBJ* pso, FLONG fl) {
  Log(F("DrvEndDoc %u", fl));
  return TRUE;
}
BOOL DrvStartPage(SURFOBJ* pso) {
  Log("DrvStartPage");
  return TRUE;
}
BOOL DrvSendPage(SURFOBJ* pso) {
  Log("DrvSendPage");
  // Only the engine bitmap has bits here. They are copied in memory order with the stride, so a
  // test can look at the page after the surface is gone.
  if (pso->pvBits) {
    const BYTE* b = static_cast<const BYTE*>(pso->pvBits);
    g_log.page.assign(b, b + pso->cjBits);
    g_log.pageStride = pso->lDelta;
  }
  return TRUE;
}
ULONG DrvGetGlyphMode(DHPDEV, FONTOBJ* pfo) {
  Log(F("DrvGetGlyphMode type=%x", pfo->flFontType));
  // Asks the engine for glyph bitmaps, the form DrvTextOut requests.
  return FO_GLYPHBITS;
}
BOOL DrvStartBanding(SURFOBJ*, POINTL*) { return FALSE; }
BOOL DrvNextBand(SURFOBJ*, POINTL*) { return FALSE; }

// Builds index and function from one name, so an entry cannot pair a function with the wrong
// index.
#define HOOK(name) {INDEX_##name, reinterpret_cast<PFN>(&name)}
const DRVFN g_hooks[] = {
    HOOK(DrvEnablePDEV),      HOOK(DrvCompletePDEV),    HOOK(DrvDisablePDEV),   HOOK(DrvEnableSurface),
    HOOK(DrvDisableSurface),  HOOK(DrvResetPDEV),       HOOK(DrvRealizeBrush),  HOOK(DrvDitherColor),
    HOOK(DrvLineTo),          HOOK(DrvStrokePath),      HOOK(DrvFillPath),      HOOK(DrvStrokeAndFillPath),
    HOOK(DrvBitBlt),          HOOK(DrvCopyBits),        HOOK(DrvStretchBlt),    HOOK(DrvTextOut),
    HOOK(DrvEscape),          HOOK(DrvQueryFont),       HOOK(DrvQueryFontTree), HOOK(DrvQueryFontData),
    HOOK(DrvSendPage),        HOOK(DrvStartPage),       HOOK(DrvEndDoc),        HOOK(DrvStartDoc),
    HOOK(DrvGetGlyphMode),    HOOK(DrvStartBanding),    HOOK(DrvNextBand),      HOOK(DrvQueryAdvanceWidths),
};
// Tied to the count set in DrvEnableDriver: when a hook is added, this number and that one both
// have to change.
static_assert(sizeof g_hooks / sizeof g_hooks[0] == 28);

}  // namespace

BOOL DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
  Log(F("DrvEnableDriver %x %u", iEngineVersion, cj));
  // A caller with a version that is too old or a structure that is too small is turned away before
  // anything is written to it.
  if (iEngineVersion < DDI_DRIVER_VERSION_BASE || cj < sizeof(DRVENABLEDATA) || !pded) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pded->iDriverVersion = DDI_DRIVER_VERSION_BASE;
  pded->c = 28;
  // The field is not const, hence the cast. The table is static, so the pointer stays valid as
  // long as the module is loaded.
  pded->pdrvfn = const_cast<DRVFN*>(g_hooks);
  return TRUE;
}

// Returns the live log and not a copy, so tests can set the switches and clear or read the lines
// through it.
TestDrvLog* TestDrvGetLog() { return &g_log; }
