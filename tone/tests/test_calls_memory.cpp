// A screening call takes no memory: over many calls in every mode, kernel
// and form (one line and many together, all widths and start positions),
// no call asks the C++ heap (operator new, counted by the replacements
// below) or the platform's memory functions (a failure armed for the next
// allocation is still pending after the calls) for a block. Everything a
// call works in comes with the object. The colour object takes its blocks
// from the platform alone: its whole chain asks operator new for none, and
// handing out its record asks for nothing at all.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "contracts/kvtone.h"
#include "platform/memory/kvmemory_control.h"
#include "tone/cm_object.h"
#include "tone/ht_object.h"
#include "tone/ht_photo.h"
#include "tone/tests/ht_fixture.h"
#include "tone/tests/tone_fixture.h"
#include "tone/tone_status.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_news{0};
// While set, a block that the platform library asks for (its own records of
// the blocks it hands out) is not counted.
std::atomic<bool> g_ownOnly{false};

bool FromPlatform(const void* caller) {
  Dl_info info;
  return dladdr(caller, &info) && info.dli_fname && std::strstr(info.dli_fname, "libkvplatform");
}

void* Take(size_t n, size_t align, const void* caller) {
  if (g_counting.load(std::memory_order_relaxed) && !(g_ownOnly.load(std::memory_order_relaxed) && FromPlatform(caller)))
    g_news.fetch_add(1, std::memory_order_relaxed);
  if (n == 0) n = 1;
  if (align > alignof(std::max_align_t)) return std::aligned_alloc(align, (n + align - 1) / align * align);
  return std::malloc(n);
}

// Out of line, so that the compiler does not pair a free with an operator
// new it sees.
[[gnu::noinline]] void Give(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(size_t n) {
  if (void* p = Take(n, 0, __builtin_return_address(0))) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = Take(n, 0, __builtin_return_address(0))) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Take(n, 0, __builtin_return_address(0)); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Take(n, 0, __builtin_return_address(0)); }
void* operator new(size_t n, std::align_val_t a) {
  if (void* p = Take(n, static_cast<size_t>(a), __builtin_return_address(0))) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) {
  if (void* p = Take(n, static_cast<size_t>(a), __builtin_return_address(0))) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Take(n, static_cast<size_t>(a), __builtin_return_address(0));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Take(n, static_cast<size_t>(a), __builtin_return_address(0));
}
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, size_t) noexcept { Give(p); }
void operator delete[](void* p, size_t) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }

namespace {

using namespace kv::tone;
using namespace kv::tone::test;

// Counts the blocks taken while it lives: operator new's, and whether the
// platform's memory functions were asked for one (the failure it arms for
// the next of them is then gone).
class Watch {
 public:
  Watch() {
    g_news = 0;
    kv::FailNthAllocation(1);
    g_counting = true;
  }
  ~Watch() { Stop(); }
  void Stop() {
    if (!g_counting) return;
    g_counting = false;
    platform_ = !kv::AllocationFailurePending();
    kv::FailNthAllocation(0);
  }
  long News() const { return g_news; }
  bool Platform() const { return platform_; }

 private:
  bool platform_ = false;
};

// The lines of a call's geometry: how many pixels from which one, the start
// slot, how many lines, the first line's number.
struct Call {
  int32_t count, startX, slot, lines, line;
};
Call Draw(std::mt19937& rng, int32_t width, int slots, int maxLines, int32_t* line) {
  Call c{};
  switch (rng() % 4) {
    case 0: c.count = static_cast<int32_t>(rng() % 9); break;
    case 1: c.count = static_cast<int32_t>(rng() % (width + 1)); break;
    default: c.count = width; break;
  }
  c.startX = c.count == width ? 0 : static_cast<int32_t>(rng() % (width - c.count + 1));
  c.slot = static_cast<int32_t>(rng() % slots);
  c.lines = rng() % 2 ? maxLines : 1 + static_cast<int32_t>(rng() % maxLines);
  *line += rng() % 4 ? c.lines : 0;
  c.line = *line;
  return c;
}

// A line of random levels with runs of white and of full ink.
void Fill(std::mt19937& rng, uint8_t* v, size_t n) {
  for (size_t i = 0; i < n;) {
    const int kind = static_cast<int>(rng() % 4);
    const uint8_t level = static_cast<uint8_t>(rng());
    for (size_t k = 1 + rng() % 200; k > 0 && i < n; --k, ++i)
      v[i] = kind == 0 ? 255 : kind == 1 ? 0 : kind == 2 ? level : static_cast<uint8_t>(rng());
  }
}

// Screens `calls` random calls of up to `maxLines` lines of `inBytes` input
// and `outBytes` output bytes each with `screen`, with what they allocate
// watched; fails the test where any does.
template <typename Screen>
void Watched(const char* what, int32_t width, size_t inBytes, size_t outBytes, int slots, int maxLines, int calls,
             Screen screen) {
  SCOPED_TRACE(what);
  std::mt19937 rng(static_cast<uint32_t>(width) * 31 + static_cast<uint32_t>(maxLines));
  std::vector<uint8_t> in(static_cast<size_t>(maxLines) * inBytes), out(static_cast<size_t>(maxLines) * outBytes);
  std::vector<const uint8_t*> ins(static_cast<size_t>(maxLines));
  std::vector<uint8_t*> outs(static_cast<size_t>(maxLines));
  for (int i = 0; i < maxLines; ++i) {
    ins[i] = in.data() + i * inBytes;
    outs[i] = out.data() + i * outBytes;
  }
  int32_t line = 0;
  int statusFails = 0;
  long news = 0;
  bool platform = false;
  for (int n = 0; n < calls; ++n) {
    const Call c = Draw(rng, width, slots, maxLines, &line);
    Fill(rng, in.data(), in.size());
    Watch watch;
    const int32_t st = screen(ins.data(), outs.data(), c);
    watch.Stop();
    if (st != kToneOk && statusFails++ == 0)
      ADD_FAILURE() << "status " << st << " of " << c.lines << " lines of " << c.count << " from " << c.startX
                    << ", slot " << c.slot << ", line " << c.line;
    news += watch.News();
    platform = platform || watch.Platform();
  }
  EXPECT_EQ(statusFails, 0) << "calls that failed";
  EXPECT_EQ(news, 0) << "blocks of operator new over " << calls << " calls";
  EXPECT_FALSE(platform) << "a call asked the platform's memory functions for a block";
}

void GreyRecord(LutRecord& r, Param param) {
  FillLut(r, 2, 1, [](int i, int, int, int) { return static_cast<uint8_t>(i ? 0 : 255); },
          [](int v) { return static_cast<uint8_t>(255 - v); }, param, 320, 320);
  r.lut.levelZeroWeight = 250;
}

struct Resolution {
  int x, y;
};

TEST(CallsTakeNoMemory, TwoBitInEveryForm) {
  LutRecord r;
  GreyRecord(r, Param::Kind2);
  const Resolution kernels[] = {{720, 720}, {720, 1440}, {1440, 720}, {720, 360}, {2880, 720}};
  for (const TwoBitWaveForm form : {TwoBitWaveForm::None, TwoBitWaveForm::Avx2, TwoBitWaveForm::Avx512}) {
    if (!TwoBitWaveFormPresent(form)) {
      std::printf("the two-bit lines-together form %d cannot run on this processor: not tested here\n",
                  static_cast<int>(form));
      continue;
    }
    for (const Resolution& k : kernels)
      for (const int scale : {0, 2, -1})
        for (const int option : {0, 1}) {
          if (option == 1 && scale != -1) continue;
          HalftoneSettings s = Settings(2, 0, k.x, k.y, 1500, scale);
          s.option = option;
          HtObject o = MakeHtObject(s, &r.lut, nullptr, KernelResources());
          ASSERT_TRUE(o);
          LimitTwoBitWaveForm(*o, form);
          ASSERT_EQ(TwoBitWaveFormInUse(*o), form);
          const std::string what = std::to_string(static_cast<int>(form)) + " " + std::to_string(k.x) + "x" +
                                   std::to_string(k.y) + " scale " + std::to_string(scale) + " option " +
                                   std::to_string(option);
          Watched(what.c_str(), 1500, 2 * 1500 + 8, 1500 / 4 + 2, 4, 16, 25,
                  [&](const uint8_t** in, uint8_t** out, const Call& c) {
                    return HalftoneLines(o.get(), in, out, 0, c.slot, c.count, c.startX, c.lines, c.line, 0);
                  });
        }
  }
}

TEST(CallsTakeNoMemory, OneBitGrey) {
  LutRecord r;
  GreyRecord(r, Param::None);
  // Both kernels, at every aspect the mode takes (2x = y, 720 x 1440, has
  // no spread limits in the one-bit grey mode, which refuses it), with the
  // input stepping of every scale code the mode accepts.
  const Resolution kernels[] = {{720, 720}, {1440, 720}, {720, 360}};
  for (const Resolution& k : kernels)
    for (const int scale : {0, 1, -1}) {
      HtObject o = MakeHtObject(Settings(1, 0, k.x, k.y, 1500, scale), &r.lut, nullptr, KernelResources());
      ASSERT_TRUE(o) << k.x << "x" << k.y << " scale " << scale;
      const std::string what = std::to_string(k.x) + "x" + std::to_string(k.y) + " scale " + std::to_string(scale);
      Watched(what.c_str(), 1500, 1500 + 8, 1500 / 8 + 2, 8, 16, 40,
              [&](const uint8_t** in, uint8_t** out, const Call& c) {
                return HalftoneLines(o.get(), in, out, 0, c.slot, c.count, c.startX, c.lines, c.line, 0);
              });
    }
}

TEST(CallsTakeNoMemory, OneBitColour) {
  LutRecord p, q;
  ShiftedColourRecord(p, 0);
  ShiftedColourRecord(q, 1);
  constexpr int32_t W = 1200;
  const int32_t planeStride = (W + 7) / 8 + 3;
  for (const Resolution& k : {Resolution{720, 720}, Resolution{1440, 720}, Resolution{720, 1440}})
    for (const bool twoTables : {false, true})
      for (const int scale : {0, 1}) {
        HtObject o = MakeHtObject(Settings(1, 3, k.x, k.y, W, scale), &p.lut, twoTables ? &q.lut : nullptr,
                                  KernelResources());
        ASSERT_TRUE(o);
        Watched((std::to_string(k.x) + "x" + std::to_string(k.y)).c_str(), W, 4 * W + 16, 6 * planeStride, 8, 16,
                25, [&](const uint8_t** in, uint8_t** out, const Call& c) {
                  return HalftoneLines(o.get(), in, out, planeStride, c.slot, c.count, c.startX, c.lines, c.line, 0);
                });
      }
}

// Each form of the one-bit colour kernel forced: the plain form and the
// 256- and 512-bit line forms line by line, and the 256- and 512-bit forms
// that take the lines of a call together. A form the processor lacks is
// said in the output and left out.
TEST(CallsTakeNoMemory, OneBitColourInEveryForm) {
  LutRecord p, q;
  ShiftedColourRecord(p, 0);
  ShiftedColourRecord(q, 1);
  constexpr int32_t W = 1200;
  const int32_t planeStride = (W + 7) / 8 + 3;
  using LineFn = void (*)(HalftoneObject&, const HtLine&);
  using LinesFn = bool (*)(HalftoneObject&, const uint8_t* const*, uint8_t* const*, int32_t, int32_t, int32_t, int32_t,
                           int32_t, int32_t);
  struct Form {
    const char* name;
    bool (*have)();
    LineFn line;    // line by line, or
    LinesFn lines;  // the lines together (line by line where it declines)
  };
  const Form forms[] = {
      {"plain", [] { return true; }, OneBitColourLineReference, nullptr},
      {"256-bit lines", VectorKernels, OneBitColourLineVector, nullptr},
      {"512-bit lines", VectorKernels512, OneBitColourLineVector512, nullptr},
      {"256-bit lines together", ColourWavefrontKernels256, nullptr, OneBitColourLinesWavefront256},
      {"512-bit lines together", ColourWavefrontKernels512, nullptr, OneBitColourLinesWavefront512},
  };
  for (const Form& form : forms) {
    if (!form.have()) {
      std::printf("the one-bit colour form \"%s\" cannot run on this processor: not tested here\n", form.name);
      continue;
    }
    for (const int scale : {0, 1})
      for (const bool twoTables : {false, true}) {
        HtObject o = MakeHtObject(Settings(1, 3, 720, 720, W, scale), &p.lut, twoTables ? &q.lut : nullptr,
                                  KernelResources());
        ASSERT_TRUE(o);
        const std::string what = std::string(form.name) + " scale " + std::to_string(scale);
        Watched(what.c_str(), W, 4 * W + 16, 6 * planeStride, 8, 16, 20,
                [&](const uint8_t** in, uint8_t** out, const Call& c) {
                  if (form.lines &&
                      form.lines(*o, in, out, planeStride, c.slot, c.count, c.startX, c.lines, c.line))
                    return kToneOk;
                  for (int32_t i = 0; i < c.lines; ++i)
                    (form.line ? form.line : OneBitColourLineReference)(
                        *o, HtLine{in[i], out[i], planeStride, c.slot, c.count, c.startX, c.line + i});
                  return kToneOk;
                });
      }
  }
}

TEST(CallsTakeNoMemory, PhotoInEveryForm) {
  LutRecord r;
  FillLut(r, 5, 6,
          [](int i, int j, int k, int c) { return static_cast<uint8_t>((i * 50 + j * 30 + k * 10 + c * 20) % 256); },
          [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind2, 320, 320);
  std::map<int32_t, Bytes> res;
  res[300] = IdList({301, 311, 312, 313, 314, 0xFFFF});
  res[301] = Bytes{0};
  for (int e = 311; e <= 314; ++e) res[e] = Matrix(64, 64);
  res[320] = DotTable(512, [](int f, uint8_t* a) {
    a[0] = static_cast<uint8_t>(f / 4);
    a[1] = static_cast<uint8_t>(f / 8);
    a[2] = 0;
  });
  constexpr int32_t W = 1000;
  const int32_t planeStride = (W + 3) / 4 + 8;
  struct Kind {
    int pixelType, x, y, scale;
  } kinds[] = {{3, 720, 720, 0}, {3, 1440, 720, 0}, {3, 720, 1440, 0}, {3, 2880, 720, 0}, {6, 720, 720, 0},
               {3, 720, 720, 1}, {3, 720, 720, 7}};
  for (const Kind& k : kinds)
    for (const PhotoForm form : {PhotoForm::kFast, PhotoForm::kByInk, PhotoForm::kLanes, PhotoForm::kReference}) {
      HalftoneSettings s{};
      s.version = 1;
      s.colorCode = 3;
      s.pixelType = k.pixelType;
      s.xResolution = k.x;
      s.yResolution = k.y;
      s.outputBits = 2;
      s.scaleCode = k.scale;
      s.maxWidth = W - 1;
      const std::string what = std::to_string(k.pixelType) + " " + std::to_string(k.x) + "x" + std::to_string(k.y) +
                               " form " + std::to_string(static_cast<int>(form));
      HtObject o = MakeHtObject(s, &r.lut, nullptr, res);
      ASSERT_TRUE(o) << what;
      Watched(what.c_str(), W, 8 * W + 16, 6 * planeStride, 16, 2, 40,
              [&](const uint8_t** in, uint8_t** out, const Call& c) {
                // An odd last pixel only where the object keeps every pixel.
                const int32_t count = o->settings.scaleCode > 0 ? c.count & ~1 : c.count;
                return HalftonePhoto(*o, in, out, planeStride, c.slot, count, c.startX, c.lines, c.line, form);
              });
    }
}

// The colour object: its chain (index and table) asks operator new for no
// block of its own (the platform's records of the blocks it hands out are
// not counted), and handing out its record takes nothing at all.
TEST(CallsTakeNoMemory, TheColourObjectTakesOnlyPlatformBlocks) {
  using test::BuildIndex;
  using test::BuildLut;
  using test::LutSpec;
  const std::string index = BuildIndex("//300", {{3001, 310, "RGB", "P2", 5, 6, "K", 8, 9}}, "CMY\tRGB", "P1\tP2",
                                       "J\tK", "K");
  CmColorSettings color{};
  CmTableSettings table{};
  kv::tone::test::MatchingSettings(&color, &table);
  for (const int outputs : {4, 6}) {
    SCOPED_TRACE(outputs);
    LutSpec shape;
    shape.outputs = outputs;
    shape.n = 9;
    const std::vector<uint8_t> lut = BuildLut(shape);
    g_ownOnly = true;
    g_news = 0;
    g_counting = true;
    void* h = nullptr;
    int32_t next = 0;
    int32_t st = CmNew(&color, &table, 0, &next, &h);
    if (st == kToneOk) st = CmSetResource(h, index.c_str(), &next);
    if (st == kToneOk) st = CmSetResource(h, lut.data(), &next);
    g_counting = false;
    ASSERT_EQ(st, kToneOk);
    EXPECT_EQ(next, -1);
    EXPECT_EQ(g_news, 0) << "blocks of operator new in the colour object's chain";
    {
      Watch w;
      const CmLut* first = CmGetLut(h);
      const CmLut* again = CmGetLut(h);
      w.Stop();
      EXPECT_NE(first, nullptr);
      EXPECT_EQ(first, again);
      EXPECT_EQ(w.News(), 0);
      EXPECT_FALSE(w.Platform()) << "handing out the record asked the platform for a block";
    }
    g_news = 0;
    g_counting = true;
    EXPECT_EQ(CmDelete(h), kToneOk);
    g_counting = false;
    g_ownOnly = false;
    EXPECT_EQ(g_news, 0) << "blocks of operator new while deleting";
  }
}

// The watch itself sees a block taken either way.
TEST(CallsTakeNoMemory, TheWatchSeesABlock) {
  {
    Watch w;
    // Called by name: a new-expression whose block is unused may be left out
    // by the optimiser.
    ::operator delete(::operator new(sizeof(int)));
    w.Stop();
    EXPECT_EQ(w.News(), 1);
    EXPECT_FALSE(w.Platform());
  }
  {
    // Counting a program's own blocks only: this program's block counts,
    // the platform's records of a block it hands out do not.
    g_ownOnly = true;
    Watch w;
    ::operator delete(::operator new(sizeof(int)));
    const long own = w.News();
    kv::FailNthAllocation(0);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
    EXPECT_NE(block, nullptr);
    GlobalFree(block);
    w.Stop();
    g_ownOnly = false;
    EXPECT_EQ(own, 1);
    EXPECT_EQ(w.News(), 1);
  }
  {
    Watch w;
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 16);
    w.Stop();
    EXPECT_TRUE(w.Platform());
    EXPECT_EQ(block, nullptr) << "the armed failure";
  }
}

}  // namespace
