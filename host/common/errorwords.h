// System error codes as words a person can act on, for every host program.
#pragma once

#include <cstdint>
#include <string>

namespace kv::host {

// What went wrong and, where it is known, what to do, with the number in
// brackets after the words ("the disk is full (error 112)"). A code without
// words of its own says so and gives the number.
std::string ErrorWords(uint32_t error);

}  // namespace kv::host
