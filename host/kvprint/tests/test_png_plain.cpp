// The plain PNG reader against the PNG library: files it takes decode to the
// library's bytes, files it steps aside from (other layouts, unknown chunks,
// damage of every kind) are read by the library with the library's verdict.
#include <gtest/gtest.h>

#include <png.h>
#include <sched.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>

#include "common/kvprocessors.h"
#include "host/kvprint/kvprint.h"
#include "host/kvprint/tests/deflate_writer.h"
#include "platform/testing/kvtest.h"

namespace {

namespace fs = std::filesystem;
using kv::print::Picture;

void Put32(std::string* s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s->push_back(static_cast<char>(v >> (8 * i)));
}

void Chunk(std::string* png, const char* type, const std::string& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png->append(body);
  Put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An 8-bit RGB picture and how to write it.
struct Plain {
  uint32_t width = 5, height = 4;
  std::vector<int> filters{0, 1, 2, 3, 4};  // by row, in turn; 5 and up are not filters
  size_t idatSize = 8192;                   // image data split into chunks of this size
  int windowBits = 15;
  std::vector<std::pair<std::string, std::string>> before;  // chunks before the image data
  std::vector<std::pair<std::string, std::string>> between;  // after the first image data chunk
  std::string trailingData;                                  // after the zlib stream, inside the image data
  long cutStream = 0;                                        // bytes taken off the end of the zlib stream
  bool iend = true;
  uint32_t seed = 1;
};

uint8_t PaethOf(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Pixels: noise in the top half, smooth ramps below.
std::vector<uint8_t> Pixels(const Plain& s) {
  std::mt19937 random(s.seed);
  const size_t row = 3 * size_t{s.width};
  std::vector<uint8_t> px(row * s.height);
  for (size_t y = 0; y < s.height; ++y)
    for (size_t i = 0; i < row; ++i)
      px[y * row + i] = y < s.height / 2 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(i * 7 + y * 3);
  return px;
}

std::string MakePng(const Plain& s) {
  const std::vector<uint8_t> px = Pixels(s);
  const size_t row = 3 * size_t{s.width};
  std::string raw;
  for (size_t y = 0; y < s.height; ++y) {
    const int f = s.filters[y % s.filters.size()];
    raw.push_back(static_cast<char>(f));
    const uint8_t* cur = &px[y * row];
    const uint8_t* up = y > 0 ? &px[(y - 1) * row] : nullptr;
    for (size_t i = 0; i < row; ++i) {
      const int a = i >= 3 ? cur[i - 3] : 0, b = up ? up[i] : 0, c = i >= 3 && up ? up[i - 3] : 0;
      int pred = 0;
      if (f == 1) pred = a;
      if (f == 2) pred = b;
      if (f == 3) pred = (a + b) / 2;
      if (f == 4) pred = PaethOf(a, b, c);
      raw.push_back(static_cast<char>(cur[i] - pred));
    }
  }
  std::string stream = kv::print::testing::Deflated(raw, 6, s.windowBits, Z_DEFAULT_STRATEGY);
  EXPECT_FALSE(stream.empty());
  stream.resize(stream.size() - std::min<size_t>(stream.size(), s.cutStream));
  stream += s.trailingData;

  std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
  Put32(&ihdr, s.width);
  Put32(&ihdr, s.height);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  Chunk(&png, "IHDR", ihdr);
  for (const auto& [type, data] : s.before) Chunk(&png, type.c_str(), data);
  for (size_t at = 0; at < stream.size(); at += s.idatSize) {
    Chunk(&png, "IDAT", stream.substr(at, s.idatSize));
    if (at == 0)
      for (const auto& [type, data] : s.between) Chunk(&png, type.c_str(), data);
  }
  if (s.iend) Chunk(&png, "IEND", "");
  return png;
}

std::string Be(uint32_t v) {
  std::string s;
  Put32(&s, v);
  return s;
}

// The calling thread held to one processor for a while: the reader then
// inflates the data as it reads it instead of gathering it whole.
class OneProcessor {
 public:
  OneProcessor() {
    ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int i = 0; i < CPU_SETSIZE; ++i)
      if (CPU_ISSET(i, &saved_)) {
        CPU_SET(i, &one);
        break;
      }
    ok_ = ok_ && sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessor() {
    if (ok_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};

class PlainPng : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = kv::test::MakeTempFolder("kvprintpng"); }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& bytes) {
    const std::string path = dir_ + "/p" + std::to_string(count_++) + ".png";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The reader's result equals the library's, picture and verdict.
  void ExpectAsLibrary(const std::string& path, bool plainTakesIt, const std::string& what) {
    Picture plain, library, viaReader;
    std::string libraryError, readerError;
    const bool libraryOk = kv::print::ReadPngThroughLibrary(path, &library, &libraryError);
    EXPECT_EQ(kv::print::ReadPlainPng(path, &plain), plainTakesIt) << what;
    {
      // Inflated as read, on one processor: the same verdict and bytes.
      const OneProcessor one;
      ASSERT_EQ(KVProcessorsOffered(), 1);
      Picture streamed;
      EXPECT_EQ(kv::print::ReadPlainPng(path, &streamed), plainTakesIt) << what << ", one processor";
      EXPECT_TRUE(streamed.width == plain.width && streamed.height == plain.height && streamed.bits == plain.bits)
          << what << ", one processor";
    }
    const bool readerOk = kv::print::ReadPng(path, &viaReader, &readerError);
    ASSERT_EQ(readerOk, libraryOk) << what << ": " << libraryError << " / " << readerError;
    if (plainTakesIt) {
      ASSERT_TRUE(libraryOk) << what;
      EXPECT_TRUE(plain.width == library.width && plain.height == library.height && plain.bits == library.bits) << what;
    }
    if (libraryOk) {
      EXPECT_TRUE(viaReader.width == library.width && viaReader.height == library.height && viaReader.bits == library.bits)
          << what;
    } else {
      EXPECT_EQ(readerError, libraryError) << what;
    }
  }

  std::string dir_;
  int count_ = 0;
};

// Every filter, widths whose rows do and do not fill four bytes, one row and
// one column, image data in one chunk or in many small ones, the harmless
// chunks: the library's bytes.
TEST_F(PlainPng, DecodesAsTheLibrary) {
  for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 16u, 33u, 64u})
    for (uint32_t height : {1u, 2u, 9u})
      for (int filter : {0, 1, 2, 3, 4, -1}) {
        Plain s;
        s.width = width;
        s.height = height;
        s.seed = width * 31 + height;
        if (filter >= 0) s.filters = {filter};
        s.idatSize = (width + height) % 3 == 0 ? 7 : 8192;
        const std::string what = std::to_string(width) + "x" + std::to_string(height) + " filter " + std::to_string(filter);
        ExpectAsLibrary(Write(MakePng(s)), true, what);
      }
  // A picture of more than 8 MB, whose buffer is made resident beside the
  // inflater.
  Plain large;
  large.width = 1803;
  large.height = 1601;
  ExpectAsLibrary(Write(MakePng(large)), true, "large");
  Plain s;
  s.width = 21;
  s.height = 6;
  s.before = {{"gAMA", Be(45455)}, {"sRGB", std::string(1, '\0')}, {"pHYs", std::string(9, '\1')}, {"tIME", std::string(7, '\2')}};
  ExpectAsLibrary(Write(MakePng(s)), true, "harmless chunks");
  // A file written by the library itself, with its own choice of filters
  // (large enough for the full zlib window).
  s.width = 300;
  s.height = 200;
  const std::vector<uint8_t> px = Pixels(s);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = s.width;
  image.height = s.height;
  image.format = PNG_FORMAT_RGB;
  const std::string path = dir_ + "/library.png";
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr));
  ExpectAsLibrary(path, true, "written by the library");
}

// Layouts and chunks the plain reader leaves to the library, and damage of
// every kind: the library's verdict and pixels, never a crash.
TEST_F(PlainPng, StepsAsideForAnythingElse) {
  struct Case {
    const char* name;
    std::function<void(Plain*)> change;
    std::function<void(std::string*)> damage;
  };
  auto setByte = [](size_t at, uint8_t v) { return [=](std::string* png) { (*png)[at] = static_cast<char>(v); }; };
  auto fixIhdrCrc = [](std::string* png) {
    const uint32_t c = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png->data()) + 12, 17));
    for (int i = 0; i < 4; ++i) (*png)[29 + i] = static_cast<char>(c >> (24 - 8 * i));
  };
  const std::vector<Case> cases = {
      {"gamma other than sRGB's", [](Plain* s) { s->before = {{"gAMA", Be(100000)}}; }, nullptr},
      {"text chunk", [](Plain* s) { s->before = {{"tEXt", std::string("Title\0x", 7)}}; }, nullptr},
      {"transparency", [](Plain* s) { s->before = {{"tRNS", std::string(6, '\0')}}; }, nullptr},
      {"unknown chunk", [](Plain* s) { s->before = {{"abCd", "x"}}; }, nullptr},
      {"sRGB twice", [](Plain* s) { s->before = {{"sRGB", std::string(1, '\0')}, {"sRGB", std::string(1, '\0')}}; }, nullptr},
      {"bad rendering intent", [](Plain* s) { s->before = {{"sRGB", std::string(1, '\7')}}; }, nullptr},
      {"chunk between image data", [](Plain* s) {
         s->idatSize = 20;
         s->between = {{"tIME", std::string(7, '\2')}};
       }, nullptr},
      {"small zlib window", [](Plain* s) { s->windowBits = 9; }, nullptr},
      {"filter 5", [](Plain* s) { s->filters = {0, 5}; }, nullptr},
      {"filter 255", [](Plain* s) { s->filters = {255}; }, nullptr},
      {"data after the stream", [](Plain* s) { s->trailingData = "xyz"; }, nullptr},
      {"stream cut short", [](Plain* s) { s->cutStream = 9; }, nullptr},
      {"stream without its checksum", [](Plain* s) { s->cutStream = 4; }, nullptr},
      {"no end chunk", [](Plain* s) { s->iend = false; }, nullptr},
      {"16 bits", nullptr, [&](std::string* p) { setByte(24, 16)(p), fixIhdrCrc(p); }},
      {"RGBA", nullptr, [&](std::string* p) { setByte(25, 6)(p), fixIhdrCrc(p); }},
      {"interlaced", nullptr, [&](std::string* p) { setByte(28, 1)(p), fixIhdrCrc(p); }},
      {"width 0", nullptr, [&](std::string* p) { setByte(19, 0)(p), fixIhdrCrc(p); }},
      {"wider than the data", nullptr, [&](std::string* p) { setByte(19, 9)(p), fixIhdrCrc(p); }},
      {"taller than the data", nullptr, [&](std::string* p) { setByte(23, 9)(p), fixIhdrCrc(p); }},
      {"header checksum", nullptr, setByte(29, 0)},
      {"image data checksum", nullptr, [](std::string* p) { (*p)[p->find("IDAT") + 7] ^= 1; }},
      {"cut in the image data", nullptr, [](std::string* p) { p->resize(p->find("IDAT") + 20); }},
      {"cut in the end chunk", nullptr, [](std::string* p) { p->resize(p->size() - 3); }},
      {"signature", nullptr, setByte(1, 'Q')},
  };
  for (const Case& c : cases) {
    Plain s;
    s.width = 5;
    s.height = 4;
    if (c.change) c.change(&s);
    std::string png = MakePng(s);
    if (c.damage) c.damage(&png);
    ExpectAsLibrary(Write(png), false, c.name);
  }
}

// Bytes changed anywhere in a file, their chunk's checksum made good again
// so that the change reaches the decoders: the reader says what the library
// says, whichever of the two reads the file.
TEST_F(PlainPng, ChangedBytesGiveTheLibrarysVerdict) {
  Plain s;
  s.width = 13;
  s.height = 11;
  s.idatSize = 100;
  const std::string good = MakePng(s);
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::string png = good;
    const size_t at = 8 + random() % (png.size() - 8);
    png[at] = static_cast<char>(png[at] ^ (1 + random() % 255));
    // The checksum of the chunk the byte is in.
    for (size_t chunk = 8; chunk + 12 <= png.size();) {
      const uint32_t length = static_cast<uint8_t>(png[chunk]) << 24 | static_cast<uint8_t>(png[chunk + 1]) << 16 |
                              static_cast<uint8_t>(png[chunk + 2]) << 8 | static_cast<uint8_t>(png[chunk + 3]);
      if (length > png.size() - chunk - 12) break;
      if (at >= chunk + 4 && at < chunk + 8 + length && round % 4 != 0) {
        const uint32_t c = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data()) + chunk + 4, length + 4));
        for (int i = 0; i < 4; ++i) png[chunk + 8 + length + i] = static_cast<char>(c >> (24 - 8 * i));
        break;
      }
      chunk += 12 + length;
    }
    Picture plain, library, viaReader;
    std::string libraryError, readerError;
    const std::string path = Write(png);
    const bool libraryOk = kv::print::ReadPngThroughLibrary(path, &library, &libraryError);
    const bool plainOk = kv::print::ReadPlainPng(path, &plain);
    const bool readerOk = kv::print::ReadPng(path, &viaReader, &readerError);
    const std::string what = "byte " + std::to_string(at) + " round " + std::to_string(round);
    ASSERT_EQ(readerOk, libraryOk) << what;
    if (plainOk) {
      ASSERT_TRUE(libraryOk) << what;
      EXPECT_TRUE(plain.bits == library.bits) << what;
    }
    if (libraryOk) EXPECT_TRUE(viaReader.bits == library.bits) << what;
    else EXPECT_EQ(readerError, libraryError) << what;
    fs::remove(path);
  }
}

// The row filters undone in place, the reconstructed row a byte before the
// filtered one or over it, as the reader lays them out: the same bytes as
// into a separate row.
TEST(PngRowFilter, InPlaceAsApart) {
  std::mt19937 random(3);
  for (size_t n : {3u, 6u, 15u, 16u, 17u, 30u, 33u, 48u, 51u, 99u})
    for (int filter = 0; filter <= 4; ++filter)
      for (size_t shift : {0u, 1u, 2u, 5u}) {
        std::vector<uint8_t> src(n), prior(n), apart(n), buffer(n + shift);
        for (auto& v : src) v = static_cast<uint8_t>(random());
        for (auto& v : prior) v = static_cast<uint8_t>(random());
        ASSERT_TRUE(kv::print::UnfilterPngRow(filter, src.data(), prior.data(), apart.data(), n, 3));
        std::memcpy(buffer.data() + shift, src.data(), n);
        ASSERT_TRUE(kv::print::UnfilterPngRow(filter, buffer.data() + shift, prior.data(), buffer.data(), n, 3));
        EXPECT_TRUE(std::equal(apart.begin(), apart.end(), buffer.begin()))
            << "filter " << filter << " n " << n << " shift " << shift;
      }
  std::vector<uint8_t> row(6);
  EXPECT_FALSE(kv::print::UnfilterPngRow(5, row.data(), row.data(), row.data(), 6, 3));
}

// A picture's rows unfiltered in the reader's layout (the filtered rows
// from `base` on, the pixels from the buffer's start), rows of the
// "average" filter four at a time: the same bytes, every one of the buffer,
// as each row in turn through UnfilterPngRow, for every width around the
// layouts' cases and filters of every kind between runs of "average".
TEST(PngRowFilter, RowsAsOneAtATime) {
  std::mt19937 random(9);
  for (size_t width = 1; width <= 41; ++width)
    for (size_t height : {1u, 3u, 4u, 5u, 9u, 17u})
      for (int round = 0; round < 3; ++round) {
        const size_t row = 3 * width, stride = (row + 3) & ~size_t{3}, filtered = row + 1;
        const size_t base = stride >= filtered ? height * (stride - filtered) : 0;
        std::vector<uint8_t> bits(std::max(height * stride, base + height * filtered));
        for (auto& v : bits) v = static_cast<uint8_t>(random());
        for (size_t y = 0; y < height; ++y) {
          const unsigned r = random() % 12;
          bits[base + y * filtered] = static_cast<uint8_t>(round == 0 || r >= 5 ? 3 : r);
        }
        std::vector<uint8_t> reference = bits;
        const std::vector<uint8_t> zeros(row, 0);
        for (size_t y = 0; y < height; ++y) {
          const uint8_t* src = reference.data() + base + y * filtered;
          const uint8_t* prior = y == 0 ? zeros.data() : reference.data() + (y - 1) * stride;
          ASSERT_TRUE(kv::print::UnfilterPngRow(src[0], src + 1, prior, reference.data() + y * stride, row, 3));
        }
        ASSERT_TRUE(kv::print::UnfilterPngRows(bits.data(), base, height, row, stride));
        EXPECT_TRUE(bits == reference) << "width " << width << " height " << height << " round " << round;
      }
  // A filter byte beyond the five, after four rows taken together.
  std::vector<uint8_t> bits(6 * 16, 3);
  bits[5 * 16] = 5;
  EXPECT_FALSE(kv::print::UnfilterPngRows(bits.data(), 0, 6, 15, 16));
}

// Rows turned bottom-up with red and blue exchanged, padding zeroed, for
// even and odd counts of rows and rows of every length around the shuffle's
// step.
TEST(PngRowFilter, FlipToBgr) {
  for (size_t width : {1u, 4u, 5u, 6u, 11u})
    for (size_t height : {1u, 2u, 3u}) {
      const size_t row = 3 * width, stride = (row + 3) & ~size_t{3};
      std::vector<uint8_t> bits(stride * height, 0xEE);
      for (size_t y = 0; y < height; ++y)
        for (size_t i = 0; i < row; ++i) bits[y * stride + i] = static_cast<uint8_t>(y * 100 + i);
      kv::print::FlipRowsToBgr(bits.data(), row, stride, height);
      for (size_t y = 0; y < height; ++y) {
        const uint8_t* r = &bits[(height - 1 - y) * stride];
        for (size_t x = 0; x < width; ++x)
          for (size_t c = 0; c < 3; ++c)
            ASSERT_EQ(r[3 * x + c], static_cast<uint8_t>(y * 100 + 3 * x + 2 - c)) << width << " " << height;
        for (size_t i = row; i < stride; ++i) ASSERT_EQ(r[i], 0);
      }
    }
}

}  // namespace
