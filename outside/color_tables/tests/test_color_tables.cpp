// The sample model's colour tables drive complete colour-management and
// halftone chains of the halftone engine module, reached through its
// exports; the dither matrices spread every field the kernels read evenly.
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "outside/color_tables/tests/tables_fixture.h"

namespace {

using namespace ctabtest;

TEST_F(ColorTables, PhotoMediaSelectTheSixInkTableAndCalibrate) {
  std::vector<uint8_t> calib = {0x43, 0x57, 0x3A, 1, 50, 50, 50, 50, 50, 50, 0xFE, 0xFF};
  struct {
    int32_t count;
    CmTag tags[1];
  } tags{1, {{kTagCalibration, calib.data()}}};
  void* cm = nullptr;
  std::vector<int32_t> numbers;
  ASSERT_EQ(Colour(ct::kMediaPhoto, 1440, 720, &cm, &numbers, reinterpret_cast<const CmTagList*>(&tags)), kToneOk);
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, ct::kLutPhoto, 980, 990, 1900, ct::kCalibrationCurves}));
  const CmLut& lut = *cmLut_(cm);
  EXPECT_EQ(lut.tableType, 4);
  EXPECT_EQ(lut.outputCount, 6);
  ASSERT_EQ(lut.gridCount0, 33);
  // White takes no ink; curve 10 scales by 100 %.
  for (int c = 0; c < 6; ++c) EXPECT_EQ(Node(lut, 32, 32, 32)[c], 0) << c;
  // Darker greys take more black.
  for (int i = 1; i < 255; ++i) EXPECT_GE(lut.greyTable[i - 1], lut.greyTable[i]) << i;
  // A light cyan prints with the light ink, which follows its dark ink in
  // the entry; a deep cyan with the dark ink.
  const uint8_t* light = Node(lut, 26, 32, 32);  // red 207
  EXPECT_EQ(light[ct::kCyan], 0);
  EXPECT_GT(light[ct::kLightCyan], 100);
  EXPECT_EQ(light[ct::kMagenta] + light[ct::kLightMagenta] + light[ct::kYellow] + light[ct::kBlack], 0);
  const uint8_t* deep = Node(lut, 0, 32, 32);  // red 0
  EXPECT_EQ(deep[ct::kCyan], 255);
  EXPECT_EQ(deep[ct::kLightCyan], 0);
  cmDelete_(cm);
}

TEST_F(ColorTables, PlainPaperSelectsTheFourInkTable) {
  void* cm = nullptr;
  std::vector<int32_t> numbers;
  ASSERT_EQ(Colour(ct::kMediaPlain, 720, 720, &cm, &numbers), kToneOk);
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, ct::kLutPlain}));
  const CmLut& lut = *cmLut_(cm);
  ASSERT_EQ(lut.outputCount, 4);
  EXPECT_EQ(Node(lut, 0, 0, 0)[ct::kBlack4], 255);  // black: full black ink
  cmDelete_(cm);
}

// Every medium has a record at every resolution of the model; others none.
TEST_F(ColorTables, EveryMediumHasItsTableAtEveryResolution) {
  for (int32_t media : {ct::kMediaPlain, ct::kMediaPhoto, ct::kMediaGlossy})
    for (const ct::Resolution& r : ct::kResolutions) {
      void* cm = nullptr;
      std::vector<int32_t> numbers;
      EXPECT_EQ(Colour(media, r.x, r.y, &cm, &numbers), kToneOk) << media << " at " << r.x << "x" << r.y;
      EXPECT_EQ(numbers.at(1), media == ct::kMediaPlain ? ct::kLutPlain : ct::kLutPhoto);
      cmDelete_(cm);
    }
  void* cm = nullptr;
  std::vector<int32_t> numbers;
  EXPECT_EQ(Colour(ct::kMediaPlain, 600, 600, &cm, &numbers), kToneBadResource);
  cmDelete_(cm);
}

// The halftone chain that a completed table names, run on the module's
// resources; a white line then gives no dots and black gives dots.
TEST_F(ColorTables, HalftoneChainsRunOnTheModulesResources) {
  struct Case {
    int32_t media, outputBits, colorCode;
    std::vector<int32_t> chain;
  } cases[] = {
      {ct::kMediaPlain, 2, 0,
       {ct::kHalftonePlainList, ct::kHalftonePlainEntry0, ct::kHalftonePlainMatrix1, ct::kHalftoneDots256}},
      {ct::kMediaPhoto, 1, 3, {ct::kHalftonePhotoList, ct::kHalftoneGrid, ct::kHalftoneMatrix1}},
      {ct::kMediaPhoto, 2, 3, {ct::kHalftonePhotoList, ct::kHalftoneGrid, ct::kHalftoneMatrix1, ct::kHalftoneDots512}},
  };
  for (const Case& c : cases) {
    void* cm = nullptr;
    std::vector<int32_t> numbers;
    ASSERT_EQ(Colour(c.media, 720, 720, &cm, &numbers), kToneOk);
    HalftoneSettings s{};
    s.version = 1;
    s.colorCode = c.colorCode;
    s.pixelType = c.colorCode ? 3 : 0;
    s.xResolution = s.yResolution = 720;
    s.outputBits = c.outputBits;
    s.maxWidth = 63;
    HalftoneLutPair pair{cmLut_(cm), nullptr};
    void* ht = nullptr;
    int32_t next = 0;
    ASSERT_EQ(htNew_(&s, &pair, 0, &next, &ht), kToneOk);
    std::vector<int32_t> chain;
    EXPECT_EQ(Chain(ht, next, true, &chain), kToneOk);
    EXPECT_EQ(chain, c.chain);
    const int bpp = c.colorCode ? 4 : 1;
    std::vector<uint8_t> white(64 * bpp, 255), black(64 * bpp, 0), out(6 * 16, 0xAA);
    for (int i = 0; c.colorCode && i < 64; ++i) white[4 * i + 3] = black[4 * i + 3] = 3;
    const uint8_t* ins[2] = {white.data(), white.data()};
    uint8_t* outs[2] = {out.data(), out.data()};
    ASSERT_EQ(halftone_(ht, ins, outs, 16, 0, 64, 0, 1, 0, 0, 0), kToneOk);
    const bool photo = c.colorCode && c.outputBits == 2;
    std::vector<size_t> used;  // bytes that hold the 64 pixels
    for (size_t i = 0; i < (c.colorCode ? 6 * 16u : 16u); ++i) {
      if (!c.colorCode || photo || i % 16 < 8) used.push_back(i);
    }
    for (size_t i : used) EXPECT_EQ(out[i], 0) << i;
    ins[0] = black.data();
    ASSERT_EQ(halftone_(ht, ins, outs, 16, 0, 64, 0, 1, photo ? 2 : 1, 0, 0), kToneOk);
    int dots = 0;
    for (size_t i : used) dots += __builtin_popcount(out[i]);
    EXPECT_GT(dots, 32);
    htDelete_(ht);
    cmDelete_(cm);
  }
}

// ---------------------------------------------------------------------------
// The dither matrices.

using Matrix = std::vector<int>;  // 64 x 64 entries, row by row

Matrix Entries(const std::vector<uint8_t>& resource) {
  Matrix m;
  if (resource.size() != 4 + 2 * 64 * 64 || resource[0] != 64 || resource[1] != 64) return m;
  for (size_t i = 0; i < 64 * 64; ++i) m.push_back(resource[4 + 2 * i] | resource[5 + 2 * i] << 8);
  return m;
}

// The strongest periodic component, with a period of 8 cells or more, of
// the numbers of a field's cells in each row and in each column, in cells.
// A field that is even at every scale keeps it below a cell; an ordered
// ranking whose bits follow the row swings by tens of cells.
double Stripes(const Matrix& m, const std::function<bool(int)>& in) {
  double worst = 0;
  for (int across = 0; across < 2; ++across) {
    std::vector<double> counts(64, 0);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        if (in(m[size_t(y) * 64 + size_t(x)])) counts[size_t(across ? x : y)] += 1;
    for (int k = 1; k <= 8; ++k) {
      std::complex<double> a = 0;
      for (int i = 0; i < 64; ++i) a += counts[size_t(i)] * std::polar(1.0, -2 * M_PI * k * i / 64);
      worst = std::max(worst, 2 * std::abs(a) / 64);
    }
  }
  return worst;
}

// The fields of an entry as the kernels read them.
struct Field {
  const char* what;
  std::function<bool(int)> in;
};
std::vector<Field> TwoBitFields() {
  // Threshold offset classes of the low byte (without bit 0), the spare flag.
  return {{"offset +24", [](int e) { return (e & 0xFE) < 8; }},
          {"offset +20", [](int e) { return (e & 0xFE) < 130; }},
          {"offset -24", [](int e) { return (e & 0xFE) >= 248; }},
          {"spare flag", [](int e) { return e & 1; }}};
}
std::vector<Field> OneBitFields() {
  std::vector<Field> f = {{"first offset +", [](int e) { return (e & 0xFF) <= 128; }},
                          {"first offset 24", [](int e) { return (e & 0xFF) < 8 || (e & 0xFF) >= 248; }},
                          {"spare flag", [](int e) { return e & 1; }}};
  // The grid-node threshold of bits 4 to 11 at every sixteenth level.
  for (int t = 16; t < 256; t += 16) f.push_back({"node threshold", [t](int e) { return ((e >> 4) & 0xFE) < t; }});
  return f;
}

TEST_F(ColorTables, DitherMatricesSpreadEveryFieldEvenlyOverRowsAndColumns) {
  struct Set {
    const char* what;
    int32_t list, entry0, first;
    std::vector<Field> fields;
  } sets[] = {{"four-ink (two-bit)", ct::kHalftonePlainList, ct::kHalftonePlainEntry0, ct::kHalftonePlainMatrix1,
               TwoBitFields()},
              {"six-ink (one-bit colour)", ct::kHalftonePhotoList, ct::kHalftoneGrid, ct::kHalftoneMatrix1,
               OneBitFields()}};
  for (const Set& set : sets) {
    // The list names entry 0 and the four matrices of the resolution classes.
    const std::vector<uint8_t> list = Resource(set.list);
    std::vector<int32_t> ids;
    for (size_t i = 0; i + 1 < list.size(); i += 2) ids.push_back(list[i] | list[i + 1] << 8);
    EXPECT_EQ(ids, (std::vector<int32_t>{set.entry0, set.first, set.first + 1, set.first + 2, set.first + 3, 0xFFFF}));
    Matrix previous;
    for (int turn = 0; turn < 4; ++turn) {
      const Matrix m = Entries(Resource(set.first + turn));
      ASSERT_EQ(m.size(), 64u * 64u) << set.what;
      for (const Field& f : set.fields)
        EXPECT_LT(Stripes(m, f.in), 1.0) << set.what << ", matrix " << turn + 1 << ": " << f.what;
      // Each matrix is a quarter turn of the one before.
      for (int y = 0; turn && y < 64; ++y)
        for (int x = 0; x < 64; ++x)
          ASSERT_EQ(m[size_t(y) * 64 + size_t(x)], previous[size_t(x) * 64 + size_t(63 - y)]) << set.what;
      previous = m;
    }
  }
  // The measure sees the stripes of an ordered (recursive Bayer) ranking.
  Matrix ordered(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      int value = 0;
      for (int bit = 5; bit >= 0; --bit) value = value * 4 + (((x >> bit) ^ (y >> bit)) & 1) + ((y >> bit) & 1) * 2;
      ordered[size_t(y) * 64 + size_t(x)] = value;
    }
  EXPECT_GT(Stripes(ordered, TwoBitFields()[1].in), 10.0);
}

TEST_F(ColorTables, UnknownNumbersAreNotFound) {
  const void* bytes = nullptr;
  EXPECT_FALSE(get_(5, &bytes, nullptr));
  EXPECT_FALSE(get_(-1, &bytes, nullptr));
}

}  // namespace
