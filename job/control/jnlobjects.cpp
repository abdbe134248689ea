// Journal objects: the base class, and the record factory that makes the
// object of each record kind, checked against the stream, and plays a
// record made in memory. The object families live beside it: jnltext,
// jnlpaths, jnlimages, jnlstate and jnlbitmaps.
#include "job/control/jnlobjects.h"

#include <new>

#include "job/control/pagejournal.h"

// Matches the address of the slot's base cell, not the mapping it points to. An object made from a
// bare address has a null baseCell, matches no slot and falls back to the current one; a
// currentSlot of 4 or more is taken as slot 0.
PageJournal* JournalObject::Journal() const {
  for (int i = 0; i < 4; ++i)
    if (baseCell == &context->slotBase[i]) return context->slotJournal[i];
  DWORD s = context->currentSlot < 4 ? context->currentSlot : 0;
  return context->slotJournal[s];
}

// Pen, brush, text colour and mix records count as drawing although they only set state.
// Passthrough and unknown kinds answer false.
bool JcIsDrawingKind(BYTE kind) {
  switch (kind) {
    case kv::jnl::JNL_TEXTOUT16: case kv::jnl::JNL_TEXTOUT32:
    case kv::jnl::JNL_GLYPHBMP16: case kv::jnl::JNL_GLYPHBMP32:
    case kv::jnl::JNL_BEGINPATH: case kv::jnl::JNL_PATHDATA: case kv::jnl::JNL_ENDPATH:
    case kv::jnl::JNL_BITBLT16: case kv::jnl::JNL_BITBLT32:
    case kv::jnl::JNL_SETPEN: case kv::jnl::JNL_SETBRUSH: case kv::jnl::JNL_SETTEXTCOLOR: case kv::jnl::JNL_SETROP2MIX:
      return true;
    default:
      return false;
  }
}

BOOL JcPlayRecord(JobContext* c, const BYTE* record, size_t size) {
  JcRecordStatus status;
  // With a null cell the record's own address serves as the offset, and without an arena the
  // object comes from the page heap, so the delete below returns it there.
  JournalObject* o = JcMakeObject(c, reinterpret_cast<uintptr_t>(record), nullptr, size, &status);
  if (!o) {
    if (status == JcRecordStatus::NoMemory) c->errorBits |= JCE_MEMORY;
    return FALSE;
  }
  // Attach has already run inside the factory. A failed Prepare skips Play, but the object is
  // still destroyed.
  BOOL ok = o->Prepare() && o->Play();
  delete o;
  return ok;
}

JournalObject* JcMakeObject(JobContext* c, uintptr_t offset, BYTE** cell, size_t available, JcRecordStatus* status,
                            JcArena* arena) {
  using namespace kv::jnl;
  *status = JcRecordStatus::Ok;
  // This pointer serves only the checks here; the object keeps offset and cell and works out its
  // address anew on each use.
  const BYTE* record = cell ? *cell + offset : reinterpret_cast<const BYTE*>(offset);
  // Raw printer bytes never reach a page: the player has no object for them.
  if (!record || available == 0 || record[0] == JNL_PASSTHROUGH) {
    *status = record && available ? JcRecordStatus::UnknownKind : JcRecordStatus::Malformed;
    return nullptr;
  }
  // The layout is read before any object exists because ClipObject's constructor already looks at
  // the record's second byte, while the test above vouches for one byte only.
  JnlLayout at;
  if (const JnlStatus read = JnlRecordLayout(record, available, &at); read != JnlStatus::Ok) {
    *status = read == JnlStatus::UnknownKind ? JcRecordStatus::UnknownKind : JcRecordStatus::Malformed;
    return nullptr;
  }
  JournalObject* o = nullptr;
  switch (at.kind) {
    case JNL_STARTDOC: case JNL_RESETDOC: case JNL_STARTPAGE: case JNL_ENDPAGE: case JNL_RESERVED21:
    case JNL_RESERVED22:
      o = new (c, arena) StructuralObject(offset, c, cell);
      break;
    case JNL_TEXTOUT16: case JNL_TEXTOUT32:
      // The class's operator new is noexcept and may return null, so the parts are filled in only
      // on success; otherwise o stays null and ends as NoMemory below.
      if (auto* t = new (c, arena) JnlTextObject(offset, c, cell)) {
        t->extraAt = at.extraAt;
        t->opaqueAt = at.opaqueAt;
        t->runAt = at.runAt;
        o = t;
      }
      break;
    case JNL_GLYPHBMP16: case JNL_GLYPHBMP32:
      if (auto* g = new (c, arena) JnlGlyphObject(offset, c, cell)) {
        g->payloadBytes = at.payloadBytes;
        o = g;
      }
      break;
    case JNL_BEGINPATH: o = new (c, arena) BeginPathObject(offset, c, cell); break;
    case JNL_PATHDATA: o = new (c, arena) PathDataObject(offset, c, cell); break;
    case JNL_ENDPATH: o = new (c, arena) EndPathObject(offset, c, cell); break;
    case JNL_BITBLT16: case JNL_BITBLT32:
      // These offsets must be in place before Attach, whose LoadBits takes a zero sourceAt or
      // maskAt as no such bitmap.
      if (auto* image = new (c, arena) JnlImageObject(offset, c, cell)) {
        image->sourceRectAt = at.sourceRectAt;
        image->sourceAt = at.sourceAt;
        image->sourceLength = at.sourceBytes;
        image->maskOriginAt = at.maskOriginAt;
        image->maskAt = at.maskAt;
        image->maskLength = at.maskBytes;
        o = image;
      }
      break;
    case JNL_CLIP: o = new (c, arena) ClipObject(offset, c, cell); break;
    case JNL_RESETCLIP: o = new (c, arena) ResetClipObject(offset, c, cell); break;
    case JNL_SETPEN: o = new (c, arena) SetPenObject(offset, c, cell); break;
    case JNL_SETBRUSH: o = new (c, arena) SetBrushObject(offset, c, cell); break;
    case JNL_SETTEXTCOLOR: o = new (c, arena) SimpleStateObject(offset, c, cell, kSlotSetTextColor); break;
    case JNL_SETROP2MIX: o = new (c, arena) SimpleStateObject(offset, c, cell, kSlotSetMix); break;
    default:
      *status = JcRecordStatus::UnknownKind;
      return nullptr;
  }
  if (!o) {
    *status = JcRecordStatus::NoMemory;
    return nullptr;
  }
  // The record's own length, not `available`, which may run on into later records.
  o->recordSize = at.length;
  // Attach is virtual, so it runs here rather than in a constructor. On refusal the derived
  // destructor releases whatever the object had already taken.
  if (!o->Attach()) {
    delete o;
    *status = JcRecordStatus::Malformed;
    return nullptr;
  }
  return o;
}
