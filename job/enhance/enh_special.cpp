// The special stages at the image's own size: sharpening, soft focus and
// grain texture. Each holds a window of upstream lines around the current
// row and writes one output line of RGB triples.
#include <algorithm>
#include <cstring>

#include "job/enhance/enh_simd.h"
#include "job/enhance/enh_special.h"

namespace kv::enh {

using namespace kv::photo;

// The weights 1, 4, 8, 4, 1 run down the five lines into colSum, then across the columns, so they
// total 18 * 18 = 324. All n sums must exist before the second loop, since a blur reads two
// columns on either side. The two pixels at each end keep their luminance and are only converted.
void SharpenLine(const int32_t* const* win, uint8_t* out, int32_t n, int32_t gain, int32_t threshold,
                 int32_t* colSum) {
  const int32_t* r0 = win[0];
  const int32_t* r1 = win[1];
  const int32_t* r2 = win[2];
  const int32_t* r3 = win[3];
  const int32_t* r4 = win[4];
  for (int32_t x = 0; x < n; ++x) {
    const int32_t k = 3 * x;
    colSum[x] = r0[k] + 4 * r1[k] + 8 * r2[k] + 4 * r3[k] + r4[k];
  }
  // The gradient passes the threshold when its square root does.
  const int64_t limit = static_cast<int64_t>(threshold + 1) * (threshold + 1);
  for (int32_t x = 0; x < n; ++x) {
    const int32_t* p = r2 + 3 * x;
    int32_t y = p[0];
    if (x >= 2 && x < n - 2) {
      int32_t dx = y - p[3], dy = y - r3[3 * x];
      // The whole part of the gradient has to exceed the threshold: with threshold 9 the limit is
      // 100, so dx = 6 and dy = 8 just pass. The products are 64-bit so that large differences
      // can't overflow.
      if (static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy >= limit) {
        const int32_t* s = colSum + x;
        int32_t blur = (s[-2] + 4 * s[-1] + 8 * s[0] + 4 * s[1] + s[2]) / 324;
        // The gain counts in 256ths: y = 120 over a blur of 100 with gain 128 gives 120 + (20 *
        // 128 >> 8) = 130.
        y = Clamp(y + (((y - blur) * gain) >> 8), 0, 255);
      }
    }
    const int32_t c1 = p[1], c2 = p[2];
    out[0] = Byte(y + c1);
    out[1] = Byte(y - ((32 * c1 + 12 * c2) >> 6));
    out[2] = Byte(y + c2);
    out += 3;
  }
}

namespace {

// Writes `extra` copies of the last of `count` pixels after it.
template <class T>
void RepeatLast(T* line, int32_t count, int32_t extra) {
  // Needs count >= 1 and room in the line for `extra` more triples.
  T* last = line + 3 * (count - 1);
  for (int32_t i = 1; i <= extra; ++i) std::memcpy(last + 3 * i, last, 3 * sizeof(T));
}

// Unlike the plain path, this copies each line into planes of its own, so the right-hand padding
// goes there and not into the upstream's line.
void FetchPlanar(WindowStage* w, int idx, bool first) {
  uint8_t* rgb = nullptr;
  int32_t* yc = nullptr;
  uint8_t** wantRgb = w->fromRgb ? &rgb : nullptr;
  int32_t** wantYc = w->fromRgb ? nullptr : &yc;
  if (first)
    w->up.FirstLine(w->upstream, wantRgb, wantYc);
  else
    w->up.NextLine(w->upstream, wantRgb, wantYc);
  // The window holds at most the last five lines fetched.
  const YcPlanes& p = w->ring[w->fetched++ % 6];
  if (w->fromRgb)
    RgbToPlanes(rgb, w->realCount, p);
  else
    TriplesToPlanes(yc, w->realCount, p);
  // Away from the right edge count equals realCount, so there is nothing to pad.
  RepeatLastInPlanes(p, w->realCount, w->count);
  w->pwin[idx] = p;
}

// Outside the planar form the window keeps pointers into the upstream's lines, not copies. A line
// must therefore stay unchanged upstream for as many fetches as the window has rows. Only one of
// win and winYc gets a line; the other entry is null.
void Fetch(WindowStage* w, int idx, bool first) {
  if (w->planar) {
    FetchPlanar(w, idx, first);
    return;
  }
  uint8_t* rgb = nullptr;
  int32_t* yc = nullptr;
  if (first)
    w->up.FirstLine(w->upstream, w->wantYc ? nullptr : &rgb, w->wantYc ? &yc : nullptr);
  else
    w->up.NextLine(w->upstream, w->wantYc ? nullptr : &rgb, w->wantYc ? &yc : nullptr);
  // Only the image's own right edge is padded. Elsewhere the region was widened by marginR and
  // real neighbours are there.
  if (w->atRight && w->extra) {
    if (w->wantYc)
      RepeatLast(yc, w->realCount, w->extra);
    else
      RepeatLast(rgb, w->realCount, w->extra);
  }
  w->win[idx] = rgb;
  w->winYc[idx] = yc;
}

void RunRoutine(WindowStage* w) {
  switch (w->which) {
    case WindowStage::kSharpen:
      if (w->planar)
        SharpenLinePlanar(w->pwin, w->out, w->count, w->image->e.nSharpGain, w->image->e.nEdgeThreshold,
                          reinterpret_cast<int16_t*>(w->work));
      else
        SharpenLine(w->winYc, w->out, w->count, w->image->e.nSharpGain, w->image->e.nEdgeThreshold, w->work);
      break;
    case WindowStage::kSoftFocus:
      // Takes realCount, not count, although the lines carry `extra` repeated pixels at the right
      // edge.
      SoftFocusLine(w->win, w->out, w->realCount, w->soft);
      break;
    default: {
      // Row and column are image coordinates, so they don't depend on where the region starts.
      int32_t row = std::min(w->y0 + w->delivered, w->H - 1);
      TextureLine(w->win[0], w->out, w->e, row, w->count, w->texture);
      break;
    }
  }
}

// Bounds are inclusive. The region grows by the margins and is cut at the image's edges; xOffset
// remembers the bytes to skip on output. With margin 2 in a wide image, x0 = 10 and x1 = 19 give e
// = 8, h = 21, realCount = 14 and xOffset = 6.
int WindowSetRegion(PipelineStage* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  auto* w = static_cast<WindowStage*>(s);
  w->e = std::max(x0 - w->marginL, 0);
  w->f = std::max(y0 - w->marginT, 0);
  w->h = std::min(x1 + w->marginR, w->W - 1);
  w->m = std::min(y1 + w->marginB, w->H - 1);
  w->y0 = y0;
  w->rowsAbove = y0 - w->f;
  w->xOffset = 3 * (x0 - w->e);
  w->realCount = w->h - w->e + 1;
  w->atRight = w->h == w->W - 1;
  w->count = w->realCount + (w->atRight ? w->extra : 0);
  w->lineLength = w->count;
  w->rx0 = w->e, w->ry0 = w->f, w->rx1 = w->h, w->ry1 = w->m;
  w->delivered = 0;
  w->fetched = 0;
  // The upstream is built after this stage: ask it here.
  w->fromRgb = w->upstream->ycOfRgb;
  return w->up.SetRegion(w->upstream, w->e, w->f, w->h, w->m);
}

// Above the image the first line stands in for the missing ones. With margin 2 and y0 = 0 the
// window becomes rows 0, 0, 0, 1, 2; with y0 = 1 it is 0, 0, 1, 2, 3, so the middle entry is
// always row y0.
int WindowFirstLine(PipelineStage* s, uint8_t** rgb, int32_t** yc) {
  auto* w = static_cast<WindowStage*>(s);
  Fetch(w, 0, true);
  const int32_t copies = std::max(w->marginT - w->rowsAbove, 0);
  int idx = 1;
  for (; idx <= copies && idx < w->rows; ++idx) {
    w->win[idx] = w->win[0];
    w->winYc[idx] = w->winYc[0];
    if (w->planar) w->pwin[idx] = w->pwin[0];
  }
  // Nothing is repeated here for the bottom: near the last row these calls go on past m, and the
  // upstream has to keep answering them.
  for (; idx < w->rows; ++idx) Fetch(w, idx, false);
  w->delivered = 0;
  RunRoutine(w);
  // The result points into the stage's single output buffer, which the next line overwrites.
  if (rgb) *rgb = w->out + w->xOffset;
  if (yc) *yc = nullptr;
  return 0;
}

int WindowNextLine(PipelineStage* s, uint8_t** rgb, int32_t** yc) {
  auto* w = static_cast<WindowStage*>(s);
  for (int i = 0; i + 1 < w->rows; ++i) {
    w->win[i] = w->win[i + 1];
    w->winYc[i] = w->winYc[i + 1];
    if (w->planar) w->pwin[i] = w->pwin[i + 1];
  }
  Fetch(w, w->rows - 1, false);
  // Must come before RunRoutine, which derives the texture row from it.
  ++w->delivered;
  RunRoutine(w);
  if (rgb) *rgb = w->out + w->xOffset;
  if (yc) *yc = nullptr;
  return 0;
}

// Also clears up a half-built stage for NewWindowStage, when there is no upstream yet. Every
// release is tried even after one fails, and the record goes last because the others read their
// handles from it.
int WindowDestroy(PipelineStage* s) {
  auto* w = static_cast<WindowStage*>(s);
  int result = 0;
  if (w->which == WindowStage::kSoftFocus && photo_special_filter_SoftFocus_Exit(&w->soft) != 0) result = -1;
  if (w->which == WindowStage::kTexture) ::photo_special_filter_texture_Exit(&w->texture);
  if (w->upstream) {
    int r = w->up.Destroy(w->upstream);
    if (result == 0) result = r;
  }
  if (FreeBlock(w->hOut) != 0) result = -1;
  if (FreeBlock(w->hWork) != 0) result = -1;
  if (FreeBlock(w->hPlanes) != 0) result = -1;
  if (FreeRecord(w) != 0) result = -1;
  return result;
}

// The slot stays null unless everything succeeds. Until the output block exists only the record
// needs freeing; later failures are gathered in r and go through WindowDestroy.
int NewWindowStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize, int which) {
  *slot = nullptr;
  WindowStage* w = NewRecord<WindowStage>();
  if (!w) return kEnhNoMemory;
  w->image = image;
  w->ringSize = ringSize;
  w->which = which;
  w->W = image->src.nWidth;
  w->H = image->src.nHeight;
  int32_t margin = which == WindowStage::kSharpen ? 2 : which == WindowStage::kSoftFocus ? 4 : 0;
  w->marginL = w->marginT = w->marginR = w->marginB = margin;
  w->rows = 2 * margin + 1;
  w->extra = which == WindowStage::kSoftFocus ? 4 : 2;
  w->wantYc = which == WindowStage::kSharpen;
  Block out;
  // A padded line has at most W + 4 pixels, 12 bytes more than 3 * W.
  if (!AllocBlock(static_cast<size_t>(3) * w->W + 22, true, &out)) {
    FreeRecord(w);
    return kEnhNoMemory;
  }
  w->hOut = out.h;
  w->out = static_cast<uint8_t*>(out.p);
  int r = kEnhOk;
  if (which == WindowStage::kSharpen) {
    Block work;
    // Holds the column sums, at most W + 2 of them; the planar form uses the same block as 16-bit
    // values.
    if (!AllocBlock(sizeof(int32_t) * (static_cast<size_t>(w->W) + 8), false, &work)) r = kEnhNoMemory;
    w->hWork = work.h;
    w->work = static_cast<int32_t*>(work.p);
    // The planar window needs the engine's own luminance weights.
    w->planar = r == kEnhOk && VectorsEnabled() && LinearLuminance(image->session);
    if (w->planar) {
      const size_t words = static_cast<size_t>(w->W) + 32;
      Block planes;
      if (!AllocBlock(words * sizeof(int16_t) * 3 * 6, false, &planes)) r = kEnhNoMemory;
      w->hPlanes = planes.h;
      auto* base = static_cast<int16_t*>(planes.p);
      // Six slots of three planes each: with W = 100 a plane has 132 words and slot 1 starts at
      // word 396. A failed allocation leaves base null and skips the loop.
      for (int i = 0; base && i < 6; ++i, base += 3 * words) w->ring[i] = YcPlanes{base, base + words, base + 2 * words};
    }
  } else if (which == WindowStage::kSoftFocus) {
    int32_t d = image->strength == 0 ? 1 : image->strength == 5 ? 3 : 10;
    if (photo_special_filter_SoftFocus_Entry(&w->soft, d, w->W) != 0) r = kEnhNoMemory;
  } else {
    const EnhanceSession* s = image->session;
    // The small map of the candidate factor (ids 3, 2, 1), or the large one
    // (id 4). An image with settings of its own may ask for a map its
    // session did not load (the session's kind decides the maps): that map
    // is missing.
    int32_t id = 4, side = 256;
    if (image->kind == 2) {
      w->texture.kind = 1;
      // Candidates outside 1 to 3 are clamped first, so 0 picks id 3 just as 1 does.
      id = 4 - std::clamp(image->candidate, 1, 3);
      side = 128;
    } else {
      w->texture.kind = 0;
    }
    w->texture.contrast = image->strength == 0 ? 20 : image->strength == 5 ? 40 : 60;
    w->texture.pivot = 187;
    w->texture.neutral = 220;
    const uint8_t* map = nullptr;
    // A map counts only if side * side bytes follow the offset, 16384 for the small one. The last
    // match wins. The stage borrows the session's memory, so the session must outlive it.
    for (int i = 0; i < s->mapCount; ++i)
      if (s->mapId[i] == id && s->pMap[i] && s->mapSize[i] >= static_cast<uint32_t>(kTextureOffset + side * side))
        map = s->pMap[i];
    if (!map) {
      r = kEnhNoTexture;
    } else {
      w->texture.map = map + kTextureOffset;
      if (photo_special_filter_texture_Entry(&w->texture, w->W) != 0) r = kEnhBadParameter;
    }
  }
  if (r != kEnhOk) {
    WindowDestroy(w);
    return r;
  }
  *slot = w;
  *ops = StageOps{WindowSetRegion, WindowFirstLine, WindowNextLine, WindowDestroy, MapToSourceByMargins,
                  MapFromSourceByMargins};
  return kEnhOk;
}

}  // namespace

int NewSharpenStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize) {
  return NewWindowStage(image, slot, ops, ringSize, WindowStage::kSharpen);
}
int NewSoftFocusStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize) {
  return NewWindowStage(image, slot, ops, ringSize, WindowStage::kSoftFocus);
}
// Can also fail with kEnhNoTexture, when the session holds no map of the wanted id and size.
int NewTextureStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize) {
  return NewWindowStage(image, slot, ops, ringSize, WindowStage::kTexture);
}

}  // namespace kv::enh
