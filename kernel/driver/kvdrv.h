// The kernel-mode graphics driver kvdrv: the hooks that the graphics engine
// calls, module loading and the device set-up. The driver block KVPDEV that
// its kernel modules read is in contracts/kvpdev.h.
#pragma once

#include <cstddef>

#include "contracts/kvpdev.h"
#include "kernel/driver/kvengsvc.h"

// Module types of InitKernelModule.
enum KvModuleType {
  KVMT_IMAGEPAGE = 1,
  KVMT_PRINTERPAGE = 2,
  KVMT_JOURNAL = 3,
  KVMT_RESOURCE = 4,
  KVMT_COMPRESS = 5,
  KVMT_COLOR = 6,
  KVMT_OUTPUT = 7,
};

// Key numbers of the kernel section of the printer data file.
enum KvKernelKey {
  KVKEY_RESOURCE = 1,
  KVKEY_IMAGEPAGE = 3,
  KVKEY_PRINTERPAGE = 4,
  KVKEY_JOURNAL = 5,
  KVKEY_COMPRESS = 6,
  KVKEY_OUTPUT = 7,
  KVKEY_COLOR = 8,
  KVKEY_WATFILE = 32,
};

// Resource types and ids of a resource module.
constexpr int KVRT_PAPERTABLE = 513;
constexpr int KVRT_MODELREC = 514;
constexpr int KVRT_TTSUBST = 515;
constexpr int KVRT_FONTLIST = 516;
constexpr int KVRT_DEFDEVDATA = 523;
constexpr int KVRT_PRINTERIDRANGE = 521;
constexpr int KVRID_PRINTERIDRANGE = 1028;
constexpr int KVRID_PAPERTABLE = 1025;
constexpr ULONG KV_DEFDEVDATA_SIZE = 1633;
constexpr ULONG KV_MODELREC_MIN = 210;

// ---------------------------------------------------------------------------
// Driver entry and hooks.
extern "C" BOOL WINAPI DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);

namespace kvdrv {

// The hook table handed to the engine.
extern const DRVFN gadrvfn[28];

DHPDEV DrvEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                     ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName,
                     HANDLE hDriver);
void DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev);
void DrvDisablePDEV(DHPDEV dhpdev);
HSURF DrvEnableSurface(DHPDEV dhpdev);
void DrvDisableSurface(DHPDEV dhpdev);
BOOL DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
BOOL DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                     ULONG iHatch);
ULONG DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul);
BOOL DrvLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
               MIX mix);
BOOL DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                   LINEATTRS* plineattrs, MIX mix);
BOOL DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                 FLONG flOptions);
BOOL DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                          LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                          FLONG flOptions);
BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
BOOL DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                 POINTL* pptlSrc);
BOOL DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                   ULONG iMode);
BOOL DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
ULONG DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
PIFIMETRICS DrvQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid);
PVOID DrvQueryFontTree(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode, ULONG_PTR* pid);
LONG DrvQueryFontData(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd, PVOID pv, ULONG cjSize);
BOOL DrvSendPage(SURFOBJ* pso);
BOOL DrvStartPage(SURFOBJ* pso);
BOOL DrvEndDoc(SURFOBJ* pso, FLONG fl);
BOOL DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
ULONG DrvGetGlyphMode(DHPDEV dhpdev, FONTOBJ* pfo);
BOOL DrvStartBanding(SURFOBJ* pso, POINTL* pptl);
BOOL DrvNextBand(SURFOBJ* pso, POINTL* pptl);
BOOL DrvQueryAdvanceWidths(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg, PVOID pvWidths, ULONG cGlyphs);

// ---------------------------------------------------------------------------
// Dispatch and modules.

// The block of a device handle or surface when its magic is valid, else null.
KVPDEV* ValidBlock(DHPDEV dhpdev);
KVPDEV* SurfaceBlock(SURFOBJ* pso);

ULONG SetDriverMode(SHORT dmColor, WORD printMethod, WORD rasterOption);
// Loads a module of the given type into its slot: 1 success, 0 failure.
int InitKernelModule(KVPDEV* pdev, int moduleType, ULONG_PTR* extraSize);
// Releases every module the block holds and clears their slots.
void ReleaseModules(KVPDEV* pdev);

// ---------------------------------------------------------------------------
// Printer data file and resource module.

// A pool copy of the data file's bytes and its directory (with the trailing
// backslash) in dirOut (dirChars wide characters); null on failure.
PBYTE GetDataFile(HDEV hdev, ULONG* size, PWSTR dirOut, ULONG dirChars);
// The value of a key of the kernel section: 1 found, 0 not.
int GetModuleName(const char* text, ULONG size, int key, char* value, ULONG valueSize);
// The full path of a key's module: 1/0. pathOut holds pathChars characters.
int KVGetModuleName(HDEV hdev, int key, PWSTR pathOut, ULONG pathChars);
// A pool copy of a resource (caller frees), or null; its size in *size.
PVOID KVGetResource(HANDLE module, int id, int type, ULONG* size);
LONG KVGetPrinterID(HANDLE module, const char* modelName);
ULONG_PTR KVGetPaperInfo(const BYTE* table, ULONG tableSize, WORD paperId, int request, ULONG resolution);
int KVLoadString(HANDLE module, WORD id, PWSTR buffer, int size, int stringSet);
// The paper id whose name string equals the name, or 0.
WORD KVGetPaperID(HANDLE module, const BYTE* table, ULONG tableSize, PCWSTR name, int stringSet);
// 1 when the language id is the native language of the system's code page.
int IsMotherLang(WORD languageId);

// ---------------------------------------------------------------------------
// Device set-up.

// Classification of a caller's devmode.
enum class DevmodeKind { PagePrinter, InkCurrent, InkForeign };
DevmodeKind ClassifyDevmode(const DEVMODEW* pdm);
// The ink-jet devmode that the device works from: the caller's when it is
// current, otherwise the printer's stored one (or the built-in default) with
// the caller's public fields merged. 578 bytes into out.
void SettleInkDevmode(const DEVMODEW* caller, const DEVMODEW* stored, BYTE* out);
// The built-in ink-jet default (A4, 360 dpi) used when nothing else is given.
void DefaultInkDevmode(BYTE* out);

int KVVDEV(tagKVPAGEDEVMODE* internal, BYTE* ink, HDEV hdev, LONG* bindingOffsets);
int KVSetStampMarkSec(tagKVPAGEDEVMODE* internal, const BYTE* ink, HDEV hdev);
int KVGetWMData(tagKVPAGEDEVMODE* internal, const BYTE* ink, HDEV hdev, ULONG* builtinCount);
int KVSetPDeviceInk(HANDLE hPrinter, KVPDEV* pdev, const BYTE* model, const tagKVPAGEDEVMODE* dm, const BYTE* ink);
int KVSetGDIINFOInk(KVPDEV* pdev, tagKVPAGEDEVMODE* dm, ULONG cjCaps, GDIINFO* gdi);
int KVSetDevInfo(DEVINFO* pdi, ULONG cjDevInfo, KVPDEV* pdev, const GDIINFO* gdi);
int KVAdjustPDeviceInk(KVPDEV* pdev, tagKVPAGEDEVMODE* dm);
LONG GetFitAspectX(LONG r, const tagKVPAGEDEVMODE* dm, LONG u, LONG v);
LONG GetFitAspectY(LONG r, const tagKVPAGEDEVMODE* dm, LONG u, LONG v);

// Page-printer family: forms, property, devmode, metrics, device fonts,
// GDIINFO and DEVINFO of the device (kvpagesetup.cpp): 1/0.
int KVEnablePageFamily(KVPDEV* pdev, const DEVMODEW* caller, BYTE* model, ULONG modelSize, BYTE* property,
                       ULONG cjCaps, GDIINFO* gdi, ULONG cjDevInfo, DEVINFO* pdi);
// The TrueType substitution table of the device into the block: 1/0.
int LoadTTSubstTable(KVPDEV* pdev);

// The stamp position map of the watermark position (wmFlags bits 8-11).
WORD StampPosition(WORD wmPositionPlusOne);

// ---------------------------------------------------------------------------
// Start of document.
ULONG SendStartDocRecord(KVPDEV* pdev, int first);

}  // namespace kvdrv
