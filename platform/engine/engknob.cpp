/*
 * Makes one chosen allocation check fail: after setting 3, two checks pass, the third fails and
 * later ones pass.
 */
#include "platform/engine/engknob.h"

#include <atomic>
#include <cstdint>

namespace kv::engine {
namespace {
std::atomic<uint64_t> g_countdown{0};
}

void FailNthAllocation(unsigned n) { g_countdown.store(n); }

bool AllocationShouldFail() {
  uint64_t left = g_countdown.load();
  while (left != 0) {
    if (g_countdown.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

}  // namespace kv::engine
