// Bitmap files and PNG pictures from outside: loading must fail cleanly or
// give a bitmap that every operation can use.
#include <cstdint>
#include <cstdlib>

#include "platform/raster/kvraster.h"

using namespace kv::raster;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bitmap b;
  if (LoadBmpFile(data, size, b) || DecodePng(data, size, b)) {
    if (!b.View().Valid()) std::abort();
    Bitmap out;
    if (static_cast<uint64_t>(b.width()) * static_cast<uint64_t>(b.height()) <= 1u << 20) {
      if (!ConvertBitmap(b.View(), Format::Bgr24, out)) std::abort();
      std::vector<uint8_t> png;
      if (!EncodePng(b.View(), png)) std::abort();
    }
  }
  return 0;
}
