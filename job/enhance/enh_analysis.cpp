// Image analysis: sampling, statistics, the final analysis and the
// correction tables built from it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/photo/photo_filters.h"
#include "job/enhance/enh_internal.h"

namespace kv::enh {

using namespace kv::photo;

// Samples an image piece by piece into histograms, then turns them into sixteen 256-entry
// correction tables plus saturation and sharpening figures. The presets and the sampling step must
// be in place before AnalyseRows, which may run for several pieces and adds them all to one shared
// PhotoStats. FinalAnalysis reduces those counts to result numbers and can switch corrections off
// in U_PARAM. photo_create_paraEnhance comes last, since it reads those numbers and rescales some
// of them in place. ValidateQfxInfo rejects settings outside their ranges and forces strength 5 at
// level 0.
int ValidateQfxInfo(_QfxInfo* q) {
  auto flagsOk = [](int32_t f) { return f >= 0 && f <= 7; };
  auto bit = [](int32_t v) { return v == 0 || v == 1; };
  if (q->nLevel == 0) {
    int32_t m = q->nColorMode;
    if (m != 0 && m != 1 && m != 3 && m != -1) return kEnhBadParameter;
    if ((m == 0 || m == 1) && !flagsOk(q->nColorFlags)) return kEnhBadParameter;
    if (q->nKind != 0 && q->nKind != -1) return kEnhBadParameter;
    q->nStrength = 5;
    if (!bit(q->nNoise)) return kEnhBadParameter;
    return kEnhOk;
  }
  if (q->nLevel == 1 || q->nLevel == 2) {
    int32_t m = q->nColorMode;
    if (m < -1 || m > 4) return kEnhBadParameter;
    if (m >= 0 && m <= 2 && !flagsOk(q->nColorFlags)) return kEnhBadParameter;
    if (q->nKind < -1 || q->nKind > 3) return kEnhBadParameter;
    if (q->nKind != -1 && q->nStrength != 0 && q->nStrength != 5 && q->nStrength != 10)
      return kEnhBadParameter;
    if (!bit(q->nNoise)) return kEnhBadParameter;
    return kEnhOk;
  }
  return kEnhBadParameter;
}

// The weights count in fifths, so 5 applies a correction at full size and 0 removes it: modes 3
// and 4 get no grey balance and mode 4 no edge threshold. Gamma is in hundredths. A clip divisor
// of 500 lets one sample in 500 fall outside the black or white level.
void photo_create_PreSet(U_PARAM* u, P_PARAM* p) {
  int32_t mode = u->nColorMode;
  p->nBlack = 0;
  p->nWhite = 255;
  p->nDarkClipDiv = 500;
  p->nLightClipDiv = 500;
  p->nGamma = mode == 0 ? 85 : mode == 2 ? 112 : 100;
  p->nSubjectRef = 102;
  p->nContrastWeight = 5;
  p->nSatTarget = mode == 0 ? 112 : mode == 2 ? 144 : (mode == 3 || mode == 4) ? 0 : 128;
  p->nBalanceWeight = (mode == 3 || mode == 4) ? 0 : 5;
  p->nEdgeWeight = mode == 4 ? 0 : 5;
  int32_t s = u->nSharpStrength;
  // The noise bonus is added before modes 3 and 4 clear nNoise below, so a monochrome image keeps
  // it. Strength 10 with noise set gives 8 + 2 = 10, twice the neutral 5.
  p->nSharpWeight = (s == 0 ? 3 : s == 5 ? 5 : s == 10 ? 8 : 4) + (u->nNoise ? 2 : 0);
  if (mode == 3 || mode == 4) {
    u->nNoise = 0;
    u->nColorFlags = 0;
    // The bit of value 4 is the saturation switch, which FinalAnalysis may also clear and
    // ChooseRoutines reads.
    u->nSwitches &= ~4;
  }
}

// The step brings a shorter side of 1000 pixels or more down to between 500 and 999 samples. A
// 3000 x 2000 image gets step 3, a 1000 x 666 grid, column bounds 0, 200 up to 1000, row bounds 0,
// 133 up to 665 and the centre (500, 333). A square image counts as orientation 1.
void photo_create_sampRate(B_PARAM* b, int32_t width, int32_t height, int32_t* orientation) {
  int32_t step = std::min(width, height) / 1000 + 1;
  *orientation = height >= width ? 1 : 0;
  int32_t w = width / step, h = height / step;
  b->nStep = step;
  for (int i = 0; i < 6; ++i) {
    b->nXBound[i] = i * (w / 5);
    b->nYBound[i] = i * (h / 5);
  }
  b->nXCentre = width / step / 2;
  b->nYCentre = height / step / 2;
  b->nImageWidth = width;
  b->nImageHeight = height;
}

namespace {

// Takes sampled units like the bounds, with y counted from the top. The inner three fifths of both
// axes form a 3 x 3 grid numbered 0 to 8, and the frame around it is split at the centre into
// quarters 9 to 12. FinalAnalysis relies on this numbering: 3, 4, 5 are the middle row and 1, 4, 6
// the centre column.
int RegionOf(const B_PARAM& b, int32_t x, int32_t y) {
  const int32_t* xb = b.nXBound;
  const int32_t* yb = b.nYBound;
  // Both ends are exclusive: with bounds 200 and 800, x = 200 and x = 800 belong to the frame and
  // 201 to 799 to the grid.
  if (x > xb[1] && x < xb[4] && y > yb[1] && y < yb[4]) {
    int col = x < xb[2] ? 0 : x < xb[3] ? 1 : 2;
    if (y < yb[2]) return col == 0 ? 7 : col == 1 ? 6 : 8;  // top row
    if (y < yb[3]) return 3 + col;                           // middle row
    return col;                                              // bottom row
  }
  bool left = x < b.nXCentre;
  bool lower = y >= b.nYCentre;
  if (lower) return left ? 9 : 10;
  return left ? 11 : 12;
}

// Variant 1 also fills the region histograms and puts each sample past the black and white test
// into meanHist. Variant 0 admits just those that differ from their left neighbour by more than 2,
// so flat areas do not weigh on the mean.
template <int Variant>
void AnalyseRow(const B_PARAM& b, PhotoStats* st, const U_PARAM& u, int32_t offR, int32_t offG,
                int32_t offB, int32_t bpp, const uint8_t* row, int32_t r) {
  const int32_t step = b.nStep;
  const int32_t y = b.nY / step + r;
  const int32_t x0 = b.nX / step;
  const int32_t flags = u.nColorFlags & 7;
  const size_t stride = static_cast<size_t>(step) * bpp;
  int32_t prevY = 0;
  for (int32_t i = 0; i < b.nColumns; ++i, row += stride) {
    int32_t R = row[offR], G = row[offG], B = row[offB];
    // The luminance tables are scaled by 128, hence the shift by 7. Y indexes 256-entry
    // histograms, so it has to stay within 0..255.
    int32_t Y = static_cast<int32_t>((b.pLumR[R] + b.pLumG[G] + b.pLumB[B]) >> 7);
    st->row[i] = static_cast<uint8_t>(Y);
    // The first column has no left neighbour and takes a gradient of 15, which passes both
    // gradient tests below.
    int32_t g = i == 0 ? 15 : std::abs(Y - prevY);
    prevY = Y;
    // Pure black and white stay out of the histograms, but prevY is already set, so the next
    // sample's gradient is still measured against them.
    if (Y == 0 || Y == 255) continue;
    int32_t s = GetSaturation2(R, G, B);
    if (s > 64 && Y > 32 && (Variant == 0 || s != 256)) {
      ++st->sat[s];
      ++st->satCount;
    }
    if (flags) {
      int32_t h = Hue(R, G, B);
      auto add = [&](int c) {
        ++st->mem[c][0][Y];
        ++st->mem[c][1][R];
        ++st->mem[c][2][G];
        ++st->mem[c][3][B];
        ++st->memCount[c];
      };
      // The skin hues straddle the zero of the hue circle, which is why this range needs an "or"
      // where the other two use an "and". The three ranges do not overlap, so a sample joins one
      // memory colour at most.
      if ((flags & 4) && s > 16 && s < 128 && Y > 160 && (h >= 345 || h <= 45)) add(kMemSkin);
      if ((flags & 2) && s > 32 && Y > 128 && h >= 180 && h <= 240) add(kMemSky);
      if ((flags & 1) && s > 32 && Y > 32 && h >= 60 && h <= 120) add(kMemGreen);
    }
    ++st->hist[0][Y];
    ++st->hist[1][R];
    ++st->hist[2][G];
    ++st->hist[3][B];
    // The other channels share this count until FinalAnalysis copies it to them.
    ++st->n[0];
    if (Variant == 1 || g > 2) {
      ++st->meanHist[Y];
      ++st->meanCount;
    }
    if (Variant == 1) {
      int k = RegionOf(b, x0 + i, y);
      ++st->region[k][Y];
      ++st->regionCount[k];
    }
    // Light samples with little colour reveal a cast; their channel means drive the balance in
    // photo_create_paraEnhance. Slot 0 holds the plain average of the channels here, not Y.
    if (Y > 128 && s < 32) {
      ++st->grey[0][(R + G + B) / 3];
      ++st->grey[1][R];
      ++st->grey[2][G];
      ++st->grey[3][B];
      ++st->ng[0];
    }
    if (g > 4) {
      ++st->grad[g];
      ++st->gradCount;
    }
  }
}

// Statistics with nothing counted yet, and their row buffer.
PhotoStats* NewStats(const EnhanceImage* image) {
  PhotoStats* st = NewRecord<PhotoStats>();
  if (!st) return nullptr;
  // One slot per sampled column of the full width is enough for a piece too, because AnalyseRows
  // clips pieces to the image and divides by the same step.
  int32_t columns = std::max(1, image->src.nWidth / std::max(1, image->b.nStep));
  Block row;
  if (!AllocBlock(static_cast<size_t>(columns) + 16, true, &row)) {
    FreeRecord(st);
    return nullptr;
  }
  st->hRow = row.h;
  st->row = static_cast<uint8_t*>(row.p);
  return st;
}

// Needs a non-null record, and the row handle has to be freed before the record that holds it.
void DeleteStats(PhotoStats* st) {
  FreeBlock(st->hRow);
  FreeRecord(st);
}

// The first piece that touches the image allocates the record; later pieces find it and add to the
// same counts.
bool AllocStats(EnhanceImage* image) {
  if (!image->stats) image->stats = NewStats(image);
  return image->stats != nullptr;
}

}  // namespace

// Clearing the pointer makes a second call do nothing and lets the next AnalyseRows start from
// fresh counts.
void FreeStats(EnhanceImage* image) {
  if (image->stats) DeleteStats(image->stats);
  image->stats = nullptr;
}

// A piece wholly outside the image returns kEnhOk before anything is allocated. Sampling restarts
// at the top left of the clipped piece, so the way an image is cut into pieces affects which
// pixels are read.
int AnalyseRows(EnhanceImage* image, int32_t x, int32_t y, const _StrBitmapInfo* info,
                const uint8_t* bits) {
  const int32_t W = image->src.nWidth, H = image->src.nHeight;
  // Clip the piece to the image.
  int64_t px0 = std::max<int64_t>(x, 0), py0 = std::max<int64_t>(y, 0);
  // Widened before the addition so that x plus the width cannot overflow 32 bits. The ends are
  // inclusive.
  int64_t px1 = std::min<int64_t>(static_cast<int64_t>(x) + info->nWidth - 1, W - 1);
  int64_t py1 = std::min<int64_t>(static_cast<int64_t>(y) + info->nHeight - 1, H - 1);
  if (px0 > px1 || py0 > py1) return kEnhOk;
  if (!AllocStats(image)) return kEnhNoMemory;
  image->state = 1;
  const int32_t w = static_cast<int32_t>(px1 - px0 + 1), h = static_cast<int32_t>(py1 - py0 + 1);
  const bool bottomUp = (info->nFormat & kPhotoBottomUp) != 0;
  const int64_t bpr = info->nBytesPerRow;
  const int64_t skipCols = px0 - x;
  // Memory row of the top clipped row, and the direction of the rows.
  int64_t topRow = bottomUp ? (static_cast<int64_t>(y) + info->nHeight - 1 - py0) : (py0 - y);
  // A bottom-up piece of 10 rows at y = 0 has its top row in memory row 9 and is walked backwards,
  // so r still counts down the image as RegionOf expects.
  int64_t dir = bottomUp ? -1 : 1;

  B_PARAM b = image->b;
  const int32_t step = b.nStep;
  b.nWidth = w;
  b.nHeight = h;
  b.nX = static_cast<int32_t>(px0);
  b.nY = static_cast<int32_t>(py0);
  // A piece thinner than the step still yields one column or row. Ten rows at step 3 give 3, read
  // at 0, 3 and 6.
  b.nColumns = std::max(1, w / step);
  b.nRows = std::max(1, h / step);
  const int32_t bpp = image->pixBytes;
  for (int32_t r = 0; r < b.nRows; ++r) {
    const int64_t memRow = topRow + dir * static_cast<int64_t>(r) * step;
    const uint8_t* p = bits + memRow * bpr + skipCols * bpp;
    if (image->variant == 1)
      AnalyseRow<1>(b, image->stats, image->u, image->offR, image->offG, image->offB, bpp, p, r);
    else
      AnalyseRow<0>(b, image->stats, image->u, image->offR, image->offG, image->offB, bpp, p, r);
  }
  return kEnhOk;
}

namespace {

// Replaces a bin holding more than a twentieth of the samples by the mean of its neighbours, so
// one flat area cannot dominate. With 1000 samples the limit is 50: bins 10, 200, 30 become 10,
// 20, 30 and the count drops to 820. The left neighbour may itself have been replaced earlier in
// the pass. Under 20 samples the limit is 0 and each occupied bin is replaced.
void RemoveSpikes(uint32_t* h, int bins, uint32_t* count) {
  uint32_t limit = *count / 20;
  int64_t c = *count;
  for (int i = 0; i < bins; ++i) {
    if (h[i] <= limit) continue;
    uint32_t v = i == 0 ? h[1] : i == bins - 1 ? h[bins - 2] : (h[i - 1] + h[i + 1]) >> 1;
    c += static_cast<int64_t>(v) - h[i];
    h[i] = v;
  }
  *count = static_cast<uint32_t>(std::max<int64_t>(c, 0));
}

// Returns the darkest level where the running count exceeds count / divisor, which sets a few
// outliers aside: 100000 samples with divisor 500 ignore the first 200. When the limit truncates
// to 0, the result is the darkest occupied level.
int32_t ClipLow(const uint32_t* h, uint32_t count, int32_t divisor) {
  uint64_t limit = count / static_cast<uint32_t>(std::max(divisor, 1));
  uint64_t sum = 0;
  for (int i = 0; i < 256; ++i) {
    sum += h[i];
    if (sum > limit) return i;
  }
  return 0;
}

// Works like ClipLow from the bright end. FinalAnalysis also runs it on the gradients to find a
// near-maximum that ignores stray peaks.
int32_t ClipHigh(const uint32_t* h, uint32_t count, int32_t divisor) {
  uint64_t limit = count / static_cast<uint32_t>(std::max(divisor, 1));
  uint64_t sum = 0;
  for (int i = 255; i >= 0; --i) {
    sum += h[i];
    if (sum > limit) return i;
  }
  return 255;
}

int32_t Mean(const uint32_t* h, uint32_t count) {
  if (count == 0) return 0;
  uint64_t sum = 0;
  for (int i = 0; i < 256; ++i) sum += static_cast<uint64_t>(i) * h[i];
  return static_cast<int32_t>(sum / count);
}

}  // namespace

// Returns 1 when the samples give too little to go on, by which time flags and some results may
// already have changed. Spikes go before anything is measured, and the stretch has to be known
// before means, regions and contrast can be expressed in stretched levels. The histograms are
// altered, so a second run on the same counts can differ.
int FinalAnalysis(EnhanceImage* image) {
  PhotoStats* st = image->stats;
  if (!st) return 1;
  U_PARAM& u = image->u;
  const P_PARAM& p = image->p;
  int32_t* S = image->results.s;
  // 1. Channel counts.
  for (int c = 1; c < 4; ++c) {
    // RemoveSpikes changes the count of each channel by its own amount, so each needs a separate
    // copy.
    st->n[c] = st->n[0];
    st->ng[c] = st->ng[0];
  }
  // 2. Spikes.
  for (int c = 0; c < 4; ++c) {
    RemoveSpikes(st->hist[c], 256, &st->n[c]);
    RemoveSpikes(st->grey[c], 256, &st->ng[c]);
  }
  RemoveSpikes(st->sat, 512, &st->satCount);
  // 3. Enough to go on?
  for (int c = 0; c < 4; ++c)
    if (st->n[c] == 0) return 1;
  int levels = 0;
  // Stopping short of bin 255 loses nothing, because AnalyseRow skips samples of luminance 255.
  for (int i = 0; i < 255; ++i) levels += st->hist[0][i] != 0;
  if (levels < 64) return 1;
  // 4.
  if (st->satCount == 0) u.nSwitches &= ~4;
  // 5. Clip levels.
  int32_t low[4], high[4], mean[4];
  for (int c = 0; c < 4; ++c) {
    low[c] = ClipLow(st->hist[c], st->n[c], p.nDarkClipDiv);
    high[c] = ClipHigh(st->hist[c], st->n[c], p.nLightClipDiv);
  }
  // With the next line this keeps the span between low and high at 215 levels or more, which
  // limits the stretch and keeps its divisor above zero.
  low[0] = std::min(low[0], 15);
  high[0] = std::max(high[0], 230);
  // 6. Means.
  const uint32_t Ng = st->ng[0];
  // Without grey samples the full histograms supply the means, and step 13 then cancels the
  // differences between channels.
  for (int c = 0; c < 4; ++c) mean[c] = Ng ? Mean(st->grey[c], st->ng[c]) : Mean(st->hist[c], st->n[c]);
  // 7. Contrast.
  const uint32_t N = st->n[0];
  int64_t m = Mean(st->meanHist, st->meanCount);
  uint64_t V = 0;
  // The division by 10 is undone at var, so deviations below 4 count as nothing: 3 * 3 / 10 is 0.
  // Samples that all lie 40 from the mean give 160, then 1600, and a deviation of 40.
  for (int i = 0; i < 256; ++i) V += static_cast<uint64_t>(((i - m) * (i - m)) / 10) * st->hist[0][i];
  if (N == 0) return 1;
  uint64_t var = (V / N) * 10;
  int32_t sd = static_cast<int32_t>(isqrt(static_cast<uint32_t>(std::min<uint64_t>(var, 0xFFFFFFFFu))));
  // 8. Stretch.
  if (high[0] - low[0] < 1) return 1;
  // The gain is in 256ths. With black 0 and white 255, a span of 255 gives 256, no stretch; 230
  // gives 283; spans under 223 stop at 293, about 1.14 times.
  int32_t gain = std::min((p.nWhite - p.nBlack) * 256 / (high[0] - low[0]), 293);
  int32_t offset = (gain * low[0]) >> 8;
  for (int c = 0; c < 4; ++c) {
    S[kSGain + c] = gain;
    S[kSOffset + c] = offset;
    S[kSLow + c] = low[c];
    S[kSHigh + c] = high[c];
    // With gain 283, low 15 and mean 120 the offset is 16 and the stretched mean 132 - 16 = 116.
    S[kSGreyMean + c] = p.nBlack + ((gain * mean[c]) >> 8) - offset;
  }
  S[kSContrast] = (sd * gain) >> 8;
  // 9. Mean histogram and regions.
  auto regionHist = [&](int k) -> const uint32_t* { return k == 0 ? st->meanHist : st->region[k - 1]; };
  auto regionCount = [&](int k) { return k == 0 ? st->meanCount : st->regionCount[k - 1]; };
  // Slot 0 is the whole-image mean histogram and slots 1 to 13 are the regions. Empty ones are
  // left unwritten, so a reader has to check regionCount first, as step 10 does.
  for (int k = 0; k < 14; ++k) {
    uint32_t cnt = regionCount(k);
    if (cnt == 0) continue;
    S[kSRegionLow + k] = ClipLow(regionHist(k), cnt, p.nDarkClipDiv);
    S[kSRegionHigh + k] = ClipHigh(regionHist(k), cnt, p.nLightClipDiv);
    S[kSRegionMean + k] = p.nBlack + gain * Mean(regionHist(k), cnt) / 256 - offset;
  }
  // 10. Subject level.
  if (image->variant == 1) {
    // The reference is the darkest of three central regions: the middle row in a landscape image,
    // the centre column otherwise.
    const int refs0[3] = {3, 4, 5}, refs1[3] = {1, 4, 6};
    const int* refs = image->orientation ? refs1 : refs0;
    bool haveRef = false;
    int32_t ref = 0;
    for (int i = 0; i < 3; ++i) {
      if (st->regionCount[refs[i]] == 0) continue;
      int32_t v = S[kSRegionMean + 1 + refs[i]];
      if (!haveRef || v < ref) ref = v;
      haveRef = true;
    }
    int64_t wsum = 0, vsum = 0;
    if (haveRef) {
      for (int k = 0; k < 13; ++k) {
        if (st->regionCount[k] == 0) continue;
        int32_t v = S[kSRegionMean + 1 + k];
        int32_t d = std::abs(v - ref);
        // Regions near the reference pull the subject level, inner ones more than the frame. With
        // reference 90 and deviation 40, levels 90, 120 (inner) and 105 (frame) weigh 3, 2 and 1,
        // giving 615 / 6 = 102.
        int w = v == ref ? 3 : (k <= 8 && d <= sd) ? 2 : (k >= 9 && d <= sd / 2) ? 1 : 0;
        wsum += w;
        vsum += static_cast<int64_t>(w) * v;
      }
    }
    // Falling back on nSubjectRef makes the later gamma factor exactly 100 percent.
    S[kSSubject] = wsum ? static_cast<int32_t>(vsum / wsum) : p.nSubjectRef;
  } else {
    S[kSSubject] = p.nBlack + Mean(st->meanHist, st->meanCount) * gain / 256 - offset;
  }
  // 11. Memory colours.
  const int memFlag[3] = {1, 2, 4};
  const int memMin[3] = {1, 10, 1};
  for (int c = 0; c < 3; ++c) {
    if (!(u.nColorFlags & memFlag[c])) continue;
    // A colour covering too small a percentage is dropped: 15000 sky samples of 200000 are 7
    // percent, under the 10 required. Clearing the flag also prevents the use of means that are
    // not written here.
    if (static_cast<uint64_t>(st->memCount[c]) * 100 / N < static_cast<uint64_t>(memMin[c])) {
      u.nColorFlags &= ~memFlag[c];
      continue;
    }
    for (int ch = 0; ch < 4; ++ch) S[kSMemMean + c * 4 + ch] = Mean(st->mem[c][ch], st->memCount[c]);
  }
  // 12. Saturation and edges.
  S[kSMeanSat] = Mean(st->sat, st->satCount);
  if (st->gradCount == 0) return 1;
  S[kSEdgePct] = static_cast<int32_t>(static_cast<uint64_t>(st->gradCount) * 100 / N);
  S[kSGradLevel] = ClipHigh(st->grad, st->gradCount, 1000);
  // 13. Grey images and monochrome modes follow the luminance.
  if (Ng == 0 || u.nColorMode == 3 || u.nColorMode == 4) {
    for (int c = 1; c < 4; ++c) {
      S[kSGreyMean + c] = S[kSGreyMean];
      S[kSGain + c] = S[kSGain];
      S[kSOffset + c] = S[kSOffset];
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Integer maths of the tables.

namespace {

// The spline through (0, 0), (knot, knot + d), (255, 255) at 0..255.
void ThreeKnotTable(int32_t knot, int32_t d, int32_t* out) {
  const int32_t x[3] = {0, knot, 255};
  const int32_t y[3] = {0, knot + d, 255};
  SplineTable(x, y, 3, out);
}

// A memory-colour set: spline of each channel applied to its tone table.
void MemoryColourSet(E_PARAM* e, int set, int32_t knot, const int32_t* deltas) {
  // The set is built on the finished tone tables, so a pixel looks up its input value here
  // directly instead of passing through the tone table first.
  std::memcpy(e->pLut[set][kLutY], e->pLut[kSetTone][kLutY], 256);
  for (int k = 1; k < 4; ++k) {
    int32_t curve[256];
    ThreeKnotTable(knot, deltas[k - 1], curve);
    const uint8_t* t = e->pLut[kSetTone][k];
    uint8_t* s = e->pLut[set][k];
    s[0] = 0;
    s[255] = 255;
    // A spline may overshoot its knots, so the value is brought back into byte range.
    for (int j = 1; j < 255; ++j) s[j] = Byte(curve[t[j]]);
  }
}

}  // namespace

// Returns 0, or 1 when a table cannot be allocated, or 2 when the gradients are too weak. Gamma
// and several results are rescaled in place, so a repeat call needs fresh values in both S_PARAM
// and P_PARAM.
int photo_create_paraEnhance(const B_PARAM* b, S_PARAM* sp, E_PARAM* e, U_PARAM* u, P_PARAM* p) {
  int32_t* S = sp->s;
  // 1. Gamma from the subject level (a negative level counts as 0).
  {
    int64_t subject = std::max(S[kSSubject], 0);
    int64_t ref = std::max(p->nSubjectRef, 1);
    uint64_t q = static_cast<uint64_t>(subject * 10000 / ref);
    // Two nested roots give 100 times the fourth root of subject / reference, a gentle response.
    // Subject 51 against 102 gives 5000, root 70, then root of 7000 = 83, so gamma 100 becomes 83.
    uint32_t k = isqrt(isqrt(static_cast<uint32_t>(std::min<uint64_t>(q, 0xFFFFFFFFu))) * 100);
    p->nGamma = std::clamp<int32_t>(static_cast<int32_t>(static_cast<int64_t>(p->nGamma) * k / 100), 70, 120);
  }
  // 2. Tables.
  for (int set = 0; set < 4; ++set)
    for (int k = 0; k < 4; ++k) {
      Block blk;
      if (!AllocBlock(256, true, &blk)) {
        // Handles are recorded in e as the tables are made, so this releases the ones already
        // allocated.
        photo_create_deleteLUT(e);
        return 1;
      }
      e->hLut[set][k] = blk.h;
      e->pLut[set][k] = static_cast<uint8_t*>(blk.p);
    }
  // 3. Tone stretch.
  MakeLinearLUT(sp, e, p);
  // 4. Gamma.
  {
    uint8_t g[256];
    MakeGammaTable(p->nGamma * 2048 / 100, g);
    for (int k = 0; k < 4; ++k) {
      uint8_t* t = e->pLut[kSetTone][k];
      for (int j = 1; j < 255; ++j) t[j] = g[t[j]];
    }
  }
  // 5. Colour balance and contrast.
  {
    int32_t d[3];
    if (u->nColorMode == 3) {
      // Mode 3 takes a fixed tint in place of the measured balance: level 192 goes to 217 in red
      // and 167 in blue.
      d[0] = 25, d[1] = 0, d[2] = -25;
    } else if (u->nColorMode == 4) {
      d[0] = d[1] = d[2] = 0;
    } else {
      for (int c = 0; c < 3; ++c) {
        // Half the gap to the common grey level is corrected: grey 200 against red 190 lifts red
        // by 5 at level 192.
        int32_t h = (S[kSGreyMean] - S[kSGreyMean + 1 + c]) >> 1;
        if (h > 32) h = 32;
        d[c] = p->nBalanceWeight * h / 5;
      }
    }
    bool contrast = S[kSContrast] < 64;
    int32_t contrastCurve[256];
    if (contrast) {
      // The flatter the image, the steeper the curve: contrast 28 gives a root of 6, moving 64 to
      // 58 and 192 to 198 at weight 5.
      int32_t c = static_cast<int32_t>(isqrt(static_cast<uint32_t>(64 - S[kSContrast]))) * p->nContrastWeight / 5;
      const int32_t x[4] = {0, 64, 192, 255};
      const int32_t y[4] = {0, 64 - c, 192 + c, 255};
      SplineTable(x, y, 4, contrastCurve);
    }
    // Mode 3 enters even with its switch clear, because its tint exists only in these curves.
    // Luminance, k = 0, takes the contrast curve but no colour shift.
    if ((u->nSwitches & 2) || u->nColorMode == 3) {
      for (int k = 0; k < 4; ++k) {
        uint8_t* t = e->pLut[kSetTone][k];
        if (k > 0) {
          int32_t curve[256];
          ThreeKnotTable(192, d[k - 1], curve);
          for (int j = 1; j < 255; ++j) t[j] = Byte(curve[t[j]]);
        }
        if (contrast)
          for (int j = 1; j < 255; ++j) t[j] = Byte(contrastCurve[t[j]]);
      }
    }
  }
  // 6 to 8. Memory colours.
  auto mapped = [&](int c, int ch) {
    // Reads the mean after stretch, gamma, balance and contrast, so the shifts below cover just
    // what is still missing. This has to follow step 5.
    return static_cast<int32_t>(e->pLut[kSetTone][ch][Clamp(S[kSMemMean + c * 4 + ch], 0, 255)]);
  };
  if (u->nColorFlags & 4) {
    // Moves a third of the way to 230, 191, 184: a mapped red mean of 200 gives +10, so 192
    // becomes 202.
    int32_t d[3] = {Clamp((230 - mapped(kMemSkin, 1)) / 3, -32, 32), Clamp((191 - mapped(kMemSkin, 2)) / 3, -32, 32),
                    Clamp((184 - mapped(kMemSkin, 3)) / 3, -32, 32)};
    MemoryColourSet(e, kSetSkin, 192, d);
  }
  if (u->nColorFlags & 2) {
    // Moves a sixth of the way to 0, 32, 128. A mapped red mean of 120 gives -20.
    int32_t d[3] = {Clamp((0 - mapped(kMemSky, 1)) / 6, -64, 64), Clamp((32 - mapped(kMemSky, 2)) / 6, -64, 64),
                    Clamp((128 - mapped(kMemSky, 3)) / 6, -64, 64)};
    MemoryColourSet(e, kSetSky, 192, d);
  }
  if (u->nColorFlags & 1) {
    int32_t d[3] = {Clamp((0 - mapped(kMemGreen, 1)) / 6, -64, 64), Clamp((192 - mapped(kMemGreen, 2)) / 6, -64, 64),
                    Clamp((32 - mapped(kMemGreen, 3)) / 6, -64, 64)};
    MemoryColourSet(e, kSetGreen, 64, d);
  }
  const int64_t gain = S[kSGain];
  // 9. Saturation strength.
  {
    int64_t product = gain * S[kSMeanSat];
    S[kSMeanSat] = static_cast<int32_t>(product >> 8);
    e->nSatGain = 0;
    // The scaled mean saturation must reach 64 before a boost is given. Target 128 and mean 90
    // give 19 percent, or 48 in 256ths; a mean at or above the target gives 0.
    if (product > 16383) {
      int32_t a = std::min((p->nSatTarget - S[kSMeanSat]) / 2, 50);
      e->nSatGain = a > 0 ? a * 256 / 100 : 0;
    }
  }
  // 10. Sharpening.
  {
    S[kSEdgePct] = static_cast<int32_t>((gain * S[kSEdgePct]) >> 8);
    int64_t product = gain * S[kSGradLevel];
    S[kSGradLevel] = static_cast<int32_t>(product >> 8);
    // Below 256 the scaled gradient level is 0 and would be a divisor next. The tables stay
    // recorded in e.
    if (product < 256) return 2;
    int64_t sharp = 1024 / S[kSGradLevel];
    int64_t threshold;
    // Avoids dividing by a zero percentage. After the limits below, sharpening lands on its
    // minimum of 5.
    if (S[kSEdgePct] < 1) {
      threshold = 255;
      sharp = 0;
    } else {
      threshold = 100 / S[kSEdgePct];
    }
    // Scales with the shorter side of the full image, 1024 being neutral. Gradient level 64 gives
    // 16, and a side of 1000 makes it 15.
    sharp = static_cast<int64_t>(std::min(b->nImageWidth, b->nImageHeight)) * sharp >> 10;
    threshold = p->nEdgeWeight * threshold / 5;
    sharp = p->nSharpWeight * sharp / 5;
    sharp = std::clamp<int64_t>(sharp, 5, 20);
    threshold = std::min<int64_t>(threshold, 20);
    // Converts tenths to 256ths, so the limits 5 and 20 become gains of 128 and 512.
    e->nSharpGain = static_cast<int32_t>(sharp * 256 / 10);
    e->nEdgeThreshold = static_cast<int32_t>(threshold);
  }
  return 0;
}

}  // namespace kv::enh
