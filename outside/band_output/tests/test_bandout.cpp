// PackBits rows and the band-output entries against a channel that keeps
// the bytes.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "contracts/kvctab.h"
#include "contracts/kvout.h"
#include "host/kvdecode/inkstats.h"
#include "host/kvdecode/kvdecode_lib.h"
#include "outside/band_output/bandout.h"
#include "outside/band_output/bandqueue.h"
#include "outside/band_output/inkchain.h"
#include "outside/band_output/inklanes.h"
#include "outside/band_output/workers.h"
#include "platform/base/kvrandom.h"
#include "platform/testing/kvtest_modules.h"

namespace {

std::vector<uint8_t> g_out;
size_t g_writes = 0, g_refuseFrom = SIZE_MAX;  // the channel refuses its writes from the n-th on
DWORD Keep(KVOUTCHNL*, const void* data, DWORD n) {
  if (g_writes++ >= g_refuseFrom) return 0;
  auto* p = static_cast<const uint8_t*>(data);
  g_out.insert(g_out.end(), p, p + n);
  return 1;  // as the channel answers: the bytes were taken
}
DWORD Refuse(KVOUTCHNL*, const void*, DWORD) { return 0; }

// A channel whose bytes gather in g_out, and the option record that names
// it, for a document opened with BandOpenDoc.
struct KeptChannel {
  KVOUTCHNL channel{};
  tagOPTION option{};
  KeptChannel() {
    g_out.clear();
    channel.KVOUTWriteBYTE = Keep;
    option.value = reinterpret_cast<ULONG_PTR>(&Keep);
    option.value2 = reinterpret_cast<ULONG_PTR>(&channel);
  }
};

TEST(PackBits, RoundTrips) {
  std::vector<std::vector<uint8_t>> rows = {
      {}, {7}, {1, 1}, {1, 2, 3, 4}, std::vector<uint8_t>(300, 9), {1, 2, 2, 2, 3, 3, 4}};
  std::vector<uint8_t> mixed;
  for (int i = 0; i < 1000; ++i) mixed.push_back(uint8_t((i / 7) % 3 ? i : 0));
  rows.push_back(mixed);
  for (const auto& row : rows) {
    std::vector<uint8_t> packed, back;
    kvband::PackBits(row.data(), row.size(), packed);
    ASSERT_TRUE(kvdecode::UnpackBits(packed.data(), packed.size(), row.size(), back));
    EXPECT_EQ(back, row);
  }
  std::vector<uint8_t> out;
  const uint8_t tooLong[] = {0x81, 5};  // 128 bytes for a row of 4
  EXPECT_FALSE(kvdecode::UnpackBits(tooLong, sizeof tooLong, 4, out));
  const uint8_t cut[] = {5, 1, 2};
  EXPECT_FALSE(kvdecode::UnpackBits(cut, sizeof cut, 6, out));
}

// Rows of runs and literals of every length around the 16-byte steps and the
// 128-byte limits, pairs, noise and two-bit dot patterns, packed after bytes
// already in the output: the same bytes as the reference form.
TEST(PackBits, MatchesTheReferenceForm) {
  std::mt19937 rng(37);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int c = 0; c < 3000; ++c) {
    std::vector<uint8_t> row;
    const int length = c < 300 ? c : pick(0, c % 4 == 0 ? 6000 : 1500);
    const int alphabet = pick(1, 4) == 1 ? 2 : pick(2, 256);
    while (int(row.size()) < length) {
      const int kind = pick(0, 3);
      const int n = kind == 0 ? pick(1, 3) : kind == 1 ? pick(120, 140) : pick(1, 40);
      const uint8_t v = uint8_t(pick(0, alphabet - 1));
      for (int k = 0; k < n && int(row.size()) < length; ++k)
        row.push_back(kind == 3 ? uint8_t(pick(0, alphabet - 1)) : kind == 2 && k % 2 ? uint8_t(v + 1) : v);
    }
    std::vector<uint8_t> fast(size_t(c % 5), 0xA5), reference = fast;
    kvband::PackBits(row.data(), row.size(), fast);
    kvband::PackBitsReference(row.data(), row.size(), reference);
    ASSERT_EQ(fast, reference) << "case " << c << ", " << row.size() << " bytes";
  }
}

TEST(BandOutput, CropsTheOverlapAndWritesDecodableRows) {
  KeptChannel kept;
  tagPRTSTRUCT3 prt{};
  prt.resolutionX = prt.resolutionY = 720;
  void* instance = nullptr;
  ASSERT_EQ(BandOpenDoc(&instance, &prt, &kept.option), 0);
  // An engine page 12 pixels wide with overlap 2: printed 8 x 60 rows.
  const LONG ov = 2, W = 12, rowsOnEngine = 64;
  std::vector<BYTE> bits(size_t(W) * 4 * 64, 0xFF);
  for (LONG y = 0; y < 64; ++y) {
    BYTE* px = &bits[size_t(y) * W * 4 + size_t(ov + (y % 8)) * 4];
    px[0] = 0x30; px[1] = 0x20; px[2] = 0x10;  // blue, green, red
  }
  RECT rect{0, 0, W, 64}, band{0, 0, W, 64};
  BandBuffer buffer{DWORD(W * 4), bits.data()};
  BandDesc desc{0, 64, DWORD(rowsOnEngine), DWORD(ov)};
  EXPECT_EQ(BandOutput(instance, &rect, &buffer, 0, &band, &desc), 0);
  BandBuffer narrow{DWORD(W * 4 - 4), bits.data()};
  EXPECT_LT(BandOutput(instance, &rect, &narrow, 0, &band, &desc), 0) << "a stride shorter than the rows";
  EXPECT_EQ(BandEndPage(instance), 0);
  EXPECT_EQ(BandEndDoc(instance), 0);
  kvdecode::Document doc;
  std::string error;
  ASSERT_TRUE(kvdecode::Decode(g_out.data(), g_out.size(), doc, error)) << error;
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(doc.xres, 720);
  const auto& v = doc.pages[0].View();
  EXPECT_EQ(v.width, 8);
  EXPECT_EQ(v.height, 60);
  // Printed row 0 is engine row 2: its mark is at printed column 2.
  EXPECT_EQ(kv::raster::GetPixel(v, 2, 0), 0x102030u);
  EXPECT_EQ(kv::raster::GetPixel(v, 3, 0), 0xFFFFFFu);
}

// The closing document of a two-sided job (its extended options mark it)
// feeds no sheet: its blank pages write nothing but the job's own records.
// Every other document, two-sided or not, prints its pages.
TEST(BandOutput, TheClosingDocumentOfATwoSidedJobFeedsNoSheet) {
  struct Case {
    DWORD exOption;
    size_t sheets;
  } const cases[] = {{0, 1}, {0x1000 | 0x4000 | 0x200, 1}, {0x1000 | 0x2000 | 0x200, 1}, {0x1000 | 0x4000 | 0x8000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "extended options 0x" << std::hex << c.exOption);
    KeptChannel kept;
    tagPRTSTRUCT3 prt{};
    prt.resolutionX = prt.resolutionY = 360;
    prt.exOption = c.exOption;
    void* instance = nullptr;
    ASSERT_EQ(BandOpenDoc(&instance, &prt, &kept.option), 0);
    // Two blank pages, as the spooler side sends them.
    const LONG W = 8, H = 16;
    std::vector<BYTE> bits(size_t(W) * 4 * H, 0xFF);
    RECT rect{0, 0, W, H}, band{0, 0, W, H};
    BandBuffer buffer{DWORD(W * 4), bits.data()};
    BandDesc desc{0, DWORD(H), DWORD(H), 0};
    for (int page = 0; page < 2; ++page) {
      EXPECT_EQ(BandStartPage(instance, nullptr), 0);
      EXPECT_EQ(BandOutput(instance, &rect, &buffer, 0, &band, &desc), 0);
      EXPECT_EQ(BandEndPage(instance), 0);
    }
    EXPECT_EQ(BandEndDoc(instance), 0);
    kvdecode::Document doc;
    std::string error;
    ASSERT_TRUE(kvdecode::Decode(g_out.data(), g_out.size(), doc, error)) << error;
    EXPECT_TRUE(doc.complete);
    EXPECT_EQ(doc.pages.size(), 2 * c.sheets);
  }
}

TEST(BandOutput, RefusesAMissingChannelAndReportsWriteFailures) {
  void* instance = reinterpret_cast<void*>(1);
  tagOPTION none{};
  EXPECT_LT(BandOpenDoc(&instance, nullptr, &none), 0);
  EXPECT_EQ(instance, nullptr);
  KVOUTCHNL channel{};
  tagOPTION refusing{};
  refusing.value = reinterpret_cast<ULONG_PTR>(&Refuse);
  refusing.value2 = reinterpret_cast<ULONG_PTR>(&channel);
  EXPECT_LT(BandOpenDoc(&instance, nullptr, &refusing), 0);
  EXPECT_EQ(instance, nullptr);
}

// Prints pages through the entries: `paint` gives each pixel as 0xRRGGBB;
// a page goes out in bands of `bandRows`. With `failures` the calls that
// fail are counted there instead of failing the test.
struct Job {
  std::string halftoneModule;  // empty: the option record names none
  std::vector<std::string> resourceNames;
  LONG dpi = 720, ydpi = 720;
  LONG mediaCode = 0, htBits = 2;  // plain paper, two bits
  LONG printFormat = 3;            // colour (0: black ink alone)
  LONG width = 96, height = 64, bandRows = 24;
  int pages = 1;
  int cancelAt = -1;  // the page is cancelled after this band of the job (counted from 0)
  bool restAfterCancel = false;  // the cancelled page's other bands are still given, as the job control gives them
  int* failures = nullptr;

  std::vector<uint8_t> Run(const std::function<uint32_t(LONG, LONG)>& paint) const {
    g_out.clear();
    g_writes = 0;
    auto expectOk = [&](LONG rc) {
      if (failures) *failures += rc < 0;
      else EXPECT_EQ(rc, 0);
    };
    KVOUTCHNL channel{};
    channel.KVOUTWriteBYTE = Keep;
    std::vector<char> name(260, 0);
    std::copy(halftoneModule.begin(), halftoneModule.end(), name.begin());
    std::vector<char*> names;
    for (const auto& n : resourceNames) names.push_back(const_cast<char*>(n.c_str()));
    tagOPTION option{};
    option.halftoneModule = halftoneModule.empty() ? nullptr : name.data();
    option.resourceNames = names.data();
    option.resourceCount = LONG(names.size());
    option.value = reinterpret_cast<ULONG_PTR>(&Keep);
    option.value2 = reinterpret_cast<ULONG_PTR>(&channel);
    tagPRTSTRUCT3 prt{};
    prt.resolutionX = dpi;
    prt.resolutionY = ydpi;
    prt.mediaCode = mediaCode;
    prt.htBits = htBits;
    prt.printFormat = printFormat;
    void* instance = nullptr;
    EXPECT_EQ(BandOpenDoc(&instance, &prt, &option), 0);
    if (!instance) return {};
    int bandNo = 0;
    for (int page = 0; page < pages; ++page) {
      bool cancelled = false;
      for (LONG top = 0; top < height && (!cancelled || restAfterCancel); top += bandRows) {
        const LONG rows = std::min(bandRows, height - top);
        std::vector<BYTE> bits(size_t(width) * 4 * size_t(rows));
        for (LONG y = 0; y < rows; ++y)
          for (LONG x = 0; x < width; ++x) {
            uint32_t c = paint(x, top + y);
            BYTE* px = &bits[(size_t(y) * size_t(width) + size_t(x)) * 4];
            px[0] = BYTE(c), px[1] = BYTE(c >> 8), px[2] = BYTE(c >> 16), px[3] = 0;
          }
        RECT rect{0, top, width, top + rows}, band{0, top, width, top + rows};
        BandBuffer buffer{DWORD(width * 4), bits.data()};
        BandDesc desc{0, WORD(rows), DWORD(height), 0};
        expectOk(BandOutput(instance, &rect, &buffer, 0, &band, &desc));
        if (bandNo++ == cancelAt && !cancelled) {
          BandCancel cancel{1, 1};
          expectOk(TerminatePageEx(instance, &cancel));
          cancelled = true;
        }
      }
      if (!cancelled) expectOk(BandEndPage(instance));
    }
    expectOk(BandEndDoc(instance));
    return g_out;
  }
};

kvdecode::Document DecodeOk(const std::vector<uint8_t>& bytes) {
  kvdecode::Document doc;
  std::string error;
  EXPECT_TRUE(kvdecode::Decode(bytes.data(), bytes.size(), doc, error)) << error;
  return doc;
}

// Mean colour of a region of a decoded page.
void Mean(const kvdecode::Document& doc, LONG x0, LONG y0, LONG w, LONG h, double rgb[3]) {
  const auto& v = doc.pages.at(0).View();
  double sum[3] = {};
  for (LONG y = y0; y < y0 + h; ++y)
    for (LONG x = x0; x < x0 + w; ++x) {
      uint32_t c = kv::raster::GetPixel(v, int32_t(x), int32_t(y));
      for (int i = 0; i < 3; ++i) sum[i] += (c >> (16 - 8 * i)) & 0xFF;
    }
  for (int i = 0; i < 3; ++i) rgb[i] = sum[i] / double(w * h);
}

class InkPlanes : public ::testing::Test {
 protected:
  void SetUp() override {
    tone_ = kv::test::InstallModule("kvtone.so", "C:\\drivers\\");
    kv::test::InstallModule("kvctab.so", "C:\\drivers\\");
    job_.halftoneModule = tone_;
  }
  std::string tone_;
  Job job_;
};

TEST_F(InkPlanes, FlatWhiteGivesNoDotsAndFlatBlackDecodesNearBlack) {
  kvdecode::Document white = DecodeOk(job_.Run([](LONG, LONG) { return 0xFFFFFFu; }));
  ASSERT_EQ(white.forms, std::vector<uint16_t>{2});
  const auto& v = white.pages[0].View();
  ASSERT_EQ(v.width, job_.width);
  ASSERT_EQ(v.height, job_.height);
  for (int32_t y = 0; y < v.height; ++y)
    for (int32_t x = 0; x < v.width; ++x) ASSERT_EQ(kv::raster::GetPixel(v, x, y), 0xFFFFFFu) << x << "," << y;
  kvdecode::Document black = DecodeOk(job_.Run([](LONG, LONG) { return 0u; }));
  ASSERT_EQ(black.forms, std::vector<uint16_t>{2});
  double rgb[3];
  Mean(black, 0, 0, job_.width, job_.height, rgb);
  for (double c : rgb) EXPECT_LT(c, 16.0);
}

// The black ink set prints with black ink alone on every media and at
// either halftone depth: in the four-ink form with nothing in the colour
// planes, each colour as its grey conversion.
TEST_F(InkPlanes, TheBlackInkSetPrintsBlackInkAloneThroughTheGreyConversion) {
  job_.width = 256;
  job_.height = 128;
  job_.printFormat = 0;
  auto paint = [](LONG x, LONG y) { return uint32_t(x) << 16 | uint32_t(y * 2) << 8 | uint32_t(255 - x); };
  struct Media {
    LONG code, htBits;
  } media[] = {{0, 2}, {4, 2}, {4, 1}, {5, 1}};
  for (const Media& m : media) {
    SCOPED_TRACE(m.code * 10 + m.htBits);
    job_.mediaCode = m.code;
    job_.htBits = m.htBits;
    kvdecode::Document doc = DecodeOk(job_.Run(paint));
    ASSERT_EQ(doc.forms, std::vector<uint16_t>{2});
    const auto& v = doc.pages.at(0).View();
    int coloured = 0;
    for (int32_t y = 0; y < v.height; ++y)
      for (int32_t x = 0; x < v.width; ++x) {
        const uint32_t c = kv::raster::GetPixel(v, x, y);
        coloured += (c & 0xFF) != (c >> 8 & 0xFF) || (c & 0xFF) != (c >> 16 & 0xFF);
      }
    EXPECT_EQ(coloured, 0) << "pixels printed in colour";
    constexpr LONG kRegion = 32;
    for (LONG ry = 0; ry < job_.height; ry += kRegion)
      for (LONG rx = 0; rx < job_.width; rx += kRegion) {
        double rgb[3];
        Mean(doc, rx, ry, kRegion, kRegion, rgb);
        double grey = 0;
        for (LONG y = ry; y < ry + kRegion; ++y)
          for (LONG x = rx; x < rx + kRegion; ++x) {
            const uint32_t c = paint(x, y);
            grey += (38.0 * (c >> 16 & 0xFF) + 76.0 * (c >> 8 & 0xFF) + 14.0 * (c & 0xFF)) / 128;
          }
        grey /= double(kRegion * kRegion);
        EXPECT_NEAR(rgb[0], grey, 12) << "region " << rx << "," << ry;
      }
  }
}

TEST_F(InkPlanes, GradientDecodesToItsMeanColourPerRegion) {
  // Red rises to the right, green downwards, blue falls to the right.
  job_.width = 256;
  job_.height = 256;
  auto paint = [](LONG x, LONG y) { return uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t(255 - x); };
  kvdecode::Document doc = DecodeOk(job_.Run(paint));
  ASSERT_EQ(doc.forms, std::vector<uint16_t>{2});
  // The decoder's mix ignores the under-colour removal of the tables, which
  // leaves dark channels of saturated colours up to about 40 levels light.
  constexpr LONG kRegion = 32;
  for (LONG ry = 0; ry < 256; ry += kRegion)
    for (LONG rx = 0; rx < 256; rx += kRegion) {
      double got[3];
      Mean(doc, rx, ry, kRegion, kRegion, got);
      const double mid = kRegion / 2.0 - 0.5;
      const double want[3] = {rx + mid, ry + mid, 255 - rx - mid};
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 48.0) << "region " << rx << "," << ry << " channel " << i;
    }
}

// Every failure in the chain prints the page in the plain RGB form.
TEST_F(InkPlanes, ChainFailuresFallBackToThePlainForm) {
  kv::test::InstallModule("kvtone.so", "C:\\alone\\");
  struct Case {
    const char* what;
    std::string module;
    LONG ydpi;
  } cases[] = {
      {"no halftone module named", "", 720},
      {"the named module is missing", "C:\\drivers\\missing.so", 720},
      {"no colour tables beside the engine", "C:\\alone\\kvtone.so", 720},
      {"a module without the engine's entries", kv::test::InstallModule("kvband.so", "C:\\drivers\\"), 720},
      {"a resolution the halftone objects refuse", tone_, 500},
  };
  auto paint = [](LONG x, LONG y) { return uint32_t(x * 2) << 16 | uint32_t(y * 3) << 8 | 0x40u; };
  for (const Case& c : cases) {
    job_.halftoneModule = c.module;
    job_.ydpi = c.ydpi;
    kvdecode::Document doc = DecodeOk(job_.Run(paint));
    ASSERT_EQ(doc.forms, std::vector<uint16_t>{1}) << c.what;
    const auto& v = doc.pages[0].View();
    EXPECT_EQ(kv::raster::GetPixel(v, 5, 7), paint(5, 7)) << c.what;
    EXPECT_EQ(kv::raster::GetPixel(v, 40, 60), paint(40, 60)) << c.what;
  }
}

TEST_F(InkPlanes, ColourTablesNamedByTheOptionRecord) {
  // The engine alone in its folder; the option record names the tables.
  job_.halftoneModule = kv::test::InstallModule("kvtone.so", "C:\\alone\\");
  job_.resourceNames = {"C:\\data\\kvrsc0.bin", tone_.substr(0, tone_.rfind('\\') + 1) + "kvctab.so"};
  kvdecode::Document doc = DecodeOk(job_.Run([](LONG, LONG) { return 0u; }));
  EXPECT_EQ(doc.forms, std::vector<uint16_t>{2});
}

TEST_F(InkPlanes, TheDecoderRefusesMalformedInkBands) {
  const std::vector<uint8_t> good = job_.Run([](LONG x, LONG) { return x < 40 ? 0x808080u : 0x2040C0u; });
  DecodeOk(good);
  // Offsets: job header 12, page header 12 (form at 22), band header 8, then
  // the first ink row's length.
  ASSERT_GT(good.size(), 40u);
  ASSERT_EQ(good[22], 2);
  const size_t firstRow = 32;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"unknown page form", [](auto& b) { b[22] = 9; }},
      {"row longer than the stream", [&](auto& b) { b[firstRow] = 0xFF, b[firstRow + 1] = 0xFF; }},
      {"stream cut inside the ink planes", [&](auto& b) { b.resize(firstRow + 6); }},
      {"row that unpacks too long", [&](auto& b) {
         // 2 bytes: a run of 128 bytes for a row of 24.
         std::vector<uint8_t> bad = {2, 0, 0, 0, 0x81, 0};
         uint32_t len = uint32_t(b[firstRow]) | uint32_t(b[firstRow + 1]) << 8;
         b.erase(b.begin() + long(firstRow), b.begin() + long(firstRow + 4 + len));
         b.insert(b.begin() + long(firstRow), bad.begin(), bad.end());
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    kvdecode::Document doc;
    std::string error;
    EXPECT_FALSE(kvdecode::Decode(bytes.data(), bytes.size(), doc, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

// The ink forms that the job's media and halftone depth select.
struct FormCase {
  const char* what;
  LONG mediaCode, htBits;
  uint16_t form;
};
constexpr FormCase kForms[] = {
    {"plain paper, two bits", 0, 2, kvdecode::kFormFourInk},
    {"plain paper, one bit (four inks have no one-bit mode)", 0, 1, kvdecode::kFormFourInk},
    {"photo paper, two bits (photo mode)", 4, 2, kvdecode::kFormPhoto},
    {"photo paper, one bit", 4, 1, kvdecode::kFormOneBit},
    {"glossy paper, two bits", 5, 2, kvdecode::kFormPhoto},
};

// Decodes the ink rows of page 0 into a profile of the whole page.
kvdecode::InkProfile Profile(const std::vector<uint8_t>& bytes, const Job& job, std::vector<int>* rowsSeen = nullptr,
                             uint16_t* form = nullptr) {
  kvdecode::InkProfile profile(0, 0, 0, uint32_t(job.width), uint32_t(job.height));
  kvdecode::DecodeOptions options;
  options.pictures = false;
  options.inkRows = [&](const kvdecode::InkRow& row) {
    profile.Add(row);
    if (rowsSeen && row.row < rowsSeen->size()) ++(*rowsSeen)[row.row];
  };
  kvdecode::Document doc;
  std::string error;
  EXPECT_TRUE(kvdecode::Decode(bytes.data(), bytes.size(), doc, error, options)) << error;
  if (form) *form = doc.forms.empty() ? 0 : doc.forms[0];
  return profile;
}

TEST_F(InkPlanes, TheMediaAndTheHalftoneDepthChooseTheForm) {
  job_.height = 64;
  job_.bandRows = 23;  // odd bands: the photo mode pairs rows across them
  for (const FormCase& c : kForms) {
    job_.mediaCode = c.mediaCode;
    job_.htBits = c.htBits;
    std::vector<int> seen(size_t(job_.height), 0);
    uint16_t form = 0;
    kvdecode::InkProfile white = Profile(job_.Run([](LONG, LONG) { return 0xFFFFFFu; }), job_, &seen, &form);
    EXPECT_EQ(form, c.form) << c.what;
    EXPECT_EQ(white.planes(), kvdecode::PlanesOf(c.form)) << c.what;
    for (int p = 0; p < white.planes(); ++p) EXPECT_EQ(white.Coverage(p), 0.0) << c.what << ", plane " << p;
    EXPECT_EQ(seen, std::vector<int>(size_t(job_.height), 1)) << c.what << ": every row once";
    kvdecode::Document black = DecodeOk(job_.Run([](LONG, LONG) { return 0u; }));
    double rgb[3];
    Mean(black, 0, 0, job_.width, job_.height, rgb);
    for (double v : rgb) EXPECT_LT(v, 24.0) << c.what;
  }
}

// A light cyan prints with the light ink alone on photo media, with cyan on
// plain paper.
TEST_F(InkPlanes, LightColoursPrintWithTheLightInks) {
  for (const FormCase& c : kForms) {
    job_.mediaCode = c.mediaCode;
    job_.htBits = c.htBits;
    kvdecode::InkProfile p = Profile(job_.Run([](LONG, LONG) { return 0xCFFFFFu; }), job_);
    const bool six = p.planes() == 6;
    for (int k = 0; k < p.planes(); ++k) {
      const bool inked = six ? k == kvdecode::kLightCyan : k == kvdecode::kCyan;
      if (inked) EXPECT_GT(p.Coverage(k), 0.1) << c.what << ", plane " << k;
      else EXPECT_EQ(p.Coverage(k), 0.0) << c.what << ", plane " << k;
    }
  }
}

// The banding measure: the strongest periodic swing of the row means and of
// the column means of each ink plane, over a flat patch and over gradients
// across and down the page, at every resolution of the sample model in each
// of its halftone forms. Only swings of a period of 1/45 inch (0.56 mm) or
// more count: finer ones are the dot texture of every error diffusion. A
// plain error diffusion of the same inks keeps the swing below 1 % of the
// mean for the cyan and magenta inks and below 2 % for the others and for
// planes that cover less than a tenth of the patch, whose few dots make the
// means noisy.
TEST_F(InkPlanes, NoStripesAtAnyResolutionInAnyForm) {
  job_.width = job_.height = 384;
  job_.bandRows = 64;
  const uint32_t colour[3] = {60, 90, 140};  // a blue-grey sky: every ink takes part
  // Shade t (0 to 1) of the colour, from a light tint to the colour itself.
  auto shade = [&](double t) {
    uint32_t c = 0;
    for (int i = 0; i < 3; ++i) c = c << 8 | uint32_t(255 - (255 - colour[i]) * (0.3 + 0.7 * t) + 0.5);
    return c;
  };
  struct Patch {
    const char* what;
    std::function<uint32_t(LONG, LONG)> paint;
    bool rows, columns;  // which means stay flat on the patch
  } patches[] = {
      {"flat", [&](LONG, LONG) { return shade(1); }, true, true},
      {"gradient across", [&](LONG x, LONG) { return shade(x / 383.0); }, true, false},
      {"gradient down", [&](LONG, LONG y) { return shade(y / 383.0); }, false, true},
  };
  const FormCase* forms[] = {&kForms[0], &kForms[2], &kForms[3]};
  for (const kv::ctab::Resolution& r : kv::ctab::kResolutions)
    for (const FormCase* c : forms) {
      job_.dpi = r.x;
      job_.ydpi = r.y;
      job_.mediaCode = c->mediaCode;
      job_.htBits = c->htBits;
      for (const Patch& patch : patches) {
        uint16_t form = 0;
        kvdecode::InkProfile p = Profile(job_.Run(patch.paint), job_, nullptr, &form);
        ASSERT_EQ(form, c->form);
        for (int k = 0; k < p.planes(); ++k) {
          const bool cyanOrMagenta = k == kvdecode::kCyan || k == kvdecode::kMagenta || k >= kvdecode::kLightCyan;
          const double limit = cyanOrMagenta && p.Coverage(k) >= 0.1 ? 0.01 : 0.02;
          int rowPeriod = 0, columnPeriod = 0;
          const double rows = patch.rows ? p.RowSwing(k, r.y / 45, &rowPeriod) : 0;
          const double columns = patch.columns ? p.ColumnSwing(k, r.x / 45, &columnPeriod) : 0;
          const std::string where = std::to_string(r.x) + "x" + std::to_string(r.y) + ", " + c->what + ", " +
                                    patch.what + ": plane " + std::to_string(k) + " (coverage " +
                                    std::to_string(p.Coverage(k)) + ")";
          EXPECT_LT(rows, limit) << where << ": rows swing with period " << rowPeriod;
          EXPECT_LT(columns, limit) << where << ": columns swing with period " << columnPeriod;
        }
      }
    }
}

}  // namespace

// The worker threads: every job of a run runs exactly once, and the run is
// over when Run returns, whatever the number of threads and jobs.
TEST(Workers, EveryJobRunsOnceBeforeRunReturns) {
  for (int threads : {0, 1, 3}) {
    kvband::Workers w;
    w.Start(threads);
    for (int n : {0, 1, 2, 4, 17, 200}) {
      std::vector<int> runs(size_t(n), 0);
      w.Run(n, [&](int i) { ++runs[size_t(i)]; });
      EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), n) << threads << " threads, " << n << " jobs";
    }
  }
}

// Begin hands the jobs to the threads alone and returns; after Wait each has
// run once, and a Begin waits for the run before it.
TEST(Workers, BeginRunsEveryJobOnceBeforeWaitReturns) {
  for (int threads : {0, 1, 4}) {
    kvband::Workers w;
    w.Start(threads);
    std::vector<int> runs(64, 0);
    for (int n : {0, 1, 4, 9, 64}) {
      w.Begin(n, [&runs](int i) { ++runs[size_t(i)]; });
      w.Begin(n, [&runs](int i) { ++runs[size_t(i)]; });
      w.Wait();
      EXPECT_EQ(std::count(runs.begin(), runs.begin() + n, 2), n) << threads << " threads, " << n << " jobs";
      std::fill(runs.begin(), runs.end(), 0);
    }
  }
}

// The ink lanes: every lane runs every step given once and in order, at
// its own pace: a lane held back holds up no other, and Done and Wait tell
// when every lane has run the steps before a number. Stop waits for the
// steps given.
TEST(InkLanes, EveryLaneRunsEveryStepOnceInOrderAtItsOwnPace) {
  for (int lanes : {1, 2, 4}) {
    SCOPED_TRACE(std::to_string(lanes) + " lanes");
    std::mutex lock;
    std::condition_variable changed;
    bool held = true;  // lane 0 waits while held
    std::vector<std::vector<uint64_t>> ran(static_cast<size_t>(lanes));
    kvband::InkLanes l;
    ASSERT_TRUE(l.Start(lanes, [&](int lane, uint64_t step) {
      std::unique_lock<std::mutex> hold(lock);
      if (lane == 0) changed.wait(hold, [&] { return !held; });
      ran[size_t(lane)].push_back(step);
      changed.notify_all();
    }));
    for (uint64_t s = 0; s < 3; ++s) EXPECT_EQ(l.Give(), s);
    {
      // The other lanes run all three while lane 0 is held at the first.
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] {
        return std::all_of(ran.begin() + 1, ran.end(), [](const std::vector<uint64_t>& r) { return r.size() == 3; });
      });
      EXPECT_TRUE(ran[0].empty());
    }
    EXPECT_FALSE(l.Done(1));
    EXPECT_TRUE(l.Done(0));
    {
      std::lock_guard<std::mutex> hold(lock);
      held = false;
    }
    changed.notify_all();
    l.Wait(3);
    EXPECT_TRUE(l.Done(3));
    for (uint64_t s = 3; s < 40; ++s) EXPECT_EQ(l.Give(), s);
    EXPECT_EQ(l.given(), 40u);
    l.Stop();
    std::vector<uint64_t> all(40);
    for (uint64_t s = 0; s < 40; ++s) all[size_t(s)] = s;
    for (int lane = 0; lane < lanes; ++lane) EXPECT_EQ(ran[size_t(lane)], all) << "lane " << lane;
  }
}

// Runs `job` with the process on one processor and again on all that it
// may use.
template <typename F>
void OnOneAndOnAll(F run) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  run(false);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  run(true);
}

// Every ink form spreads its work over the threads the process may use (the
// band thread, and in the four-ink form the rows and the inks); the
// printer's bytes are the same as on one processor, over three pages of
// which the second is cancelled in the middle, and the six-ink kernels leave
// the caller's random generator where they leave it on one processor.
TEST_F(InkPlanes, InkBytesDoNotDependOnTheProcessors) {
  job_.width = 701;  // an odd last pixel
  job_.height = 150;
  job_.bandRows = 69;  // more than one block of rows in a band, odd bands and a short last band
  job_.pages = 3;
  job_.cancelAt = 4;  // the second band of the second page
  auto paint = [](LONG x, LONG y) {
    uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    h ^= h >> 13;
    if (y % 37 == 5 || y / 2 == 40) return 0xFFFFFFu;  // white rows and a white pair between
    return (h & 0x3F3F3F) + uint32_t(x % 192) * 0x010101u;
  };
  for (const FormCase& c : kForms) {
    job_.mediaCode = c.mediaCode;
    job_.htBits = c.htBits;
    std::vector<uint8_t> bytes[2];
    uint32_t randAfter[2] = {};
    OnOneAndOnAll([&](bool shared) {
      kv::SetThreadRandState(777);
      bytes[shared] = job_.Run(paint);
      randAfter[shared] = kv::ThreadRandState();
    });
    ASSERT_FALSE(bytes[0].empty()) << c.what;
    EXPECT_EQ(DecodeOk(bytes[0]).pages.size(), 2u) << c.what;
    EXPECT_TRUE(bytes[0] == bytes[1]) << c.what;
    EXPECT_EQ(randAfter[0], randAfter[1]) << c.what;
  }
}

// The job control still hands on the bands of a cancelled page after the
// cancel: they print nowhere, and the next page prints as it would have.
TEST_F(InkPlanes, TheRestOfACancelledPageIsDropped) {
  job_.width = 120;
  job_.height = 150;
  job_.bandRows = 40;
  job_.pages = 3;
  job_.cancelAt = 5;  // the second band of the second page
  auto paint = [](LONG x, LONG y) { return (x / 7 + y / 5) % 3 ? 0x204080u : 0xF0E0D0u; };
  for (const FormCase& c : kForms) {
    job_.mediaCode = c.mediaCode;
    job_.htBits = c.htBits;
    // The photo kernels draw on the thread's random generator: both runs
    // start it alike.
    job_.restAfterCancel = false;
    kv::SetThreadRandState(91);
    const std::vector<uint8_t> stopped = job_.Run(paint);
    job_.restAfterCancel = true;
    kv::SetThreadRandState(91);
    const std::vector<uint8_t> handedOn = job_.Run(paint);
    EXPECT_TRUE(handedOn == stopped) << c.what;
    kvdecode::Document doc = DecodeOk(handedOn);
    EXPECT_EQ(doc.pages.size(), 2u) << c.what;
    EXPECT_TRUE(doc.cancelled) << c.what;
  }
}

// The four-ink and one-bit forms hand each run of rows that take ink to a
// halftone object in one call; the dots are those of a call per row.
TEST_F(InkPlanes, RunsOfRowsScreenAsRowByRow) {
  job_.width = 333;
  job_.height = 140;
  job_.bandRows = 64;
  auto paint = [](LONG x, LONG y) {
    if (y % 23 == 0 || y == 64 || y == 65 || y == 139) return 0xFFFFFFu;  // runs cut by white rows
    return uint32_t(x * 5 + y * 3) % 251 * 0x010101u ^ uint32_t(y) * 0x030201u;
  };
  const FormCase forms[] = {kForms[0], kForms[3]};  // plain paper (four inks), photo paper at one bit
  for (const FormCase& c : forms) {
    job_.mediaCode = c.mediaCode;
    job_.htBits = c.htBits;
    std::vector<uint8_t> bytes[2];
    for (int rowByRow : {0, 1}) {
      kvband::InkChain::ScreenRowByRow(rowByRow != 0);
      bytes[rowByRow] = job_.Run(paint);
    }
    kvband::InkChain::ScreenRowByRow(false);
    ASSERT_EQ(DecodeOk(bytes[0]).pages.size(), 1u) << c.what;
    EXPECT_TRUE(bytes[0] == bytes[1]) << c.what;
  }
}

// A channel that fails in the middle of a page: on the band thread the
// failure of a band's write comes back from a later call, but some call
// fails, and the channel was given the same bytes up to the failure as on
// one processor.
TEST_F(InkPlanes, AChannelThatFailsMidPageFailsACall) {
  job_.width = 300;
  job_.height = 200;
  job_.bandRows = 64;
  const std::vector<uint8_t> whole = job_.Run([](LONG x, LONG y) { return uint32_t(x * 3 + y) * 0x010203u; });
  for (size_t from : {1u, 2u, 3u, 4u}) {
    g_refuseFrom = from;
    std::vector<uint8_t> kept[2];
    int failures[2] = {};
    OnOneAndOnAll([&](bool shared) {
      job_.failures = &failures[shared];
      kept[shared] = job_.Run([](LONG x, LONG y) { return uint32_t(x * 3 + y) * 0x010203u; });
    });
    job_.failures = nullptr;
    g_refuseFrom = SIZE_MAX;
    for (int shared : {0, 1}) {
      EXPECT_GT(failures[shared], 0) << "refused from write " << from << (shared ? ", all processors" : ", one");
      ASSERT_LE(kept[shared].size(), whole.size());
      EXPECT_TRUE(std::equal(kept[shared].begin(), kept[shared].end(), whole.begin())) << "refused from write " << from;
    }
  }
}

// The band thread runs the jobs in the order given and hands them back in
// that order, with at most its depth in flight; a job's random draws carry
// on the caller's generator.
TEST(BandQueue, RunsJobsInOrderAndCarriesTheRandomGenerator) {
  for (int depth : {1, 2, 3}) {
    kvband::BandQueue q;
    std::vector<int32_t> ran;
    ASSERT_TRUE(q.Start([&](kvband::BandJob& job) {
      ran.push_back(job.first);
      job.rowsEnd = kv::ThreadRand();
      job.ok = job.first != 13;
    }, depth));
    kv::SetThreadRandState(99);
    std::vector<int32_t> draws, back;
    for (int i = 0; i < 6; ++i) draws.push_back(kv::ThreadRand());
    const uint32_t after = kv::ThreadRandState();
    kv::SetThreadRandState(99);
    std::vector<int32_t> got;
    int failed = 0;
    auto take = [&](kvband::BandJob& job) {
      back.push_back(job.first);
      got.push_back(job.rowsEnd);
      return job.ok;
    };
    for (int i = 0; i < 6; ++i) {
      bool ok = true;
      kvband::BandJob& job = q.Next(take, &ok);
      failed += !ok;
      job.first = 10 + i;
      q.Submit();
      failed += !q.Collect(take, false);
      EXPECT_LE(size_t(i) + 1 - back.size(), size_t(depth)) << "jobs in flight";
    }
    failed += !q.Collect(take, true);
    EXPECT_TRUE(q.idle());
    EXPECT_EQ(failed, 1) << "the job that failed, once";
    EXPECT_EQ(ran, (std::vector<int32_t>{10, 11, 12, 13, 14, 15})) << depth;
    EXPECT_EQ(back, ran) << depth;
    EXPECT_EQ(got, draws) << depth;
    EXPECT_EQ(kv::ThreadRandState(), after) << depth;
  }
}
