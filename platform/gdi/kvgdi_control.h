// The platform's own controls of user-mode drawing: the pixels of a device
// context, contexts on caller's pixels, live object counts.
//
// System code does not include this header: it is for tests, host
// programs, stand-ins and the platform itself.
#pragma once

#include <cstddef>

#include "platform/gdi/kvgdi.h"

namespace kv::raster {
class Bitmap;
struct BitmapView;
}
namespace kv::gdi {
// The pixels a device context paints on (its selected bitmap or its window's
// surface), for tests and the dialog renderer. Null for an unknown context.
KV_EXPORT const kv::raster::BitmapView* DcSurface(HDC hdc);
// A device context on a caller's bitmap (kept alive by the caller); deleted
// with DeleteDC.
KV_EXPORT HDC CreateDcOnBitmap(kv::raster::Bitmap* bitmap);
// A device context on pixels that someone else keeps alive (a copy of the
// view is kept); deleted with DeleteDC.
KV_EXPORT HDC CreateDcOnView(const kv::raster::BitmapView& view);
// Drops the surface of a top-level window that is destroyed.
KV_EXPORT void ForgetSurface(HWND top);
// Live GDI objects (not stock), for leak checks in tests.
KV_EXPORT size_t LiveObjects();
}  // namespace kv::gdi
