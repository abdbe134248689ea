// Glyph data kept across pages, the document's glyph index and the glyph
// cache that decides which glyphs the page module keeps realised.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

#include "job/control/jobcontext.h"

// A based reference to a payload: `payload` is an offset behind *baseCell,
// or an address when baseCell is NULL.
class RecordData {
 public:
  RecordData(uintptr_t payload, BYTE** baseCell) : payload_(payload), baseCell_(baseCell) {}
  virtual ~RecordData() = default;
  virtual DWORD Reserved0() { return 0; }
  virtual DWORD Reserved1() { return 0; }
  // Bytes of the payload's data.
  virtual DWORD PayloadSize() { return 0; }

  BYTE* Payload() const {
    return baseCell_ ? (*baseCell_ ? *baseCell_ + payload_ : nullptr) : reinterpret_cast<BYTE*>(payload_);
  }

  // Blocks come from the object heap of the job.
  static void* operator new(size_t size, JobContext* context) noexcept { return JcAlloc(context, JcHeap::Object, size); }
  static void operator delete(void* p) noexcept { JcFree(p); }
  static void operator delete(void* p, JobContext*) noexcept { JcFree(p); }

 protected:
  DWORD size_ = 0;  // payload length in bytes, padding included
  uintptr_t payload_;
  BYTE** baseCell_;
  DWORD savedWord_ = 0;
  DWORD flags_ = 0;

 public:
  class GlyphData* next = nullptr;  // next definition with the same number
};

#define GLYPH_HELD 0x1u          // the glyph sits in the page module's cache
#define GLYPH_PRIVATE 0x80000000u  // the payload is a private copy
#define GLYPH_REALISED 0x8000u   // id word: the page module holds the glyph
#define GLYPH_NUMBER_MASK 0x7FFFu

// One glyph payload: u16 id word, u16 short size s; s nonzero: i16 width,
// i16 height, s bytes of bits; s zero: u32 size, i32 width, i32 height,
// then the bits.
class GlyphData : public RecordData {
 public:
  // Length of the payload at `p` (padded to 4) when it lies within
  // `available` bytes and its bits cover its rows, else 0.
  static DWORD PayloadLength(const BYTE* p, size_t available);

  // Makes the glyph of the payload at `payload` (based on *baseCell, or an
  // address). A numbered glyph is copied so that it outlives its page file.
  // NULL when the payload is malformed or memory fails.
  static GlyphData* Create(JobContext* context, uintptr_t payload, BYTE** baseCell, size_t available);
  ~GlyphData() override;

  DWORD PayloadSize() override;
  DWORD Length() const { return size_; }
  // The payload's number (0 for a missing payload).
  DWORD Number() const;
  void SetCacheNumber(DWORD v);
  void ClearNumber();
  BOOL MarkRealised();
  LONG Width() const;
  LONG Height() const;
  void ClearNumberAndSaved();
  void Restore();
  bool Held() const { return (flags_ & GLYPH_HELD) != 0; }
  void DropHeld() { flags_ &= ~GLYPH_HELD; }

 private:
  GlyphData(uintptr_t payload, BYTE** baseCell) : RecordData(payload, baseCell) {}
  WORD IdWord() const;
  void SetIdWord(WORD v);
};

// Numbered glyphs of the document, 1-based.
class GlyphIndex {
 public:
  explicit GlyphIndex(DWORD capacity);
  ~GlyphIndex();
  GlyphIndex(const GlyphIndex&) = delete;
  GlyphIndex& operator=(const GlyphIndex&) = delete;

  bool Valid() const { return capacity_ == 0 || entries_ != nullptr; }
  DWORD Capacity() const { return capacity_; }
  GlyphData* Get(DWORD number);
  GlyphData* Next();
  // 1 set, -1 appended to an existing definition's chain, 0 out of range.
  int Put(GlyphData* glyph, DWORD number);

 private:
  DWORD cursor_ = 0;
  DWORD capacity_;
  GlyphData** entries_ = nullptr;
};

// Least-recently-used choice of the glyphs that the page module keeps, by
// the entry and byte limits it declares.
class GlyphCache {
 public:
  GlyphCache(JobContext* context, PageModuleTable* table, DWORD entryLimit, DWORD byteLimit);
  ~GlyphCache();
  GlyphCache(const GlyphCache&) = delete;
  GlyphCache& operator=(const GlyphCache&) = delete;

  bool Valid() const { return entryLimit_ == 0 || entries_ != nullptr; }
  BOOL Use(GlyphData* glyph, DWORD hint);
  void Touch(LONG entry);
  void Evict(LONG entry);
  void EvictNumber(DWORD number);

  DWORD EntriesInUse() const { return inUse_; }
  DWORD BytesInUse() const { return bytesInUse_; }
  LONG Head() const { return head_; }
  LONG Tail() const { return tail_; }
  // The glyph of entry i (0-based), for checks.
  GlyphData* EntryGlyph(DWORD i) const { return i < entryLimit_ && entries_ ? entries_[i].glyph : nullptr; }
  LONG Older(DWORD i) const { return entries_[i].older; }

 private:
  struct Entry {
    LONG older;   // -1 at the tail
    LONG newer;   // -1 at the head
    GlyphData* glyph;
    DWORD size;
    bool linked;
  };
  void Unlink(LONG i);

  JobContext* context_;
  PageModuleTable* table_;
  DWORD entryLimit_;
  DWORD byteLimit_;
  DWORD bytesInUse_ = 0;
  LONG head_ = -1;
  LONG tail_ = -1;
  DWORD inUse_ = 0;
  Entry* entries_ = nullptr;
};
