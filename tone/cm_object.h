// The colour-management object: settings, the resource chain that loads a
// lookup table, and the CmLut record it produces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/kvtone.h"
#include "tone/cm_index.h"

namespace kv::tone {

struct CmCalibration;

struct CmObject {
  CmObject* self;  // the record's own block (the handle)
  CmColorSettings color;
  CmTableSettings table;
  int32_t step;  // 1 index, 2 table, 3..6 calibration
  CmLut* lut;
  CmCalibration* calib;
  uint8_t* diagOverride;  // N0 x outputs bytes (variants 50 and 51)
  bool overrideRead;
  int16_t matchValue;
  int16_t variant;
  int16_t defaultList3;
  int16_t blackChannel;
  int16_t pixelStride;
  int16_t channelOffset[3];
  int16_t pull[4];        // resource bytes 32..35, unsigned
  int16_t reduction[3];   // bytes 42..44, signed
  int16_t shift[4];       // bytes 36..39, signed (39 is the saturation bonus)
  int16_t indexVersion;
  uint8_t toneTable[256];  // variant 51
  bool hasToneTable;
  int32_t thousandBlock;
  int32_t lutResource;
  int32_t halftoneResource;
};

struct CmCalibration {
  CmCalibration* self;
  uint8_t* curves;  // channels x 256 bytes
  CmColorSettings color;
  CmTableSettings table;
  int32_t step;
  CmObject* object;
  int32_t channels;  // N
  int32_t measured[20];
  int32_t channelMap[20];
  int32_t curveKind;
  int32_t nominal[20];
};

int32_t CmObjectNew(const CmColorSettings* color, const CmTableSettings* table, int32_t* firstResource,
                    CmObject** out);
// One step of the chain with a resource of `length` bytes (kUnknownLength when
// the caller cannot tell).
int32_t CmObjectSetResource(CmObject* object, const uint8_t* bytes, size_t length, int32_t* next);
int32_t CmObjectDelete(CmObject* object);

// Tetrahedral interpolation of a three-axis table at (in0, in1, in2);
// writes lut.outputCount values.
void CmInterpolate(const CmLut& lut, const uint8_t* table, int in0, int in1, int in2, uint8_t* out);

// The weighted sums of the tetrahedron that (fx, fy, fz) falls in, inside
// the cell whose low node is `cell`, with the cell width W; each output is
// sum / W. `sums` holds lut.outputCount values.
void CmTetraSums(const CmLut& lut, const uint8_t* table, const int cell[3], int fx, int fy, int fz, int W,
                 int32_t* sums);

}  // namespace kv::tone
