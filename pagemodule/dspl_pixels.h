// Pixel-row conversions of the page module's image path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvdspl {

// Widens `n` pixels of three bytes to four bytes each, the fourth 0; `swap`
// exchanges the first and the third byte (blue-first bitmaps to the engine's
// red-first order).
void WidenPixels(const uint8_t* in, uint8_t* out, size_t n, bool swap);

// The same, a byte at a time: the reference the fast form is tested against.
void WidenPixelsReference(const uint8_t* in, uint8_t* out, size_t n, bool swap);

}  // namespace kvdspl
