// Status values of the colour and halftone objects.
#pragma once

#include <cstdint>

namespace kv::tone {

constexpr int32_t kToneOk = 0;
constexpr int32_t kToneNoMemory = 257;
constexpr int32_t kToneFreeFailed = 260;
constexpr int32_t kToneUnsupported = 512;
constexpr int32_t kToneBadSettings = 513;
constexpr int32_t kToneNullPointer = 514;  // also: gamma out of range
constexpr int32_t kToneBadFlag = 515;
constexpr int32_t kToneBeyondWidth = 518;
constexpr int32_t kTonePhoto520 = 520;
constexpr int32_t kTonePhoto522 = 522;
constexpr int32_t kToneBadGreyArgument = 523;
constexpr int32_t kToneBadResource = 768;

// Resource number that ends a chain.
constexpr int32_t kNoMoreResources = -1;

// Length to pass when the caller cannot tell a resource's size: the parsers
// then rely on the format's own limits alone.
constexpr size_t kUnknownLength = static_cast<size_t>(-1);

}  // namespace kv::tone
