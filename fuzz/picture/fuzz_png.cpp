// kvprint's picture reader over arbitrary PNG files, each chunk's checksum
// made good so that the bytes reach the decoder: a file is read whole, with
// as many bytes as its size asks, or refused with a message that names it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "host/kvprint/kvprint.h"

namespace {

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::string TempFile() {
  char name[] = "/tmp/kvfuzz-png-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) std::abort();
  close(fd);
  static std::string path = name;
  std::atexit([] { std::remove(path.c_str()); });
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = TempFile();
  std::vector<uint8_t> png(data, data + size);
  // Checksums made good, chunk by chunk, as far as the chunks fit.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = Be32(&png[at]);
    if (length > png.size() - at - 12) break;
    const uint32_t c = static_cast<uint32_t>(crc32(0, &png[at + 4], length + 4));
    for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<uint8_t>(c >> (24 - 8 * i));
    at += 12 + size_t{length};
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!png.empty() && std::fwrite(png.data(), 1, png.size(), f) != png.size()) std::abort();
  std::fclose(f);
  kv::print::Picture p;
  std::string error;
  if (kv::print::ReadPicture(path, &p, &error)) {
    if (p.width <= 0 || p.height <= 0 || p.bits.size() != p.Stride() * static_cast<size_t>(p.height)) std::abort();
  } else if (error.compare(0, path.size(), path) != 0 || !p.bits.empty()) {
    std::abort();
  }
  return 0;
}
