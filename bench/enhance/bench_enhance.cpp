// Throughput of the image-enhancement engine, stage by stage, on synthetic
// photos, and (when built with them) of comparable operations of OpenCV and
// libvips on the same pictures at the same output size. Everything runs on
// one thread; the buffers are touched before the clock starts.
//
// Counters: "px" is output pixels per second (the magnification rows also
// give "src_px", source pixels per second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "job/enhance/kvenhance.h"
#include "platform/modules/kvmodules.h"

#ifdef KV_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef KV_BENCH_VIPS
#include <vips/vips.h>
#endif

// Texture maps for the grain stage, served from the program's resources.
namespace {
std::vector<unsigned char> g_maps[4];
KvResource g_entries[4];
}  // namespace
extern "C" __attribute__((visibility("default"))) KvResourceTable KvModuleResources;
KvResourceTable KvModuleResources = {0, g_entries};

namespace {

void ServeMaps() {
  if (KvModuleResources.count) return;
  std::mt19937 rng(7);
  for (uint32_t id = 1; id <= 4; ++id) {
    int side = id == 4 ? 256 : 128;
    auto& m = g_maps[id - 1];
    m.assign(1078 + static_cast<size_t>(side) * side, 0);
    for (size_t i = 1078; i < m.size(); ++i) m[i] = static_cast<unsigned char>(130 + rng() % 120);
    g_entries[id - 1] = KvResource{1001, id, static_cast<uint32_t>(m.size()), m.data()};
  }
  KvModuleResources.count = 4;
}

// A photo-like picture: gradients, texture, edges and noise, RGB bytes.
std::vector<uint8_t> Photo(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  std::mt19937 rng(3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
      int n = static_cast<int>(rng() % 21) - 10;
      int r = static_cast<int>(40 + 180 * fx + 25 * std::sin(fy * 40)) + n;
      int g = static_cast<int>(50 + 150 * fy + 30 * std::cos(fx * 30)) + n;
      int b = static_cast<int>(70 + 120 * (1 - fx) * fy) + n;
      if (((x / 37) + (y / 23)) % 7 == 0) r = 225 + n, g = 175 + n, b = 150 + n;
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
    }
  return px;
}

_QfxInfo Qfx(int32_t colorMode, int32_t kind, int32_t strength, int32_t noise, int32_t flags = 0) {
  return _QfxInfo{52, 1, colorMode, kind, strength, noise, flags, 0, 0, 1, 0, 0, 0};
}

struct Setup {
  const char* name;
  _QfxInfo q;
  int32_t factor;  // 1, 2 or 3
};

const Setup kSetups[] = {
    {"copy", Qfx(0, -1, 0, 0), 1},          // canvas and output only (the analysis finds nothing)
    {"colour", Qfx(0, -1, 0, 0, 7), 1},     // colour correction with all memory colours
    {"noise", Qfx(-1, -1, 0, 1), 1},        // noise reduction (routine by size)
    {"sharpen", Qfx(-1, 0, 10, 0), 1},
    {"softfocus", Qfx(-1, 1, 5, 0), 1},
    {"texture", Qfx(-1, 2, 5, 0), 1},
    {"zoom2", Qfx(-1, -1, 0, 0), 2},
    {"zoom3", Qfx(-1, -1, 0, 0), 3},
    {"photo_full", Qfx(0, 0, 5, 1, 7), 1},  // noise, colour and sharpening at the own size
};

// One image through the engine: analysed (unless `copy`), its picture placed
// as one piece, then rendered in bands of 64 rows into a touched buffer.
class Engine {
 public:
  // destW, destH: the device rectangle at 720 dpi (mode 1, the factor by the
  // engine's rule); 0 for the setup's own factor at 300 dpi.
  Engine(const Setup& s, int w, int h, const std::vector<uint8_t>& rgb, int destW = 0, int destH = 0) : src_(rgb) {
    ServeMaps();
    info_ = _StrBitmapInfo{w, h, 24, 1, 3 * w, {}};
    _StrBitmapInfo dest = info_;
    dest.nHeight = s.factor == 1 ? h : s.factor == 2 ? 3 * h : 10 * h;
    int32_t res = kEnhDpi300, m[4], f = 0, mode = s.factor == 1 ? 0 : 1;
    if (destH) {
      dest.nWidth = destW;
      dest.nHeight = destH;
      res = kEnhDpi720;
      mode = 1;
    }
    int32_t enhance = s.q.nColorMode == -1 && s.q.nKind == -1 && !s.q.nNoise ? 0 : 1;
    EnhanceCreateSession(enhance, 1, &s.q, &session_, GetModuleHandleA(nullptr));
    EnhanceCreateImage(session_, &s.q, &image_);
    ok_ = EnhanceStartImage(image_, mode, &info_, &dest, &res, 1, &m[0], &m[1], &m[2], &m[3], &f, 1, 0) == 0;
    factor_ = f;
    if (ok_ && std::strcmp(s.name, "copy") == 0) {
      EnhanceAnalysePiece(image_, 0, 0, nullptr, nullptr, 1);
    } else if (ok_ && enhance) {
      ok_ = EnhanceAnalysePiece(image_, 0, 0, &info_, src_.data(), 1) == 0;
    }
    ok_ = ok_ && EnhanceAddPiece(image_, 0, 0, &info_, src_.data()) == 0;
    out_ = dest;
    band_ = _StrBitmapInfo{dest.nWidth, 64, 24, 1, 3 * dest.nWidth, {}};
    buffer_.assign(static_cast<size_t>(band_.nBytesPerRow) * 64, 1);
  }
  ~Engine() {
    if (image_) EnhanceDestroyImage(image_);
    if (session_) EnhanceDestroySession(session_);
  }
  bool ok() const { return ok_; }
  int32_t factor() const { return factor_; }
  int64_t outPixels() const { return static_cast<int64_t>(out_.nWidth) * out_.nHeight; }
  void Render() {
    for (int32_t y = 0; y < out_.nHeight; y += 64) {
      band_.nHeight = std::min(64, out_.nHeight - y);
      EnhanceRenderRect(image_, 0, 0, 0, 0, &band_, buffer_.data(), 0, y);
    }
    benchmark::DoNotOptimize(buffer_.data());
  }
  // The whole output into one buffer, `rows` rows a call (as the job
  // control renders a picture's share), on the processors the process may
  // use.
  void RenderWhole(int32_t rows, std::vector<uint8_t>& whole_) {
    _StrBitmapInfo part = band_;
    for (int32_t y = 0; y < out_.nHeight; y += rows) {
      part.nHeight = std::min(rows, out_.nHeight - y);
      EnhanceRenderRect(image_, 0, 0, 0, 0, &part, whole_.data() + static_cast<size_t>(part.nBytesPerRow) * y, 0, y);
    }
    benchmark::DoNotOptimize(whole_.data());
  }

 private:
  const std::vector<uint8_t>& src_;
  _StrBitmapInfo info_{}, out_{}, band_{};
  EnhanceSession* session_ = nullptr;
  EnhanceImage* image_ = nullptr;
  std::vector<uint8_t> buffer_;
  bool ok_ = false;
  int32_t factor_ = 0;
};

const std::vector<uint8_t>& PhotoOf(int w, int h) {
  static std::vector<std::pair<int64_t, std::vector<uint8_t>>> cache;
  int64_t key = static_cast<int64_t>(w) << 32 | h;
  for (auto& [k, v] : cache)
    if (k == key) return v;
  cache.emplace_back(key, Photo(w, h));
  return cache.back().second;
}

void BM_Stage(benchmark::State& state, const Setup* s) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Engine e(*s, w, h, PhotoOf(w, h));
  if (!e.ok()) {
    state.SkipWithError("the engine refused the image");
    return;
  }
  e.Render();  // warm up
  for (auto _ : state) e.Render();
  state.counters["px"] = benchmark::Counter(static_cast<double>(e.outPixels()), benchmark::Counter::kIsIterationInvariantRate);
  if (s->factor > 1)
    state.counters["src_px"] = benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}

// The analysis pass alone (sampling and the final analysis).
void BM_Analysis(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto& px = PhotoOf(w, h);
  _StrBitmapInfo info{w, h, 24, 1, 3 * w, {}};
  _QfxInfo q = Qfx(0, -1, 0, 0, 7);
  EnhanceSession* s = nullptr;
  EnhanceCreateSession(1, 1, &q, &s, GetModuleHandleA(nullptr));
  for (auto _ : state) {
    EnhanceImage* image = nullptr;
    EnhanceCreateImage(s, &q, &image);
    _StrBitmapInfo dest = info;
    int32_t res = kEnhDpi300, m[4], f;
    EnhanceStartImage(image, 0, &info, &dest, &res, 1, &m[0], &m[1], &m[2], &m[3], &f, 1, 0);
    EnhanceAnalysePiece(image, 0, 0, &info, px.data(), 1);
    EnhanceDestroyImage(image);
  }
  EnhanceDestroySession(s);
  state.counters["px"] = benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1600, 1200})->Args({3000, 2000})->Unit(benchmark::kMillisecond);
}

// A photo that fills an A4 page at 720 dpi (5953 x 8419 device pixels),
// from a fresh image: analysis, placing and rendering in 64-row bands with
// noise reduction, colour correction and sharpening. The engine's factor
// rule decides the magnification: a 1.0-megapixel photo is magnified by 3,
// a 5.7-megapixel one keeps its size, and a photo at the full device
// resolution (50 megapixels) is the worst case.
void BM_A4(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const Setup* s = &kSetups[std::size(kSetups) - 1];  // photo_full: noise, colour, sharpening
  const auto& px = PhotoOf(w, h);
  int32_t factor = 0;
  int64_t out = 0;
  for (auto _ : state) {
    Engine e(*s, w, h, px, 5953, 8419);
    if (!e.ok()) {
      state.SkipWithError("the engine refused the image");
      return;
    }
    e.Render();
    factor = e.factor();
    out = e.outPixels();
  }
  state.counters["factor"] = factor;
  state.counters["out_Mpx"] = static_cast<double>(out) / 1e6;
}

// The same page rendered as the job control renders a share: the whole
// output into one buffer in calls of 1024 rows, each cut into strips on the
// processors this process may use (real time; CPU is all threads').
void BM_A4Parts(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const Setup* s = &kSetups[std::size(kSetups) - 1];
  const auto& px = PhotoOf(w, h);
  std::vector<uint8_t> whole(size_t{3} * 5953 * 8419, 1);
  for (auto _ : state) {
    Engine e(*s, w, h, px, 5953, 8419);
    if (!e.ok()) {
      state.SkipWithError("the engine refused the image");
      return;
    }
    e.RenderWhole(1024, whole);
  }
}

#ifdef KV_BENCH_OPENCV
struct CvPictures {
  cv::Mat src, dst;
  CvPictures(int w, int h, int dw, int dh) {
    cv::setNumThreads(0);
    const auto& px = PhotoOf(w, h);
    src = cv::Mat(h, w, CV_8UC3, const_cast<uint8_t*>(px.data())).clone();
    dst = cv::Mat(dh, dw, CV_8UC3, cv::Scalar(1, 1, 1));
  }
};

void BM_CvResize(benchmark::State& state, int factor) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int dw = factor == 2 ? 2 * w - 1 : 3 * w, dh = factor == 2 ? 2 * h - 1 : 3 * h;
  CvPictures p(w, h, dw, dh);
  cv::resize(p.src, p.dst, cv::Size(dw, dh), 0, 0, cv::INTER_CUBIC);
  for (auto _ : state) cv::resize(p.src, p.dst, cv::Size(dw, dh), 0, 0, cv::INTER_CUBIC);
  state.counters["px"] = benchmark::Counter(static_cast<double>(dw) * dh, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CvUnsharp(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  CvPictures p(w, h, w, h);
  cv::Mat blur(h, w, CV_8UC3, cv::Scalar(0, 0, 0));
  for (auto _ : state) {
    cv::GaussianBlur(p.src, blur, cv::Size(5, 5), 0);
    cv::addWeighted(p.src, 1.5, blur, -0.5, 0, p.dst);
  }
  state.counters["px"] = benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CvMedian(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  CvPictures p(w, h, w, h);
  for (auto _ : state) cv::medianBlur(p.src, p.dst, 5);
  state.counters["px"] = benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}
#endif

#ifdef KV_BENCH_VIPS
VipsImage* VipsPhoto(int w, int h) {
  static bool started = false;
  if (!started) {
    VIPS_INIT("bench_enhance");
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    started = true;
  }
  const auto& px = PhotoOf(w, h);
  return vips_image_new_from_memory(px.data(), px.size(), w, h, 3, VIPS_FORMAT_UCHAR);
}

// Evaluates an operation into memory.
void VipsRun(VipsImage* out) {
  size_t size = 0;
  void* mem = vips_image_write_to_memory(out, &size);
  benchmark::DoNotOptimize(mem);
  g_free(mem);
  g_object_unref(out);
}

void BM_VipsResize(benchmark::State& state, int factor) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int dw = factor == 2 ? 2 * w - 1 : 3 * w, dh = factor == 2 ? 2 * h - 1 : 3 * h;
  VipsImage* in = VipsPhoto(w, h);
  for (auto _ : state) {
    VipsImage* out = nullptr;
    vips_resize(in, &out, static_cast<double>(dw) / w, "vscale", static_cast<double>(dh) / h, "kernel",
                VIPS_KERNEL_CUBIC, nullptr);
    VipsRun(out);
  }
  g_object_unref(in);
  state.counters["px"] = benchmark::Counter(static_cast<double>(dw) * dh, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_VipsSharpen(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  VipsImage* in = VipsPhoto(w, h);
  for (auto _ : state) {
    VipsImage* out = nullptr;
    vips_sharpen(in, &out, nullptr);
    VipsRun(out);
  }
  g_object_unref(in);
  state.counters["px"] = benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}
#endif

int Register() {
  benchmark::RegisterBenchmark("Analysis", BM_Analysis)->Apply(Sizes);
  for (const Setup& s : kSetups) {
    if (std::strncmp(s.name, "photo", 5) == 0) continue;
    benchmark::RegisterBenchmark((std::string("Engine/") + s.name).c_str(), BM_Stage, &s)->Apply(Sizes);
  }
#ifdef KV_BENCH_OPENCV
  benchmark::RegisterBenchmark("OpenCV/resize_cubic_x2", BM_CvResize, 2)->Apply(Sizes);
  benchmark::RegisterBenchmark("OpenCV/resize_cubic_x3", BM_CvResize, 3)->Apply(Sizes);
  benchmark::RegisterBenchmark("OpenCV/unsharp_mask", BM_CvUnsharp)->Apply(Sizes);
  benchmark::RegisterBenchmark("OpenCV/median_5", BM_CvMedian)->Apply(Sizes);
#endif
#ifdef KV_BENCH_VIPS
  // libvips evaluates on a worker thread even with a concurrency of 1: wall time.
  benchmark::RegisterBenchmark("vips/resize_cubic_x2", BM_VipsResize, 2)->Apply(Sizes)->UseRealTime();
  benchmark::RegisterBenchmark("vips/resize_cubic_x3", BM_VipsResize, 3)->Apply(Sizes)->UseRealTime();
  benchmark::RegisterBenchmark("vips/sharpen", BM_VipsSharpen)->Apply(Sizes)->UseRealTime();
#endif
  benchmark::RegisterBenchmark("A4_720dpi", BM_A4)
      ->Args({840, 1188})
      ->Args({2000, 2830})
      ->Args({5953, 8419})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
  benchmark::RegisterBenchmark("A4_720dpi_parts", BM_A4Parts)
      ->Args({2000, 2830})
      ->Args({5953, 8419})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2)
      ->UseRealTime()
      ->MeasureProcessCPUTime();
  return 0;
}
const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
