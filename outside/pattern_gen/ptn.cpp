// The pattern generator: line styles and hatch patterns for the page module.
#include <cstring>

#include "contracts/rasterapi.h"
#include "platform/modules/kvmodules.h"

namespace {

// Dash and gap lengths in units of the pen width at 72 dpi, for styles 1 to
// 4 (dash, dot, dash-dot, dash-dot-dot).
constexpr DWORD kStyles[4][6] = {
    {18, 6, 0, 0, 0, 0}, {3, 3, 0, 0, 0, 0}, {9, 6, 3, 6, 0, 0}, {9, 3, 3, 3, 3, 3}};
constexpr DWORD kStyleCounts[4] = {2, 2, 4, 6};

// 8x8 hatch rows, bit 7 the leftmost pixel; styles 0 to 5 (horizontal,
// vertical, forward diagonal, backward diagonal, cross, diagonal cross).
constexpr BYTE kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
    {0x08, 0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08},
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}};

}  // namespace

// Line style: the values scaled to the resolution (a pen of width w gets
// lengths times max(w, 1), at least 1 each) into the 10-word buffer, answer
// the count. Hatch: first the size (width << 16 | height) for a null buffer,
// then the 1-bit pattern, rows of (width + 7) / 8 bytes; the pattern is 8
// pixels at 360 dpi and grows with the resolution.
extern "C" DWORD GetHatchPtnOrLineStyle(PtnRequest* q) {
  if (!q) return 0;
  if (q->kind == kPtnLineStyle) {
    if (q->style < 1 || q->style > 4 || !q->buffer) return 0;
    DWORD res = q->xres ? q->xres : 360;
    DWORD unit = (q->width > 1 ? q->width : 1) * res / 360;
    if (unit == 0) unit = 1;
    DWORD n = kStyleCounts[q->style - 1];
    auto* out = static_cast<DWORD*>(q->buffer);
    for (DWORD i = 0; i < n; ++i) out[i] = kStyles[q->style - 1][i] * unit;
    return n;
  }
  if (q->kind == kPtnHatch) {
    if (q->style > 5) return 0;
    DWORD res = q->xres ? q->xres : 360;
    DWORD scale = res >= 360 ? res / 360 : 1;
    if (scale > 8) scale = 8;
    DWORD side = 8 * scale;
    if (!q->buffer) return side << 16 | side;
    auto* out = static_cast<BYTE*>(q->buffer);
    DWORD rowBytes = (side + 7) / 8;
    std::memset(out, 0, size_t(rowBytes) * side);
    for (DWORD y = 0; y < side; ++y)
      for (DWORD x = 0; x < side; ++x)
        if (kHatch[q->style][y / scale] & (0x80 >> (x / scale))) out[y * rowBytes + x / 8] |= BYTE(0x80 >> (x % 8));
    return side << 16 | side;
  }
  return 0;
}

KV_EXPORT_TABLE(KV_EXPORT_NAMED(GetHatchPtnOrLineStyle));
