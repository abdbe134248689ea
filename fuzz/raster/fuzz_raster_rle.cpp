// RLE decoding of hostile streams: the first three bytes choose the
// bitmap's width, height and RLE4 or RLE8; the rest is the stream. The
// bitmap sits between guard bytes, which must stay untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/raster/kvraster.h"

using namespace kv::raster;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool rle4 = data[2] & 1;
  const Format f = rle4 ? Format::Bpp4 : Format::Bpp8;
  const int32_t w = 1 + data[0] % 64, h = 1 + data[1] % 32;
  const size_t stride = StrideFor(f, w), guard = 32;
  std::vector<uint8_t> block(guard * 2 + stride * static_cast<size_t>(h), 0xC3);
  std::vector<RGBQUAD> table = DefaultColors(Format::Bpp8);
  BitmapView v = MakeView(f, w, h, block.data() + guard, static_cast<ptrdiff_t>(stride), true, table.data(),
                          rle4 ? 16 : 256);
  if (!v.Valid()) std::abort();
  // The padding bytes at each row end may be written by neither runs nor deltas.
  const size_t used = (static_cast<size_t>(w) * (rle4 ? 4 : 8) + 7) / 8;
  DecodeRle(data + 3, size - 3, rle4, v);
  for (size_t i = 0; i < guard; ++i)
    if (block[i] != 0xC3 || block[block.size() - 1 - i] != 0xC3) std::abort();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = block.data() + guard + static_cast<size_t>(y) * stride;
    for (size_t i = used; i < stride; ++i)
      if (row[i] != 0xC3) std::abort();
    if (rle4 && (w & 1) && (row[used - 1] & 0x0F) != 0x03) std::abort();
  }
  return 0;
}
