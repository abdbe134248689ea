// Fuzz target: halftone resources (identifier list, grid, matrix, dot-size
// table) through the chains of the two-bit and one-bit colour modes, then
// one screened line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <windows.h>

#include "tone/ht_object.h"
#include "tone/tone_memory.h"

using namespace kv::tone;

// Builds a small colour table and settings steered by the first byte, creates a halftone object
// from them and feeds it length-prefixed pieces of the input for as long as it asks for another.
// Lines are screened only once that chain is complete. The table blocks belong to this function
// and are freed whether or not the object was created.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: mode and resolution; the rest is split into the resources
  // at the offsets that the next bytes give.
  const uint8_t pick = data[0];
  // Bit 6 implies colour even when bit 0 is clear. For example, 0x62 gives photo and colour,
  // resolution entry 1 (1440 x 720) and scale entry 2, which becomes 3.
  const bool photo = pick & 0x40;
  const bool colour = (pick & 1) || photo;
  static const int32_t kRes[4][2] = {{720, 720}, {1440, 720}, {720, 1440}, {2880, 720}};
  CmLut lut{};
  lut.outputCount = colour ? 6 : 1;
  lut.gridCount0 = lut.gridCount1 = lut.gridCount2 = 3;
  lut.gridCount3 = 1;
  lut.levelZeroWeight = 250;
  lut.levelFullWeight = 100;
  const uint8_t coords[3] = {0, 128, 255};
  std::memcpy(lut.coord0, coords, 3);
  std::memcpy(lut.coord1, coords, 3);
  std::memcpy(lut.coord2, coords, 3);
  // One byte per output at each of the 3 x 3 x 3 grid points: 162 bytes for six outputs, 27 for
  // one.
  const size_t tableBytes = 27 * static_cast<size_t>(lut.outputCount);
  lut.table = static_cast<uint8_t*>(ToneAlloc(tableBytes, true));
  lut.tableBlock = GlobalHandle(lut.table);
  for (size_t i = 0; i < tableBytes; ++i) lut.table[i] = static_cast<uint8_t>(i * 37);
  for (int v = 0; v < 256; ++v) lut.greyTable[v] = static_cast<uint8_t>(255 - v);
  const uint8_t param[20] = {4, 0, 2, 0, 0, 0, 0, 0, 0xFB, 0x69, 0xF7, 0xDC, 0, 0, 0, 0, 1, 0, 1, 0};
  lut.paramBlock = static_cast<uint8_t*>(ToneAlloc(sizeof param, false));
  lut.paramBlockMemory = GlobalHandle(lut.paramBlock);
  std::memcpy(lut.paramBlock, param, sizeof param);

  HalftoneSettings s{};
  s.version = 1;
  s.colorCode = colour ? 3 : 0;
  s.pixelType = colour ? 3 : 0;
  s.xResolution = kRes[(pick >> 1) & 3][0];
  s.yResolution = kRes[(pick >> 1) & 3][1];
  s.outputBits = (pick & 8) ? 1 : 2;
  // Bit 3 counts in grey only; colour overrides it here.
  if (colour) s.outputBits = photo ? 2 : 1;
  s.scaleCode = (pick >> 4) & 3;
  if (photo) {
    static const int32_t kScale[4] = {0, 1, 3, 7};
    s.scaleCode = kScale[s.scaleCode];
    s.pixelType = (pick & 0x80) ? 6 : 3;
  }
  s.maxWidth = 40;
  HalftoneLutPair pair{&lut, nullptr};
  HalftoneObject* o = nullptr;
  int32_t next = 0;
  if (HalftoneObjectNew(&s, &pair, 0, &next, &o) == 0) {
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    int32_t st = 0;
    for (int step = 0; step < 5 && st == 0 && next != -1 && left > 0; ++step) {
      // A length byte divisible by 64, zero included, takes all that is left; others count units
      // of eight bytes, cut to the input. With 100 bytes left, 5 takes 40 and leaves 59.
      size_t len = p[0] % 64 == 0 ? left - 1 : std::min<size_t>(left - 1, p[0] * 8u);
      st = HalftoneObjectSetResource(o, p + 1, len, &next);
      p += 1 + len;
      left -= 1 + len;
    }
    if (st == 0 && next == -1) {
      std::vector<uint8_t> in(41 * 8, 0), out(2 * 6 * 16, 0);
      for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 29);
      const uint8_t* ins[2] = {in.data(), in.data()};
      uint8_t* outs[2] = {out.data(), out.data() + 6 * 16};
      HalftoneLines(o, ins, outs, 16, 0, 41, 0, photo ? 2 : 1, 0, 0);
      if (photo) HalftoneLines(o, ins, outs, 16, 3, 38, 0, 1, 1, 0);
    }
    HalftoneObjectDelete(o);
  }
  ToneFree(lut.table);
  ToneFree(lut.paramBlock);
  return 0;
}
