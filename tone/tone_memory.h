// Memory of the colour and halftone objects: moveable global blocks, locked
// for their life.
#pragma once

#include <cstddef>

namespace kv::tone {

// Allocates a locked moveable block (zero-filled when `zero`), or shows
// "size = N" in an "Alloc" message box and returns null.
void* ToneAlloc(size_t size, bool zero);

// Unlocks and frees the block of `p`. False when the free failed. A null
// pointer is not an error.
bool ToneFree(void* p);

}  // namespace kv::tone
