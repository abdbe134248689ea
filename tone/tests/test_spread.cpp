// The error-spread patterns as the kernels run them (each tap a constant of
// the code) against the same patterns read from their table at run time,
// over random rows, errors and carries; and every pattern against its taps
// as the kernels' definition writes them, in words, independently of the
// header the kernels are built from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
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

// The taps of a pattern as its definition writes them: "this line; next
// line", each a comma-separated list of "x+N W", "x-N W", "x W" or
// "x+A to x+B W each", with W a weight in thirty-seconds or "e" (one
// thirty-second) or "e >> 1" (half the error); the next line's x + 1 is the
// carry. The result maps a cell offset (this line: 1 and on; next line: 0
// and below, and kCarry) to its share of an error `e`.
constexpr int kCarry = 1000;
int Offset(const std::string& cell) {
  if (cell == "x") return 0;
  if (cell.size() < 3 || cell[0] != 'x' || (cell[1] != '+' && cell[1] != '-')) ADD_FAILURE() << "cell " << cell;
  return (cell[1] == '-' ? -1 : 1) * std::atoi(cell.c_str() + 2);
}
int32_t Weight(const std::string& w, int32_t e) {
  if (w == "e") return e;
  if (w == "e >> 1") return e >> 1;
  return std::atoi(w.c_str()) * e;
}
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}
std::map<int, int32_t> WrittenShares(const std::string& text, int32_t e) {
  std::map<int, int32_t> shares;
  const size_t semi = text.find(';');
  const std::string lines[2] = {text.substr(0, semi), text.substr(semi + 1)};
  for (int line = 0; line < 2; ++line) {
    std::stringstream items(lines[line]);
    std::string item;
    while (std::getline(items, item, ',')) {
      item = Trim(item);
      std::string from, to, weight;
      const size_t toAt = item.find(" to ");
      const size_t space = item.find(' ', toAt == std::string::npos ? 0 : toAt + 4);
      from = item.substr(0, toAt == std::string::npos ? space : toAt);
      to = toAt == std::string::npos ? from : item.substr(toAt + 4, space - toAt - 4);
      weight = Trim(item.substr(space));
      if (weight.size() > 5 && weight.compare(weight.size() - 5, 5, " each") == 0) weight.resize(weight.size() - 5);
      for (int dx = Offset(from); dx <= Offset(to); ++dx) {
        // This line holds x + 1 and on; the next line x and below, and its
        // x + 1 is carried to the next pixel.
        const int cell = line == 1 && dx == 1 ? kCarry : dx;
        EXPECT_TRUE(line == 0 ? dx >= 1 : dx <= 1) << text << ": " << item;
        EXPECT_FALSE(shares.count(cell)) << text << ": " << item << " named twice";
        shares[cell] = Weight(weight, e);
      }
    }
  }
  // A half share of an error of 1 is nothing, as on a row.
  for (auto it = shares.begin(); it != shares.end();) it = it->second == 0 ? shares.erase(it) : std::next(it);
  return shares;
}

// What a pattern does to a row of zeros and a carry of zero.
std::map<int, int32_t> SpreadShares(const Pattern& p, int32_t e) {
  constexpr int kSpare = 30;
  std::vector<int32_t> row(2 * kSpare + 1, 0);
  int32_t carry = 0;
  SpreadReference(p, row.data() + kSpare, e, carry);
  std::map<int, int32_t> shares;
  for (int dx = -kSpare; dx <= kSpare; ++dx)
    if (row[size_t(dx + kSpare)] != 0) shares[dx] = row[size_t(dx + kSpare)];
  if (carry != 0) shares[kCarry] = carry;
  return shares;
}

TEST(SpreadPatterns, EveryPatternHasTheTapsItsKernelsAreDefinedWith) {
  struct Written {
    const char* where;
    const Pattern& pattern;
    const char* taps;
  };
  // The patterns as the definition of the two-bit and one-bit kernels
  // gives them (a tap that depends on the spare flag is written for each
  // value of the flag). "(no carry)" patterns simply have no x + 1 on the
  // next line.
  const Written kWritten[] = {
      // Two-bit square kernel, dots; one-bit colour and grey kernels.
      {"square dot above L0", kP8442, "x+1 8, x+2 4; x-2 4, x-1 4, x 8, x+1 4"},
      {"square dot above L1, flag 0", kSqD1b0, "x+1 4, x+2 4, x+3 2, x+4 2, x+5 2; x-4 2, x-3 2, x-2 2, x-1 4, x 4, x+1 4"},
      {"square dot above L1, flag 1", kSqD1b1, "x+1 4, x+2 4, x+3 2, x+4 2; x-4 2, x-3 2, x-2 2, x-1 4, x 6, x+1 4"},
      {"square dot above L2", kSqD2,
       "x+1 3, x+2 3, x+3 3, x+4 1, x+5 1, x+6 1, x+7 1; x-7 1, x-6 1, x-5 2, x-4 2, x-3 2, x-2 2, x-1 3, x 3, x+1 3"},
      {"square dot up to L2, flag 0", kSqD3b0,
       "x+1 2, x+2 2, x+3 2, x+4 2, x+5 1, x+6 1, x+7 1, x+8 1, x+9 1, x+10 1; "
       "x-10 1, x-9 1, x-8 1, x-7 1, x-6 1, x-5 1, x-4 2, x-3 2, x-2 2, x-1 2, x 2, x+1 2"},
      {"square dot up to L2, flag 1", kSqD3b1,
       "x+1 2, x+2 2, x+3 2, x+4 2, x+5 1, x+6 1, x+7 1, x+8 1, x+9 1, x+11 1; "
       "x-10 1, x-9 1, x-8 1, x-7 1, x-6 1, x-5 1, x-4 2, x-3 2, x-2 2, x-1 2, x 2, x+1 2"},
      // Square no-dot patterns: the medium row up to L0 (and the one-bit
      // no-dot up to L0), the small row.
      {"square medium no dot up to L0", kGN, "x+1 8, x+2 4; x-2 4, x-1 8, x 8"},
      {"square small no dot", kSqSmallN, "x+1 8, x+2 4; x-2 4, x-1 4, x 12"},
      // Tall kernel.
      {"tall dot above L0", kTD0, "x+1 4, x+2 4; x-1 8, x 8, x+1 8"},
      {"tall dot above L1", kTD1, "x+1 4, x+2 2; x-2 2, x-1 4, x 16, x+1 4"},
      {"tall dot above L2", kTD2, "x+1 2, x+2 2, x+3 2, x+4 2; x-4 2, x-3 2, x-2 2, x-1 4, x 8, x+1 6"},
      {"tall dot up to L2", kTD3, "x+1 to x+4 2 each, x+5 to x+11 1 each; x-9 to x-5 1 each, x-4 to x 2 each, x+1 2"},
      {"tall no dot up to L1", kTN1, "x+1 8; x-1 8, x 16"},
      // 720 x 360 kernel.
      {"720 x 360 dot 12 or more", kWD0, "x+1 4, x+2 4, x+3 2, x+4 2; x-4 2, x-3 2, x-2 4, x-1 4, x 4, x+1 4"},
      {"720 x 360 dot 7 to 11", kM7, "x+1 4, x+2 4, x+3 to x+6 2 each; x-6 to x-2 2 each, x-1 4, x 4"},
      {"720 x 360 dot below 7", kM3, "x+1 to x+4 2 each, x+5 to x+9 1 each; x-11 to x-5 1 each, x-4 to x 2 each, x+1 2"},
      {"720 x 360 no dot", kMN, "x+1 16, x+2 2, x+3 2; x-3 2, x-2 2, x-1 2, x 4, x+1 2"},
      // Wide kernel (and the one-bit grey kernel at 1440 x 720).
      {"wide dot above L1", kWD1,
       "x+1 3, x+2 3, x+3 3, x+4 2, x+5 2, x+6 1, x+7 1; x-7 1, x-6 1, x-5 2, x-4 2, x-3 3, x-2 3, x-1 3, x 2"},
      {"wide dot up to L1", kWD2, "x+1 to x+5 2 each, x+6 to x+10 1 each; x-10 to x-6 1 each, x-5 to x 2 each"},
      {"wide no dot, flag 0", kWN0, "x+1 8, x+2 4; x-3 4, x-2 4, x-1 4, x 8"},
      {"wide no dot, flag 1", kWN1, "x+1 4, x+2 4, x+3 4; x-2 4, x-1 8, x 8"},
      // 2880 x 720 kernel (its last pattern also the one-bit grey kernel's
      // at 1440 x 720).
      {"2880 x 720 dot 2 to 5", kK25, "x+1 2, x+2 to x+13 1 each; x-13 to x-2 1 each, x-1 2, x 2, x+1 2"},
      {"2880 x 720 dot 1", kK1,
       "x+1 to x+9 e each, x+10 to x+20 e >> 1 each; x-20 to x-10 e >> 1 each, x-9 to x-1 e each, x e >> 1, "
       "x+1 e >> 1"},
      {"2880 x 720 no dot 16 or more", kKN16, "x+1 8, x+2 8, x+3 4, x+4 2; x-4 to x 2 each"},
      {"2880 x 720 no dot 2 to 15", kKN2, "x+1 16, x+2 2, x+3 2; x-4 to x-1 2 each, x 4"},
      // One-bit grey kernel.
      {"one-bit grey fifth class, flag 0", kG5b0, "x+1 to x+14 1 each; x-15 1, x-13 to x 1 each, x+1 1"},
      {"one-bit grey fifth class, flag 1", kG5b1, "x+1 to x+14 1 each; x-14 1, x-13 to x 1 each, x+1 1"},
      {"one-bit grey 1440 x 720 fourth class", kG14, "x+1 2, x+2 to x+14 1 each; x-14 to x-2 1 each, x-1 2, x 1, x+1 1"},
  };
  for (const Written& w : kWritten)
    for (int32_t e : {1, 7, -9, 255, -255}) {
      EXPECT_EQ(SpreadShares(w.pattern, e), WrittenShares(w.taps, e)) << w.where << ", error " << e;
    }
}

}  // namespace
