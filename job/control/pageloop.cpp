// The page loop: sizes the page heap, chooses and binds the page module,
// asks it for bands and replays every slot's journal into each band.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include <windows.h>

#include "common/journal/jnlreader.h"
#include "common/ppsm/ppsm.h"
#include "job/control/jnlobjects.h"
#include "job/control/kvjob.h"
#include "job/control/pagejournal.h"
#include "job/control/decorations.h"
#include "job/control/imagegroup.h"
#include "job/control/saturate.h"
#include "job/control/sheet.h"
#include "job/control/stamp.h"
#include "platform/base/kvendian.h"

namespace {
void PauseSleep(DWORD ms) { Sleep(ms); }
}  // namespace
void (*g_jcPauseWait)(DWORD) = PauseSleep;

void JcSetCancelSource(JobContext* c, const std::atomic<bool>* flag) { c->cancelSource = flag; }

bool JcCancelRequested(const JobContext* c) {
  return (c->renderFlags & JCR_CANCEL) || (c->cancelSource && c->cancelSource->load(std::memory_order_acquire));
}

namespace {

LONG Plus(LONG a, int64_t b) { return Sat(a + b); }

// The page's clip rectangle on the sheet, in 64 bits: moved by the page
// offset, except that a poster tile outside the first column (row) keeps the
// clip's left (top) edge where the page has it.
struct SheetClip {
  int64_t left, top, right, bottom;
};
SheetClip ClipOnSheet(const JobContext* c, const PageJournal* j) {
  const int64_t ox = j->pageOffset.x, oy = j->pageOffset.y;
  bool firstColumn = true, firstRow = true;
  if (c->renderFlags & JCR_POSTER) {
    const DWORD k = JcPosterSide(c);
    firstColumn = j->tileIndex % k == 0;
    firstRow = j->tileIndex / k == 0;
  }
  return SheetClip{j->clipRect.left + (firstColumn ? ox : 0), j->clipRect.top + (firstRow ? oy : 0),
                   j->clipRect.right + ox, j->clipRect.bottom + oy};
}

// Plays a clip record made here, to the rectangle given (the slot's clip
// rectangle limits it).
BOOL PlayClip(JobContext* c, LONG l, LONG t, LONG r, LONG b) {
  BYTE rec[20] = {kv::jnl::JNL_CLIP, 0x81, 0, 0};
  const LONG v[4] = {l, t, r, b};
  for (int i = 0; i < 4; ++i) kv::StoreLE32(rec + 4 + 4 * i, static_cast<uint32_t>(v[i]));
  return JcPlayRecord(c, rec, sizeof rec);
}

// Plays a clip made here while the slot's clip rectangle is that clip, so
// that it reaches beyond the page; the page's own clip is back afterwards.
BOOL PlaySheetClip(JobContext* c, PageJournal* j, LONG l, LONG t, LONG r, LONG b) {
  const RECT saved = j->clipRect;
  j->clipRect = RECT{l, t, r, b};
  const BOOL ok = PlayClip(c, l, t, r, b);
  j->clipRect = saved;
  return ok;
}

// The poster tile's area on the page: the sheet moved by the tile offset.
RECT TileArea(const JobContext* c, const PageJournal* j) {
  const int64_t W = c->docHeader.sheetWidth, H = c->docHeader.sheetHeight;
  const int64_t x = int64_t{j->tileOffset.x} - j->pageOffset.x, y = int64_t{j->tileOffset.y} - j->pageOffset.y;
  return RECT{Sat(x), Sat(y), Sat(x + W), Sat(y + H)};
}

// The end of a logical page: the page hook, the stamp over the page, the
// white-out of the sheet beyond the page and the decoration, each under its
// own clip. A clip that the page module refuses fails the page; a
// decoration that cannot be made has set its error bit, and the page goes
// on.
BOOL EndOfPageStep(JobContext* c, PageJournal* j) {
  PageModuleTable* t = JcTable(c);
  if ((c->renderFlags & JCR_PAGE_HOOK) && t->DsplPageHook) JcPageHook(c, j, 1);
  const LONG W = static_cast<LONG>(c->docHeader.sheetWidth), H = static_cast<LONG>(c->docHeader.sheetHeight);
  // The stamp may cover the whole sheet, whatever the page's own clip.
  if ((c->renderFlags & JCR_STAMP) && !(c->renderFlags & JCR_STAMP_BEHIND)) {
    const RECT saved = j->clipRect;
    j->clipRect = RECT{0, 0, W, H};
    const BOOL ok = PlayClip(c, 0, 0, W, H);
    if (ok) JcDrawStamp(c, j);
    j->clipRect = saved;
    if (!ok) return FALSE;
  }
  const WORD layout = c->docHeader.Devmode().layoutFlags;
  if ((layout & 0xC) && (layout & 0x1) && !j->Empty()) {
    // The white-out measures the page by its own clip.
    if (!PlaySheetClip(c, j, 0, 0, W, H)) return FALSE;
    JcWhiteOut(c, j);
  }
  const RECT saved = j->clipRect;
  BOOL ok;
  if (c->renderFlags & JCR_NUP_FRAME) {
    j->clipRect = RECT{j->frameRect.left, j->frameRect.top, Plus(j->frameRect.right, 1), Plus(j->frameRect.bottom, 1)};
    ok = PlayClip(c, 0, 0, j->clipRect.right, j->clipRect.bottom);
  } else if ((c->renderFlags & JCR_POSTER_MARKS) || (c->optionFlags & JCO_POSTER_WIDE)) {
    j->clipRect = TileArea(c, j);
    ok = PlayClip(c, j->clipRect.left, j->clipRect.top, j->clipRect.right, j->clipRect.bottom);
  } else if (c->renderFlags & JCR_TRIM_MARKS) {
    ok = PlayClip(c, 0, 0, W, H);
  } else {
    ok = PlayClip(c, 0, 0, Plus(j->clipRect.right, 1), Plus(j->clipRect.bottom, 1));
  }
  if (ok) {
    if (c->renderFlags & JCR_NUP_FRAME) JcPageFrame(c, j);
    else if (c->optionFlags & JCO_POSTER_WIDE) JcAssemblyMarks(c, j);
    else if (c->renderFlags & JCR_POSTER_MARKS) JcTileCutLines(c, j);
    else if (c->renderFlags & JCR_TRIM_MARKS) JcTrimLines(c, j);
  }
  j->clipRect = saved;
  return ok;
}

// Plays the object list of a parsed page into the current band.
BOOL PlayList(JobContext* c, PageJournal* j) {
  ChunkedPtrList* list = j->objectList;
  c->pathState &= ~JCP_CLIP_PATH_ENDED;
  // The preview reads the two counts from another thread for its progress.
  std::atomic_ref<DWORD> played(c->playedCount);
  played.store(0, std::memory_order_relaxed);
  std::atomic_ref<DWORD>(c->listCount).store(list->Count(), std::memory_order_relaxed);
  bool banded = (c->renderFlags & JCR_BANDED) != 0;
  bool lastBand = (c->renderFlags & JCR_LAST_BAND) != 0;
  bool inGroup = false, tested = false, skip = false, active = true;
  // The band, in page coordinates, and the page's clip restricted to it.
  RECT band{Plus(j->bandRect.left, j->tileOffset.x), Plus(j->bandRect.top, j->tileOffset.y),
            Plus(j->bandRect.right, j->tileOffset.x), Plus(j->bandRect.bottom, j->tileOffset.y)};
  const SheetClip clip = ClipOnSheet(c, j);
  auto bandTest = [&](const JournalObject* o) -> bool {
    if (!banded) return true;
    // In 64 bits: record coordinates may lie anywhere in 32.
    int64_t ox = j->pageOffset.x, oy = j->pageOffset.y;
    int64_t bl = o->bounds.left + ox, bt = o->bounds.top + oy, br = o->bounds.right + ox, bb = o->bounds.bottom + oy;
    int64_t tl = band.left, tt = band.top, tr = band.right, tb = band.bottom;
    if (bl >= br || bt >= bb) {
      if (bt == bb) return bt >= tt && bt <= tb;
      return bb >= tt && bt <= tb;
    }
    int64_t al = std::max(clip.left, tl), at = std::max(clip.top, tt);
    int64_t ar = std::min(clip.right, tr), ab = std::min(clip.bottom, tb);
    if (al >= ar || at >= ab) return false;
    al -= 1;
    at -= 1;
    ar += 1;
    ab += 1;
    return bl < ar && al < br && bt < ab && at < bb;
  };
  for (DWORD i = 0; i < list->Count(); ++i) {
    if (JcCancelRequested(c)) break;
    JournalObject* o = list->Get(i);
    played.store(i + 1, std::memory_order_relaxed);
    DWORD f = o->objectFlags;
    if (f & JOF_STRUCTURAL) continue;
    bool play = false;
    if (!banded) {
      if (f & JOF_RESUME) active = true;
      play = active || (f & JOF_ALWAYS);
    } else if (f & JOF_RESUME) {
      active = true;
      play = true;
      c->pathState &= ~0x8u;
    } else if (f & JOF_ALWAYS) {
      play = true;
    } else if (inGroup) {
      if (!(f & JOF_GROUP)) {
        inGroup = false;
        continue;
      }
      if (skip) {
        if (f & JOF_GROUP_END) {
          skip = false;
          inGroup = tested = false;
        }
        continue;
      }
      if (f & JOF_GROUP_END) inGroup = tested = false;
      play = !(f & JOF_NEEDS_BOUNDS) || !tested || bandTest(o);
    } else if (f & JOF_GROUP) {
      inGroup = true;
      if (o->Query() > 0) {
        tested = true;
        c->pathState &= ~JCP_CLIP_PATH_ENDED;
        active = bandTest(o);
      }
      if (active && bandTest(o)) {
        play = true;
      } else {
        skip = true;
        if (f & JOF_GROUP_END) skip = inGroup = tested = false;
        continue;
      }
    } else {
      play = (active && bandTest(o)) || ((f & JOF_LAST_BAND) && lastBand);
    }
    if (!play) continue;
    if (!o->Play()) {
      c->errorBits |= JCE_OUTPUT;
      return FALSE;
    }
    if (o->objectFlags & JOF_SUSPEND) active = false;
  }
  return TRUE;
}

// Plays the records of the mapped file one by one, without a parse.
BOOL PlayStream(JobContext* c, PageJournal* j) {
  bool active = true;
  DWORD position = 0;
  // One object lives at a time: its memory serves the next one.
  JcArena arena(c);
  while (position < j->StreamLength()) {
    if (JcCancelRequested(c)) break;
    arena.Clear();
    JcRecordStatus status;
    JournalObject* o = JcCreateObject(j, position, &status, &arena);
    if (!o) {
      if (status != JcRecordStatus::NoMemory) c->errorBits |= JCE_DATA;
      return FALSE;
    }
    position += o->recordSize;
    if (!(o->objectFlags & JOF_STRUCTURAL)) {
      if (o->objectFlags & JOF_RESUME) active = true;
      if (active || (o->objectFlags & JOF_ALWAYS)) {
        if (!o->Play()) {
          delete o;
          c->errorBits |= JCE_OUTPUT;
          return FALSE;
        }
        if (o->objectFlags & JOF_SUSPEND) active = false;
      }
    }
    delete o;
  }
  return TRUE;
}

void DestroySlots(JobContext* c, DWORD slots) {
  for (DWORD i = 0; i < slots && i < 4; ++i) {
    if (c->slotJournal[i]) JcDestroyJournal(c, c->slotJournal[i]);
    c->slotJournal[i] = nullptr;
  }
}

// Reports the error bits the job collected, once a job: the code of the
// gravest.
void ReportOnce(JobContext* c) {
  const DWORD e = c->errorBits;
  // A stamp left off its page was told on its own (the page printed).
  if (!(e & ~(JCE_REPORTED | JCE_BLANK_SCAN | JCE_STAMP)) || (e & JCE_REPORTED)) return;
  c->errorBits |= JCE_REPORTED;
  const WORD code = (e & JCE_DATA)       ? JC_MSG_DATA
                    : (e & JCE_MEMORY)   ? JC_MSG_MEMORY
                    : (e & JCE_TEMPFILE) ? JC_MSG_TEMPFILE
                    : (e & JCE_OUTPUT)   ? JC_MSG_OUTPUT
                                         : JC_MSG_DATA;
  JcReportError(c, code);
}

// The pause poll: waits while the progress meter says pause. Returns the
// status that ended it.
LONG WaitWhilePaused(JobContext* c, LONG status) {
  DWORD busy = 0;
  while (status == PMUI_PAUSE || (status == -1 && busy > 0)) {
    if (c->renderFlags & JCR_CANCEL) return PMUI_CANCEL;
    g_jcPauseWait(1000);
    LONG next = c->previewMemory->PPSMGetPMUIStatus();
    if (next == -1) {
      // The status cannot be read right now: stay paused a few polls, then go on.
      if (++busy > kJcPauseBusyPolls) return PMUI_RUN;
      status = -1;
      continue;
    }
    busy = 0;
    status = next;
  }
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// The page heap of a sheet

uint64_t JcSheetComplexity(JobContext* c, DWORD slots) {
  uint64_t sum = 0;
  for (DWORD i = 0; i < slots && i < 4; ++i)
    if (c->slotJournal[i] && !c->slotJournal[i]->Empty()) sum += JcPageComplexity(c, c->slotJournal[i]);
  return sum;
}

SIZE_T JcPageHeapSizeFor(uint64_t complexity, uint64_t available) {
  constexpr uint64_t kMB = 1u << 20;
  uint64_t size = (complexity + 1) * kMB;
  while (size > available) {
    if (size < 8 * kMB) return static_cast<SIZE_T>(kMB);  // lowered below 4 MB
    size -= 4 * kMB;
  }
  return static_cast<SIZE_T>(size);
}

SIZE_T JcPageHeapSize(uint64_t complexity) {
  MEMORYSTATUS ms{};
  ms.dwLength = sizeof(ms);
  GlobalMemoryStatus(&ms);
  return JcPageHeapSizeFor(complexity, ms.dwAvailPhys);
}

// ---------------------------------------------------------------------------
// Page checks

DWORD JcPageComplexity(JobContext*, PageJournal* j) {
  if (!j || j->Empty() || !j->Open()) return 0;
  if (j->StreamLength() < 4) return 0;
  const BYTE* last = j->view + j->fileSize - 4;
  return last[0] == kv::jnl::JNL_ENDPAGE ? (last[2] & 0x7F) : 0;
}

BOOL JcPageIsMono(JobContext* c, PageJournal* j) {
  if (!j || j->Empty()) return TRUE;
  if (!j->Open() || j->fileSize <= 4 || j->StreamLength() < 4) return FALSE;
  if ((c->renderFlags & JCR_STAMP) && c->docHeader.Devmode().stampMark.size) {
    DWORD colour = c->docHeader.Devmode().stampMark.color;
    BYTE r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    if (r != g || g != b) return FALSE;
    if (c->docHeader.Devmode().stampMark.fontKind == 0 && !(c->docHeader.Devmode().stampMark.flags & 0x2)) return FALSE;
  }
  const BYTE* last = j->view + j->fileSize - 4;
  return last[0] == kv::jnl::JNL_ENDPAGE && (last[1] & 0x2) && !(last[1] & 0x4);
}

BOOL JcPageIsBlank(JobContext* c, PageJournal* j) {
  if (!j || j->Empty()) return FALSE;
  if (!j->Open() || j->fileSize <= 4) return TRUE;
  // The walk stops at the first drawing record, whose parts it does not
  // read; structure and clip records before it are measured. A record that
  // cannot be read ends the walk as blank.
  const BYTE* stream = j->view + kPageHeaderSize;
  DWORD position = 0;
  while (position < j->StreamLength()) {
    const BYTE kind = stream[position];
    if (JcIsDrawingKind(kind)) {
      c->pathDepth = 0;
      return FALSE;
    }
    uint32_t length = 0;
    const bool known = (kind >= kv::jnl::JNL_STARTDOC && kind <= kv::jnl::JNL_RESERVED22) ||
                       kind == kv::jnl::JNL_CLIP || kind == kv::jnl::JNL_RESETCLIP;
    if (!known || kv::jnl::JnlRecordLength(stream + position, j->StreamLength() - position, &length) !=
                      kv::jnl::JnlStatus::Ok)
      break;
    position += length;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Band replay

BOOL JcBandReplay(JobContext* c, PageJournal* j) {
  DWORD savedFlags = c->renderFlags;
  if (j->Empty()) {
    if (c->renderFlags & JCR_TRIM_MARKS) {
      c->renderFlags &= ~(JCR_STAMP | JCR_NUP_FRAME | JCR_POSTER_MARKS);
      BOOL r = EndOfPageStep(c, j);
      c->renderFlags = savedFlags;
      return r;
    }
    return TRUE;
  }
  if (!j->Open()) return FALSE;
  if (!(c->renderFlags & JCR_PREVIEW)) {
    DWORD stamp;
    std::memcpy(&stamp, j->view + 20, 4);
    bool firstOnly = (c->docHeader.Devmode().layoutFlags & 0x200) != 0;
    if (stamp == 1 && firstOnly && c->stampDone && !j->stampOwner) c->renderFlags &= ~JCR_STAMP;
    else if (stamp == 1) c->renderFlags |= JCR_STAMP;
    else if (stamp == 0) c->renderFlags &= ~JCR_STAMP;
  }
  savedFlags = c->renderFlags;
  PageModuleTable* t = JcTable(c);
  if ((c->renderFlags & JCR_PAGE_HOOK) && t->DsplPageHook) JcPageHook(c, j, 0);
  j->journalFlags &= ~PJ_SKIP_BAND;
  {
    BOOL ok;
    if (c->renderFlags & JCR_NUP_FRAME) {
      RECT saved = j->clipRect;
      j->clipRect = RECT{j->frameRect.left, j->frameRect.top, Plus(j->frameRect.right, 1), Plus(j->frameRect.bottom, 1)};
      ok = PlayClip(c, 0, 0, Plus(j->frameRect.right, 1), Plus(j->frameRect.bottom, 1));
      j->clipRect = saved;
    } else if ((c->renderFlags & JCR_POSTER_MARKS) || (c->optionFlags & JCO_POSTER_WIDE)) {
      const RECT tile = TileArea(c, j);
      ok = PlayClip(c, tile.left, tile.top, tile.right, tile.bottom);
    } else {
      ok = PlayClip(c, 0, 0, Plus(j->clipRect.right, 1), Plus(j->clipRect.bottom, 1));
    }
    if (!ok) {
      c->errorBits |= JCE_OUTPUT;
      return FALSE;
    }
    if ((c->renderFlags & JCR_STAMP) && (c->renderFlags & JCR_STAMP_BEHIND)) JcDrawStamp(c, j);
  }
  if (c->renderFlags & (JCR_BANDED | JCR_ENHANCE)) {
    if (!JcParseWithImageGroup(c, j)) return FALSE;
  }
  if (j->journalFlags & PJ_SKIP_BAND) {
    c->renderFlags &= ~JCR_STAMP;
    BOOL r = EndOfPageStep(c, j);
    c->renderFlags = savedFlags;
    return r;
  }
  BOOL played = j->objectList ? PlayList(c, j) : PlayStream(c, j);
  if (j->imageGroup) static_cast<ImageGroup*>(j->imageGroup)->EndPass();
  if (!played) {
    c->renderFlags = savedFlags;
    return FALSE;
  }
  if (c->renderFlags & JCR_BANDED) {
    // A page that misses the band gets no stamp in it.
    const SheetClip page = ClipOnSheet(c, j);
    const RECT& band = j->bandRect;
    if (!(page.left < band.right && band.left < page.right && page.top < band.bottom && band.top < page.bottom))
      c->renderFlags &= ~JCR_STAMP;
  }
  BOOL r = EndOfPageStep(c, j);
  c->renderFlags = savedFlags;
  return r;
}

// ---------------------------------------------------------------------------
// Page loop

namespace {

BOOL PageLoop(JobContext* c, DWORD slots, DWORD tile) {
  if (slots > 4) slots = 4;
  WORD layout = c->docHeader.Devmode().layoutFlags;
  bool nup = (layout & 0x8) != 0;
  DWORD divisor = nup ? (c->docHeader.Devmode().layoutKind == 3 ? 4 : 2) : 1;
  DWORD placement = JcPlacementCode(c);
  bool poster = (c->renderFlags & JCR_POSTER) != 0;
  // Every exit before the sheet is played frees its journals (a poster's
  // journal belongs to the caller, which frees it after the last tile).
  auto fail = [&]() -> BOOL {
    if (!poster) DestroySlots(c, slots);
    if (!poster) JcDestroyPageHeap(c);
    return FALSE;
  };

  const uint64_t S = JcSheetComplexity(c, slots);
  if (S > 8) c->bandClass |= 0x3;
  else if (S > 2) c->bandClass |= 0x2;
  else if (S > 0) c->bandClass |= 0x1;

  if (!c->pageHeap && !JcCreatePageHeap(c, JcPageHeapSize(S))) return fail();

  // Render code.
  LONG R;
  if (c->docHeader.Devmode().printMethod == 3) {
    R = 4;
  } else if (c->docHeader.dmColor == 1) {
    R = 1;
  } else {
    R = 0;
    if (c->renderFlags & (JCR_AUTO_MONO | JCR_COLOUR_CHECK)) {
      bool allMono = true;
      for (DWORD i = 0; i < slots; ++i)
        if (c->slotJournal[i] && !c->slotJournal[i]->Empty() && !JcPageIsMono(c, c->slotJournal[i])) allMono = false;
      if (c->renderFlags & JCR_AUTO_MONO) {
        if (allMono) R = 1; else c->renderFlags &= ~JCR_AUTO_MONO;
      }
      if (R == 0 && (c->renderFlags & JCR_COLOUR_CHECK)) {
        if (allMono) c->renderFlags &= ~JCR_SHEET_COLOUR; else c->renderFlags |= JCR_SHEET_COLOUR;
      }
    }
    if (R == 0) {
      if ((c->renderFlags & JCR_STAMP) && c->docHeader.Devmode().stampMark.fontKind == 1) R = 3;
      else if ((c->docHeader.Devmode().deviceOptions & 0x2) && c->docHeader.Devmode().rasterOption == 1) R = 2;
      else R = 3;
    }
  }

  for (DWORD i = 0; i < slots; ++i) {
    PageJournal* j = c->slotJournal[i];
    if (!j || j->Empty()) continue;
    if (!poster) {
      j->tileOffset = POINT{0, 0};
      j->tileIndex = tile;
    }
  }
  for (DWORD i = 0; i < slots; ++i) {
    PageJournal* j = c->slotJournal[i];
    if (!j || j->Empty()) continue;
    j->renderCode = R;
    c->currentSlot = i;
    if (!(j->journalFlags & PJ_PLACED)) JcPlaceSlot(c, i, j, placement);
  }

  if (c->renderFlags & JCR_SKIP_BLANK) {
    bool allBlank = true, any = false;
    for (DWORD i = 0; i < slots; ++i) {
      PageJournal* j = c->slotJournal[i];
      if (!j || j->Empty()) continue;
      any = true;
      if (!JcPageIsBlank(c, j)) allBlank = false;
    }
    if (any && allBlank) {
      DestroySlots(c, slots);
      return TRUE;
    }
  }

  LONG row = R == 1 ? JC_ROW_PRN_MONO : (R == 2 || R == 4) ? JC_ROW_DRV_PAGE : JC_ROW_PRN_PAGE;
  if (!JcBindPageModule(c, row)) {
    c->errorBits |= JCE_OUTPUT;
    JcReportError(c, JC_MSG_OUTPUT);
    return fail();
  }
  PageModuleTable* t = JcTable(c);
  DsplBandSize pair{};
  DWORD bands = t->DsplStartPage ? t->DsplStartPage(c, &pair) : 0;
  c->bandCount = bands;
  if (bands == 0) {
    c->errorBits |= JCE_OUTPUT;
    JcReportError(c, JC_MSG_OUTPUT);
    return fail();
  }
  if (c->previewMemory) {
    POINT p{0, static_cast<LONG>(bands)};
    c->previewMemory->PPSMSetBandProgress(&p);
  }

  BOOL result = TRUE;
  bool playing = true;
  bool cancelled = false;
  PFN_DsplCancelJob cancel = nullptr;
  bool cancelLooked = false;
  BOOL cancelResult = FALSE;
  LONG progress = 0;
  DWORD more = 1;
  while (more == 1) {
    if (!cancelLooked) {
      cancelLooked = true;
      if (c->pageModuleLibrary[row])
        cancel = reinterpret_cast<PFN_DsplCancelJob>(GetProcAddress(c->pageModuleLibrary[row], "DsplCancelJob"));
    }
    LONG step = 1;
    RECT band{};
    if (c->renderFlags & JCR_BANDED) {
      DWORD units = pair.unitsPerBand;
      if (progress > 0 && (c->bandClass & 0x2)) {
        units *= 2;
        step = 2;
      }
      more = t->DsplNextBand ? t->DsplNextBand(c, &band, units) : 0;
      if (more == 0) {
        // The sheet ends at once, without its end page: a page-module
        // failure, reported by the job's one report.
        c->errorBits |= JCE_OUTPUT;
        c->renderFlags &= ~JCR_LAST_BAND;
        ReportOnce(c);
        DestroySlots(c, slots);
        if (!poster) JcDestroyPageHeap(c);
        return FALSE;
      }
      if (more == DSPL_LAST_BAND) more = 0;
    } else {
      more = 0;
    }
    if (more == 0) c->renderFlags |= JCR_LAST_BAND; else c->renderFlags &= ~JCR_LAST_BAND;
    for (DWORD i = 0; i < slots; ++i) {
      PageJournal* j = c->slotJournal[i];
      if (!j) continue;
      c->currentSlot = i;
      if (c->renderFlags & JCR_BANDED) j->bandRect = band;
      if (!t->DsplBandPage || !t->DsplBandPage(c, &j->pageOffset)) {
        result = FALSE;
        playing = false;
      }
      if (c->previewMemory && playing) {
        LONG status = c->previewMemory->PPSMGetPMUIStatus();
        if (status == PMUI_PAUSE) status = WaitWhilePaused(c, status);
        if (status == PMUI_CANCEL) {
          playing = false;
          cancelled = true;
          if (cancel) cancelResult = cancel(c);
          result = FALSE;
        }
      }
      if (playing && !JcBandReplay(c, j)) result = FALSE;
      if (c->previewMemory) {
        progress += step;
        LONG done = std::min<LONG>(progress / static_cast<LONG>(divisor), static_cast<LONG>(bands));
        POINT p{done, static_cast<LONG>(bands)};
        c->previewMemory->PPSMSetBandProgress(&p);
      }
      if (more == 0 && !poster) {
        JcDestroyJournal(c, j);
        c->slotJournal[i] = nullptr;
      }
    }
  }
  c->renderFlags &= ~JCR_LAST_BAND;
  (void)cancelled;
  if (!cancelResult) {
    if (!t->DsplEndPage || !t->DsplEndPage(c)) {
      c->errorBits |= JCE_OUTPUT;
      result = FALSE;
    }
  }
  if (c->previewMemory) {
    POINT p{0, 0};
    c->previewMemory->PPSMSetBandProgress(&p);
    POINT page{};
    c->previewMemory->PPSMGetPageProgress(&page);
    page.x += 1;
    c->previewMemory->PPSMSetPageProgress(&page);
  }
  ReportOnce(c);
  if (!poster) JcDestroyPageHeap(c);
  return result;
}

}  // namespace

BOOL JcPageLoop(JobContext* c, DWORD slots, DWORD tile) {
  const BOOL result = PageLoop(c, slots, tile);
  // The end of the document answers for every sheet of it.
  if (!result) ++c->failedSheets;
  return result;
}
