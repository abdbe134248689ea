// TrueType text through the engine's printer front: glyph bitmaps, and the
// glyph cache checked against a reference player that keeps slot to bits.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "kernel/journal/tests/jobfixture.h"

namespace {

using namespace kv::jnl;
using kvrectest::Job;

struct Glyph {
  int32_t x, y, width, height;
  std::vector<uint8_t> bits;
  bool operator==(const Glyph&) const = default;
};

// The glyphs a page draws, references resolved by a player that keeps every
// full glyph under its slot until the slot comes again.
std::vector<Glyph> Play(const Job& job, uint16_t* maxSlot, int* references, bool* unresolved) {
  std::map<uint16_t, Glyph> held;
  std::vector<Glyph> out;
  *maxSlot = 0;
  *references = 0;
  *unresolved = false;
  for (const auto& r : job.records) {
    if (r.kind == JNL_STARTPAGE) held.clear();  // no cache survives a page here
    auto* g = std::get_if<JnlGlyphView>(&r.view);
    if (!g) continue;
    *maxSlot = std::max(*maxSlot, g->cacheSlot);
    if (g->reference) {
      ++*references;
      auto it = held.find(g->cacheSlot);
      if (it == held.end()) {
        *unresolved = true;
        continue;
      }
      Glyph copy = it->second;
      copy.x = g->x;
      copy.y = g->y;
      out.push_back(copy);
    } else {
      Glyph gl{g->x, g->y, g->width, g->height, std::vector<uint8_t>(g->bits, g->bits + g->bitsBytes)};
      if (g->cacheSlot) held[g->cacheSlot] = gl;
      out.push_back(gl);
    }
  }
  return out;
}

Job PrintText(bool cache, const std::function<void(kv::engine::PrinterDC&)>& draw, bool resetPerPage = false,
              int pages = 1) {
  return kvrectest::PrintJob(
      draw,
      false, pages,
      [&](KVPDEV* block) {
        if (cache) block->optionWord |= KVOPT_GLYPHCACHE;
        else block->optionWord &= ~KVOPT_GLYPHCACHE;
        if (resetPerPage) block->modeWord |= KVMODE_GLYPHRESTART;
        else block->modeWord &= ~KVMODE_GLYPHRESTART;
      });
}

LOGFONTW Font(int height) {
  LOGFONTW lf{};
  lf.lfHeight = -height;
  lf.lfWeight = 400;
  const char16_t name[] = u"DejaVu Sans";
  std::memcpy(lf.lfFaceName, name, sizeof name);
  return lf;
}

TEST(Text, TrueTypeStringsBecomeGlyphBitmapsAndRepeatsBecomeReferences) {
  auto draw = [](kv::engine::PrinterDC& dc) {
    EXPECT_TRUE(dc.SelectFont(Font(40)));
    EXPECT_EQ(dc.SetTextColor(0x0000FF), 0u);
    EXPECT_TRUE(dc.TextOut(100, 200, u"abca", 4));
  };
  Job plain = PrintText(false, draw);
  Job cached = PrintText(true, draw);
  ASSERT_TRUE(plain.readOk);
  ASSERT_TRUE(cached.readOk);
  EXPECT_EQ(cached.poolAfter, cached.poolBefore);
  auto colours = cached.All<JnlTextColorView>();
  ASSERT_EQ(colours.size(), 1u);
  EXPECT_EQ(colours[0].color, 0x0000FFu);
  auto glyphs = cached.All<JnlGlyphView>();
  ASSERT_EQ(glyphs.size(), 4u);
  EXPECT_FALSE(glyphs[0].reference);
  EXPECT_EQ(glyphs[0].cacheSlot, 1);
  EXPECT_EQ(glyphs[2].cacheSlot, 3);
  EXPECT_TRUE(glyphs[3].reference);
  EXPECT_EQ(glyphs[3].cacheSlot, 1);
  EXPECT_LT(glyphs[0].x, glyphs[1].x);
  for (const auto& g : plain.All<JnlGlyphView>()) {
    EXPECT_FALSE(g.reference);
    EXPECT_EQ(g.cacheSlot, 0);
    EXPECT_GT(g.width, 0);
    size_t ink = 0;
    for (uint32_t i = 0; i < g.bitsBytes; ++i) ink += g.bits[i] != 0;
    EXPECT_GT(ink, 0u);
  }
  uint16_t maxSlot;
  int refs;
  bool unresolved;
  std::vector<Glyph> a = Play(plain, &maxSlot, &refs, &unresolved);
  std::vector<Glyph> b = Play(cached, &maxSlot, &refs, &unresolved);
  EXPECT_FALSE(unresolved);
  EXPECT_EQ(refs, 1);
  EXPECT_EQ(a, b);
  // A reference is an 8-byte record.
  for (const auto& r : cached.records)
    if (r.kind == JNL_GLYPHBMP16 && std::get<JnlGlyphView>(r.view).reference) {
      EXPECT_EQ(r.length, 8u);
    }
}

// Random strings over many sizes of one face (each size is a font of its
// own, selected once): far more than 2000 distinct glyphs, drawn with and
// without the cache.
TEST(Text, GlyphCacheOracleOverMoreThanTheCapacity) {
  std::mt19937 rng(20261215);
  struct Str {
    int size, x, y;
    std::u16string text;
  };
  std::vector<Str> strs;
  for (int size = 8; size < 8 + 45; ++size)
    for (int i = 0; i < 30; ++i) {
      Str s{size, static_cast<int>(rng() % 2000), 100 + static_cast<int>(rng() % 3000), {}};
      for (int k = 0; k < 16; ++k) s.text.push_back(static_cast<char16_t>(u'A' + rng() % 58));
      strs.push_back(s);
    }
  auto draw = [&](kv::engine::PrinterDC& dc) {
    int selected = 0;
    for (const Str& s : strs) {
      if (s.size != selected) {
        EXPECT_TRUE(dc.SelectFont(Font(selected = s.size)));
      }
      EXPECT_TRUE(dc.TextOut(s.x, s.y, s.text.data(), static_cast<int>(s.text.size())));
    }
  };
  Job plain = PrintText(false, draw);
  Job cached = PrintText(true, draw);
  ASSERT_TRUE(plain.readOk);
  ASSERT_TRUE(cached.readOk);
  uint16_t maxSlot;
  int refs;
  bool unresolved;
  std::vector<Glyph> want = Play(plain, &maxSlot, &refs, &unresolved);
  std::vector<Glyph> got = Play(cached, &maxSlot, &refs, &unresolved);
  EXPECT_FALSE(unresolved);
  EXPECT_LE(maxSlot, 2000);
  EXPECT_GT(refs, 0);
  // Every slot was used, so glyphs were evicted and slots reused.
  EXPECT_EQ(maxSlot, 2000);
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(want[i], got[i]) << i;
  EXPECT_EQ(cached.poolAfter, cached.poolBefore);
}

TEST(Text, CachedGlyphsLastAcrossPagesUnlessTheModeResetsThem) {
  // The font is selected once: the engine keeps its realisation (and its
  // uniqueness number) from one page to the next.
  bool first = true;
  auto draw = [&](kv::engine::PrinterDC& dc) {
    if (first) {
      EXPECT_TRUE(dc.SelectFont(Font(30)));
    }
    first = false;
    EXPECT_TRUE(dc.TextOut(100, 200, u"x", 1));
  };
  for (bool reset : {false, true}) {
    first = true;
    Job job = PrintText(true, draw, reset, 2);
    ASSERT_TRUE(job.readOk);
    auto glyphs = job.All<JnlGlyphView>();
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_FALSE(glyphs[0].reference);
    EXPECT_EQ(glyphs[1].reference, !reset) << reset;
  }
}

}  // namespace

namespace {

// A glyph whose padded record body does not fit the short form's length
// field is written in the long form, though its size and position fit.
TEST(TextLong, BigGlyphsTakeTheLongForm) {
  Job job = PrintText(false, [](kv::engine::PrinterDC& dc) {
    EXPECT_TRUE(dc.SelectFont(Font(900)));
    EXPECT_TRUE(dc.TextOut(100, 100, u"W", 1));
  });
  ASSERT_TRUE(job.readOk);
  bool found = false;
  for (const auto& r : job.records) {
    auto* g = std::get_if<JnlGlyphView>(&r.view);
    if (!g) continue;
    found = true;
    const uint32_t body = (8 + g->bitsBytes + 3) & ~3u;
    EXPECT_EQ(r.kind, body > 0x7FFF ? JNL_GLYPHBMP32 : JNL_GLYPHBMP16);
    EXPECT_GT(body, 0x7FFFu) << "the glyph is not big enough to test the long form";
    EXPECT_LE(g->width, 0x7FFF);
    EXPECT_EQ(g->bitsBytes, static_cast<uint32_t>((g->width + 7) / 8 * g->height));
  }
  EXPECT_TRUE(found);
}

}  // namespace
