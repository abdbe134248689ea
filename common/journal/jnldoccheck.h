// The range check of a document header, for every reader that computes
// with its fields (the job control, the page module) and for the words the
// spooler side gives when a document is refused. Header-only, so that each
// of them carries it without another library.
#pragma once

#include <cstdint>
#include <string>

#include "common/journal/jnlformat.h"

namespace kv::jnl {

// Largest side of a sheet or printable area, in device dots: far beyond the
// longest roll at the finest resolution, and far from where a side with its
// band overlap on both edges, or twice a side, leaves 32 bits.
constexpr uint32_t kDocMaxDots = 1u << 24;
// Glyph numbers are 15 bits; a larger cache index could never be used.
constexpr uint32_t kDocMaxGlyphCapacity = 0x7FFF;
// The copies a document may ask for, as on every settings road.
constexpr int32_t kDocMaxCopies = 9999;

// Empty when every field the players compute with is in range; otherwise
// the words that say which field is out of range and what it holds. Zero
// sizes are in range: the players draw nothing for them and divide by none.
inline std::string DocHeaderProblem(const JnlDocHeader& h) {
  struct Field {
    const char* name;
    uint32_t value, low, high;
  };
  const Field fields[] = {
      {"printable width", h.printableWidth, 0, kDocMaxDots},
      {"printable height", h.printableHeight, 0, kDocMaxDots},
      {"sheet width", h.sheetWidth, 0, kDocMaxDots},
      {"sheet height", h.sheetHeight, 0, kDocMaxDots},
      {"glyph cache capacity", h.glyphCacheCapacity, 0, kDocMaxGlyphCapacity},
  };
  for (const Field& f : fields)
    if (f.value < f.low || f.value > f.high)
      return std::string("its ") + f.name + " is " + std::to_string(f.value) + ", outside " + std::to_string(f.low) +
             " to " + std::to_string(f.high);
  return std::string();
}

// The copies of a header's public field: 1 for none or a negative count,
// at most kDocMaxCopies.
inline int32_t DocCopies(const JnlDocHeader& h) {
  const int32_t copies = static_cast<int16_t>(h.dmCopies);
  return copies < 1 ? 1 : copies > kDocMaxCopies ? kDocMaxCopies : copies;
}

}  // namespace kv::jnl
