// Stage constructors and helpers shared by the stages of the pipeline.
#pragma once

#include "job/enhance/enh_internal.h"

namespace kv::enh {

// Most lines a stage keeps for its consumer (the largest window is 9).
constexpr int32_t kMaxRing = 12;

// A stage constructor: builds the stage, writes it into *slot (its
// consumer's upstream field) and its operations into *ops; ringSize is the
// number of lines its consumer keeps. 0, or 7 (nothing left allocated and
// *slot null), or the code of a table it needs.
using StageCtor = int (*)(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize);

int NewNoiseStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize);
int NewSharpenStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize);
int NewSoftFocusStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize);
int NewTextureStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize);
int NewZoomCubicStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize);
int NewZoomEdgeStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize);

// A YC line of the vector forms in three planes of 16-bit values: Y, R - Y
// and B - Y (Y in 0..255, the differences in -255..255).
struct YcPlanes {
  int16_t* y;
  int16_t* c1;
  int16_t* c2;
};

// The planes of n RGB pixels, as RgbToYc gives them with the engine's
// luminance weights (see LinearLuminance).
void RgbToPlanes(const uint8_t* rgb, int32_t n, const YcPlanes& out);
// The planes of n YC triples.
void TriplesToPlanes(const int32_t* yc, int32_t n, const YcPlanes& out);
// Pixels count..n-1 of the planes repeat pixel count - 1.
void RepeatLastInPlanes(const YcPlanes& p, int32_t count, int32_t n);

// Tests: one line of the colour correction with the image's tables and
// settings, in the plain or the vector form (yc may be null for the vector
// form); false when the settings have no vector form.
bool ColourLineForTests(EnhanceImage* image, bool vector, const uint8_t* in, uint8_t* out, int32_t* yc, int32_t n);

// MapRectToSource and MapRectFromSource of a stage that needs its margins
// of context and keeps the image's size.
int MapToSourceByMargins(PipelineStage* s, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);
int MapFromSourceByMargins(PipelineStage* s, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);

}  // namespace kv::enh
