// Halftone objects: creation, the resource chains, the tables and the
// one- and two-bit kernels.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>

#include "tone/ht_object.h"
#include "tone/ht_tables.h"
#include "tone/tests/ht_fixture.h"
#include "tone/tone_status.h"

namespace {

using namespace kv::tone;
using namespace kv::tone::test;

// kList is the first resource an object asks for. Its entries are the colour grid and four
// matrices; the dot table is not in the list, because its number comes from the colour record.
constexpr int32_t kList = 300, kEntry0 = 301, kDots = 320;

std::map<int32_t, Bytes> Resources(int matrixW = 64, int matrixH = 64) {
  std::map<int32_t, Bytes> r;
  r[kList] = IdList({kEntry0, 311, 312, 313, 314, 0xFFFF});
  r[kEntry0] = Grid(32);
  for (int e = 311; e <= 314; ++e) r[e] = Matrix(matrixW, matrixH);
  r[kDots] = DotTable(256, [](int t, uint8_t* a) { TestAmounts(t, a); });
  return r;
}

struct ObjectDeleter {
  // HalftoneObjectNew hands out the object, so it has to go back through HalftoneObjectDelete and
  // not through plain delete.
  void operator()(HalftoneObject* o) const { HalftoneObjectDelete(o); }
};
using Object = std::unique_ptr<HalftoneObject, ObjectDeleter>;

// Grey record: black rises as the input falls (g[v] = 255 - v); the one
// output's diagonal gives the same levels.
void GreyRecord(LutRecord& r, Param param = Param::Kind2, int16_t zeroWeight = 100) {
  // The level depends on the first axis alone: 255 at its low node, 0 at its high one.
  FillLut(r, 2, 1, [](int i, int, int, int) { return static_cast<uint8_t>(i ? 0 : 255); },
          [](int v) { return static_cast<uint8_t>(255 - v); }, param, kDots, kDots);
  r.lut.levelZeroWeight = zeroWeight;
}

// Six-ink record whose outputs follow the three inputs.
void ColourRecord(LutRecord& r, int n = 9) {
  FillLut(r, n, 6,
          [n](int i, int j, int k, int c) {
            const int v[3] = {i, j, k};
            // Outputs c and c + 3 follow the same input. With n = 9, node 2 gives 255 - 2 * 255 /
            // 8 = 192, node 0 gives 255 and node 8 gives 0.
            return static_cast<uint8_t>(255 - v[c % 3] * 255 / (n - 1));
          },
          [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind1, 0, 0);
}

// Creates an object and feeds it resources until the chain ends. With st null the chain must
// succeed; otherwise its status goes to st and the object comes back even when it is incomplete,
// so callers that expect a failure must not screen with it.
Object Make(const HalftoneSettings& s, const CmLut* primary, const CmLut* secondary = nullptr, int32_t* st = nullptr,
            const std::map<int32_t, Bytes>& res = Resources()) {
  HalftoneLutPair pair{primary, secondary};
  HalftoneObject* o = nullptr;
  int32_t first = 0;
  int32_t s1 = HalftoneObjectNew(&s, &pair, 0, &first, &o);
  EXPECT_EQ(s1, kToneOk);
  EXPECT_EQ(first, kList);
  int32_t s2 = RunChain(o, first, res);
  if (st) *st = s2;
  else EXPECT_EQ(s2, kToneOk);
  return Object(o);
}

// Sends one line through HalftoneLines. The defaults, slot 0 and stride 0, serve the single-plane
// outputs; a colour line that is really screened needs a stride to keep its six planes apart.
int32_t Screen(HalftoneObject* o, const uint8_t* in, uint8_t* out, int32_t count, int32_t startX, int32_t line,
               int32_t startSlot = 0, int32_t planeStride = 0) {
  const uint8_t* ins[1] = {in};
  uint8_t* outs[1] = {out};
  return HalftoneLines(o, ins, outs, planeStride, startSlot, count, startX, 1, line, 0);
}

TEST(HalftoneNew, ChecksItsArgumentsInOrder) {
  LutRecord r;
  GreyRecord(r);
  LutRecord empty;
  HalftoneLutPair pair{&r.lut, nullptr}, noPrimary{nullptr, nullptr}, noTable{&empty.lut, nullptr};
  struct Case {
    const char* what;
    HalftoneSettings s;
    const HalftoneLutPair* pair;
    int32_t flag;
    int32_t status;
    int32_t mode;
  };
  HalftoneSettings base = Settings(2, 0, 720, 720);
  // Each case changes its own copy of base, so no change leaks into the next one.
  auto with = [&](auto f) {
    HalftoneSettings s = base;
    f(s);
    return s;
  };
  // The flag case also has no pair, and its status shows that the flag is checked first. The later
  // cases show that a scaleCode of -1 is accepted only with the version tag, and that option 1
  // then selects the reduced mode for two bits but is refused for one bit.
  const Case cases[] = {
      {"flag", base, nullptr, 1, kToneBadFlag, 0},
      {"no primary", base, &noPrimary, 0, kToneNullPointer, 0},
      {"no pair", base, nullptr, 0, kToneNullPointer, 0},
      {"version", with([](auto& s) { s.version = 2; }), &pair, 0, kToneBadSettings, 0},
      {"colour code", with([](auto& s) { s.colorCode = 1; }), &pair, 0, kToneBadSettings, 0},
      {"pixel type", with([](auto& s) { s.pixelType = 3; }), &pair, 0, kToneBadSettings, 0},
      {"primary without a table", base, &noTable, 0, kToneBadSettings, 0},
      {"tag missing", with([](auto& s) { s.scaleCode = -1; }), &pair, 0, kToneUnsupported, 0},
      {"two bits", base, &pair, 0, kToneOk, HalftoneModeTwoBit},
      {"reduced", with([](auto& s) { s.scaleCode = -1; s.versionTag = kHalftoneVersionTag; s.option = 1; }), &pair, 0,
       kToneOk, HalftoneModeTwoBitReduced},
      {"option 2", with([](auto& s) { s.scaleCode = -1; s.versionTag = kHalftoneVersionTag; s.option = 2; }), &pair,
       0, kToneUnsupported, 0},
      {"one bit, option 1",
       with([](auto& s) { s.outputBits = 1; s.scaleCode = -1; s.versionTag = kHalftoneVersionTag; s.option = 1; }),
       &pair, 0, kToneUnsupported, 0},
      {"one bit, option 0",
       with([](auto& s) { s.outputBits = 1; s.scaleCode = -1; s.versionTag = kHalftoneVersionTag; }), &pair, 0,
       kToneOk, HalftoneModeOneBit},
      {"photo", with([](auto& s) { s.colorCode = 3; s.pixelType = 1; }), &pair, 0, kToneOk, HalftoneModePhoto},
  };
  for (const Case& c : cases) {
    // A value that is neither null nor an object tells an untouched output from one set to null.
    // It is dereferenced only after kToneOk, when a real object has replaced it.
    HalftoneObject* o = reinterpret_cast<HalftoneObject*>(0x1);
    int32_t first = 0;
    EXPECT_EQ(HalftoneObjectNew(&c.s, c.pair, c.flag, &first, &o), c.status) << c.what;
    if (c.status == kToneOk) {
      EXPECT_EQ(o->mode, c.mode) << c.what;
      // The object keeps one more than the width asked for, yet calls are still held to the width
      // asked for, as BoundsSlotsAndArguments shows.
      EXPECT_EQ(o->settings.maxWidth, base.maxWidth + 1);
      HalftoneObjectDelete(o);
    } else if (c.status == kToneBadFlag) {
      EXPECT_EQ(o, reinterpret_cast<HalftoneObject*>(0x1)) << "nothing written";
    }
  }
  int32_t first = 0;
  HalftoneObject* o = nullptr;
  // Null settings count as bad settings, whereas a null pair has a status of its own.
  EXPECT_EQ(HalftoneObjectNew(nullptr, &pair, 0, &first, &o), kToneBadSettings);
}

TEST(HalftoneChain, MatrixFollowsTheResolution) {
  LutRecord r;
  GreyRecord(r);
  // entry is the position in the id list, so 3 means resource 313. The ratio alone does not
  // decide: 1440 x 720 and 720 x 360 are both 2 to 1 but take entries 3 and 2.
  struct {
    int x, y, entry;
  } cases[] = {{1440, 720, 3}, {720, 720, 1}, {720, 1440, 4}, {1440, 360, 3}, {720, 360, 2}, {2880, 720, 3}};
  for (const auto& c : cases) {
    HalftoneSettings s = Settings(2, 0, c.x, c.y);
    HalftoneLutPair pair{&r.lut, nullptr};
    HalftoneObject* o = nullptr;
    int32_t first = 0;
    ASSERT_EQ(HalftoneObjectNew(&s, &pair, 0, &first, &o), kToneOk);
    std::vector<int32_t> numbers;
    EXPECT_EQ(RunChain(o, first, Resources(), &numbers), kToneOk);
    // The order is part of the check: the list must come first because it holds the numbers of the
    // next two, and the dot table comes last.
    EXPECT_EQ(numbers, (std::vector<int32_t>{kList, kEntry0, 310 + c.entry, kDots})) << c.x << "x" << c.y;
    HalftoneObjectDelete(o);
  }
}

TEST(HalftoneChain, MalformedResourcesAreRefused) {
  LutRecord grey, kind1, colour;
  GreyRecord(grey);
  GreyRecord(kind1, Param::Kind1);
  ColourRecord(colour);
  // 32 bytes of ids with no 0xFFFF among them, so the reader has to stop at the end of the bytes.
  Bytes endless;
  for (int i = 0; i < 16; ++i) endless.insert(endless.end(), {1, 1});
  // Three amounts of 100 add up to 300, more than the 255 that a pixel can share out.
  Bytes badTotal = DotTable(256, [](int, uint8_t* a) { a[0] = a[1] = a[2] = 100; });
  Bytes levels128 = DotTable(128, [](int t, uint8_t* a) { TestAmounts(t, a); });
  // A valid table apart from its first byte, so nothing but the size can cause the refusal.
  Bytes bigTotal = DotTable(256, [](int t, uint8_t* a) { TestAmounts(t, a); });
  bigTotal[0] = 0xFF;  // more than the bytes given
  struct Case {
    const char* what;
    HalftoneSettings s;
    const CmLut* lut;
    int32_t number;
    Bytes bytes;
    int32_t status;
  };
  const HalftoneSettings two = Settings(2, 0, 720, 720), colour1 = Settings(1, 3, 720, 720);
  // At 720 x 720 the matrix is list position 1, so a list with the terminator there has no matrix
  // to name. The short matrix claims 4 x 4 cells but brings only two bytes after its header.
  const Case cases[] = {
      {"list without terminator", two, &grey.lut, kList, endless, kToneBadResource},
      {"list of the terminator alone", two, &grey.lut, kList, IdList({0xFFFF}), kToneBadResource},
      {"matrix entry 0xFFFF", two, &grey.lut, kList, IdList({kEntry0, 0xFFFF}), kToneBadResource},
      {"parameter block of kind 1", two, &kind1.lut, 0, {}, kToneBadResource},
      {"grid count 31", colour1, &colour.lut, kEntry0, Grid(31), kToneBadResource},
      {"matrix width 0", two, &grey.lut, 311, Bytes{0, 4, 0, 0}, kToneBadResource},
      {"matrix height 0", two, &grey.lut, 311, Bytes{4, 0, 0, 0}, kToneBadResource},
      {"matrix width 3", two, &grey.lut, 311, Matrix(3, 4), kToneBadResource},
      {"short matrix", two, &grey.lut, 311, Bytes{4, 4, 0, 0, 1, 2}, kToneBadResource},
      {"dot total 300", two, &grey.lut, kDots, badTotal, kToneBadResource},
      {"128 levels", two, &grey.lut, kDots, levels128, kToneBadResource},
      {"size beyond the bytes", two, &grey.lut, kDots, bigTotal, kToneBadResource},
  };
  for (const Case& c : cases) {
    std::map<int32_t, Bytes> res = Resources();
    // Number 0 replaces no resource: in that case the fault lies in the colour record itself.
    if (c.number) res[c.number] = c.bytes;
    int32_t st = 0;
    // Make still expects creation to succeed, so the fault has to surface in the chain. The
    // half-built object is then deleted, which also exercises deletion at each of these stages.
    Object o = Make(c.s, c.lut, nullptr, &st, res);
    EXPECT_EQ(st, c.status) << c.what;
  }
}

TEST(HalftoneChain, StepPastTheEndAndIncompleteObjects) {
  LutRecord r;
  GreyRecord(r);
  HalftoneSettings s = Settings(2, 0, 720, 720);
  HalftoneLutPair pair{&r.lut, nullptr};
  HalftoneObject* raw = nullptr;
  int32_t next = 0;
  ASSERT_EQ(HalftoneObjectNew(&s, &pair, 0, &next, &raw), kToneOk);
  Object o(raw);
  // Two entries are enough at 720 x 720, which uses positions 0 and 1 only.
  const Bytes list = IdList({kEntry0, 311, 0xFFFF});
  ASSERT_EQ(HalftoneObjectSetResource(raw, list.data(), list.size(), &next), kToneOk);
  uint8_t in[8] = {}, out[8] = {};
  EXPECT_EQ(Screen(raw, in, out, 8, 0, 0), kToneUnsupported) << "chain not finished";
  // Carries on from the number that the hand-fed list returned, so the chain works whether one
  // caller or several drive it.
  ASSERT_EQ(RunChain(raw, next, Resources()), kToneOk);
  // Once the chain has ended, even a well-formed resource is refused.
  EXPECT_EQ(HalftoneObjectSetResource(raw, list.data(), list.size(), &next), kToneBadResource);
}

TEST(Halftone, BoundsSlotsAndArguments) {
  LutRecord grey, colour;
  GreyRecord(grey, Param::Kind2, 250);
  ColourRecord(colour);
  Object two = Make(Settings(2, 0, 720, 720, 100), &grey.lut);
  Object oneGrey = Make(Settings(1, 0, 720, 720, 100), &grey.lut);
  Object oneColour = Make(Settings(1, 3, 720, 720, 100), &colour.lut);
  std::vector<uint8_t> in(800, 128), out(800, 0xAA);
  // The limit is startX + count <= 100. The INT_MAX rows need a sum that cannot wrap: 2 + INT_MAX
  // in 32 bits would turn negative and pass. Slots end at 3 with two bits per pixel and at 7 with
  // one, since a byte holds four or eight pixels.
  struct Case {
    HalftoneObject* o;
    int32_t slot, count, startX, status;
  } cases[] = {
      {two.get(), 0, 100, 0, kToneOk},         {two.get(), 0, 100, 1, kToneBeyondWidth},
      {two.get(), 0, 60, 40, kToneOk},         {two.get(), 0, 2, INT_MAX, kToneBeyondWidth},
      {two.get(), 0, INT_MAX, 2, kToneBeyondWidth}, {two.get(), 0, -1, 0, kToneBeyondWidth},
      {two.get(), 0, 1, -1, kToneBeyondWidth}, {two.get(), 3, 10, 0, kToneOk},
      {two.get(), 4, 10, 0, kToneBadSettings}, {two.get(), -1, 10, 0, kToneBadSettings},
      {oneGrey.get(), 7, 10, 0, kToneOk},      {oneGrey.get(), 8, 10, 0, kToneBadSettings},
      {oneGrey.get(), 0, 100, 1, kToneBeyondWidth}, {oneColour.get(), 8, 10, 0, kToneBadSettings},
      {oneColour.get(), 0, 101, 0, kToneBeyondWidth},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Screen(c.o, in.data(), out.data(), c.count, c.startX, 0, c.slot, 100), c.status)
        << c.slot << " " << c.count << " " << c.startX;
  }
  const uint8_t* ins[1] = {in.data()};
  uint8_t* outs[1] = {out.data()};
  EXPECT_EQ(HalftoneLines(oneGrey.get(), ins, outs, 0, 0, 10, 0, 1, 0, 1), kToneBadGreyArgument);
  std::fill(out.begin(), out.end(), 0xAA);
  EXPECT_EQ(HalftoneLines(two.get(), ins, outs, 0, 0, 10, 0, 0, 0, 0), kToneOk);
  EXPECT_EQ(out[0], 0xAA) << "a line count of 0 writes nothing";
  // Mode 8 has no kernel at 2880 x 720.
  Object wide = Make(Settings(1, 3, 2880, 720, 100), &colour.lut);
  // Creation and the chain both succeed at this resolution; the refusal comes only when a line is
  // screened.
  EXPECT_EQ(Screen(wide.get(), in.data(), out.data(), 10, 0, 0), kToneUnsupported);
}

TEST(HalftoneTables, Thresholds) {
  int32_t w[256], t[256];
  BuildWeights(false, 0, 0, w);
  BuildThresholds(w, t);
  EXPECT_EQ(t[0], 128);
  EXPECT_EQ(t[255], 128);
  EXPECT_EQ(t[1], 41);
  EXPECT_EQ(t[10], 67);
  EXPECT_EQ(t[254], 214);
  // ReplaceTwoBitThresholds works in place, so r is a copy and t stays as the reference for the
  // entries that must not change.
  int32_t r[256];
  std::memcpy(r, t, sizeof r);
  ReplaceTwoBitThresholds(720, r);
  EXPECT_EQ(r[1], 30);
  // From index 2 on, entries of 38 or less are raised to 38, and the first one above keeps its
  // value. Index 1 stands apart: it drops from 41 to 30.
  int i = 2;
  while (t[i] <= 38) EXPECT_EQ(r[i++], 38);
  EXPECT_EQ(r[i], t[i]);
  // This runs on the array already changed for 720. Entry 1 goes 30, 29, 30 over the three calls,
  // so each call sets its own value instead of building on the last.
  ReplaceTwoBitThresholds(1440, r);
  EXPECT_EQ(r[0], 128);
  EXPECT_EQ(r[1], 29);
  EXPECT_EQ(r[128], 125);
  EXPECT_EQ(r[255], 215);
  ReplaceTwoBitThresholds(2880, r);
  EXPECT_EQ(r[1], 30);
  EXPECT_EQ(r[100], 144);
  EXPECT_EQ(r[255], 193);
  // Grey weights from the level weights 250 and 100.
  BuildWeights(true, 250, 100, w);
  EXPECT_EQ(w[255], 255);
  // 255 * 250 / 100 = 637.5, cut to 637: ink level 0 weighs 2.5 times as much as level 255.
  EXPECT_EQ(w[0], 637);
  BuildThresholds(w, t);
  // With a weight of 255 the same formula gives 22 * 255 / 255 + 19 = 41, the t[1] of the plain
  // weights above.
  EXPECT_EQ(t[1], 22 * ((w[1] - 255) / 3 + 255) / 255 + 19);
}

TEST(HalftoneTables, SpreadLimits) {
  // The code matters for the grey kind, where 100 is a bad resource, while a resolution without
  // limits is a bad setting. Limits that a kind does not use are 0.
  struct {
    SpreadKind kind;
    int x, y, code, status;
    int32_t limits[4];
  } cases[] = {
      {SpreadKind::TwoBit, 1440, 720, 0, 0, {14, 3, 0, 0}},   {SpreadKind::TwoBit, 2880, 720, 0, 0, {14, 3, 0, 0}},
      {SpreadKind::TwoBit, 720, 720, 0, 0, {15, 3, 1, 0}},    {SpreadKind::TwoBit, 720, 1440, 0, 0, {111, 8, 2, 0}},
      {SpreadKind::TwoBit, 720, 500, 0, kToneBadSettings, {}}, {SpreadKind::Colour, 1440, 720, 0, 0, {10, 4, 2, 0}},
      {SpreadKind::Colour, 720, 720, 0, 0, {16, 4, 2, 0}},    {SpreadKind::Colour, 720, 360, 0, 0, {32, 8, 4, 0}},
      {SpreadKind::Grey, 1440, 720, 350, 0, {20, 10, 5, 3}},  {SpreadKind::Grey, 720, 360, 500, 0, {60, 32, 14, 7}},
      {SpreadKind::Grey, 360, 360, 250, 0, {32, 9, 4, 2}},    {SpreadKind::Grey, 720, 720, 100, kToneBadResource, {}},
      {SpreadKind::Grey, 720, 1440, 250, kToneBadSettings, {}},
  };
  for (const auto& c : cases) {
    int32_t l[4] = {};
    EXPECT_EQ(ChooseSpreadLimits(c.kind, c.x, c.y, c.code, l), c.status) << c.x << "x" << c.y;
    if (c.status == 0) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(l[i], c.limits[i]) << c.x << "x" << c.y << " " << i;
    }
  }
}

TEST(HalftoneTables, PairsJitterAndDotAmounts) {
  // Three nodes on an uneven axis. A pair holds the cell's lower node and that node's weight,
  // (upper - v) * 255 / (upper - lower): 50 gives node 0 with 127, 254 gives node 1 with 1, and a
  // value on a node gives that node with 255.
  const uint8_t c[3] = {0, 100, 255};
  uint8_t pairs[512];
  BuildGridPairs(c, 3, pairs);
  EXPECT_EQ(pairs[0], 0);
  EXPECT_EQ(pairs[1], 255);
  EXPECT_EQ(pairs[2 * 50], 0);
  EXPECT_EQ(pairs[2 * 50 + 1], 50 * 255 / 100);
  EXPECT_EQ(pairs[2 * 100], 1);
  EXPECT_EQ(pairs[2 * 100 + 1], 255);
  EXPECT_EQ(pairs[2 * 254], 1);
  EXPECT_EQ(pairs[2 * 254 + 1], 1 * 255 / 155);
  EXPECT_EQ(pairs[2 * 255], 2);

  uint8_t g[256];
  for (int v = 0; v < 256; ++v) g[v] = static_cast<uint8_t>(v < 200 ? 40 : v < 250 ? 10 : 2);
  const int32_t p = JitterPeriod(g);  // first drop to 3 or less at 250: 2 * ((12 / 12 + 1) / 2)
  EXPECT_EQ(p, 2);
  // Entry 0 holds the period and the levels follow, with room for a period on both sides.
  std::vector<uint16_t> j(1 + 2 * p + 256);
  BuildJitter(g, p, j.data());
  EXPECT_EQ(j[0], 2);
  EXPECT_EQ(j[1], 40);
  // With period 2 the level of input v sits at 2 + v, so the step from 40 to 10 between inputs 199
  // and 200 falls between entries 201 and 202.
  EXPECT_EQ(j[2 + 199], 40);
  EXPECT_EQ(j[2 + 200], 10);
  EXPECT_EQ(j[p + 255], 2);
  for (int v = 0; v < 256; ++v) g[v] = 10;
  EXPECT_EQ(JitterPeriod(g), -1) << "never drops to 3";

  uint16_t a[1024];
  // A table of 512 levels is read at every second level, so entry 10 comes from level 20, whose
  // small amount is 20 / 4 = 5.
  Bytes t512 = DotTable(512, [](int level, uint8_t* x) { x[0] = static_cast<uint8_t>(level / 4); x[1] = 1; x[2] = 0; });
  ASSERT_EQ(BuildDotAmounts(t512.data(), t512.size(), a), kToneOk);
  EXPECT_EQ(a[4 * 10], 20 / 4 * 65280 / (254 * 256)) << "level 20";
  Bytes t256 = DotTable(256, [](int, uint8_t* x) { x[0] = 50; x[1] = 55; x[2] = 100; });
  ASSERT_EQ(BuildDotAmounts(t256.data(), t256.size(), a), kToneOk);
  // Each amount is scaled to the share that the larger dots leave. Small has 255 - 55 - 100 = 100
  // left, so 50 becomes 127; medium has 255 - 100 = 155 left, so 55 becomes 90. Large stays 100,
  // and the fourth value is the total, 205.
  EXPECT_EQ(a[0], 50 * 65280 / (100 * 256));
  EXPECT_EQ(a[1], 55 * 65280 / (155 * 256));
  EXPECT_EQ(a[2], 100);
  EXPECT_EQ(a[3], 205);
}

// Counts of each two-bit value.
std::array<int64_t, 4> Count2(const std::vector<uint8_t>& bytes, int pixels) {
  std::array<int64_t, 4> n{};
  // The first pixel sits in the two highest bits, so the shift runs 6, 4, 2, 0. This counts
  // correctly only for lines screened from slot 0.
  for (int i = 0; i < pixels; ++i) ++n[(bytes[i / 4] >> (6 - 2 * (i % 4))) & 3];
  return n;
}

struct Resolution {
  int x, y;
};
const Resolution kTwoBitResolutions[] = {{720, 720}, {720, 1440}, {1440, 720}, {720, 360}, {2880, 720}};

TEST(TwoBitKernels, WhiteFullAndCoverage) {
  LutRecord r;
  GreyRecord(r);
  constexpr int W = 1024, H = 256;
  for (const Resolution& res : kTwoBitResolutions) {
    Object o = Make(Settings(2, 0, res.x, res.y, W), &r.lut);
    std::vector<uint8_t> in(W), out(W / 4);
    std::fill(in.begin(), in.end(), 255);
    ASSERT_EQ(Screen(o.get(), in.data(), out.data(), W, 0, 0), kToneOk);
    EXPECT_EQ(Count2(out, W)[0], W) << "white gives no dots";
    std::fill(in.begin(), in.end(), 0);
    ASSERT_EQ(Screen(o.get(), in.data(), out.data(), W, 0, 1), kToneOk);
    EXPECT_EQ(Count2(out, W)[3], W) << "full ink gives large dots";
    for (int v : {215, 135, 55, 20}) {
      std::fill(in.begin(), in.end(), static_cast<uint8_t>(v));
      std::array<int64_t, 4> n{};
      for (int line = 0; line < H; ++line) {
        ASSERT_EQ(Screen(o.get(), in.data(), out.data(), W, 0, 2 + line), kToneOk);
        std::array<int64_t, 4> c = Count2(out, W);
        for (int k = 0; k < 4; ++k) n[k] += c[k];
      }
      // The jitter of period 2 picks the ink levels 255 - v and 256 - v.
      uint8_t a0[3], a1[3];
      TestAmounts(255 - v, a0);
      TestAmounts(256 - v, a1);
      for (int size = 1; size <= 3; ++size) {
        // For input 215 this averages the amounts of ink levels 40 and 41, in parts of 255. The
        // tolerance of 0.01 is about 2600 of the 262144 pixels and covers the first lines, where
        // the errors are still building up.
        const double want = (a0[size - 1] + a1[size - 1]) / 2.0 / 255.0;
        EXPECT_NEAR(static_cast<double>(n[size]) / (W * H), want, 0.01)
            << res.x << "x" << res.y << " input " << v << " dot size " << size;
      }
    }
  }
}

TEST(TwoBitKernels, PackingAndInputSteps) {
  LutRecord r;
  GreyRecord(r);
  Object o = Make(Settings(2, 0, 720, 720, 64), &r.lut);
  // Input 0 is full ink, so each pixel should become 3. The output starts as 0xFF, so a zero bit
  // proves that the byte was written.
  uint8_t in[8] = {0, 0, 0, 0, 0, 0, 0, 0}, out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // Three pixels from slot 2 fill the last two slots of byte 0 and the first of byte 1, hence 0x0F
  // and 0xC0.
  ASSERT_EQ(Screen(o.get(), in, out, 3, 0, 0, 2), kToneOk);
  EXPECT_EQ(out[0], 0x0F) << "slots before the start are 0";
  EXPECT_EQ(out[1], 0xC0) << "a partly filled byte is stored";
  EXPECT_EQ(out[2], 0xFF);
  // scaleCode 1: every input byte serves two pixels.
  HalftoneSettings s = Settings(2, 0, 720, 720, 64);
  s.scaleCode = 1;
  Object doubled = Make(s, &r.lut);
  uint8_t half[2] = {0, 255};
  std::memset(out, 0xFF, sizeof out);
  ASSERT_EQ(Screen(doubled.get(), half, out, 4, 0, 0), kToneOk);
  // Input 0 covers the first two pixels and 255 the next two, so the byte is 1111 0000.
  EXPECT_EQ(out[0], 0xF0);
  // scaleCode 2: each input pixel three times, like a pre-expanded line.
  s.scaleCode = 2;
  Object tripled = Make(s, &r.lut);
  // A separate object, because each one carries its own error rows and line position from call to
  // call.
  Object plain = Make(Settings(2, 0, 720, 720, 64), &r.lut);
  uint8_t src[20], expanded[64];
  for (int i = 0; i < 20; ++i) src[i] = static_cast<uint8_t>(i * 13);
  // 20 input pixels cover 60 output pixels. For 60 and 61 the index i / 3 is 20, past the end of
  // src, and is held at 19.
  for (int i = 0; i < 64; ++i) expanded[i] = src[std::min(i / 3, 19)];
  uint8_t a[16] = {}, b[16] = {};
  // Several lines in a row also compare the error carried down from the line above, which a single
  // line would miss.
  for (int line = 0; line < 4; ++line) {
    ASSERT_EQ(Screen(tripled.get(), src, a, 62, 0, line), kToneOk);
    ASSERT_EQ(Screen(plain.get(), expanded, b, 62, 0, line), kToneOk);
    EXPECT_EQ(0, std::memcmp(a, b, 16)) << "the remainder repeats the last pixel";
  }
}

TEST(ErrorRows, ContinuityRule) {
  LutRecord r;
  GreyRecord(r);
  Object o = Make(Settings(2, 0, 720, 720, 20), &r.lut);
  // Sets the three rows to 1 before each step, so a 0 read back can only come from the call just
  // made.
  auto fill = [&] {
    for (int k = 0; k < 3; ++k)
      for (int x = 0; x < 20; ++x) ErrorRow(*o, k)[x] = 1;
  };
  auto cleared = [&](int k) {
    std::string s;
    for (int x = 0; x < 20; ++x) s += ErrorRow(*o, k)[x] ? '1' : '0';
    return s;
  };
  o->lastLine = 5;
  o->lastEnd = 8;
  fill();
  // The last call ended at 8 and this one starts at 12. Cells 9 to 11 are cleared; cell 8, just
  // past the old end, stays. The new end is 12 + 4 = 16.
  ClearByContinuity(*o, 3, 5, 12, 4);  // same line, to the right
  EXPECT_EQ(cleared(2), "11111111100011111111");
  EXPECT_EQ(o->lastEnd, 16);
  fill();
  // On the next line, cells 3 to 15 hold error from above and stay. Those before the new start and
  // from the old end, 16, onwards are cleared.
  ClearByContinuity(*o, 3, 6, 3, 4);  // next line
  EXPECT_EQ(cleared(0), "00011111111111110000");
  fill();
  ClearByContinuity(*o, 3, 9, 3, 4);  // a jump
  EXPECT_EQ(cleared(1), "00000000000000000000");
}

TEST(OneBitGrey, CoverageFollowsTheWeights) {
  LutRecord r;
  GreyRecord(r, Param::None, 250);
  constexpr int W = 1024, H = 256;
  for (const Resolution& res : {Resolution{720, 720}, Resolution{1440, 720}, Resolution{720, 360}}) {
    Object o = Make(Settings(1, 0, res.x, res.y, W), &r.lut);
    // The expected coverage uses the weights the object built for itself, so the test needs no
    // copy of the formula.
    const int32_t* w = static_cast<const int32_t*>(o->buffers[kSlotWeights].address);
    std::vector<uint8_t> in(W), out(W / 8);
    for (int v : {255, 0, 30, 128, 230}) {
      std::fill(in.begin(), in.end(), static_cast<uint8_t>(v));
      int64_t dots = 0;
      for (int line = 0; line < H; ++line) {
        ASSERT_EQ(Screen(o.get(), in.data(), out.data(), W, 0, line), kToneOk);
        for (uint8_t b : out) dots += __builtin_popcount(b);
      }
      const int k = 255 - v;
      // A dot uses up w[k] of error and each pixel adds k, so a share of k / w[k] of the pixels
      // get a dot. At full ink w[255] is 255 and each pixel has one.
      const double want = k ? static_cast<double>(k) / w[k] : 0.0;
      EXPECT_NEAR(static_cast<double>(dots) / (W * H), want, 0.01) << res.x << "x" << res.y << " input " << v;
    }
  }
}

TEST(OneBitGrey, ScaleCodeMinusOneAdvancesEveryPixel) {
  LutRecord r;
  GreyRecord(r, Param::None, 350);
  HalftoneSettings s = Settings(1, 0, 720, 720, 256);
  Object plain = Make(s, &r.lut);
  s.scaleCode = -1;
  // A scaleCode of -1 is refused without this tag.
  s.versionTag = kHalftoneVersionTag;
  Object special = Make(s, &r.lut);
  uint8_t in[256], a[32] = {}, b[32] = {};
  for (int i = 0; i < 256; ++i) in[i] = static_cast<uint8_t>(i);
  for (int line = 0; line < 8; ++line) {
    ASSERT_EQ(Screen(plain.get(), in, a, 256, 0, line), kToneOk);
    ASSERT_EQ(Screen(special.get(), in, b, 256, 0, line), kToneOk);
    EXPECT_EQ(0, std::memcmp(a, b, 32));
  }
  // Start slot 3 keeps the three high bits of the first byte.
  uint8_t black[16] = {}, out[4] = {0xA0, 0, 0, 0};
  // Nine pixels from slot 3 fill the five low bits of byte 0 and four high bits of byte 1: 0xA0
  // with 0x1F is 0xBF, then 0xF0. The two-bit kernel differs here, as it zeroes the slots before
  // the start.
  ASSERT_EQ(Screen(plain.get(), black, out, 9, 0, 10, 3), kToneOk);
  EXPECT_EQ(out[0], 0xBF);
  EXPECT_EQ(out[1], 0xF0);
}

TEST(OneBitColour, PlanesWhiteAndCoverage) {
  LutRecord r;
  ColourRecord(r);
  constexpr int W = 1024, H = 256;
  Object o = Make(Settings(1, 3, 720, 720, W), &r.lut);
  const uint8_t* table = static_cast<const uint8_t*>(o->buffers[kSlotTable1].address);
  const int stride = W / 8;
  std::vector<uint8_t> in(4 * W), out(6 * stride);
  // A colour on the grid nodes (8, 16, 24) of the regridded table, so that
  // every pixel takes that node's amounts.
  const int node[3] = {8, 16, 24};
  for (int i = 0; i < W; ++i) {
    // Nodes 8, 16 and 24 of 32 become the input bytes 65, 131 and 197.
    for (int ch = 0; ch < 3; ++ch) in[4 * i + ch] = static_cast<uint8_t>(node[ch] * 255 / 31);
    in[4 * i + 3] = 3;
  }
  std::array<int64_t, 6> dots{};
  for (int line = 0; line < H; ++line) {
    const uint8_t* ins[1] = {in.data()};
    uint8_t* outs[1] = {out.data()};
    ASSERT_EQ(HalftoneLines(o.get(), ins, outs, stride, 0, W, 0, 1, line, 0), kToneOk);
    for (int p = 0; p < 6; ++p)
      for (int b = 0; b < stride; ++b) dots[p] += __builtin_popcount(out[p * stride + b]);
  }
  // The planes do not lie in the order of the table's outputs: output 1 goes to plane 4, output 2
  // to plane 1.
  static const int kPlane[6] = {0, 4, 1, 5, 2, 3};
  // The first input byte selects the slowest axis: (8 * 32 + 16) * 32 + 24 = 8728 nodes of six
  // bytes each.
  const uint8_t* amounts = table + ((node[0] * 32 + node[1]) * 32 + node[2]) * 6;
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(static_cast<double>(dots[kPlane[k]]) / (W * H), amounts[k] / 255.0, 0.01) << "output " << k;
  }
  // A white pixel clears the six cells at x.
  for (int i = 0; i < W; ++i) in[4 * i] = in[4 * i + 1] = in[4 * i + 2] = 255;
  const uint8_t* ins[1] = {in.data()};
  uint8_t* outs[1] = {out.data()};
  // Line H directly follows the coverage lines, so the error rows are not cleared by a jump and
  // the zeros below must come from the white pixels.
  ASSERT_EQ(HalftoneLines(o.get(), ins, outs, stride, 0, W, 0, 1, H, 0), kToneOk);
  for (uint8_t b : out) EXPECT_EQ(b, 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(ErrorRow(*o, k)[W / 2], 0);
}

}  // namespace

namespace {

Bytes PhotoDots(int firstLarge) {
  // Small and medium amounts rise slowly, and large stays 0 until firstLarge, then starts at 1.
  // Even with firstLarge 6 the last level totals 63 + 31 + 127 = 221, within the 255 allowed.
  return DotTable(512, [firstLarge](int f, uint8_t* a) {
    a[0] = static_cast<uint8_t>(f / 8);
    a[1] = static_cast<uint8_t>(f / 16);
    a[2] = static_cast<uint8_t>(f >= firstLarge ? 1 + (f - firstLarge) / 4 : 0);
  });
}

TEST(PhotoChain, BuildsTheColourTablesLevelCurveAndDotTables) {
  LutRecord r;
  // Each output is constant over the whole cube, so regridding cannot change it and only the tone
  // curve shows in the result.
  FillLut(r, 5, 6, [](int, int, int, int c) { return static_cast<uint8_t>(40 * c); },
          [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind2, kDots, 999);
  std::map<int32_t, Bytes> res = Resources();
  res[kDots] = PhotoDots(100);
  HalftoneSettings s = Settings(2, 3, 1440, 720, 64);
  s.scaleCode = 7;
  HalftoneLutPair pair{&r.lut, nullptr};
  HalftoneObject* raw = nullptr;
  int32_t first = 0;
  ASSERT_EQ(HalftoneObjectNew(&s, &pair, 0, &first, &raw), kToneOk);
  Object o(raw);
  std::vector<int32_t> numbers;
  ASSERT_EQ(RunChain(raw, first, res, &numbers), kToneOk);
  // The record's second dot table number, 999, has no resource and must not be asked for.
  EXPECT_EQ(numbers, (std::vector<int32_t>{kList, kEntry0, 313, kDots}));
  // A scaleCode of 7 is split by the chain into an expansion of 2 and a remaining scaleCode of 3.
  EXPECT_EQ(o->expansion, 2);
  EXPECT_EQ(o->settings.scaleCode, 3);
  EXPECT_EQ(o->secondaryLut.gridCount0, 64) << "the regridded primary serves as the secondary";
  EXPECT_EQ(o->primaryLut.tableBlock, nullptr);
  // Every node of a constant table takes the tone curve of the constant.
  const uint8_t* t = static_cast<const uint8_t*>(o->buffers[kSlotTable1].address);
  for (size_t node : {size_t{0}, size_t{12345}, size_t{64 * 64 * 64 - 1}})
    for (int c = 0; c < 6; ++c) EXPECT_EQ(t[node * 6 + c], static_cast<int>(ToneCurve(40 * c) + 0.5));
  const int32_t* limits = o->spreadLimits;
  EXPECT_EQ(limits[0], 10);
  // Level curve of x = 2y.
  const uint16_t* curve = static_cast<const uint16_t*>(o->buffers[kSlotThresholds].address);
  // In this mode the thresholds slot holds 16-bit entries. Levels 0 to 8 rise evenly from 70 to
  // 170, 12.5 a level, which puts 120 at level 4; the curve then jumps to 215.
  EXPECT_EQ(curve[0], 70);
  EXPECT_EQ(curve[8], 170);
  EXPECT_EQ(curve[9], 215);
  EXPECT_EQ(curve[4], 120);
  EXPECT_EQ(curve[255], 640);

  s.scaleCode = 5;
  // raw can be reused because o already owns the first object. Creation accepts scaleCode 5; the
  // refusal comes from the chain.
  ASSERT_EQ(HalftoneObjectNew(&s, &pair, 0, &first, &raw), kToneOk);
  Object bad(raw);
  EXPECT_EQ(RunChain(raw, first, res), kToneUnsupported);
}

TEST(PhotoTables, ToneCurveAndDotTables) {
  EXPECT_DOUBLE_EQ(ToneCurve(0), 0);
  EXPECT_DOUBLE_EQ(ToneCurve(3), 12.18);
  EXPECT_DOUBLE_EQ(ToneCurve(255), 255);
  EXPECT_DOUBLE_EQ(ToneCurve(300), 255);
  EXPECT_NEAR(InverseToneCurve(ToneCurve(100)), 100, 1e-9);
  // Each table has 512 levels of four values.
  int16_t a[2048], b[2048];
  // The first large dot falls on the last level, which leaves the ramp described below no length,
  // and the table is refused.
  Bytes late = PhotoDots(511);
  EXPECT_EQ(BuildPhotoDotTables(late.data(), late.size(), 6, a, b), kToneBadResource);
  Bytes dots = PhotoDots(300);
  ASSERT_EQ(BuildPhotoDotTables(dots.data(), dots.size(), 6, a, b), kToneOk);
  // Direct levels: (small + large, medium + large, large, total).
  EXPECT_EQ(a[4 * 304], 304 / 8 + 2);
  // At level 304 the large amount is 1 + 4 / 4 = 2. The first table stores it added to small and
  // medium, 40 and 21, while the second keeps the 2 itself.
  EXPECT_EQ(a[4 * 304 + 1], 304 / 16 + 2);
  EXPECT_EQ(b[4 * 304 + 2], 2);
  EXPECT_EQ(a[4 * 304 + 3], 304 / 8 + 304 / 16 + 2);
  // The first table's third value: 255 below the first large dot, then a
  // ramp from t = 90 + (3 * 50 - 1) / 5 = 119 down to 0.
  EXPECT_EQ(a[4 * 299 + 2], 255);
  EXPECT_EQ(a[4 * 300 + 2], 119);
  EXPECT_EQ(a[4 * 511 + 2], 0);
  // Other pixel types read the levels through the inverse tone curve.
  ASSERT_EQ(BuildPhotoDotTables(dots.data(), dots.size(), 1, a, b), kToneOk);
  EXPECT_EQ(a[0], 0);
  // The tone curve maps 255 to itself, so the last level is still 511: 63 + 31 + 53 = 147.
  EXPECT_EQ(b[4 * 511 + 3], 511 / 8 + 511 / 16 + 1 + 211 / 4);
}

// The first table's third value keeps its sign: t = h - 10 is below 0 when
// the first large dot comes below level 20, and the ramp runs up to 0.
TEST(PhotoTables, CouplingThresholdBelowZero) {
  // h is half the first large level: 6 gives 3 - 10 = -7, 19 gives 9 - 10 = -1 and 22 gives 11 -
  // 10 = 1. With 6, a straight ramp has reached -7 * 211 / 505, about -2.9, at level 300, which is
  // stored as -3. Level 5 lies below the first large dot and keeps 255.
  const struct {
    int firstLarge;
    int level;
    int value;
  } cases[] = {
      {6, 5, 255}, {6, 6, -7}, {6, 16, -7}, {6, 300, -3}, {6, 511, 0},
      {19, 19, -1}, {20, 20, 0}, {22, 22, 1}, {22, 511, 0},
  };
  // The tables have to be signed: read as unsigned 16-bit values, -7 would be 65529.
  int16_t a[2048], b[2048];
  for (const auto& c : cases) {
    Bytes dots = PhotoDots(c.firstLarge);
    ASSERT_EQ(BuildPhotoDotTables(dots.data(), dots.size(), 6, a, b), kToneOk);
    EXPECT_EQ(a[4 * c.level + 2], c.value) << "first large dot " << c.firstLarge << ", level " << c.level;
    // The second table keeps the large amount.
    EXPECT_GE(b[4 * c.level + 2], 0);
  }
}

}  // namespace
