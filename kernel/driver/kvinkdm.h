// Field offsets of the ink-jet devmode (578 bytes: the public DEVMODEW and a
// 358-byte private part) as the kernel driver reads them. The driver reads a
// caller's devmode only after it has checked dmSize and dmDriverExtra, and
// otherwise works on its own 578-byte copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/kvendian.h"

namespace kvink {

constexpr uint32_t kSize = 578;
constexpr uint16_t kSpecVersion = 0x401;
constexpr uint16_t kDriverVersion = 0x460;
constexpr uint16_t kPublicSize = 220;
constexpr uint16_t kPrivateSize = 358;

enum Offset : uint32_t {
  dmSpecVersion = 64,
  dmDriverVersion = 66,
  dmSize = 68,
  dmDriverExtra = 70,
  dmFields = 72,
  dmOrientation = 76,
  dmPaperSize = 78,
  dmCopies = 86,
  dmColor = 92,
  dmDuplex = 94,
  userPaperUnit = 224,
  userPaperWidth = 228,
  userPaperLength = 232,
  preset = 236,
  sourceFlags = 334,
  marginMode = 338,
  mediaId = 342,
  physMargin = 346,        // left, top, right, bottom (i32)
  paperWidthDots = 362,
  paperLengthDots = 366,
  resolutionX = 370,
  resolutionY = 374,
  rotate180 = 414,
  outputFlags = 416,
  outputPaper = 418,
  outputPrintWidth = 420,
  outputPrintLength = 424,
  zoomPercent = 428,
  docPrintWidth = 430,
  docPrintLength = 434,
  wmFlags = 438,
  wmIndex = 440,
  wmDensity = 442,
  wmRect = 444,
  wmSize = 460,
  wmColor = 462,           // blue, green, red
  layoutMode = 468,
  posterSetting = 470,
  posterFlags = 474,
  layoutFlags = 478,
  sourceOption = 480,
  driverName = 482,        // WCHAR[32]
  langId = 546,
  defaultOptions = 550,
  statusFlags = 552,
  duplexFlags = 554,
  bindingEdge = 556,
  bindingGutter = 558,
  bindingGutterUnit = 560,
  outputMargin = 562,      // left, top, right, bottom (i32)
};

inline uint16_t U16(const uint8_t* dm, uint32_t off) { return kv::LoadLE16(dm + off); }
inline int16_t S16(const uint8_t* dm, uint32_t off) { return kv::LoadLES16(dm + off); }
inline int32_t S32(const uint8_t* dm, uint32_t off) { return kv::LoadLES32(dm + off); }
inline uint32_t U32(const uint8_t* dm, uint32_t off) { return kv::LoadLE32(dm + off); }
inline void SetU16(uint8_t* dm, uint32_t off, uint16_t v) { kv::StoreLE16(dm + off, v); }
inline void SetS32(uint8_t* dm, uint32_t off, int32_t v) { kv::StoreLE32(dm + off, static_cast<uint32_t>(v)); }

}  // namespace kvink
