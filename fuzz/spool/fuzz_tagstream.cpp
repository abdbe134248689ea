// The replay tag stream reader over arbitrary bytes: every group it returns
// lies inside the input and the walk always moves forward.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "spool/spltagparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t length = static_cast<uint32_t>(size > 1u << 20 ? 1u << 20 : size);
  for (uint32_t p = 0; p < length;) {
    TagGroup g;
    TagParse r = ParseTagGroup(data, length, p, &g);
    if (r != TagParse::kGroup) break;
    if (g.end <= p || g.end > length) std::abort();
    for (uint32_t i = 0; i < g.entryCount; ++i)
      if (g.entries[i].nameOffset + g.entries[i].nameLength >= g.end) std::abort();
    p = g.end;
  }
  return 0;
}
