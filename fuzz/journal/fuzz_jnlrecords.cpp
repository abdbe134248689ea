// Fuzz target: a spool stream of journal records through the length walk
// and the decoder.
#include <cstddef>
#include <cstdint>

#include "common/journal/jnlreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv::jnl;
  JnlWalk(data, size, [&](const uint8_t* p, uint32_t length) {
    JnlDecoded d;
    if (JnlDecode(p, length, &d) != JnlStatus::Ok || d.length != length) __builtin_trap();
    return true;
  });
  return 0;
}
