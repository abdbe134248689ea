// Rendering on the processors of the machine: a rectangle is cut into
// strips of whole rows, and each strip is rendered by a pipeline of its
// own, the image's on the calling thread and copies of it on platform
// threads beside. A copy shares the image's settings, tables and pieces'
// pixels, all read only while it renders, and has its own stages and line
// rings. Every stage computes a line from the source lines around it, not
// from the lines it gave before, so a strip holds the same bytes whichever
// pipeline renders it and however the rectangle is cut.
#include <algorithm>
#include <atomic>

#include <windows.h>

#include "common/kvprocessors.h"
#include "job/enhance/enh_internal.h"

namespace kv::enh {

namespace {

// The fewest pixels worth a thread of their own (about a millisecond of
// the stages' work).
constexpr int32_t kMinStripPixels = 1 << 18;

std::atomic<int> g_testThreads{0};
std::atomic<int32_t> g_testStripPixels{0};

// One strip of a run: job(context, index), on a thread of its own or on
// the caller.
struct Strip {
  void (*job)(void* context, int index);
  void* context;
  int index;
  HANDLE thread;
};

DWORD WINAPI StripMain(LPVOID p) {
  auto* s = static_cast<Strip*>(p);
  s->job(s->context, s->index);
  return 0;
}

// A copy of the image with a chain of stages of its own on the image's
// tables, or null.
EnhanceImage* NewCopy(const EnhanceImage* image) {
  EnhanceImage* c = NewRecord<EnhanceImage>();
  if (!c) return nullptr;
  const HGLOBAL self = c->hSelf;
  *c = *image;
  c->hSelf = self;
  c->output = nullptr;
  c->canvas = nullptr;
  c->stats = nullptr;
  c->copies = nullptr;
  if (BuildChain(c) != kEnhOk) {
    FreeRecord(c);
    return nullptr;
  }
  return c;
}

// The tables are the image's: only the copy's chain and record go.
int FreeCopy(EnhanceImage* c) {
  int result = DestroyChain(c);
  if (FreeRecord(c) != 0) result = -1;
  return result;
}

}  // namespace

struct RenderCopies {
  HGLOBAL hSelf;
  int32_t count;
  EnhanceImage* image[kMaxStrips - 1];
};

void SetRenderThreadsForTests(int threads, int32_t stripPixels) {
  g_testThreads.store(threads);
  g_testStripPixels.store(stripPixels);
}

int StripsFor(int64_t pixels, int64_t most) {
  const int testThreads = g_testThreads.load();
  const int32_t testPixels = g_testStripPixels.load();
  const int64_t least = testPixels > 0 ? testPixels : kMinStripPixels;
  const int64_t threads = testThreads > 0 ? testThreads : KVProcessorsOffered();
  return static_cast<int>(std::max<int64_t>(1, std::min({threads, int64_t{kMaxStrips}, most, pixels / least})));
}

void RunStrips(int n, void (*job)(void* context, int index), void* context) {
  n = std::clamp(n, 1, kMaxStrips);
  Strip strip[kMaxStrips];
  for (int i = 0; i < n; ++i) strip[i] = Strip{job, context, i, nullptr};
  for (int i = 1; i < n; ++i) strip[i].thread = CreateThread(nullptr, 0, StripMain, &strip[i], 0, nullptr);
  StripMain(&strip[0]);
  for (int i = 1; i < n; ++i) {
    if (strip[i].thread) {
      WaitForSingleObject(strip[i].thread, INFINITE);
      CloseHandle(strip[i].thread);
    } else {
      StripMain(&strip[i]);  // no thread to be had: here, the same work
    }
  }
}

int DestroyRenderCopies(EnhanceImage* image) {
  RenderCopies* copies = image->copies;
  if (!copies) return 0;
  int result = 0;
  for (int32_t i = 0; i < copies->count; ++i)
    if (FreeCopy(copies->image[i]) != 0) result = -1;
  image->copies = nullptr;
  if (FreeRecord(copies) != 0) result = -1;
  return result;
}

namespace {

// A strip of a rectangle's render: its pipeline and its rows.
struct RenderStrip {
  EnhanceImage* image;
  _StrBitmapInfo info;
  uint8_t* bits;
  int32_t outX, outY;
  int result;
};

void RenderJob(void* context, int index) {
  RenderStrip& s = static_cast<RenderStrip*>(context)[index];
  s.result = RenderRect(s.image, &s.info, s.bits, s.outX, s.outY);
}

}  // namespace

int RenderRectOnThreads(EnhanceImage* image, const _StrBitmapInfo* info, uint8_t* bits, int32_t outX,
                        int32_t outY) {
  const int32_t height = info->nHeight;
  int strips = StripsFor(int64_t{std::max(info->nWidth, 1)} * height, height);
  if (strips <= 1 || !image->output) return RenderRect(image, info, bits, outX, outY);

  // The copies the render needs, made once; with fewer, fewer strips.
  if (!image->copies) {
    image->copies = NewRecord<RenderCopies>();
    if (!image->copies) return RenderRect(image, info, bits, outX, outY);
  }
  RenderCopies* copies = image->copies;
  while (copies->count < strips - 1) {
    EnhanceImage* c = NewCopy(image);
    if (!c) break;
    copies->image[copies->count++] = c;
  }
  strips = std::min(strips, copies->count + 1);
  // Each copy places the pieces the image has now.
  for (int i = 1; i < strips; ++i)
    if (CanvasCopyPieces(copies->image[i - 1], image) != kEnhOk) {
      strips = i;
      break;
    }
  if (strips <= 1) return RenderRect(image, info, bits, outX, outY);

  const bool bottomUp = (info->nFormat & kPhotoBottomUp) != 0;
  RenderStrip strip[kMaxStrips];
  for (int i = 0; i < strips; ++i) {
    const int32_t top = static_cast<int32_t>(int64_t{height} * i / strips);
    const int32_t rows = static_cast<int32_t>(int64_t{height} * (i + 1) / strips) - top;
    RenderStrip& s = strip[i];
    s.image = i == 0 ? image : copies->image[i - 1];
    s.info = *info;
    s.info.nHeight = rows;
    // Bottom-up rows: the strip's last row lies first in memory.
    const int64_t firstRow = bottomUp ? height - top - rows : top;
    s.bits = bits + firstRow * info->nBytesPerRow;
    s.outX = outX;
    s.outY = static_cast<int32_t>(std::clamp<int64_t>(int64_t{outY} + top, INT32_MIN, INT32_MAX));
    s.result = kEnhOk;
  }
  RunStrips(strips, RenderJob, strip);
  for (int i = 0; i < strips; ++i)
    if (strip[i].result != kEnhOk) return strip[i].result;
  return kEnhOk;
}

}  // namespace kv::enh
