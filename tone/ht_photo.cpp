// The photo mode's frame (line preparation, the odd last pixel, row
// clearing) and the reference form of its kernel.
#include "tone/ht_photo.h"

#include <algorithm>
#include <cstring>

#include "platform/base/kvrandom.h"
#include "tone/ht_expand.h"
#include "tone/ht_photo_kernel.h"
#include "tone/tone_status.h"

namespace kv::tone {
namespace {

using namespace photo;

template <typename T>
T* SlotOf(HalftoneObject& o, int slot) {
  return static_cast<T*>(o.buffers[slot].address);
}

int32_t CopyBytesPerPixel(int32_t pixelType) {
  switch (pixelType) {
    case 0: return 1;
    case 1: case 2: case 5: return 3;
    case 6: return 6;
    case 8: return 8;
    default: return 4;
  }
}

// The reference form: the six inks of each block in turn, on the calling
// thread (the form the by-ink form matches byte for byte).
template <PhotoKernel variant>
void ReferenceT(HalftoneObject& o, const PhotoCall& k) {
  Rules R{SlotOf<uint16_t>(o, kSlotThresholds)};
  LevelAmounts amounts[256];
  AmountsOfLevels(o, amounts);
  RandomPool rand{kv::ThreadRandState()};
  Screen s[12];  // ink k: 2k upper, 2k + 1 lower
  for (int i = 0; i < 12; ++i) s[i] = StartScreen(o, variant, i / 2, i & 1);
  BlockSource source(o, k);
  const int32_t endSlot = k.startSlot + k.count;
  const int firstBytes = PlaneLine::FirstBytes(endSlot);
  PlaneLine planes[2][6];  // [line][plane]
  for (int line = 0; line < 2; ++line)
    for (int p = 0; p < 6; ++p)
      planes[line][p].Start((line ? k.outB : k.outA) + static_cast<ptrdiff_t>(p) * (line ? k.planeStrideB : k.planeStride),
                            k.startSlot, firstBytes);
  int slot = k.startSlot;
  size_t offset = 0;
  auto flush = [&](int bytes) {
    for (auto& line : planes)
      for (PlaneLine& plane : line) plane.Flush(offset, bytes);
  };
  const int32_t blocks = k.count / 2;
  for (int32_t blk = 0; blk < blocks; ++blk) {
    const int32_t x = k.startX + 2 * blk;
    const uint8_t* level[4];
    const bool uniform = source.Next(rand, level);
    for (int ink = 0; ink < 6; ++ink) {
      Screen& up = s[2 * ink];
      Screen& lo = s[2 * ink + 1];
      if (ink == 5 && BlankInk5(uniform, level)) {
        rand.Step();
        BlankInk(up, lo, x);
        continue;
      }
      const uint8_t lv[4] = {level[0][ink], level[1][ink], level[2][ink], level[3][ink]};
      const uint32_t poolUp = rand.Step();
      const uint32_t poolLo = rand.Step();
      ScreenInk<variant>(R, up, lo, PooledInk(ink), lv, amounts, x, poolUp, poolLo);
    }
    // Pack the left column, then the right.
    for (int col = 0; col < 2; ++col) {
      for (int ink = 0; ink < 6; ++ink) {
        const uint32_t u = s[2 * ink].bits, l = s[2 * ink + 1].bits;
        const int p = kPlaneOfInk[ink];
        planes[0][p].Put(slot, PixelBits(u, l, col ? 2 : 1));
        planes[1][p].Put(slot, PixelBits(u, l, col ? 8 : 4));
      }
      if (++slot == 16) {
        flush(4);
        offset += 4;
        slot = 0;
        for (auto& line : planes)
          for (PlaneLine& plane : line) plane.acc = 0;
      }
    }
  }
  kv::SetThreadRandState(rand.rng);
  const int32_t end = k.startX + 2 * blocks;
  for (Screen& c : s) {
    c.row[end - 2] = c.L;
    c.row[end - 1] = c.R;
  }
  if (endSlot % 16 != 0) flush((endSlot % 16 + 3) / 4);
}

// The even part of a call (count even): the checks, the rows' clearing,
// then the kernel in the object's form.
int32_t PhotoKernelRun(HalftoneObject& o, PhotoForm form, PhotoKernel variant, const PhotoCall& k) {
  if (!k.a || (!k.b && !o.settings.sameInputLine)) return kToneNullPointer;
  if (!k.outA || !k.outB) return kToneBadFlag;
  if (static_cast<int64_t>(k.startX) + k.count > k.limit) return kToneBeyondWidth;
  if (o.settings.outputBits != 2) return kTonePhoto522;
  PhotoClearRows(o, k.firstLine, k.startX, k.count);
  if (RunFastForm(o, form, variant, k)) return kToneOk;
  WithKernel(variant, [&](auto kernel) { ReferenceT<decltype(kernel)::value>(o, k); });
  return kToneOk;
}

const uint8_t* PrepareLine(HalftoneObject& o, const uint8_t* in, int slot, int32_t count) {
  if (o.expansion == 1 || !in) return in;
  const int32_t bpp = CopyBytesPerPixel(o.settings.pixelType);
  const int32_t per = o.settings.scaleCode + 1;
  // The kernel reads one pixel for every scaleCode + 1 output pixels (and
  // two beyond); a remainder repeats the last pixel copied (the first input
  // pixel when none was).
  return ExpandPixels(in, count / (per * o.expansion), o.expansion, static_cast<size_t>(bpp), in,
                      static_cast<size_t>(count / per + 2), o.buffers[slot].size / bpp, SlotOf<uint8_t>(o, slot));
}

}  // namespace

int32_t PhotoRandom() { return kv::ThreadRand(); }

int32_t PhotoScratchStride(int32_t width) { return ((width + 16) / 4 + 4 + 3) / 4 * 4; }

void PhotoClearRows(HalftoneObject& o, int32_t firstLine, int32_t startX, int32_t count) {
  const int32_t W = o.settings.maxWidth;
  const int32_t p = o.lastEnd == W ? 0 : o.lastEnd;
  const uint32_t L = static_cast<uint32_t>(o.lastLine), e = static_cast<uint32_t>(firstLine);
  o.lastEnd = std::min<int32_t>(startX + count, W);
  o.lastLine = firstLine;
  const int32_t s = startX;
  auto clear = [&](int32_t from, int32_t to) {  // positions from .. to - 1
    from = std::max(from, 0);
    to = std::min(to, W);
    if (from >= to) return;
    for (int r = 0; r < 12; ++r) std::memset(ErrorRow(o, r) + from, 0, static_cast<size_t>(to - from) * 4);
  };
  if (L + 2 < e) {
    clear(0, W);
  } else if (e == L + 1 && e % 16 == 15 && s != 0) {
    clear(0, s);
  } else if (e == L && p < s) {
    if (e % 16 == 15) {
      clear(p, s);
    } else {
      for (int r = 0; r < 12; ++r) {
        ErrorRow(o, r)[p] = 0;
        ErrorRow(o, r)[s - 1] = 0;
      }
    }
  } else if (e == L + 1 && e % 16 == 0 && p != 0) {
    clear(p, W);
  }
  if (e == 0) clear(p, W);
}

int32_t HalftonePhoto(HalftoneObject& o, const void* inLines, void* outLines, int32_t planeStride, int32_t startSlot,
                      int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine, PhotoForm form) {
  const HalftoneSettings& st = o.settings;
  const int32_t W = st.maxWidth;
  if (startX < 0 || count < 0 || static_cast<int64_t>(startX) + count > W) return kToneBeyondWidth;
  if (lineCount != 1 && lineCount != 2) return kToneUnsupported;
  if (startSlot < 0 || startSlot > 15) return kToneBadSettings;
  const bool six = SixBytePixels(st.pixelType);
  if (six && st.scaleCode == -1) return kToneUnsupported;
  // A prepared line must hold the pixels the kernel reads.
  if (o.expansion > 1 && CopyBytesPerPixel(st.pixelType) < (six ? 6 : 4)) return kToneUnsupported;
  const int64_t x = st.xResolution, y = st.yResolution;
  PhotoKernel kernel;
  if (x == 2 * y) kernel = PhotoKernel::Wide;
  else if (x == 2880 && y == 720) kernel = PhotoKernel::Wide4;
  else if (x == y) kernel = PhotoKernel::Square;
  else if (y == 2 * x) kernel = PhotoKernel::Tall;
  else return kToneUnsupported;
  if (!inLines) return kToneNullPointer;
  if (!outLines) return kToneBadFlag;
  if (count == 0) return kToneOk;
  const uint8_t* const* in = static_cast<const uint8_t* const*>(inLines);
  uint8_t* const* out = static_cast<uint8_t* const*>(outLines);
  const uint8_t* white = SlotOf<uint8_t>(o, kSlotWhite);
  uint8_t* scratch = SlotOf<uint8_t>(o, kSlotScratch);
  PhotoCall call{};
  call.a = PrepareLine(o, in[0], kSlotExpand1, count);
  call.b = lineCount == 2 ? PrepareLine(o, in[1], kSlotExpand2, count) : white;
  call.outA = out[0];
  call.outB = lineCount == 2 ? out[1] : scratch;
  call.planeStride = planeStride;
  call.startSlot = startSlot;
  call.startX = startX;
  call.firstLine = firstLine;
  call.limit = W;
  // One-line calls write the second line into the scratch planes, with a
  // plane stride that fits them.
  const int32_t strideB = lineCount == 2 ? planeStride : PhotoScratchStride(W);
  call.planeStrideB = strideB;
  const int32_t n = count & ~1;
  if (n) {
    call.count = n;
    int32_t stc = PhotoKernelRun(o, form, kernel, call);
    if (stc != kToneOk) return stc;
  }
  if ((count & 1) == 0) return kToneOk;
  if (st.scaleCode > 0) return kToneUnsupported;
  // The odd last pixel: the pixel followed by a white one, screened into a
  // one-byte-per-plane result and merged.
  const size_t unit = six ? 6 : st.scaleCode == -1 ? 8 : 4;
  uint8_t padA[32], padB[32];  // two pixels of the largest layout, with room to spare
  auto pad = [&](uint8_t* dst, const uint8_t* line) {
    std::memcpy(dst, line + unit * n, unit);
    if (six) {
      std::memset(dst + unit, 0, unit);  // six zero levels are white
    } else {
      for (size_t i = unit; i < 2 * unit; i += 4) {
        dst[i] = dst[i + 1] = dst[i + 2] = 0xFF;
        dst[i + 3] = 3;
      }
    }
  };
  pad(padA, call.a);
  pad(padB, call.b ? call.b : call.a);
  uint8_t resA[6] = {}, resB[6] = {};
  PhotoCall last = call;
  last.a = padA;
  last.b = padB;
  last.outA = resA;
  last.outB = resB;
  last.planeStride = 1;
  last.planeStrideB = 1;
  last.startSlot = 0;
  last.count = 2;
  last.startX = startX + n;
  last.limit = W + 1;  // the white pixel may sit just past the line
  int32_t stc = PhotoKernelRun(o, form, kernel, last);
  if (stc != kToneOk) return stc;
  const int32_t p = startSlot + n, b = p / 4, s = p % 4;
  for (int line = 0; line < 2; ++line) {
    uint8_t* base = line ? call.outB : call.outA;
    const int32_t stride = line ? strideB : planeStride;
    const uint8_t* res = line ? resB : resA;
    if (line == 1 && lineCount == 1) continue;  // the scratch line is never read
    for (int k = 0; k < 6; ++k) {
      uint8_t& dst = base[static_cast<ptrdiff_t>(k) * stride + b];
      dst = s == 0 ? res[k] : static_cast<uint8_t>(dst | (res[k] >> (2 * s)));
    }
  }
  return kToneOk;
}

}  // namespace kv::tone
