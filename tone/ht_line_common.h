// Helpers the halftone kernels share: the object's buffers, the matrix row
// of a line and the threshold offset of a matrix value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tone/ht_object.h"

namespace kv::tone {

template <typename T>
inline const T* SlotOf(const HalftoneObject& o, int slot) {
  return static_cast<const T*>(o.buffers[slot].address);
}

// Threshold offset of a matrix value's low byte.
constexpr int32_t Offset(uint32_t b) { return b < 8 ? 24 : b <= 128 ? 20 : b <= 247 ? -20 : -24; }

inline const uint16_t* MatrixRow(const HalftoneObject& o, int32_t line) {
  int32_t r = line % o.matrixHeight;
  if (r < 0) r += o.matrixHeight;
  return SlotOf<uint16_t>(o, kSlotMatrix) + static_cast<size_t>(r) * o.matrixWidth;
}

// Bits of the first byte before the start slot, as they were.
inline uint32_t KeptBits(const uint8_t* out, int startSlot) {
  return startSlot ? out[0] & (0xFFu << (8 - startSlot)) & 0xFF : 0;
}

// Bit length of v (0 for 0).
inline int BitLength(uint32_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

}  // namespace kv::tone
