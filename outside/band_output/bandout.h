// The band-output stand-in: turns 32-bit bands into the printer byte format
// of README.md and writes them through the channel of the option record.
#pragma once

#include <cstdint>
#include <vector>

#include "contracts/rasterapi.h"

namespace kvband {
// PackBits of one row (runs of 2 to 128 equal bytes, literals of 1 to 128).
// Appends to `out`; finds its runs and literals 16 bytes at a step.
void PackBits(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
// The same a byte at a time: the reference the fast form is tested against.
void PackBitsReference(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
}  // namespace kvband

extern "C" {
LONG BandOpenDoc(void** instance, void* printStruct, void* optionStruct);
LONG BandStartPage(void* instance, void* pageStruct);
LONG BandOutput(void* instance, const RECT* rect, const BandBuffer* buffer, DWORD reserved, const RECT* band,
                const BandDesc* desc);
LONG BandEndPage(void* instance);
LONG BandEndDoc(void* instance);
LONG TerminatePageEx(void* instance, const BandCancel* cancel);
}
