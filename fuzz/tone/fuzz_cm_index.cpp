// Fuzz target: colour-table index texts through the parser and selection.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tone/cm_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto index = std::make_unique<kv::tone::CmIndex>();
  if (kv::tone::CmParseIndex(data, size, index.get()) == 0) {
    kv::tone::CmIndexQuery q{1, 0, 0, 0, 0, 0, 0, 0};
    kv::tone::CmSelectIndexRecord(*index, q);
  }
  return 0;
}
