// The picture readers on small generated PNG and JPEG files, whole and
// damaged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <jpeglib.h>

#include "host/kvprint/kvprint.h"
#include "platform/testing/kvtest.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

uint32_t Crc(const unsigned char* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

class Pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kv::test::MakeTempFolder("kvprintpic");
    // 4 x 3 pixels: red top-left, blue bottom-right, grey elsewhere.
    std::vector<uint8_t> rgb(4 * 3 * 3, 128);
    rgb[0] = 255, rgb[1] = 0, rgb[2] = 0;
    uint8_t* last = &rgb[(2 * 4 + 3) * 3];
    last[0] = 0, last[1] = 0, last[2] = 255;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 3;
    image.format = PNG_FORMAT_RGB;
    png_ = dir_ + "/a.png";
    ASSERT_TRUE(png_image_write_to_file(&image, png_.c_str(), 0, rgb.data(), 0, nullptr));
    jpeg_ = dir_ + "/a.jpg";
    WriteJpeg(jpeg_, 16, 8);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A uniform red picture, or with `busy` a picture of noise whose data
  // is spread over the whole file; `progressive` writes it in scans.
  static void WriteJpeg(const std::string& path, int w, int h, bool busy = false, bool progressive = false) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (int x = 0; x < w; ++x) row[3 * x] = 250, row[3 * x + 1] = 10, row[3 * x + 2] = 10;  // red
    uint32_t seed = 12345;
    while (c.next_scanline < c.image_height) {
      if (busy)
        for (uint8_t& v : row) v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
  }

  std::string dir_, png_, jpeg_;
};

TEST_F(Pictures, PngReadsBottomUpBgr) {
  kv::print::Picture p;
  std::string error;
  ASSERT_TRUE(kv::print::ReadPicture(png_, &p, &error)) << error;
  EXPECT_EQ(p.width, 4);
  EXPECT_EQ(p.height, 3);
  ASSERT_EQ(p.bits.size(), p.Stride() * 3);
  EXPECT_EQ(p.Stride(), 12u);
  // Top-left red is in the last row; blue-green-red order.
  const uint8_t* top = &p.bits[2 * p.Stride()];
  EXPECT_EQ(top[0], 0);
  EXPECT_EQ(top[2], 255);
  const uint8_t* bottomRight = &p.bits[3 * 3];
  EXPECT_EQ(bottomRight[0], 255);
  EXPECT_EQ(bottomRight[2], 0);
}

TEST_F(Pictures, JpegReadsBottomUpBgr) {
  kv::print::Picture p;
  std::string error;
  ASSERT_TRUE(kv::print::ReadPicture(jpeg_, &p, &error)) << error;
  EXPECT_EQ(p.width, 16);
  EXPECT_EQ(p.height, 8);
  EXPECT_EQ(p.Stride(), 48u);
  EXPECT_GT(p.bits[2], 200);  // red
  EXPECT_LT(p.bits[0], 60);   // little blue
}

// Damaged files are refused, each with its path; PNG image data that does
// not inflate and JPEG data that is cut, corrupt or shorter than the header
// says are refused with the reason the library gives, not printed with a
// grey remainder.
TEST_F(Pictures, DamagedFilesAreRefused) {
  const std::string png = ReadBytes(png_), jpg = ReadBytes(jpeg_);
  struct Case {
    const char* name;
    std::string bytes;
    bool damagedData = false;
    const char* head = ": damaged JPEG file (";
  };
  std::string bigPng = png;  // width 100000 in the header, with a good checksum
  bigPng[16] = 0, bigPng[17] = 1, bigPng[18] = static_cast<char>(0x86), bigPng[19] = static_cast<char>(0xA0);
  uint32_t crc = Crc(reinterpret_cast<const unsigned char*>(bigPng.data()) + 12, 17);
  for (int i = 0; i < 4; ++i) bigPng[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  std::string badCrcPng = png;
  badCrcPng[20] ^= 1;  // height changed, checksum not
  // Image data changed inside a good chunk: the stream no longer inflates.
  std::string badDataPng = png;
  const size_t idat = badDataPng.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const uint32_t idatLength = uint32_t(uint8_t(badDataPng[idat - 4])) << 24 | uint32_t(uint8_t(badDataPng[idat - 3])) << 16 |
                              uint32_t(uint8_t(badDataPng[idat - 2])) << 8 | uint8_t(badDataPng[idat - 1]);
  for (size_t i = idat + 6; i < idat + 4 + idatLength; ++i) badDataPng[i] = static_cast<char>(0xFF);
  crc = Crc(reinterpret_cast<const unsigned char*>(badDataPng.data()) + idat, 4 + idatLength);
  for (int i = 0; i < 4; ++i) badDataPng[idat + 4 + idatLength + i] = static_cast<char>(crc >> (24 - 8 * i));
  std::string bigJpg = jpg;
  size_t sof = bigJpg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  bigJpg[sof + 5] = static_cast<char>(0xFF), bigJpg[sof + 6] = static_cast<char>(0xFF);  // height 65535
  std::string zeroJpg = jpg;
  zeroJpg[sof + 5] = 0, zeroJpg[sof + 6] = 0;
  // Pictures of noise, whose data runs through the whole file.
  const std::string baselinePath = dir_ + "/busy.jpg", progressivePath = dir_ + "/busyp.jpg";
  WriteJpeg(baselinePath, 96, 64, true, false);
  WriteJpeg(progressivePath, 96, 64, true, true);
  const std::string baseline = ReadBytes(baselinePath), progressive = ReadBytes(progressivePath);
  kv::print::Picture whole;
  std::string error;
  ASSERT_TRUE(kv::print::ReadPicture(baselinePath, &whole, &error)) << error;
  ASSERT_TRUE(kv::print::ReadPicture(progressivePath, &whole, &error)) << error;
  std::string flipped = baseline;
  for (size_t i = flipped.size() / 2; i < flipped.size() / 2 + 16; ++i) flipped[i] = static_cast<char>(~flipped[i]);
  std::string lying = baseline.substr(0, baseline.size() / 2);
  sof = lying.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  lying[sof + 5] = 4000 >> 8, lying[sof + 6] = static_cast<char>(4000 & 0xFF);    // height
  lying[sof + 7] = 16000 >> 8, lying[sof + 8] = static_cast<char>(16000 & 0xFF);  // width
  const Case cases[] = {
      {"empty", ""},
      {"text", "hello, world\n"},
      {"png magic only", png.substr(0, 8)},
      {"png truncated header", png.substr(0, 20)},
      {"png truncated data", png.substr(0, png.size() - 20)},
      {"png huge", bigPng},
      {"png bad checksum", badCrcPng},
      {"png with broken image data", badDataPng, true, ": damaged PNG file ("},
      {"jpeg magic only", jpg.substr(0, 3)},
      {"jpeg truncated header", jpg.substr(0, 40)},
      {"jpeg truncated data", jpg.substr(0, jpg.size() - 40)},
      {"jpeg huge", bigJpg},
      {"jpeg zero height", zeroJpg},
      {"baseline jpeg cut at half", baseline.substr(0, baseline.size() / 2), true},
      {"progressive jpeg cut at half", progressive.substr(0, progressive.size() / 2), true},
      {"jpeg with flipped bytes in its data", flipped, true},
      {"jpeg of 16000 x 4000 over a short body", lying, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/bad";
    WriteBytes(path, c.bytes);
    kv::print::Picture p;
    error.clear();
    EXPECT_FALSE(kv::print::ReadPicture(path, &p, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_TRUE(p.bits.empty());
    if (c.damagedData) {
      // The library's own words follow in brackets.
      const std::string head = path + c.head;
      EXPECT_EQ(error.compare(0, head.size(), head), 0) << error;
      EXPECT_GT(error.size(), head.size() + 8) << error;
      EXPECT_EQ(error.back(), ')') << error;
    }
  }
}

TEST_F(Pictures, MissingFile) {
  kv::print::Picture p;
  std::string error;
  EXPECT_FALSE(kv::print::ReadPicture(dir_ + "/none.png", &p, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_FALSE(kv::print::ReadJpeg(dir_ + "/none.jpg", &p, &error));
  EXPECT_FALSE(kv::print::ReadPng(dir_ + "/none.png", &p, &error));
}

// A picture named by a drawing that is a pipe, a device or a folder is
// refused at once in words: no reader waits on it. Should one wait, a
// helper opens the pipe's other end after a long while, so that the fault
// shows as a failure rather than a hang.
TEST_F(Pictures, PipesDevicesAndFoldersAreNoPictures) {
  const std::string fifo = dir_ + "/pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false}, helped{false};
  std::thread helper([&] {
    for (int i = 0; i < 400 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (!done) {
      helped = true;
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (w >= 0) ::close(w);
    }
  });
  struct Case {
    std::string path;
    const char* words;
  };
  const Case cases[] = {{fifo, "is not a plain file"}, {"/dev/zero", "is not a plain file"}, {dir_, "is a folder"}};
  using Reader = bool (*)(const std::string&, kv::print::Picture*, std::string*);
  for (const Case& c : cases)
    for (Reader read : {Reader(kv::print::ReadPicture), Reader(kv::print::ReadPng), Reader(kv::print::ReadJpeg)}) {
      SCOPED_TRACE(c.path);
      kv::print::Picture p;
      std::string error;
      EXPECT_FALSE(read(c.path, &p, &error));
      EXPECT_NE(error.find(c.words), std::string::npos) << error;
    }
  done = true;
  helper.join();
  EXPECT_FALSE(helped) << "a reader waited on the pipe";
}

TEST(KvPrintPhoto, SamplePhotoHasColour) {
  kv::print::Picture p = kv::print::SamplePhoto(33, 20);
  ASSERT_EQ(p.bits.size(), p.Stride() * 20);
  EXPECT_EQ(p.Stride(), 100u);
  bool varied = false;
  for (size_t i = 3; i < p.bits.size(); i += 3) varied = varied || p.bits[i] != p.bits[0];
  EXPECT_TRUE(varied);
}

}  // namespace
