// The photo mode: line pairs in 2 x 2 blocks, six inks, two coupled screens
// per ink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tone/ht_object.h"

namespace kv::tone {

// The calling thread's generator: state x 214013 + 2531011, result
// (state >> 16) AND 0x7FFF; a thread starts from state 1.
int32_t PhotoRandom();

// Screens one or two lines in the photo mode (the Halftone export's
// arguments), the kernel in `form` (the Halftone export's calls take the
// fast one).
int32_t HalftonePhoto(HalftoneObject& o, const void* inLines, void* outLines, int32_t planeStride, int32_t startSlot,
                      int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine,
                      PhotoForm form = PhotoForm::kFast);

// Clears the photo error rows at the start of a kernel call, by the line
// continuity of the photo mode, and records the call.
void PhotoClearRows(HalftoneObject& o, int32_t firstLine, int32_t startX, int32_t count);

// The working memory the photo kernel's fast forms take for lines of
// `width` pixels (the stored width).
size_t PhotoWorkBytes(int32_t width);

// Scratch planes' plane stride for one-line calls.
int32_t PhotoScratchStride(int32_t width);

}  // namespace kv::tone
