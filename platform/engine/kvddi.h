// Records and constants of the graphics engine's driver interface: the
// objects the engine hands to a printer driver, the driver's entry table and
// the hook argument lists.
//
// These records live in memory only and keep their natural layout, except
// those that also arrive from files or resources (IFIMETRICS, FD_DEVICEMETRICS,
// FONTSIM), which hold no pointers and are checked to the byte.
#pragma once

#include "platform/base/kvbase.h"
#include "platform/base/kvendian.h"
#include "platform/base/kvwingdi.h"

// ---------------------------------------------------------------------------
// Basic types and handles.

typedef ULONG FLONG;
// Four fraction bits make one whole pixel 16 units: 2.5 is stored as 40 (2 * 16 + 8). A plain
// coordinate must be multiplied by 16 before it is stored or compared here.
typedef LONG FIX;  // 28.4 fixed point
typedef SHORT FWORD;
// A LONG in 32-bit and 64-bit builds alike, unlike the C library's ptrdiff_t, so records that
// arrive from files keep the same layout in both.
typedef LONG PTRDIFF;  // offsets inside self-relative records
typedef PTRDIFF* PPTRDIFF;
typedef ULONG HGLYPH;
typedef HGLYPH* PHGLYPH;
// Packs two raster mixes: the low byte applies to foreground pixels and the next byte to
// background pixels.
typedef ULONG MIX;
typedef ULONG ROP4;
typedef ULONG IDENT;
typedef LONG LDECI4;
typedef FLOAT FLOATL;
// Carries no argument list. An entry has to be cast to the PFN_Drv type that matches its index
// before the call, because a call through a wrong type is undefined.
typedef void (*PFN)(void);

// All 32 bits set, since HGLYPH is unsigned. Handle 0 therefore stays usable, and a test for a bad
// handle must compare with this value, not with zero.
#define HGLYPH_INVALID ((HGLYPH)-1)

DECLARE_HANDLE(HSURF);
DECLARE_HANDLE(DHSURF);
DECLARE_HANDLE(DHPDEV);
DECLARE_HANDLE(HDEV);
DECLARE_HANDLE(HSEMAPHORE);
DECLARE_HANDLE(HDRVOBJ);

typedef struct _POINTFIX { FIX x; FIX y; } POINTFIX, *PPOINTFIX;
typedef struct _RECTFX { FIX xLeft; FIX yTop; FIX xRight; FIX yBottom; } RECTFX, *PRECTFX;
typedef struct _POINTQF { LARGE_INTEGER x; LARGE_INTEGER y; } POINTQF, *PPOINTQF;
typedef struct _POINTE { FLOATL x; FLOATL y; } POINTE, *PPOINTE;
// Both members share the same four bytes and nothing in the union tells which one was stored.
// Reading the wrong one reinterprets the bits: a float 1.0 read through l gives 1065353216. In
// LINEATTRS the LA_GEOMETRIC flag decides.
typedef union _FLOAT_LONG { FLOATL e; LONG l; } FLOAT_LONG, *PFLOAT_LONG;

// Engine floating-point number. Drivers keep it opaque and work on it only
// through the FLOATOBJ_ operations (the engine stores a double in it).
typedef struct _FLOATOBJ { ULONG ul1; ULONG ul2; } FLOATOBJ, *PFLOATOBJ;

typedef struct _FLOATOBJ_XFORM {
  FLOATOBJ eM11, eM12, eM21, eM22, eDx, eDy;
} FLOATOBJ_XFORM, *PFLOATOBJ_XFORM;

// Applied to row vectors: x' = x * eM11 + y * eM21 + eDx and y' = x * eM12 + y * eM22 + eDy.
// Swapping eM12 and eM21 reverses the direction of a rotation.
typedef struct _XFORML {
  FLOATL eM11, eM12, eM21, eM22, eDx, eDy;
} XFORML, *PXFORML;

// ---------------------------------------------------------------------------
// Driver entry.

typedef struct _DRVFN {
  // Each entry names its own function, so a table needs no particular order and may leave out
  // functions the driver lacks. The index must match the real signature of pfn, as the compiler
  // can't check that.
  ULONG iFunc;
  PFN pfn;
} DRVFN, *PDRVFN;

typedef struct tagDRVENABLEDATA {
  ULONG iDriverVersion;
  // Counts entries of pdrvfn, not bytes.
  ULONG c;
  DRVFN* pdrvfn;
} DRVENABLEDATA, *PDRVENABLEDATA;

#define DDI_DRIVER_VERSION_BASE 0x00020000
#define DDI_DRIVER_VERSION_CURRENT 0x00030000
#define ENGINE_VERSION 0x00030000  // the engine version this platform reports

// Function indices of the driver entry table.
#define INDEX_DrvEnablePDEV 0L
#define INDEX_DrvCompletePDEV 1L
#define INDEX_DrvDisablePDEV 2L
#define INDEX_DrvEnableSurface 3L
#define INDEX_DrvDisableSurface 4L
#define INDEX_DrvAssertMode 5L
#define INDEX_DrvOffset 6L
#define INDEX_DrvResetPDEV 7L
#define INDEX_DrvDisableDriver 8L
// The indices are a contract with drivers built separately. Unlisted numbers such as 9, 21, 36 and
// 39 must stay gaps, and closing one up would route calls to the wrong function.
#define INDEX_DrvCreateDeviceBitmap 10L
#define INDEX_DrvDeleteDeviceBitmap 11L
#define INDEX_DrvRealizeBrush 12L
#define INDEX_DrvDitherColor 13L
#define INDEX_DrvStrokePath 14L
#define INDEX_DrvFillPath 15L
#define INDEX_DrvStrokeAndFillPath 16L
#define INDEX_DrvPaint 17L
#define INDEX_DrvBitBlt 18L
#define INDEX_DrvCopyBits 19L
#define INDEX_DrvStretchBlt 20L
#define INDEX_DrvSetPalette 22L
#define INDEX_DrvTextOut 23L
#define INDEX_DrvEscape 24L
#define INDEX_DrvDrawEscape 25L
#define INDEX_DrvQueryFont 26L
#define INDEX_DrvQueryFontTree 27L
#define INDEX_DrvQueryFontData 28L
#define INDEX_DrvSetPointerShape 29L
#define INDEX_DrvMovePointer 30L
#define INDEX_DrvLineTo 31L
#define INDEX_DrvSendPage 32L
#define INDEX_DrvStartPage 33L
#define INDEX_DrvEndDoc 34L
#define INDEX_DrvStartDoc 35L
#define INDEX_DrvGetGlyphMode 37L
#define INDEX_DrvSynchronize 38L
#define INDEX_DrvSaveScreenBits 40L
#define INDEX_DrvGetModes 41L
#define INDEX_DrvFree 42L
#define INDEX_DrvDestroyFont 43L
#define INDEX_DrvQueryFontCaps 44L
#define INDEX_DrvLoadFontFile 45L
#define INDEX_DrvUnloadFontFile 46L
#define INDEX_DrvFontManagement 47L
#define INDEX_DrvQueryTrueTypeTable 48L
#define INDEX_DrvQueryTrueTypeOutline 49L
#define INDEX_DrvGetTrueTypeFile 50L
#define INDEX_DrvQueryFontFile 51L
#define INDEX_DrvMovePanning 52L
#define INDEX_DrvQueryAdvanceWidths 53L
#define INDEX_DrvSetPixelFormat 54L
#define INDEX_DrvDescribePixelFormat 55L
#define INDEX_DrvSwapBuffers 56L
#define INDEX_DrvStartBanding 57L
#define INDEX_DrvNextBand 58L
// Lies above the highest index listed here, 58, so a lookup table with INDEX_LAST slots has room
// for each listed function.
#define INDEX_LAST 89L

// ---------------------------------------------------------------------------
// Device capabilities.

typedef struct _CIECHROMA { LDECI4 x; LDECI4 y; LDECI4 Y; } CIECHROMA;

typedef struct _COLORINFO {
  CIECHROMA Red, Green, Blue, Cyan, Magenta, Yellow, AlignmentWhite;
  LDECI4 RedGamma, GreenGamma, BlueGamma;
  LDECI4 MagentaInCyanDye, YellowInCyanDye, CyanInMagentaDye;
  LDECI4 YellowInMagentaDye, CyanInYellowDye, MagentaInYellowDye;
} COLORINFO, *PCOLORINFO;
// Seven chromaticities of 12 bytes make 84, three gammas add 12 and six dye corrections add 24,
// which gives 120.
KV_CHECK_SIZE(COLORINFO, 120);

typedef struct _GDIINFO {
  ULONG ulVersion;
  ULONG ulTechnology;
  ULONG ulHorzSize;
  ULONG ulVertSize;
  ULONG ulHorzRes;
  ULONG ulVertRes;
  ULONG cBitsPixel;
  ULONG cPlanes;
  ULONG ulNumColors;
  ULONG flRaster;
  ULONG ulLogPixelsX;
  ULONG ulLogPixelsY;
  ULONG flTextCaps;
  ULONG ulDACRed;
  ULONG ulDACGreen;
  ULONG ulDACBlue;
  ULONG ulAspectX;
  ULONG ulAspectY;
  ULONG ulAspectXY;
  LONG xStyleStep;
  LONG yStyleStep;
  LONG denStyleStep;
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  COLORINFO ciDevice;
  ULONG ulDevicePelsDPI;
  ULONG ulPrimaryOrder;
  ULONG ulHTPatternSize;
  ULONG ulHTOutputFormat;
  ULONG flHTFlags;
  ULONG ulVRefresh;
  ULONG ulBltAlignment;
  ULONG ulPanningHorzRes;
  ULONG ulPanningVertRes;
  // Fields of later engine versions.
  ULONG xPanningAlignment;
  ULONG yPanningAlignment;
  ULONG cxHTPat;
  ULONG cyHTPat;
  // From here on the size of the record depends on the pointer width. The fields ahead fill 280
  // bytes, a multiple of 8, so no padding comes before this pointer in a 64-bit build.
  LPBYTE pHTPatA;
  LPBYTE pHTPatB;
  LPBYTE pHTPatC;
  ULONG flShadeBlend;
  ULONG ulPhysicalPixelCharacteristics;
  ULONG ulPhysicalPixelGamma;
} GDIINFO, *PGDIINFO;
KV_CHECK_OFFSET(GDIINFO, ciDevice, 108);
KV_CHECK_OFFSET(GDIINFO, xPanningAlignment, 264);  // the first-version record ends here

#define GDI_DRIVER_VERSION 0x4000
#define DT_RASPRINTER 2

#define PRIMARY_ORDER_ABC 0
#define HT_PATSIZE_16x16_M 15
// These numbers differ from the BMF_ formats: 8 bits per pixel is 4 here but 3 as BMF_8BPP, while
// 4 as a BMF_ value means 16 bits per pixel. Converting between the two needs a mapping, not a
// cast.
#define HT_FORMAT_1BPP 0
#define HT_FORMAT_4BPP 2
#define HT_FORMAT_4BPP_IRGB 3
#define HT_FORMAT_8BPP 4
#define HT_FORMAT_16BPP 5
#define HT_FORMAT_24BPP 6
#define HT_FORMAT_32BPP 7
#define HT_FLAG_SQUARE_DEVICE_PEL 0x1
#define HT_FLAG_HAS_BLACK_DYE 0x2
#define HT_FLAG_ADDITIVE_PRIMS 0x4

typedef struct _DEVINFO {
  FLONG flGraphicsCaps;
  LOGFONTW lfDefaultFont;
  LOGFONTW lfAnsiVarFont;
  LOGFONTW lfAnsiFixFont;
  ULONG cFonts;
  ULONG iDitherFormat;
  USHORT cxDither;
  USHORT cyDither;
  HPALETTE hpalDefault;
  FLONG flGraphicsCaps2;
} DEVINFO, *PDEVINFO;
// The flags take 4 bytes and the three LOGFONTW records 92 each: 4 + 3 * 92 = 280.
KV_CHECK_OFFSET(DEVINFO, cFonts, 280);
// The fields before the palette handle end at 292. An 8-byte handle must start on a multiple of 8,
// so 4 bytes of padding move it to 296.
KV_CHECK_OFFSET(DEVINFO, hpalDefault, 296);  // the first-version record ends here

#define GCAPS_BEZIERS 0x00000001
#define GCAPS_GEOMETRICWIDE 0x00000002
#define GCAPS_ALTERNATEFILL 0x00000004
#define GCAPS_WINDINGFILL 0x00000008
#define GCAPS_HALFTONE 0x00000010
#define GCAPS_COLOR_DITHER 0x00000020
#define GCAPS_HORIZSTRIKE 0x00000040
#define GCAPS_VERTSTRIKE 0x00000080
#define GCAPS_OPAQUERECT 0x00000100
#define GCAPS_VECTORFONT 0x00000200
#define GCAPS_MONO_DITHER 0x00000400
#define GCAPS_ASYNCCHANGE 0x00000800
#define GCAPS_ASYNCMOVE 0x00001000
#define GCAPS_DONTJOURNAL 0x00002000
#define GCAPS_DIRECTDRAW 0x00004000
#define GCAPS_ARBRUSHOPAQUE 0x00008000
#define GCAPS_PANNING 0x00010000
#define GCAPS_HIGHRESTEXT 0x00040000
#define GCAPS_PALMANAGED 0x00080000
#define GCAPS_DITHERONREALIZE 0x00200000
#define GCAPS_NO64BITMEMACCESS 0x00400000
#define GCAPS_FORCEDITHER 0x00800000
#define GCAPS_GRAY16 0x01000000

// Text capabilities of GDIINFO.flTextCaps.
#define TC_OP_CHARACTER 0x00000001
#define TC_OP_STROKE 0x00000002
#define TC_CP_STROKE 0x00000004
#define TC_CR_90 0x00000008
#define TC_CR_ANY 0x00000010
#define TC_SF_X_YINDEP 0x00000020
#define TC_SA_DOUBLE 0x00000040
#define TC_SA_INTEGER 0x00000080
#define TC_SA_CONTIN 0x00000100
#define TC_EA_DOUBLE 0x00000200
#define TC_IA_ABLE 0x00000400
#define TC_UA_ABLE 0x00000800
#define TC_SO_ABLE 0x00001000
#define TC_RA_ABLE 0x00002000
#define TC_VA_ABLE 0x00004000

// ---------------------------------------------------------------------------
// Surfaces.

typedef struct _SURFOBJ {
  // The driver's own handle for the surface, as given to EngCreateDeviceSurface, whereas hsurf is
  // the engine's handle for the same surface.
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  PVOID pvBits;
  // Address of the top scan line, which is not always the lowest address of the bits. Row y starts
  // at pvScan0 + y * lDelta, whichever way the bitmap is stored.
  PVOID pvScan0;
  // Signed byte distance to the next scan line down, negative for a bottom-up bitmap. With 4 rows
  // of 100 pixels at 24 bits a row takes 300 bytes; stored bottom-up, lDelta is -300 and pvScan0
  // is pvBits + 900.
  LONG lDelta;
  ULONG iUniq;
  ULONG iBitmapFormat;
  USHORT iType;
  USHORT fjBitmap;
} SURFOBJ, *PSURFOBJ;

// Tells whether the bits can be reached directly. Code that reads pvScan0 has to check for
// STYPE_BITMAP first, because a device surface is drawn through the driver's hooks.
#define STYPE_BITMAP 0L
#define STYPE_DEVICE 1L
#define STYPE_DEVBITMAP 3L

#define BMF_1BPP 1L
#define BMF_4BPP 2L
#define BMF_8BPP 3L
#define BMF_16BPP 4L
#define BMF_24BPP 5L
#define BMF_32BPP 6L
#define BMF_4RLE 7L
#define BMF_8RLE 8L

// Bit flags for fjBitmap, although they share the prefix of the format numbers above. BMF_TOPDOWN
// and BMF_1BPP are both 1, so mixing up fjBitmap and iBitmapFormat compiles without complaint.
#define BMF_TOPDOWN 0x0001
#define BMF_NOZEROINIT 0x0002
#define BMF_DONTCACHE 0x0004
#define BMF_USERMEM 0x0008
#define BMF_KMSPACE 0x0010

// Passed as flHooks to EngAssociateSurface to choose the drawing calls that go to the driver for
// that surface. A set bit needs a matching function in the driver's entry table.
#define HOOK_BITBLT 0x00000001
#define HOOK_STRETCHBLT 0x00000002
#define HOOK_PLGBLT 0x00000004
#define HOOK_TEXTOUT 0x00000008
#define HOOK_PAINT 0x00000010
#define HOOK_STROKEPATH 0x00000020
#define HOOK_FILLPATH 0x00000040
#define HOOK_STROKEANDFILLPATH 0x00000080
#define HOOK_LINETO 0x00000100
#define HOOK_COPYBITS 0x00000400
#define HOOK_MOVEPANNING 0x00000800
#define HOOK_SYNCHRONIZE 0x00001000
#define HOOK_STRETCHBLTROP 0x00002000
#define HOOK_SYNCHRONIZEACCESS 0x00004000
#define HOOK_TRANSPARENTBLT 0x00008000
#define HOOK_ALPHABLEND 0x00010000
#define HOOK_GRADIENTFILL 0x00020000
#define HOOK_FLAGS 0x0003BFFF

// ---------------------------------------------------------------------------
// Clipping.

typedef struct _CLIPOBJ {
  ULONG iUniq;
  RECTL rclBounds;
  // Holds a DC_ value and decides how the clip is read: DC_TRIVIAL needs no clipping, DC_RECT is
  // fully described by rclBounds, and DC_COMPLEX has to be enumerated with CLIPOBJ_cEnumStart and
  // CLIPOBJ_bEnum.
  BYTE iDComplexity;
  BYTE iFComplexity;
  BYTE iMode;
  BYTE fjOptions;
} CLIPOBJ, *PCLIPOBJ;

#define DC_TRIVIAL 0
#define DC_RECT 1
#define DC_COMPLEX 3

#define FC_RECT 1
#define FC_RECT4 2
#define FC_COMPLEX 3

// Values of CLIPOBJ.iMode, unrelated to the text capability bits with the same prefix. TC_PATHOBJ
// has the same number as TC_OP_STROKE.
#define TC_RECTANGLES 0
#define TC_PATHOBJ 2

#define OC_BANK_CLIP 1

#define CT_RECTANGLES 0L

// Bit 0 means leftward and bit 1 means upward, so CD_LEFTUP is 1 | 2 = 3. CD_ANY is a separate bit
// that leaves the order to the engine. The direction matters when source and target overlap on one
// surface.
#define CD_RIGHTDOWN 0x00000000
#define CD_LEFTDOWN 0x00000001
#define CD_RIGHTUP 0x00000002
#define CD_LEFTUP 0x00000003
#define CD_ANY 0x00000004

// Variable-length buffer for CLIPOBJ_bEnum: arcl is declared with one element but holds c of them.
// Room for 8 rectangles takes 4 + 8 * 16 = 132 bytes, and that byte size is what the call gets.
// The result only tells whether more remain, so the rectangles of the final call, which returns
// FALSE, must be handled too.
typedef struct _ENUMRECTS {
  ULONG c;
  RECTL arcl[1];
} ENUMRECTS;

// ---------------------------------------------------------------------------
// Paths.

typedef struct _PATHOBJ {
  FLONG fl;
  ULONG cCurves;
} PATHOBJ, *PPATHOBJ;

#define PO_BEZIERS 0x00000001
#define PO_ELLIPSE 0x00000002
#define PO_ALL_INTEGERS 0x00000004
#define PO_ENUM_AS_INTEGERS 0x00000008

// One batch of points from PATHOBJ_bEnum. As with clip rectangles, a FALSE result marks the last
// batch, which still has to be drawn.
typedef struct _PATHDATA {
  FLONG flags;
  // Number of points, not of segments. With PD_BEZIERS the points come in threes, two control
  // points and an end point, and each curve starts at the point before it; in a batch that begins
  // a subpath, the first point is the start point and comes on top.
  ULONG count;
  POINTFIX* pptfx;
} PATHDATA, *PPATHDATA;

// A subpath may spread over several batches. The first one carries this flag and the last one
// PD_ENDSUBPATH, and a subpath that fits in one batch has both. Without this flag the batch goes
// on from the last point of the previous one.
#define PD_BEGINSUBPATH 0x00000001
#define PD_ENDSUBPATH 0x00000002
#define PD_RESETSTYLE 0x00000004
#define PD_CLOSEFIGURE 0x00000008
#define PD_BEZIERS 0x00000010
#define PD_ALL (PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_RESETSTYLE | PD_CLOSEFIGURE | PD_BEZIERS)

// The two rules differ where outlines overlap. For one square inside another, both drawn in the
// same direction, the inner area is crossed twice: alternate mode leaves it empty and winding mode
// fills it.
#define FP_ALTERNATEMODE 1L
#define FP_WINDINGMODE 2L

// ---------------------------------------------------------------------------
// Brushes, colour translation, transforms, line attributes.

typedef struct _BRUSHOBJ {
  // The value 0xFFFFFFFF means the brush is not a solid colour, and the driver must work from its
  // realization instead.
  ULONG iSolidColor;
  // The driver's realized form of a pattern brush. BRUSHOBJ_pvGetRbrush makes the engine call
  // DrvRealizeBrush when none exists yet, and that hook gets its memory from
  // BRUSHOBJ_pvAllocRbrush.
  PVOID pvRbrush;
  FLONG flColorType;
} BRUSHOBJ, *PBRUSHOBJ;

#define BR_DEVICE_ICM 0x01
#define BR_HOST_ICM 0x02
#define BR_CMYKCOLOR 0x04

#define HS_HORIZONTAL 0
#define HS_VERTICAL 1
#define HS_FDIAGONAL 2
#define HS_BDIAGONAL 3
#define HS_CROSS 4
#define HS_DIAGCROSS 5
// One past the last hatch. The final argument of DrvRealizeBrush names a hatch only when it is
// below this value.
#define HS_DDI_MAX 6

// Flag in the final argument of DrvRealizeBrush: the low 24 bits then hold an RGB colour to dither
// rather than a hatch number.
#define RB_DITHERCOLOR 0x80000000L

typedef struct _XLATEOBJ {
  ULONG iUniq;
  FLONG flXlate;
  USHORT iSrcType;
  USHORT iDstType;
  ULONG cEntries;
  // Holds cEntries colours and is meant for use when XO_TABLE is set. Other translations go colour
  // by colour through XLATEOBJ_iXlate.
  ULONG* pulXlate;
} XLATEOBJ, *PXLATEOBJ;

// Source values can be used unchanged, so a transfer may skip the translation step. A null
// XLATEOBJ pointer means the same.
#define XO_TRIVIAL 0x00000001
#define XO_TABLE 0x00000002
#define XO_TO_MONO 0x00000004
#define XO_FROM_CMYK 0x00000008
#define XO_DEVICE_ICM 0x00000010
#define XO_HOST_ICM 0x00000020

// Selectors for the iPal argument of XLATEOBJ_cGetPalette, not bits: 3 is a choice of its own, not
// 1 and 2 together.
#define XO_SRCPALETTE 1
#define XO_DESTPALETTE 2
#define XO_DESTDCPALETTE 3
#define XO_SRCBITFIELDS 4
#define XO_DESTBITFIELDS 5

#define PAL_INDEXED 0x00000001
#define PAL_BITFIELDS 0x00000002
#define PAL_RGB 0x00000004
#define PAL_BGR 0x00000008
#define PAL_CMYK 0x00000010

typedef struct _XFORMOBJ {
  ULONG ulReserved;
} XFORMOBJ, *PXFORMOBJ;

// Complexity returned by XFORMOBJ_iGetXform, in rising order. A result up to GX_SCALE has no
// rotation or shear, so axis-aligned rectangles stay axis-aligned.
#define GX_IDENTITY 0L
#define GX_OFFSET 1L
#define GX_SCALE 2L
#define GX_GENERAL 3L

// Fixes the point types behind the untyped pointers of XFORMOBJ_bApplyXform. XF_LTOL writes POINTL
// and XF_LTOFX writes POINTFIX, so under an identity transform a 3 comes out as 3 or as 48. The
// INV modes apply the inverse transform.
#define XF_LTOL 0L
#define XF_INV_LTOL 1L
#define XF_LTOFX 2L
#define XF_INV_FXTOL 3L

typedef struct _LINEATTRS {
  FLONG fl;
  ULONG iJoin;
  ULONG iEndCap;
  // Read through e for a geometric line (LA_GEOMETRIC) and through l for a cosmetic one. The
  // entries of pstyle and elStyleState follow the same rule.
  FLOAT_LONG elWidth;
  FLOATL eMiterLimit;
  ULONG cstyle;
  PFLOAT_LONG pstyle;
  // Position in the dash pattern at which the line starts. It lets a dashed line run on across
  // separate calls, until PD_RESETSTYLE restarts the pattern.
  FLOAT_LONG elStyleState;
} LINEATTRS, *PLINEATTRS;

#define LA_GEOMETRIC 0x00000001
#define LA_ALTERNATE 0x00000002
// The first entry of pstyle is a gap instead of a dash: lengths {3, 1} then give 3 units off and 1
// unit on.
#define LA_STARTGAP 0x00000004
#define LA_STYLED 0x00000008

#define JOIN_ROUND 0L
#define JOIN_BEVEL 1L
#define JOIN_MITER 2L

#define ENDCAP_ROUND 0L
#define ENDCAP_SQUARE 1L
#define ENDCAP_BUTT 2L

typedef struct _COLORADJUSTMENT {
  WORD caSize;
  WORD caFlags;
  WORD caIlluminantIndex;
  WORD caRedGamma;
  WORD caGreenGamma;
  WORD caBlueGamma;
  WORD caReferenceBlack;
  WORD caReferenceWhite;
  SHORT caContrast;
  SHORT caBrightness;
  SHORT caColorfulness;
  SHORT caRedGreenTint;
} COLORADJUSTMENT, *PCOLORADJUSTMENT;

// Stretch modes of the stretched transfers.
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4

// ---------------------------------------------------------------------------
// Fonts and text.

typedef struct _FONTOBJ {
  ULONG iUniq;
  ULONG iFace;
  ULONG cxMax;
  FLONG flFontType;
  ULONG_PTR iTTUniq;
  ULONG_PTR iFile;
  SIZE sizLogResPpi;
  ULONG ulStyleSize;
  // Free for the driver that draws with the font to keep its own data, while pvProducer belongs to
  // the driver that supplies the font. Each must leave the other's field alone.
  PVOID pvConsumer;
  PVOID pvProducer;
} FONTOBJ, *PFONTOBJ;

#define RASTER_FONTTYPE 0x0001
#define DEVICE_FONTTYPE 0x0002
#define TRUETYPE_FONTTYPE 0x0004
#define FO_TYPE_RASTER RASTER_FONTTYPE
#define FO_TYPE_DEVICE DEVICE_FONTTYPE
#define FO_TYPE_TRUETYPE TRUETYPE_FONTTYPE
#define FO_TYPE_OPENTYPE 0x0008
#define FO_SIM_BOLD 0x00002000
#define FO_SIM_ITALIC 0x00004000
#define FO_EM_HEIGHT 0x00008000
#define FO_GRAY16 0x00010000
#define FO_NOGRAY16 0x00020000
#define FO_NOHINTS 0x00040000
#define FO_NO_CHOICE 0x00080000

// Modes of FONTOBJ_cGetGlyphs and of the glyph mode.
#define FO_HGLYPHS 0L
#define FO_GLYPHBITS 1L
#define FO_PATHOBJ 2L

typedef struct _GLYPHBITS {
  // Offset from the glyph's position to the top left corner of its bitmap. A glyph placed at (100,
  // 200) with origin (1, -9) has its corner at (101, 191).
  POINTL ptlOrigin;
  SIZEL sizlBitmap;
  BYTE aj[1];  // rows top down, (cx + 7) / 8 bytes each, leftmost pixel in bit 7
} GLYPHBITS;

// The union doesn't record which pointer it holds. The mode asked of FONTOBJ_cGetGlyphs decides:
// FO_GLYPHBITS gives pgb and FO_PATHOBJ gives ppo.
typedef union _GLYPHDEF {
  GLYPHBITS* pgb;
  PATHOBJ* ppo;
} GLYPHDEF;

typedef struct _GLYPHPOS {
  HGLYPH hg;
  GLYPHDEF* pgdf;
  POINTL ptl;
} GLYPHPOS, *PGLYPHPOS;

typedef struct _GLYPHDATA {
  GLYPHDEF gdf;
  HGLYPH hg;
  FIX fxD;
  FIX fxA;
  // Leading space plus ink width, measured from the glyph's origin. With fxD 160, fxA 16 and fxAB
  // 128 the advance is 10 pixels, the ink is (128 - 16) / 16 = 7 wide, and (160 - 128) / 16 = 2
  // remain behind it.
  FIX fxAB;
  FIX fxInkTop;
  FIX fxInkBottom;
  RECTL rclInk;
  POINTQF ptqD;
} GLYPHDATA, *PGLYPHDATA;

typedef struct _STROBJ {
  ULONG cGlyphs;
  FLONG flAccel;
  // Nonzero means a constant advance for the whole string. Only the first glyph position can then
  // be relied on, and the driver steps the others by this amount.
  ULONG ulCharInc;
  RECTL rclBkGround;
  // May be null, in which case the glyphs have to be fetched in batches with STROBJ_vEnumStart and
  // STROBJ_bEnum.
  GLYPHPOS* pgp;
  LPWSTR pwszOrg;
} STROBJ, *PSTROBJ;

#define SO_FLAG_DEFAULT_PLACEMENT 0x00000001
#define SO_HORIZONTAL 0x00000002
#define SO_VERTICAL 0x00000004
#define SO_REVERSED 0x00000008
#define SO_ZERO_BEARINGS 0x00000010
#define SO_CHAR_INC_EQUAL_BM_BASE 0x00000020
#define SO_MAXEXT_EQUAL_BM_SIDE 0x00000040
#define SO_DO_NOT_SUBSTITUTE_DEVICE_FONT 0x00000080
#define SO_GLYPHINDEX_TEXTOUT 0x00000100
#define SO_ESC_NOT_ORIENT 0x00000200
#define SO_DXDY 0x00000400
#define SO_CHARACTER_EXTRA 0x00000800
#define SO_BREAK_EXTRA 0x00001000

typedef struct _PANOSE {
  BYTE bFamilyType, bSerifStyle, bWeight, bProportion, bContrast;
  BYTE bStrokeVariation, bArmStyle, bLetterform, bMidline, bXHeight;
} PANOSE;
KV_CHECK_SIZE(PANOSE, 10);

// Font metrics as a font provider or driver describes a face. Self-relative:
// the names and the simulation block lie behind the record at the given
// byte offsets. Also read from resources, so its layout is fixed.
typedef struct _IFIMETRICS {
  ULONG cjThis;
  ULONG cjIfiExtra;
  // Byte offset from the start of this record, so the pointer must be cast to a byte pointer
  // before adding. The record can be moved as one block of cjThis bytes without adjusting its
  // offsets.
  PTRDIFF dpwszFamilyName;
  PTRDIFF dpwszStyleName;
  PTRDIFF dpwszFaceName;
  PTRDIFF dpwszUniqueName;
  // Zero means that the face has no simulation block, so it must be tested before the offset is
  // added.
  PTRDIFF dpFontSim;
  LONG lEmbedId;
  LONG lItalicAngle;
  LONG lCharBias;
  PTRDIFF dpCharSets;
  BYTE jWinCharSet;
  BYTE jWinPitchAndFamily;
  USHORT usWinWeight;
  ULONG flInfo;
  USHORT fsSelection;
  USHORT fsType;
  FWORD fwdUnitsPerEm;
  FWORD fwdLowestPPEm;
  FWORD fwdWinAscender;
  // Positive below the baseline, unlike the Mac and Typo descenders, which are normally negative.
  // The Windows cell height is ascender plus descender, while the Typo height is ascender minus
  // descender.
  FWORD fwdWinDescender;
  FWORD fwdMacAscender;
  FWORD fwdMacDescender;
  FWORD fwdMacLineGap;
  FWORD fwdTypoAscender;
  FWORD fwdTypoDescender;
  FWORD fwdTypoLineGap;
  FWORD fwdAveCharWidth;
  FWORD fwdMaxCharInc;
  FWORD fwdCapHeight;
  FWORD fwdXHeight;
  FWORD fwdSubscriptXSize;
  FWORD fwdSubscriptYSize;
  FWORD fwdSubscriptXOffset;
  FWORD fwdSubscriptYOffset;
  FWORD fwdSuperscriptXSize;
  FWORD fwdSuperscriptYSize;
  FWORD fwdSuperscriptXOffset;
  FWORD fwdSuperscriptYOffset;
  FWORD fwdUnderscoreSize;
  FWORD fwdUnderscorePosition;
  FWORD fwdStrikeoutSize;
  FWORD fwdStrikeoutPosition;
  BYTE chFirstChar;
  BYTE chLastChar;
  BYTE chDefaultChar;
  BYTE chBreakChar;
  WCHAR wcFirstChar;
  WCHAR wcLastChar;
  WCHAR wcDefaultChar;
  WCHAR wcBreakChar;
  POINTL ptlBaseline;
  POINTL ptlAspect;
  POINTL ptlCaret;
  RECTL rclFontBox;
  BYTE achVendId[4];
  ULONG cKerningPairs;
  ULONG ulPanoseCulture;
  PANOSE panose;
} IFIMETRICS, *PIFIMETRICS;
// PANOSE starts at 172 and takes 10 bytes. The end at 182 is padded to 184 because the record
// holds 4-byte fields.
KV_CHECK_SIZE(IFIMETRICS, 184);
KV_CHECK_OFFSET(IFIMETRICS, jWinCharSet, 44);
KV_CHECK_OFFSET(IFIMETRICS, fwdUnitsPerEm, 56);
KV_CHECK_OFFSET(IFIMETRICS, fwdAveCharWidth, 76);
KV_CHECK_OFFSET(IFIMETRICS, fwdUnderscoreSize, 100);
KV_CHECK_OFFSET(IFIMETRICS, chFirstChar, 108);
KV_CHECK_OFFSET(IFIMETRICS, ptlBaseline, 120);
KV_CHECK_OFFSET(IFIMETRICS, ptlAspect, 128);
KV_CHECK_OFFSET(IFIMETRICS, rclFontBox, 144);
KV_CHECK_OFFSET(IFIMETRICS, panose, 172);

typedef struct _FONTSIM {
  // These offsets count from the start of FONTSIM, not of IFIMETRICS. Each leads to a FONTDIFF
  // with the metrics that change in that simulated style, and zero means the style is not offered.
  PTRDIFF dpBold;
  PTRDIFF dpItalic;
  PTRDIFF dpBoldItalic;
} FONTSIM, *PFONTSIM;
KV_CHECK_SIZE(FONTSIM, 12);

typedef struct _FONTDIFF {
  BYTE jReserved1, jReserved2, jReserved3, bWeight;
  USHORT usWinWeight;
  USHORT fsSelection;
  FWORD fwdAveCharWidth;
  FWORD fwdMaxCharInc;
  POINTL ptlCaret;
} FONTDIFF;
KV_CHECK_SIZE(FONTDIFF, 20);

#define FM_INFO_TECH_TRUETYPE 0x00000001
#define FM_INFO_TECH_BITMAP 0x00000002
#define FM_INFO_TECH_STROKE 0x00000004
#define FM_INFO_TECH_OUTLINE_NOT_TRUETYPE 0x00000008
#define FM_INFO_ARB_XFORMS 0x00000010
#define FM_INFO_1BPP 0x00000020
#define FM_INFO_4BPP 0x00000040
#define FM_INFO_8BPP 0x00000080
#define FM_INFO_16BPP 0x00000100
#define FM_INFO_24BPP 0x00000200
#define FM_INFO_32BPP 0x00000400
#define FM_INFO_INTEGER_WIDTH 0x00000800
#define FM_INFO_CONSTANT_WIDTH 0x00001000
#define FM_INFO_NOT_CONTIGUOUS 0x00002000
#define FM_INFO_TECH_MM 0x00004000
#define FM_INFO_RETURNS_OUTLINES 0x00008000
#define FM_INFO_RETURNS_STROKES 0x00010000
#define FM_INFO_RETURNS_BITMAPS 0x00020000
#define FM_INFO_DSIG 0x00040000
#define FM_INFO_RIGHT_HANDED 0x00080000
#define FM_INFO_INTEGRAL_SCALING 0x00100000
#define FM_INFO_90DEGREE_ROTATIONS 0x00200000
#define FM_INFO_OPTICALLY_FIXED_PITCH 0x00400000
#define FM_INFO_DO_NOT_ENUMERATE 0x00800000
#define FM_INFO_ISOTROPIC_SCALING_ONLY 0x01000000
#define FM_INFO_ANISOTROPIC_SCALING_ONLY 0x02000000
#define FM_INFO_TECH_CFF 0x04000000
#define FM_INFO_FAMILY_EQUIV 0x08000000

#define FM_SEL_ITALIC 0x0001
#define FM_SEL_UNDERSCORE 0x0002
#define FM_SEL_NEGATIVE 0x0004
#define FM_SEL_OUTLINED 0x0008
#define FM_SEL_STRIKEOUT 0x0010
#define FM_SEL_BOLD 0x0020
#define FM_SEL_REGULAR 0x0040

typedef struct _WCRUN {
  // The run covers wcLow to wcLow + cGlyphs - 1, and phg runs parallel to it: with wcLow 0x41,
  // character 0x43 uses phg[2].
  WCHAR wcLow;
  USHORT cGlyphs;
  HGLYPH* phg;
} WCRUN, *PWCRUN;

typedef struct _FD_GLYPHSET {
  ULONG cjThis;
  FLONG flAccel;
  ULONG cGlyphsSupported;
  ULONG cRuns;
  // Declared with one element but followed by cRuns of them. Characters between runs have no
  // glyph, so a lookup must check both ends of a run.
  WCRUN awcrun[1];
} FD_GLYPHSET, *PFD_GLYPHSET;

#define GS_UNICODE_HANDLES 0x00000001
#define GS_8BIT_HANDLES 0x00000002
#define GS_16BIT_HANDLES 0x00000004

typedef struct _FD_XFORM {
  FLOATL eXX, eXY, eYX, eYY;
} FD_XFORM, *PFD_XFORM;

typedef struct _FD_DEVICEMETRICS {
  FLONG flRealizedType;
  POINTE pteBase;
  POINTE pteSide;
  LONG lD;
  FIX fxMaxAscender;
  FIX fxMaxDescender;
  POINTL ptlUnderline1;
  POINTL ptlStrikeOut;
  POINTL ptlULThickness;
  POINTL ptlSOThickness;
  ULONG cxMax;
  ULONG cyMax;
  ULONG cjGlyphMax;
  FD_XFORM fdxQuantized;
  LONG lNonLinearExtLeading;
  LONG lNonLinearIntLeading;
  LONG lNonLinearMaxCharWidth;
  LONG lNonLinearAvgCharWidth;
  LONG lMinA;
  LONG lMinC;
  LONG lMinD;
  LONG alReserved[1];
} FD_DEVICEMETRICS, *PFD_DEVICEMETRICS;
// The count includes the reserved LONG at the end: 120 bytes of metrics plus 4.
KV_CHECK_SIZE(FD_DEVICEMETRICS, 124);

// Modes of DrvQueryFontTree.
#define QFT_LIGATURES 1L
#define QFT_KERNPAIRS 2L
#define QFT_GLYPHSET 3L

// Modes of DrvQueryFontData.
#define QFD_GLYPHANDBITMAP 1L
#define QFD_GLYPHANDOUTLINE 2L
#define QFD_MAXEXTENTS 3L
#define QFD_TT_GLYPHANDBITMAP 4L
#define QFD_TT_GRAY1_BITMAP 5L
#define QFD_TT_GRAY2_BITMAP 6L
// The value is not the bit depth, and 7 is skipped: 1, 2, 4 and 8 bit gray are modes 5, 6, 8 and
// 9.
#define QFD_TT_GRAY4_BITMAP 8L
#define QFD_TT_GRAY8_BITMAP 9L
// The same number as the 1 bit gray mode, so a switch can't have a case for both.
#define QFD_TT_MONO_BITMAP QFD_TT_GRAY1_BITMAP

// Modes of DrvQueryAdvanceWidths.
#define QAW_GETWIDTHS 0
#define QAW_GETEASYWIDTHS 1

// ---------------------------------------------------------------------------
// Document and escapes.

#define ED_ABORTDOC 1

#define QUERYESCSUPPORT 8
#define GETPHYSPAGESIZE 12
#define GETPRINTINGOFFSET 13
#define PASSTHROUGH 19
#define GETTECHNOLOGY 20

// Pool memory flags and the engine's allocation.
#define FL_ZERO_MEMORY 0x00000001
#define FL_NONPAGED_MEMORY 0x00000002

// Modes of DrvDitherColor.
#define DM_DEFAULT 0x00000001
#define DM_MONOCHROME 0x00000002
#define DCR_SOLID 0
#define DCR_DRIVER 1
#define DCR_HALFTONE 2

// Raster operations (ROP3 codes in the low byte of a rop4).
#define ROP3_SRCCOPY 0xCC
// A ROP3 code is its own truth table, with pattern 0xF0, source 0xCC and destination 0xAA as
// inputs. In a rop4 the low byte applies where the mask is set and the next byte where it is
// clear: 0xAACC copies the source under the mask and keeps the destination elsewhere.
#define ROP3_PATCOPY 0xF0
#define ROP3_BLACKNESS 0x00
#define ROP3_WHITENESS 0xFF

// ---------------------------------------------------------------------------
// Hook argument lists (the driver implements these, the engine calls them).

typedef BOOL (*PFN_DrvEnableDriver)(ULONG, ULONG, DRVENABLEDATA*);
// The ULONG before the ULONG* and the one before the DEVINFO* give the byte sizes of those two
// buffers. The first receives a GDIINFO, and a driver must not write past either size, since an
// engine may pass the shorter first-version records.
typedef DHPDEV (*PFN_DrvEnablePDEV)(DEVMODEW*, LPWSTR, ULONG, HSURF*, ULONG, ULONG*, ULONG, DEVINFO*,
                                    HDEV, LPWSTR, HANDLE);
// Called once the device is set up; the HDEV given here is the one to keep for later engine calls.
typedef void (*PFN_DrvCompletePDEV)(DHPDEV, HDEV);
typedef void (*PFN_DrvDisablePDEV)(DHPDEV);
typedef HSURF (*PFN_DrvEnableSurface)(DHPDEV);
typedef void (*PFN_DrvDisableSurface)(DHPDEV);
typedef BOOL (*PFN_DrvResetPDEV)(DHPDEV, DHPDEV);
typedef BOOL (*PFN_DrvRealizeBrush)(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG);
typedef ULONG (*PFN_DrvDitherColor)(DHPDEV, ULONG, ULONG, ULONG*);
typedef BOOL (*PFN_DrvLineTo)(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, LONG, LONG, LONG, LONG, RECTL*, MIX);
typedef BOOL (*PFN_DrvStrokePath)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, POINTL*, LINEATTRS*,
                                  MIX);
typedef BOOL (*PFN_DrvFillPath)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG);
typedef BOOL (*PFN_DrvStrokeAndFillPath)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, LINEATTRS*,
                                         BRUSHOBJ*, POINTL*, MIX, FLONG);
typedef BOOL (*PFN_DrvBitBlt)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*,
                              BRUSHOBJ*, POINTL*, ROP4);
typedef BOOL (*PFN_DrvCopyBits)(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*);
typedef BOOL (*PFN_DrvStretchBlt)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*,
                                  POINTL*, RECTL*, RECTL*, POINTL*, ULONG);
typedef BOOL (*PFN_DrvTextOut)(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*,
                               POINTL*, MIX);
typedef ULONG (*PFN_DrvEscape)(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID);
typedef PIFIMETRICS (*PFN_DrvQueryFont)(DHPDEV, ULONG_PTR, ULONG, ULONG_PTR*);
typedef PVOID (*PFN_DrvQueryFontTree)(DHPDEV, ULONG_PTR, ULONG, ULONG, ULONG_PTR*);
// With a null buffer the call returns the byte size needed, so callers usually ask twice: once for
// the size, then for the data.
typedef LONG (*PFN_DrvQueryFontData)(DHPDEV, FONTOBJ*, ULONG, HGLYPH, GLYPHDATA*, PVOID, ULONG);
typedef BOOL (*PFN_DrvSendPage)(SURFOBJ*);
typedef BOOL (*PFN_DrvStartPage)(SURFOBJ*);
typedef BOOL (*PFN_DrvEndDoc)(SURFOBJ*, FLONG);
typedef BOOL (*PFN_DrvStartDoc)(SURFOBJ*, LPWSTR, DWORD);
typedef ULONG (*PFN_DrvGetGlyphMode)(DHPDEV, FONTOBJ*);
typedef BOOL (*PFN_DrvStartBanding)(SURFOBJ*, POINTL*);
// Sends the finished band and writes the origin of the next one to the point. Both coordinates
// come back as -1 when the page has no more bands.
typedef BOOL (*PFN_DrvNextBand)(SURFOBJ*, POINTL*);
typedef BOOL (*PFN_DrvQueryAdvanceWidths)(DHPDEV, FONTOBJ*, ULONG, HGLYPH*, PVOID, ULONG);
