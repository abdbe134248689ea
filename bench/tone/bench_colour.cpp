// Colour conversion through three-axis tables in megapixels per second: the
// band output's four-ink row conversion (`LutInterpolator`, the reference
// form and the row form), kvtone's `CmInterpolate` and its row form, beside
// Little CMS through a device link of the same grid size (8-bit RGB to four
// and to six channels). Figures are in README.md beside this file.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "outside/band_output/lut_interp.h"
#include "tone/cm_object.h"
#include "tone/cm_row.h"

namespace {

constexpr int kWidth = 5953;  // A4 at 720 dpi
constexpr int kRows = 16;     // rows per iteration
const char* const kContents[] = {"flat", "photo", "random"};

// Rows of 32-bit pixels (blue, green, red, unused): "flat" holds runs of 32
// pixels of one colour, "photo" smooth colour fields with grain of +-4 in
// every component (hardly any pixel repeats the one before), "random" a
// fresh colour every pixel.
std::vector<uint8_t> Pixels(int content) {
  std::mt19937 rng(17);
  std::vector<uint8_t> v(size_t(kWidth) * kRows * 4);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = v.data() + (size_t(y) * kWidth + size_t(x)) * 4;
      int c[3];
      if (content == 0) {
        const uint32_t h = (uint32_t(x / 32) * 2654435761u) ^ (uint32_t(y / 8) * 40503u);
        c[0] = int(h & 255), c[1] = int(h >> 8 & 255), c[2] = int(h >> 16 & 255);
      } else if (content == 1) {
        const double fx = x / 900.0, fy = y / 700.0;
        c[0] = int(128 + 110 * std::sin(fx + 0.3 * fy));
        c[1] = int(128 + 100 * std::sin(1.7 * fx - fy + 1.0));
        c[2] = int(128 + 90 * std::cos(0.6 * fx + 2.1 * fy));
        for (int& k : c) k = std::clamp(k + int(rng() % 9) - 4, 0, 255);
      } else {
        const uint32_t r = rng();
        c[0] = int(r & 255), c[1] = int(r >> 8 & 255), c[2] = int(r >> 16 & 255);
      }
      p[0] = uint8_t(c[2]);
      p[1] = uint8_t(c[1]);
      p[2] = uint8_t(c[0]);
      p[3] = 0;
    }
  return v;
}

// A record of `grid` nodes per axis (even steps, 0 and 255 at the ends) over
// random node values.
struct Table {
  kv::tone::CmLut lut{};
  std::vector<uint8_t> nodes;
  Table(int grid, int outputs) {
    lut.outputCount = outputs;
    lut.gridCount0 = lut.gridCount1 = lut.gridCount2 = grid;
    lut.gridCount3 = 1;
    for (uint8_t* c : {lut.coord0, lut.coord1, lut.coord2})
      for (int i = 0; i < grid; ++i) c[i] = uint8_t(i * 255 / (grid - 1));
    std::mt19937 rng(uint32_t(grid * 16 + outputs));
    nodes.resize(size_t(grid) * grid * grid * size_t(outputs));
    for (uint8_t& b : nodes) b = uint8_t(rng());
    lut.table = nodes.data();
  }
};

void Rate(benchmark::State& state) {
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRows * kWidth / 1e6,
                                               benchmark::Counter::kIsRate);
}

// The band output's four-ink conversion into four grey lines per row.
void RunFourInk(benchmark::State& state, int grid, int content, bool reference) {
  const Table t(grid, 4);
  kvband::LutInterpolator in;
  if (!in.Set(t.lut)) return state.SkipWithError("table refused");
  const std::vector<uint8_t> px = Pixels(content);
  std::vector<uint8_t> ink(4 * size_t(kWidth));
  uint8_t* const lines[4] = {ink.data(), ink.data() + kWidth, ink.data() + 2 * kWidth, ink.data() + 3 * kWidth};
  for (auto _ : state) {
    for (int y = 0; y < kRows; ++y) {
      const uint8_t* row = px.data() + size_t(y) * kWidth * 4;
      if (reference) in.GreyRow4Scalar(row, kWidth, lines);
      else in.GreyRow4(row, kWidth, lines);
      benchmark::ClobberMemory();
    }
  }
  Rate(state);
}

// kvtone's interpolation, one colour a call (the reference form), or a row
// at a time.
void RunCm(benchmark::State& state, int grid, int outputs, int content, bool reference) {
  const Table t(grid, outputs);
  kv::tone::CmRowInterpolator rows;
  if (!reference && !rows.Set(t.lut, t.nodes.data())) return state.SkipWithError("table refused");
  const std::vector<uint8_t> px = Pixels(content);
  std::vector<uint8_t> out(size_t(kWidth) * size_t(outputs));
  for (auto _ : state) {
    for (int y = 0; y < kRows; ++y) {
      const uint8_t* row = px.data() + size_t(y) * kWidth * 4;
      if (reference) {
        for (int x = 0; x < kWidth; ++x) {
          const uint8_t* p = row + size_t(x) * 4;
          kv::tone::CmInterpolate(t.lut, t.nodes.data(), p[2], p[1], p[0], out.data() + size_t(x) * size_t(outputs));
        }
      } else {
        rows.Row(row, kWidth, out.data());
      }
      benchmark::ClobberMemory();
    }
  }
  Rate(state);
}

// Little CMS: a device link from RGB to `outputs` channels over a table of
// `grid` nodes per axis, 8-bit in and out (RGB pixels of three bytes).
void RunLcms(benchmark::State& state, int grid, int outputs, int content) {
  const Table t(grid, outputs);
  std::vector<cmsUInt16Number> nodes16(t.nodes.size());
  for (size_t i = 0; i < nodes16.size(); ++i) nodes16[i] = cmsUInt16Number(t.nodes[i] * 257);
  cmsContext ctx = cmsCreateContext(nullptr, nullptr);
  cmsHPROFILE link = cmsCreateProfilePlaceholder(ctx);
  cmsPipeline* pipe = cmsPipelineAlloc(ctx, 3, cmsUInt32Number(outputs));
  cmsStage* clut = cmsStageAllocCLut16bit(ctx, cmsUInt32Number(grid), 3, cmsUInt32Number(outputs), nodes16.data());
  cmsHTRANSFORM xf = nullptr;
  if (link && pipe && clut && cmsPipelineInsertStage(pipe, cmsAT_END, clut)) {
    cmsSetProfileVersion(link, 4.3);
    cmsSetDeviceClass(link, cmsSigLinkClass);
    cmsSetColorSpace(link, cmsSigRgbData);
    cmsSetPCS(link, outputs == 4 ? cmsSigCmykData : cmsSigMCH6Data);
    cmsSetHeaderRenderingIntent(link, INTENT_PERCEPTUAL);
    if (cmsWriteTag(link, cmsSigAToB0Tag, pipe))
      xf = cmsCreateTransformTHR(ctx, link, TYPE_RGB_8, nullptr, outputs == 4 ? TYPE_CMYK_8 : TYPE_CMYK6_8,
                                 INTENT_PERCEPTUAL, 0);
  } else if (clut) {
    cmsStageFree(clut);
  }
  if (!xf) {
    state.SkipWithError("Little CMS refused the link");
  } else {
    const std::vector<uint8_t> px = Pixels(content);
    std::vector<uint8_t> rgb(size_t(kWidth) * kRows * 3);
    for (size_t i = 0; i < size_t(kWidth) * kRows; ++i) {
      rgb[3 * i] = px[4 * i + 2];
      rgb[3 * i + 1] = px[4 * i + 1];
      rgb[3 * i + 2] = px[4 * i];
    }
    std::vector<uint8_t> out(size_t(kWidth) * size_t(outputs));
    for (auto _ : state) {
      for (int y = 0; y < kRows; ++y) {
        cmsDoTransform(xf, rgb.data() + size_t(y) * kWidth * 3, out.data(), kWidth);
        benchmark::ClobberMemory();
      }
    }
    Rate(state);
    cmsDeleteTransform(xf);
  }
  if (pipe) cmsPipelineFree(pipe);
  if (link) cmsCloseProfile(link);
  cmsDeleteContext(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  for (int c = 0; c < 3; ++c) {
    const std::string content = kContents[c];
    for (int grid : {17, 33}) {
      const std::string g = std::to_string(grid);
      benchmark::RegisterBenchmark(("four_ink_reference/" + g + "/" + content).c_str(), RunFourInk, grid, c, true);
      benchmark::RegisterBenchmark(("four_ink_row/" + g + "/" + content).c_str(), RunFourInk, grid, c, false);
    }
    for (int outputs : {4, 6}) {
      const std::string o = std::to_string(outputs);
      benchmark::RegisterBenchmark(("cm_interpolate/33/" + o + "/" + content).c_str(), RunCm, 33, outputs, c, true);
      benchmark::RegisterBenchmark(("cm_row/33/" + o + "/" + content).c_str(), RunCm, 33, outputs, c, false);
      benchmark::RegisterBenchmark(("lcms/33/" + o + "/" + content).c_str(), RunLcms, 33, outputs, c);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
