// The glyph cache: 2001 entries, a free queue and three LRU queues by the
// kind of glyph handle, with eviction taken from the queues in turn.
#include <cstring>

#include "kernel/journal/kvrec.h"

namespace kvrec {

namespace {
// Keeps glyph entries in doubly linked queues threaded through one memory block. ResetGlyphCache
// links every entry into the free queue; CacheGlyph moves one from there to the queue its handle
// selects, and AdjustGlyphCacheInfo sends old ones back. In the three glyph queues the head is the
// most recently used entry and the tail the oldest. Slot 0 means no entry, so callers can test the
// result directly.
constexpr ULONG kEvictFloor = 256;
}

void CreateQueue(GlyphQueue* q) { std::memset(q, 0, sizeof *q); }

// Links e just before the cursor, or at the tail when the cursor is null. The cursor itself stays
// put, so callers set it first to choose the position.
void InsertEntry(GlyphQueue* q, GlyphEntry* e) {
  if (!q || !e) return;
  GlyphEntry* before = q->cursor;
  e->next = before;
  e->prev = before ? before->prev : q->tail;
  if (e->prev) e->prev->next = e;
  else q->head = e;
  if (before) before->prev = e;
  else q->tail = e;
  ++q->count;
}

// The entry must belong to q, because the head, tail and count of q are adjusted without a check.
// A null e takes the cursor's entry.
GlyphEntry* TakeEntry(GlyphQueue* q, GlyphEntry* e) {
  if (!q || q->count == 0) return nullptr;
  if (!e) e = q->cursor;
  if (!e) return nullptr;
  if (e->prev) e->prev->next = e->next;
  else q->head = e->next;
  if (e->next) e->next->prev = e->prev;
  else q->tail = e->prev;
  // Moving the cursor on keeps it from pointing at an entry that has left the queue.
  if (q->cursor == e) q->cursor = e->next;
  e->next = e->prev = nullptr;
  --q->count;
  return e;
}

bool ConfigBlankBank(void* block, ULONG entrySize, ULONG count, GlyphQueue* freeQueue) {
  if (!block || entrySize < 13 || count == 0 || !freeQueue) return false;
  CreateQueue(freeQueue);
  auto* bytes = static_cast<BYTE*>(block);
  for (ULONG i = 0; i < count; ++i) {
    auto* e = reinterpret_cast<GlyphEntry*>(bytes + static_cast<size_t>(i) * entrySize);
    // Slots start at 1, which leaves 0 free to mean a miss.
    e->slot = static_cast<USHORT>(i + 1);
    e->hglyph = 0;
    e->fontUniq = 0;
    freeQueue->cursor = nullptr;  // at the tail: slot order from the head
    InsertEntry(freeQueue, e);
  }
  freeQueue->cursor = freeQueue->head;
  return true;
}

void FreeGlyphCache(KVPDEV* p) {
  JnlModuleState* s = State(p);
  if (s->glyphCache) EngFreeMem(s->glyphCache);
  s->glyphCache = nullptr;
  s->glyphCount = 0;
  CreateQueue(&s->freeQueue);
  CreateQueue(&s->queue200);
  CreateQueue(&s->queueLow);
  CreateQueue(&s->queueOther);
}

void ResetGlyphCache(KVPDEV* p) {
  JnlModuleState* s = State(p);
  s->glyphCapacity = p->glyphCacheCapacity > 0 ? static_cast<ULONG>(p->glyphCacheCapacity) : 0;
  // Slots beyond the block's entries cannot be named.
  if (s->glyphCapacity > kGlyphCacheEntries - 1) s->glyphCapacity = kGlyphCacheEntries - 1;
  s->glyphCount = 0;
  CreateQueue(&s->queue200);
  CreateQueue(&s->queueLow);
  CreateQueue(&s->queueOther);
  s->evictTurn = 0;
  if (s->glyphCapacity == 0 ||
      !ConfigBlankBank(s->glyphCache, sizeof(GlyphEntry), kGlyphCacheEntries, &s->freeQueue)) {
    FreeGlyphCache(p);
    p->optionWord &= ~KVOPT_GLYPHCACHE;
  }
}

GlyphQueue* QueueOf(JnlModuleState* s, ULONG hglyph) {
  // Only bits 8 to 15 count: 0x0234 gives 2 and goes to queue200.
  ULONG kind = (hglyph >> 8) & 0xFF;
  if (kind <= 1) return &s->queueLow;
  if (kind == 2) return &s->queue200;
  return &s->queueOther;
}

USHORT SearchGlyph(KVPDEV* p, ULONG hglyph, ULONG fontUniq) {
  JnlModuleState* s = State(p);
  if (!s->glyphCache) return 0;
  GlyphQueue* q = QueueOf(s, hglyph);
  for (GlyphEntry* e = q->head; e; e = e->next) {
    if (e->hglyph == hglyph && e->fontUniq == fontUniq) {
      // Moving a hit to the head is what keeps the tail least recently used.
      TakeEntry(q, e);
      q->cursor = q->head;
      InsertEntry(q, e);
      return e->slot;
    }
  }
  return 0;
}

void AdjustGlyphCacheInfo(KVPDEV* p) {
  JnlModuleState* s = State(p);
  GlyphQueue* order[3] = {&s->queueOther, &s->queue200, &s->queueLow};
  // Runs until one more glyph fits, so the count is below capacity on leaving.
  while (s->glyphCount >= s->glyphCapacity) {
    GlyphEntry* victim = nullptr;
    for (int look = 0; look < 3 && !victim; ++look) {
      GlyphQueue* q = order[s->evictTurn % 3];
      // The turn advances past skipped queues too: from turn 0, if queueOther is too short and
      // queue200 yields, the next eviction starts at queueLow.
      s->evictTurn = static_cast<BYTE>((s->evictTurn + 1) % 3);
      if (q->count > kEvictFloor) victim = TakeEntry(q, q->tail);
    }
    if (!victim) {
      // A capacity this small leaves no queue above the floor: give up the
      // tail of the longest queue so that the count can drop.
      GlyphQueue* longest = order[0];
      for (GlyphQueue* q : order)
        if (q->count > longest->count) longest = q;
      victim = TakeEntry(longest, longest->tail);
      if (!victim) return;
    }
    // The victim goes to the head of the free queue, so CacheGlyph reuses it first.
    s->freeQueue.cursor = s->freeQueue.head;
    InsertEntry(&s->freeQueue, victim);
    --s->glyphCount;
  }
}

// Does not look for an existing match, so SearchGlyph belongs before it.
USHORT CacheGlyph(KVPDEV* p, ULONG hglyph, ULONG fontUniq) {
  JnlModuleState* s = State(p);
  if (!s->glyphCache) return 0;
  AdjustGlyphCacheInfo(p);
  s->freeQueue.cursor = s->freeQueue.head;
  GlyphEntry* e = TakeEntry(&s->freeQueue, s->freeQueue.head);
  if (!e) return 0;
  e->hglyph = hglyph;
  e->fontUniq = fontUniq;
  ++s->glyphCount;
  GlyphQueue* q = QueueOf(s, hglyph);
  q->cursor = q->head;
  InsertEntry(q, e);
  return e->slot;
}

}  // namespace kvrec
