// The picture inflater against zlib's over arbitrary deflate data: the data
// is wrapped as a zlib stream whose checksum is that of what it inflates to
// (where it inflates at all), so that the deflate data alone decides; both
// inflaters must give one verdict and, where they take it, the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/kvprint/kvprint.h"
#include "host/kvprint/tests/deflate_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t made = 0;
  const std::string stream = kv::print::testing::ZlibOf(std::string(reinterpret_cast<const char*>(data), size), &made);
  const auto* in = reinterpret_cast<const uint8_t*>(stream.data());
  for (const size_t want : {made, made + 1}) {
    std::vector<uint8_t> fast(want + 1), reference(want + 1);
    const bool fastOk = kv::print::InflateWhole(in, stream.size(), fast.data(), want, false);
    const bool zlibOk = kv::print::InflateWithZlib(in, stream.size(), reference.data(), want);
    if (fastOk != zlibOk || (fastOk && fast != reference)) std::abort();
  }
  return 0;
}
