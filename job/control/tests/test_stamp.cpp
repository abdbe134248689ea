// The stamp overlay: bitmap stamps read from BMP files of every accepted form,
// refused when a header field does not fit the file, placed by position code.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "common/splfiles/splfiles.h"
#include "job/control/kvjob.h"
#include "job/control/tests/jobtest.h"
#include "platform/process/kvprocess.h"
#include "platform/process/kvprocess_control.h"
#include "platform/testing/kvtest_modules.h"

using namespace jobtest;

namespace {

void Put16(std::vector<uint8_t>& b, size_t o, uint16_t v) {
  b[o] = v & 0xFF;
  b[o + 1] = v >> 8;
}
void Put32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[o + i] = (v >> (8 * i)) & 0xFF;
}

// A BMP file: core (12-byte) or info (40-byte) header, palette or masks, bits.
std::vector<uint8_t> Bmp(bool core, int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0) {
  uint32_t headerSize = core ? 12 : 40;
  uint32_t table = 0;
  if (bits <= 8) table = (core ? 3 : 4) << bits;
  else if (compression == 3) table = 12;
  uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  uint32_t stride = ((bits * static_cast<uint32_t>(width) + 7) / 8 + 3) / 4 * 4;
  std::vector<uint8_t> b(14 + headerSize + table + stride * rows, 0x55);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, 14 + headerSize + table);
  Put32(b, 14, headerSize);
  if (core) {
    Put16(b, 18, static_cast<uint16_t>(width));
    Put16(b, 20, static_cast<uint16_t>(height));
    Put16(b, 22, 1);
    Put16(b, 24, bits);
  } else {
    Put32(b, 18, static_cast<uint32_t>(width));
    Put32(b, 22, static_cast<uint32_t>(height));
    Put16(b, 26, 1);
    Put16(b, 28, bits);
    Put32(b, 30, compression);
    Put32(b, 46, 0);
    if (compression == 3) {
      Put32(b, 54, bits == 16 ? 0xF800 : 0xFF0000);
      Put32(b, 58, bits == 16 ? 0x07E0 : 0x00FF00);
      Put32(b, 62, bits == 16 ? 0x001F : 0x0000FF);
    }
  }
  return b;
}

std::string WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(f);
  return path;
}

struct Stamp {
  std::string path;
  int16_t position = 0, size = 50, density = 100;
  int16_t offsetX = 0, offsetY = 0;
  uint16_t flags = 0;
};

// A page whose header carries the stamp.
std::string StampedPage(const std::string& name, const Stamp& s) {
  std::string path = WritePage(name, PageBuilder().Finish(), 1);
  SplStampBlock block{};
  block.kind = 0;
  block.flags = s.flags;
  std::strncpy(block.path, s.path.c_str(), sizeof(block.path) - 1);
  block.density = s.density;
  block.position = s.position;
  block.size = s.size;
  block.offsetX = s.offsetX;
  block.offsetY = s.offsetY;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  SetFilePointer(f, offsetof(SplPageHeader, stamp), nullptr, FILE_BEGIN);
  DWORD n = 0;
  WriteFile(f, &block, sizeof(block), &n, nullptr);
  CloseHandle(f);
  return path;
}

class StampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPrinter();
    ResetRecorder();
  }
  void TearDown() override {
    if (context_) JCAbortDoc(context_);
  }
  JobContext* Start(uint16_t layoutFlags = 0) { return Start(HeaderSetup{.layoutFlags = layoutFlags}, false, nullptr); }
  // A document of the header that `edit` finishes; a banded one gets an
  // ink-jet devmode.
  JobContext* Start(HeaderSetup s, bool banded, const std::function<void(tagKVPAGEDEVMODE&)>& edit) {
    header_ = MakeHeader(s);
    if (edit) edit(DocHeader(header_).Devmode());
    context_ = JCStartDoc(header_.data(), banded ? devmode_ : nullptr, nullptr, nullptr, 0);
    if (context_) InstallRecorder(context_);
    return context_;
  }
  void End() {
    JCEndDoc(context_);
    context_ = nullptr;
  }
  std::vector<uint8_t> header_;
  BYTE devmode_[578] = {};
  JobContext* context_ = nullptr;
};

std::string Dest(const std::string& call) {
  // "ImageA l,t,r,b src ..." -> "l,t,r,b"
  size_t a = call.find(' ') + 1;
  return call.substr(a, call.find(' ', a) - a);
}

// Printable area 1000 x 1400; a 100 x 50 bitmap at 50 % of its fit is 500 x 250.
TEST_F(StampTest, PositionCodes) {
  const char* want[] = {"250,575,750,825",  "0,0,500,250",      "500,0,1000,250",  "0,1150,500,1400",
                        "500,1150,1000,1400", "250,0,750,250",  "0,575,500,825",   "500,575,1000,825",
                        "250,1150,750,1400", "0,0,500,250"};
  std::string bmp = WriteFileBytes("C:\\stamp.bmp", Bmp(false, 100, 50, 24));
  for (int16_t code = 0; code <= 9; ++code) {
    ResetRecorder();
    JobContext* c = Start();
    ASSERT_NE(c, nullptr);
    Stamp s;
    s.path = bmp;
    s.position = code;
    EXPECT_TRUE(JCSendPage(c, StampedPage("p.dsp", s).c_str(), 0, 1));
    auto images = Calls("ImageA");
    ASSERT_EQ(images.size(), 1u) << code;
    EXPECT_EQ(Dest(images[0]), want[code]) << code;
    EXPECT_EQ(c->errorBits & JCE_DATA, 0u);
    End();
  }
}

TEST_F(StampTest, EveryAcceptedForm) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* dest;
  };
  // 500 x 700 fits at 200 %; at a size of 50 % it is drawn at its own size.
  const Case cases[] = {
      {"core 8 bits", Bmp(true, 500, 700, 8), "250,350,750,1050"},
      {"core 1 bit", Bmp(true, 500, 700, 1), "250,350,750,1050"},
      {"info 4 bits", Bmp(false, 500, 700, 4), "250,350,750,1050"},
      {"info 24 bits bottom-up", Bmp(false, 500, 700, 24), "250,350,750,1050"},
      {"info 24 bits top-down", Bmp(false, 500, -700, 24), "250,350,750,1050"},
      {"16 bits with bit fields", Bmp(false, 500, 700, 16, 3), "250,350,750,1050"},
      {"16 bits 5-5-5", Bmp(false, 500, 700, 16), "250,350,750,1050"},
      {"32 bits with bit fields", Bmp(false, 500, 700, 32, 3), "250,350,750,1050"},
  };
  for (const Case& k : cases) {
    ResetRecorder();
    JobContext* c = Start();
    ASSERT_NE(c, nullptr);
    Stamp s;
    s.path = WriteFileBytes("C:\\form.bmp", k.file);
    EXPECT_TRUE(JCSendPage(c, StampedPage("p.dsp", s).c_str(), 0, 1)) << k.name;
    auto images = Calls("ImageA");
    ASSERT_EQ(images.size(), 1u) << k.name;
    EXPECT_EQ(Dest(images[0]), k.dest) << k.name;
    End();
  }
}

TEST_F(StampTest, MalformedBitmapsAreRefusedAndThePagePrints) {
  auto bmp = [] { return Bmp(false, 100, 50, 24); };
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  std::vector<Case> cases;
  {
    auto b = bmp();
    Put32(b, 10, static_cast<uint32_t>(b.size()) + 10);
    cases.push_back({"bits offset past the end", b});
  }
  {
    auto b = bmp();
    b.resize(b.size() - 1);
    cases.push_back({"rows x stride past the end", b});
  }
  {
    auto b = bmp();
    Put32(b, 18, 0);
    cases.push_back({"zero width", b});
  }
  {
    auto b = bmp();
    Put32(b, 22, 0x80000000u);
    cases.push_back({"top-down height that cannot be negated", b});
  }
  {
    auto b = bmp();
    Put32(b, 14, 0x10000);
    cases.push_back({"header larger than the file", b});
  }
  {
    auto b = Bmp(false, 10, 10, 16, 3);
    Put32(b, 58, 0);
    cases.push_back({"zero colour mask", b});
  }
  {
    auto b = bmp();
    Put16(b, 28, 7);
    cases.push_back({"unknown bit count", b});
  }
  {
    auto b = bmp();
    b.resize(20);
    cases.push_back({"truncated header", b});
  }
  cases.push_back({"huge width", Bmp(false, 100, 50, 24)});
  Put32(cases.back().file, 18, 0x40000000);
  for (const Case& k : cases) {
    ResetRecorder();
    JobContext* c = Start();
    ASSERT_NE(c, nullptr);
    Stamp s;
    s.path = WriteFileBytes("C:\\bad.bmp", k.file);
    EXPECT_TRUE(JCSendPage(c, StampedPage("p.dsp", s).c_str(), 0, 1)) << k.name;
    EXPECT_TRUE(Calls("ImageA").empty()) << k.name;
    EXPECT_EQ(Calls("EndPage").size(), 1u) << k.name;
    EXPECT_NE(c->errorBits & JCE_STAMP, 0u) << k.name;
    EXPECT_EQ(c->errorBits & JCE_DATA, 0u) << k.name << ": the page's own records are sound";
    End();
  }
}

TEST_F(StampTest, MissingFileZeroSizeAndOffsets) {
  std::string bmp = WriteFileBytes("C:\\stamp.bmp", Bmp(false, 100, 50, 24));
  struct Case {
    const char* name;
    Stamp stamp;
    size_t images;
    const char* dest;
  };
  Stamp missing;
  missing.path = "C:\\absent.bmp";
  Stamp zero;
  zero.path = bmp;
  zero.size = 0;
  Stamp shifted;
  shifted.path = bmp;
  shifted.position = 1;
  shifted.offsetX = 1000;  // 10 % of the width (ink-jet family: in 1/10000)
  shifted.offsetY = 500;
  const Case cases[] = {{"missing file", missing, 0, ""},
                        {"size 0", zero, 0, ""},
                        {"offsets", shifted, 1, "100,70,600,320"}};
  for (const Case& k : cases) {
    ResetRecorder();
    JobContext* c = Start();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(JCSendPage(c, StampedPage("p.dsp", k.stamp).c_str(), 0, 1)) << k.name;
    auto images = Calls("ImageA");
    ASSERT_EQ(images.size(), k.images) << k.name;
    if (k.images) {
      EXPECT_EQ(Dest(images[0]), k.dest) << k.name;
    }
    End();
  }
}

TEST_F(StampTest, FirstPageOnly) {
  std::string bmp = WriteFileBytes("C:\\stamp.bmp", Bmp(false, 100, 50, 24));
  for (uint16_t layout : {0, 0x200}) {
    ResetRecorder();
    JobContext* c = Start(layout);
    ASSERT_NE(c, nullptr);
    Stamp s;
    s.path = bmp;
    std::string page = StampedPage("p.dsp", s);
    EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
    EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
    EXPECT_EQ(Calls("ImageA").size(), layout ? 1u : 2u) << layout;
    End();
  }
}

}  // namespace

namespace {

TEST_F(StampTest, BitmapsFromTheStampResourceModule) {
  WritePrivateProfileStringA("User Mode Printer Driver Information", "StampResourceModule", "kvstampres.so",
                             "C:\\DRV\\kvjob.dat");
  kv::test::InstallModule("kvstampres.so", "C:\\DRV");
  struct Case {
    WORD id;
    size_t images;
  };
  for (const Case& k : {Case{1, 1}, Case{2, 1}, Case{9, 0}}) {
    ResetRecorder();
    JobContext* c = Start();
    ASSERT_NE(c, nullptr);
    Stamp s;
    s.flags = 0x8;
    s.path = std::string(1, static_cast<char>(k.id));
    EXPECT_TRUE(JCSendPage(c, StampedPage("p.dsp", s).c_str(), 0, 1));
    auto images = Calls("ImageA");
    ASSERT_EQ(images.size(), k.images) << k.id;
    if (k.images) {
      // 4 x 2 and 8 x 4 both fit at a width of 1000; half of it, centred.
      EXPECT_EQ(Dest(images[0]), "250,575,750,825") << k.id;
    } else {
      EXPECT_NE(c->errorBits & JCE_STAMP, 0u);
    }
    End();
  }
}

}  // namespace

namespace {

// A double-byte font (set 128, 100 high: single 10, double 20 wide) from the
// tests' resource module; the text is as high as 10 % of the longer side.
TEST_F(StampTest, DoubleByteTextStamp) {
  kv::test::InstallModule("kvjobtestres.so", "C:\\DRV");
  struct Case {
    int16_t position;
    const char* box;
  };
  for (const Case& k : {Case{1, "0,0,56,140"}, Case{0, "472,630,528,770"}, Case{4, "944,1260,1000,1400"}}) {
    ResetRecorder();
    JobContext* c = Start();
    ASSERT_NE(c, nullptr);
    HMODULE saved = c->resourceModule;
    c->resourceModule = LoadLibraryA("C:\\DRV\\kvjobtestres.so");
    ASSERT_NE(c->resourceModule, nullptr);
    std::string path = WritePage("t.dsp", PageBuilder().Finish(), 1);
    SplStampBlock block{};
    block.kind = 1;
    std::strcpy(block.path, "A\x82\xa0" "B");  // one, two, one byte: 14 + 28 + 14
    block.fontId = 1;
    block.color = 0x0000FF;
    block.density = 50;
    block.position = k.position;
    block.size = 10;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    SetFilePointer(f, offsetof(SplPageHeader, stamp), nullptr, FILE_BEGIN);
    DWORD n = 0;
    WriteFile(f, &block, sizeof(block), &n, nullptr);
    CloseHandle(f);
    EXPECT_TRUE(JCSendPage(c, path.c_str(), 0, 1));
    auto texts = Calls("Text");
    ASSERT_EQ(texts.size(), 1u) << k.position;
    EXPECT_EQ(texts[0].substr(7, std::string(k.box).size()), k.box) << texts[0];
    EXPECT_EQ(Joined(Calls("SetTextColor")), "SetTextColor ff8080|SetTextColor 000000");
    FreeLibrary(c->resourceModule);
    c->resourceModule = saved;
    End();
  }
}

}  // namespace

namespace {

TEST_F(StampTest, MonochromeOutputDrawsGrey) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* fmt;
  };
  const Case cases[] = {
      {"24 bits", Bmp(false, 10, 5, 24), "fmt 3"},
      {"32 bits with bit fields", Bmp(false, 10, 5, 32, 3), "fmt 3"},
      {"16 bits 5-5-5", Bmp(false, 10, 5, 16), "fmt 3"},
  };
  for (const Case& k : cases) {
    ResetRecorder();
    JobContext* c = Start();
    ASSERT_NE(c, nullptr);
    c->renderFlags |= JCR_MONO_OUTPUT;
    Stamp s;
    s.path = WriteFileBytes("C:\\mono.bmp", k.file);
    EXPECT_TRUE(JCSendPage(c, StampedPage("p.dsp", s).c_str(), 0, 1));
    auto images = Calls("ImageA");
    ASSERT_EQ(images.size(), 1u) << k.name;
    EXPECT_NE(images[0].find(k.fmt), std::string::npos) << images[0];
    End();
  }
}

}  // namespace

namespace {

// A poster page centred on its tiles starts below the top of the first row;
// a tile of the next row shows the page from its top edge on, and every
// band of it gets its part of the stamp.
TEST_F(StampTest, PosterTilesBelowTheFirstRowAreStampedFromTheirTop) {
  std::string bmp = WriteFileBytes("C:\\stamp.bmp", Bmp(false, 100, 50, 24));
  struct Case {
    DWORD tiles;
    size_t stamped;  // of four bands of 50 rows
  } cases[] = {{0x1, 2}, {0x4, 4}};
  for (const Case& k : cases) {
    ResetRecorder();
    Rec().bands = 4;
    Rec().bandHeight = 50;
    HeaderSetup h;
    h.width = 2000;  // two sheets across, less than two down: 100 rows of centring
    h.height = 2600;
    JobContext* c = Start(h, true, [](tagKVPAGEDEVMODE& dm) {
      dm.exFlags |= 1;
      dm.posterMode = static_cast<uint16_t>(-1);
    });
    ASSERT_NE(c, nullptr);
    Stamp s;
    s.path = bmp;
    EXPECT_TRUE(JCSendPage(c, StampedPage("p.dsp", s).c_str(), 0, k.tiles));
    EXPECT_EQ(Calls("ImageA").size(), k.stamped) << k.tiles;
    End();
  }
}

// After the content, the page hook comes first; the stamp is drawn under the
// sheet's clip, then the sheet beyond the page is whited out under the
// sheet's clip, and the decoration comes last under its own.
TEST_F(StampTest, TheStampFollowsThePageHookUnderTheSheetsClip) {
  std::string bmp = WriteFileBytes("C:\\stamp.bmp", Bmp(false, 100, 50, 24));
  HeaderSetup h;
  h.layoutFlags = 0x9 | 0x80;  // two pages a sheet, fitted, framed
  h.sheetHeight = 2000;        // on a turned 2000 x 1000 sheet
  h.width = 900;
  h.height = 800;
  JobContext* c = Start(h, false, [](tagKVPAGEDEVMODE& dm) {
    dm.layoutKind = 1;
    dm.overlayForm = 1;  // the page hook
  });
  ASSERT_NE(c, nullptr);
  Stamp s;
  s.path = bmp;
  EXPECT_TRUE(JCSendPage(c, StampedPage("p.dsp", s).c_str(), 0, 1));
  EXPECT_TRUE(JCSendPage(c, StampedPage("p.dsp", s).c_str(), 0, 1));
  const std::string calls = Joined(Rec().calls);
  const std::string end = calls.substr(calls.find("PageHook 1"));
  EXPECT_EQ(end.substr(0, end.find("|BandPage")),
            "PageHook 1|Clip 129 0,0,2000,1000|ImageA 225,287,675,512 src 0,0,100,50 fmt 5|"
            "Clip 129 0,0,2000,1000|ImageA 900,0,2000,1000 src 0,0,1,1 fmt 5|ImageA 0,800,2000,1000 src 0,0,1,1 fmt 5|"
            "Clip 129 0,0,901,801|SetMix 0d0d|SetPen 002000000100|BeginPath 128|DrawOutput 6 2|EndPath 4");
  End();
}

}  // namespace

namespace {

// A run-length BMP of 4 x 2 pixels: `data` is its encoded bits, the bottom
// row first as the files hold them.
std::vector<uint8_t> RunLengthBmp(uint16_t bits, const std::vector<uint8_t>& data, int32_t height = 2,
                                  int32_t width = 4) {
  std::vector<uint8_t> b = Bmp(false, 4, 2, bits, bits == 8 ? 1 : 2);
  const uint32_t bitsAt = 14 + 40 + (4u << bits);
  b.resize(bitsAt);
  b.insert(b.end(), data.begin(), data.end());
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 18, static_cast<uint32_t>(width));
  Put32(b, 22, static_cast<uint32_t>(height));
  // Palette entry k is the grey k, so that a pixel shows its index after
  // any widening on the way.
  for (uint32_t k = 0; k < (1u << bits); ++k) Put32(b, 54 + 4 * k, k * 0x010101u);
  return b;
}

// The pixels of a 4 x 2 image payload, top row first: a palette image by its
// indices, a 24-bit one by its blue bytes.
std::vector<uint8_t> Pixels(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out;
  if (payload.size() < 24) return out;
  uint32_t rowBytes, table;
  std::memcpy(&rowBytes, payload.data() + 12, 4);
  std::memcpy(&table, payload.data() + 16, 4);
  const uint16_t format = payload[0] | (payload[1] << 8);
  for (size_t y = 0; y < 2; ++y)
    for (size_t x = 0; x < 4; ++x) {
      const size_t row = 24 + table + y * rowBytes;
      if (format == 5 && row + 3 * x < payload.size()) out.push_back(payload[row + 3 * x]);
      else if (format == 2 && row + x < payload.size()) out.push_back(payload[row + x]);
      else if (format == 1 && row + x / 2 < payload.size())
        out.push_back((payload[row + x / 2] >> ((x & 1) ? 0 : 4)) & 0xF);
    }
  return out;
}

// Run-length stamps print: their rows reach the page top row first, as any
// other stamp's; the header's image size may cut the data short.
TEST_F(StampTest, RunLengthBitmapsAreDrawnTheRightWayUp) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint8_t> pixels;  // drawn, top row first
  };
  std::vector<Case> cases = {
      // Bottom row index 1, end of line, top row index 2, end of bitmap.
      {"8 bits", RunLengthBmp(8, {4, 1, 0, 0, 4, 2, 0, 1}), {2, 2, 2, 2, 1, 1, 1, 1}},
      {"8 bits with a literal", RunLengthBmp(8, {0, 4, 5, 6, 7, 8, 0, 0, 2, 3, 0, 1}), {3, 3, 0, 0, 5, 6, 7, 8}},
      {"4 bits", RunLengthBmp(4, {4, 0x11, 0, 0, 3, 0x23, 0, 1}), {2, 3, 2, 0, 1, 1, 1, 1}},
  };
  cases.push_back({"8 bits, image size shorter than the file", RunLengthBmp(8, {4, 1, 0, 0, 4, 2, 0, 1}),
                   {0, 0, 0, 0, 1, 1, 1, 1}});
  Put32(cases.back().file, 34, 4);  // only the bottom row's run
  for (const Case& k : cases) {
    ResetRecorder();
    Rec().keepImages = true;
    JobContext* c = Start();
    ASSERT_NE(c, nullptr);
    Stamp s;
    s.path = WriteFileBytes("C:\\rle.bmp", k.file);
    EXPECT_TRUE(JCSendPage(c, StampedPage("p.dsp", s).c_str(), 0, 1)) << k.name;
    auto images = Calls("ImageA");
    ASSERT_EQ(images.size(), 1u) << k.name;
    EXPECT_EQ(Dest(images[0]), "250,575,750,825") << k.name;
    ASSERT_EQ(Rec().images.size(), 1u) << k.name;
    const std::vector<uint8_t>& payload = Rec().images[0];
    ASSERT_GE(payload.size(), 24u) << k.name;
    EXPECT_EQ(payload[2] | (payload[3] << 8), 0) << k.name << ": handed on as plain rows";
    EXPECT_EQ(Pixels(payload), k.pixels) << k.name;
    EXPECT_EQ(c->errorBits & (JCE_STAMP | JCE_DATA), 0u) << k.name;
    End();
  }
}

// A run-length stamp that cannot be read is left off the page with one
// message for the job; the pages print and the document ends well.
TEST_F(StampTest, AnUnreadableRunLengthStampIsLeftOffAndThePagesPrint) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"top-down", RunLengthBmp(8, {4, 1, 0, 1}, -2)},
      {"no data", RunLengthBmp(8, {})},
      {"a picture far larger than its data", RunLengthBmp(8, {0, 1}, 0x7FFF, 0x7FFF)},
      {"4 bits, a picture far larger than its data", RunLengthBmp(4, {0, 1}, 0x7FFF, 0x7FFF)},
  };
  kv::SetLaunchRecording(true);
  for (const Case& k : cases) {
    ResetRecorder();
    kv::ClearRecordedLaunches();
    JobContext* c = Start();
    ASSERT_NE(c, nullptr);
    Stamp s;
    s.path = WriteFileBytes("C:\\rle.bmp", k.file);
    const std::string page = StampedPage("p.dsp", s);
    EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1)) << k.name;
    EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1)) << k.name;
    EXPECT_TRUE(Calls("ImageA").empty()) << k.name;
    EXPECT_EQ(Calls("EndPage").size(), 2u) << k.name;
    EXPECT_EQ(c->errorBits & (JCE_DATA | JCE_MEMORY | JCE_OUTPUT), 0u) << k.name;
    auto launches = kv::RecordedLaunches();
    ASSERT_EQ(launches.size(), 1u) << k.name;
    EXPECT_NE(launches[0].commandLine.find(" 21007 "), std::string::npos) << launches[0].commandLine;
    EXPECT_TRUE(JCEndDoc(c)) << k.name;
    context_ = nullptr;
  }
  kv::SetLaunchRecording(false);
}

}  // namespace
