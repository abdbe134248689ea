// kvrec, the journal module of the kernel driver: every drawing call of the
// ink-jet family becomes journal records written through the kernel output
// channel. Its state lives behind the driver block (JnlModuleState).
#pragma once

#include <cstdint>

#include "common/journal/jnlwriter.h"
#include "contracts/kvpdev.h"

namespace kvrec {

// State flags.
constexpr ULONG JNLF_CLIPPATH = 1u << 1;      // a clip path is the current clip
constexpr ULONG JNLF_NODEVTEXT = 1u << 2;     // no device-font text on this page yet
constexpr ULONG JNLF_PENDINGBRUSH = 1u << 3;  // a pattern is being realised through the engine
constexpr ULONG JNLF_BLACKTEXT = 1u << 8;     // text and pens in black

constexpr ULONG kGlyphCacheEntries = 2001;

// One glyph-cache entry.
struct GlyphEntry {
  USHORT slot;  // 1 .. 2001
  GlyphEntry* next;
  GlyphEntry* prev;
  ULONG hglyph;
  ULONG fontUniq;
};

// A doubly linked queue: head, tail, the entry before which the next
// insertion goes (null: at the tail) and the number of entries.
struct GlyphQueue {
  GlyphEntry* head;
  GlyphEntry* tail;
  GlyphEntry* cursor;
  ULONG count;
};

// A state record kept for repeat suppression: the record's bytes.
struct StateRecord {
  ULONG size;
  BYTE bytes[1];
};

struct JnlModuleState {
  HSURF surface;
  ULONG stateFlags;
  ULONG lastClipId;
  LONG clipRect[4];
  ULONG substFont;
  GlyphEntry* glyphCache;
  ULONG glyphCapacity;
  ULONG glyphCount;
  GlyphQueue freeQueue;
  GlyphQueue queue200;
  GlyphQueue queueLow;
  GlyphQueue queueOther;
  BYTE evictTurn;
  BRUSHOBJ* pendingBrush;
  ULONG pendingBrushIndex;
  BYTE* greyImage;
  ULONG greyImageSize;
  ULONG greyRowBytes;
  StateRecord* currentPen;
  StateRecord* currentBrush;
  ULONG currentTextColor;
  ULONG currentMix;
  ULONG objectCount;
  // Bit 0 of the end-page flags: device-font text was written on this page.
  BYTE pageFlags;
};

inline JnlModuleState* State(KVPDEV* p) { return reinterpret_cast<JnlModuleState*>(p->modulePrivate); }
// The device block of a surface of the module (the device surface's dhpdev).
KVPDEV* DeviceOf(SURFOBJ* pso);

// The channel of the device as a record sink.
kv::jnl::JnlSink SinkOf(KVPDEV* p);
// Writes raw bytes through the channel.
bool WriteBytes(KVPDEV* p, const void* data, uint32_t size);

// Entry.
ULONG_PTR KvEnable(KvModuleTable* table);

BOOL JnlEnablePDEV(KVPDEV* p, tagKVPAGEDEVMODE* dm, GDIINFO* gdi, DEVINFO* devinfo);
void JnlDisablePDEV(KVPDEV* p);
HSURF JnlEnableSurface(KVPDEV* p);
void JnlDisableSurface(KVPDEV* p);
BOOL JnlResetPDEV(DHPDEV oldDev, DHPDEV newDev);
BOOL JnlStartDoc(SURFOBJ* pso, LPWSTR docName, DWORD jobId);
BOOL JnlEndDoc(SURFOBJ* pso, FLONG fl);
BOOL JnlStartPage(SURFOBJ* pso);
BOOL JnlSendPage(SURFOBJ* pso);

// The colour description reported to the engine's halftoning.
extern const COLORINFO DefColorInfo;

// ---------------------------------------------------------------------------
// Glyph cache.

// Queue primitives.
void CreateQueue(GlyphQueue* q);
void InsertEntry(GlyphQueue* q, GlyphEntry* e);
GlyphEntry* TakeEntry(GlyphQueue* q, GlyphEntry* e);
// Links `count` entries of `entrySize` bytes into the free queue in order:
// false for a missing block, an entry size below 13 or a count of 0.
bool ConfigBlankBank(void* block, ULONG entrySize, ULONG count, GlyphQueue* freeQueue);
// Empties the cache (count 0, queues emptied, all entries free). On failure
// the block is freed and the cache option is turned off for the device.
void ResetGlyphCache(KVPDEV* p);
// Frees the cache block (once).
void FreeGlyphCache(KVPDEV* p);
// The queue a glyph handle belongs to.
GlyphQueue* QueueOf(JnlModuleState* s, ULONG hglyph);
// The slot of a cached glyph (moved to the head of its queue), or 0.
USHORT SearchGlyph(KVPDEV* p, ULONG hglyph, ULONG fontUniq);
// Caches a glyph and answers its slot (0 when no entry can be had).
USHORT CacheGlyph(KVPDEV* p, ULONG hglyph, ULONG fontUniq);
// Gives up least recently used entries while the cache is full.
void AdjustGlyphCacheInfo(KVPDEV* p);

}  // namespace kvrec
