// Records of the sharpening, soft-focus and grain-texture stages and the
// photo-library routines they use.
#pragma once

#include "job/enhance/enh_stages.h"

namespace kv::enh {

// Soft-focus weights and the column sums of one line, per channel.
struct SoftFocusParam {
  uint16_t w[9];
  uint32_t normaliser;  // (w0 + ... + w8)^2
  uint32_t* sum[3];
  HGLOBAL hSum[3];
};

using ::TextureParam;

// The contrast curve: a straight line of slope 1024 / (1024 - c') through
// about (pivot, pivot), for contrasts 0 to 80 per cent.
int Pc4_MakeContrastTable(int32_t contrast, int32_t offset, double pivot, uint8_t* curve);
// 1 when a work array cannot be had.
int photo_special_filter_SoftFocus_Entry(SoftFocusParam* sf, int32_t divisor, int32_t width);
int photo_special_filter_SoftFocus_Exit(SoftFocusParam* sf);
// 1 for a map kind other than 0 or 1.
int photo_special_filter_texture_Entry(TextureParam* t, int32_t width);

// One output line of the soft focus from the nine window lines around it
// (RGB triples, `count` pixels): the blurred pixel where it is brighter.
void SoftFocusLine(const uint8_t* const* win, uint8_t* out, int32_t count, const SoftFocusParam& sf);
// One line of the grain texture: `n` pixels from column x0 of row y.
void TextureLine(const uint8_t* in, uint8_t* out, int32_t x0, int32_t y, int32_t n, const TextureParam& t);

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
};

}  // namespace kv::enh
