// Status values of the colour and halftone objects are kvtone's contract;
// this adds what only the library's own parsers use.
#pragma once

#include <cstddef>

#include "contracts/kvtone.h"

namespace kv::tone {

// Length to pass when the caller cannot tell a resource's size: the parsers
// then rely on the format's own limits alone.
constexpr size_t kUnknownLength = static_cast<size_t>(-1);

}  // namespace kv::tone
