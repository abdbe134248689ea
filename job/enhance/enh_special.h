// The record of the sharpening, soft-focus and grain-texture stages.
#pragma once

#include "common/photo/photo_filters.h"
#include "job/enhance/enh_stages.h"

namespace kv::enh {

using ::TextureParam;
using kv::photo::SoftFocusParam;

// A stage with a window of upstream lines around its current row.
struct WindowStage : PipelineStage {
  enum { kSharpen = 0, kSoftFocus = 1, kTexture = 2 };
  int32_t which;
  int32_t rows;     // window rows
  int32_t wantYc;   // the window holds YC lines (sharpening) or RGB lines
  uint8_t* win[9];
  int32_t* winYc[9];
  HGLOBAL hOut;
  uint8_t* out;     // 3 x width + 22 bytes
  HGLOBAL hWork;
  int32_t* work;    // column sums of the sharpening blur
  int32_t W, H;
  int32_t e, f, h, m;  // the upstream region
  int32_t y0;
  int32_t rowsAbove;
  int32_t realCount;   // pixels of the upstream region
  int32_t count;       // with the repeated ones at the right edge
  int32_t extra;       // pixels repeated after the last one at the right edge
  int32_t atRight;
  int32_t delivered;   // lines since SetRegion
  SoftFocusParam soft;
  TextureParam texture;
  // The sharpening's vector form: the window as planar lines of its own,
  // converted from the upstream's RGB where its YC lines follow from them
  // (fromRgb), from its YC lines otherwise.
  int32_t planar;
  int32_t fromRgb;
  HGLOBAL hPlanes;
  YcPlanes ring[6];
  YcPlanes pwin[5];
  int32_t fetched;
};

// One line of the sharpening: n YC triples in each of five rows, the
// luminance raised against its blur where its gradient passes the
// threshold; colSum holds n values.
void SharpenLine(const int32_t* const* win, uint8_t* out, int32_t n, int32_t gain, int32_t threshold,
                 int32_t* colSum);

// SharpenLine from five planar lines (vector form, the same results);
// colSum holds n + 16 values.
void SharpenLinePlanar(const YcPlanes* win, uint8_t* out, int32_t n, int32_t gain, int32_t threshold,
                       int16_t* colSum);

}  // namespace kv::enh
