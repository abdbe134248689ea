// Noise reduction: removes colour noise and softens luminance noise while
// keeping edges, over a window of nine YC lines. The neighbourhood grows
// with the size of the image.
#include <algorithm>
#include <climits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <cstring>

#include "job/enhance/enh_noise.h"
#include "job/enhance/enh_simd.h"

namespace kv::enh {

namespace {

// Pull stage that denoises one line at a time from nine upstream lines, the current one at place
// 4. NoiseSetRegion has to come first, because it fixes the line length, offsets and rows above
// that NoiseFirstLine uses to fill the window; each NoiseNextLine then shifts the window by one
// line and fetches one more. RunNoise filters the window into the next slot of an output ring and
// returns pointers into it. The filter runs either on YC triples read in place or on planar 16-bit
// copies; a stage settles on one form when it is created.
constexpr int kSmall = 0, kMedium = 1, kLarge = 2;

struct NoiseStage : PipelineStage {
  int32_t W, H;
  int32_t routine;
  // Window of the triple form: pointers into the upstream's own YC lines, not copies, so the
  // upstream has to keep nine lines intact. Near the top of the image several entries point to the
  // same line.
  int32_t* win[9];
  HGLOBAL hRgb, hYc, hWork;
  // nBuf is the number of slots in the output ring, index the slot the next line goes to.
  int32_t nBuf, index;
  uint8_t* rgb[kMaxRing];
  int32_t* yc[kMaxRing];
  int32_t* col1;
  int32_t* col2;
  int32_t realCount;  // pixels of the upstream region
  int32_t n;          // output line length
  // Set when the region reaches the last image column; the lines are then lengthened by five
  // repeated pixels.
  int32_t atRight;
  // Rows really present above the first requested one, 0 to 4; the shortfall to 4 is made up with
  // copies of the first line.
  int32_t rowsAbove;
  // The vector form: the window as planar lines of its own, converted from
  // the upstream's RGB as they come.
  int32_t planar;
  HGLOBAL hPlanes;
  YcPlanes ring[10];
  YcPlanes pwin[9];
  int32_t fetched;
  int16_t* work16;
};

// Inverse of the YC form, where c1 is R - Y and c2 is B - Y. Green takes off about c1 / 2 + 3 x c2
// / 16. The shift rounds down for negative sums too: y = 100, c1 = -1, c2 = 0 gives -32 >> 6 = -1
// and so green 101.
inline void ToRgb(int32_t y, int32_t c1, int32_t c2, uint8_t* out) {
  out[0] = Byte(y + c1);
  out[1] = Byte(y - ((32 * c1 + 12 * c2) >> 6));
  out[2] = Byte(y + c2);
}

// Medians of up to eight sets of N values at once (lane j of v[i] is value
// i of set j; rows from N on are above every value).
template <int N>
void RunMedians(int16_t (*v)[8]) {
#if defined(__SSE2__)
  // Built at compile time, so the loop below has a fixed count and fixed places and can be
  // unrolled completely.
  static constexpr MedianNetwork net = MakeMedianNetwork(N);
  __m128i r[32];
  for (int i = 0; i < 32; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v[i]));
#pragma GCC unroll 256
  for (int c = 0; c < net.count; ++c) {
    const __m128i x = r[net.a[c]], y = r[net.b[c]];
    r[net.a[c]] = _mm_min_epi16(x, y);
    r[net.b[c]] = _mm_max_epi16(x, y);
  }
  // Just the median row goes back to v; the other places are not fully sorted, since the network
  // is pruned to what the median needs.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v[N / 2]), r[N / 2]);
#else
  for (int j = 0; j < 8; ++j) {
    int16_t t[N];
    for (int i = 0; i < N; ++i) t[i] = v[i][j];
    std::nth_element(t, t + N / 2, t + N);
    v[N / 2][j] = t[N / 2];
  }
#endif
}

// Median jobs of one line, run eight at a time.
template <int N>
struct MedianBatch {
  // Rows from N on keep the INT16_MAX set by the constructor through every batch, as Add writes
  // rows below N and RunMedians writes row N / 2. The network counts on these high values.
  int16_t v[32][8];
  int32_t* dst[8];
  int n = 0;
  MedianBatch() {
    for (auto& row : v)
      for (int16_t& x : row) x = INT16_MAX;
  }
  // Queues one median; the result reaches *where at the next Flush, so the caller must not read it
  // before then. The narrowing holds because colour differences lie in -255..255.
  void Add(const int32_t* values, int32_t* where) {
    for (int i = 0; i < N; ++i) v[i][n] = static_cast<int16_t>(values[i]);
    dst[n] = where;
    if (++n == 8) Flush();
  }
  void Flush() {
    if (!n) return;
    RunMedians<N>(v);
    // A last batch with fewer than eight jobs still computes all lanes, but stale ones are not
    // stored.
    for (int j = 0; j < n; ++j) *dst[j] = v[N / 2][j];
    n = 0;
  }
};

}  // namespace

// Works in passes: column sums and column extremes first, then the filter for each pixel, then
// RGB. The column arrays let the box mean slide and let the range test read one value per column
// instead of a whole column of samples.
template <int Kind>
void NoiseLine(const int32_t* const* win, int32_t n, uint8_t* outRgb, int32_t* outYc, int32_t* col1, int32_t* col2) {
  constexpr int kBox = Kind == kSmall ? 1 : Kind == kMedium ? 3 : 4;
  // The mean of the box: its sum with the smoothed value in place of the
  // centre, over the routine's divisor.
  constexpr int kDiv = NoiseBoxDivisor(Kind);
  constexpr int kGrid = Kind == kSmall ? 8 : Kind == kMedium ? 16 : 24;
  const int32_t* centre = win[4];
  // Pass the ends of the line through.
  for (int32_t x = 0; x < n; ++x) {
    if (x >= 4 && x < n - 4) {
      // Jumps over the middle: with n = 20, x goes from 4 to 15 and the loop's increment makes it
      // 16. With n below 9 there is no middle, and every pixel is copied.
      x = n - 5;
      continue;
    }
    const int32_t* p = centre + 3 * x;
    outYc[3 * x] = p[0], outYc[3 * x + 1] = p[1], outYc[3 * x + 2] = p[2];
    ToRgb(p[0], p[1], p[2], outRgb + 3 * x);
  }
  // The widest box spans columns x - 4 to x + 4, so nine pixels are the least that give one
  // filtered pixel.
  if (n < 9) return;
  // Column sums of the colour differences over the box's rows.
  for (int32_t x = 0; x < n; ++x) {
    int32_t s1 = 0, s2 = 0;
    for (int r = 4 - kBox; r <= 4 + kBox; ++r) {
      s1 += win[r][3 * x + 1];
      s2 += win[r][3 * x + 2];
    }
    col1[x] = s1;
    col2[x] = s2;
  }
  int32_t box1 = 0, box2 = 0;
  for (int32_t x = 4 - kBox; x <= 4 + kBox; ++x) box1 += col1[x], box2 += col2[x];
  // Per column, the smallest and largest colour difference over the rows of
  // the sample grid (the centre row only where the grid holds it).
  int32_t* lo1 = col1 + n;
  int32_t* hi1 = col1 + 2 * n;
  int32_t* lo2 = col2 + n;
  int32_t* hi2 = col2 + 2 * n;
  constexpr int kStep = Kind == kLarge ? 2 : Kind == kMedium ? 2 : 1;
  constexpr int kFirst = Kind == kLarge ? -4 : Kind == kMedium ? -3 : -1;
  constexpr int kLast = -kFirst;
  for (int32_t x = 0; x < n; ++x) {
    int32_t a1 = INT32_MAX, b1 = INT32_MIN, a2 = INT32_MAX, b2 = INT32_MIN;
    for (int r = kFirst; r <= kLast; r += kStep) {
      const int32_t* p = win[4 + r] + 3 * x;
      a1 = std::min(a1, p[1]), b1 = std::max(b1, p[1]);
      a2 = std::min(a2, p[2]), b2 = std::max(b2, p[2]);
    }
    lo1[x] = a1, hi1[x] = b1, lo2[x] = a2, hi2[x] = b2;
  }
  auto at = [&](int r, int32_t x, int ch) { return win[4 + r][3 * x + ch]; };
  MedianBatch<kGrid + 1> medians;
  for (int32_t x = 4; x <= n - 5; ++x) {
    if (x > 4) {
      // Slides the box one column right: the entering column is added and the one just left behind
      // is taken off, so the cost does not depend on the box size.
      box1 += col1[x + kBox] - col1[x - kBox - 1];
      box2 += col2[x + kBox] - col2[x - kBox - 1];
    }
    // 0 rising diagonal, 1 falling diagonal, 2 weighted mean.
    int dir = 2;
    if constexpr (Kind == kSmall) {
      // g1 compares the upper left side with the lower right, g2 the upper right with the lower
      // left. With left = up = 200 and right = down = 100, g1 is 200 and g2 is 0: the edge runs
      // along the rising diagonal, and averaging along it keeps it sharp. Ties and differences up
      // to 64 fall back to the weighted mean.
      int32_t g1 = std::abs(at(0, x - 1, 0) + at(-1, x, 0) - at(1, x, 0) - at(0, x + 1, 0));
      int32_t g2 = std::abs(at(0, x + 1, 0) + at(-1, x, 0) - at(1, x, 0) - at(0, x - 1, 0));
      if (g2 < g1 && g1 > 64) dir = 0;
      else if (g1 < g2 && g2 > 64) dir = 1;
    } else if constexpr (Kind == kLarge) {
      // The same test on four pixels a side, taken from the two lines parallel to the diagonal
      // just above and just below the centre.
      int32_t g1 = std::abs(at(-1, x, 0) + at(0, x - 1, 0) + at(1, x - 2, 0) + at(-2, x + 1, 0) - at(1, x, 0) -
                            at(0, x + 1, 0) - at(2, x - 1, 0) - at(-1, x + 2, 0));
      int32_t g2 = std::abs(at(-1, x, 0) + at(0, x + 1, 0) + at(-2, x - 1, 0) + at(1, x + 2, 0) - at(1, x, 0) -
                            at(0, x - 1, 0) - at(2, x + 1, 0) - at(-1, x - 2, 0));
      if (g2 < g1 && g1 > 64) dir = 0;
      else if (g1 < g2 && g2 > 64) dir = 1;
    }
    // The direction found in the luminance serves all three channels, so colour is smoothed along
    // the same edge as brightness.
    int32_t sm[3];
    for (int ch = 0; ch < 3; ++ch) {
      const int32_t c = at(0, x, ch);
      if (dir == 0) {
        sm[ch] = (at(1, x - 1, ch) + at(-1, x + 1, ch) + c) / 3;
      } else if (dir == 1) {
        sm[ch] = (at(-1, x - 1, ch) + at(1, x + 1, ch) + c) / 3;
      } else {
        int32_t s = at(-1, x - 1, ch) + at(-1, x, ch) + at(-1, x + 1, ch) + at(0, x - 1, ch) + at(0, x + 1, ch) +
                    at(1, x - 1, ch) + at(1, x, ch) + at(1, x + 1, ch);
        // The weights are 24 for the centre and 1 for each of the eight neighbours, 32 in all,
        // hence the shift by 5.
        sm[ch] = (24 * c + s) >> 5;
      }
    }
    const int32_t Y = at(0, x, 0), S = sm[0];
    // Works out to about the average of Y and S, and stays in 0..255. Y = 100, S = 120: 47 - 82 +
    // 256 = 221, halved to 110. The two rounded divisions are part of the result, and the vector
    // form repeats them, so a plain average here would make the forms differ.
    const int32_t y2 = (((Y * S + 128) / 255) - (((255 - S) * (255 - Y) + 128) / 255) + 256) >> 1;
    int32_t* o = outYc + 3 * x;
    o[0] = y2;
    for (int ch = 1; ch <= 2; ++ch) {
      const int32_t c = at(0, x, ch);
      const int32_t* lo = ch == 1 ? lo1 : lo2;
      const int32_t* hi = ch == 1 ? hi1 : hi2;
      // Starting from the centre brings it into the range even for the medium grid, which has no
      // centre sample.
      int32_t mn = c, mx = c;
      if constexpr (Kind == kMedium) {
        for (int dx = -3; dx <= 3; dx += 2) mn = std::min(mn, lo[x + dx]), mx = std::max(mx, hi[x + dx]);
      } else if constexpr (Kind == kLarge) {
        for (int dx = -4; dx <= 4; dx += 2) mn = std::min(mn, lo[x + dx]), mx = std::max(mx, hi[x + dx]);
      } else {
        for (int dx = -1; dx <= 1; ++dx) mn = std::min(mn, lo[x + dx]), mx = std::max(mx, hi[x + dx]);
      }
      const bool flat = mx - mn <= 32;
      if (flat) {
        const int32_t box = ch == 1 ? box1 : box2;
        // For the small routine, nine values of 10 give (90 - 10 + 10) / 8 = 11.
        o[ch] = (box - c + sm[ch]) / kDiv;
      } else {
        int32_t grid[kGrid + 1];
        int k = 0;
        if constexpr (Kind == kSmall) {
          for (int r = -1; r <= 1; ++r)
            for (int dx = -1; dx <= 1; ++dx)
              if (r || dx) grid[k++] = at(r, x + dx, ch);
        } else if constexpr (Kind == kMedium) {
          for (int r = -3; r <= 3; r += 2)
            for (int dx = -3; dx <= 3; dx += 2) grid[k++] = at(r, x + dx, ch);
        } else {
          for (int r = -4; r <= 4; r += 2)
            for (int dx = -4; dx <= 4; dx += 2)
              if (r || dx) grid[k++] = at(r, x + dx, ch);
        }
        // The smoothed value joins as the last entry and makes the count odd (9, 17 or 25), so
        // that there is a true middle value.
        grid[kGrid] = sm[ch];
        medians.Add(grid, o + ch);
      }
    }
  }
  // Medians still queued have to land in outYc before the RGB pass below reads it; this is why RGB
  // is not written inside the main loop.
  medians.Flush();
  for (int32_t x = 4; x <= n - 5; ++x) {
    const int32_t* o = outYc + 3 * x;
    ToRgb(o[0], o[1], o[2], outRgb + 3 * x);
  }
}

// The template's body is in this source file, so the three routines are instantiated here for
// callers elsewhere, such as the short-line path of the planar form.
template void NoiseLine<0>(const int32_t* const*, int32_t, uint8_t*, int32_t*, int32_t*, int32_t*);
template void NoiseLine<1>(const int32_t* const*, int32_t, uint8_t*, int32_t*, int32_t*, int32_t*);
template void NoiseLine<2>(const int32_t* const*, int32_t, uint8_t*, int32_t*, int32_t*, int32_t*);

int NoiseRoutineFor(int32_t width, int32_t height) {
  // The longer side decides: 499 is small, 500 medium, 1000 large. The stage passes the size of
  // the whole image, not of the region, so all regions of an image get the same routine.
  int32_t m = std::max(width, height);
  return m >= 1000 ? kLarge : m >= 500 ? kMedium : kSmall;
}

namespace {

// Asks the upstream for RGB alone and does the YC conversion itself. With ten slots and a
// nine-line window, the slot written here is not one the window still needs.
void FetchPlanar(NoiseStage* s, int idx, bool first) {
  uint8_t* rgb = nullptr;
  if (first)
    s->up.FirstLine(s->upstream, &rgb, nullptr);
  else
    s->up.NextLine(s->upstream, &rgb, nullptr);
  // The window holds at most the last nine lines fetched.
  const YcPlanes& p = s->ring[s->fetched++ % 10];
  RgbToPlanes(rgb, s->realCount, p);
  RepeatLastInPlanes(p, s->realCount, s->n);
  s->pwin[idx] = p;
}

void FetchNoise(NoiseStage* s, int idx, bool first) {
  if (s->planar) {
    FetchPlanar(s, idx, first);
    return;
  }
  int32_t* yc = nullptr;
  if (first)
    s->up.FirstLine(s->upstream, nullptr, &yc);
  else
    s->up.NextLine(s->upstream, nullptr, &yc);
  if (s->atRight) {
    // Every column the routine reads beyond the image repeats its last one.
    int32_t* last = yc + 3 * (s->realCount - 1);
    // Writes past the pixels the upstream delivered, into the upstream's own buffer, so its YC
    // lines need room for five more triples.
    for (int32_t i = 1; i <= s->n - s->realCount; ++i) std::memcpy(last + 3 * i, last, 3 * sizeof(int32_t));
  }
  s->win[idx] = yc;
}

void RunNoise(NoiseStage* s, uint8_t** rgb, int32_t** yc) {
  const int32_t i = s->index;
  if (s->planar) {
    // The planar form skips the YC output when the consumer does not want it; the triple form
    // needs the buffer regardless, since its medians and RGB pass go through it.
    int32_t* outYc = yc ? s->yc[i] : nullptr;
    switch (s->routine) {
      case kSmall: NoiseLinePlanar<kSmall>(s->pwin, s->n, s->rgb[i], outYc, s->work16); break;
      case kMedium: NoiseLinePlanar<kMedium>(s->pwin, s->n, s->rgb[i], outYc, s->work16); break;
      default: NoiseLinePlanar<kLarge>(s->pwin, s->n, s->rgb[i], outYc, s->work16); break;
    }
  } else {
    switch (s->routine) {
      case kSmall: NoiseLine<kSmall>(s->win, s->n, s->rgb[i], s->yc[i], s->col1, s->col2); break;
      case kMedium: NoiseLine<kMedium>(s->win, s->n, s->rgb[i], s->yc[i], s->col1, s->col2); break;
      default: NoiseLine<kLarge>(s->win, s->n, s->rgb[i], s->yc[i], s->col1, s->col2); break;
    }
  }
  // Skips the left margin. The offset counts bytes in the RGB line and words in the YC line, as
  // both hold three elements per pixel.
  if (rgb) *rgb = s->rgb[i] + s->xOffset;
  if (yc) *yc = s->yc[i] + s->xOffset;
  // A returned line stays intact until the ring comes round to its slot again, nBuf lines later.
  s->index = (i + 1) % s->nBuf;
}

// Widens the request by the four pixels the filter reads on each side, clamped to the image. x0 =
// 10 gives rx0 = 6 and xOffset = 12; x0 = 2 gives rx0 = 0 and xOffset = 6, and there columns 0 to
// 3 of the image pass through unfiltered.
int NoiseSetRegion(PipelineStage* st, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  auto* s = static_cast<NoiseStage*>(st);
  s->rx0 = std::max(x0 - 4, 0);
  s->ry0 = std::max(y0 - 4, 0);
  s->rx1 = std::min(x1 + 4, s->W - 1);
  s->ry1 = std::min(y1 + 4, s->H - 1);
  s->xOffset = 3 * (x0 - s->rx0);
  s->rowsAbove = y0 - s->ry0;
  s->realCount = s->rx1 - s->rx0 + 1;
  s->atRight = s->rx1 == s->W - 1;
  // Filtering ends at pixel n - 5. With five repeated pixels the last real column is n - 6, so the
  // right edge of the image is filtered too.
  s->n = s->realCount + (s->atRight ? 5 : 0);
  s->lineLength = s->n;
  s->fetched = 0;
  return s->up.SetRegion(s->upstream, s->rx0, s->ry0, s->rx1, s->ry1);
}

int NoiseFirstLine(PipelineStage* st, uint8_t** rgb, int32_t** yc) {
  auto* s = static_cast<NoiseStage*>(st);
  FetchNoise(s, 0, true);
  int idx = 1;
  // Puts the first requested row at place 4. With y0 = 0, places 0 to 4 all hold row 0 and rows 1
  // to 4 follow; with y0 = 2, places 0 to 2 hold row 0, and row 2 lands at place 4.
  for (int32_t copies = 4 - s->rowsAbove; copies > 0 && idx < 9; --copies, ++idx) {
    s->win[idx] = s->win[0];
    s->pwin[idx] = s->pwin[0];
  }
  for (; idx < 9; ++idx) FetchNoise(s, idx, false);
  s->index = 0;
  RunNoise(s, rgb, yc);
  return 0;
}

int NoiseNextLine(PipelineStage* st, uint8_t** rgb, int32_t** yc) {
  auto* s = static_cast<NoiseStage*>(st);
  // Moves pointers, not pixels; both windows shift, though just one of them is in use.
  for (int i = 0; i < 8; ++i) {
    s->win[i] = s->win[i + 1];
    s->pwin[i] = s->pwin[i + 1];
  }
  FetchNoise(s, 8, false);
  RunNoise(s, rgb, yc);
  return 0;
}

// Frees the upstream chain first and the record last, since the record holds the other handles. A
// failure is remembered as -1 but does not stop the remaining releases. Also used on a half-built
// stage, whose upstream is still null.
int NoiseDestroy(PipelineStage* st) {
  auto* s = static_cast<NoiseStage*>(st);
  int result = s->upstream ? s->up.Destroy(s->upstream) : 0;
  if (FreeBlock(s->hRgb) != 0) result = -1;
  if (FreeBlock(s->hYc) != 0) result = -1;
  if (FreeBlock(s->hWork) != 0) result = -1;
  if (FreeBlock(s->hPlanes) != 0) result = -1;
  if (FreeRecord(s) != 0) result = -1;
  return result;
}

}  // namespace

int NewNoiseStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize) {
  *slot = nullptr;
  NoiseStage* s = NewRecord<NoiseStage>();
  if (!s) return kEnhNoMemory;
  s->image = image;
  s->ringSize = ringSize;
  s->W = image->src.nWidth;
  s->H = image->src.nHeight;
  s->marginL = s->marginT = s->marginR = s->marginB = 4;
  s->routine = NoiseRoutineFor(s->W, s->H);
  // One slot more than the consumer wants to keep, so that writing a new line leaves the last
  // ringSize lines alone, within the limits of 2 and 6 slots.
  s->nBuf = std::clamp(ringSize + 1, 2, 6);
  // A line can be W + 5 pixels long, or 3 x W + 15 elements; the 22 covers that.
  const size_t rgbBytes = static_cast<size_t>(3) * s->W + 22;
  const size_t ycWords = static_cast<size_t>(3) * s->W + 22;
  Block rgb{}, yc{}, work{};
  bool ok = AllocBlock(rgbBytes * s->nBuf, true, &rgb);
  // Each handle is stored right after its allocation, so that NoiseDestroy can release whatever
  // was obtained if a later one fails.
  s->hRgb = rgb.h;
  ok = ok && AllocBlock(ycWords * sizeof(int32_t) * s->nBuf, true, &yc);
  s->hYc = yc.h;
  // Not zeroed: every line fills the work arrays before reading them.
  ok = ok && AllocBlock(sizeof(int32_t) * 6 * (static_cast<size_t>(s->W) + 16), false, &work);
  s->hWork = work.h;
  // The planar window needs the engine's own luminance weights.
  s->planar = VectorsEnabled() && LinearLuminance(image->session);
  const size_t planeWords = static_cast<size_t>(s->W) + 32;
  if (s->planar) {
    Block planes{};
    ok = ok && AllocBlock(planeWords * sizeof(int16_t) * 3 * 10, false, &planes);
    s->hPlanes = planes.h;
    if (ok) {
      auto* base = static_cast<int16_t*>(planes.p);
      for (int i = 0; i < 10; ++i, base += 3 * planeWords) s->ring[i] = YcPlanes{base, base + planeWords, base + 2 * planeWords};
    }
  }
  if (!ok) {
    NoiseDestroy(s);
    return kEnhNoMemory;
  }
  for (int i = 0; i < s->nBuf; ++i) {
    s->rgb[i] = static_cast<uint8_t*>(rgb.p) + rgbBytes * i;
    s->yc[i] = static_cast<int32_t*>(yc.p) + ycWords * i;
  }
  s->col1 = static_cast<int32_t*>(work.p);
  s->col2 = s->col1 + 3 * (s->W + 16);
  // The planar form uses the same block as 16-bit values; a stage runs one form, so the two uses
  // do not meet.
  s->work16 = reinterpret_cast<int16_t*>(s->col1);
  *slot = s;
  *ops = StageOps{NoiseSetRegion, NoiseFirstLine, NoiseNextLine, NoiseDestroy, MapToSourceByMargins,
                  MapFromSourceByMargins};
  return kEnhOk;
}

}  // namespace kv::enh
