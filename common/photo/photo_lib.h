// Parameter records and table routines of the photo library, shared by the
// image-enhancement engine of the job control and by the photo preview of
// the printer interface.
//
// Every block the photo routines allocate is a moveable global memory block
// that stays locked for its life; a record keeps the handle of each block it
// owns so that it can free it again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/photo/photo_math.h"
#include "platform/base/kvbase.h"

// The image-enhancement parameter block, written by the caller (13 words).
struct _QfxInfo {
  int32_t nSize;         // 52
  int32_t nLevel;        // 0, 1 or 2
  int32_t nColorMode;    // -1 none, 0 to 4 (3 and 4 are monochrome modes)
  int32_t nKind;         // -1 none, 0 sharpening, 1 soft focus, 2 and 3 grain texture
  int32_t nStrength;     // 0, 5 or 10
  int32_t nNoise;        // noise reduction 0 or 1
  int32_t nColorFlags;   // memory colours: 1 green, 2 sky, 4 skin
  int32_t nUser7;        // carried into U_PARAM
  int32_t nUser8;        // carried into U_PARAM
  int32_t nCarried9;
  int32_t nFromPalette;  // a piece was expanded from an 8-bit palette bitmap
  int32_t nCarried11;
  int32_t nCarried12;
};
static_assert(sizeof(_QfxInfo) == 52, "_QfxInfo size");

// Image descriptor (8 words).
struct _StrBitmapInfo {
  int32_t nWidth;
  int32_t nHeight;
  int32_t nBitsPerPixel;
  int32_t nFormat;  // low 16 bits the pixel-format code; 0x80000 rows bottom-up
  int32_t nBytesPerRow;
  int32_t nExtra[3];
};
static_assert(sizeof(_StrBitmapInfo) == 32, "_StrBitmapInfo size");

// Pixel-format codes and the row-order flag of the format word.
constexpr int32_t kPhotoFormatRGB = 1;
constexpr int32_t kPhotoFormatBGR = 2;
constexpr int32_t kPhotoFormatXRGB = 4;
constexpr int32_t kPhotoFormatBGRX = 8;
constexpr int32_t kPhotoBottomUp = 0x80000;

// Per-image user parameters.
struct U_PARAM {
  int32_t nColorMode;
  int32_t nNoise;
  int32_t nSharpOn;
  int32_t nSharpStrength;
  int32_t nColorFlags;
  int32_t nUser5;
  int32_t nUser6;
  int32_t nSwitches;  // bit 1 colour balance and contrast curves, bit 2 saturation
};

// Preset tuning values.
struct P_PARAM {
  int32_t nBlack;          // target black level
  int32_t nWhite;          // target white level
  int32_t nDarkClipDiv;    // dark clip: 1/n of the pixels
  int32_t nLightClipDiv;   // light clip divisor
  int32_t nGamma;          // gamma in per cent
  int32_t nSubjectRef;     // reference subject level
  int32_t nContrastWeight;
  int32_t nSatTarget;
  int32_t nBalanceWeight;
  int32_t nEdgeWeight;
  int32_t nSharpWeight;
};

// Sampling geometry and the luminance weight tables.
struct B_PARAM {
  int32_t nWidth;
  int32_t nHeight;
  int32_t nStep;
  int32_t nColumns;
  int32_t nRows;
  const uint32_t* pLumR;  // 38 i
  const uint32_t* pLumG;  // 76 i
  const uint32_t* pLumB;  // 14 i
  int32_t nX;             // position of the piece in the image
  int32_t nY;
  int32_t nXBound[6];
  int32_t nXCentre;
  int32_t nYBound[6];
  int32_t nYCentre;
  int32_t nImageWidth;
  int32_t nImageHeight;
};

// Analysis results of an image (95 words); the indices below.
struct S_PARAM {
  int32_t s[95];
};
namespace kv::photo {
constexpr int kSGain = 0;       // 0..3 gain of the tone stretch, Y R G B (1/256)
constexpr int kSOffset = 4;     // 4..7 offset
constexpr int kSLow = 8;        // 8..11 low clip level
constexpr int kSHigh = 12;      // 12..15 high clip level
constexpr int kSContrast = 16;  // contrast measure
constexpr int kSGreyMean = 20;  // 20..23 mapped near-grey means Y R G B
constexpr int kSMemMean = 24;   // 24..35 means Y R G B of green, sky, skin
constexpr int kSMeanSat = 36;   // mean saturation
constexpr int kSGradLevel = 37; // gradient level
constexpr int kSEdgePct = 38;   // edge percentage
constexpr int kSSubject = 52;   // subject level
constexpr int kSRegionLow = 53;   // 53..66 mean histogram and 13 regions
constexpr int kSRegionHigh = 67;  // 67..80
constexpr int kSRegionMean = 81;  // 81..94
constexpr int kMemGreen = 0, kMemSky = 1, kMemSkin = 2;
}  // namespace kv::photo

// Correction tables: four sets (tone, green, skin, sky) of four 256-byte
// tables (luminance, red, green, blue).
struct E_PARAM {
  int32_t nSatGain;
  int32_t nSharpGain;
  int32_t nEdgeThreshold;
  int32_t nReserved;
  uint8_t* pLut[4][4];
  HGLOBAL hLut[4][4];
};
namespace kv::photo {
constexpr int kSetTone = 0, kSetGreen = 1, kSetSkin = 2, kSetSky = 3;
constexpr int kLutY = 0, kLutR = 1, kLutG = 2, kLutB = 3;
}  // namespace kv::photo

// Texture grain maps are resources of this type.
constexpr int kTextureMapType = 1001;

// Grain texture state: the locked map and its response curve.
struct TextureParam {
  uint16_t kind;      // 1 the small maps (128 x 128), 0 the large map (256 x 256)
  uint16_t contrast;  // per cent
  uint16_t pivot;
  uint16_t neutral;
  const uint8_t* map;  // the map's pixels, behind its headers and palette
  uint16_t mapWidth, mapHeight;
  uint8_t curve[256];
};
// Ends the use of a texture state; the map belongs to whoever loaded it, so
// nothing is released.
int photo_special_filter_texture_Exit(TextureParam* t);

// Memory: flag 1 asks for a zero-filled block.
HGLOBAL Mem_Alloc(size_t size, int flag);
void* Mem_Lock(HGLOBAL handle);
int Mem_Unlock(HGLOBAL handle);
// 0 when freed, -1 when the block could not be freed.
int Mem_Free(HGLOBAL handle);
int Mem_Copy(void* destination, const void* source, size_t count);

// Resources of type 1001. Res_Open gives the loaded resource, or null when
// it is missing; its size goes to *size when asked for.
HGLOBAL Res_Open(HMODULE module, int id, uint32_t* size = nullptr);
void* Res_Lock(HGLOBAL handle);
int Res_Unlock(HGLOBAL handle);
int Res_Close(HGLOBAL handle);

// Record copies; -1 when a pointer is null.
int CopyBmpInfo(const _StrBitmapInfo* source, _StrBitmapInfo* destination);
int CopyBmpSize(const _StrBitmapInfo* source, _StrBitmapInfo* destination);
int CopyQfxInfo(const _QfxInfo* source, _QfxInfo* destination);
int CopyQfxInfoToUparam(const _QfxInfo* info, U_PARAM* u);
int CopyBmpInfoToBparam(const _StrBitmapInfo* info, B_PARAM* b);

// Tone tables of the four base tables from the gains and offsets of the
// analysis results.
int MakeLinearLUT(const S_PARAM* s, E_PARAM* e, const P_PARAM* p);

// Monochrome correction of b->nWidth pixels of RGB triples: the luminance
// through the tone tables. Either output may be null; the 32-bit output
// holds (Y, R - Y, B - Y) of each output pixel.
int EnhConSatuMono(const B_PARAM* b, const E_PARAM* e, const U_PARAM* u, const uint8_t* in,
                   uint8_t* out, int32_t* out32);

// Releases the sixteen tables and clears their pointers and handles.
int photo_create_deleteLUT(E_PARAM* e);

namespace kv::photo {

// Luminance sum 38 R + 76 G + 14 B of a pixel.
inline int32_t LumSum(int32_t r, int32_t g, int32_t b) { return 38 * r + 76 * g + 14 * b; }

// Saturation in 0..256 (0 for grey).
inline int32_t GetSaturation2(int32_t r, int32_t g, int32_t b) {
  int32_t mx = r > g ? r : g, mn = r < g ? r : g;
  if (b > mx) mx = b;
  if (b < mn) mn = b;
  if (mx == mn) return 0;
  int32_t sum = mx + mn;
  return sum < 256 ? ((mx - mn) << 8) / sum : ((mx - mn) << 8) / (510 - sum);
}

// Hue in degrees 0..359, -1 for grey.
int32_t Hue(int32_t r, int32_t g, int32_t b);

}  // namespace kv::photo
