// kvdecode run as a person runs it: a sheet printed at 1440 x 720 dpi comes
// out as a picture with square pixels that says its dots per inch, or, on
// request, a pixel a printer dot with both resolutions in the file.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/kvdecode/sheetpng.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_process.h"

namespace {

void U16(std::string& s, unsigned v) {
  s += char(v & 0xFF);
  s += char(v >> 8 & 0xFF);
}
void U32(std::string& s, uint32_t v) {
  U16(s, v & 0xFFFF);
  U16(s, v >> 16);
}

// A stream of one RGB page (form 1): `width` x `height` dots, white but for
// a black box of `boxW` x `boxH` dots at (`boxX`, `boxY`).
std::string Sheet(unsigned xres, unsigned yres, uint32_t width, uint32_t height, uint32_t boxX, uint32_t boxY,
                  uint32_t boxW, uint32_t boxH) {
  std::string s = "KVRJ";
  U16(s, 2);
  U16(s, xres);
  U16(s, yres);
  U16(s, 1);
  s += "PG";
  U32(s, 1);
  U32(s, width);
  U16(s, 1);
  s += "BD";
  U32(s, 0);
  U16(s, height);
  for (uint32_t y = 0; y < height; ++y) {
    std::string row;
    for (uint32_t x = 0; x < width; ++x) {
      const bool ink = x >= boxX && x < boxX + boxW && y >= boxY && y < boxY + boxH;
      row.append(3, ink ? '\0' : '\xFF');
    }
    // PackBits literals of at most 128 bytes.
    std::string packed;
    for (size_t at = 0; at < row.size(); at += 128) {
      const size_t n = std::min<size_t>(128, row.size() - at);
      packed += char(n - 1);
      packed += row.substr(at, n);
    }
    U32(s, uint32_t(packed.size()));
    s += packed;
  }
  s += "EP";
  U32(s, height);
  s += "EJ";
  return s;
}

// One RGB page of `width` dots in bands {first row, rows}, in the order
// given, black inside the box and white elsewhere; `height` is its end
// record's rows (0: no end record, the stream stops there).
std::string Page(uint32_t width, uint32_t height, const std::vector<std::pair<uint32_t, uint32_t>>& bands,
                 uint32_t boxX, uint32_t boxY, uint32_t boxW, uint32_t boxH) {
  std::string s = "PG";
  U32(s, 1);
  U32(s, width);
  U16(s, 1);
  for (const auto& [first, rows] : bands) {
    s += "BD";
    U32(s, first);
    U16(s, rows);
    for (uint32_t y = first; y < first + rows; ++y) {
      std::string packed;
      for (uint32_t x = 0; x < width; ++x) {
        const bool ink = x >= boxX && x < boxX + boxW && y >= boxY && y < boxY + boxH;
        packed += char(2);  // a literal of three bytes: one pixel
        packed.append(3, ink ? '\0' : '\xFF');
      }
      U32(s, uint32_t(packed.size()));
      s += packed;
    }
  }
  if (height) {
    s += "EP";
    U32(s, height);
  }
  return s;
}

struct Png {
  uint32_t width = 0, height = 0;
  uint32_t xppm = 0, yppm = 0;  // pixels per metre, 0 without pHYs
  std::vector<uint8_t> rgb;
  const uint8_t* At(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

bool ReadPng(const std::string& path, Png* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out->width = image.width;
  out->height = image.height;
  out->rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr)) return false;
  // The physical size through the full reader.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_read_info(png, info);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
      out->xppm = x;
      out->yppm = y;
    }
    ok = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return ok;
}

// The black box of a picture: its width and height in pixels.
std::pair<uint32_t, uint32_t> BoxOf(const Png& p) {
  uint32_t left = p.width, right = 0, top = p.height, bottom = 0;
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x)
      if (p.At(x, y)[0] < 128) {
        left = std::min(left, x);
        right = std::max(right, x + 1);
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
      }
  return {right > left ? right - left : 0, bottom > top ? bottom - top : 0};
}

uint32_t Ppm(unsigned dpi) { return uint32_t((dpi * 10000ull + 127) / 254); }

class KvDecodeRuns : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes) {
    const std::string path = root_.path() + "/sheet.prn";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // kvdecode with `args`: its exit status and standard output.
  int Run(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> all = {KVDECODE};
    all.insert(all.end(), args.begin(), args.end());
    kv::test::Process p(all, root_.path() + "/kvdecode.err");
    *out = p.ReadAll();
    return p.Wait();
  }
  kv::test::FreshRoot root_;
};

// A square box of 1 x 1 inch-fortieths printed at 1440 x 720 dpi is 36 x 18
// dots. By default the picture shows it square, 18 x 18 pixels at 720 dpi;
// with --dots a pixel is a dot, and the picture says both resolutions.
TEST_F(KvDecodeRuns, WideDotsMakeSquarePixelsUnlessDotsAreAskedFor) {
  struct Case {
    bool dots;
    uint32_t width, height, boxWidth, boxHeight;
    unsigned xdpi, ydpi;
  };
  const Case cases[] = {{false, 144, 72, 18, 18, 720, 720}, {true, 288, 72, 36, 18, 1440, 720}};
  const std::string in = Write(Sheet(1440, 720, 288, 72, 72, 18, 36, 18));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dots ? "--dots" : "square pixels");
    const std::string prefix = root_.path() + (c.dots ? "/dots" : "/square");
    std::vector<std::string> args = {in, prefix};
    if (c.dots) args.insert(args.begin(), "--dots");
    std::string out;
    ASSERT_EQ(Run(args, &out), 0) << out;
    EXPECT_EQ(out, prefix + "-1.png\n");
    Png p;
    ASSERT_TRUE(ReadPng(prefix + "-1.png", &p));
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(BoxOf(p), std::make_pair(c.boxWidth, c.boxHeight));
    EXPECT_EQ(p.xppm, Ppm(c.xdpi));
    EXPECT_EQ(p.yppm, Ppm(c.ydpi));
  }
}

// A sheet whose two resolutions agree keeps its dots; the taller form
// (720 x 1440) is averaged down the page.
TEST_F(KvDecodeRuns, EqualAndTallResolutions) {
  struct Case {
    unsigned xres, yres;
    uint32_t width, height, boxW, boxH;
    uint32_t wantW, wantH, wantBoxW, wantBoxH;
    unsigned dpi;
  };
  const Case cases[] = {
      {360, 360, 90, 60, 20, 20, 90, 60, 20, 20, 360},
      {720, 1440, 90, 120, 20, 40, 90, 60, 20, 20, 720},
      {720, 360, 180, 60, 40, 20, 90, 60, 20, 20, 360},
  };
  for (const Case& c : cases) {
    const std::string in = Write(Sheet(c.xres, c.yres, c.width, c.height, 0, 0, c.boxW, c.boxH));
    std::string out;
    ASSERT_EQ(Run({in, root_.path() + "/case"}, &out), 0) << c.xres << "x" << c.yres;
    Png p;
    ASSERT_TRUE(ReadPng(root_.path() + "/case-1.png", &p));
    EXPECT_EQ(std::make_pair(p.width, p.height), std::make_pair(c.wantW, c.wantH)) << c.xres << "x" << c.yres;
    EXPECT_EQ(BoxOf(p), std::make_pair(c.wantBoxW, c.wantBoxH)) << c.xres << "x" << c.yres;
    EXPECT_EQ(p.xppm, Ppm(c.dpi));
    EXPECT_EQ(p.yppm, Ppm(c.dpi));
  }
}

// A dot split between two pixels gives each its share: a black column of
// one dot at 1440 dpi is a half-grey pixel at 720.
TEST(SquarePixels, SharesOfDots) {
  kv::raster::Bitmap page;
  ASSERT_TRUE(page.Create(kv::raster::Format::Bgr24, 4, 1));
  uint8_t* row = page.View().Row(0);
  const uint8_t dots[4] = {0, 255, 255, 255};
  for (int x = 0; x < 4; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = dots[x];
  kv::raster::Bitmap square;
  uint16_t dpi = 0;
  ASSERT_TRUE(kvdecode::SquarePixels(page.View(), 1440, 720, &square, &dpi));
  EXPECT_EQ(dpi, 720);
  ASSERT_EQ(square.width(), 2);
  EXPECT_EQ(square.View().Row(0)[0], 128);
  EXPECT_EQ(square.View().Row(0)[3], 255);
  // Three dots into two pixels: the middle dot halves.
  ASSERT_TRUE(page.Create(kv::raster::Format::Bgr24, 3, 1));
  const uint8_t three[3] = {0, 255, 0};
  for (int x = 0; x < 3; ++x) std::memset(page.View().Row(0) + 3 * x, three[x], 3);
  ASSERT_TRUE(kvdecode::SquarePixels(page.View(), 1080, 720, &square, &dpi));
  ASSERT_EQ(square.width(), 2);
  EXPECT_EQ(square.View().Row(0)[0], 85);  // (0 x 2 + 255 x 1) / 3
  EXPECT_EQ(square.View().Row(0)[3], 85);
}

// The pictures are written as their rows are decoded: bands that go back
// up the page, rows no band reaches (white) and a page whose end comes
// before its last band all give the sheet as it is; a sheet cut short by
// damage leaves no picture, and those before it stay.
TEST_F(KvDecodeRuns, BandsInAnyOrderAndDamageAfterASheet) {
  std::string stream = "KVRJ";
  U16(stream, 2);
  U16(stream, 360);
  U16(stream, 360);
  U16(stream, 1);
  stream += Page(40, 30, {{20, 10}, {0, 8}}, 5, 2, 10, 24);   // back up, rows 8 to 19 white
  stream += Page(40, 10, {{0, 4}, {12, 4}}, 0, 0, 40, 16);    // rows beyond the end record
  stream += Page(40, 0, {{0, 4}}, 0, 0, 40, 4);                // cut short
  const std::string in = Write(stream + "BD");
  std::string out;
  const std::string prefix = root_.path() + "/bands";
  EXPECT_EQ(Run({in, prefix}, &out), 1);
  EXPECT_EQ(out, prefix + "-1.png\n" + prefix + "-2.png\n");
  Png first, second;
  ASSERT_TRUE(ReadPng(prefix + "-1.png", &first));
  EXPECT_EQ(std::make_pair(first.width, first.height), std::make_pair(40u, 30u));
  for (uint32_t y = 0; y < 30; ++y) {
    const bool inked = (y >= 2 && y < 8) || (y >= 20 && y < 26);
    EXPECT_EQ(first.At(7, y)[0], inked ? 0 : 255) << "row " << y;
    EXPECT_EQ(first.At(20, y)[0], 255) << "row " << y;
  }
  ASSERT_TRUE(ReadPng(prefix + "-2.png", &second));
  EXPECT_EQ(std::make_pair(second.width, second.height), std::make_pair(40u, 16u));
  EXPECT_EQ(BoxOf(second), std::make_pair(40u, 16u));
  EXPECT_EQ(second.At(0, 8)[0], 255);
  EXPECT_FALSE(std::ifstream(prefix + "-3.png").good());
}

TEST_F(KvDecodeRuns, HelpAndMistakes) {
  std::string out;
  EXPECT_EQ(Run({"--help"}, &out), 0);
  EXPECT_NE(out.find("usage: kvdecode"), std::string::npos) << out;
  EXPECT_NE(out.find("--dots"), std::string::npos) << out;
  EXPECT_EQ(Run({"--squash", "a", "b"}, &out), 2);
  EXPECT_EQ(Run({"only-one"}, &out), 2);
}

}  // namespace
