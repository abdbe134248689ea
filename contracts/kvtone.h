// kvtone, the colour and halftone library: its eight entries (by ordinal
// and by name), the records they take and give, and their status values.
// The band-output module binds the entries by ordinal; the fields of every
// record keep their places, as the static_asserts hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/kvbase.h"

namespace kv::tone {

struct CmTagList;

// First settings block of CmNew (signed 32-bit words; the tag list address
// is pointer-sized).
struct CmColorSettings {
  int32_t settingsKind;  // must be 0
  int32_t brightness;    // -50..50
  int32_t contrast;      // -50..50
  int32_t saturation;    // -50..50
  int32_t balance0;      // -50..50, per input channel
  int32_t balance1;
  int32_t balance2;
  int32_t indexField8;
  int32_t indexField4;
  int32_t colorMode;  // 0 normal, 1 keep the stored grey diagonal, 4 match value 0
  int32_t inkIndex;   // low 16 bits: match value; 2: match value 4 and the hue pass
  int32_t curveSwitch;  // 50: do not apply the black curve
  int32_t unused0;
  int32_t unused1;
  const CmTagList* tagList;
};
static_assert(offsetof(CmColorSettings, unused1) == 52, "the 32-bit words keep their places");

// Second settings block of CmNew (thirteen signed 32-bit words).
struct CmTableSettings {
  int32_t colorType;  // 0 is taken as 3 and forces inkIndex 2
  int32_t limitMode;  // the level-weight pass runs below 2
  int32_t planeOrder;  // 0, 1, 2, 3 or 7
  int32_t blackCurveFlag;
  int32_t indexField5;
  int32_t indexField6;
  int32_t indexField9;
  int32_t unused[6];
};
static_assert(sizeof(CmTableSettings) == 52, "thirteen words");

struct CmTag {
  int32_t tag;  // 1 gamma, 256 custom curves, 512 calibration string
  const void* address;
};
struct CmTagList {
  int32_t count;
  CmTag tags[1];  // `count` entries
};
constexpr int32_t kTagGamma = 1;
constexpr int32_t kTagCustomCurves = 256;
constexpr int32_t kTagCalibration = 512;

// The lookup-table record. Outside modules read it: the fields keep their
// order; addresses and block handles are pointer-sized.
struct CmLut {
  int32_t reserved0;
  int32_t tableType;  // 1, 3 or 4 (2 is stored as 1)
  int32_t outputCount;
  int32_t keepTableGrey;
  int32_t carried4[4];  // resource offsets 64, 66, 68, 70
  int32_t levelZeroWeight;
  int32_t levelFullWeight;
  int32_t carried3[3];  // resource offsets 52, 54, 56
  int32_t gridCount0;
  int32_t gridCount1;
  int32_t gridCount2;
  int32_t gridCount3;  // 1 for three-axis tables
  uint8_t coord0[64];
  uint8_t coord1[64];
  uint8_t coord2[64];
  uint8_t spare0[64];
  uint8_t greyTable[256];
  uint8_t* table;
  HGLOBAL tableBlock;
  int32_t lutResource;
  int32_t halftoneResource;  // -1 for none
  uint8_t spare1[8];
  uint8_t* paramBlock;
  HGLOBAL paramBlockMemory;
  uint8_t spare2[8];
  HGLOBAL recordBlock;
};
static_assert(offsetof(CmLut, levelZeroWeight) == 32);
static_assert(offsetof(CmLut, gridCount0) == 52);
static_assert(offsetof(CmLut, coord0) == 68);
static_assert(offsetof(CmLut, spare0) == 260);
static_assert(offsetof(CmLut, greyTable) == 324);
static_assert(offsetof(CmLut, table) == 584, "pointer-aligned after the grey table");

// First argument of HalftoneNew (thirteen signed 32-bit words).
struct HalftoneSettings {
  int32_t version;  // must be 1
  int32_t spare0;
  int32_t pixelType;  // 0 exactly for grey input
  int32_t colorCode;  // 0 grey, 3 colour
  int32_t xResolution;
  int32_t yResolution;
  int32_t outputBits;  // 2: two-bit modes
  int32_t scaleCode;   // horizontal magnification - 1; -1: special input forms
  int32_t sameInputLine;
  int32_t maxWidth;
  int32_t option;      // with scaleCode -1: 0 or 1
  int32_t versionTag;  // 196808 with scaleCode -1
  int32_t spare1;
};
static_assert(sizeof(HalftoneSettings) == 52, "thirteen words");

struct HalftoneLutPair {
  const CmLut* primary;
  const CmLut* secondary;  // may be null
};

enum HalftoneMode : int32_t {
  HalftoneModeTwoBitReduced = 3,
  HalftoneModeTwoBit = 6,
  HalftoneModePhoto = 7,
  HalftoneModeOneBit = 8,
};

constexpr int32_t kHalftoneVersionTag = 196808;

// Status values of the colour and halftone objects.
constexpr int32_t kToneOk = 0;
constexpr int32_t kToneNoMemory = 257;
constexpr int32_t kToneFreeFailed = 260;
constexpr int32_t kToneUnsupported = 512;
constexpr int32_t kToneBadSettings = 513;
constexpr int32_t kToneNullPointer = 514;  // also: gamma out of range
constexpr int32_t kToneBadFlag = 515;
constexpr int32_t kToneBeyondWidth = 518;
constexpr int32_t kTonePhoto520 = 520;
constexpr int32_t kTonePhoto522 = 522;
constexpr int32_t kToneBadGreyArgument = 523;
constexpr int32_t kToneBadResource = 768;

// Resource number that ends a chain.
constexpr int32_t kNoMoreResources = -1;

}  // namespace kv::tone

extern "C" {

int32_t WINAPI CmNew(const kv::tone::CmColorSettings* colorSettings, const kv::tone::CmTableSettings* tableSettings,
                     int32_t unused, int32_t* firstResource, void** handle);
int32_t WINAPI CmSetResource(void* handle, const void* bytes, int32_t* nextResource);
int32_t WINAPI CmDelete(void* handle);
kv::tone::CmLut* WINAPI CmGetLut(void* handle);

int32_t WINAPI HalftoneNew(const kv::tone::HalftoneSettings* settings, const kv::tone::HalftoneLutPair* luts,
                           int32_t flag, int32_t* firstResource, void** handle);
int32_t WINAPI HalftoneSetResource(void* handle, const void* bytes, int32_t* nextResource);
// Screens lineCount lines: inLines and outLines are arrays of line addresses
// (other forms in the photo mode).
int32_t WINAPI Halftone(void* handle, const void* inLines, void* outLines, int32_t planeStride, int32_t startSlot,
                        int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine, int32_t spare,
                        int32_t lastFlag);
int32_t WINAPI HalftoneDelete(void* handle);

}  // extern "C"

// The entries' types, for a caller that binds them by ordinal.
using PFN_CmNew = decltype(&CmNew);
using PFN_CmSetResource = decltype(&CmSetResource);
using PFN_CmDelete = decltype(&CmDelete);
using PFN_CmGetLut = decltype(&CmGetLut);
using PFN_HalftoneNew = decltype(&HalftoneNew);
using PFN_HalftoneSetResource = decltype(&HalftoneSetResource);
using PFN_Halftone = decltype(&Halftone);
using PFN_HalftoneDelete = decltype(&HalftoneDelete);

// Ordinals of the entries (their decorated aliases follow at 9 to 16).
enum KvToneOrdinal : uint32_t {
  kOrdCmNew = 1,
  kOrdCmSetResource = 2,
  kOrdCmDelete = 3,
  kOrdCmGetLut = 4,
  kOrdHalftoneNew = 5,
  kOrdHalftoneSetResource = 6,
  kOrdHalftone = 7,
  kOrdHalftoneDelete = 8,
};
