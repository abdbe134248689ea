// Writes the whole-job benchmark's generated photograph as a PNG file, for
// profiling kvprint on it: write_photo WIDTH HEIGHT FILE.png
#include <cstdio>
#include <cstdlib>

#include "bench/wholejob/photo_like.h"
#include "platform/raster/kvraster.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: write_photo WIDTH HEIGHT FILE.png\n");
    return 2;
  }
  const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
  if (w < 1 || h < 1 || w > 20000 || h > 20000) {
    std::fprintf(stderr, "write_photo: sides from 1 to 20000 pixels\n");
    return 2;
  }
  kv::print::Picture p = kvbench::PhotoLike(w, h);
  kv::raster::BitmapView v = kv::raster::MakeView(kv::raster::Format::Bgr24, p.width, p.height, p.bits.data(),
                                                  static_cast<ptrdiff_t>(p.Stride()), true);
  if (!kv::raster::WritePng(v, argv[3])) {
    std::fprintf(stderr, "write_photo: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
