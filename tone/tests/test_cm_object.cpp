// The colour-management object: the resource chain, the CmLut record,
// interpolation and calibration.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <random>

#include <windows.h>

#include "contracts/kvtone.h"
#include "platform/base/kvmsgbox_control.h"
#include "platform/memory/kvmemory_control.h"
#include "tone/cm_object.h"
#include "tone/tests/tone_fixture.h"
#include "tone/tone_status.h"

namespace kv::tone {
namespace {

using test::BuildIndex;
using test::BuildLut;
using test::LutSpec;

// Settings that select the second of three index records.
struct Chain {
  CmColorSettings color{};
  CmTableSettings table{};
  std::string index;
  Chain() {
    // Just the middle record fits the settings: the first differs in its second name and the third
    // in its first name. A wrong choice would show as 2001 or 4001 in place of 3001.
    index = BuildIndex("//300",
                       {{2001, 0, "RGB", "P1", 5, 6, "K", 8, 9},
                        {3001, 310, "RGB", "P2", 5, 6, "K", 8, 9},
                        {4001, 0, "CMY", "P2", 5, 6, "K", 8, 9}},
                       "CMY\tRGB", "P1\tP2", "J\tK", "K");
    test::MatchingSettings(&color, &table);  // ink "K"
  }
};

// CmSetResource takes no length, unlike CmObjectSetResource. Tests that hand over a table with a
// shortened length therefore have to work on the object directly.
int32_t Set(void* h, const std::string& text, int32_t* next) { return CmSetResource(h, text.c_str(), next); }
int32_t Set(void* h, const std::vector<uint8_t>& bytes, int32_t* next) { return CmSetResource(h, bytes.data(), next); }

TEST(CmChain, IndexThenTableGivesTheRecord) {
  Chain c;
  void* h = nullptr;
  // Starts at a value the chain does not use here, so the 0 checked below must have been written
  // by CmNew.
  int32_t next = 99;
  ASSERT_EQ(CmNew(&c.color, &c.table, 0, &next, &h), kToneOk);
  EXPECT_EQ(next, 0);
  ASSERT_EQ(Set(h, c.index, &next), kToneOk);
  // Each step reports the resource to supply next: 0 asks for the index, the index names the table
  // 3001, and -1 after the table means the chain is complete.
  EXPECT_EQ(next, 3001);
  LutSpec shape;
  shape.paramBlock = {4, 0, 0, 0, 0xFE, 0xFF};
  std::vector<uint8_t> lut = BuildLut(shape);
  ASSERT_EQ(Set(h, lut, &next), kToneOk);
  EXPECT_EQ(next, -1);

  CmLut* r = CmGetLut(h);
  ASSERT_NE(r, nullptr);
  // A second call must return the same record and not build another one.
  EXPECT_EQ(CmGetLut(h), r);
  EXPECT_EQ(r->tableType, 1);
  EXPECT_EQ(r->outputCount, 6);
  EXPECT_EQ(r->keepTableGrey, 0);  // curveSwitch 50
  EXPECT_EQ(r->levelZeroWeight, 100);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r->carried3[i], 10 + i);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r->carried4[i], 13 + i);
  EXPECT_EQ(r->gridCount0, 3);
  EXPECT_EQ(r->gridCount3, 1);
  EXPECT_EQ(r->coord0[1], 127);
  EXPECT_EQ(r->coord2[2], 255);
  EXPECT_EQ(r->lutResource, 3001);
  EXPECT_EQ(r->halftoneResource, 310);
  ASSERT_NE(r->table, nullptr);
  // GlobalHandle finds the handle of a global memory block from its pointer. The record keeps the
  // handle of its table and also its own, so both blocks can be released by a holder of the
  // record.
  EXPECT_EQ(r->tableBlock, GlobalHandle(r->table));
  ASSERT_NE(r->paramBlock, nullptr);
  EXPECT_EQ(std::memcmp(r->paramBlock, shape.paramBlock.data(), 6), 0);
  EXPECT_EQ(r->recordBlock, GlobalHandle(r));
  // The grey diagonal carries the black curve in the black channel only.
  const uint8_t* centre = r->table + ((1 * 3 + 1) * 3 + 1) * 6;
  for (int ch = 0; ch < 5; ++ch) EXPECT_EQ(centre[ch], 0) << ch;
  EXPECT_EQ(centre[5], 255 - 127);
  // Levels 0 to 254 of the grey table are never 0 for a table type above 0.
  for (int i = 0; i < 255; ++i) EXPECT_GE(r->greyTable[i], 1) << i;
  EXPECT_EQ(CmDelete(h), kToneOk);
}

TEST(CmChain, NoMatchingRecordIs768) {
  Chain c;
  // All records hold 5 in this field, so none can match. The object must still be deletable after
  // the failed step.
  c.table.indexField5 = 4;
  void* h = nullptr;
  int32_t next;
  ASSERT_EQ(CmNew(&c.color, &c.table, 0, &next, &h), kToneOk);
  EXPECT_EQ(Set(h, c.index, &next), kToneBadResource);
  EXPECT_EQ(CmDelete(h), kToneOk);
  EXPECT_EQ(CmDelete(nullptr), kToneOk);
}

TEST(CmChain, ColorTypeZeroIsThreeWithInkIndexTwo) {
  Chain c;
  c.table.colorType = 0;
  c.color.inkIndex = 0;
  CmObject* o = nullptr;
  int32_t next;
  ASSERT_EQ(CmObjectNew(&c.color, &c.table, &next, &o), kToneOk);
  // The replacements are already in place when creation returns, before any resource has been
  // given. Later steps can rely on the object's settings and need not treat 0 as a special case.
  EXPECT_EQ(o->table.colorType, 3);
  EXPECT_EQ(o->color.inkIndex, 2);
  EXPECT_EQ(o->matchValue, 4);
  CmObjectDelete(o);
}

TEST(CmChain, MalformedTablesAre768) {
  struct Case {
    const char* name;
    void (*edit)(std::vector<uint8_t>&);
  };
  // Each edit spoils a valid table at a fixed place: bytes 72 to 74 are the grid counts, 75 the
  // number of outputs, 76 to 78 the first axis and 24 the table type. The first two cases change
  // all three counts together, because unequal counts are refused on their own and would hide the
  // check on the value.
  const Case cases[] = {
      {"grid count 65", [](std::vector<uint8_t>& r) { r[72] = r[73] = r[74] = 65; }},
      {"grid count 1", [](std::vector<uint8_t>& r) { r[72] = r[73] = r[74] = 1; }},
      {"counts differ", [](std::vector<uint8_t>& r) { r[73] = 2; }},
      {"first coordinate not 0", [](std::vector<uint8_t>& r) { r[76] = 1; }},
      {"coordinates not increasing", [](std::vector<uint8_t>& r) { r[77] = 0; }},
      {"last coordinate not 255", [](std::vector<uint8_t>& r) { r[78] = 254; }},
      {"no outputs", [](std::vector<uint8_t>& r) { r[75] = 0; }},
      {"type 4 with too few outputs", [](std::vector<uint8_t>& r) { r[24] = 4; r[75] = 5; }},
      {"huge parameter block", [](std::vector<uint8_t>& r) { r[22] = 1; }},
      {"table type 9", [](std::vector<uint8_t>& r) { r[24] = 9; }},
  };
  for (const Case& k : cases) {
    // Every case needs its own object taken through the index step, so that the table is the
    // resource expected next and a refusal in one case cannot affect another.
    Chain c;
    CmObject* o = nullptr;
    int32_t next;
    ASSERT_EQ(CmObjectNew(&c.color, &c.table, &next, &o), kToneOk);
    ASSERT_EQ(CmObjectSetResource(o, reinterpret_cast<const uint8_t*>(c.index.data()), c.index.size(), &next), kToneOk);
    std::vector<uint8_t> lut = BuildLut(LutSpec{});
    k.edit(lut);
    EXPECT_EQ(CmObjectSetResource(o, lut.data(), lut.size(), &next), kToneBadResource) << k.name;
    EXPECT_EQ(CmObjectDelete(o), kToneOk);
  }
  // A resource shorter than its header and tables say.
  Chain c;
  CmObject* o = nullptr;
  int32_t next;
  ASSERT_EQ(CmObjectNew(&c.color, &c.table, &next, &o), kToneOk);
  ASSERT_EQ(CmObjectSetResource(o, reinterpret_cast<const uint8_t*>(c.index.data()), c.index.size(), &next), kToneOk);
  std::vector<uint8_t> lut = BuildLut(LutSpec{});
  // The buffer is whole and only the stated length is one byte short, so the refusal must come
  // from comparing that length with the sizes in the header.
  EXPECT_EQ(CmObjectSetResource(o, lut.data(), lut.size() - 1, &next), kToneBadResource);
  CmObjectDelete(o);
}

// A bare record over a table, for the interpolation tests.
struct Grid {
  // Only the counts and coordinates are filled in. The record's own table pointer stays unset
  // because CmInterpolate is given the table as a separate argument.
  CmLut lut{};
  std::vector<uint8_t> table;
  // All three axes share the same coordinates. The copies are not checked, so the vector must fit
  // the record's coordinate arrays.
  Grid(const std::vector<uint8_t>& coords, int outputs) {
    int n = static_cast<int>(coords.size());
    lut.outputCount = outputs;
    lut.gridCount0 = lut.gridCount1 = lut.gridCount2 = n;
    lut.gridCount3 = 1;
    std::memcpy(lut.coord0, coords.data(), n);
    std::memcpy(lut.coord1, coords.data(), n);
    std::memcpy(lut.coord2, coords.data(), n);
    table.resize(static_cast<size_t>(n) * n * n * outputs);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
          for (int ch = 0; ch < outputs; ++ch) table[((i * n + j) * n + k) * outputs + ch] = test::NodeValue(i, j, k, ch, n);
  }
  int At(int i, int j, int k, int ch) const {
    int n = lut.gridCount0;
    return table[((i * n + j) * n + k) * lut.outputCount + ch];
  }
};

TEST(CmInterpolation, ExactAtTheNodes) {
  // The spacing is uneven on purpose of coverage: steps of 40, 60 and 155 mean a node can only be
  // hit by using the coordinate lists, not by dividing 255 evenly.
  Grid g({0, 40, 100, 255}, 6);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) {
        uint8_t out[6];
        CmInterpolate(g.lut, g.table.data(), g.lut.coord0[i], g.lut.coord1[j], g.lut.coord2[k], out);
        for (int ch = 0; ch < 6; ++ch) ASSERT_EQ(out[ch], g.At(i, j, k, ch)) << i << j << k;
      }
}

TEST(CmInterpolation, OneHandComputedPixelPerTetrahedron) {
  // Two grid points per axis (0, 255): W = 255, and the node values are
  // P(a, b, c) = 10 + 100a + 50b + 20c on one channel.
  std::vector<uint8_t> coords = {0, 255};
  Grid g(coords, 1);
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c) g.table[(a * 2 + b) * 2 + c] = static_cast<uint8_t>(10 + 100 * a + 50 * b + 20 * c);
  auto P = [&](int a, int b, int c) { return 10 + 100 * a + 50 * b + 20 * c; };
  struct Case {
    int x, y, z;
    int expected;
  };
  // The path runs from P000 to P111 along one axis at a time, largest fraction first, and the
  // weights are the gaps between the sorted fractions. For 10, 20, 30 they are 225, 10, 10 and 10,
  // which add up to 255: (10 * 225 + 30 * 10 + 80 * 10 + 180 * 10) / 255 = 5150 / 255, so 20. The
  // division drops the remainder, as 20, 30, 10 shows: 6250 / 255 is 24.51 and 24 is expected.
  const Case cases[] = {
      // fx < fy < fz
      {10, 20, 30, (P(0, 0, 0) * (255 - 30) + P(0, 0, 1) * (30 - 20) + P(0, 1, 1) * (20 - 10) + P(1, 1, 1) * 10) / 255},
      // fx < fy, fx < fz, fy >= fz
      {10, 30, 20, (P(0, 0, 0) * (255 - 30) + P(0, 1, 0) * (30 - 20) + P(0, 1, 1) * (20 - 10) + P(1, 1, 1) * 10) / 255},
      // fx < fy, fx >= fz
      {20, 30, 10, (P(0, 0, 0) * (255 - 30) + P(0, 1, 0) * (30 - 20) + P(1, 1, 0) * (20 - 10) + P(1, 1, 1) * 10) / 255},
      // fx >= fy, fx < fz
      {20, 10, 30, (P(0, 0, 0) * (255 - 30) + P(0, 0, 1) * (30 - 20) + P(1, 0, 1) * (20 - 10) + P(1, 1, 1) * 10) / 255},
      // fx >= fy, fx >= fz, fy < fz
      {30, 10, 20, (P(0, 0, 0) * (255 - 30) + P(1, 0, 0) * (30 - 20) + P(1, 0, 1) * (20 - 10) + P(1, 1, 1) * 10) / 255},
      // fx >= fy >= fz
      {30, 20, 10, (P(0, 0, 0) * (255 - 30) + P(1, 0, 0) * (30 - 20) + P(1, 1, 0) * (20 - 10) + P(1, 1, 1) * 10) / 255},
      // fx = fy = fz: only P000 and P111 weigh
      {77, 77, 77, (P(0, 0, 0) * (255 - 77) + P(1, 1, 1) * 77) / 255},
  };
  for (const Case& c : cases) {
    uint8_t out;
    CmInterpolate(g.lut, g.table.data(), c.x, c.y, c.z, &out);
    EXPECT_EQ(out, c.expected) << c.x << "," << c.y << "," << c.z;
  }
}

TEST(CmInterpolation, AgreesWithAnIndependentEngineOnAUniformGrid) {
  const int n = 17, outs = 3;
  std::vector<uint8_t> coords(n);
  for (int i = 0; i < n; ++i) coords[i] = static_cast<uint8_t>(i == n - 1 ? 255 : i * 16);
  // 0, 16, ... 240, 255 is not uniform; use a uniform 0..255 grid of 16 cells of 255/15 instead.
  const int m = 16;
  coords.resize(m);
  // 15 steps of 17 end exactly at 255, so the grid is truly uniform, as the reference engine
  // needs: it takes a number of grid points and no coordinates.
  for (int i = 0; i < m; ++i) coords[i] = static_cast<uint8_t>(i * 17);
  Grid g(coords, outs);
  std::vector<cmsUInt16Number> table16(g.table.size());
  // Multiplying by 257 stretches a byte over the full 16-bit range, since 255 * 257 = 65535.
  // Inputs are scaled the same way, and results are divided by 257 before the comparison.
  for (size_t i = 0; i < table16.size(); ++i) table16[i] = static_cast<cmsUInt16Number>(g.table[i] * 257);
  cmsContext ctx = cmsCreateContext(nullptr, nullptr);
  // lcms also lets the first input vary slowest, so the table can be passed in the order Grid
  // stores it.
  cmsStage* stage = cmsStageAllocCLut16bit(ctx, m, 3, outs, table16.data());
  ASSERT_NE(stage, nullptr);
  cmsPipeline* pipe = cmsPipelineAlloc(ctx, 3, outs);
  cmsPipelineInsertStage(pipe, cmsAT_END, stage);
  // A fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20000; ++trial) {
    int x = static_cast<int>(rng() % 256), y = static_cast<int>(rng() % 256), z = static_cast<int>(rng() % 256);
    uint8_t ours[outs];
    CmInterpolate(g.lut, g.table.data(), x, y, z, ours);
    cmsUInt16Number in[3] = {static_cast<cmsUInt16Number>(x * 257), static_cast<cmsUInt16Number>(y * 257),
                             static_cast<cmsUInt16Number>(z * 257)};
    cmsUInt16Number ref[outs];
    cmsPipelineEval16(in, ref, pipe);
    for (int ch = 0; ch < outs; ++ch) {
      // One level of difference is allowed because the reference works in 16 bits, while
      // CmInterpolate delivers whole bytes.
      EXPECT_NEAR(ours[ch], ref[ch] / 257.0, 1.0) << x << "," << y << "," << z << " ch " << ch;
    }
    // Stops at the first pixel that fails, which otherwise could be followed by thousands of
    // similar messages.
    if (::testing::Test::HasFailure()) break;
  }
  // The pipeline owns the stage once it is inserted, so freeing the pipeline frees both. The
  // context goes last because both were allocated in it.
  cmsPipelineFree(pipe);
  cmsDeleteContext(ctx);
}

// Calibration: 980, 990, the calibration index, the curves.
TEST(CmCalibration, ChainAppliesTheChosenCurves) {
  Chain c;
  const int channels = 6;
  std::vector<uint8_t> calib = {0x43, 0x57, 0x3A, 7};
  // The key 7 is followed by one measurement per channel: five of 50 and a last one of 51, which
  // is near enough to its nominal value to choose the same curve as the others.
  for (int i = 0; i < channels; ++i) calib.push_back(static_cast<uint8_t>(50 + (i == 5 ? 1 : 0)));
  calib.push_back(0xFE);
  calib.push_back(0xFF);
  struct {
    int32_t count;
    CmTag tags[1];
  } tagList{1, {{kTagCalibration, calib.data()}}};
  c.color.tagList = reinterpret_cast<const CmTagList*>(&tagList);
  c.color.curveSwitch = 0;  // keep the table's grey as stored (plane order 3)

  void* h = nullptr;
  int32_t next;
  ASSERT_EQ(CmNew(&c.color, &c.table, 0, &next, &h), kToneOk);
  ASSERT_EQ(Set(h, c.index, &next), kToneOk);
  ASSERT_EQ(next, 3001);
  LutSpec shape;
  std::vector<uint8_t> lut = BuildLut(shape);
  ASSERT_EQ(Set(h, lut, &next), kToneOk);
  // Without the calibration tag the chain would end here with -1. With it, the chain goes on
  // through 980, 990, 3900 and 3950, and each resource must be given in that order.
  ASSERT_EQ(next, 980);
  // Key 7 maps measurements 0..5 onto channels 5, 4, 3, 2, 1, 0.
  std::vector<uint8_t> map = {1, 0, 0xFE, 7, 5, 4, 3, 2, 1, 0, 0xFE, 0xFF};
  // An entry for key 1 stands first, so the entry for key 7 has to be searched for. It sends the
  // measurement of 51 to channel 0.
  ASSERT_EQ(Set(h, map, &next), kToneOk);
  ASSERT_EQ(next, 990);
  std::vector<uint8_t> nominal = {50, 50, 50, 50, 50, 50};  // kind 1, first value 50
  ASSERT_EQ(Set(h, nominal, &next), kToneOk);
  ASSERT_EQ(next, 3900);
  // The matching record names "J", although the colour index was matched through "K". The third
  // name is therefore not looked up by the ink at this step.
  std::string calibIndex = BuildIndex("//300", {{3950, 0, "RGB", "P2", 5, 6, "J", 8, 9}}, "CMY\tRGB", "P1\tP2", "J\tK", "J");
  ASSERT_EQ(Set(h, calibIndex, &next), kToneOk);
  ASSERT_EQ(next, 3950);
  // 21 curves; curve h maps v to min(255, v + h).
  std::vector<uint8_t> curves(21 * 256);
  for (int h2 = 0; h2 < 21; ++h2)
    for (int v = 0; v < 256; ++v) curves[h2 * 256 + v] = static_cast<uint8_t>(std::min(255, v + h2));
  ASSERT_EQ(Set(h, curves, &next), kToneOk);
  EXPECT_EQ(next, -1);
  // All measurements within 2 of nominal: curve 10 on every channel.
  CmLut* r = CmGetLut(h);
  // Curve 10 is the middle one of the 21 but adds 10 to every level, so the test can see that it
  // was applied. Every node is compared, including the grey ones, which only works because
  // curveSwitch 0 left them as stored.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        for (int ch = 0; ch < 6; ++ch) {
          int stored = test::NodeValue(i, j, k, ch, 3);
          ASSERT_EQ(r->table[((i * 3 + j) * 3 + k) * 6 + ch], std::min(255, stored + 10));
        }
  EXPECT_EQ(CmDelete(h), kToneOk);
}

TEST(CmCalibration, AMeasurementOutsideItsRangeSwitchesItOff) {
  // Both values are refused while 50 is accepted. The bad one is third, so good measurements
  // around it must not be enough to keep calibration on.
  for (uint8_t bad : {29, 71}) {
    Chain c;
    std::vector<uint8_t> calib = {0x43, 0x57, 0x3A, 7, 50, 50, bad, 50, 50, 50, 0xFE, 0xFF};
    struct {
      int32_t count;
      CmTag tags[1];
    } tagList{1, {{kTagCalibration, calib.data()}}};
    c.color.tagList = reinterpret_cast<const CmTagList*>(&tagList);
    void* h = nullptr;
    int32_t next;
    ASSERT_EQ(CmNew(&c.color, &c.table, 0, &next, &h), kToneOk);
    ASSERT_EQ(Set(h, c.index, &next), kToneOk);
    ASSERT_EQ(Set(h, BuildLut(LutSpec{}), &next), kToneOk);
    // This is no error: the table loads normally and the chain ends at once instead of asking for
    // 980. The conversion to int makes the message show a number and not a character.
    EXPECT_EQ(next, -1) << int(bad);
    CmDelete(h);
  }
}

TEST(CmMemory, EveryAllocationFailureIs257WithOneMessageAndNoLeak) {
  bool done = false;
  // Each round runs the whole chain afresh and fails one allocation later than the round before.
  // The upper bound keeps the loop finite if the chain never gets through.
  for (unsigned failAt = 1; failAt < 40; ++failAt) {
    Chain c;
    size_t before = kv::LiveGlobalBlocks();
    // Messages left by an earlier round would spoil the count below.
    kv::msgbox::Clear();
    kv::FailNthAllocation(failAt);
    void* h = nullptr;
    int32_t next = 0;
    int32_t st = CmNew(&c.color, &c.table, 0, &next, &h);
    // A step runs only if the one before succeeded, so st keeps the status of the step that was
    // struck.
    if (st == kToneOk) st = Set(h, c.index, &next);
    if (st == kToneOk) st = Set(h, BuildLut(LutSpec{}), &next);
    // Must be read before the next line disarms the failure. Still pending means the chain made
    // fewer allocations than failAt. Disarming comes before the checks and the cleanup, so that
    // neither can be struck.
    const bool struck = !kv::AllocationFailurePending();
    kv::FailNthAllocation(0);
    if (!struck) {
      // Past the chain's last allocation: it completes, and nothing was shown.
      EXPECT_EQ(st, kToneOk) << failAt;
      EXPECT_EQ(next, -1);
      EXPECT_EQ(kv::msgbox::Count(), 0u) << failAt;
      CmDelete(h);
      EXPECT_EQ(kv::LiveGlobalBlocks(), before);
      done = true;
      break;  // every allocation of the chain has been failed once
    }
    // A failed allocation is never taken as success, whatever the chain
    // could have done without the block.
    EXPECT_EQ(st, kToneNoMemory) << failAt;
    // An assertion that ends the test, because the lines below read the first message and there
    // must be one.
    ASSERT_EQ(kv::msgbox::Count(), 1u) << failAt;
    EXPECT_EQ(kv::msgbox::Records()[0].caption, "Alloc");
    // Searching backwards from position 0 can only match at the start, so this checks the
    // beginning of the text and leaves the size itself open.
    EXPECT_EQ(kv::msgbox::Records()[0].text.rfind("size = ", 0), 0u);
    // The handle may still be null when CmNew itself failed, and CmDelete accepts that. Only after
    // this call must the block count be back where it was.
    EXPECT_EQ(CmDelete(h), kToneOk);
    EXPECT_EQ(kv::LiveGlobalBlocks(), before) << failAt;
  }
  EXPECT_TRUE(done) << "the chain still allocates after 40 failures";
}

}  // namespace
}  // namespace kv::tone
