// Adjustments of a loaded three-axis table: the hue pass, the user's colour
// settings (through a colour-adjustment object) and the level weights.
#pragma once

#include <cstdint>

#include "contracts/kvtone.h"

namespace kv::tone {

struct CmObject;

// The colour-adjustment object: three 256-entry curves and a saturation.
struct CmAdjust {
  CmAdjust* self;
  int32_t settingsKind;
  int32_t saturation;
  int32_t sharpening;
  int32_t curve[3][256];
  int32_t offset[3];
  int32_t stride;
  int32_t layout;
};

// Validates the settings (513; gamma from tag 1: 514) and builds the curves.
int32_t CmAdjustNew(const CmColorSettings& settings, int32_t sharpening, int32_t layout, CmAdjust** out);
// Maps `count` pixels in place.
void CmAdjustApply(const CmAdjust& adjust, uint32_t count, uint8_t* pixels);
void CmAdjustDelete(CmAdjust* adjust);

// About 255 (x / 255)^(gamma / 100).
int32_t GammaLevel(int32_t x, int32_t gamma);

int32_t CmHuePass(CmObject& object);
int32_t CmColourAdjustPass(CmObject& object);
int32_t CmLevelWeightPass(CmObject& object);

}  // namespace kv::tone
