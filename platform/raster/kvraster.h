// The raster core: the one place where pixels are painted.
//
// The graphics engine's bitmaps, the raster engine's bands, the user-mode
// drawing of dialogs and previews, thumbnails and text-watermark bitmaps all
// paint through these functions. It is an internal C++ interface of
// libkvplatform.so, not an operating-system interface.
//
// Conventions that hold for the whole header:
//
// * Pixels are stored in the device-independent layouts: 1, 4 and 8 bits per
//   pixel with a colour table, 16 bits (5:5:5 or 5:6:5 bit fields), 24 bits
//   (B, G, R) and 32 bits (B, G, R, X). Rows are padded to 4 bytes. The
//   leftmost pixel of a 1- or 4-bit row is in the high bits of its byte.
// * A `BitmapView` addresses row y (0 = top row) at `bits + y * stride`; a
//   bottom-up bitmap has `bits` on its last stored row and a negative stride.
// * Colours are COLORREF values (0x00BBGGRR). A "pixel value" is what a pixel
//   holds in its own format: a colour-table index for 1, 4 and 8 bits, the raw
//   16-bit word, or 0x00RRGGBB (0xXXRRGGBB) for 24 (32) bits.
// * Rectangles are RECT with exclusive right and bottom edges. Path
//   coordinates are device pixels with pixel (x, y) covering the square
//   [x, x+1) x [y, y+1): a figure with corners (0,0) and (10,10) fills pixels
//   0..9 in both directions. Pens are centred on pixel centres instead, so
//   that a line along y = 5 covers row 5.
// * Raster operations are the system's ternary codes, passed as their index byte
//   (0xCC for the DWORD 0x00CC0020 SRCCOPY); `Rop3FromDword` extracts it.
//   P is the brush, S the source, D the destination; bit (P<<2 | S<<1 | D)
//   of the code is the result. They are applied to the bits of the pixel
//   values, as the system does, in every format.
// * Nothing here throws. Functions return false for bad arguments (invalid
//   views, sizes over the caps, unknown codes) or when memory runs out, and
//   then leave the destination untouched. Everything is clipped to the
//   destination and to the optional clip region; nothing writes outside a
//   bitmap.
// * Objects are not shared between threads unless stated; functions that
//   take only views and plain records can run on several threads at once on
//   different destinations.
//
// The parts: bitmap.h (formats, bitmaps, DIBs, pixels), region.h, rop.h
// (brushes and transfers), path.h (paths, pens, fills and strokes), text.h
// (fonts and glyphs), png.h (pictures in and out).
#pragma once

#include "platform/raster/bitmap.h"
#include "platform/raster/region.h"
#include "platform/raster/rop.h"
#include "platform/raster/path.h"
#include "platform/raster/text.h"
#include "platform/raster/png.h"
