// PackBits rows of the printer byte format.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/band_output/bandout.h"

namespace kvband {

void PackBits(const uint8_t* d, size_t n, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && d[i + run] == d[i]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(257 - run));
      out.push_back(d[i]);
      i += run;
      continue;
    }
    size_t start = i, len = 0;
    while (i < n && len < 128) {
      if (i + 1 < n && d[i + 1] == d[i]) break;
      ++i;
      ++len;
    }
    out.push_back(uint8_t(len - 1));
    out.insert(out.end(), d + start, d + start + len);
  }
}

}  // namespace kvband
