// Glyph index, glyph cache and the glyph objects' bookkeeping.
#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <random>

#include <gtest/gtest.h>
#include <windows.h>

#include "job/control/glyphs.h"
#include "job/control/kvjob.h"
#include "job/control/pagejournal.h"
#include "job/control/sheet.h"
#include "job/control/tests/jobtest.h"

using namespace jobtest;
using namespace kv::jnl;

namespace {

class GlyphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPrinter();
    ResetRecorder();
    header_ = MakeHeader();
    context_ = JCStartDoc(header_.data(), nullptr, nullptr, nullptr, 0);
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
    if (context_) JCEndDoc(context_);
  }
  // A numbered glyph payload of `bytes` bits bytes (short form).
  GlyphData* MakeGlyph(uint16_t number, uint16_t bytes, uint8_t fill = 0) {
    std::vector<uint8_t> p(8 + bytes + 3, fill);
    p[0] = number & 0xFF;
    p[1] = number >> 8;
    p[2] = bytes & 0xFF;
    p[3] = bytes >> 8;
    p[4] = 8;  // width 8: one byte a row
    p[5] = 0;
    p[6] = static_cast<uint8_t>(bytes);
    p[7] = static_cast<uint8_t>(bytes >> 8);
    payloads_.push_back(p);
    return GlyphData::Create(context_, reinterpret_cast<uintptr_t>(payloads_.back().data()), nullptr,
                             payloads_.back().size());
  }

  std::vector<uint8_t> header_;
  std::list<std::vector<uint8_t>> payloads_;
  JobContext* context_ = nullptr;
};

TEST_F(GlyphTest, PayloadLengthChecksRowsAndRoom) {
  struct Case {
    std::vector<uint8_t> payload;
    DWORD want;
  } cases[] = {
      {{1, 0, 8, 0, 8, 0, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 16},
      {{1, 0, 3, 0, 8, 0, 3, 0, 1, 2, 3, 0}, 12},
      {{1, 0, 3, 0, 8, 0, 4, 0, 1, 2, 3, 0}, 0},          // four rows, three bytes
      {{1, 0, 9, 0, 8, 0, 1, 0, 1, 2, 3, 0}, 0},          // bits beyond the room
      {{1, 0, 2, 0, 0xFF, 0xFF, 1, 0, 1, 2, 3, 0}, 0},    // negative width
      {{1, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4}, 20},  // long form
      {{1, 0, 0, 0, 4, 0, 0, 0}, 0},                      // long head cut short
  };
  for (const Case& k : cases) EXPECT_EQ(GlyphData::PayloadLength(k.payload.data(), k.payload.size()), k.want);
}

TEST_F(GlyphTest, IndexChainsRedefinitions) {
  GlyphIndex index(4);
  GlyphData* a = MakeGlyph(2, 4);
  GlyphData* b = MakeGlyph(2, 4);
  EXPECT_EQ(index.Put(a, 2), 1);
  EXPECT_EQ(index.Put(b, 2), -1);
  EXPECT_EQ(index.Get(2), a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(index.Put(a, 0), 0);
  EXPECT_EQ(index.Put(a, 5), 0);
  EXPECT_EQ(index.Get(5), nullptr);
  // The index owns both; destroying it frees the chain.
}

// A capacity past the 15-bit glyph numbers holds them all and asks for no
// more room than that.
TEST_F(GlyphTest, IndexCapacityStopsAtTheLastGlyphNumber) {
  for (DWORD capacity : {0x8000u, 0xFFFFFFFFu}) {
    GlyphIndex index(capacity);
    ASSERT_TRUE(index.Valid()) << capacity;
    EXPECT_EQ(index.Capacity(), 0x7FFFu) << capacity;
    EXPECT_EQ(index.Put(nullptr, 0x7FFF), 1) << capacity;
    EXPECT_EQ(index.Put(nullptr, 0x8000), 0) << capacity;
  }
}

// The cache keeps the same glyphs as a plain least-recently-used model with
// an entry limit and a byte limit, and tells the module of every eviction.
TEST_F(GlyphTest, CacheMatchesAPlainLruModel) {
  PageModuleTable* table = RecordingTable();
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    ResetRecorder();
    const DWORD entries = 6, byteLimit = 160;
    GlyphCache cache(context_, table, entries, byteLimit);
    std::vector<GlyphData*> glyphs;
    for (int i = 0; i < 20; ++i) glyphs.push_back(MakeGlyph(static_cast<uint16_t>(i + 1), static_cast<uint16_t>(4 + 4 * (i % 7))));
    std::list<int> lru;  // most recent first
    std::map<int, DWORD> size;
    DWORD bytes = 0;
    std::mt19937 rng(seed);
    for (int step = 0; step < 2000; ++step) {
      int g = static_cast<int>(rng() % glyphs.size());
      std::vector<GlyphData*> before(entries);
      for (DWORD e = 0; e < entries; ++e) before[e] = cache.EntryGlyph(e);
      Rec().freedGlyphs.clear();
      bool wasHeld = glyphs[g]->Held();
      ASSERT_TRUE(cache.Use(glyphs[g], 0));
      // Model.
      std::vector<int> evicted;
      auto it = std::find(lru.begin(), lru.end(), g);
      if (it != lru.end()) {
        lru.erase(it);
        lru.push_front(g);
      } else {
        DWORD s = glyphs[g]->Length();
        if (lru.size() >= entries) {
          evicted.push_back(lru.back());
          bytes -= size[lru.back()];
          lru.pop_back();
        }
        while (bytes + s > byteLimit) {
          evicted.push_back(lru.back());
          bytes -= size[lru.back()];
          lru.pop_back();
        }
        lru.push_front(g);
        size[g] = s;
        bytes += s;
      }
      ASSERT_EQ(wasHeld, it != lru.end() && wasHeld) << step;
      std::vector<int> freed;
      for (DWORD slot : Rec().freedGlyphs) {
        GlyphData* gone = before[slot - 1];
        freed.push_back(static_cast<int>(std::find(glyphs.begin(), glyphs.end(), gone) - glyphs.begin()));
      }
      ASSERT_EQ(freed, evicted) << "seed " << seed << " step " << step;
      ASSERT_EQ(cache.EntriesInUse(), lru.size());
      ASSERT_EQ(cache.BytesInUse(), bytes);
      for (size_t i = 0; i < glyphs.size(); ++i) {
        bool inModel = std::find(lru.begin(), lru.end(), static_cast<int>(i)) != lru.end();
        ASSERT_EQ(glyphs[i]->Held(), inModel) << "glyph " << i << " step " << step;
      }
      // The id word: the entry number, with the realised bit on a repeat use.
      WORD id = static_cast<WORD>(glyphs[g]->Payload()[0] | (glyphs[g]->Payload()[1] << 8));
      ASSERT_EQ((id & 0x8000) != 0, wasHeld);
      ASSERT_EQ(cache.EntryGlyph((id & 0x7FFF) - 1u), glyphs[g]);
    }
    for (GlyphData* g : glyphs) delete g;
  }
}

TEST_F(GlyphTest, CacheWithoutRoomDrawsUncached) {
  PageModuleTable* table = RecordingTable();
  GlyphCache none(context_, table, 500, 0);
  GlyphData* g = MakeGlyph(3, 4);
  EXPECT_TRUE(none.Use(g, 0));
  EXPECT_EQ(g->Number(), 0u);
  GlyphCache small(context_, table, 4, 8);
  GlyphData* big = MakeGlyph(4, 40);
  EXPECT_TRUE(small.Use(big, 0));
  EXPECT_EQ(big->Number(), 0u);
  EXPECT_EQ(small.EntriesInUse(), 0u);
  delete g;
  delete big;
}

// Pages of a document: glyph 7 defined on page 1; page 2 refers to it,
// redefines it and refers to it again.
std::vector<uint8_t> GlyphPage(bool redefine) {
  PageBuilder b;
  JnlSink s = b.sink();
  uint8_t oldBits[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  uint8_t newBits[4] = {0x55, 0x55, 0x55, 0x55};
  if (!redefine) {
    WriteGlyphBitmap(s, 10, 10, 7, 8, 4, oldBits, 4);
    WriteGlyphReference(s, 20, 10, 7);
  } else {
    WriteGlyphReference(s, 10, 10, 7);
    WriteGlyphBitmap(s, 20, 10, 7, 8, 4, newBits, 4);
    WriteGlyphReference(s, 30, 10, 7);
  }
  return b.Finish();
}

TEST_F(GlyphTest, RedefinedGlyphDrawsOldThenNewAndIsFreedOnce) {
  for (bool banded : {false, true}) {
    JCEndDoc(context_);
    ResetRecorder();
    Rec().logGlyphBits = true;
    Rec().bands = 2;
    Rec().bandHeight = 700;
    BYTE devmode[578] = {};
    context_ = JCStartDoc(header_.data(), banded ? devmode : nullptr, nullptr, nullptr, 0);
    context_->pageModuleTable[JC_ROW_DRV_PAGE] = RecordingTable();
    std::string p1 = WritePage("g1.dsp", GlyphPage(false));
    std::string p2 = WritePage("g2.dsp", GlyphPage(true));
    ASSERT_TRUE(JCSendPage(context_, p1.c_str(), 0, 1));
    ASSERT_TRUE(JCSendPage(context_, p2.c_str(), 0, 1));
    std::vector<std::string> want = {"Glyph16 id=0001 b=aa", "Glyph16 id=8001 b=aa", "Glyph16 id=8001 b=aa",
                                     "FreeGlyph 1", "Glyph16 id=0001 b=55", "Glyph16 id=8001 b=55"};
    std::vector<std::string> got;
    for (const auto& c : Rec().calls)
      if (c.rfind("Glyph", 0) == 0 || c.rfind("FreeGlyph", 0) == 0) got.push_back(c);
    if (banded) {
      // The first band draws the page once; the last band again, where the
      // redefinition replaces the old glyph.
      EXPECT_EQ(Joined(got), "Glyph16 id=0001 b=aa|Glyph16 id=8001 b=aa|Glyph16 id=8001 b=aa|Glyph16 id=8001 b=aa|"
                             "Glyph16 id=8001 b=aa|Glyph16 id=0002 b=55|Glyph16 id=8002 b=55|"
                             "Glyph16 id=8001 b=aa|FreeGlyph 1|Glyph16 id=8002 b=55|Glyph16 id=8002 b=55");
    } else {
      EXPECT_EQ(Joined(got), Joined(want));
    }
  }
}

// A poster replays one journal per tile: the redefinition retires the old
// glyph once, and the old glyph stays drawable for the next tile.
TEST_F(GlyphTest, PosterTilesReplayARedefinitionSafely) {
  JCEndDoc(context_);
  BYTE devmode[578] = {};
  context_ = JCStartDoc(header_.data(), devmode, nullptr, nullptr, 0);
  Rec().logGlyphBits = true;
  context_->pageModuleTable[JC_ROW_DRV_PAGE] = RecordingTable();
  std::string p1 = WritePage("g1.dsp", GlyphPage(false));
  std::string p2 = WritePage("g2.dsp", GlyphPage(true));
  ASSERT_TRUE(JCSendPage(context_, p1.c_str(), 0, 1));
  context_->renderFlags |= JCR_POSTER;
  context_->tileCount = 4;
  PageJournal* j = JcNewJournal(context_, p2.c_str(), FALSE, 0);
  context_->slotJournal[0] = j;
  ResetRecorder();
  Rec().logGlyphBits = true;
  ASSERT_TRUE(JcPageLoop(context_, 1, 0));
  std::string first = Joined(Calls("Glyph")) + "/" + Joined(Calls("FreeGlyph"));
  ResetRecorder();
  Rec().logGlyphBits = true;
  ASSERT_TRUE(JcPageLoop(context_, 1, 1));
  std::string second = Joined(Calls("Glyph")) + "/" + Joined(Calls("FreeGlyph"));
  // Each tile's last band draws: the reference before the redefinition with
  // the old bits, then the new glyph. The old one leaves the module's cache
  // once, in the first tile, and is realised again from its kept bits.
  EXPECT_EQ(first, "Glyph16 id=8001 b=aa|Glyph16 id=0001 b=55|Glyph16 id=8001 b=55/FreeGlyph 1");
  EXPECT_EQ(second, "Glyph16 id=0002 b=aa|Glyph16 id=8001 b=55|Glyph16 id=8001 b=55/");
  JcDestroyJournal(context_, j);
  context_->slotJournal[0] = nullptr;
  JcDestroyPageHeap(context_);
  context_->renderFlags &= ~JCR_POSTER;
}

// Glyphs and device-font text land on a poster tile moved by the tile's
// offset, as paths, clips and images do; the mapped records keep their page
// coordinates for the other tiles.
TEST_F(GlyphTest, PosterTilesMoveGlyphsAndText) {
  JCEndDoc(context_);
  context_ = JCStartDoc(header_.data(), nullptr, nullptr, nullptr, 0);
  context_->pageModuleTable[JC_ROW_DRV_PAGE] = RecordingTable();
  PageBuilder b;
  JnlSink s = b.sink();
  const uint8_t bits[4] = {0xF0, 0xF0, 0xF0, 0xF0};
  WriteGlyphBitmap(s, 1500, 2000, 0, 8, 4, bits, 4);
  WriteGlyphBitmap(s, 40000, 1500, 0, 8, 4, bits, 4);   // long form
  WriteGlyphBitmap(s, -32000, 1410, 0, 8, 4, bits, 4);  // moved beyond 16 bits on tile 3
  const JnlRect bar{1100, 1490, 1300, 1495}, opaque{1100, 1450, 1300, 1500};
  const JnlTextChar chars[2] = {{'A', 1100, 1480}, {'B', 1150, 1480}};
  JnlTextOut text{};
  text.font = 1;
  text.background = opaque;
  text.charWidth = 50;
  text.charHeight = 60;
  text.extraRects = &bar;
  text.extraCount = 1;
  text.opaqueRect = &opaque;
  text.opaqueColor = 0xFFFFFF;
  text.fontOffset = {0, -40};
  text.chars = chars;
  text.charCount = 2;
  WriteTextOut(s, text);
  JnlTextOut wide = text;
  wide.background = JnlRect{1100, 1450, 40000, 1500};
  wide.extraRects = nullptr;
  wide.extraCount = 0;
  wide.opaqueRect = nullptr;
  WriteTextOut(s, wide);
  std::string page = WritePage("poster.dsp", b.Finish());
  context_->renderFlags |= JCR_POSTER;
  context_->tileCount = 4;
  PageJournal* j = JcNewJournal(context_, page.c_str(), FALSE, 0);
  context_->slotJournal[0] = j;
  const struct {
    DWORD tile;
    POINT offset;
    std::vector<std::string> calls;
  } tiles[] = {
      {3, {1000, 1400},
       {"Glyph16 at 500,600", "Glyph32 at 39000,100", "Glyph16 at -32768,10",
        "Text16 100,50,300,100 E=100,90,300,95 O=100,50,300,100 C=100,80 C=150,80",
        "Text32 100,50,39000,100 C=100,80 C=150,80"}},
      {0, {0, 0},
       {"Glyph16 at 1500,2000", "Glyph32 at 40000,1500", "Glyph16 at -32000,1410",
        "Text16 1100,1450,1300,1500 E=1100,1490,1300,1495 O=1100,1450,1300,1500 C=1100,1480 C=1150,1480",
        "Text32 1100,1450,40000,1500 C=1100,1480 C=1150,1480"}},
      {1, {1000, 0},
       {"Glyph16 at 500,2000", "Glyph32 at 39000,1500", "Glyph16 at -32768,1410",
        "Text16 100,1450,300,1500 E=100,1490,300,1495 O=100,1450,300,1500 C=100,1480 C=150,1480",
        "Text32 100,1450,39000,1500 C=100,1480 C=150,1480"}},
  };
  for (const auto& t : tiles) {
    ResetRecorder();
    Rec().logGlyphIds = false;
    Rec().logPositions = true;
    JcSetTileOffset(context_, j, t.tile);
    ASSERT_TRUE(JcPageLoop(context_, 1, t.tile)) << "tile " << t.tile;
    EXPECT_EQ(j->tileOffset.x, t.offset.x) << "tile " << t.tile;
    EXPECT_EQ(j->tileOffset.y, t.offset.y) << "tile " << t.tile;
    std::vector<std::string> got = Calls("Glyph");
    for (const std::string& c : Calls("Text")) got.push_back(c);
    EXPECT_EQ(got, t.calls) << "tile " << t.tile;
  }
  JcDestroyJournal(context_, j);
  context_->slotJournal[0] = nullptr;
  JcDestroyPageHeap(context_);
  context_->renderFlags &= ~JCR_POSTER;
}

}  // namespace
