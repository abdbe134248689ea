// The page module: its table and state, and the operations behind
// the 23 slots of PageModuleTable and the module's exports.
#pragma once

#include <cstdint>

#include <windows.h>

#include "contracts/jobcontext.h"
#include "contracts/pagemodule.h"
#include "contracts/rasterapi.h"

inline constexpr WORD kLayoutTurn180 = 0x0010;
inline constexpr WORD kLayoutMirror = 0x2000;
inline constexpr WORD kPrinterIdPagePrinter = 0x4000;

inline constexpr DWORD kUnknown = 0xFFFFFFFFu;
inline constexpr LONG kBandUnitRows = 64;

struct DsplPen {
  WORD styleFlags;  // record bytes 2 and 3
  WORD miter;
  WORD width;
  DWORD color;
  DWORD second;
  DWORD styleCount;
  DWORD styleInline[16];
  DWORD* styleBuffer;  // more than 16 values
  DWORD styleCapacity;
  const DWORD* Styles() const { return styleCount > 16 ? styleBuffer : styleInline; }
};

struct DsplBrush {
  BYTE kind;  // 0 solid, 1 hollow, 2 hatch, 3 pattern
  BYTE hatch;
  DWORD color;
  DWORD second;
  BYTE* pattern;  // header, table, bits
  DWORD patternBytes;
};

// What the module last told the engine (kUnknown: nothing known).
struct DsplCache {
  DWORD color, second, width, lineStyle, cap, join, miter, brushKind, hatch, brushOnPen, brushMode, rop;
};

// The 53 bound engine entries, by name of their ordinal.
struct DsplEngine {
  PFN_R1000 createPage;     // 1000
  PFN_RPage deletePage;     // 1001
  PFN_RDword startPage;     // 1100
  PFN_R1101 endPage;        // 1101
  PFN_RPage abortPage;      // 1102
  PFN_R1103 nextBand;       // 1103
  PFN_RPage discardPath;    // 1200
  PFN_RXY moveTo;           // 1201
  PFN_RXY16 moveTo16;       // 1212
  PFN_RPoints lineTo;       // 1202
  PFN_RPoints16 lineTo16;   // 1213
  PFN_RFigure fig1203;      // 1203
  PFN_RFigure bezierTo;     // 1204
  PFN_RFigure16 bezierTo16; // 1214
  PFN_RPage closeFigure;    // 1205
  PFN_RRect rect;           // 1206
  PFN_RRoundRect roundRect; // 1207
  PFN_RFigure fig1208;      // 1208
  PFN_RFigure fig1209;      // 1209
  PFN_RFigure fig1210;      // 1210
  PFN_RSpans spans;         // 1211
  PFN_RSpans16 spans16;     // 1215
  PFN_RPage stroke;         // 1300
  PFN_RDword fill;          // 1301
  PFN_RXY setPixel;         // 1302
  PFN_RDword width;         // 1400
  PFN_RStyle style;         // 1401
  PFN_RDword cap;           // 1402
  PFN_RDword join;          // 1403
  PFN_RDword miter;         // 1404
  PFN_RColor color;         // 1405
  PFN_RPattern pattern;     // 1406
  PFN_RPage unused1407;     // 1407
  PFN_RDword rop;           // 1409
  PFN_RDword backRop;       // 1410
  PFN_RTransform transform; // 1408
  PFN_RXY shift;            // 1412
  PFN_RDword clipPath;      // 1500
  PFN_RPage unused1501;     // 1501
  PFN_RPage save;           // 1600
  PFN_RPage restore;        // 1601
  PFN_RPage keepPath;       // 1602
  PFN_RImage image;         // 1701
  PFN_RBitmap1 bitmap1;     // 1702
  PFN_RMasked masked;       // 1707
  PFN_RPalette palette;     // 1700
  PFN_RDword glyphSlots;    // 1703
  PFN_RGlyphAdd glyphAdd;   // 1704
  PFN_RGlyphDraw glyphDraw; // 1705
  PFN_RDword colorSetting;  // 1801
  PFN_RDword glyphDrop;     // 1706
  PFN_RPage unused1708;     // 1708
  PFN_RDword scale;         // 1411
};
static_assert(sizeof(DsplEngine) == 53 * sizeof(void*));

struct DsplTable {
  PageModuleTable table;
  // Preview.
  void* previewTarget;
  float previewScale;
  BOOL previewScaled;
  BOOL preview;
  // Geometry.
  BOOL rotated;
  LONG width;
  LONG height;
  LONG overlap;
  WORD xres, yres;
  WORD modelHigh, modelLow;
  WORD unitRows;
  WORD orientCode;
  WORD bandCount;
  WORD bandState;
  LONG bandHeight;
  RECT band;
  // The band walk opened `band` in the engine (printing, not the preview),
  // and the records of the band are played at `bandOrigin` on the sheet.
  BOOL bandWalked;
  POINT bandOrigin;
  BOOL pagePrinter;
  // Modules.
  HMODULE hRaster, hPattern, hBand, hUi;
  BOOL ownRaster;  // the print path loaded the engine; the preview borrows it
  // Drawing state.
  DsplPen pen;
  DsplBrush brush;
  // Conversion buffer of 24-bit pictures for the engine, kept from band
  // to band (a whole-page picture is handed over in every band).
  BYTE* imageScratch;
  SIZE_T imageScratchBytes;
  // The picture rows' bytes before they are widened, a block of rows at a
  // time (WidenWindowRows).
  BYTE* imageStage;
  SIZE_T imageStageBytes;
  // What the buffer holds: rows [first, end) of the picture's window, as
  // converted in band `band` (bandSerial counts the bands of the page). The
  // window of the next band overlaps it: those rows are moved, not
  // converted again.
  struct {
    const BYTE* bits;  // null: nothing held
    DWORD stride;
    LONG left, top, width, rowsPresent;
    BOOL swap;
    LONG first, end;
    DWORD band;
  } imageHeld;
  DWORD bandSerial;
  DWORD textColor;
  WORD mix, rop3Fore, rop3Back;
  DsplCache cache;
  DsplEngine rx;
  WORD modelValue;
  WORD pageMode;
  WORD engineGlyphs;
  RastPage page;
  BOOL pageOpen;
  LONG xform[6];
  LONG originX, originY;
  // Figures and clipping.
  DWORD openFigures;
  DWORD figureRecords;
  WORD savedDepth;
  WORD clipState;
  RECT clipRect;
  BOOL clipRectValid;
  POINT current;
  BOOL currentValid;
  WORD lastKind;
  BOOL spanFill, spanHas;
  BYTE spanFlags;
  // Pattern generator, band output, printer interface.
  PFN_GetHatchPtnOrLineStyle getPattern;
  PFN_BandOpen bandOpen;          // 10
  PFN_BandStartPage bandPage;     // 11
  PFN_BandOut bandOut;            // 12
  PFN_BandInstance bandEndPage;   // 13
  PFN_BandInstance bandEndDoc;    // 14
  PFN_CreateStruct createStruct;
  PFN_DestroyStruct destroyStruct;
  void* bandInstance;
  POINT scratch[5];
};

// Row of the page-module table cells the print path uses.
inline constexpr int kDsplRow = 1;

inline DsplTable* Dspl(JobContext* c) { return c ? reinterpret_cast<DsplTable*>(c->pageModuleTable[kDsplRow]) : nullptr; }
inline bool EngineOk(DWORD rc) { return (rc & 0xFFFF) == 0; }

// Internal operations shared by the sources of the module.
void DsplFillSlots(DsplTable* t);
BOOL DsplBindEngine(DsplTable* t, HMODULE raster, HMODULE pattern);
void DsplResetDrawing(DsplTable* t);
void DsplInvalidateCaches(DsplTable* t);
bool DsplRestoreAll(DsplTable* t);
void DsplFreeDrawing(DsplTable* t);
BYTE DsplRop3FromRop2(BYTE rop2);

extern "C" {
BOOL DsplStartDoc(JobContext* context);
BOOL DsplEndDoc(JobContext* context);
BOOL DsplAbortDoc(JobContext* context);
DWORD DsplStartPage(JobContext* context, DsplBandSize* bandSize);
BOOL DsplEndPage(JobContext* context);
DWORD DsplNextBand(JobContext* context, RECT* band, DWORD units);
BOOL DsplBeginPath(JobContext* context, const BYTE* record);
BOOL DsplEndPath(JobContext* context, const BYTE* record);
BOOL DsplTextRect16(JobContext* context, const BYTE* record, const BYTE* extra, const BYTE* opaque, const BYTE* run);
BOOL DsplTextRect32(JobContext* context, const BYTE* record, const BYTE* extra, const BYTE* opaque, const BYTE* run);
BOOL DsplGlyph16(JobContext* context, const BYTE* record, BYTE* glyph);
BOOL DsplGlyph32(JobContext* context, const BYTE* record, BYTE* glyph);
BOOL DsplFreeGlyph(JobContext* context, const BYTE* record, DWORD slot);
BOOL DsplDrawOutput(JobContext* context, const BYTE* record, const BYTE* points);
BOOL DsplImageA(JobContext* context, const BYTE* record, const BYTE* source, const BYTE* sourceRect, const BYTE* mask,
                const BYTE* maskOrigin);
BOOL DsplImageB(JobContext* context, const BYTE* record, const BYTE* source, const BYTE* sourceRect, const BYTE* mask,
                const BYTE* maskOrigin);
BOOL DsplBandPage(JobContext* context, const POINT* origin);
BOOL DsplClip(JobContext* context, const BYTE* record);
BOOL DsplSetPen(JobContext* context, const BYTE* record);
BOOL DsplSetBrush(JobContext* context, const BYTE* record);
BOOL DsplSetTextColor(JobContext* context, const BYTE* record);
BOOL DsplSetMix(JobContext* context, const BYTE* record);
BOOL DsplPageHook(JobContext* context, const POINT* origin, DWORD phase);
BOOL DsplCancelJob(JobContext* context);
BOOL KVDataOut(DWORD rows, DWORD unit, BYTE* bits, DWORD pageRows, JobContext* context, const RECT* rect);
BOOL UMRPDataOut(DWORD rows, DWORD unit, BYTE* bits, DWORD pageRows, JobContext* context, const RECT* rect);
BOOL UMRPStart(JobContext* context);
BOOL UMRPEnd(JobContext* context);
BOOL UMRPStartRect(JobContext* context, void* target);
BOOL UMRPEndRect(JobContext* context, void* target);
}

// The rows [*first, *end) of a picture of `rows` rows drawn over `height`
// page rows from page row `top` that the engine can sample in the open band
// (it takes the nearest picture row to each row centre): the rows of the
// band walk's rectangle and a row more on each side, and at the page's first
// and last band the overlap and a band unit beyond (the engine's band
// reaches that far past it there), and one picture row more. All rows
// unless an upright page is printed band by band.
void BandSourceRows(const DsplTable* t, LONG top, LONG height, LONG rows, LONG* first, LONG* end);
// Widens rows [from, end) of a 24-bit picture's window (stored rows `stride`
// apart from `bits`, `rows` of them present; the window's rows start at
// picture row `top`, its pixels at column `left`, `inside` of its W pixels
// lie in the stored row) into `out`, through the table's staging buffer.
void WidenWindowRows(DsplTable* t, const BYTE* bits, DWORD stride, LONG rows, LONG top, LONG left, int64_t inside,
                     LONG W, bool swap, BYTE* out, LONG from, LONG end);
// The same row by row from the picture itself: the reference.
void WidenWindowRowsReference(const BYTE* bits, DWORD stride, LONG rows, LONG top, LONG left, int64_t inside, LONG W,
                              bool swap, BYTE* out, LONG from, LONG end);
// Band walk of DsplNextBand, without the engine: fills the rectangle and
// the unit count and answers 1, 2 or (state 3) 1 with an empty rectangle.
DWORD DsplWalkBand(DsplTable* t, LONG W, LONG H, DWORD rows, RECT* out, DWORD* units);

// Decodes BMP run-length data (4 or 8 bits) into a top-first picture of
// `rows` rows of `stride` bytes; runs and deltas are cut at its edges.
void DsplDecodeRle(const BYTE* data, DWORD size, bool four, LONG width, LONG rows, DWORD stride, BYTE* out);
// Row stride of an engine band for a page of `pixels` pixels a row.
inline uint64_t DsplBandStride(uint64_t pixels) { return (pixels * 4 + 7) & ~uint64_t(7); }
