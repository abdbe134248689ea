// User-mode drawing: device contexts, bitmaps, pens, brushes, regions, fonts.
//
// Device contexts paint on memory bitmaps and on the surfaces of windows;
// the pixels are painted by the raster core. Coordinates are device pixels
// (the text mapping mode) offset by the window's position in its surface.
#pragma once

#include "platform/base/kvbase.h"
#include "platform/base/kvwingdi.h"

// ---------------------------------------------------------------------------
// Records

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  // Bytes from one row to the next, padding included, so row addresses must be stepped by this and
  // not by width times pixel size.
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

// The BITMAP comes first, so a buffer filled with this record can also be read as a plain BITMAP.
// The size passed to GetObjectA tells the two requests apart.
typedef struct tagDIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  // Red, green and blue masks, in that order, for pixel formats described by bit fields.
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
} DIBSECTION, *LPDIBSECTION, *PDIBSECTION;

typedef struct tagLOGPEN {
  UINT lopnStyle;
  // A POINT although a pen has one width: x carries it and y is ignored.
  POINT lopnWidth;
  COLORREF lopnColor;
} LOGPEN, *PLOGPEN, *LPLOGPEN;

typedef struct tagLOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  // Its meaning follows lbStyle: an HS_ index for BS_HATCHED, a bitmap handle for BS_PATTERN,
  // nothing for BS_SOLID. It is pointer-sized so that a handle fits without being cut off.
  ULONG_PTR lbHatch;
} LOGBRUSH, *PLOGBRUSH, *LPLOGBRUSH;

typedef struct tagTEXTMETRICA {
  // Height is ascent plus descent. Internal leading is already inside it, while external leading
  // is extra space to add between lines: height 16 with external leading 2 gives a line step of
  // 18.
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  // Pitch flags sit in the low four bits and the FF_ family in the high four, so mask before
  // comparing either.
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICA, *PTEXTMETRICA, *LPTEXTMETRICA;
typedef TEXTMETRICA TEXTMETRIC;

// Keeping tm as the first member lets a pointer to this record be passed where FONTENUMPROCA takes
// a TEXTMETRICA pointer. Moving it would break callbacks that cast back to reach the ntm fields.
typedef struct tagNEWTEXTMETRICA {
  TEXTMETRICA tm;  // the text metrics, then the outline facts
  DWORD ntmFlags;
  UINT ntmSizeEM;
  UINT ntmCellHeight;
  UINT ntmAvgWidth;
} NEWTEXTMETRICA, *LPNEWTEXTMETRICA;

// Starts with the LOGFONTA for the same reason: an enumeration callback receives a LOGFONTA
// pointer and may cast it to reach the full name and style.
typedef struct tagENUMLOGFONTA {
  LOGFONTA elfLogFont;
  BYTE elfFullName[64];
  BYTE elfStyle[32];
} ENUMLOGFONTA, *LPENUMLOGFONTA;

// Called once per font; a nonzero return continues the enumeration and zero stops it. The DWORD
// holds the _FONTTYPE bits, and the LPARAM is the caller's own value passed through.
typedef int(CALLBACK* FONTENUMPROCA)(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM);

// ---------------------------------------------------------------------------
// Constants

// Stock objects
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17

// Object types
#define OBJ_PEN 1
// These numbers do not follow the order of Object::Type in the internal header (kFont is 2,
// OBJ_FONT is 6), so converting between them needs a mapping, not an offset. Contexts also split
// in two here: OBJ_MEMDC for memory contexts, OBJ_DC for others.
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

// Raster operations
#define SRCCOPY 0x00CC0020
// Bits 16 to 23 are a truth table over pattern, source and destination, found by applying the
// operation to 0xF0, 0xCC and 0xAA. SRCPAINT is 0xCC | 0xAA = 0xEE, and SRCERASE is 0xCC & ~0xAA =
// 0x44. An operation whose table ignores the source, such as PATCOPY with 0xF0, needs no source
// context.
#define SRCPAINT 0x00EE0086
#define SRCAND 0x008800C6
#define SRCINVERT 0x00660046
#define SRCERASE 0x00440328
#define NOTSRCCOPY 0x00330008
#define NOTSRCERASE 0x001100A6
#define MERGECOPY 0x00C000CA
#define MERGEPAINT 0x00BB0226
#define PATCOPY 0x00F00021
#define PATPAINT 0x00FB0A09
#define PATINVERT 0x005A0049
#define DSTINVERT 0x00550009
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062

// Binary mix modes
#define R2_BLACK 1
// Each value is one more than a four-bit truth table, with the pen as 1100 and the destination as
// 1010. R2_MASKPEN is 1100 & 1010 = 8, plus 1 = 9; R2_XORPEN is 6, plus 1 = 7. The added 1 leaves
// 0 free to mean failure.
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16

// Stretch modes
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
// Second names for the four modes above, with equal values, so a switch must not list both names
// of a pair.
#define STRETCH_ANDSCANS BLACKONWHITE
#define STRETCH_ORSCANS WHITEONBLACK
#define STRETCH_DELETESCANS COLORONCOLOR
#define STRETCH_HALFTONE HALFTONE

// Background modes
#define TRANSPARENT 1
#define OPAQUE 2

// Polygon fill modes
#define ALTERNATE 1
// The modes differ where an outline overlaps itself. The centre of a five-pointed star drawn in
// one stroke has winding number 2: ALTERNATE leaves it empty because 2 is even, WINDING fills it
// because 2 is not zero.
#define WINDING 2

// Pens
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6
#define PS_USERSTYLE 7
#define PS_ALTERNATE 8
// A pen style packs several fields: line style in the low four bits, then end cap, join and type.
// PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_DASH is 0x10201, and masking gives 1, PS_DASH. The round cap,
// round join and cosmetic values are 0, so they cannot be tested with a bitwise and.
#define PS_STYLE_MASK 0x0000000F
#define PS_ENDCAP_ROUND 0x00000000
#define PS_ENDCAP_SQUARE 0x00000100
#define PS_ENDCAP_FLAT 0x00000200
#define PS_JOIN_ROUND 0x00000000
#define PS_JOIN_BEVEL 0x00001000
#define PS_JOIN_MITER 0x00002000
#define PS_COSMETIC 0x00000000
#define PS_GEOMETRIC 0x00010000

// Brushes
#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL
#define BS_HATCHED 2
#define BS_PATTERN 3
#define BS_DIBPATTERN 5
#define HS_HORIZONTAL 0
#define HS_VERTICAL 1
// Forward diagonals run down from left to right, backward ones run up.
#define HS_FDIAGONAL 2
#define HS_BDIAGONAL 3
#define HS_CROSS 4
#define HS_DIAGCROSS 5

// Regions
#define ERROR 0
// Region calls return one of these as the kind of result. An empty region is NULLREGION, which is
// nonzero, so comparing with ERROR detects failure but not emptiness.
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_ERROR ERROR
// For spans 0-10 and 5-15, AND gives 5-10, OR 0-15, XOR 0-5 with 10-15, and DIFF 0-5. DIFF depends
// on the order of its sources, and COPY uses just the first.
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

// DIBs
#define DIB_RGB_COLORS 0
// The colour table then holds 16-bit indices into the selected palette instead of RGBQUAD entries,
// so its size in bytes differs too.
#define DIB_PAL_COLORS 1
#define CBM_INIT 0x04L

// Text alignment
#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
// TA_CENTER includes the TA_RIGHT bit, and TA_BASELINE (24) includes TA_BOTTOM (8). Mask the whole
// field and compare: align & TA_CENTER is nonzero for right-aligned text as well.
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24
#define TA_MASK (TA_BASELINE | TA_CENTER | TA_UPDATECP)
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004

// Fonts
#define OUT_DEFAULT_PRECIS 0
#define OUT_STRING_PRECIS 1
#define OUT_CHARACTER_PRECIS 2
#define OUT_STROKE_PRECIS 3
#define OUT_TT_PRECIS 4
#define OUT_DEVICE_PRECIS 5
#define OUT_RASTER_PRECIS 6
#define OUT_TT_ONLY_PRECIS 7
#define OUT_OUTLINE_PRECIS 8
#define CLIP_DEFAULT_PRECIS 0
#define CLIP_CHARACTER_PRECIS 1
#define CLIP_STROKE_PRECIS 2
// A flag to combine with the plain values above it, which are not bits.
#define CLIP_LH_ANGLES (1 << 4)
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
// Families start at bit 4 so that they combine with a pitch: VARIABLE_PITCH | FF_SWISS is 0x22.
#define FF_DONTCARE (0 << 4)
#define FF_ROMAN (1 << 4)
#define FF_SWISS (2 << 4)
#define FF_MODERN (3 << 4)
#define FF_SCRIPT (4 << 4)
#define FF_DECORATIVE (5 << 4)
// The sense is reversed from the name: in tmPitchAndFamily this bit is set for variable-pitch
// fonts and clear for fixed-pitch ones.
#define TMPF_FIXED_PITCH 0x01
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04
#define TMPF_DEVICE 0x08
#define RASTER_FONTTYPE 0x0001
#define DEVICE_FONTTYPE 0x0002
#define TRUETYPE_FONTTYPE 0x0004
#define FW_EXTRALIGHT 200
#define FW_LIGHT 300
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_EXTRABOLD 800
#define FW_HEAVY 900

// Device capabilities
#define DRIVERVERSION 0
#define TECHNOLOGY 2
// HORZSIZE and VERTSIZE are in millimetres, HORZRES and VERTRES in pixels.
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMBRUSHES 16
#define NUMPENS 18
#define NUMFONTS 22
#define NUMCOLORS 24
#define RASTERCAPS 38
#define ASPECTX 40
#define ASPECTY 42
#define ASPECTXY 44
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108
// The physical values cover the whole sheet in device pixels, and the offsets locate the printable
// area on it. With 600 pixels per inch and an offset of 100, a mark one inch from the paper's left
// edge belongs at x = 500.
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113
#define DT_PLOTTER 0
#define DT_RASDISPLAY 1
#define DT_RASPRINTER 2
// Bits of the RASTERCAPS answer, to be tested one by one, unlike the DT_ values, which are whole
// answers for TECHNOLOGY.
#define RC_BITBLT 1
#define RC_PALETTE 0x0100
#define RC_DI_BITMAP 0x0080
#define RC_STRETCHBLT 0x0800
#define RC_STRETCHDIB 0x2000

// Palettes
#define PC_RESERVED 0x01
#define PC_EXPLICIT 0x02
#define PC_NOCOLLAPSE 0x04

// A COLORREF made from red, green and blue has a zero top byte, so this cannot collide with such a
// colour, white (0x00FFFFFF) included.
#define CLR_INVALID 0xFFFFFFFF
#define GDI_ERROR 0xFFFFFFFFL
// The cast through LONG_PTR widens -1 to pointer size before it becomes a handle. It is distinct
// from NULL, so callers checking for failure may have to consider both.
#define HGDI_ERROR ((HANDLE)(LONG_PTR)-1)

// ---------------------------------------------------------------------------
// Device contexts

KVAPI HDC WINAPI CreateDCA(LPCSTR pwszDriver, LPCSTR pwszDevice, LPCSTR pszPort, const DEVMODEA* pdm);
KVAPI HDC WINAPI CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const DEVMODEW* pdm);
KVAPI HDC WINAPI CreateICA(LPCSTR pszDriver, LPCSTR pszDevice, LPCSTR pszPort, const DEVMODEA* pdm);
// A printer context made again with another devmode (not inside a page);
// the context itself, or NULL.
KVAPI HDC WINAPI ResetDCA(HDC hdc, const DEVMODEA* lpdm);
KVAPI HDC WINAPI ResetDCW(HDC hdc, const DEVMODEW* lpdm);
// A macro replaces the name wherever this header is included, so a class method called CreateDC is
// renamed too.
#define CreateDC CreateDCA
#define CreateIC CreateICA
KVAPI HDC WINAPI CreateCompatibleDC(HDC hdc);
KVAPI BOOL WINAPI DeleteDC(HDC hdc);
KVAPI int WINAPI GetDeviceCaps(HDC hdc, int index);
KVAPI int WINAPI SaveDC(HDC hdc);
// A positive number names a level returned by SaveDC; a negative one counts back from the latest.
// After three saves, -1 returns to the third and 2 to the second, which also discards the third.
KVAPI BOOL WINAPI RestoreDC(HDC hdc, int nSavedDC);
// Returns the object that was selected before. Callers keep it and select it back before deleting
// their own object, so that the context is not left holding a deleted one.
KVAPI HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
KVAPI BOOL WINAPI DeleteObject(HGDIOBJ ho);
KVAPI HGDIOBJ WINAPI GetStockObject(int i);
KVAPI HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type);
KVAPI int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv);
KVAPI DWORD WINAPI GetObjectType(HGDIOBJ h);
KVAPI COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color);
KVAPI COLORREF WINAPI GetTextColor(HDC hdc);
KVAPI COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color);
KVAPI COLORREF WINAPI GetBkColor(HDC hdc);
KVAPI int WINAPI SetBkMode(HDC hdc, int mode);
KVAPI int WINAPI GetBkMode(HDC hdc);
KVAPI int WINAPI SetROP2(HDC hdc, int rop2);
KVAPI int WINAPI GetROP2(HDC hdc);
KVAPI int WINAPI SetStretchBltMode(HDC hdc, int mode);
KVAPI int WINAPI GetStretchBltMode(HDC hdc);
KVAPI int WINAPI SetPolyFillMode(HDC hdc, int mode);
KVAPI UINT WINAPI SetTextAlign(HDC hdc, UINT align);
KVAPI UINT WINAPI GetTextAlign(HDC hdc);
KVAPI BOOL WINAPI SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
KVAPI COLORREF WINAPI GetPixel(HDC hdc, int x, int y);
KVAPI COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color);

// Documents on printer contexts

typedef struct _DOCINFOA {
  int cbSize;
  LPCSTR lpszDocName;
  LPCSTR lpszOutput;
  LPCSTR lpszDatatype;
  DWORD fwType;
} DOCINFOA, *LPDOCINFOA;
typedef struct _DOCINFOW {
  int cbSize;
  LPCWSTR lpszDocName;
  LPCWSTR lpszOutput;
  LPCWSTR lpszDatatype;
  DWORD fwType;
} DOCINFOW, *LPDOCINFOW;
// Printing calls report success with a value above zero, so test for > 0 instead of nonzero, since
// -1 is nonzero as well.
#define SP_ERROR (-1)

KVAPI int WINAPI StartDocA(HDC hdc, const DOCINFOA* lpdi);
KVAPI int WINAPI StartDocW(HDC hdc, const DOCINFOW* lpdi);
// Pages nest inside a document: StartDoc, then StartPage, drawing and EndPage for each page, then
// EndDoc. AbortDoc ends the job in place of EndDoc.
KVAPI int WINAPI StartPage(HDC hdc);
KVAPI int WINAPI EndPage(HDC hdc);
KVAPI int WINAPI EndDoc(HDC hdc);
KVAPI int WINAPI AbortDoc(HDC hdc);
KVAPI int WINAPI ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData);
// StartScan and cLines let an image arrive in bands under one unchanged header: 100 rows in bands
// of 25 use StartScan 0, 25, 50 and 75.
KVAPI int WINAPI SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc,
                                   UINT StartScan, UINT cLines, const VOID* lpvBits, const BITMAPINFO* lpbmi,
                                   UINT ColorUse);

// Bitmaps

KVAPI HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// Rows of lpBits are padded to 16 bits, unlike DIB rows, which are padded to 32. A row of 10
// one-bit pixels takes 2 bytes here and 4 in a DIB.
KVAPI HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const VOID* lpBits);
// pbmih sets the size of the new bitmap, while pbmi describes the layout of pjBits, which is read
// when flInit has CBM_INIT.
KVAPI HBITMAP WINAPI CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* pbmih, DWORD flInit, const VOID* pjBits,
                                    const BITMAPINFO* pbmi, UINT iUsage);
// ppvBits receives the address of the pixels, which the caller may then write directly. They
// belong to the bitmap, so the address is dead once the bitmap is deleted.
KVAPI HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, VOID** ppvBits,
                                      HANDLE hSection, DWORD offset);
KVAPI int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi,
                           UINT usage);
KVAPI int WINAPI SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const VOID* lpBits,
                           const BITMAPINFO* lpbmi, UINT ColorUse);
KVAPI HBITMAP WINAPI LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName);
#define LoadBitmap LoadBitmapA

// Blits

KVAPI BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);
KVAPI BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
KVAPI BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                             int ySrc, int wSrc, int hSrc, DWORD rop);
KVAPI int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc,
                               int SrcWidth, int SrcHeight, const VOID* lpBits, const BITMAPINFO* lpbmi,
                               UINT iUsage, DWORD rop);

// Pens and brushes

KVAPI HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color);
KVAPI HPEN WINAPI CreatePenIndirect(const LOGPEN* plpen);
KVAPI HBRUSH WINAPI CreateSolidBrush(COLORREF color);
KVAPI HBRUSH WINAPI CreateHatchBrush(int iHatch, COLORREF color);
KVAPI HBRUSH WINAPI CreatePatternBrush(HBITMAP hbm);
KVAPI HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* plbrush);
KVAPI HBRUSH WINAPI GetSysColorBrush(int nIndex);

// Shapes

KVAPI BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
// Draws from the current position and moves it to the end point, which is itself not painted, so
// joined segments do not paint a shared point twice.
KVAPI BOOL WINAPI LineTo(HDC hdc, int x, int y);
KVAPI BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom);
KVAPI BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom);
KVAPI BOOL WINAPI Polygon(HDC hdc, const POINT* apt, int cpt);
KVAPI BOOL WINAPI Polyline(HDC hdc, const POINT* apt, int cpt);
// The right and bottom edges are excluded: left 10 and right 20 fill ten columns, 10 to 19.
KVAPI int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
KVAPI int WINAPI FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
// Drawn by exclusive or, so a second call with the same rectangle erases the first.
KVAPI BOOL WINAPI DrawFocusRect(HDC hDC, const RECT* lprc);
KVAPI BOOL WINAPI InvertRect(HDC hDC, const RECT* lprc);

// Regions

KVAPI HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2);
KVAPI HRGN WINAPI CreateRectRgnIndirect(const RECT* lprect);
KVAPI HRGN WINAPI CreatePolygonRgn(const POINT* pptl, int cPoint, int iMode);
// hrgnDst must already be a valid region; its old content is replaced, and it may also be one of
// the sources.
KVAPI int WINAPI CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode);
KVAPI BOOL WINAPI FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr);
KVAPI BOOL WINAPI FrameRgn(HDC hdc, HRGN hrgn, HBRUSH hbr, int w, int h);
KVAPI BOOL WINAPI PtInRegion(HRGN hrgn, int x, int y);
KVAPI int WINAPI GetRgnBox(HRGN hrgn, LPRECT lprc);
KVAPI int WINAPI OffsetRgn(HRGN hrgn, int x, int y);
// The context keeps its own copy of the region, so the caller still owns hrgn and may delete it. A
// null region removes the clip.
KVAPI int WINAPI SelectClipRgn(HDC hdc, HRGN hrgn);
// Can only shrink the clip; widening it takes SelectClipRgn or an earlier saved state.
KVAPI int WINAPI IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
KVAPI int WINAPI GetClipBox(HDC hdc, LPRECT lprect);

// Palettes

KVAPI HPALETTE WINAPI CreatePalette(const LOGPALETTE* plpal);
KVAPI HPALETTE WINAPI SelectPalette(HDC hdc, HPALETTE hPal, BOOL bForceBkgd);
// Comes after SelectPalette, which only chooses the palette; this call maps its entries to the
// device.
KVAPI UINT WINAPI RealizePalette(HDC hdc);
KVAPI UINT WINAPI GetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries);

// Text

KVAPI int WINAPI EnumFontFamiliesA(HDC hdc, LPCSTR lpLogfont, FONTENUMPROCA lpProc, LPARAM lParam);
KVAPI HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lplf);
KVAPI HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lplf);
KVAPI BOOL WINAPI GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm);
KVAPI BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl);
KVAPI BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);
KVAPI int WINAPI GetTextFaceA(HDC hdc, int c, LPSTR lpName);
KVAPI BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c);
KVAPI BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);
// lpDx, when given, holds one advance per character, so it needs at least c entries; each is the
// distance to the next character's origin.
KVAPI BOOL WINAPI ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCSTR lpString, UINT c,
                              const INT* lpDx);
// Here c counts 16-bit units, not bytes or visible characters, so a surrogate pair counts as two.
KVAPI BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c,
                              const INT* lpDx);
