// The pull pipeline: source canvas, output, and the
// building of the chain.
#include <algorithm>
#include <cstring>

#include "job/enhance/enh_simd.h"
#include "job/enhance/enh_stages.h"

namespace kv::enh {

using namespace kv::photo;

// ---------------------------------------------------------------------------
// Source canvas.

namespace {

// Renders a rectangle of an image by pulling rows one at a time through a chain of stages.
// BuildChain links the chain from the output end to the source canvas; RenderRect sets a region on
// the top stage, then asks it for a first line and the following ones. The canvas composes source
// rows from the pieces placed on it and hands out pointers into a small ring of line buffers. The
// chain has to exist before pieces are added. Pieces refer to the caller's pixels without copying
// them, so that memory must stay valid until they are released or the chain is destroyed.
struct PieceNode {
  int32_t inUse, outside, finished, started;
  int32_t x, y, width, height;  // clipped to the image
  int32_t bytesPerRow;
  int32_t bottomUp;
  int32_t skip;    // columns skipped at the region's left edge
  int32_t inside;  // pixels inside the region
  const uint8_t* pixels;  // first visible pixel
  // Links the pieces that touch the current region, while next links either the pieces in use or
  // the free nodes.
  PieceNode* nextActive;
  PieceNode* next;
};

constexpr int kNodesPerBlock = 256;

struct NodeDirectory {
  HGLOBAL hSelf;
  HGLOBAL hBlock[256];
  PieceNode* block[256];
  int32_t count;
  NodeDirectory* next;
};

struct CanvasLine {
  int32_t row;
  // Set once yc holds this row, so the conversion runs at most once per row and not at all when no
  // stage asks for it.
  int32_t ycDone;
  uint8_t* rgb;  // indexed by absolute x
  int32_t* yc;
};

}  // namespace

struct SourceCanvas : PipelineStage {
  int32_t width, height, bpp, format;
  int32_t offR, offG, offB;
  int32_t x0, y0, x1, y1, row;
  NodeDirectory* dirs;
  // Pieces in the order they were added. ProduceRow paints in this order, so where two overlap the
  // later one wins.
  PieceNode* used;
  PieceNode* usedTail;
  PieceNode* free;
  int32_t count;
  PieceNode* active;
  HGLOBAL hRgb, hYc;
  int32_t nLines;
  CanvasLine lines[kMaxRing];
  int32_t current;
};

namespace {

template <int R, int G, int B, int N>
void CopyPixels(const uint8_t* src, uint8_t* dst, int32_t n) {
  if (R == 0 && G == 1 && B == 2 && N == 3) {
    std::memcpy(dst, src, static_cast<size_t>(n) * 3);
    return;
  }
  if (R == 2 && G == 1 && B == 0 && N == 3) {
    SwapRedBlue(src, dst, n);
    return;
  }
  for (int32_t i = 0; i < n; ++i, src += N, dst += 3) {
    dst[0] = src[R];
    dst[1] = src[G];
    dst[2] = src[B];
  }
}

void CopyRow(int32_t format, const uint8_t* src, uint8_t* dst, int32_t n) {
  switch (format) {
    case kPhotoFormatRGB: CopyPixels<0, 1, 2, 3>(src, dst, n); break;
    case kPhotoFormatXRGB: CopyPixels<1, 2, 3, 4>(src, dst, n); break;
    case kPhotoFormatBGRX: CopyPixels<2, 1, 0, 4>(src, dst, n); break;
    default: CopyPixels<2, 1, 0, 3>(src, dst, n); break;
  }
}

// Composes source row c->row in the next ring slot. The slot advances before writing, so earlier
// lines stay intact until the ring comes round: with 6 lines, the current row and the 5 before it
// can be read.
CanvasLine* ProduceRow(SourceCanvas* c) {
  c->current = (c->current + 1) % c->nLines;
  CanvasLine* line = &c->lines[c->current];
  line->row = c->row;
  line->ycDone = 0;
  const int32_t x0 = c->x0, x1 = c->x1, row = c->row;
  // White remains wherever no piece covers the row. The span is the region's width plus the two
  // padding pixels written at the end.
  std::memset(line->rgb + 3 * x0, 255, static_cast<size_t>(x1 - x0 + 3) * 3);
  for (PieceNode* n = c->active; n; n = n->nextActive) {
    if (n->outside || n->finished) continue;
    if (row < n->y || row > n->y + n->height - 1) {
      // Rows only go down within a region, so a piece that has started and no longer covers the
      // row is done with.
      if (n->started) n->finished = 1;
      continue;
    }
    // A bottom-up piece has its lowest row first in memory: with y = 10 and height = 4, image row
    // 10 is memory row 3.
    int64_t memRow = n->bottomUp ? (n->y + n->height - 1 - row) : (row - n->y);
    const uint8_t* src = n->pixels + memRow * n->bytesPerRow + static_cast<int64_t>(n->skip) * c->bpp;
    CopyRow(c->format, src, line->rgb + 3 * (n->x + n->skip), n->inside);
    n->started = 1;
  }
  // Repeats the pixel at x1 twice, so a stage can read two columns past the region's right edge
  // without a bounds test.
  uint8_t* last = line->rgb + 3 * x1;
  std::memcpy(last + 3, last, 3);
  std::memcpy(last + 6, last, 3);
  return line;
}

void Deliver(SourceCanvas* c, CanvasLine* line, uint8_t** rgb, int32_t** yc) {
  if (rgb) *rgb = line->rgb + 3 * c->x0;
  if (yc) {
    if (!line->ycDone) {
      RgbToYc(c->image->session, line->rgb + 3 * c->x0, line->yc + 3 * c->x0, c->x1 - c->x0 + 3);
      line->ycDone = 1;
    }
    *yc = line->yc + 3 * c->x0;
  }
}

// Clamps the region to the image and rebuilds the list of pieces that touch it. x1 and y1 are
// clamped from x0 and y0 upward, so the region holds at least one pixel even for a rectangle
// outside the image.
int CanvasSetRegion(PipelineStage* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  auto* c = static_cast<SourceCanvas*>(s);
  c->x0 = Clamp(x0, 0, c->width - 1);
  c->y0 = Clamp(y0, 0, c->height - 1);
  c->x1 = Clamp(x1, c->x0, c->width - 1);
  c->y1 = Clamp(y1, c->y0, c->height - 1);
  c->row = c->y0;
  c->active = nullptr;
  PieceNode* tail = nullptr;
  for (PieceNode* n = c->used; n; n = n->next) {
    n->outside = n->finished = n->started = 0;
    n->nextActive = nullptr;
    if (n->x > c->x1 || n->x + n->width - 1 < c->x0 || n->y > c->y1 || n->y + n->height - 1 < c->y0) {
      n->outside = 1;
      continue;
    }
    // A piece on columns 10 to 29 against a region of 15 to 24 gives skip = 5, right = 24 and
    // inside = 24 - 15 + 1 = 10.
    n->skip = n->x < c->x0 ? c->x0 - n->x : 0;
    int32_t right = std::min(n->x + n->width - 1, c->x1);
    n->inside = right - (n->x + n->skip) + 1;
    if (tail)
      tail->nextActive = n;
    else
      c->active = n;
    tail = n;
  }
  return 0;
}

int CanvasFirstLine(PipelineStage* s, uint8_t** rgb, int32_t** yc) {
  auto* c = static_cast<SourceCanvas*>(s);
  c->row = c->y0;
  Deliver(c, ProduceRow(c), rgb, yc);
  return 0;
}

int CanvasNextLine(PipelineStage* s, uint8_t** rgb, int32_t** yc) {
  auto* c = static_cast<SourceCanvas*>(s);
  // At the last row the current line is handed out again, so a stage that needs rows below the
  // region gets the bottom one repeated.
  if (c->row < c->y1) {
    ++c->row;
    Deliver(c, ProduceRow(c), rgb, yc);
  } else {
    Deliver(c, &c->lines[c->current], rgb, yc);
  }
  return 0;
}

// Carries on after a failure so that the rest is still freed, and reports -1 at the end. The nodes
// live inside the blocks, so the piece lists need no walk.
int CanvasDestroy(PipelineStage* s) {
  auto* c = static_cast<SourceCanvas*>(s);
  int result = 0;
  for (NodeDirectory* d = c->dirs; d;) {
    NodeDirectory* next = d->next;
    for (int i = 0; i < d->count; ++i)
      if (FreeBlock(d->hBlock[i]) != 0) result = -1;
    if (FreeRecord(d) != 0) result = -1;
    d = next;
  }
  if (FreeBlock(c->hRgb) != 0) result = -1;
  if (FreeBlock(c->hYc) != 0) result = -1;
  if (FreeRecord(c) != 0) result = -1;
  return result;
}

int MapRectNothing(PipelineStage*, int32_t*, int32_t*, int32_t*, int32_t*) { return 0; }

// Another block of 256 free nodes.
bool GrowNodes(SourceCanvas* c) {
  NodeDirectory* dir = c->dirs;
  while (dir && dir->next) dir = dir->next;
  bool newDir = false;
  if (!dir || dir->count == 256) {
    NodeDirectory* d = NewRecord<NodeDirectory>();
    if (!d) return false;
    if (dir)
      dir->next = d;
    else
      c->dirs = d;
    dir = d;
    newDir = true;
  }
  Block b;
  if (!AllocBlock(sizeof(PieceNode) * kNodesPerBlock, true, &b)) {
    // Unlinks the directory made for this block, so a failed call leaves the canvas as it was.
    if (newDir) {
      NodeDirectory** link = &c->dirs;
      while (*link != dir) link = &(*link)->next;
      *link = nullptr;
      FreeRecord(dir);
    }
    return false;
  }
  auto* nodes = static_cast<PieceNode*>(b.p);
  dir->hBlock[dir->count] = b.h;
  dir->block[dir->count] = nodes;
  ++dir->count;
  for (int i = kNodesPerBlock - 1; i >= 0; --i) {
    nodes[i].next = c->free;
    c->free = &nodes[i];
  }
  return true;
}

// Places a piece: a free node (there is one) takes its geometry and joins
// the pieces in use.
void Append(SourceCanvas* c, const PieceNode& piece) {
  PieceNode* n = c->free;
  // Read before the copy below, which overwrites next.
  c->free = n->next;
  *n = piece;
  n->inUse = 1;
  n->next = nullptr;
  if (c->usedTail)
    c->usedTail->next = n;
  else
    c->used = n;
  c->usedTail = n;
  ++c->count;
  c->active = nullptr;  // the next region rebuilds it
}

}  // namespace

int NewCanvasStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize) {
  *slot = nullptr;
  SourceCanvas* c = NewRecord<SourceCanvas>();
  if (!c) return kEnhNoMemory;
  c->image = image;
  c->ringSize = ringSize;
  c->ycOfRgb = 1;
  c->width = image->src.nWidth;
  c->height = image->src.nHeight;
  c->format = image->src.nFormat & 0xFFFF;
  ChannelOffsets(c->format, &c->offR, &c->offG, &c->offB, &c->bpp);
  c->nLines = std::clamp(ringSize + 1, 2, kMaxRing);
  // The 90 spare bytes hold 30 pixels, which leaves room for the two that ProduceRow writes beyond
  // x1 when x1 is the last column.
  const size_t rgbBytes = static_cast<size_t>(3) * c->width + 90;
  Block rgb, yc;
  if (!AllocLines(rgbBytes, c->nLines, &rgb, &yc)) {
    FreeRecord(c);
    return kEnhNoMemory;
  }
  c->hRgb = rgb.h;
  c->hYc = yc.h;
  for (int i = 0; i < c->nLines; ++i) {
    c->lines[i].rgb = static_cast<uint8_t*>(rgb.p) + rgbBytes * i;
    // yc has one int32_t for each rgb byte, so the same number serves as the element step;
    // AllocLines reserves four times the bytes.
    c->lines[i].yc = static_cast<int32_t*>(yc.p) + rgbBytes * i;
  }
  c->current = c->nLines - 1;
  image->canvas = c;
  *slot = c;
  *ops = StageOps{CanvasSetRegion, CanvasFirstLine, CanvasNextLine, CanvasDestroy, MapRectNothing, MapRectNothing};
  return kEnhOk;
}

// Clips a piece to the image and records where its visible part begins in the caller's memory. A
// piece wholly outside is accepted without being placed. The sums are 64-bit because a position
// plus a size could overflow 32 bits.
int CanvasAddPiece(EnhanceImage* image, int32_t x, int32_t y, const _StrBitmapInfo* info,
                   const uint8_t* bits) {
  SourceCanvas* c = image->canvas;
  if (!c) return kEnhAnalysisPending;
  if (!c->free && !GrowNodes(c)) return kEnhNoMemory;
  const int64_t W = c->width, H = c->height;
  const int64_t px = x, py = y, pw = info->nWidth, ph = info->nHeight;
  if (px > W - 1 || py > H - 1 || px + pw - 1 < 0 || py + ph - 1 < 0) return kEnhOk;
  const int64_t cx = std::max<int64_t>(px, 0), cy = std::max<int64_t>(py, 0);
  // With W = 100, a piece at x = -3 of width 10 gives cx = 0, cw = min(99, 6) - 0 + 1 = 7 and
  // skipCols = 3.
  const int64_t cw = std::min(W - 1, px + pw - 1) - cx + 1;
  const int64_t ch = std::min(H - 1, py + ph - 1) - cy + 1;
  const bool bottomUp = (info->nFormat & kPhotoBottomUp) != 0;
  // Rows to pass over at the start of memory. A bottom-up piece begins with its lowest row, so
  // these are the rows below the image: H = 100, y = 95 and height 10 skip 95 + 10 - 100 = 5.
  const int64_t skipRows = std::max<int64_t>(bottomUp ? py + ph - H : -py, 0);
  const int64_t skipCols = std::max<int64_t>(-px, 0);
  PieceNode n{};
  n.x = static_cast<int32_t>(cx);
  n.y = static_cast<int32_t>(cy);
  n.width = static_cast<int32_t>(cw);
  n.height = static_cast<int32_t>(ch);
  n.bytesPerRow = info->nBytesPerRow;
  n.bottomUp = bottomUp;
  n.pixels = bits + skipRows * info->nBytesPerRow + skipCols * c->bpp;
  Append(c, n);
  return kEnhOk;
}

// Drops the pieces whose clipped rectangle lies wholly inside the given one, bounds included; a
// piece that sticks out stays in use. Dropped nodes return to the free list.
int CanvasRelease(EnhanceImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  SourceCanvas* c = image->canvas;
  if (!c) return kEnhAnalysisPending;
  PieceNode** link = &c->used;
  PieceNode* prev = nullptr;
  while (*link) {
    PieceNode* n = *link;
    if (n->x >= left && n->y >= top && n->x + n->width - 1 <= right && n->y + n->height - 1 <= bottom) {
      *link = n->next;
      *n = PieceNode{};
      n->next = c->free;
      c->free = n;
      --c->count;
      continue;
    }
    prev = n;
    link = &n->next;
  }
  c->usedTail = prev;
  c->active = nullptr;
  return kEnhOk;
}

// Finds the source area an output rectangle needs: widens it by this stage's margins, clamps it to
// the image and passes it upstream. With margins of 2, columns 10 to 20 become 8 to 22.
int MapToSourceByMargins(PipelineStage* s, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  const int32_t W = s->image->src.nWidth, H = s->image->src.nHeight;
  *x0 = std::max(*x0 - s->marginL, 0);
  *y0 = std::max(*y0 - s->marginT, 0);
  *x1 = std::min(*x1 + s->marginR, W - 1);
  *y1 = std::min(*y1 + s->marginB, H - 1);
  return s->upstream ? s->up.MapRectToSource(s->upstream, x0, y0, x1, y1) : 0;
}

// The reverse mapping: upstream goes first, then this stage takes its own margins off. With
// margins of 2, columns 10 to 20 shrink to 12 to 18. Returns -1 when nothing is left.
int MapFromSourceByMargins(PipelineStage* s, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  if (s->upstream) s->up.MapRectFromSource(s->upstream, x0, y0, x1, y1);
  const EnhanceImage* im = s->image;
  const int32_t W = im->src.nWidth, H = im->src.nHeight;
  if (*x0 < -im->marginL || *y0 < -im->marginT || *x1 > W - 1 + im->marginR || *y1 > H - 1 + im->marginB)
    return -1;
  *x0 += s->marginL;
  *y0 += s->marginT;
  *x1 -= s->marginR;
  *y1 -= s->marginB;
  return (*x1 < *x0 || *y1 < *y0) ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Output stage.

struct OutputStage {
  HGLOBAL hSelf;
  EnhanceImage* image;
  PipelineStage* upstream;
  int32_t outWidth, outHeight, outBpp, outFormat;
  int32_t lineWidth, lineHeight, lineBpp, lineFormat;
  int32_t copiesLines;  // 1: lines are already in the destination format
  StageOps up;
};

namespace {

// One destination row from a pipeline line that starts at image column cx0.
void WriteRow(const OutputStage* o, const uint8_t* line, uint8_t* dst, int32_t outX, int32_t width,
              int32_t cx0, int32_t cx1, int32_t offR, int32_t offG, int32_t offB, int32_t dbpp) {
  const int32_t lbpp = o->copiesLines ? dbpp : 3;
  auto put = [&](uint8_t* d, const uint8_t* s) {
    if (o->copiesLines) {
      std::memcpy(d, s, static_cast<size_t>(dbpp));
    } else {
      d[offR] = s[0];
      d[offG] = s[1];
      d[offB] = s[2];
    }
  };
  int32_t i = 0;
  // Columns left of the image repeat its first column.
  for (; i < width && static_cast<int64_t>(outX) + i < cx0; ++i) put(dst + static_cast<size_t>(i) * dbpp, line);
  // End of the columns that exist in the line. With outX = -2, width = 10 and cx1 = 5 it is
  // min(10, 5 + 2 + 1) = 8: columns 0 and 1 repeat the first pixel, 2 to 7 are copied, 8 and 9
  // repeat the last.
  int64_t runEnd = std::min<int64_t>(width, static_cast<int64_t>(cx1) - outX + 1);
  if (i < runEnd) {
    const uint8_t* s = line + static_cast<size_t>(outX + i - cx0) * lbpp;
    uint8_t* d = dst + static_cast<size_t>(i) * dbpp;
    int32_t n = static_cast<int32_t>(runEnd - i);
    if (o->copiesLines) {
      std::memcpy(d, s, static_cast<size_t>(n) * dbpp);
    } else if (dbpp == 3 && offR == 0 && offG == 1 && offB == 2) {
      std::memcpy(d, s, static_cast<size_t>(n) * 3);
    } else if (dbpp == 3 && offR == 2 && offG == 1 && offB == 0) {
      SwapRedBlue(s, d, n);
    } else {
      for (int32_t k = 0; k < n; ++k, s += 3, d += dbpp) {
        d[offR] = s[0];
        d[offG] = s[1];
        d[offB] = s[2];
      }
    }
    i = static_cast<int32_t>(runEnd);
  }
  // Columns beyond the right edge repeat the last column.
  const uint8_t* lastPixel = line + static_cast<size_t>(cx1 - cx0) * lbpp;
  for (; i < width; ++i) put(dst + static_cast<size_t>(i) * dbpp, lastPixel);
}

}  // namespace

// Fills the destination with the image area that starts at outX, outY. Positions outside the image
// take the nearest edge row or column, so the rectangle may lie partly or wholly outside.
int RenderRect(EnhanceImage* image, const _StrBitmapInfo* info, uint8_t* bits, int32_t outX, int32_t outY) {
  OutputStage* o = image->output;
  if (!o || !o->upstream) return kEnhAnalysisPending;
  const int32_t W = o->lineWidth, H = o->lineHeight;
  const int32_t dw = info->nWidth, dh = info->nHeight;
  auto clampTo = [](int64_t v, int32_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi)); };
  const int32_t cx0 = clampTo(outX, W - 1), cx1 = clampTo(static_cast<int64_t>(outX) + dw - 1, W - 1);
  const int32_t cy0 = clampTo(outY, H - 1), cy1 = clampTo(static_cast<int64_t>(outY) + dh - 1, H - 1);
  int32_t offR, offG, offB, dbpp;
  ChannelOffsets(info->nFormat, &offR, &offG, &offB, &dbpp);
  const bool bottomUp = (info->nFormat & kPhotoBottomUp) != 0;
  const int64_t bpr = info->nBytesPerRow;

  o->up.SetRegion(o->upstream, cx0, cy0, cx1, cy1);
  uint8_t* line = nullptr;
  o->up.FirstLine(o->upstream, &line, nullptr);
  int32_t current = cy0;
  for (int32_t j = 0; j < dh; ++j) {
    const int32_t r = clampTo(static_cast<int64_t>(outY) + j, H - 1);
    // Repeated edge rows pull nothing new. With H = 100, outY = -2 and dh = 5, r runs 0, 0, 0, 1,
    // 2 and NextLine is called twice.
    while (current < r) {
      o->up.NextLine(o->upstream, &line, nullptr);
      ++current;
    }
    uint8_t* dst = bits + (bottomUp ? (dh - 1 - j) : j) * bpr;
    WriteRow(o, line, dst, outX, dw, cx0, cx1, offR, offG, offB, dbpp);
  }
  return kEnhOk;
}

int MapRectThroughPipeline(EnhanceImage* image, bool toSource, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  OutputStage* o = image->output;
  if (!o || !o->upstream) return -1;
  return toSource ? o->up.MapRectToSource(o->upstream, x0, y0, x1, y1)
                  : o->up.MapRectFromSource(o->upstream, x0, y0, x1, y1);
}

// The chain of stages alone (not the tables it uses).
static int DestroyChain(EnhanceImage* image) {
  OutputStage* o = image->output;
  int result = 0;
  if (o) {
    // Called on the top stage alone, so a stage that has an upstream must pass the call on.
    if (o->upstream && o->up.Destroy(o->upstream) != 0) result = -1;
    if (FreeRecord(o) != 0) result = -1;
  }
  image->output = nullptr;
  image->canvas = nullptr;
  return result;
}

int DestroyPipeline(EnhanceImage* image) {
  int result = 0;
  if (image->output) {
    if (DestroyChain(image) != 0) result = -1;
    photo_create_deleteLUT(&image->e);
  }
  return result;
}

// The chain of stages alone, on the tables made before.
static int BuildChain(EnhanceImage* image);

// Makes the lookup tables, then the chain. A result other than kEnhOk leaves neither behind.
int BuildPipeline(EnhanceImage* image) {
  if (image->analysis) {
    int r = photo_create_paraEnhance(&image->b, &image->results, &image->e, &image->u, &image->p);
    if (r != 0) {
      photo_create_deleteLUT(&image->e);
      if (r == 1) return kEnhNoMemory;
      // A step the image's statistics fail (too few edges to set the
      // sharpening by) turns the analysis off as a failed final analysis
      // does: the image renders without the stages that need it.
      image->analysis = 0;
    }
  }
  int r = BuildChain(image);
  if (r != kEnhOk) photo_create_deleteLUT(&image->e);
  return r;
}

// Adds stages from the output towards the source, against the flow of pixels, and ends with the
// canvas, which has no upstream.
static int BuildChain(EnhanceImage* image) {
  OutputStage* o = NewRecord<OutputStage>();
  if (!o) return kEnhNoMemory;
  o->image = image;
  image->output = o;
  const bool analysis = image->analysis != 0;
  PipelineStage** slot = &o->upstream;
  StageOps* ops = &o->up;
  // Number of lines the stage added last needs from its source, handed to the next constructor as
  // its ring size. The output reads one line at a time, hence 1; a canvas added right after a
  // sharpen stage gets 5.
  int32_t need = 1;
  int r = kEnhOk;
  auto add = [&](StageCtor ctor, int32_t needs) {
    // After a failure the remaining calls do nothing, so r needs one test at the end.
    if (r != kEnhOk) return;
    r = ctor(image, slot, ops, need);
    if (r != kEnhOk) return;
    PipelineStage* s = *slot;
    slot = &s->upstream;
    ops = &s->up;
    need = needs;
  };
  if (image->factor == 1) {
    o->copiesLines = 0;
    o->lineWidth = image->src.nWidth;
    o->lineHeight = image->src.nHeight;
    o->lineBpp = 3;
    o->lineFormat = image->src.nFormat;
    if (analysis) {
      if (image->u.nSharpOn == 1)
        add(NewSharpenStage, 5);
      else if (image->kind == 1)
        add(NewSoftFocusStage, 9);
      else if (image->kind == 2 || image->kind == 3)
        add(NewTextureStage, 1);
    }
  } else {
    o->copiesLines = 1;
    o->lineWidth = image->mag.nWidth;
    o->lineHeight = image->mag.nHeight;
    o->lineBpp = image->magBpp;
    o->lineFormat = image->mag.nFormat;
    if (image->factor == 2)
      add(NewZoomCubicStage, 4);
    else
      add(NewZoomEdgeStage, 5);
  }
  if (analysis) {
    if (image->u.nColorMode != -1) add(NewColourStage, 1);
    if (image->u.nNoise) add(NewNoiseStage, 9);
  }
  add(NewCanvasStage, 0);
  // An image of factor 2 ends here with kEnhBadParameter, because NewZoomCubicStage refuses it;
  // whatever was built so far is torn down.
  if (r != kEnhOk) {
    DestroyChain(image);
    return r;
  }
  o->outWidth = image->out.nWidth;
  o->outHeight = image->out.nHeight;
  o->outBpp = image->outBpp;
  o->outFormat = image->out.nFormat;
  return kEnhOk;
}

}  // namespace kv::enh
