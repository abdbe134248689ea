// kvctab, the colour-table data module of the sample model: its entry,
// the numbers of its resources, the order of the inks in its tables and the
// inks they are computed for. The band-output module, the model's table
// generator and the decoder of the printer's bytes read them.
#pragma once

#include <cstdint>

#include "platform/base/kvbase.h"

// Resource type of the colour-table resources; a resource's id is its
// number plus one.
constexpr uint32_t kCtResourceType = 1100;

// Gives the bytes (and byte count) of colour-table resource `number`; FALSE
// when the module has no such resource.
extern "C" BOOL WINAPI CtGetResource(int32_t number, const void** bytes, DWORD* size);
typedef BOOL(WINAPI* PFN_CtGetResource)(int32_t number, const void** bytes, DWORD* size);

namespace kv::ctab {

// Colour types (list 1), media (list 2, base 100) and ink sets (list 3).
inline constexpr const char* kList1 = "NONE\tMONO\tCMY\tRGB";
inline constexpr const char* kList2 = "100\tPLAIN\tPHOTO\tGLOSSY";
inline constexpr const char* kList3 = "COMPOSITE\tSTANDARD\tRESERVED2\tRESERVED3\tPHOTO";

constexpr int32_t kColorMono = 1;  // black ink alone
constexpr int32_t kColorRgb = 3;
constexpr int32_t kMediaPlain = 100;
constexpr int32_t kMediaPhoto = 101;
constexpr int32_t kMediaGlossy = 102;

// Field 8 of an index record (`indexField8`): the halftone mode a table is
// made for.
constexpr int32_t kQualityFourInk = 1;  // the two-bit modes, four inks
constexpr int32_t kQualityPhoto = 2;    // the photo mode, six inks
constexpr int32_t kQualityOneBit = 3;   // the one-bit colour mode, six inks

// Resource numbers.
constexpr int32_t kIndex = 0;
constexpr int32_t kLutPlain = 1001;  // 17 points, four inks
constexpr int32_t kLutPhoto = 1002;  // 33 points, six inks, for the photo mode
constexpr int32_t kLutPhotoOneBit = 1003;  // 33 points, six inks, for the one-bit colour mode
// The model's grey conversion: 17 points, the four-ink layout with black
// alone (colour type MONO, every media at every resolution, the two-bit
// modes).
constexpr int32_t kLutMono = 1801;
constexpr int32_t kCalibrationMap = 980;
constexpr int32_t kCalibrationNominal = 990;
constexpr int32_t kCalibrationIndex = 1900;  // thousand-block of the tables + 900
constexpr int32_t kCalibrationCurves = 1950;

// Halftone resources. Six-ink tables: identifier list, the 32-point grid of
// the one-bit colour mode, four dither matrices for the one-bit colour and
// photo modes (resolution classes 1 to 4) and a 512-level dot-size table.
// Four-ink tables: a list per ink whose entry 0 is a placeholder, four
// matrices for the two-bit modes and a 256-level dot-size table (named by
// the table's parameter block). The index names cyan's list; ink k (FourInk
// order) takes the list that number plus k names, whose matrices are turned
// k quarter turns on, so that no two inks print through one screen (inks
// that do place their dots on each other's and print lighter).
constexpr int32_t kHalftonePhotoList = 2100;
constexpr int32_t kHalftoneGrid = 2101;
constexpr int32_t kHalftoneMatrix1 = 2111;  // to 2114
constexpr int32_t kHalftoneDots512 = 2120;
constexpr int32_t kHalftonePlainList = 2200;  // to 2203, one per ink
constexpr int32_t kHalftonePlainEntry0 = 2209;
constexpr int32_t kHalftonePlainMatrix1 = 2211;  // to 2214
constexpr int32_t kHalftoneDots256 = 2220;

// Output channels of the six-ink table, in the order of a table entry: each
// dark ink is followed by its light ink, then yellow and black (the order
// the one-bit colour and photo kernels pair them in).
enum SixInk { kCyan, kLightCyan, kMagenta, kLightMagenta, kYellow, kBlack };
// Output channels of the four-ink table.
enum FourInk { kCyan4, kMagenta4, kYellow4, kBlack4 };

// The sample printer's inks, which the tables are computed for and by which
// host/kvdecode draws a printed sheet. Cyan absorbs red light, magenta
// green, yellow blue and black all three; a dot covers a share of its pixel
// by its size, and on the part it covers an ink takes its share of the light
// that reaches it, so that inks on one pixel multiply what they let through.
// A light ink absorbs kLightInkShare of what its dark ink absorbs.
inline constexpr double kLightInkShare = 0.4;
// Share of its pixel (in 255ths) that a dot of the two-bit forms covers: no
// dot, small, medium, large. A dot of the one-bit form covers the pixel.
inline constexpr int kDotCover[4] = {0, 128, 255, 255};

// The resolutions the sample model prints at (x, y dots per inch).
struct Resolution {
  int32_t x, y;
};
inline constexpr Resolution kResolutions[] = {{360, 360}, {720, 360}, {720, 720}, {1440, 720}, {720, 1440}};

}  // namespace kv::ctab
