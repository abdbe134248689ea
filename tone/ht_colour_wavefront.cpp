// The one-bit colour wavefront's frame (ht_colour_wavefront.h): the calls
// it takes, its groups of lines, each group's set-up and ends, and the form
// of the steps the processor has.
#include "tone/ht_colour_wavefront.h"

#include <climits>
#include <new>
#include <type_traits>

namespace kv::tone {
namespace colour_wave {
namespace {

// Lines that make a wavefront over `count` pixels: none where the line is
// too short for the lanes' start and stop to pay.
int32_t Lanes(int32_t count, int32_t lines) { return count < kMinCount ? 0 : std::min(lines, kLanes); }

// The call's tables as the forms look them up.
void FillTables(const HalftoneObject& o, Wave& wv) {
  const uint8_t* pairs = SlotOf<uint8_t>(o, kSlotPairs);
  const int32_t* T = SlotOf<int32_t>(o, kSlotThresholds);
  for (int v = 0; v < 256; ++v) {
    wv.pairs[0][v] = pairs[2 * v];
    wv.pairs[1][v] = pairs[2 * v + 1];
    wv.thresholds[v] = static_cast<uint8_t>(T[v]);
    for (int ch = 0; ch < 3; ++ch)
      wv.pairWords[ch][v] = (static_cast<uint64_t>(pairs[2 * v]) | static_cast<uint64_t>(pairs[2 * v + 1]) << 32)
                            << (8 * ch);
  }
  // An ink's word: the threshold less one in bits 12-31, the code and the
  // no-dot flag, the amount; white pixels' code is 0.
  std::memset(wv.amountWords, 0, sizeof wv.amountWords);
  for (uint32_t b = 0; b < 2; ++b)
    for (const int32_t d : {24, 20, -20, -24})
      for (int32_t a = 0; a < 256; ++a)
        wv.amountWords[AmountPlane(b, d)][a] =
            static_cast<int32_t>(static_cast<uint32_t>(T[a] + d - 1) << 12 |
                                 (CodeOf(a, b, o.spreadLimits[0], o.spreadLimits[1]) | kNone) << 8 | static_cast<uint32_t>(a));
  for (int32_t a = 0; a < 256; ++a) wv.amountWords[kWhitePlane][a] = kNone << 8 | a;
}

void WaveGroup(HalftoneObject& o, Work& work, const uint8_t* const* in, uint8_t* const* out, int32_t planeStride,
               int32_t startSlot, int32_t count, int32_t startX, int32_t n, int32_t firstLine, bool byteThresholds,
               WaveStepsFn waveSteps) {
  Wave& wv = work.wave;
  ColourSetup* setups = work.setups;
  ColourState* st = work.states;
  ClearByContinuity(o, 6, firstLine, startX, count);
  for (int j = 0; j < n; ++j) {
    ColourSetup& s = setups[j];
    SetUpColour(o, firstLine + j, s);
    StartColour(st[j], out[j], planeStride, startSlot);
    uint32_t records[256];
    for (uint32_t c = 0; c <= s.mask; ++c) {
      const uint32_t u = s.m[c], u2 = s.m[(c + 24) & s.mask];
      const uint32_t F = (u2 >> s.s) & 0xFE;
      records[c] = ColumnRecord(F, u & 1, Offset(u & 0xFF), Offset(F));
    }
    for (uint32_t c = 0; c <= s.mask; ++c) wv.columns[c][j] = records[(c - kD * static_cast<uint32_t>(j)) & s.mask];
  }
  for (uint32_t c = 0; c <= setups[0].mask; ++c)
    for (int j = n; j < kLanes; ++j) wv.columns[c][j] = 0;  // white lanes
  int32_t* const* rows = setups[0].rows;
  // Lane 0 starts with its line's first cells; the others start cleared.
  std::memset(wv.ring, 0, sizeof wv.ring);
  for (int r = 0; r < 6; ++r)
    for (int32_t k = -kRL - 1; k < kRR; ++k) wv.ring[r][k & kRM][0] = rows[r][startX + k];
  // What the rows keep outside the lines is the last line's: the cells
  // cleared by its line continuity, then its shares beyond its ends (which
  // the last lane writes back).
  ClearRowsBefore(o, 6, startX);
  ClearRowsAfter(o, 6, startX + count);
  std::memset(wv.carry, 0, sizeof wv.carry);
  std::memset(wv.near, 0, sizeof wv.near);
  std::memset(wv.prevAmount, 0, sizeof wv.prevAmount);
  std::memset(wv.prevNode, 0, sizeof wv.prevNode);
  wv.havePrev = 0;
  const WaveCall call{in, startX, count, n, byteThresholds};
  const int32_t last = kD * (n - 1);  // the last lane's first step
  const int32_t steps = last + count;
  waveSteps(wv, setups, st, call, 0, steps);
  for (int r = 0; r < 6; ++r)
    for (int d = 0; d < 2; ++d)
      for (int j = 0; j < kLanes; ++j) wv.ring[r][(steps + d) & kRM][j] += wv.near[d][r][j];
  // The last lane's cells from the last it left behind.
  for (int r = 0; r < 6; ++r)
    for (int32_t x = count - kRL - 1; x < count + kRR; ++x) rows[r][startX + x] = wv.ring[r][(last + x) & kRM][n - 1];
  for (int j = 0; j < n; ++j) FlushColour(st[j]);
  o.lastLine = firstLine + n - 1;
  o.lastEnd = startX + count;
}

}  // namespace

bool LinesTogether(HalftoneObject& o, const uint8_t* const* in, uint8_t* const* out, int32_t planeStride,
                   int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine,
                   WaveStepsFn waveSteps) {
  if (lineCount < 2) return false;
  if (static_cast<int64_t>(firstLine) + lineCount - 1 > INT32_MAX) return false;
  // The thresholds go beside the amounts in 20 bits; bytes are looked up
  // from registers.
  const int32_t* T = SlotOf<int32_t>(o, kSlotThresholds);
  bool byteThresholds = true;
  for (int a = 0; a < 256; ++a) {
    if (T[a] < -kThresholdRange || T[a] > kThresholdRange) return false;
    byteThresholds = byteThresholds && T[a] >= 0 && T[a] <= 255;
  }
  // The nodes, their differences and the limits go in bytes.
  const int n = o.primaryLut.gridCount0;
  if (n < 1 || n > 127) return false;
  for (int l = 0; l < 2; ++l)
    if (o.spreadLimits[l] < 0 || o.spreadLimits[l] > 255) return false;
  const uint8_t* pairs = SlotOf<uint8_t>(o, kSlotPairs);
  for (int v = 0; v < 256; ++v)
    if (pairs[2 * v] > 254) return false;
  // The lanes' rings, staging and tables (about 150 KB) in the object's
  // working memory.
  static_assert(alignof(Work) <= kWorkAlign && std::is_trivially_destructible_v<Work>);
  size_t bytes = 0;
  void* memory = KernelWork(o, &bytes);
  if (bytes < sizeof(Work)) memory = nullptr;
  Work* work = nullptr;
  for (int32_t i = 0; i < lineCount;) {
    const int32_t n = Lanes(count, lineCount - i);
    const int32_t line = firstLine + i;
    if (n >= 2 && !work && memory) {
      work = ::new (memory) Work;
      FillTables(o, work->wave);
    }
    if (n < 2 || !work) {  // too short for the lanes, or no room for them: line by line
      OneBitColourLine(o, HtLine{in[i], out[i], planeStride, startSlot, count, startX, line});
      ++i;
      continue;
    }
    WaveGroup(o, *work, in + i, out + i, planeStride, startSlot, count, startX, n, line, byteThresholds, waveSteps);
    i += n;
  }
  return true;
}

}  // namespace colour_wave

size_t ColourWaveWorkBytes() {
  return ColourWavefrontKernels512() || ColourWavefrontKernels256() ? sizeof(colour_wave::Work) : 0;
}

bool OneBitColourLinesWavefront(HalftoneObject& o, const uint8_t* const* in, uint8_t* const* out, int32_t planeStride,
                                int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount,
                                int32_t firstLine) {
  if (ColourWavefrontKernels512())
    return OneBitColourLinesWavefront512(o, in, out, planeStride, startSlot, count, startX, lineCount, firstLine);
  if (ColourWavefrontKernels256())
    return OneBitColourLinesWavefront256(o, in, out, planeStride, startSlot, count, startX, lineCount, firstLine);
  return false;
}

}  // namespace kv::tone
