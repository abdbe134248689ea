// The replay thread, which executes the main tag stream while the spooler
// thread may still append to it: each group in turn (a sheet, a captured
// sheet and their repeats, the boundary of the second pass, the job's end),
// then the cancel or the closing sheet of a manual duplex; and the end of
// the replay and progress threads when the job closes.
#include <cstring>
#include <new>
#include <string>

#include <windows.h>

#include "contracts/kvout.h"
#include "spool/spljob.h"
#include "spool/splreplay.h"
#include "spool/spltagparse.h"

namespace {

void SendDPCommand(SplJob* job, ReplayState* st) {
  KVOUTCHNL* c = Channel(job);
  if (!c || !job->JCStartDoc || !st->privatePart) return;
  if (HasFlag(job, SPLJOB_DRVCOPIES)) c->KVOUTStartPhyPage(c);
  void* context = job->JCStartDoc(&st->docHeader, st->privatePart, job->channel, job->preview, 12);
  bool sent = context != nullptr;
  if (context) {
    const tagKVPAGEDEVMODE& dm = st->docHeader.Devmode();
    int blanks = 1;
    if (dm.layoutFlags & 0x8) blanks = dm.layoutKind == 3 ? 4 : 2;
    for (int i = 0; i < blanks; ++i) sent = job->JCSendPage(context, nullptr, 0, 1) && sent;
    sent = job->JCEndDoc(context) && sent;
  }
  // A cancelled job gets its closing document too; only a job that was
  // printing whole fails for the lack of it.
  if (!sent && !HasFlag(job, SPLJOB_CANCELLED) && !AskCancelJob(job))
    SplFailJob(job, "the closing sheet of the two-sided job could not be printed");
}

void Cancel(SplJob* job, ReplayState* st) {
  SetFlag(job, SPLJOB_CANCELLED);
  if (job->preview) job->preview->PPSMSetPreviewDrvStatus(PPSM_DRV_CLOSED);
  KVOUTCHNL* c = Channel(job);
  if (c && c->hCapture) {
    c->KVOUTFlushPrinter(c);
    CloseHandle(c->hCapture);
    c->hCapture = nullptr;
  }
  if (c && HasFlag(job, SPLJOB_DRVCOPIES)) c->KVOUTStartPhyPage(c);
  EndDocument(job);
  (void)st;
}

// Opens the capture file of a sheet, named after its first page.
bool StartCapture(SplJob* job, ReplayState* st, const uint8_t* s, const TagGroup& g) {
  char captured[MAX_PATH], path[MAX_PATH];
  std::string first(reinterpret_cast<const char*>(s + g.entries[0].nameOffset), g.entries[0].nameLength);
  if (first.empty() || !RemovePath(captured, 32, first.c_str(), "h") ||
      !SplTempPath(job, path, captured, std::strlen(captured)))
    return false;
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  SplRemember(job, path);
  st->lastCapture = path;
  KVOUTCHNL* c = Channel(job);
  c->hCapture = f;
  c->KVOUTStartPhyPage(c);
  return true;
}

// The closing bytes of a collated driver-copies document are rendered once,
// appended to the last capture, and kept for a cancelled resend.
void CloseCollatedDocument(SplJob* job, ReplayState* st) {
  KVOUTCHNL* c = Channel(job);
  if (!job->jobHandle || st->lastCapture.empty()) return;
  HANDLE f = CreateFileA(st->lastCapture.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    EndDocument(job);
    return;
  }
  DWORD end = SetFilePointer(f, 0, nullptr, FILE_END);
  c->hCapture = f;
  c->KVOUTStartPhyPage(c);
  EndDocument(job);
  c->KVOUTEndPhyPage(c);
  c->hCapture = nullptr;
  DWORD total = GetFileSize(f, nullptr);
  if (total != INVALID_FILE_SIZE && total > end && total - end < 65536) {
    st->endOfDoc.assign(total - end, '\0');
    DWORD got = 0;
    SetFilePointer(f, static_cast<LONG>(end), nullptr, FILE_BEGIN);
    if (!ReadFile(f, st->endOfDoc.data(), total - end, &got, nullptr) || got != total - end) st->endOfDoc.clear();
  }
  CloseHandle(f);
}

// kError: a failure to show with a message (21004); kFailed: one reported
// already (by the job control).
enum class Step { kGoOn, kDone, kCancel, kCancelResend, kError, kFailed };

Step Outcome(int r) {
  return r == 1 ? Step::kGoOn : r == 2 ? Step::kCancel : r == 3 ? Step::kCancelResend
                                       : r == kRefused ? Step::kFailed : Step::kError;
}

// Executes one group of the stream.
Step Execute(SplJob* job, ReplayState* st, const uint8_t* s, uint32_t length, const TagGroup& g) {
  switch (g.kind) {
    case TagGroupKind::kSheet:
      st->sheetStart = g.begin;
      if (g.capture && !StartCapture(job, st, s, g)) {
        st->failure = std::string("a file for the copies of a sheet cannot be made in ") + job->tempDir;
        return Step::kError;
      }
      return Outcome(ReplayJob_1Page(job, st, s, g, true, 1));
    case TagGroupKind::kCaptured:
      if (!st->resentInPass) {
        st->resentInPass = true;
        if (HasFlag(job, SPLJOB_COLLATE)) CloseCollatedDocument(job, st);
        st->jobStart = g.begin;
      }
      st->sheetStart = g.begin;
      return Outcome(ReplayJob_1Page(job, st, s, g, false, 1));
    case TagGroupKind::kRepeatSheet: {
      TagGroup sheet;
      if (ParseTagGroup(s, length, st->sheetStart, &sheet) != TagParse::kGroup) {
        st->failure = "the job's tag stream is damaged";
        return Step::kError;
      }
      for (uint32_t r = g.count; r-- > 0;) {
        Step step = Outcome(ReplayJob_1Page(job, st, s, sheet, false, static_cast<int>(r)));
        if (step != Step::kGoOn) return step;
        if (HasFlag(job, SPLJOB_CANCELLED) || Stopping(job)) return Step::kCancel;
      }
      return Step::kGoOn;
    }
    case TagGroupKind::kRepeatJob:
      for (uint32_t r = g.count; r-- > 0;) {
        if (HasFlag(job, SPLJOB_DOCPERCOPY)) st->devmodeName[0] = '\0';
        for (uint32_t p = st->jobStart; p < g.begin;) {
          TagGroup sheet;
          if (ParseTagGroup(s, length, p, &sheet) != TagParse::kGroup) {
            st->failure = "the job's tag stream is damaged";
            return Step::kError;
          }
          if (sheet.kind == TagGroupKind::kSheet || sheet.kind == TagGroupKind::kCaptured) {
            TagGroup plain = sheet;
            plain.capture = false;  // captured once only
            Step step = Outcome(ReplayJob_1Page(job, st, s, plain, sheet.kind == TagGroupKind::kSheet,
                                                static_cast<int>(r)));
            if (step != Step::kGoOn) return step;
            if (HasFlag(job, SPLJOB_CANCELLED) || Stopping(job)) return Step::kCancel;
          }
          p = sheet.end;
        }
      }
      return Step::kGoOn;
    case TagGroupKind::kSecondPass: {
      st->secondPass = true;
      st->resentInPass = false;
      st->jobStart = g.end;
      EndDocument(job);
      KVOUTCHNL* c = Channel(job);
      c->KVOUTFlushPrinter(c);
      POINT progress{};
      if (job->preview) job->preview->PPSMGetPageProgress(&progress);
      uint32_t done = job->sheetsReplayed.load();
      if (done > 0 && static_cast<LONG>(done) != progress.y) {
        if (HasFlag(job, SPLJOB_RAW)) st->idleBytes = 4096;
        DWORD turn = 4;
        MeterSet(job, PMI_CONFIRM, &turn);
        st->boundaryWaiting = true;
      }
      return Step::kGoOn;
    }
    case TagGroupKind::kEndJob:
      if (job->jobHandle) {
        if (HasFlag(job, SPLJOB_DRVCOPIES)) Channel(job)->KVOUTStartPhyPage(Channel(job));
        EndDocument(job);
      }
      if (st->devmodeName[0]) {
        char path[MAX_PATH];
        if (SplTempPath(job, path, st->devmodeName, std::strlen(st->devmodeName))) MyDeleteFile(job, path);
      }
      return Step::kDone;
    case TagGroupKind::kEndSheet:
      return Step::kGoOn;
  }
  return Step::kError;
}

}  // namespace

DWORD WINAPI ReplayJob(LPVOID parameter) {
  auto* job = static_cast<SplJob*>(parameter);
  ReplayState* st = new (std::nothrow) ReplayState();
  if (!st) {
    job->replayRunning.store(0);
    return 0;
  }
  KVOUTCHNL* channel = nullptr;
  bool opened = false;
  if (job->mainTag.handle != INVALID_HANDLE_VALUE && !HasFlag(job, SPLJOB_CANCELLED)) {
    KVOUTREQ request{};
    request.flags = KVOUTREQ_PRINTER;
    request.hPrinter = job->printer;
    auto start = reinterpret_cast<PFN_KVOUTStartPrinter>(job->startPrinter);
    opened = start && start(&request, &channel) > 0 && channel;
    if (!opened) SplFailJob(job, "the output channel to the printer cannot be opened");
  }
  if (opened && !GrowPrivate(st, 4)) {
    SplFailJob(job, "out of memory");
    channel->KVOUTEndPrinter(channel);
    opened = false;
  }
  if (opened) {
    job->channel = channel;
    channel->hCapture = nullptr;
    job->progressThread = CreateThread(nullptr, 0, SetLumenProgress, job, 0, nullptr);
    Step step = Step::kGoOn;
    while (step == Step::kGoOn) {
      uint32_t committed = job->mainTag.committed.load(std::memory_order_acquire);
      SetPPSMProgress(job);
      if (!st->boundaryWaiting && committed > st->readOffset) {
        HANDLE mapping = CreateFileMappingA(job->mainTag.handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
        const uint8_t* view =
            mapping ? static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) : nullptr;
        if (!view) {
          if (mapping) CloseHandle(mapping);
          st->failure = "the job's tag stream cannot be read";
          step = Step::kError;
          break;
        }
        const uint8_t* s = view + kSplMagicSize;
        while (st->readOffset < committed && step == Step::kGoOn) {
          TagGroup g;
          TagParse r = ParseTagGroup(s, committed, st->readOffset, &g);
          if (r != TagParse::kGroup) {
            st->failure = "the job's tag stream is damaged at byte " + std::to_string(st->readOffset);
            step = Step::kError;
            break;
          }
          step = Execute(job, st, s, committed, g);
          st->readOffset = g.end;
          if (HasFlag(job, SPLJOB_CANCELLED) && step == Step::kGoOn) step = Step::kCancel;
          if (st->boundaryWaiting) break;
        }
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        if (step != Step::kGoOn) break;
      }
      if (st->boundaryWaiting) {
        if (HasFlag(job, SPLJOB_RAW) && st->idleBytes > 0) {
          const uint8_t zero = 0;
          channel->KVOUTWriteBYTE(channel, &zero, 1);
          channel->KVOUTFlushPrinter(channel);
          --st->idleBytes;
        }
        if (!(MeterGet(job, PMI_CONFIRM) & 4)) st->boundaryWaiting = false;
      }
      if (Pause(job, 100) || AskCancelJob(job)) step = Step::kCancel;
    }
    if (step == Step::kError) SplMessage(job, SPLMSG_MODULE);
    if (step == Step::kError || step == Step::kFailed)
      SplFailJob(job, st->failure.empty() ? "the replay of the job failed" : st->failure);
    // The closing document of a manual-duplex job goes out before the flag
    // that says it was sent: the flag ends the progress thread, which then
    // posts the meter's cancel status, and a page still being played would
    // take that for the user's cancel.
    if (step != Step::kDone) Cancel(job, st);
    if (HasFlag(job, SPLJOB_MANUALDUPLEX)) {
      SendDPCommand(job, st);
      SetFlag(job, SPLJOB_DUPLEXCLOSED);
    }
    // The progress the job ends with is the count of sheets that went out
    // whole: the job control counts a sheet it was cancelled in, and the
    // closing sheet of a manual duplex, as done.
    SetPPSMProgress(job);
    // A stream the channel could not pass on whole (a failed write, framed
    // output that was not framed) did not print, whatever was said so far.
    const bool healthy = (channel->state & KVOUT_HEALTHY) != 0;
    const bool ended = channel->KVOUTEndPrinter(channel) == KVOUT_OK;
    job->channel = nullptr;
    if ((!healthy || !ended) && !HasFlag(job, SPLJOB_CANCELLED))
      SplFailJob(job, "the printer's bytes could not all be passed on to the port");
  }
  if (st->privatePart) GlobalFree(st->privatePart);
  delete st;
  job->replayRunning.store(0);
  SplWake(job);
  return 0;
}

BOOL SplJoinThreads(SplJob* job, DWORD milliseconds) {
  if (milliseconds != INFINITE) {
    job->stopRequested.store(1);
    SplWake(job);
  }
  bool ok = true;
  // The replay thread starts the progress thread, so it goes first.
  for (HANDLE* thread : {&job->replayThread, &job->progressThread}) {
    if (!*thread) continue;
    for (;;) {
      DWORD r = WaitForSingleObject(*thread, milliseconds == INFINITE ? 1000 : milliseconds);
      if (r == WAIT_OBJECT_0) break;
      if (milliseconds != INFINITE || r != WAIT_TIMEOUT) {
        ok = false;
        break;
      }
      SplWake(job);
    }
    if (!ok) break;
    CloseHandle(*thread);
    *thread = nullptr;
  }
  return ok;
}
