// Image grouping: which bit-block transfers join one combined image, how it
// is laid out and analysed, and what each member plays. An identity engine
// stands in for the enhancement engine so that every share can be compared
// with the member's own pixels.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "common/splfiles/splfiles.h"
#include "job/control/imagegroup.h"
#include "job/control/jnlobjects.h"
#include "job/control/kvjob.h"
#include "job/control/pagejournal.h"
#include "job/control/sheet.h"
#include "job/control/tests/jobtest.h"
#include "platform/testing/kvtest.h"

using namespace jobtest;
using namespace kv::jnl;

namespace {

// ---------------------------------------------------------------------------
// The identity engine: the output is the source canvas as placed.

struct FakePiece {
  int32_t x, y;
  _StrBitmapInfo info;
  const BYTE* bits;
};
struct FakeImage {
  std::vector<FakePiece> pieces;
};
struct FakeLog {
  int sessions = 0, images = 0, destroyed = 0, analysed = 0, finished = 0, placed = 0, renders = 0;
  uint32_t analysedSum = 0;  // of every byte the analysis was given (it reads them all)
  std::vector<_QfxInfo> infos;
  std::vector<SIZE> sources;
  std::vector<int32_t> modes, noMagnify;
  int32_t failStart = 0;  // nonzero: StartImage answers this
};
FakeLog g_fake;

int FakeQuery(int32_t*, int32_t* accepted, int32_t* analyse, int32_t* pieces, int32_t* magnifiable, int32_t, int32_t,
              int32_t, const _QfxInfo*) {
  *accepted = *analyse = *pieces = 1;
  *magnifiable = 0;
  return 0;
}
int FakeCreateSession(int32_t, int32_t, const _QfxInfo*, EnhanceSession** out, HMODULE) {
  static int token;
  *out = reinterpret_cast<EnhanceSession*>(&token);
  ++g_fake.sessions;
  return 0;
}
int FakeDestroySession(EnhanceSession*) {
  --g_fake.sessions;
  return 0;
}
int FakeCreateImage(EnhanceSession*, const _QfxInfo* info, EnhanceImage** out) {
  *out = reinterpret_cast<EnhanceImage*>(new FakeImage);
  ++g_fake.images;
  g_fake.infos.push_back(*info);
  return 0;
}
int FakeStart(EnhanceImage*, int32_t mode, const _StrBitmapInfo* source, _StrBitmapInfo* destination, int32_t*,
              int32_t, int32_t*, int32_t*, int32_t*, int32_t*, int32_t* factor, int32_t, int32_t noMagnify) {
  g_fake.modes.push_back(mode);
  g_fake.noMagnify.push_back(noMagnify);
  g_fake.sources.push_back(SIZE{source->nWidth, source->nHeight});
  if (g_fake.failStart) return g_fake.failStart;
  destination->nWidth = source->nWidth;
  destination->nHeight = source->nHeight;
  *factor = 1;
  return 0;
}
int FakeAnalyse(EnhanceImage*, int32_t, int32_t, const _StrBitmapInfo* info, const void* bits, int32_t last) {
  if (last) {
    ++g_fake.finished;
    return 0;
  }
  EXPECT_NE(info, nullptr);
  EXPECT_NE(bits, nullptr);
  ++g_fake.analysed;
  for (int32_t y = 0; info && bits && y < info->nHeight; ++y)
    for (int32_t x = 0; x < info->nWidth * 3; ++x)
      g_fake.analysedSum += static_cast<const BYTE*>(bits)[size_t(y) * info->nBytesPerRow + x];
  return 0;
}
int FakeAdd(EnhanceImage* image, int32_t x, int32_t y, const _StrBitmapInfo* info, const void* bits) {
  reinterpret_cast<FakeImage*>(image)->pieces.push_back(FakePiece{x, y, *info, static_cast<const BYTE*>(bits)});
  ++g_fake.placed;
  return 0;
}
int FakeRender(EnhanceImage* image, int32_t, int32_t, int32_t, int32_t, const _StrBitmapInfo* di, void* out,
               int32_t outX, int32_t outY) {
  ++g_fake.renders;
  auto* img = reinterpret_cast<FakeImage*>(image);
  for (int32_t j = 0; j < di->nHeight; ++j)
    for (int32_t i = 0; i < di->nWidth; ++i) {
      BYTE* o = static_cast<BYTE*>(out) + size_t(j) * di->nBytesPerRow + size_t(i) * 3;
      std::memset(o, 255, 3);
      const int32_t x = outX + i, y = outY + j;
      for (const FakePiece& p : img->pieces)
        if (x >= p.x && y >= p.y && x < p.x + p.info.nWidth && y < p.y + p.info.nHeight)
          std::memcpy(o, p.bits + size_t(y - p.y) * p.info.nBytesPerRow + size_t(x - p.x) * 3, 3);
    }
  return 0;
}
int FakeRelease(EnhanceImage* image, int32_t l, int32_t t, int32_t r, int32_t b) {
  auto& v = reinterpret_cast<FakeImage*>(image)->pieces;
  std::erase_if(v, [&](const FakePiece& p) {
    return p.x >= l && p.y >= t && p.x + p.info.nWidth - 1 <= r && p.y + p.info.nHeight - 1 <= b;
  });
  return 0;
}
int FakeDestroy(EnhanceImage* image) {
  delete reinterpret_cast<FakeImage*>(image);
  ++g_fake.destroyed;
  return 0;
}
const JcEnhanceEngine kIdentity = {FakeQuery, FakeCreateSession, FakeDestroySession, FakeCreateImage, FakeStart,
                                   FakeAnalyse, FakeAdd, FakeRender, FakeRelease, FakeDestroy};

// ---------------------------------------------------------------------------
// A page module that keeps the pixels every image call plays.

struct Played {
  RECT dest;
  LONG srcW, srcH;
  WORD format;
  std::vector<BYTE> pixels;  // three bytes per pixel of the source rectangle
};
std::vector<Played> g_played;

BOOL Capture(const BYTE* r, const BYTE* src, const BYTE* sr, bool isLong) {
  auto coord = [&](const BYTE* p, int i) -> LONG {
    if (isLong) {
      int32_t v;
      std::memcpy(&v, p + 4 * i, 4);
      return v;
    }
    int16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  };
  Played p{};
  p.dest = RECT{coord(r + 4, 0), coord(r + 4, 1), coord(r + 4, 2), coord(r + 4, 3)};
  if (src && sr) {
    LONG l = coord(sr, 0), t = coord(sr, 1);
    p.srcW = coord(sr, 2) - l;
    p.srcH = coord(sr, 3) - t;
    std::memcpy(&p.format, src, 2);
    DWORD rowBytes, table;
    std::memcpy(&rowBytes, src + 12, 4);
    std::memcpy(&table, src + 16, 4);
    for (LONG y = 0; y < p.srcH; ++y)
      for (LONG x = 0; x < p.srcW * 3; ++x) p.pixels.push_back(src[24 + table + size_t(t + y) * rowBytes + l * 3 + x]);
  }
  g_played.push_back(std::move(p));
  return TRUE;
}
BOOL CaptureA(JobContext*, const BYTE* r, const BYTE* s, const BYTE* sr, const BYTE*, const BYTE*) {
  return Capture(r, s, sr, false);
}
BOOL CaptureB(JobContext*, const BYTE* r, const BYTE* s, const BYTE* sr, const BYTE*, const BYTE*) {
  return Capture(r, s, sr, true);
}

// ---------------------------------------------------------------------------
// Pages of images.

struct Blit {
  RECT dest;
  LONG srcW, srcH;
  uint16_t format = kBmp24;
  uint16_t rop4 = 0xCCCC;
  BYTE seed = 0;
};

// The pixels of a blit's bitmap (24-bit rows padded to 4, or palette
// indices), distinct per seed, row and column.
std::vector<BYTE> Pixels(const Blit& b, uint32_t* rowBytes) {
  const uint32_t bpp = b.format == kBmp32 ? 32 : b.format == kBmp24 ? 24 : b.format == kBmp8 ? 8 : b.format == kBmp4 ? 4 : 1;
  *rowBytes = ((uint32_t(b.srcW) * bpp + 31) / 32) * 4;
  std::vector<BYTE> px(size_t(*rowBytes) * b.srcH);
  for (LONG y = 0; y < b.srcH; ++y)
    for (uint32_t x = 0; x < *rowBytes; ++x) px[size_t(y) * *rowBytes + x] = BYTE(b.seed * 31 + y * 7 + x * 3);
  return px;
}

// The 24-bit pixels a blit should play (its source rectangle, blue first).
std::vector<BYTE> Expected(const Blit& b) {
  uint32_t rowBytes;
  std::vector<BYTE> px = Pixels(b, &rowBytes);
  std::vector<BYTE> out;
  for (LONG y = 0; y < b.srcH; ++y)
    for (LONG x = 0; x < b.srcW; ++x)
      for (int k = 0; k < 3; ++k) out.push_back(px[size_t(y) * rowBytes + x * (b.format == kBmp32 ? 4 : 3) + k]);
  return out;
}

std::vector<uint8_t> PageOf(const std::vector<Blit>& blits) {
  PageBuilder pb;
  for (const Blit& b : blits) {
    uint32_t rowBytes;
    std::vector<BYTE> px = Pixels(b, &rowBytes);
    std::vector<uint32_t> palette;
    if (b.format != kBmp24 && b.format != kBmp32) {
      const size_t n = b.format == kBmp8 ? 256 : b.format == kBmp4 ? 16 : 2;
      for (size_t i = 0; i < n; ++i) palette.push_back(uint32_t(i * 0x010203));
    }
    JnlBitmap bmp{b.format, kBmpPlain, b.srcW, b.srcH, rowBytes, palette.empty() ? nullptr : palette.data(),
                  uint32_t(palette.size() * 4), px.data(), uint32_t(px.size())};
    JnlRect src{0, 0, b.srcW, b.srcH};
    JnlRect dst{b.dest.left, b.dest.top, b.dest.right, b.dest.bottom};
    EXPECT_TRUE(WriteBitBlt(pb.sink(), b.rop4, dst, &src, &bmp, nullptr, nullptr));
  }
  return pb.Finish();
}

// A page file whose header asks for enhancement (selector 2).
std::string WriteEnhancedPage(const std::string& name, const std::vector<uint8_t>& records, uint16_t selector = 2) {
  SplPageHeader header{};
  std::memcpy(header.magic, kSplMagic, sizeof header.magic);
  header.colorWords[0] = selector;
  const std::string path = "C:\\" + name;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(f, &header, sizeof header, &n, nullptr);
  WriteFile(f, records.data(), DWORD(records.size()), &n, nullptr);
  CloseHandle(f);
  return path;
}

class ImageGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPrinter();
    ResetRecorder();
    Rec().quiet = true;
    g_fake = FakeLog{};
    g_played.clear();
    g_jcEnhanceEngine = &kIdentity;
  }
  void TearDown() override {
    if (journal_) JcDestroyJournal(context_, journal_);
    if (context_) {
      context_->slotJournal[0] = nullptr;
      JcDestroyPageHeap(context_);
      JCAbortDoc(context_);
    }
    journal_ = nullptr;
    context_ = nullptr;
    g_jcEnhanceEngine = &kJcEnhanceEngine;
    EXPECT_EQ(g_fake.images, g_fake.destroyed);
    EXPECT_EQ(g_fake.sessions, 0);
  }

  // A banded ink-jet document with enhancement on and colour mode 0.
  JobContext* Start(uint16_t colourCode = 0) {
    HeaderSetup s;
    header_ = MakeHeader(s);
    tagKVPAGEDEVMODE& dm = DocHeader(header_).Devmode();
    dm.colorManagement = 2;
    dm.cmValue368 = 1;  // level 1
    dm.cmValue362 = uint8_t(colourCode);
    dm.cmValue372 = -1;  // kind: none
    context_ = JCStartDoc(header_.data(), devmode_, nullptr, nullptr, 0);
    if (!context_) return nullptr;
    static PageModuleTable table;
    table = *RecordingTable();
    table.DsplImageA = CaptureA;
    table.DsplImageB = CaptureB;
    context_->pageModuleTable[JC_ROW_DRV_PAGE] = &table;
    return context_;
  }
  // Parses a page with its image group, for a look at the nodes.
  ImageGroup* Parse(const std::vector<Blit>& blits) {
    JobContext* c = context_ ? context_ : Start();
    EXPECT_NE(c, nullptr);
    const std::string page = WriteEnhancedPage("group.dsp", PageOf(blits));
    EXPECT_TRUE(JcCreatePageHeap(c, 1u << 20));
    journal_ = JcNewJournal(c, page.c_str(), FALSE, 0);
    c->slotJournal[0] = journal_;
    EXPECT_TRUE(JcParseWithImageGroup(c, journal_));
    return static_cast<ImageGroup*>(journal_->imageGroup);
  }
  std::vector<ImageNode*> Nodes(ImageGroup* g) {
    std::vector<ImageNode*> v;
    for (DWORD i = 0; g && i < g->capacity; ++i)
      if (g->nodes[i]) v.push_back(g->nodes[i]);
    return v;
  }
  // Prints one page and returns what the page module played.
  void Print(const std::vector<Blit>& blits, DWORD bands = 1) {
    JobContext* c = context_ ? context_ : Start();
    ASSERT_NE(c, nullptr);
    Rec().bands = bands;
    Rec().bandHeight = 100;
    const std::string page = WriteEnhancedPage("print.dsp", PageOf(blits));
    EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
  }

  std::vector<uint8_t> header_;
  BYTE devmode_[578] = {};
  JobContext* context_ = nullptr;
  PageJournal* journal_ = nullptr;
};

// 20 strips of one photograph, each strip plays exactly its own pixels
// through the combined image: at its own size and magnified twice.
TEST_F(ImageGroupTest, StripsFormOneNodeAnalysedOnce) {
  for (LONG scale : {1, 2}) {
    SetUp();
    std::vector<Blit> strips;
    for (BYTE i = 0; i < 20; ++i) {
      const LONG top = 10 + i * 2 * scale;
      strips.push_back(Blit{RECT{30, top, 30 + 40 * scale, top + 2 * scale}, 40, 2, kBmp24, 0xCCCC, i});
    }
    ImageGroup* g = Parse(strips);
    ASSERT_NE(g, nullptr);
    std::vector<ImageNode*> nodes = Nodes(g);
    ASSERT_EQ(nodes.size(), 1u) << scale;
    EXPECT_EQ(nodes[0]->adjacency & (IGA_STACKED | IGA_SIDE), DWORD(IGA_STACKED)) << scale;
    EXPECT_EQ(nodes[0]->perObject, 0u);
    EXPECT_EQ(nodes[0]->members, 20u);
    EXPECT_EQ(g_fake.images, 1);
    EXPECT_EQ(g_fake.analysed, 20);
    EXPECT_EQ(g_fake.finished, 1);
    EXPECT_EQ(g_fake.placed, 20);
    ASSERT_EQ(g_fake.sources.size(), 1u);
    EXPECT_EQ(g_fake.sources[0].cx, 40);
    EXPECT_EQ(g_fake.sources[0].cy, 40);
    JcDestroyJournal(context_, journal_);
    journal_ = nullptr;
    context_->slotJournal[0] = nullptr;
    JcDestroyPageHeap(context_);

    // Printed over three bands.
    g_fake = FakeLog{};
    Print(strips, 3);
    EXPECT_EQ(g_fake.images, 1);
    EXPECT_EQ(g_fake.analysed, 20);
    ASSERT_EQ(g_played.size(), 20u) << scale;
    for (size_t i = 0; i < g_played.size(); ++i) {
      const Played& p = g_played[i];
      EXPECT_EQ(p.dest.top, strips[i].dest.top);
      EXPECT_EQ(p.srcW, 40);
      EXPECT_EQ(p.srcH, 2);
      EXPECT_EQ(p.pixels, Expected(strips[i])) << "strip " << i << " scale " << scale;
    }
    TearDown();
  }
}

// A picture over several bands is enhanced once: its share is kept for the
// bands that play it and released by the first replay that does not.
TEST_F(ImageGroupTest, SharesRenderOncePerPage) {
  const Blit tall{RECT{0, 0, 40, 250}, 40, 250, kBmp24, 0xCCCC, 1};  // bands 0 to 2
  const Blit small{RECT{50, 0, 90, 50}, 40, 50, kBmp24, 0xCCCC, 2};  // band 0
  Print({tall, small}, 4);
  EXPECT_EQ(g_fake.renders, 2);
  ASSERT_EQ(g_played.size(), 4u);
  for (const Played& p : g_played) EXPECT_EQ(p.pixels, Expected(p.srcH == 250 ? tall : small));

  // The passes themselves.
  g_fake = FakeLog{};
  ImageGroup* g = Parse({tall, small});
  ASSERT_NE(g, nullptr);
  JnlImageObject* a = g->first;
  ASSERT_NE(a, nullptr);
  JnlImageObject* b = a->nextImage;
  ASSERT_NE(b, nullptr);
  BYTE* shareA = g->Share(a);
  ASSERT_NE(shareA, nullptr);
  ASSERT_NE(g->Share(b), nullptr);
  g->EndPass();
  EXPECT_EQ(g->Share(a), shareA);
  g->EndPass();
  EXPECT_NE(a->share, nullptr);
  EXPECT_EQ(b->share, nullptr);
  g->EndPass();
  EXPECT_EQ(a->share, nullptr);
  EXPECT_EQ(g_fake.renders, 2);
  // Played again after a pass without it, a share is rendered again.
  EXPECT_NE(g->Share(b), nullptr);
  EXPECT_EQ(g_fake.renders, 3);
}

// A tall picture's share is rendered in parts (two for 1300 rows), each
// where it belongs, and the member's pixels in the mapped page leave the
// process once the analysis has read them and again as the render passes
// them. (A touch of the record's head brings some of its neighbours back:
// the kernel maps up to 16 pages around a fault.)
TEST_F(ImageGroupTest, TallShareRendersInPartsAndLetsGoOfItsSource) {
  const Blit tall{RECT{0, 0, 1000, 1300}, 1000, 1300, kBmp24, 0xCCCC, 3};
  constexpr size_t kFewPages = 32;
  ImageGroup* g = Parse({tall});
  ASSERT_NE(g, nullptr);
  JnlImageObject* o = g->first;
  ASSERT_NE(o, nullptr);
  const BYTE* pixels = o->source.Bytes() + 24;
  const size_t bytes = size_t(3000) * 1300;
  EXPECT_NE(g_fake.analysedSum, 0u);
  const auto afterAnalysis = kv::test::PagesPresent(pixels, bytes);
  ASSERT_GT(afterAnalysis.second, 900u);
  EXPECT_LE(afterAnalysis.first, kFewPages);
  // Touched again, they are back, with the same bytes.
  std::vector<BYTE> want = Expected(tall);
  EXPECT_EQ(std::vector<BYTE>(pixels, pixels + bytes), want);
  EXPECT_EQ(kv::test::PagesPresent(pixels, bytes).first, afterAnalysis.second);

  BYTE* share = g->Share(o);
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(g_fake.renders, 2);
  EXPECT_EQ(std::vector<BYTE>(share + 24, share + 24 + bytes), want);
  EXPECT_LE(kv::test::PagesPresent(pixels, bytes).first, kFewPages);

  // Played through the bands, the parts make the picture: each band plays
  // the rows of the share that it shows (the last band the whole share),
  // each exactly the rows of the picture at its place.
  JcDestroyJournal(context_, journal_);
  journal_ = nullptr;
  context_->slotJournal[0] = nullptr;
  JcDestroyPageHeap(context_);
  g_fake = FakeLog{};
  Print({tall}, 3);
  EXPECT_EQ(g_fake.renders, 2);
  ASSERT_EQ(g_played.size(), 3u);
  LONG covered = 0;
  for (const Played& p : g_played) {
    ASSERT_EQ(p.dest.bottom - p.dest.top, p.srcH);
    ASSERT_LE(p.dest.top, covered) << "no row is left out";
    EXPECT_EQ(p.pixels, std::vector<BYTE>(want.begin() + p.dest.top * 3000, want.begin() + p.dest.bottom * 3000));
    covered = std::max(covered, p.dest.bottom);
  }
  EXPECT_EQ(covered, 1300);
  EXPECT_LT(g_played[0].srcH, 200) << "the first band plays its own rows";
}

// 32-bit images join too (played as their 24-bit copies).
TEST_F(ImageGroupTest, ThirtyTwoBitStripsJoin) {
  std::vector<Blit> strips;
  for (BYTE i = 0; i < 3; ++i) strips.push_back(Blit{RECT{5, 5 + 4 * i, 37, 9 + 4 * i}, 32, 4, kBmp32, 0xCCCC, i});
  ImageGroup* g = Parse(strips);
  ASSERT_EQ(Nodes(g).size(), 1u);
  EXPECT_EQ(Nodes(g)[0]->members, 3u);
  JcDestroyJournal(context_, journal_);
  journal_ = nullptr;
  context_->slotJournal[0] = nullptr;
  JcDestroyPageHeap(context_);
  Print(strips);
  ASSERT_EQ(g_played.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_played[i].format, kBmp24);
    EXPECT_EQ(g_played[i].pixels, Expected(strips[i])) << i;
  }
}

// Palette images never join, whatever their depth; the 24-bit image beside
// them does.
TEST_F(ImageGroupTest, PaletteImagesAreNeverGrouped) {
  for (uint16_t format : {kBmp1, kBmp4, kBmp8}) {
    SetUp();
    std::vector<Blit> blits = {Blit{RECT{0, 0, 40, 40}, 40, 40, format, 0xCCCC, 1},
                               Blit{RECT{0, 40, 40, 80}, 40, 40, format, 0xCCCC, 2}};
    ImageGroup* g = Parse(blits);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->count, 0u) << format;
    EXPECT_TRUE(Nodes(g).empty()) << format;
    EXPECT_EQ(g_fake.images, 0);
    TearDown();
  }
}

// Nearness: a gap of one pixel joins, a gap of two does not.
TEST_F(ImageGroupTest, OnePixelGapJoinsTwoDoNot) {
  struct Case {
    LONG gap;
    size_t nodes;
  };
  for (const Case& k : {Case{0, 1}, Case{1, 1}, Case{2, 2}}) {
    SetUp();
    const LONG x2 = 40 + k.gap;
    ImageGroup* g = Parse({Blit{RECT{0, 0, 40, 40}, 40, 40, kBmp24, 0xCCCC, 1},
                           Blit{RECT{x2, 0, x2 + 40, 40}, 40, 40, kBmp24, 0xCCCC, 2}});
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(Nodes(g).size(), k.nodes) << k.gap;
    if (k.gap == 0) {
      EXPECT_EQ(Nodes(g)[0]->adjacency & (IGA_SIDE | IGA_STACKED), DWORD(IGA_SIDE));
      EXPECT_EQ(Nodes(g)[0]->perObject, 0u);
    }
    TearDown();
  }
}

// The scale spread of a merged image: below 4 per cent it renders as one
// picture, at 4 per cent object by object; under 30 pixels it is not looked at.
TEST_F(ImageGroupTest, ScaleSpreadRuleAtItsEdges) {
  struct Case {
    LONG srcB, dstB, height;
    DWORD perObject;
  };
  // A: 50 source pixels on 100 (scale 100000). B beside it:
  // 20 on 42 (105000, spread 4), 25 on 52 (104000, spread 3).
  const Case cases[] = {{20, 42, 40, 1}, {25, 52, 40, 0}, {20, 42, 20, 0}, {25, 52, 20, 0}};
  for (const Case& k : cases) {
    SetUp();
    ImageGroup* g = Parse({Blit{RECT{0, 0, 100, k.height}, 50, 20, kBmp24, 0xCCCC, 1},
                           Blit{RECT{100, 0, 100 + k.dstB, k.height}, k.srcB, 20, kBmp24, 0xCCCC, 2}});
    std::vector<ImageNode*> nodes = Nodes(g);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->perObject, k.perObject) << k.srcB << " on " << k.dstB << " height " << k.height;
    TearDown();
  }
  // The rule itself, for both axes.
  EXPECT_FALSE(JcScaleSpreadSmall(POINT{105000, 50000}, POINT{100000, 50000}, SIZE{30, 30}));
  EXPECT_TRUE(JcScaleSpreadSmall(POINT{104000, 50000}, POINT{100000, 50000}, SIZE{30, 30}));
  EXPECT_FALSE(JcScaleSpreadSmall(POINT{50000, 105000}, POINT{50000, 100000}, SIZE{30, 30}));
  EXPECT_TRUE(JcScaleSpreadSmall(POINT{105000, 105000}, POINT{100000, 100000}, SIZE{29, 400}));
  EXPECT_TRUE(JcScaleSpreadSmall(POINT{105000, 105000}, POINT{100000, 100000}, SIZE{400, 29}));
}

// A strip drawn with another raster operation makes its node render object
// by object with colour correction only; each share is still its own pixels.
TEST_F(ImageGroupTest, OtherRopRendersObjectByObject) {
  std::vector<Blit> strips;
  for (BYTE i = 0; i < 4; ++i) strips.push_back(Blit{RECT{0, 10 * i, 40, 10 * i + 10}, 40, 10, kBmp24, 0xCCCC, i});
  strips[2].rop4 = 0x8888;
  ImageGroup* g = Parse(strips);
  std::vector<ImageNode*> nodes = Nodes(g);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]->perObject, 1u);
  EXPECT_EQ(nodes[0]->info.nKind, -1);
  EXPECT_EQ(nodes[0]->info.nNoise, 0);
  EXPECT_EQ(g_fake.placed, 0);  // pieces go on the canvas one by one when played
  ASSERT_EQ(g_fake.modes.size(), 1u);
  EXPECT_EQ(g_fake.modes[0], 0);
  JcDestroyJournal(context_, journal_);
  journal_ = nullptr;
  context_->slotJournal[0] = nullptr;
  JcDestroyPageHeap(context_);
  Print(strips);
  ASSERT_EQ(g_played.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(g_played[i].pixels, Expected(strips[i])) << i;
}

// In the preview no node is magnified; a node the engine refuses leaves
// its members to play their own bitmaps.
TEST_F(ImageGroupTest, PreviewAndRefusedNodes) {
  ASSERT_NE(Start(), nullptr);
  context_->renderFlags |= JCR_PREVIEW;
  ImageGroup* g = Parse({Blit{RECT{0, 0, 40, 40}, 20, 20, kBmp24, 0xCCCC, 1}});
  ASSERT_EQ(Nodes(g).size(), 1u);
  ASSERT_EQ(g_fake.noMagnify.size(), 1u);
  EXPECT_EQ(g_fake.noMagnify[0], 1);
  EXPECT_TRUE(g->mode & IGM_NO_MAGNIFY);
  JcDestroyJournal(context_, journal_);
  journal_ = nullptr;
  context_->slotJournal[0] = nullptr;
  JcDestroyPageHeap(context_);
  context_->renderFlags &= ~JCR_PREVIEW;

  g_fake = FakeLog{};
  g_fake.failStart = kEnhNothingToDo;
  const Blit b{RECT{0, 0, 40, 40}, 20, 20, kBmp24, 0xCCCC, 7};
  Print({b});
  ASSERT_EQ(g_played.size(), 1u);
  EXPECT_EQ(g_played[0].srcW, 20);
  EXPECT_EQ(g_played[0].pixels, Expected(b));
  EXPECT_EQ(g_fake.renders, 0);
}

// A page without the enhancement selector gets no group.
TEST_F(ImageGroupTest, NoGroupWithoutTheSelector) {
  ASSERT_NE(Start(), nullptr);
  const std::string page = WriteEnhancedPage("plain.dsp", PageOf({Blit{RECT{0, 0, 40, 40}, 40, 40}}), 0);
  ASSERT_TRUE(JcCreatePageHeap(context_, 1u << 20));
  journal_ = JcNewJournal(context_, page.c_str(), FALSE, 0);
  context_->slotJournal[0] = journal_;
  ASSERT_TRUE(JcParseWithImageGroup(context_, journal_));
  EXPECT_EQ(journal_->imageGroup, nullptr);
}

// The document's photo settings as the engine gets them.
TEST(ImageGroupSettings, ResolutionAndParameters) {
  const std::pair<DWORD, int32_t> res[] = {{150, kEnhDpi120}, {179, kEnhDpi120}, {180, kEnhDpi180}, {299, kEnhDpi180},
                                           {300, kEnhDpi300}, {359, kEnhDpi300}, {360, kEnhDpi360}, {599, kEnhDpi360},
                                           {600, kEnhDpi600}, {719, kEnhDpi600}, {720, kEnhDpi720}, {1440, kEnhDpi720}};
  for (auto [dpi, want] : res) EXPECT_EQ(JcEnhanceResolution(dpi), want) << dpi;
  _QfxInfo q;
  JcBuildQfxInfo(&q, 0x8002, 2, 7, 3, 0x35);
  EXPECT_EQ(q.nSize, 52);
  EXPECT_EQ(q.nLevel, 2);
  EXPECT_EQ(q.nColorMode, 3);
  EXPECT_EQ(q.nKind, -1);
  EXPECT_EQ(q.nStrength, 10);
  EXPECT_EQ(q.nNoise, 1);
  EXPECT_EQ(q.nColorFlags, 7);
  EXPECT_EQ(q.nCarried9, 1);
  JcBuildQfxInfo(&q, 1, 3, 2, 1, 0);
  EXPECT_EQ(q.nColorMode, 2);
  EXPECT_EQ(q.nKind, 2);
  EXPECT_EQ(q.nStrength, 0);
  EXPECT_EQ(q.nColorFlags, 0);
  // One-pixel strips whose heights differ by one still agree.
  EXPECT_TRUE(JcScalesAgree(POINT{100000, 100000}, POINT{100000, 150000}, SIZE{40, 1}, SIZE{40, 1}, SIZE{80, 2},
                            SIZE{80, 3}));
  EXPECT_FALSE(JcScalesAgree(POINT{100000, 100000}, POINT{100000, 200000}, SIZE{40, 1}, SIZE{40, 1}, SIZE{80, 2},
                             SIZE{80, 4}));
}

// The real engine on strips of a photograph: every strip plays a share of
// the enhanced image, of its own size.
TEST_F(ImageGroupTest, RealEngineRendersShares) {
  g_jcEnhanceEngine = &kJcEnhanceEngine;
  std::vector<Blit> strips;
  for (BYTE i = 0; i < 8; ++i) strips.push_back(Blit{RECT{0, 8 * i, 64, 8 * i + 8}, 64, 8, kBmp24, 0xCCCC, i});
  std::vector<ImageNode*> nodes = Nodes(Parse(strips));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_NE(nodes[0]->image, nullptr);
  EXPECT_EQ(nodes[0]->output.cx, 64);
  EXPECT_EQ(nodes[0]->output.cy, 64);
  JcDestroyJournal(context_, journal_);
  journal_ = nullptr;
  context_->slotJournal[0] = nullptr;
  JcDestroyPageHeap(context_);
  Print(strips, 2);
  ASSERT_EQ(g_played.size(), 8u);
  for (const Played& p : g_played) {
    EXPECT_EQ(p.srcW, 64);
    EXPECT_EQ(p.srcH, 8);
  }
}

}  // namespace
