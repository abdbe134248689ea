// Tone curves and the soft-focus and grain-texture line filters of the photo
// library, shared by the image-enhancement engine of the job control and by
// the photo preview of the printer interface.
#pragma once

#include <cstdint>

#include "common/photo/photo_lib.h"

namespace kv::photo {

// The gamma curve of exponent a / 2048 (a > 0) through the integer
// logarithm: table[x] is about 255 (x / 255)^(a / 2048). The colour tables'
// gamma adjustment in kvtone uses it too.
void MakeGammaTable(int32_t a, uint8_t* table);
// The natural cubic spline through n knots (n at most 8): y is scaled in
// place, m receives the second derivatives.
void MakeSpline(const int32_t* x, int64_t* y, int64_t* m, int n);
int64_t InterpolateSpline(const int32_t* x, const int64_t* y, const int64_t* m, int n, int32_t a);
// The values of the natural spline through the knots at 0..255.
void SplineTable(const int32_t* x, const int32_t* y, int n, int32_t* out);

// The contrast curve: a straight line of slope 1024 / (1024 - c') through
// about (pivot, pivot), for contrasts 0 to 80 per cent.
int Pc4_MakeContrastTable(int32_t contrast, int32_t offset, double pivot, uint8_t* curve);

// Soft-focus weights and the column sums of one line, per channel.
struct SoftFocusParam {
  uint16_t w[9];
  uint32_t normaliser;  // (w0 + ... + w8)^2
  uint32_t* sum[3];
  HGLOBAL hSum[3];
};

// 1 when a work array cannot be had.
int photo_special_filter_SoftFocus_Entry(SoftFocusParam* sf, int32_t divisor, int32_t width);
int photo_special_filter_SoftFocus_Exit(SoftFocusParam* sf);
// 1 for a map kind other than 0 or 1.
int photo_special_filter_texture_Entry(TextureParam* t, int32_t width);

// One output line of the soft focus from the nine window lines around it
// (RGB triples, `count` pixels): the blurred pixel where it is brighter.
// The vector form where the processor has it (the same results).
void SoftFocusLine(const uint8_t* const* win, uint8_t* out, int32_t count, const SoftFocusParam& sf);
// The plain form.
void SoftFocusLinePlain(const uint8_t* const* win, uint8_t* out, int32_t count, const SoftFocusParam& sf);
// One line of the grain texture: `n` pixels from column x0 of row y.
void TextureLine(const uint8_t* in, uint8_t* out, int32_t x0, int32_t y, int32_t n, const TextureParam& t);
// Its plain form (TextureLine takes the vector form where the processor has
// it, with the same results).
void TextureLinePlain(const uint8_t* in, uint8_t* out, int32_t x0, int32_t y, int32_t n, const TextureParam& t);

}  // namespace kv::photo
