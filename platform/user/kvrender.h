// Pictures of windows: a dialog, a property sheet or a page painted with its
// controls, for people to look at after a test script ran.
#pragma once

#include <string>

#include "platform/raster/kvraster.h"
#include "platform/user/kvuser.h"

namespace kv::ui {

// Paints the window and its children (as if shown) and copies the window's
// rectangle, frame and caption included for a top-level window, into `out`
// (24 bits, top-down).
KV_EXPORT bool RenderWindow(HWND hwnd, kv::raster::Bitmap& out);
// The same, written as a PNG file (a Linux path).
KV_EXPORT bool RenderWindowPng(HWND hwnd, const std::string& file);

}  // namespace kv::ui
