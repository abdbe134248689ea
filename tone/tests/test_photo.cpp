// The photo mode: the thread's generator, the frame around the kernels
// (odd pixels, start slots, row clearing), the square kernel's screens, and
// the by-ink form of the kernels against the reference form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "platform/base/kvrandom.h"

#include "tone/ht_object.h"
#include "tone/ht_photo.h"
#include "tone/ht_photo_inks.h"
#include "tone/tests/ht_fixture.h"
#include "tone/tone_status.h"

namespace {

using namespace kv::tone;
using namespace kv::tone::test;

constexpr int32_t kList = 300, kEntry0 = 301, kDots = 320;

struct ObjectDeleter {
  void operator()(HalftoneObject* o) const { HalftoneObjectDelete(o); }
};
using Object = std::unique_ptr<HalftoneObject, ObjectDeleter>;

// Level f of the dot-size table: small f/4, medium f/8, no large dots; so
// ink level v has the lower amount v/2 and the upper amount v/4.
Bytes PhotoDotTable() {
  return DotTable(512, [](int f, uint8_t* a) {
    a[0] = static_cast<uint8_t>(f / 4);
    a[1] = static_cast<uint8_t>(f / 8);
    a[2] = 0;
  });
}

// Full ink level 255 gives both screens the amount 255.
Bytes FullDotTable() {
  return DotTable(512, [](int f, uint8_t* a) {
    a[0] = a[1] = 0;
    a[2] = static_cast<uint8_t>(f >= 510 ? 255 : f / 2);
  });
}

void ConstantRecord(LutRecord& r, uint8_t value) {
  FillLut(r, 3, 6, [value](int, int, int, int) { return value; }, [](int v) { return static_cast<uint8_t>(255 - v); },
          Param::Kind2, kDots, kDots);
}

Object MakePhoto(int pixelType, int x, int y, int width, const CmLut* primary, const CmLut* secondary,
                 const Bytes& dots, int scaleCode = 0, int same = 0) {
  HalftoneSettings s{};
  s.version = 1;
  s.colorCode = 3;
  s.pixelType = pixelType;
  s.xResolution = x;
  s.yResolution = y;
  s.outputBits = 2;
  s.scaleCode = scaleCode;
  s.sameInputLine = same;
  s.maxWidth = width - 1;
  if (scaleCode == -1) s.versionTag = kHalftoneVersionTag;
  HalftoneLutPair pair{primary, secondary};
  HalftoneObject* o = nullptr;
  int32_t first = 0;
  EXPECT_EQ(HalftoneObjectNew(&s, &pair, 0, &first, &o), kToneOk);
  std::map<int32_t, Bytes> res;
  res[kList] = IdList({kEntry0, 311, 312, 313, 314, 0xFFFF});
  res[kEntry0] = Bytes{0};
  for (int e = 311; e <= 314; ++e) res[e] = Matrix(64, 64);
  res[kDots] = dots;
  EXPECT_EQ(RunChain(o, first, res), kToneOk);
  return Object(o);
}

struct Planes {
  int stride;
  std::vector<uint8_t> bytes[2];
  Planes(int width, uint8_t fill) : stride((width + 3) / 4 + 8) {
    for (auto& b : bytes) b.assign(6 * stride, fill);
  }
  uint8_t* line(int i) { return bytes[i].data(); }
  int Pixel(int line, int plane, int px) const {
    return (bytes[line][plane * stride + px / 4] >> (6 - 2 * (px % 4))) & 3;
  }
};

int32_t Photo(HalftoneObject* o, const uint8_t* a, const uint8_t* b, Planes& p, int32_t count, int32_t startX,
              int32_t line, int32_t startSlot = 0, int32_t lines = 2) {
  const uint8_t* ins[2] = {a, b};
  uint8_t* outs[2] = {p.line(0), p.line(1)};
  return HalftoneLines(o, ins, outs, p.stride, startSlot, count, startX, lines, line, 0);
}

// The same call with the kernel in `form`.
int32_t PhotoInForm(HalftoneObject* o, PhotoForm form, const uint8_t* a, const uint8_t* b, Planes& p, int32_t count,
                    int32_t startX, int32_t line, int32_t startSlot, int32_t lines) {
  const uint8_t* ins[2] = {a, b};
  uint8_t* outs[2] = {p.line(0), p.line(1)};
  return HalftonePhoto(*o, ins, outs, p.stride, startSlot, count, startX, lines, line, form);
}

TEST(PhotoRandom, FreshThreadsStartFromOne) {
  std::vector<int32_t> draws;
  std::thread([&] {
    for (int i = 0; i < 4; ++i) draws.push_back(PhotoRandom());
  }).join();
  EXPECT_EQ(draws, (std::vector<int32_t>{41, 18467, 6334, 26500}));
}

TEST(PhotoMode, SameInputOnTwoFreshThreadsGivesTheSameBytes) {
  LutRecord r;
  FillLut(r, 5, 6, [](int i, int j, int k, int c) { return static_cast<uint8_t>((i * 50 + j * 30 + k * 10 + c * 20) % 256); },
          [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind2, kDots, kDots);
  std::vector<uint8_t> line(4 * 256);
  for (int i = 0; i < 256; ++i) {
    line[4 * i] = static_cast<uint8_t>(i);
    line[4 * i + 1] = static_cast<uint8_t>(255 - i);
    line[4 * i + 2] = static_cast<uint8_t>(i * 3);
    line[4 * i + 3] = 3;
  }
  auto run = [&](std::vector<uint8_t>* out) {
    Object o = MakePhoto(3, 720, 720, 256, &r.lut, nullptr, PhotoDotTable());
    Planes p(256, 0);
    for (int pair = 0; pair < 4; ++pair) ASSERT_EQ(Photo(o.get(), line.data(), line.data(), p, 256, 0, 2 * pair), 0);
    *out = p.bytes[0];
    out->insert(out->end(), p.bytes[1].begin(), p.bytes[1].end());
  };
  std::vector<uint8_t> a, b;
  std::thread(run, &a).join();
  std::thread(run, &b).join();
  EXPECT_EQ(a, b);
  EXPECT_NE(std::count(a.begin(), a.end(), 0), static_cast<long>(a.size()));
}

// Scale code 7 repeats each input pixel twice before a scale-3 kernel; a
// remainder repeats the last pixel copied.
TEST(PhotoMode, ExpandedLinesMatchPreExpandedInput) {
  LutRecord r;
  FillLut(r, 5, 6, [](int i, int j, int k, int c) { return static_cast<uint8_t>((i * 50 + j * 30 + k * 10 + c * 20) % 256); },
          [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind2, kDots, kDots);
  constexpr int W = 200, count = 196;  // 196 / 8 = 24 pixels copied, a remainder of 4 output pixels
  std::vector<uint8_t> src(4 * 30), expanded(4 * 60);
  for (int i = 0; i < 30; ++i) {
    for (int c = 0; c < 3; ++c) src[4 * i + c] = static_cast<uint8_t>(i * 8 + c * 40);
    src[4 * i + 3] = 3;
  }
  for (int i = 0; i < 60; ++i) std::memcpy(&expanded[4 * i], &src[4 * std::min(i / 2, 23)], 4);
  auto run = [&](int scale, const std::vector<uint8_t>* in, std::vector<uint8_t>* out) {
    Object o = MakePhoto(3, 720, 720, W, &r.lut, nullptr, PhotoDotTable(), scale);
    Planes p(W, 0);
    ASSERT_EQ(Photo(o.get(), in->data(), in->data(), p, count, 0, 0), kToneOk);
    *out = p.bytes[0];
  };
  std::vector<uint8_t> a, b;
  std::thread(run, 7, &src, &a).join();
  std::thread(run, 3, &expanded, &b).join();
  EXPECT_EQ(a, b);
}

TEST(PhotoMode, KernelChoiceAndArguments) {
  LutRecord r;
  ConstantRecord(r, 100);
  struct {
    int x, y, status;
  } cases[] = {{720, 720, kToneOk},   {1440, 720, kToneOk}, {2880, 720, kToneOk},
               {720, 1440, kToneOk},  {1440, 360, kToneUnsupported}};
  std::vector<uint8_t> line(4 * 64, 0);
  for (const auto& c : cases) {
    Object o = MakePhoto(3, c.x, c.y, 64, &r.lut, nullptr, PhotoDotTable());
    Planes p(64, 0);
    EXPECT_EQ(Photo(o.get(), line.data(), line.data(), p, 8, 0, 0), c.status) << c.x << "x" << c.y;
  }
  Object o = MakePhoto(3, 720, 720, 64, &r.lut, nullptr, PhotoDotTable());
  Planes p(64, 0x5A);
  EXPECT_EQ(Photo(o.get(), line.data(), line.data(), p, 64, 1, 0), kToneBeyondWidth);
  EXPECT_EQ(Photo(o.get(), line.data(), line.data(), p, 8, 0, 0, 16), kToneBadSettings);
  EXPECT_EQ(Photo(o.get(), line.data(), line.data(), p, 8, 0, 0, 0, 3), kToneUnsupported);
  EXPECT_EQ(Photo(o.get(), line.data(), nullptr, p, 8, 0, 0), kToneNullPointer);
  EXPECT_EQ(Photo(o.get(), line.data(), line.data(), p, 0, 0, 0), kToneOk);
  EXPECT_EQ(p.bytes[0][0], 0x5A) << "count 0 writes nothing";
  // Scale code 1 with an odd count writes the even part and returns 512.
  Object doubled = MakePhoto(3, 720, 720, 64, &r.lut, nullptr, PhotoDotTable(), 1);
  EXPECT_EQ(Photo(doubled.get(), line.data(), line.data(), p, 9, 0, 0), kToneUnsupported);
  // Prepared lines of one-byte pixels cannot feed the kernel.
  Object narrow = MakePhoto(1, 720, 720, 64, &r.lut, nullptr, PhotoDotTable(), 7);
  EXPECT_EQ(Photo(narrow.get(), line.data(), line.data(), p, 8, 0, 0), kToneUnsupported);
}

TEST(PhotoMode, OddCountsAndStartSlots) {
  LutRecord r;
  ConstantRecord(r, 0);
  Object o = MakePhoto(6, 720, 720, 64, &r.lut, nullptr, FullDotTable());
  std::vector<uint8_t> full(6 * 64, 255);
  // Start slot 3, five pixels: the even part writes pixels 3 to 6; the last
  // pixel goes into slot 3 of byte 1 and the white pixel is dropped.
  Planes p(64, 0x55);
  ASSERT_EQ(Photo(o.get(), full.data(), full.data(), p, 5, 0, 0, 3), kToneOk);
  for (int line = 0; line < 2; ++line)
    for (int plane = 0; plane < 6; ++plane) {
      EXPECT_EQ(p.bytes[line][plane * p.stride], 0x57) << line << " " << plane;
      EXPECT_EQ(p.bytes[line][plane * p.stride + 1], 0xFF);
      EXPECT_EQ(p.bytes[line][plane * p.stride + 2], 0x55);
    }
  // Start slot 0, 4m + 1 pixels: the merge replaces the byte of the last
  // pixel, the white pixel's slot holds 0.
  Planes q(64, 0x55);
  ASSERT_EQ(Photo(o.get(), full.data(), full.data(), q, 9, 0, 2), kToneOk);
  EXPECT_EQ(q.bytes[0][0], 0xFF);
  EXPECT_EQ(q.bytes[0][1], 0xFF);
  EXPECT_EQ(q.bytes[0][2], 0xC0);
  EXPECT_EQ(q.bytes[1][5 * q.stride + 2], 0xC0);
  // A one-line call screens its line with the white line; the second line
  // goes to the scratch planes.
  Planes one(64, 0x11);
  ASSERT_EQ(Photo(o.get(), full.data(), nullptr, one, 64, 0, 4, 0, 1), kToneOk);
  EXPECT_EQ(one.bytes[0][0], 0xFF);
  EXPECT_EQ(one.bytes[1][0], 0x11) << "the caller's second line is not touched";
  // The last pixel of a line may be odd.
  ASSERT_EQ(Photo(o.get(), full.data(), full.data(), q, 63, 0, 6), kToneOk);
  EXPECT_EQ(q.Pixel(0, 0, 62), 3);
}

TEST(PhotoMode, RowClearingFollowsTheLines) {
  LutRecord r;
  ConstantRecord(r, 0);
  Object o = MakePhoto(6, 720, 720, 32, &r.lut, nullptr, FullDotTable());
  struct Case {
    int32_t lastLine, lastEnd, line, startX;
    const char* kept;  // positions 0 to 31 of every row: 1 kept, 0 cleared
  } cases[] = {
      {0, 0, 5, 4, "00000000000000000000000000000000"},     // a jump of more than two lines
      {14, 10, 15, 4, "00001111111111111111111111111111"},  // next line, 15 mod 16
      {14, 10, 15, 0, "11111111111111111111111111111111"},
      {15, 4, 15, 10, "11110000001111111111111111111111"},  // same line, gap, 15 mod 16
      {5, 4, 5, 10, "11110111101111111111111111111111"},    // same line: the gap's two ends
      {15, 10, 16, 0, "11111111110000000000000000000000"},  // next line, 0 mod 16
      {15, 32, 16, 0, "11111111111111111111111111111111"},  // the end at the width counts as 0
      {2, 12, 0, 0, "11111111111100000000000000000000"},    // line 0: from the last end on
      {4, 12, 6, 0, "11111111111111111111111111111111"},    // two lines on: nothing
  };
  for (const Case& c : cases) {
    for (int row = 0; row < 12; ++row)
      for (int x = 0; x < 32; ++x) ErrorRow(*o, row)[x] = 7;
    o->lastLine = c.lastLine;
    o->lastEnd = c.lastEnd;
    PhotoClearRows(*o, c.line, c.startX, 2);
    for (int row = 0; row < 12; ++row) {
      std::string got;
      for (int x = 0; x < 32; ++x) got += ErrorRow(*o, row)[x] ? '1' : '0';
      EXPECT_EQ(got, c.kept) << "line " << c.line << " after " << c.lastLine << ", row " << row;
    }
    EXPECT_EQ(o->lastLine, c.line);
    EXPECT_EQ(o->lastEnd, c.startX + 2);
  }
}

// A block's pixels take A0's table when the block is uniform.
TEST(PhotoKernelSquare, UniformBlocksFullBlocksAndWhite) {
  LutRecord ink, white;
  ConstantRecord(ink, 255);
  ConstantRecord(white, 0);
  Object o = MakePhoto(3, 720, 720, 64, &ink.lut, &white.lut, FullDotTable());
  for (int d : {23, 24}) {
    std::vector<uint8_t> a(4 * 64), b(4 * 64);
    for (int i = 0; i < 64; ++i) {
      const uint8_t v = static_cast<uint8_t>(i % 2 ? 100 + d : 100);
      for (int c = 0; c < 3; ++c) a[4 * i + c] = b[4 * i + c] = v;
      a[4 * i + 3] = static_cast<uint8_t>(i % 2 ? 0 : 3);  // A0 and B0 columns tagged 3 on line A only
      b[4 * i + 3] = 0;
    }
    Planes p(64, 0);
    ASSERT_EQ(Photo(o.get(), a.data(), b.data(), p, 64, 0, 40 + 4 * d), kToneOk);
    int inked = 0;
    for (int line = 0; line < 2; ++line)
      for (int px = 0; px < 64; ++px) inked += p.Pixel(line, 0, px) == 3;
    if (d == 23) EXPECT_EQ(inked, 128) << "uniform: every pixel takes A0's table, a full block";
    else EXPECT_EQ(inked, 32) << "not uniform: only A0 is inked";
  }
  // White after ink: no dots.
  std::vector<uint8_t> line(4 * 64, 255);
  for (int i = 0; i < 32; ++i) line[4 * i] = line[4 * i + 1] = line[4 * i + 2] = 0;
  for (int i = 0; i < 64; ++i) line[4 * i + 3] = static_cast<uint8_t>(i < 32 ? 3 : 0);
  Planes p(64, 0);
  ASSERT_EQ(Photo(o.get(), line.data(), line.data(), p, 64, 0, 200), kToneOk);
  for (int px = 0; px < 64; ++px) EXPECT_EQ(p.Pixel(0, 3, px), px < 32 ? 3 : 0) << px;
}

// Coverage of each screen matches its amount, for levels whose block sums
// lie at the band edges of each kernel.
TEST(PhotoKernels, ScreensFollowTheDotAmounts) {
  LutRecord r;
  ConstantRecord(r, 0);
  constexpr int W = 1024, Pairs = 128;
  struct {
    int x, y;
  } kernels[] = {{720, 720}, {720, 1440}, {1440, 720}, {2880, 720}};
  for (const auto& kernel : kernels) {
    Object o = MakePhoto(6, kernel.x, kernel.y, W, &r.lut, nullptr, PhotoDotTable());
    // Upper amount v/4, lower v/2; a block sum is 16 times the amount, so
    // the levels put the sums on both sides of the band edges.
    for (int v : {4, 8, 12, 13, 20, 24, 25, 28, 29, 40, 41, 48, 49, 52, 53, 80, 81, 112, 113, 144, 145, 192, 193, 255}) {
      std::vector<uint8_t> line(6 * W);
      for (int i = 0; i < W; ++i)
        for (int k = 0; k < 6; ++k) line[6 * i + k] = static_cast<uint8_t>(k == 1 || k == 2 ? v : 0);
      // Ink 1 (plane 4) has pooled rules of its own in the third band;
      // ink 2 (plane 1) does not.
      int64_t upper[2] = {}, lower[2] = {};
      Planes p(W, 0);
      for (int pair = 0; pair < Pairs; ++pair) {
        ASSERT_EQ(Photo(o.get(), line.data(), line.data(), p, W, 0, 2 * pair), kToneOk);
        for (int l = 0; l < 2; ++l)
          for (int px = 0; px < W; ++px)
            for (int i = 0; i < 2; ++i) {
              const int value = p.Pixel(l, i ? 1 : 4, px);
              upper[i] += value >> 1;
              lower[i] += value & 1;
            }
      }
      const double n = 2.0 * W * Pairs;
      for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(upper[i] / n, (v / 4) / 255.0, 0.01)
            << kernel.x << "x" << kernel.y << " ink " << 1 + i << " upper screen, level " << v;
        EXPECT_NEAR(lower[i] / n, (v / 2) / 255.0, 0.01)
            << kernel.x << "x" << kernel.y << " ink " << 1 + i << " lower screen, level " << v;
      }
    }
  }
}

// The coupling threshold lowers the lower screen's threshold where the
// upper screen placed a dot. A first large dot at level 0 makes it negative
// (down to -10), so both screens fall together more often than with the
// threshold cut off at 0.
TEST(PhotoKernels, ANegativeCouplingThresholdCouplesTheScreens) {
  LutRecord r;
  ConstantRecord(r, 0);
  constexpr int W = 512, Pairs = 64;
  const Bytes dots = DotTable(512, [](int f, uint8_t* a) {
    a[0] = static_cast<uint8_t>(f / 6);
    a[1] = static_cast<uint8_t>(f / 6);
    a[2] = static_cast<uint8_t>(1 + f / 8);
  });
  auto both = [&](bool cutAtZero) {
    Object o = MakePhoto(6, 720, 720, W, &r.lut, nullptr, dots);
    auto* table = static_cast<int16_t*>(o->buffers[kSlotDotAmounts].address);
    EXPECT_EQ(table[4 * 128 + 2], -8);  // t = -10 at level 0, ramping up to 0 at level 511
    if (cutAtZero)
      for (int f = 0; f < 512; ++f) table[4 * f + 2] = std::max<int16_t>(table[4 * f + 2], 0);
    std::vector<uint8_t> line(6 * W);
    for (int i = 0; i < W; ++i) line[6 * i] = 64;  // ink 0 at level 64 reads entry 128
    Planes p(W, 0);
    int64_t n = 0;
    for (int pair = 0; pair < Pairs; ++pair) {
      EXPECT_EQ(Photo(o.get(), line.data(), line.data(), p, W, 0, 2 * pair), kToneOk);
      for (int l = 0; l < 2; ++l)
        for (int px = 0; px < W; ++px) n += p.Pixel(l, 0, px) == 3;
    }
    return n;
  };
  // Fresh threads: both runs draw the same random numbers.
  int64_t negative = 0, cut = 0;
  std::thread([&] { negative = both(false); }).join();
  std::thread([&] { cut = both(true); }).join();
  EXPECT_GT(negative, cut);
}

// A line of `n` pixels of `unit` bytes: runs of white, of one colour and of
// noise; the tags pick the primary table (3) or the secondary.
std::vector<uint8_t> RandomPixels(std::mt19937& rng, int n, int unit, bool six) {
  std::vector<uint8_t> v(static_cast<size_t>(n) * unit);
  for (int x = 0; x < n;) {
    const int run = std::min<int>(n - x, 1 + static_cast<int>(rng() % 40));
    const int kind = static_cast<int>(rng() % 4);
    uint8_t flat[8];
    for (uint8_t& f : flat) f = static_cast<uint8_t>(rng());
    for (int i = 0; i < run; ++i, ++x) {
      uint8_t* p = v.data() + static_cast<size_t>(x) * unit;
      for (int c = 0; c < unit; ++c) {
        const uint8_t white = six ? 0 : 255;
        p[c] = kind == 0 ? white : kind == 1 ? flat[c] : kind == 2 ? static_cast<uint8_t>(flat[c] + rng() % 16)
                                                                  : static_cast<uint8_t>(rng());
      }
      if (!six) p[3] = (rng() % 4) ? 3 : 0;
    }
  }
  return v;
}

// One call of the kernel.
struct FastCall {
  const uint8_t *a, *b;
  int32_t count, startX, line, startSlot;
  int lines;
};

// Screens a call in the reference form into pr, then again in `form` into
// pi from the same error rows, line record and generator state (`state`):
// both give the same status, bytes, rows and generator state.
void MatchReference(HalftoneObject* o, PhotoForm form, const FastCall& c, Planes& pr, Planes& pi, uint32_t state) {
  const std::vector<int32_t> rows = ErrorCells(*o);
  const int32_t lastLine = o->lastLine, lastEnd = o->lastEnd;
  kv::SetThreadRandState(state);
  const int32_t sr = PhotoInForm(o, PhotoForm::kReference, c.a, c.b, pr, c.count, c.startX, c.line, c.startSlot, c.lines);
  const uint32_t stateRef = kv::ThreadRandState();
  const std::vector<int32_t> rowsRef = ErrorCells(*o);
  SetErrorCells(*o, rows);
  o->lastLine = lastLine;
  o->lastEnd = lastEnd;
  kv::SetThreadRandState(state);
  const int32_t si = PhotoInForm(o, form, c.a, c.b, pi, c.count, c.startX, c.line, c.startSlot, c.lines);
  ASSERT_EQ(si, sr);
  ASSERT_EQ(kv::ThreadRandState(), stateRef);
  ASSERT_EQ(pi.bytes[0], pr.bytes[0]);
  ASSERT_EQ(pi.bytes[1], pr.bytes[1]);
  ASSERT_EQ(ErrorCells(*o), rowsRef);
}

// The fast forms of the kernel.
struct FastForm {
  const char* name;
  PhotoForm form;
};
constexpr FastForm kFastForms[] = {
    {"by ink", PhotoForm::kByInk}, {"lanes", PhotoForm::kLanes}, {"the object's choice", PhotoForm::kFast}};

// The fast forms (the by-ink form: a first pass, then the inks in pairs;
// the lanes form: the twelve screens in vector lanes) give the bytes, error
// rows and generator state of the reference form,
// call after call: random pictures and tables, counts short, odd and whole,
// random start positions and slots, one- and two-line calls, lines that
// follow, repeat or jump, every kernel and pixel layout.
TEST(PhotoByInk, MatchesTheReferenceFormByteForByte) {
  LutRecord primary, secondary;
  auto node = [](uint32_t seed) {
    return [seed](int i, int j, int k, int c) {
      if (c == 5 && i > 5) return uint8_t{0};  // blank ink-5 blocks
      uint32_t h = seed * 2654435761u ^ static_cast<uint32_t>(((i * 33 + j) * 33 + k) * 7 + c) * 40503u;
      h ^= h >> 13;
      return static_cast<uint8_t>(h * 2246822519u >> 24);
    };
  };
  FillLut(primary, 9, 6, node(1), [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind2, kDots, kDots);
  FillLut(secondary, 5, 6, node(2), [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind2, kDots, kDots);
  const Bytes dots = DotTable(512, [](int f, uint8_t* a) { TestAmounts(f / 2, a); });
  struct Case {
    int x, y, pixelType, scale, same;
  } cases[] = {
      {720, 720, 3, 0, 0},  {720, 1440, 3, 0, 0}, {1440, 720, 3, 0, 0}, {2880, 720, 3, 0, 0},
      {720, 720, 3, -1, 0}, {2880, 720, 3, -1, 0}, {1440, 720, 3, 1, 0}, {720, 1440, 3, 3, 0},
      {2880, 720, 3, 7, 0}, {720, 720, 6, 0, 0},  {1440, 720, 6, 1, 0},  {720, 1440, 8, 0, 0},
      {2880, 720, 6, 0, 0}, {1440, 720, 3, 0, 1},
  };
  constexpr int W = 203;
  uint32_t seed = 1;
  for (const Case& c : cases) {
    // One object: each call runs in the reference form, then again in the
    // by-ink form from the same error rows, line record and generator.
    Object o = MakePhoto(c.pixelType, c.x, c.y, W, &primary.lut, &secondary.lut, dots, c.scale, c.same);
    ASSERT_EQ(o->errorRowCount, 12);
    std::mt19937 rng(seed++);
    const bool six = c.pixelType == 6 || c.pixelType == 8;
    const int unit = six ? 6 : 4, perPixel = c.scale == -1 ? 2 : 1;
    int32_t line = 0;
    for (const FastForm& f : kFastForms) {
      if (f.form == PhotoForm::kLanes && !photo::LanesForm()) continue;
      SCOPED_TRACE(testing::Message() << c.x << "x" << c.y << " pixel type " << c.pixelType << " scale " << c.scale
                                      << " same line " << c.same << ", " << f.name);
      for (int call = 0; call < 30; ++call) {
        // Mostly the next line pair; sometimes the same line, the next
        // line, a jump or line 0 again.
        const int move = static_cast<int>(rng() % 10);
        line = move < 6   ? line + 2
               : move < 7 ? line
               : move < 8 ? line + 7 + static_cast<int>(rng() % 30)
               : move < 9 ? 0
                          : line + 1;
        int32_t count, startX;
        switch (rng() % 4) {
          case 0: count = W, startX = 0; break;
          case 1: count = 1 + static_cast<int32_t>(rng() % 6), startX = static_cast<int32_t>(rng() % (W - 6)); break;
          default:
            count = 1 + static_cast<int32_t>(rng() % W);
            startX = static_cast<int32_t>(rng() % (W - count + 1));
        }
        if (c.scale > 0) count &= ~1;  // odd counts only at scale codes 0 and -1
        const int32_t startSlot = static_cast<int32_t>(rng() % 16);
        const int lines = rng() % 5 ? 2 : 1;
        const std::vector<uint8_t> a = RandomPixels(rng, perPixel * (W + 2), unit, six);
        const std::vector<uint8_t> b = RandomPixels(rng, perPixel * (W + 2), unit, six);
        Planes pr(W, 0), pi(W, 0);
        for (int l = 0; l < 2; ++l) {
          for (uint8_t& v : pr.bytes[l]) v = static_cast<uint8_t>(rng());
          pi.bytes[l] = pr.bytes[l];
        }
        SCOPED_TRACE(testing::Message() << "call " << call << ": line " << line << ", " << count << " pixels from "
                                        << startX << ", slot " << startSlot << ", " << lines << " lines");
        const FastCall fc{a.data(), b.data(), count, startX, line, startSlot, lines};
        ASSERT_NO_FATAL_FAILURE(MatchReference(o.get(), f.form, fc, pr, pi, static_cast<uint32_t>(rng())));
      }
    }
  }
}

// Whole lines of one level per ink, the levels moving through every band
// of every kernel line pair by line pair (each ink's a step behind the
// one before): the rules of each band screen many blocks in turn, with the
// errors they carry, against the reference form.
TEST(PhotoByInk, FlatLevelsThroughEveryBand) {
  LutRecord r;
  ConstantRecord(r, 0);
  const Bytes dots = DotTable(512, [](int f, uint8_t* a) { TestAmounts(f / 2, a); });
  constexpr int W = 240, Pairs = 128;
  const struct {
    int x, y;
  } kernels[] = {{720, 720}, {720, 1440}, {1440, 720}, {2880, 720}};
  for (const auto& kernel : kernels)
    for (const FastForm& f : kFastForms) {
      if (f.form == PhotoForm::kLanes && !photo::LanesForm()) continue;
      SCOPED_TRACE(testing::Message() << kernel.x << "x" << kernel.y << ", " << f.name);
      Object o = MakePhoto(6, kernel.x, kernel.y, W, &r.lut, nullptr, dots);
      for (int pair = 0; pair < Pairs; ++pair) {
        std::vector<uint8_t> line(6 * W);
        for (int i = 0; i < W; ++i)
          for (int k = 0; k < 6; ++k) line[6 * i + k] = static_cast<uint8_t>(2 * pair + 43 * k);
        Planes pr(W, 0), pi(W, 0);
        SCOPED_TRACE(testing::Message() << "line pair " << pair);
        const FastCall fc{line.data(), line.data(), W, 0, 2 * pair, 0, 2};
        ASSERT_NO_FATAL_FAILURE(MatchReference(o.get(), f.form, fc, pr, pi, static_cast<uint32_t>(pair)));
      }
    }
}

// Planes that overlap (a plane stride shorter than a plane line) leave the
// bytes to the order of the writes: such a call runs in the reference form.
TEST(PhotoByInk, OverlappingPlanesGiveTheReferenceBytes) {
  LutRecord r;
  FillLut(r, 5, 6, [](int i, int j, int k, int c) { return static_cast<uint8_t>((i * 50 + j * 30 + k * 10 + c * 20) % 256); },
          [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind2, kDots, kDots);
  constexpr int W = 64;
  std::mt19937 rng(5);
  const std::vector<uint8_t> a = RandomPixels(rng, W, 4, false), b = RandomPixels(rng, W, 4, false);
  const PhotoForm forms[] = {PhotoForm::kReference, PhotoForm::kByInk, PhotoForm::kLanes};
  std::vector<uint8_t> out[3];
  for (int form = 0; form < 3; ++form) {
    Object o = MakePhoto(3, 720, 720, W, &r.lut, nullptr, PhotoDotTable());
    std::vector<uint8_t> bytes(64, 0);
    const uint8_t* ins[2] = {a.data(), b.data()};
    uint8_t* outs[2] = {bytes.data(), bytes.data() + 5};
    kv::SetThreadRandState(9);
    ASSERT_EQ(HalftonePhoto(*o, ins, outs, 3, 0, W, 0, 2, 0, forms[form]), kToneOk);
    out[form] = bytes;
  }
  EXPECT_EQ(out[1], out[0]);
  EXPECT_EQ(out[2], out[0]);
}

}  // namespace
