// Records of the colour-management object: the two settings blocks of
// CmNew, the caller's tag list and the lookup-table record CmLut that
// CmGetLut returns and the halftone objects read.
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

}  // namespace kv::tone
