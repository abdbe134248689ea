// The glyph cache's queues, lookups and eviction turn.
#include <gtest/gtest.h>

#include "kernel/journal/tests/recfixture.h"

namespace {

using kvrectest::Device;

// Checks the glyph cache from its linked queues up to whole-cache eviction. Blank entries start in
// a free queue; caching a glyph moves one into the queue chosen by its handle, and a hit brings it
// to the front, so the tail is the least recently used. Once the cache is full, a turn counter
// picks which of three queues gives up its tail. The cache tests need a started document, because
// JnlStartDoc creates the queues they work on.
TEST(GlyphQueues, InsertBeforeTheCursorAndTakeGivenOrCursorEntries) {
  kvrec::GlyphEntry e[3]{};
  kvrec::GlyphQueue q;
  kvrec::CreateQueue(&q);
  EXPECT_EQ(kvrec::TakeEntry(&q, nullptr), nullptr);
  for (auto& x : e) {
    q.cursor = q.head;
    kvrec::InsertEntry(&q, &x);
  }
  EXPECT_EQ(q.count, 3u);
  EXPECT_EQ(q.head, &e[2]);
  EXPECT_EQ(q.tail, &e[0]);
  EXPECT_EQ(kvrec::TakeEntry(&q, &e[1]), &e[1]);
  EXPECT_EQ(q.head->next, &e[0]);
  EXPECT_EQ(q.tail->prev, &e[2]);
  q.cursor = q.tail;
  EXPECT_EQ(kvrec::TakeEntry(&q, nullptr), &e[0]);
  EXPECT_EQ(q.count, 1u);
  EXPECT_EQ(q.head, q.tail);
}

TEST(GlyphQueues, BlankBankRefusesBadArguments) {
  kvrec::GlyphEntry e[4]{};
  kvrec::GlyphQueue q;
  EXPECT_FALSE(kvrec::ConfigBlankBank(nullptr, sizeof e[0], 4, &q));
  EXPECT_FALSE(kvrec::ConfigBlankBank(e, 12, 4, &q));
  EXPECT_FALSE(kvrec::ConfigBlankBank(e, sizeof e[0], 0, &q));
  ASSERT_TRUE(kvrec::ConfigBlankBank(e, sizeof e[0], 4, &q));
  // Slots are numbered from 1 in queue order, which leaves 0 free to mean a miss.
  USHORT slot = 1;
  for (auto* x = q.head; x; x = x->next) EXPECT_EQ(x->slot, slot++);
}

// The option must be set before JnlStartDoc, which reads it to decide whether to make a cache.
class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    d.pdev()->optionWord = KVOPT_GLYPHCACHE;
    ASSERT_TRUE(kvrec::JnlStartDoc(d.surface(), nullptr, 1));
  }
  void TearDown() override { kvrec::JnlEndDoc(d.surface(), 0); }
  Device d;
};

TEST_F(Cache, GlyphsGoToTheQueueOfTheirHandleKind) {
  // In these cases the second lowest byte decides: 0x00 and 0x01 are low, 0x02 has its own queue,
  // 0x03 and 0xFF go to the other one. Bits above it do not count.
  struct {
    ULONG handle;
    kvrec::GlyphQueue kvrec::JnlModuleState::*queue;
  } cases[] = {{0x0041, &kvrec::JnlModuleState::queueLow},
               {0x0141, &kvrec::JnlModuleState::queueLow},
               {0x0241, &kvrec::JnlModuleState::queue200},
               {0x0341, &kvrec::JnlModuleState::queueOther},
               {0x12FF41, &kvrec::JnlModuleState::queueOther}};
  for (const auto& c : cases) EXPECT_EQ(kvrec::QueueOf(d.state(), c.handle), &(d.state()->*c.queue)) << c.handle;
}

TEST_F(Cache, HitsNeedTheSameHandleAndFont) {
  EXPECT_EQ(kvrec::SearchGlyph(d.pdev(), 0x41, 9), 0);
  EXPECT_EQ(kvrec::CacheGlyph(d.pdev(), 0x41, 9), 1);
  EXPECT_EQ(kvrec::CacheGlyph(d.pdev(), 0x41, 10), 2);
  EXPECT_EQ(kvrec::SearchGlyph(d.pdev(), 0x41, 9), 1);
  EXPECT_EQ(kvrec::SearchGlyph(d.pdev(), 0x41, 10), 2);
  EXPECT_EQ(kvrec::SearchGlyph(d.pdev(), 0x42, 9), 0);
  // The last hit was slot 2, so it is in front; the miss on 0x42 after it changed nothing.
  EXPECT_EQ(d.state()->queueLow.head->slot, 2);
}

TEST_F(Cache, AFullCacheEvictsTheLeastRecentlyUsedOfTheQueueInTurn) {
  // 1000 other-handle glyphs, 500 of kind 0x200, 500 low ones: full.
  ULONG n = 0;
  // Blank slots are handed out in rising order, so this queue gets 1 to 1000, the next 1001 to
  // 1500 and the low one 1501 to 2000.
  for (ULONG i = 0; i < 1000; ++i) ASSERT_EQ(kvrec::CacheGlyph(d.pdev(), 0x300 | (i << 16), 1), ++n);
  for (ULONG i = 0; i < 500; ++i) ASSERT_EQ(kvrec::CacheGlyph(d.pdev(), 0x200 + (i << 16), 1), ++n);
  for (ULONG i = 0; i < 500; ++i) ASSERT_EQ(kvrec::CacheGlyph(d.pdev(), i << 16, 1), ++n);
  ASSERT_EQ(d.state()->glyphCount, 2000u);
  // Touch the oldest other-handle glyph so that the second oldest goes.
  EXPECT_EQ(kvrec::SearchGlyph(d.pdev(), 0x300, 1), 1);
  // Turn 0: the other-handle queue gives up slot 2.
  EXPECT_EQ(kvrec::CacheGlyph(d.pdev(), 0x999999, 1), 2);
  // 0x10300 is the handle for i = 1, the former owner of slot 2.
  EXPECT_EQ(kvrec::SearchGlyph(d.pdev(), 0x10300, 1), 0);
  EXPECT_EQ(d.state()->evictTurn, 1);
  // Turn 1: the 0x200 queue's oldest, slot 1001.
  EXPECT_EQ(kvrec::CacheGlyph(d.pdev(), 0x999998, 1), 1001);
  // Turn 2: the low queue's oldest, slot 1501.
  EXPECT_EQ(kvrec::CacheGlyph(d.pdev(), 0x999997, 1), 1501);
  // The turn wraps from 2 to 0. All three new handles belong to the other-handle queue, so a slot
  // can change queues when it is reused.
  EXPECT_EQ(d.state()->evictTurn, 0);
  EXPECT_EQ(d.state()->glyphCount, 2000u);
  // Slot 2001 is never handed out.
  EXPECT_EQ(d.state()->freeQueue.count, 1u);
  EXPECT_EQ(d.state()->freeQueue.head->slot, 2001);
}

TEST_F(Cache, QueuesAtTheFloorAreSkipped) {
  // The other-handle queue holds only 256: the turn moves on to 0x200.
  ULONG n = 0;
  for (ULONG i = 0; i < 256; ++i) ASSERT_EQ(kvrec::CacheGlyph(d.pdev(), 0x300 | (i << 16), 1), ++n);
  // 256 + 1744 fills all 2000 places, so the next glyph has to evict.
  for (ULONG i = 0; i < 1744; ++i) ASSERT_EQ(kvrec::CacheGlyph(d.pdev(), 0x200 + (i << 16), 1), ++n);
  // Slots 1 to 256 went to the other-handle queue, which makes 257 the oldest of kind 0x200. The
  // turn then stands behind the queue that gave, not behind the one skipped.
  EXPECT_EQ(kvrec::CacheGlyph(d.pdev(), 0x999999, 1), 257);
  EXPECT_EQ(d.state()->evictTurn, 2);
}

}  // namespace
