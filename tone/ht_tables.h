// Working tables of the halftone objects: spread limits, weights and
// thresholds per level, grid pairs, the jitter table, dot amounts, grey
// levels and the regridded colour tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/kvtone.h"

namespace kv::tone {

// Which family of spread limits applies.
enum class SpreadKind { TwoBit, Colour, Grey };

// Chooses the four spread limits for the resolution (513 for a resolution
// without limits; 768 for a grey weight code other than 250, 350 or 500).
int32_t ChooseSpreadLimits(SpreadKind kind, int32_t x, int32_t y, int32_t weightCode, int32_t limits[4]);

// Level weights: all 255, or the curve from the two level weights (grey).
void BuildWeights(bool grey, int32_t zeroWeight, int32_t fullWeight, int32_t w[256]);

// Thresholds from the weights.
void BuildThresholds(const int32_t w[256], int32_t t[256]);

// The dot-table step's replacement of the thresholds of the two-bit modes.
void ReplaceTwoBitThresholds(int32_t xResolution, int32_t t[256]);
extern const uint8_t kThresholds1440[256];
extern const uint8_t kThresholds2880[256];

// Grid pairs {cell index, weight of the lower node out of 255} from a
// strictly increasing list of n coordinates from 0 to 255.
void BuildGridPairs(const uint8_t* coords, int n, uint8_t pairs[512]);

// Jitter period of a grey table, or -1 when it has none.
int32_t JitterPeriod(const uint8_t g[256]);
// Fills the 1 + 2P + 256 entries of the jitter table.
void BuildJitter(const uint8_t g[256], int32_t period, uint16_t* table);

// A dot-size table: checks its header against `length` bytes
// (kUnknownLength: the header's own size counts) and gives its level count.
bool CheckDotTable(const uint8_t* bytes, size_t length, int32_t* levels);

// Two-bit dot amounts: 256 entries {small, medium, large, total} in the
// conditional form. 768 for a table that fails its checks.
int32_t BuildDotAmounts(const uint8_t* bytes, size_t length, uint16_t amounts[1024]);

// Grey levels of the one-bit grey mode from the last output channel along
// the grey diagonal of a three-axis table.
void BuildGreyLevels(const CmLut& lut, uint16_t levels[256]);

// Regrids a six-output three-axis table onto n points per axis (integer
// interpolation, then the light/dark recombination of the one-bit colour
// mode). `out` holds n^3 * 6 bytes.
void RegridOneBitColour(const CmLut& lut, const uint8_t* coords, int n, uint8_t* out);

// Tetrahedral interpolation of a three-axis table with per-axis cells and
// fractions out of 128; writes the weighted sums (not yet divided).
void InterpolateCells(const CmLut& lut, const int cell[3], const int frac[3], int32_t* sums);

}  // namespace kv::tone

namespace kv::tone {

// The 64-point grid of the photo mode.
extern const uint8_t kPhotoGrid[64];

// The photo mode's tone curve and its inverse (x limited to 0 .. 255).
double ToneCurve(double x);
double InverseToneCurve(double x);

// Regrids a three-axis table onto the 64-point photo grid through the tone
// curve. `out` holds 64^3 * outputs bytes.
void RegridPhoto(const CmLut& lut, uint8_t* out);

// The photo mode's level curve (256 entries) for the resolution; false for
// a resolution without one.
bool BuildLevelCurve(int32_t x, int32_t y, uint16_t curve[256]);

// The two photo dot tables (512 x 4 entries each) from a 512-level dot-size
// table, signed 16-bit entries (the first table's coupling threshold goes
// below 0 for a very early first large dot). 768 for a table that fails its
// checks.
int32_t BuildPhotoDotTables(const uint8_t* bytes, size_t length, int32_t pixelType, int16_t first[2048],
                            int16_t second[2048]);

}  // namespace kv::tone
