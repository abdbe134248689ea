// The vector form of the one-bit colour kernel against its plain form: the same
// output bits and the same error rows, over random lines, error rows,
// widths (short, odd, full), start positions and slots and the line
// continuity between calls, for one and two tables and the input steps.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "tone/ht_object.h"
#include "tone/tests/ht_fixture.h"
#include "tone/tone_status.h"

namespace {

using namespace kv::tone;
using namespace kv::tone::test;

struct ObjectDeleter {
  void operator()(HalftoneObject* o) const { HalftoneObjectDelete(o); }
};
using Object = std::unique_ptr<HalftoneObject, ObjectDeleter>;

std::map<int32_t, Bytes> Resources() {
  std::map<int32_t, Bytes> r;
  r[300] = IdList({301, 311, 312, 313, 314, 0xFFFF});
  r[301] = Grid(32);
  for (int e = 311; e <= 314; ++e) r[e] = Matrix(64, 64);
  return r;
}

Object Make(const HalftoneSettings& s, const CmLut* primary, const CmLut* secondary) {
  HalftoneLutPair pair{primary, secondary};
  HalftoneObject* o = nullptr;
  int32_t first = 0;
  EXPECT_EQ(HalftoneObjectNew(&s, &pair, 0, &first, &o), kToneOk);
  EXPECT_EQ(RunChain(o, first, Resources()), kToneOk);
  return Object(o);
}

// A line of pixels: runs of white, of full ink, of one level and noise.
std::vector<uint8_t> RandomLine(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  size_t i = 0;
  while (i < n) {
    const int kind = static_cast<int>(rng() % 6);
    const size_t run = kind == 5 ? 300 + rng() % 700 : 1 + rng() % 40;
    const uint8_t level = static_cast<uint8_t>(rng());
    for (size_t k = 0; k < run && i < n; ++k, ++i)
      v[i] = kind == 0 || kind == 5 ? 255 : kind == 1 ? 0 : kind == 2 ? level : static_cast<uint8_t>(rng());
  }
  return v;
}

// Runs `rounds` calls on two objects made alike, one through the plain
// kernel and one through the vector kernel, and compares after each.
template <typename Plain, typename Vector>
void Compare(const char* what, HalftoneObject& a, HalftoneObject& b, int width, int bytesPerPixel, int inPerPixel,
             int bitsPerPixel, int planes, int maxSlot, Plain plain, Vector vector, uint32_t seed) {
  std::mt19937 rng(seed);
  int32_t line = 0;
  for (int round = 0; round < 300; ++round) {
    // Width: short, odd or the whole line; start anywhere.
    int32_t count;
    switch (rng() % 4) {
      case 0: count = static_cast<int32_t>(rng() % 9); break;
      case 1: count = static_cast<int32_t>(rng() % 80) | 1; break;
      case 2: count = width; break;
      default: count = static_cast<int32_t>(rng() % (width + 1)); break;
    }
    count = std::min(count, width);
    const int32_t startX = count == width ? 0 : static_cast<int32_t>(rng() % (width - count + 1));
    const int32_t startSlot = static_cast<int32_t>(rng() % (maxSlot + 1));
    // The next line, the same line again, or a jump.
    const uint32_t step = rng() % 8;
    line += step < 5 ? 1 : step < 7 ? 0 : 3;
    if (rng() % 10 == 0) {
      // Random error rows (both alike), as a long run would leave them.
      std::vector<int32_t> rows = ErrorCells(a);
      for (int32_t& c : rows) c = static_cast<int32_t>(rng() % 40001) - 20000;
      SetErrorCells(a, rows);
      SetErrorCells(b, rows);
    }
    const size_t inBytes = static_cast<size_t>(count) * inPerPixel * bytesPerPixel + 16;
    std::vector<uint8_t> in = RandomLine(rng, inBytes);
    if (bytesPerPixel == 4)
      for (size_t i = 3; i < in.size(); i += 4) in[i] = rng() % 4 ? 3 : 2;  // the table tag
    const size_t planeBytes = (static_cast<size_t>(width) * bitsPerPixel + 7) / 8 + 8;
    std::vector<uint8_t> outA(planeBytes * planes), outB;
    for (uint8_t& v : outA) v = static_cast<uint8_t>(rng());
    outB = outA;
    HtLine la{in.data(), outA.data(), static_cast<int32_t>(planeBytes), startSlot, count, startX, line};
    HtLine lb = la;
    lb.out = outB.data();
    plain(a, la);
    vector(b, lb);
    ASSERT_EQ(outA, outB) << what << " round " << round << " count " << count << " start " << startX;
    ASSERT_EQ(ErrorCells(a), ErrorCells(b)) << what << " round " << round << " count " << count << " start " << startX;
    ASSERT_EQ(a.lastLine, b.lastLine);
    ASSERT_EQ(a.lastEnd, b.lastEnd);
  }
}

struct VectorForm {
  const char* name;
  bool (*have)();
  void (*line)(HalftoneObject&, const HtLine&);
};
const VectorForm kForms[] = {{"AVX2", VectorKernels, OneBitColourLineVector},
                             {"AVX-512", VectorKernels512, OneBitColourLineVector512}};

class OneBitColourForms : public ::testing::TestWithParam<VectorForm> {};

TEST_P(OneBitColourForms, MatchThePlainForm) {
  const VectorForm form = GetParam();
  if (!form.have()) GTEST_SKIP() << "the processor has no " << form.name;
  // Thresholds as the object builds them (bytes), or some beyond a byte
  // and below 0 (the vector forms then look them up another way).
  auto widen = [](HalftoneObject& o) {
    int32_t* T = static_cast<int32_t*>(o.buffers[kSlotThresholds].address);
    for (int i = 1; i < 255; i += 7) T[i] = i % 2 ? T[i] + 300 : -T[i];
  };
  uint32_t seed = 100;
  for (bool twoTables : {false, true}) {
    for (int scaleCode : {0, 1, 3}) {
      for (int width : {13, 600, 3001}) {
       for (bool wide : {false, true}) {
        if (wide && (twoTables || scaleCode != 0)) continue;
        LutRecord p, q;
        ShiftedColourRecord(p, 0);
        ShiftedColourRecord(q, 1);
        const HalftoneSettings s = Settings(1, 3, 720, 720, width, scaleCode);
        Object a = Make(s, &p.lut, twoTables ? &q.lut : nullptr), b = Make(s, &p.lut, twoTables ? &q.lut : nullptr);
        if (wide) {
          widen(*a);
          widen(*b);
        }
        const std::string what = std::string(form.name) + ", " + std::string(twoTables ? "two tables" : "one table") +
                                 " scale " + std::to_string(scaleCode) + " width " + std::to_string(width) +
                                 (wide ? " wide thresholds" : "");
        Compare(
            what.c_str(), *a, *b, width, 4, 1, 1, 6, 7,
            [](HalftoneObject& o, const HtLine& l) { OneBitColourLineReference(o, l); },
            form.line, seed++);
       }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(VectorKernels, OneBitColourForms, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<VectorForm>& i) {
                           return std::string(i.param.have == VectorKernels ? "Avx2" : "Avx512");
                         });

}  // namespace
