// Stages that are not part of the engine yet: images that would need them
// are refused.
#include "job/enhance/enh_stages.h"

namespace kv::enh {

namespace {
int NotYet(EnhanceImage*, PipelineStage** slot, StageOps*, int32_t) {
  *slot = nullptr;
  return kEnhBadParameter;
}
}  // namespace

int NewNoiseStage(EnhanceImage* i, PipelineStage** s, StageOps* o, int32_t n) { return NotYet(i, s, o, n); }
int NewSharpenStage(EnhanceImage* i, PipelineStage** s, StageOps* o, int32_t n) { return NotYet(i, s, o, n); }
int NewSoftFocusStage(EnhanceImage* i, PipelineStage** s, StageOps* o, int32_t n) { return NotYet(i, s, o, n); }
int NewTextureStage(EnhanceImage* i, PipelineStage** s, StageOps* o, int32_t n) { return NotYet(i, s, o, n); }
int NewZoomCubicStage(EnhanceImage* i, PipelineStage** s, StageOps* o, int32_t n) { return NotYet(i, s, o, n); }
int NewZoomEdgeStage(EnhanceImage* i, PipelineStage** s, StageOps* o, int32_t n) { return NotYet(i, s, o, n); }

}  // namespace kv::enh
