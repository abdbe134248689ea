// The error-spread patterns as the kernels run them (each tap a constant of
// the code) against the same patterns read from their table at run time,
// over random rows, errors and carries.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tone/ht_pattern.h"

namespace {

using namespace kv::tone;

using SpreadFn = void (*)(int32_t*, int32_t, int32_t&);
struct Case {
  const char* name;
  const Pattern& pattern;
  SpreadFn spread;
};
#define KV_CASE(P) Case{#P, P, &Spread<P>}
const Case kCases[] = {
    KV_CASE(kP8442), KV_CASE(kSqD1b0), KV_CASE(kSqD1b1), KV_CASE(kSqD2),  KV_CASE(kSqD3b0), KV_CASE(kSqD3b1),
    KV_CASE(kGN),    KV_CASE(kSqSmallN), KV_CASE(kTD0), KV_CASE(kTD1),    KV_CASE(kTD2),    KV_CASE(kTD3),
    KV_CASE(kTN1),   KV_CASE(kWD0),   KV_CASE(kM7),     KV_CASE(kM3),     KV_CASE(kMN),     KV_CASE(kWD1),
    KV_CASE(kWD2),   KV_CASE(kWN0),   KV_CASE(kWN1),    KV_CASE(kK25),    KV_CASE(kK1),     KV_CASE(kKN16),
    KV_CASE(kKN2),   KV_CASE(kG5b0),  KV_CASE(kG5b1),   KV_CASE(kG14),
};
#undef KV_CASE

TEST(SpreadPatterns, ConstantTapsMatchTheTable) {
  std::mt19937 rng(3);
  constexpr int kSpare = 24, kCells = 2 * kSpare + 1;
  for (const Case& c : kCases) {
    for (int round = 0; round < 2000; ++round) {
      std::vector<int32_t> a(kCells), b;
      for (int32_t& v : a) v = static_cast<int32_t>(rng() % 20001) - 10000;
      b = a;
      // Errors of either sign, odd and even (the half shares round down).
      const int32_t e = static_cast<int32_t>(rng() % 1021) - 510;
      int32_t carryA = static_cast<int32_t>(rng() % 501) - 250, carryB = carryA;
      c.spread(a.data() + kSpare, e, carryA);
      SpreadReference(c.pattern, b.data() + kSpare, e, carryB);
      ASSERT_EQ(a, b) << c.name << " e " << e;
      ASSERT_EQ(carryA, carryB) << c.name;
    }
  }
}

}  // namespace
