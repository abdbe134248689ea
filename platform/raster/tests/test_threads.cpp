// Painting on several threads at once, each on its own bitmaps and font
// faces, as the replay thread and the user interface do: the shared font
// lookup must not race, and the results must equal a single-threaded run.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/raster/kvraster.h"

namespace kv::raster {
namespace {

Bitmap Paint(int seed) {
  Bitmap canvas;
  canvas.Create(Format::Bgr24, 160, 60);
  DrawContext ctx;
  PatBlt(canvas.View(), RECT{0, 0, 160, 60}, Brush::SolidColor(RGB(255, 255, 255)), kPatCopy, ctx);
  std::string file;
  int index = 0;
  FindFont(seed % 2 ? "DejaVu Serif" : "DejaVu Sans", seed % 3 ? FW_BOLD : FW_NORMAL, false, file, index);
  FontFace face;
  face.Open(file, index);
  face.SetSize(-20, 0, seed * 50);
  std::vector<uint32_t> g;
  for (const char* p = "Thread text"; *p; ++p) g.push_back(face.GlyphIndex(static_cast<char32_t>(*p)));
  DrawGlyphRun(canvas.View(), face, g.data(), g.size(), 5, 40, RGB(0, 0, 128), kPatCopy, GlyphMode::Gray, ctx);
  Path p;
  p.AddEllipse(100, 5, 155, 55);
  FillPath(canvas.View(), p, FillMode::Winding, Brush::Hatched(HatchStyle::Cross, RGB(200, 0, 0)), kPatInvert, ctx);
  Bitmap small;
  small.Create(Format::Bpp8, 40, 15);
  StretchBlt(small.View(), Extent{0, 0, 40, 15}, &canvas.View(), Extent{0, 0, 160, 60}, nullptr, kSrcCopy,
             StretchMode::Halftone, ctx);
  BitBlt(canvas.View(), RECT{0, 0, 40, 15}, &small.View(), POINT{0, 0}, nullptr, kSrcInvert, ctx);
  return canvas;
}

TEST(Threads, ParallelPaintingMatchesSerialPainting) {
  const int kThreads = 6;
  std::vector<Bitmap> serial;
  for (int i = 0; i < kThreads; ++i) serial.push_back(Paint(i));
  std::vector<Bitmap> parallel(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([i, &parallel] { parallel[i] = Paint(i); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_FALSE(parallel[i].Empty());
    EXPECT_EQ(std::memcmp(parallel[i].Storage(), serial[i].Storage(), serial[i].StorageBytes()), 0) << i;
  }
}

}  // namespace
}  // namespace kv::raster
