// Halftone kernels in megapixels per second (output pixels) for line widths
// 1024, 5953 (A4 at 720 dpi), 11906 and 23812 over eight kinds of content,
// beside netpbm's pamditherbw -fs run as an external command on the same
// grey content. Figures are in README.md beside this file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tone/ht_object.h"
#include "tone/ht_photo.h"
#include "tone/tests/ht_fixture.h"
#include "tone/tone_status.h"

extern char** environ;

using namespace kv::tone;
using namespace kv::tone::test;

namespace {

constexpr int kLines = 16;  // lines per iteration
const int kWidths[] = {1024, 5953, 11906, 23812};
const char* const kContents[] = {"white", "light", "mid", "dark", "full", "gradient", "noisy", "photo"};
constexpr int kPhotoModeContents = 7;  // the photo mode's rows have no "photo" content

// Grey level of content c at pixel x of line y (255 is white).
uint8_t Grey(int c, int x, int y, int w, std::mt19937& rng) {
  switch (c) {
    case 0: return 255;
    case 1: return 220;
    case 2: return 128;
    case 3: return 40;
    case 4: return 0;
    case 5: return static_cast<uint8_t>(255 - x * 255 / (w - 1));
    case 6: return static_cast<uint8_t>((y * 7 + rng()) & 0xFF);
    default: {
      // A photograph's line: smooth fields at two scales and grain of +-6.
      const double kTau = 6.283185307179586;
      const double base = 128 + 70 * std::sin(x * kTau / 1400) + 35 * std::sin(x * kTau / 230 + y * 0.3);
      const int v = static_cast<int>(base) + static_cast<int>(rng() % 13) - 6;
      return static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

std::vector<uint8_t> GreyLines(int c, int w, int lines) {
  std::mt19937 rng(7);
  std::vector<uint8_t> v(static_cast<size_t>(w) * lines);
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < w; ++x) v[static_cast<size_t>(y) * w + x] = Grey(c, x, y, w, rng);
  return v;
}

struct Kernel {
  const char* name;
  int bits, colour, x, y;
};
const Kernel kKernels[] = {
    {"two_bit_square_720x720", 2, 0, 720, 720},   {"two_bit_tall_720x1440", 2, 0, 720, 1440},
    {"two_bit_wide_1440x720", 2, 0, 1440, 720},   {"two_bit_720x360", 2, 0, 720, 360},
    {"two_bit_2880x720", 2, 0, 2880, 720},        {"one_bit_grey_720x720", 1, 0, 720, 720},
    {"one_bit_grey_1440x720", 1, 0, 1440, 720},   {"one_bit_colour_720x720", 1, 3, 720, 720},
};

// `perCall` lines a call: all 16 (as a band is handed), or one at a time,
// which takes the two-bit and one-bit colour kernels' line-by-line forms;
// the two-bit lines-together forms at most `widest`.
void RunKernel(benchmark::State& state, Kernel k, int content, int perCall = kLines,
               TwoBitWaveForm widest = TwoBitWaveForm::Avx512) {
  const int w = static_cast<int>(state.range(0));
  LutRecord r;
  if (k.colour) {
    FillLut(r, 9, 6,
            [](int i, int j, int kk, int c) {
              const int v[3] = {i, j, kk};
              return static_cast<uint8_t>(255 - v[c % 3] * 255 / 8);
            },
            [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind1, 0, 0);
  } else {
    FillLut(r, 2, 1, [](int i, int, int, int) { return static_cast<uint8_t>(i ? 0 : 255); },
            [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind2, 320, 320);
    r.lut.levelZeroWeight = k.bits == 1 ? 250 : 100;
  }
  HalftoneSettings s{};
  s.version = 1;
  s.colorCode = k.colour;
  s.pixelType = k.colour ? 3 : 0;
  s.xResolution = k.x;
  s.yResolution = k.y;
  s.outputBits = k.bits;
  s.maxWidth = w - 1;
  HalftoneLutPair pair{&r.lut, nullptr};
  HalftoneObject* o = nullptr;
  int32_t first = 0;
  if (HalftoneObjectNew(&s, &pair, 0, &first, &o) != kToneOk || RunChain(o, first, KernelResources()) != kToneOk) {
    state.SkipWithError("chain failed");
    return;
  }
  LimitTwoBitWaveForm(*o, widest);
  std::vector<uint8_t> grey = GreyLines(content, w, kLines);
  std::vector<uint8_t> in;
  if (k.colour) {
    in.resize(grey.size() * 4);
    for (size_t i = 0; i < grey.size(); ++i) {
      in[4 * i] = grey[i];
      in[4 * i + 1] = static_cast<uint8_t>(grey[i] / 2 + 64);
      in[4 * i + 2] = static_cast<uint8_t>(255 - grey[i] / 3);
      in[4 * i + 3] = 3;
    }
    if (content == 0) std::fill(in.begin(), in.end(), 255);
  } else {
    in = grey;
  }
  const size_t bpp = k.colour ? 4 : 1;
  const int stride = (w + 7) / 8;
  std::vector<uint8_t> out(static_cast<size_t>(kLines) * (k.colour ? 6 * stride : (w * k.bits + 7) / 8));
  std::vector<const uint8_t*> ins(kLines);
  std::vector<uint8_t*> outs(kLines);
  const size_t outLine = out.size() / kLines;
  for (int i = 0; i < kLines; ++i) {
    ins[i] = in.data() + static_cast<size_t>(i) * w * bpp;
    outs[i] = out.data() + i * outLine;
  }
  int line = 0;
  for (auto _ : state) {
    bool ok = true;
    for (int i = 0; i < kLines && ok; i += perCall)
      ok = HalftoneLines(o, ins.data() + i, outs.data() + i, stride, 0, w, 0, perCall, line + i, 0) == kToneOk;
    if (!ok) {
      state.SkipWithError("screening failed");
      break;
    }
    line += kLines;
    benchmark::ClobberMemory();
  }
  state.counters["Mpx/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kLines * w / 1e6, benchmark::Counter::kIsRate);
  HalftoneObjectDelete(o);
}

// pamditherbw -fs on a PGM of the same content, timed as a whole command
// (start-up, reading and writing included).
void RunPamditherbw(benchmark::State& state, int content) {
  const int w = static_cast<int>(state.range(0));
  const int lines = std::max(64, 4000000 / w);
  std::vector<uint8_t> grey = GreyLines(content, w, lines);
  const std::string path = "/tmp/bench_tone_" + std::to_string(getpid()) + ".pgm";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    state.SkipWithError("cannot write the picture");
    return;
  }
  std::fprintf(f, "P5\n%d %d\n255\n", w, lines);
  std::fwrite(grey.data(), 1, grey.size(), f);
  std::fclose(f);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char a0[] = "pamditherbw", a1[] = "-fs";
    char* argv[] = {a0, a1, nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "pamditherbw", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("pamditherbw failed (is netpbm installed?)");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * lines * w / 1e6,
                                               benchmark::Counter::kIsRate);
  unlink(path.c_str());
}

// Photo mode: 16 lines (8 pairs) of four-byte pixels per iteration through
// a six-ink table of 33 points per axis (the size of a printer's table;
// the object regrids it to its 64-point grid), from a picture of at least
// 64 MB walked line pair by line pair, so each iteration screens lines that
// are not in the cache. The three channels vary apart, so the look-ups
// spread over the table as a photograph's do.
struct PhotoKernelCase {
  const char* name;
  int x, y, width;
};
const PhotoKernelCase kPhotoKernels[] = {
    {"photo_wide_1440x720", 1440, 720, 11906},
    {"photo_wide4_2880x720", 2880, 720, 23812},
    {"photo_square_720x720", 720, 720, 5953},
    {"photo_tall_720x1440", 720, 1440, 5953},
};

// Ink c of node (i, j, k) of a 33-point table: cyan, magenta, yellow from
// the three inputs, the light inks where their dark ink is light, black
// from the darkest channel.
uint8_t PhotoInk(int i, int j, int k, int c) {
  const int v[3] = {255 - i * 255 / 32, 255 - j * 255 / 32, 255 - k * 255 / 32};  // ink amounts
  const int black = std::min({v[0], v[1], v[2]}) * 3 / 4;
  switch (c) {
    case 0: return static_cast<uint8_t>(std::max(0, v[0] - black));            // cyan
    case 1: return static_cast<uint8_t>(std::max(0, v[1] - black));            // magenta
    case 2: return static_cast<uint8_t>(std::max(0, v[2] - black));            // yellow
    case 3: return static_cast<uint8_t>(black);                                // black
    case 4: return static_cast<uint8_t>(std::min(255, 2 * std::min(v[0], 128)));  // light cyan
    default: return static_cast<uint8_t>(std::min(255, 2 * std::min(v[1], 128)));  // light magenta
  }
}

// Channel ch of pixel x of picture line y for content c.
uint8_t PhotoChannel(int c, int ch, int x, int y, int w, std::mt19937& rng) {
  switch (c) {
    case 0: return 255;
    case 1: return static_cast<uint8_t>(220 - 10 * ch);
    case 2: return static_cast<uint8_t>(128 + 20 * ch);
    case 3: return static_cast<uint8_t>(40 + 15 * ch);
    case 4: return 0;
    case 5: {  // each channel a gradient in its own direction
      const int t = ch == 0 ? x * 255 / (w - 1) : ch == 1 ? (y * 3) & 0xFF : ((x + 2 * y) * 255 / (w - 1)) & 0xFF;
      return static_cast<uint8_t>(t);
    }
    default: return static_cast<uint8_t>(rng());
  }
}

void RunPhoto(benchmark::State& state, PhotoKernelCase k, int content, PhotoForm form) {
  const int w = k.width;
  LutRecord r;
  FillLut(r, 33, 6, PhotoInk, [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind2, 320, 320);
  HalftoneSettings s{};
  s.version = 1;
  s.colorCode = 3;
  s.pixelType = 3;
  s.xResolution = k.x;
  s.yResolution = k.y;
  s.outputBits = 2;
  s.maxWidth = w - 1;
  HalftoneLutPair pair{&r.lut, nullptr};
  HalftoneObject* o = nullptr;
  int32_t first = 0;
  std::map<int32_t, Bytes> res = KernelResources();
  res[320] = DotTable(512, [](int f, uint8_t* a) { TestAmounts(f / 2, a); });
  if (HalftoneObjectNew(&s, &pair, 0, &first, &o) != kToneOk || RunChain(o, first, res) != kToneOk) {
    state.SkipWithError("chain failed");
    return;
  }
  const size_t lineBytes = static_cast<size_t>(w) * 4;
  const int pictureLines = std::max(2 * kLines, static_cast<int>((size_t{64} << 20) / lineBytes)) & ~1;
  std::vector<uint8_t> in(lineBytes * pictureLines);
  std::mt19937 rng(7);
  for (int y = 0; y < pictureLines; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = in.data() + y * lineBytes + 4 * static_cast<size_t>(x);
      for (int ch = 0; ch < 3; ++ch) p[ch] = PhotoChannel(content, ch, x, y, w, rng);
      p[3] = 3;
    }
  const int stride = (w + 3) / 4 + 8;
  std::vector<uint8_t> out(static_cast<size_t>(kLines) * 6 * stride);
  int line = 0;
  for (auto _ : state) {
    for (int p = 0; p < kLines / 2; ++p) {
      const int y = line % pictureLines;
      const uint8_t* ins[2] = {in.data() + y * lineBytes, in.data() + (y + 1) * lineBytes};
      uint8_t* outs[2] = {out.data() + static_cast<size_t>(2 * p) * 6 * stride,
                          out.data() + static_cast<size_t>(2 * p + 1) * 6 * stride};
      if (HalftonePhoto(*o, ins, outs, stride, 0, w, 0, 2, line, form) != kToneOk) {
        state.SkipWithError("screening failed");
        break;
      }
      line += 2;
    }
    benchmark::ClobberMemory();
  }
  state.counters["Mpx/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kLines * w / 1e6, benchmark::Counter::kIsRate);
  HalftoneObjectDelete(o);
}

int Register() {
  // The photo rows in the object's own form (the lanes form where the
  // processor has AVX2), and in the by-ink form (its form without AVX2).
  const struct {
    const char* suffix;
    PhotoForm form;
  } forms[] = {{"", PhotoForm::kFast}, {"_by_ink", PhotoForm::kByInk}};
  for (const auto& f : forms)
    for (int c = 0; c < kPhotoModeContents; ++c)
      for (const PhotoKernelCase& k : kPhotoKernels) {
        const PhotoForm form = f.form;
        benchmark::RegisterBenchmark(
            (std::string(k.name) + f.suffix + "/" + kContents[c] + "/" + std::to_string(k.width)).c_str(),
            [k, c, form](benchmark::State& s) { RunPhoto(s, k, c, form); });
      }
  for (int c = 0; c < 8; ++c) {
    for (const Kernel& k : kKernels) {
      auto* b = benchmark::RegisterBenchmark((std::string(k.name) + "/" + kContents[c]).c_str(),
                                             [k, c](benchmark::State& s) { RunKernel(s, k, c); });
      for (int w : kWidths) b->Arg(w);
      if (k.bits == 2 || k.colour) {
        b = benchmark::RegisterBenchmark((std::string(k.name) + "_line_by_line/" + kContents[c]).c_str(),
                                         [k, c](benchmark::State& s) { RunKernel(s, k, c, 1); });
        for (int w : kWidths) b->Arg(w);
      }
      // Where the 512-bit two-bit form runs, the 256-bit one beside it.
      if (k.bits == 2 && TwoBitWaveFormPresent(TwoBitWaveForm::Avx512)) {
        b = benchmark::RegisterBenchmark(
            (std::string(k.name) + "_avx2/" + kContents[c]).c_str(),
            [k, c](benchmark::State& s) { RunKernel(s, k, c, kLines, TwoBitWaveForm::Avx2); });
        for (int w : kWidths) b->Arg(w);
      }
    }
    auto* b = benchmark::RegisterBenchmark((std::string("pamditherbw_fs/") + kContents[c]).c_str(),
                                           [c](benchmark::State& s) { RunPamditherbw(s, c); });
    for (int w : kWidths) b->Arg(w);
    b->UseManualTime()->Iterations(2);
  }
  return 0;
}
const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
