// The input lines of an object whose resolution asks for more pixels than
// its kernel's scale steps give: each pixel repeated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::tone {

// Writes each of the first `sources` pixels of `in` (`bpp` bytes each)
// `expansion` times into `out`, then repeats the last pixel written until
// `need` pixels stand there (`none` when no pixel was written); never more
// than `capacity` pixels. Returns `out`.
const uint8_t* ExpandPixels(const uint8_t* in, int32_t sources, int32_t expansion, size_t bpp, const uint8_t* none,
                            size_t need, size_t capacity, uint8_t* out);

}  // namespace kv::tone
