// Journal objects: one per record of a page while it is played. An object
// keeps the offset of its record behind its slot's base cell, never a copy,
// so that every band and every poster tile replays the same mapped record.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

#include "common/journal/jnlreader.h"
#include "job/control/jobcontext.h"

class PageJournal;
class GlyphData;

// Band bits of the object flags.
#define JOF_LAST_BAND 0x00000002u
#define JOF_GROUP 0x00000010u
#define JOF_NEEDS_BOUNDS 0x00000020u
#define JOF_GROUP_END 0x00000040u
#define JOF_STRUCTURAL 0x00000080u
#define JOF_RESUME 0x00000100u
#define JOF_SUSPEND 0x00000200u
#define JOF_ALWAYS 0x00000400u
#define JOF_BOUNDS_SOURCE 0x00000800u
// Class bits.
#define JOF_TEXT 0x00000001u
#define JOF_GLYPH 0x00000002u
#define JOF_IMAGE 0x00000008u
#define JOF_REDEFINED 0x04000000u
#define JOF_PRIVATE_RECORD 0x20000000u

// pathState bits.
#define JCP_CLIP_PATH_ENDED 0x1u
#define JCP_LONG_PATH 0x2u

// The payload of a bit-block transfer or a pattern brush: a JnlBitmapHeader,
// its table and its pixels, in place or in a private converted copy.
struct BitmapData {
  DWORD size = 0;
  uintptr_t payload = 0;
  BYTE** baseCell = nullptr;
  DWORD flags = 0;  // BMD_PRIVATE, BMD_EXPANDED
  BYTE* Bytes() const {
    return baseCell ? (*baseCell ? *baseCell + payload : nullptr) : reinterpret_cast<BYTE*>(payload);
  }
};
#define BMD_PRIVATE 0x80000000u
#define BMD_EXPANDED 0x20000000u

// Checks a bitmap payload of `length` bytes: header, table and pixels lie
// within it and every row the pixels claim is there. Returns its bits per
// pixel (0 when the payload is refused).
DWORD JcCheckBitmap(const BYTE* payload, uint64_t length);
// Makes the BitmapData of an inline payload: 16- and 32-bit images become
// 24-bit copies, palette images of 8 bits are expanded when `expand` is set,
// others are used in place. FALSE when memory fails or the payload is bad.
BOOL JcLoadBitmap(JobContext* context, BitmapData* data, uintptr_t payload, BYTE** baseCell, DWORD length,
                  BOOL expand);
void JcFreeBitmap(BitmapData* data);
// Lightens a bitmap payload in place to `percent` of its darkness (used by
// the stamp overlay): formats 0 to 2 through their colour table, 3 and 5
// per pixel. With `useColour`, pure black becomes `colour` (record colour
// form) lightened the same way.
void JcLightenBitmap(BYTE* payload, DWORD length, DWORD percent, BOOL useColour, DWORD colour);

class JournalObject {
 public:
  JournalObject(uintptr_t offset, JobContext* context, BYTE** baseCell)
      : recordOffset(offset), context(context), baseCell(baseCell) {}
  virtual ~JournalObject() = default;  // Destroy
  virtual BOOL Play() = 0;
  virtual BOOL Prepare() { return TRUE; }
  virtual BOOL Query() { return FALSE; }
  // Resolves a payload; FALSE refuses the record.
  virtual BOOL Attach() { return TRUE; }


  BYTE* Record() const {
    return baseCell ? *baseCell + recordOffset : reinterpret_cast<BYTE*>(recordOffset);
  }
  PageJournal* Journal() const;

  // A block of the page heap, or a piece of the arena when there is one.
  static void* operator new(size_t size, JobContext* context) noexcept { return JcAlloc(context, JcHeap::Page, size); }
  static void* operator new(size_t size, JobContext* context, JcArena* arena) noexcept {
    return arena ? arena->Take(size) : JcAlloc(context, JcHeap::Page, size);
  }
  static void operator delete(void* p) noexcept { JcFree(p); }
  static void operator delete(void* p, JobContext*) noexcept { JcFree(p); }
  static void operator delete(void* p, JobContext*, JcArena*) noexcept { JcFree(p); }

  uintptr_t recordOffset;
  JobContext* context;
  BYTE** baseCell;
  DWORD recordSize = 0;
  DWORD objectFlags = 0;
  RECT bounds{};
};

// What the factory answers besides the object.
enum class JcRecordStatus { Ok, UnknownKind, Malformed, NoMemory };

// The one record factory of the player: the object of the record at
// `offset` (behind `*baseCell`, or an address when it is NULL), of the class
// of its kind, with its size and parts from the journal reader and its
// payload attached. `available` is what remains of the stream from the
// record on. The object's memory comes from `arena` when it is given. NULL
// on failure, with the reason in `status`.
JournalObject* JcMakeObject(JobContext* context, uintptr_t offset, BYTE** baseCell, size_t available,
                            JcRecordStatus* status, JcArena* arena = nullptr);
// Makes, prepares and plays the object of a record that lies in memory, then
// destroys it (records the job control makes itself). FALSE when the record
// is refused or its play fails; a memory failure also sets JCE_MEMORY.
BOOL JcPlayRecord(JobContext* context, const BYTE* record, size_t size);
// True for the kinds the factory makes drawing objects of: everything but
// the document and page structure and the clip records.
bool JcIsDrawingKind(BYTE kind);

// Kinds 17 to 22: document and page structure.
class StructuralObject : public JournalObject {
 public:
  StructuralObject(uintptr_t offset, JobContext* context, BYTE** baseCell)
      : JournalObject(offset, context, baseCell) {
    objectFlags = JOF_STRUCTURAL;
  }
  BOOL Play() override { return TRUE; }
};

class JnlTextObject : public JournalObject {
 public:
  JnlTextObject(uintptr_t offset, JobContext* context, BYTE** baseCell) : JournalObject(offset, context, baseCell) {
    objectFlags = JOF_TEXT;
  }
  BOOL Prepare() override;
  BOOL Play() override;
  DWORD extraAt = 0, opaqueAt = 0, runAt = 0;  // offsets inside the record, 0 for none
};

class JnlGlyphObject : public JournalObject {
 public:
  JnlGlyphObject(uintptr_t offset, JobContext* context, BYTE** baseCell) : JournalObject(offset, context, baseCell) {
    objectFlags = JOF_GLYPH;
  }
  ~JnlGlyphObject() override;
  BOOL Prepare() override;
  BOOL Attach() override;
  BOOL Play() override;
  DWORD cacheNumber = 0;
  GlyphData* glyphData = nullptr;
  bool ownsGlyph = false;
  bool retiredDone = false;
  DWORD payloadBytes = 0;  // the glyph header and bits behind the record's head
};

class BeginPathObject : public JournalObject {
 public:
  BeginPathObject(uintptr_t offset, JobContext* context, BYTE** baseCell);
  BOOL Prepare() override;
  BOOL Query() override;
  BOOL Play() override;
};

class PathDataObject : public JournalObject {
 public:
  PathDataObject(uintptr_t offset, JobContext* context, BYTE** baseCell);
  BOOL Prepare() override;
  BOOL Play() override;
};

class EndPathObject : public JournalObject {
 public:
  EndPathObject(uintptr_t offset, JobContext* context, BYTE** baseCell);
  BOOL Prepare() override;
  BOOL Play() override;
};

class JnlImageObject : public JournalObject {
 public:
  JnlImageObject(uintptr_t offset, JobContext* context, BYTE** baseCell) : JournalObject(offset, context, baseCell) {
    objectFlags = JOF_IMAGE;
  }
  ~JnlImageObject() override;
  BOOL Prepare() override;
  BOOL Attach() override { return LoadBits(); }
  BOOL Play() override;
  virtual BOOL LoadBits();
  bool IsLong() const;

  // For the image grouping: extents and origins as recorded, the ROP3 and
  // the scale ratios destination to source in units of 1/50000.
  SIZE DestExtent() const;
  SIZE SourceExtent() const;
  POINT SourceOrigin() const;
  BYTE Rop3() const { return Record()[3]; }
  void ScaleRatios(LONG* x, LONG* y) const;

  BitmapData source;
  BitmapData mask;
  DWORD sourceRectAt = 0, sourceAt = 0, sourceLength = 0;
  DWORD maskOriginAt = 0, maskAt = 0, maskLength = 0;
  // Image grouping: the node of the combined image, the group number (0 not
  // grouped, positive while the group forms, negative once its node took
  // it), the next image of the page's list and the laid-out position in the
  // combined image's source pixels.
  void* groupNode = nullptr;
  LONG groupNumber = 0;
  JnlImageObject* nextImage = nullptr;
  // The object's share of its enhanced combined image (global memory), kept
  // for the bands after the first that plays it; `sharePass` is the group's
  // replay pass that used it last (see ImageGroup::EndPass).
  BYTE* share = nullptr;
  DWORD sharePass = 0;
  POINT enginePos{};
  POINT anchor{};
  LONG lastCrop[4] = {};
};

class ClipObject : public JournalObject {
 public:
  ClipObject(uintptr_t offset, JobContext* context, BYTE** baseCell) : JournalObject(offset, context, baseCell) {
    if (Record()[1] & 0x1) objectFlags = JOF_RESUME;  // a clip with a rectangle
  }
  BOOL Prepare() override;
  BOOL Play() override;
};

class ResetClipObject : public JournalObject {
 public:
  ResetClipObject(uintptr_t offset, JobContext* context, BYTE** baseCell)
      : JournalObject(offset, context, baseCell) {
    objectFlags = JOF_RESUME | JOF_ALWAYS;
  }
  BOOL Play() override;
};

class SetPenObject : public JournalObject {
 public:
  SetPenObject(uintptr_t offset, JobContext* context, BYTE** baseCell) : JournalObject(offset, context, baseCell) {
    objectFlags = JOF_ALWAYS;
  }
  BOOL Prepare() override;
  BOOL Play() override;
};

class SetBrushObject : public JournalObject {
 public:
  SetBrushObject(uintptr_t offset, JobContext* context, BYTE** baseCell) : JournalObject(offset, context, baseCell) {
    objectFlags = JOF_ALWAYS;
  }
  ~SetBrushObject() override;
  BOOL Attach() override;
  BOOL Play() override;
  BYTE* copy = nullptr;  // enlarged private copy of the record
};

// Kinds 99 and 100.
class SimpleStateObject : public JournalObject {
 public:
  SimpleStateObject(uintptr_t offset, JobContext* context, BYTE** baseCell, int slot)
      : JournalObject(offset, context, baseCell), slot_(slot) {
    objectFlags = JOF_ALWAYS;
  }
  BOOL Play() override;

 private:
  int slot_;
};
