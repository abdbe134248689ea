// Graphics engine: driver interface records and the engine services that a
// kernel-mode printer driver and its modules call.
//
// The printer drawing front (device contexts of printers, turned into driver
// hook calls) is a C++ interface in platform/engine/kvprinterdc.h.
#pragma once

#include "platform/base/kvbase.h"
#include "platform/engine/kvddi.h"
#include "platform/spooler/kvspooler.h"

// Kernel-mode code sees the spooler's records in their wide form.
#ifndef KV_ENGINE_SPOOLER_RECORDS
#define KV_ENGINE_SPOOLER_RECORDS
typedef FORM_INFO_1W FORM_INFO_1;
typedef PFORM_INFO_1W PFORM_INFO_1;
typedef PRINTER_INFO_2W PRINTER_INFO_2;
typedef PPRINTER_INFO_2W PPRINTER_INFO_2;
#endif

// ---------------------------------------------------------------------------
// Pool memory: zero-filled, tagged; blocks and bytes are counted per tag.
KVAPI PVOID WINAPI EngAllocMem(ULONG Flags, ULONG MemSize, ULONG Tag);
KVAPI void WINAPI EngFreeMem(PVOID Mem);
KVAPI PVOID WINAPI EngAllocUserMem(SIZE_T cj, ULONG Tag);
KVAPI void WINAPI EngFreeUserMem(PVOID pv);

KVAPI void WINAPI EngSetLastError(ULONG iError);
KVAPI ULONG WINAPI EngGetLastError(void);

// Semaphores: recursive locks that one thread may take several times.
KVAPI HSEMAPHORE WINAPI EngCreateSemaphore(void);
KVAPI void WINAPI EngAcquireSemaphore(HSEMAPHORE hsem);
KVAPI void WINAPI EngReleaseSemaphore(HSEMAPHORE hsem);
KVAPI void WINAPI EngDeleteSemaphore(HSEMAPHORE hsem);

// ---------------------------------------------------------------------------
// Device, driver files and modules.
KVAPI LPWSTR WINAPI EngGetDriverName(HDEV hdev);
KVAPI LPWSTR WINAPI EngGetPrinterDataFileName(HDEV hdev);

KVAPI HANDLE WINAPI EngLoadImage(LPWSTR pwszDriver);
KVAPI PVOID WINAPI EngFindImageProcAddress(HANDLE hModule, LPSTR lpProcName);
KVAPI void WINAPI EngUnloadImage(HANDLE hModule);

// Data files mapped read-only; a name without a folder is looked up in the
// folder of the printer driver.
KVAPI HANDLE WINAPI EngLoadModule(LPWSTR pwsz);
KVAPI PVOID WINAPI EngMapModule(HANDLE h, PULONG pSize);
KVAPI void WINAPI EngFreeModule(HANDLE h);
// The bytes of resource (iType, iName) of an image or of a data module that
// is a module file: not a copy, valid while the module stays loaded.
KVAPI PVOID WINAPI EngFindResource(HANDLE h, int iName, int iType, PULONG pulSize);

// ---------------------------------------------------------------------------
// Printer services (the device's printer handle from DrvEnablePDEV).
KVAPI BOOL WINAPI EngGetPrinter(HANDLE hPrinter, DWORD dwLevel, LPBYTE pPrinter, DWORD cbBuf,
                                LPDWORD pcbNeeded);
KVAPI DWORD WINAPI EngGetPrinterData(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData,
                                     DWORD nSize, LPDWORD pcbNeeded);
KVAPI BOOL WINAPI EngEnumForms(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                               LPDWORD pcReturned);
// Writes to the job's spool file; *pcWritten may be less than cbBuf (the
// caller writes the rest), and a failed write reports 0 bytes.
KVAPI BOOL WINAPI EngWritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);

// ---------------------------------------------------------------------------
// Code pages.
KVAPI void WINAPI EngGetCurrentCodePage(PUSHORT OemCodePage, PUSHORT AnsiCodePage);
KVAPI void WINAPI EngMultiByteToUnicodeN(LPWSTR UnicodeString, ULONG MaxBytesInUnicodeString,
                                         PULONG BytesInUnicodeString, PCHAR MultiByteString,
                                         ULONG BytesInMultiByteString);
KVAPI void WINAPI EngUnicodeToMultiByteN(PCHAR MultiByteString, ULONG MaxBytesInMultiByteString,
                                         PULONG BytesInMultiByteString, PWSTR UnicodeString,
                                         ULONG BytesInUnicodeString);

// ---------------------------------------------------------------------------
// Palettes and colour translation.
KVAPI HPALETTE WINAPI EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed,
                                       FLONG flGreen, FLONG flBlue);
KVAPI BOOL WINAPI EngDeletePalette(HPALETTE hpal);

KVAPI PULONG WINAPI XLATEOBJ_piVector(XLATEOBJ* pxlo);
KVAPI ULONG WINAPI XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor);
KVAPI ULONG WINAPI XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal);

// ---------------------------------------------------------------------------
// Surfaces and transfers.
KVAPI HBITMAP WINAPI EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits);
KVAPI HSURF WINAPI EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat);
KVAPI BOOL WINAPI EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks);
KVAPI BOOL WINAPI EngDeleteSurface(HSURF hsurf);
KVAPI SURFOBJ* WINAPI EngLockSurface(HSURF hsurf);
KVAPI void WINAPI EngUnlockSurface(SURFOBJ* pso);
KVAPI BOOL WINAPI EngEraseSurface(SURFOBJ* pso, RECTL* prcl, ULONG iColor);

KVAPI BOOL WINAPI EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo,
                            POINTL* pptlBrush, ROP4 rop4);
KVAPI BOOL WINAPI EngCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                              RECTL* prclDest, POINTL* pptlSrc);
KVAPI BOOL WINAPI EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                                XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest,
                                RECTL* prclSrc, POINTL* pptlMask, ULONG iMode);
// ---------------------------------------------------------------------------
// Object enumerations and queries.
KVAPI ULONG WINAPI CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL bAll, ULONG iType, ULONG iDirection, ULONG cLimit);
KVAPI BOOL WINAPI CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul);
KVAPI PATHOBJ* WINAPI CLIPOBJ_ppoGetPath(CLIPOBJ* pco);

KVAPI void WINAPI PATHOBJ_vEnumStart(PATHOBJ* ppo);
KVAPI BOOL WINAPI PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd);
KVAPI void WINAPI PATHOBJ_vGetBounds(PATHOBJ* ppo, PRECTFX prectfx);
KVAPI void WINAPI EngDeletePath(PATHOBJ* ppo);

KVAPI void WINAPI STROBJ_vEnumStart(STROBJ* pstro);
KVAPI BOOL WINAPI STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos);

KVAPI ULONG WINAPI FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph);
KVAPI XFORMOBJ* WINAPI FONTOBJ_pxoGetXform(FONTOBJ* pfo);
KVAPI IFIMETRICS* WINAPI FONTOBJ_pifi(FONTOBJ* pfo);

KVAPI PVOID WINAPI BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj);
KVAPI PVOID WINAPI BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo);
KVAPI ULONG WINAPI BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo);

KVAPI ULONG WINAPI XFORMOBJ_iGetXform(XFORMOBJ* pxo, XFORML* pxform);
KVAPI ULONG WINAPI XFORMOBJ_iGetFloatObjXform(XFORMOBJ* pxo, FLOATOBJ_XFORM* pfxo);
KVAPI BOOL WINAPI XFORMOBJ_bApplyXform(XFORMOBJ* pxo, ULONG iMode, ULONG cPoints, PVOID pvIn, PVOID pvOut);

// ---------------------------------------------------------------------------
// Floating-point objects.
KVAPI void WINAPI FLOATOBJ_SetFloat(PFLOATOBJ pf, FLOATL f);
KVAPI void WINAPI FLOATOBJ_SetLong(PFLOATOBJ pf, LONG l);
KVAPI FLOATL WINAPI FLOATOBJ_GetFloat(PFLOATOBJ pf);
KVAPI LONG WINAPI FLOATOBJ_GetLong(PFLOATOBJ pf);   // truncated toward zero
KVAPI void WINAPI FLOATOBJ_AddFloat(PFLOATOBJ pf, FLOATL f);
KVAPI void WINAPI FLOATOBJ_AddLong(PFLOATOBJ pf, LONG l);
KVAPI void WINAPI FLOATOBJ_Add(PFLOATOBJ pf, PFLOATOBJ pf1);
KVAPI void WINAPI FLOATOBJ_SubFloat(PFLOATOBJ pf, FLOATL f);
KVAPI void WINAPI FLOATOBJ_SubLong(PFLOATOBJ pf, LONG l);
KVAPI void WINAPI FLOATOBJ_Sub(PFLOATOBJ pf, PFLOATOBJ pf1);
KVAPI void WINAPI FLOATOBJ_MulFloat(PFLOATOBJ pf, FLOATL f);
KVAPI void WINAPI FLOATOBJ_MulLong(PFLOATOBJ pf, LONG l);
KVAPI void WINAPI FLOATOBJ_Mul(PFLOATOBJ pf, PFLOATOBJ pf1);
KVAPI void WINAPI FLOATOBJ_DivFloat(PFLOATOBJ pf, FLOATL f);
KVAPI void WINAPI FLOATOBJ_DivLong(PFLOATOBJ pf, LONG l);
KVAPI void WINAPI FLOATOBJ_Div(PFLOATOBJ pf, PFLOATOBJ pf1);
KVAPI void WINAPI FLOATOBJ_Neg(PFLOATOBJ pf);
KVAPI BOOL WINAPI FLOATOBJ_EqualLong(PFLOATOBJ pf, LONG l);
KVAPI BOOL WINAPI FLOATOBJ_GreaterThanLong(PFLOATOBJ pf, LONG l);
KVAPI BOOL WINAPI FLOATOBJ_LessThanLong(PFLOATOBJ pf, LONG l);
KVAPI BOOL WINAPI FLOATOBJ_Equal(PFLOATOBJ pf, PFLOATOBJ pf1);
KVAPI BOOL WINAPI FLOATOBJ_GreaterThan(PFLOATOBJ pf, PFLOATOBJ pf1);
KVAPI BOOL WINAPI FLOATOBJ_LessThan(PFLOATOBJ pf, PFLOATOBJ pf1);
