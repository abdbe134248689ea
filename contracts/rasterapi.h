// What the page module expects of the outside raster engine, the pattern
// generator and the band-output module: entry types by ordinal and the
// records passed to them. The outside stand-ins implement exactly this.
#pragma once

#include <cstdint>

#include <windows.h>

struct JobContext;

// A picture handed to the engine: rows of `stride` bytes, the top row first.
// `bitsPerPixel` is 1, 4, 8, or 24 for 32-bit pixels {red, green, blue, 0}.
// Ordinal 1700 attaches a palette of `paletteCount` entries {r, g, b, 0}.
// The bits may hold a window of the picture's rows only: `windowRows` rows
// (0: all of them) from row `firstRow`, which must be every row that the
// engine samples for the open band; the rest sample as white.
struct RastImage {
  void* bits;
  LONG width;
  LONG height;
  LONG stride;
  LONG bitsPerPixel;
  const BYTE* palette;
  DWORD paletteCount;
  LONG firstRow = 0;
  LONG windowRows = 0;
};

// Band sink: (rows of the unit on the page, unit index, unit bits, rows of
// the engine page, context, inclusive rectangle of the unit). TRUE goes on.
typedef BOOL (*PFN_RastSink)(DWORD rows, DWORD unit, BYTE* bits, DWORD pageRows, JobContext* context,
                             const RECT* rect);

typedef void* RastPage;
struct RastPoint16 {
  SHORT x;
  SHORT y;
};

// Entry types, by ordinal.
typedef RastPage (*PFN_R1000)(LONG width, LONG height, LONG unitRows, LONG xres, LONG model);
typedef DWORD (*PFN_RPage)(RastPage page);                                       // 1001 1102 1200 1205 1300 1600 1601 1602 1407 1501 1708
typedef DWORD (*PFN_RDword)(DWORD value, RastPage page);                         // 1100 1301 1400 1402-1404 1409 1410 1411 1500 1703 1706 1801
typedef DWORD (*PFN_R1101)(PFN_RastSink sink, JobContext* context, RastPage page);
typedef DWORD (*PFN_R1103)(DWORD units, PFN_RastSink sink, JobContext* context, RastPage page);
typedef DWORD (*PFN_RXY)(LONG x, LONG y, RastPage page);                         // 1201 1302 1412
typedef DWORD (*PFN_RXY16)(SHORT x, SHORT y, RastPage page);                     // 1212
typedef DWORD (*PFN_RPoints)(const POINT* points, DWORD count, RastPage page);   // 1202
typedef DWORD (*PFN_RPoints16)(const RastPoint16* points, DWORD count, RastPage page);  // 1213
typedef DWORD (*PFN_RFigure)(const POINT* points, RastPage page);                // 1203 1204 1208 1209 1210
typedef DWORD (*PFN_RFigure16)(const RastPoint16* points, RastPage page);        // 1214
typedef DWORD (*PFN_RRect)(LONG left, LONG top, LONG width, LONG height, RastPage page);  // 1206
typedef DWORD (*PFN_RRoundRect)(LONG left, LONG top, LONG width, LONG height, LONG rx, LONG ry,
                                RastPage page);                                  // 1207
typedef DWORD (*PFN_RSpans)(const LONG* pairs, LONG row, DWORD count, RastPage page);    // 1211
typedef DWORD (*PFN_RSpans16)(const SHORT* pairs, LONG row, DWORD count, RastPage page); // 1215
typedef DWORD (*PFN_RStyle)(const DWORD* values, DWORD count, DWORD reserved, RastPage page);  // 1401
typedef DWORD (*PFN_RColor)(const BYTE* rgb, DWORD which, RastPage page);        // 1405
typedef DWORD (*PFN_RPattern)(const RastImage* pattern, DWORD mode, RastPage page);  // 1406
typedef DWORD (*PFN_RTransform)(const LONG* six, RastPage page);                 // 1408
typedef DWORD (*PFN_RImage)(const RastImage* image, LONG x, LONG y, LONG width, LONG height,
                            RastPage page);                                      // 1701
typedef DWORD (*PFN_RBitmap1)(const RastImage* image, LONG x, LONG y, DWORD reserved, RastPage page);  // 1702
typedef DWORD (*PFN_RMasked)(const RastImage* mask, const RastImage* image, LONG x, LONG y, LONG width,
                             LONG height, RastPage page);                        // 1707
typedef DWORD (*PFN_RPalette)(DWORD count, const BYTE* palette, RastImage* image, RastPage page);  // 1700
typedef DWORD (*PFN_RGlyphAdd)(DWORD reserved, DWORD width, DWORD height, DWORD bytes, const BYTE* bits,
                               DWORD index, RastPage page);                      // 1704
typedef DWORD (*PFN_RGlyphDraw)(LONG x, LONG y, DWORD index, RastPage page);     // 1705

// The 53 ordinals in the order the page module binds them.
inline constexpr WORD kRastOrdinals[53] = {
    1000, 1001, 1100, 1101, 1102, 1103, 1200, 1201, 1212, 1202, 1213, 1203, 1204, 1214,
    1205, 1206, 1207, 1208, 1209, 1210, 1211, 1215, 1300, 1301, 1302, 1400, 1401, 1402,
    1403, 1404, 1405, 1406, 1407, 1409, 1410, 1408, 1412, 1500, 1501, 1600, 1601, 1602,
    1701, 1702, 1707, 1700, 1703, 1704, 1705, 1801, 1706, 1708, 1411};

// Pattern generator request ("GetHatchPtnOrLineStyle"), eight u32 words; the
// buffer is pointer-sized in this build.
struct PtnRequest {
  DWORD modelHigh;
  DWORD modelLow;
  DWORD xres;
  DWORD yres;
  DWORD width;
  DWORD kind;  // 2 line style, 1 hatch
  DWORD style;
  void* buffer;
};
inline constexpr DWORD kPtnLineStyle = 2;
inline constexpr DWORD kPtnHatch = 1;
typedef DWORD (*PFN_GetHatchPtnOrLineStyle)(PtnRequest* request);

// Band-output module.
struct BandBuffer {
  DWORD stride;
  BYTE* bits;
};
struct BandDesc {
  WORD unit;
  WORD rows;
  DWORD pageRows;
  DWORD overlap;
};
struct BandCancel {
  WORD code;
  DWORD value;
};
typedef LONG (*PFN_BandOpen)(void** instance, void* printStruct, void* optionStruct);  // 10
typedef LONG (*PFN_BandStartPage)(void* instance, void* pageStruct);                   // 11
typedef LONG (*PFN_BandOut)(void* instance, const RECT* rect, const BandBuffer* buffer, DWORD reserved,
                            const RECT* band, const BandDesc* desc);                   // 12
typedef LONG (*PFN_BandInstance)(void* instance);                                      // 13 14
typedef LONG (*PFN_TerminatePageEx)(void* instance, const BandCancel* cancel);

// The records of the printer-interface library that reach the band-output
// module, and the types CreateStruct and DestroyStruct are bound with.
#include "common/devmode/kvbandrecords.h"
