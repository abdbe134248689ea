// The double-byte character sets of the device fonts that measure and draw
// text (Japanese 128, Korean 129, simplified 134 and traditional Chinese 136).
#pragma once

#include <windows.h>

// A byte that begins a two-byte character in character set `set`.
inline bool JcIsLeadByte(BYTE set, BYTE b) {
  switch (set) {
    case 128: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 129: return b >= 0xA1 && b <= 0xFE;
    case 134: return b >= 0xA1 && b <= 0xF7;
    case 136: return b >= 0x80;
    default: return false;
  }
}
