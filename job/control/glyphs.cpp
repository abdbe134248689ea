// Glyph data, the glyph index and the glyph cache.
#include "job/control/glyphs.h"

#include <cstring>
#include <new>

#include "platform/base/kvendian.h"

// ---------------------------------------------------------------------------
// GlyphData

DWORD GlyphData::PayloadLength(const BYTE* p, size_t available) {
  // A nonzero short size selects the 8-byte header, zero the 16-byte one, which needs its own
  // length check before its fields are read.
  if (!p || available < 8) return 0;
  uint64_t bits, width, height, head;
  WORD s = kv::LoadLE16(p + 2);
  if (s) {
    head = 8;
    bits = s;
    width = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(kv::LoadLE16(p + 4))));
    height = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(kv::LoadLE16(p + 6))));
    if (static_cast<int16_t>(kv::LoadLE16(p + 4)) < 0 || static_cast<int16_t>(kv::LoadLE16(p + 6)) < 0) return 0;
  } else {
    if (available < 16) return 0;
    head = 16;
    bits = kv::LoadLE32(p + 4);
    int32_t w = static_cast<int32_t>(kv::LoadLE32(p + 8)), h = static_cast<int32_t>(kv::LoadLE32(p + 12));
    if (w < 0 || h < 0) return 0;
    width = static_cast<uint64_t>(w);
    height = static_cast<uint64_t>(h);
  }
  // Worked out in 64 bits, so that a size near the 32-bit limit cannot wrap to a small length. A
  // header of 8 with 10 bytes of bits makes 18, padded to 20.
  uint64_t length = (head + bits + 3) & ~uint64_t{3};
  if (length > available) return 0;
  // The page module walks (width + 7) / 8 bytes per row for every row.
  if ((width + 7) / 8 * height > bits) return 0;
  return static_cast<DWORD>(length);
}

GlyphData* GlyphData::Create(JobContext* c, uintptr_t payload, BYTE** baseCell, size_t available) {
  const BYTE* p = baseCell ? (*baseCell ? *baseCell + payload : nullptr) : reinterpret_cast<const BYTE*>(payload);
  DWORD length = PayloadLength(p, available);
  if (!length) return nullptr;
  GlyphData* g = new (c) GlyphData(payload, baseCell);
  if (!g) return nullptr;
  g->size_ = length;
  // Kept because the cache later overwrites the id word in the payload; Restore writes this value
  // back.
  g->savedWord_ = kv::LoadLE16(p);
  // An unnumbered glyph goes on pointing at the page's data, so it is valid only as long as that
  // data is.
  if (kv::LoadLE16(p) & GLYPH_NUMBER_MASK) {
    BYTE* copy = static_cast<BYTE*>(JcAlloc(c, JcHeap::Object, length));
    if (!copy) {
      // GLYPH_PRIVATE is not set yet, so the destructor leaves the payload alone, which at this
      // point is still the page's.
      delete g;
      return nullptr;
    }
    std::memcpy(copy, p, length);
    g->payload_ = reinterpret_cast<uintptr_t>(copy);
    // With no base cell, Payload() takes payload_ as an address instead of an offset.
    g->baseCell_ = nullptr;
    g->flags_ |= GLYPH_PRIVATE;
  }
  return g;
}

GlyphData::~GlyphData() {
  if (flags_ & GLYPH_PRIVATE) JcFree(reinterpret_cast<void*>(payload_));
}

WORD GlyphData::IdWord() const {
  const BYTE* p = Payload();
  return p ? kv::LoadLE16(p) : 0;
}

// Changes the payload in place: the private copy of a numbered glyph, but the page's own data for
// an unnumbered one.
void GlyphData::SetIdWord(WORD v) {
  if (BYTE* p = Payload()) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
  }
}

// Counts the bits alone, whereas Length() also includes header and padding.
DWORD GlyphData::PayloadSize() {
  const BYTE* p = Payload();
  if (!p) return 0;
  WORD s = kv::LoadLE16(p + 2);
  return s ? s : kv::LoadLE32(p + 4);
}

DWORD GlyphData::Number() const { return IdWord() & GLYPH_NUMBER_MASK; }

// A nonzero v replaces the whole id word, so GLYPH_REALISED is cleared until the next use: number
// 5 gives 0x0005, then MarkRealised makes it 0x8005. Zero drops only the held flag and leaves the
// word as it is.
void GlyphData::SetCacheNumber(DWORD v) {
  if (v) {
    flags_ |= GLYPH_HELD;
    SetIdWord(static_cast<WORD>(v));
  } else {
    flags_ &= ~GLYPH_HELD;
  }
}

void GlyphData::ClearNumber() { SetIdWord(0); }

BOOL GlyphData::MarkRealised() {
  if (!(flags_ & GLYPH_HELD)) return FALSE;
  SetIdWord(static_cast<WORD>(IdWord() | GLYPH_REALISED));
  return TRUE;
}

LONG GlyphData::Width() const {
  const BYTE* p = Payload();
  if (!p) return 0;
  return kv::LoadLE16(p + 2) ? static_cast<int16_t>(kv::LoadLE16(p + 4)) : static_cast<LONG>(kv::LoadLE32(p + 8));
}

LONG GlyphData::Height() const {
  const BYTE* p = Payload();
  if (!p) return 0;
  return kv::LoadLE16(p + 2) ? static_cast<int16_t>(kv::LoadLE16(p + 6)) : static_cast<LONG>(kv::LoadLE32(p + 12));
}

void GlyphData::ClearNumberAndSaved() {
  ClearNumber();
  savedWord_ = 0;
}

void GlyphData::Restore() {
  SetIdWord(static_cast<WORD>(savedWord_));
  flags_ &= ~GLYPH_HELD;
}

// ---------------------------------------------------------------------------
// GlyphIndex

// A glyph number has 15 bits: a larger index could never be used, and a
// capacity from a damaged header would only ask for memory.
GlyphIndex::GlyphIndex(DWORD capacity) : capacity_(capacity > GLYPH_NUMBER_MASK ? GLYPH_NUMBER_MASK : capacity) {
  if (capacity_) {
    // GPTR clears the block, so each slot starts out empty.
    entries_ = static_cast<GlyphData**>(GlobalAlloc(GPTR, static_cast<SIZE_T>(capacity_) * sizeof(GlyphData*)));
    if (!entries_) capacity_ = 0;
  }
}

// The index owns its glyphs, including further definitions chained behind a slot.
GlyphIndex::~GlyphIndex() {
  if (!entries_) return;
  for (DWORD i = 0; i < capacity_; ++i) {
    GlyphData* g = entries_[i];
    while (g) {
      GlyphData* next = g->next;
      delete g;
      g = next;
    }
  }
  GlobalFree(entries_);
}

// Also places the cursor on this number, so a following Next() returns the same slot first and
// then the one after it.
GlyphData* GlyphIndex::Get(DWORD number) {
  if (number == 0 || number > capacity_) return nullptr;
  cursor_ = number - 1;
  return entries_[cursor_];
}

// NULL means an empty slot as well as the end, so a caller walking the index has to count up to
// Capacity().
GlyphData* GlyphIndex::Next() {
  if (cursor_ >= capacity_) return nullptr;
  return entries_[cursor_++];
}

// A repeated number goes to the end of the chain, so Get keeps returning the first definition. A
// NULL glyph empties the slot without deleting what was there.
int GlyphIndex::Put(GlyphData* glyph, DWORD number) {
  if (number == 0 || number > capacity_) return 0;
  GlyphData* existing = entries_[number - 1];
  if (glyph && existing) {
    while (existing->next) existing = existing->next;
    existing->next = glyph;
    return -1;
  }
  entries_[number - 1] = glyph;
  return 1;
}

// ---------------------------------------------------------------------------
// GlyphCache

GlyphCache::GlyphCache(JobContext* context, PageModuleTable* table, DWORD entryLimit, DWORD byteLimit)
    : context_(context), table_(table), entryLimit_(byteLimit ? entryLimit : 0), byteLimit_(byteLimit) {
  if (entryLimit_) {
    // Cleared entries hold 0 in older and newer, which is a valid index; `linked` is what tells
    // whether the two mean anything.
    entries_ = static_cast<Entry*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(entryLimit_) * sizeof(Entry)));
    if (!entries_) entryLimit_ = 0;
  }
}

GlyphCache::~GlyphCache() {
  if (entries_) GlobalFree(entries_);
}

void GlyphCache::Unlink(LONG i) {
  Entry& e = entries_[i];
  if (!e.linked) return;
  if (e.newer >= 0) entries_[e.newer].older = e.older; else head_ = e.older;
  if (e.older >= 0) entries_[e.older].newer = e.newer; else tail_ = e.newer;
  e.older = e.newer = -1;
  e.linked = false;
}

// The range test also absorbs the -1 that Use passes for number 0. An unlinked entry is simply
// inserted at the head.
void GlyphCache::Touch(LONG i) {
  if (i < 0 || static_cast<DWORD>(i) >= entryLimit_ || i == head_) return;
  Unlink(i);
  Entry& e = entries_[i];
  e.newer = -1;
  e.older = head_;
  if (head_ >= 0) entries_[head_].newer = i;
  head_ = i;
  if (tail_ < 0) tail_ = i;
  e.linked = true;
}

// An entry with neither glyph nor link is free already and returns early, so the totals are not
// reduced twice.
void GlyphCache::Evict(LONG i) {
  if (i < 0 || static_cast<DWORD>(i) >= entryLimit_) return;
  Entry& e = entries_[i];
  if (e.glyph) {
    e.glyph->DropHeld();
    e.glyph = nullptr;
  } else if (!e.linked) {
    return;
  }
  bytesInUse_ = bytesInUse_ > e.size ? bytesInUse_ - e.size : 0;
  if (inUse_) --inUse_;
  // The module's numbers start at 1, so entry 0 is released as number 1.
  if (table_ && table_->DsplFreeGlyph) table_->DsplFreeGlyph(context_, nullptr, static_cast<DWORD>(i) + 1);
  e.size = 0;
  Unlink(i);
}

// Once the glyph is detached here, Evict still does the rest, because the entry is still linked.
void GlyphCache::EvictNumber(DWORD number) {
  if (number == 0 || number > entryLimit_) return;
  Entry& e = entries_[number - 1];
  if (e.glyph) {
    e.glyph->DropHeld();
    e.glyph = nullptr;
  }
  Evict(static_cast<LONG>(number) - 1);
}

// Returns TRUE on each path; the outcome shows in the glyph's number. The first use assigns an
// entry, a later use while held marks it realised and moves it to the head. An evicted glyph keeps
// its nonzero number, which lets a later use admit it again.
BOOL GlyphCache::Use(GlyphData* g, DWORD hint) {
  if (!g) return TRUE;
  if (entryLimit_ == 0) {
    g->ClearNumber();
    return TRUE;
  }
  DWORD n = g->Number();
  if (g->Held()) {
    g->MarkRealised();
    Touch(static_cast<LONG>(n) - 1);
    return TRUE;
  }
  if (!n) return TRUE;
  DWORD size = g->Length();
  if (size > byteLimit_) {
    // Larger than everything the module may keep: drawn without caching.
    g->ClearNumber();
    return TRUE;
  }
  if (hint) Evict(static_cast<LONG>(hint) - 1);
  // Room is made from the least recently used end, first by count, then by bytes: with a limit of
  // 1000, 900 in use and 200 wanted, entries go until at most 800 remain.
  if (inUse_ >= entryLimit_) Evict(tail_);
  while (byteLimit_ < bytesInUse_ + size && tail_ >= 0) Evict(tail_);
  for (DWORD i = 0; i < entryLimit_; ++i) {
    Entry& e = entries_[i];
    if (e.glyph || e.linked) continue;
    e.glyph = g;
    e.size = size;
    // The cache number replaces the document's number in the payload: entry 0 becomes number 1,
    // and Touch later gets it back as n - 1.
    g->SetCacheNumber(i + 1);
    ++inUse_;
    bytesInUse_ += size;
    Touch(static_cast<LONG>(i));
    return TRUE;
  }
  // No free entry (cannot happen after the evictions): drawn uncached.
  g->ClearNumber();
  return TRUE;
}
