// The replay thread, which executes the main tag stream while the spooler
// thread may still append to it, and the progress thread, which drives the
// outside progress meter.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <windows.h>
#include <winspool.h>

#include "contracts/jobcontext.h"
#include "contracts/kvout.h"
#include "common/modname/kvmodname.h"
#include "spool/splentry.h"
#include "spool/spljob.h"
#include "spool/spltagparse.h"

namespace {

// Progress-meter items.
constexpr DWORD PMI_DOCUMENT = 1, PMI_SUBMITTED = 2, PMI_OPTION = 21, PMI_STATE = 101, PMI_PAGES = 102,
                PMI_FRACTION = 103, PMI_REMAINING = 104, PMI_COMMAND = 201, PMI_CONFIRM = 203;

KVOUTCHNL* Channel(SplJob* job) { return static_cast<KVOUTCHNL*>(job->channel); }

bool Stopping(SplJob* job) { return job->stopRequested.load() != 0; }

// Waits up to `milliseconds` for a wake-up or a stop; true when stopping.
// The replay thread waits on the job's wake, the progress thread on its own.
bool PauseOn(SplJob* job, HANDLE wake, DWORD milliseconds) {
  if (Stopping(job)) return true;
  WaitForSingleObject(wake, milliseconds);
  return Stopping(job);
}
bool Pause(SplJob* job, DWORD milliseconds) { return PauseOn(job, job->wake, milliseconds); }
bool PauseProgress(SplJob* job, DWORD milliseconds) { return PauseOn(job, job->progressWake, milliseconds); }

DWORD MeterGet(SplJob* job, DWORD item) {
  if (!job->meter || !job->PMGetItem) return 0;
  DWORD value = 0, got = 0;
  if (!job->PMGetItem(job->meterSession, job->meter, item, &value, sizeof(value), &got)) return 0;
  return value;
}

void MeterSet(SplJob* job, DWORD item, const void* value) {
  if (job->meter && job->PMSetItem) job->PMSetItem(job->meterSession, job->meter, item, value);
}

DWORD MeterUpdate(SplJob* job, DWORD item) {
  if (!job->meter || !job->PMUpdateItem) return 0;
  return job->PMUpdateItem(job->meterSession, job->meter, item, 1);
}

void BindMeter(SplJob* job) {
  if (job->meterModule) return;
  char path[KV_MODULE_PATH_MAX];
  if (!KVGetModuleName(0, kKeyProgressMeterI, path, job->dataFile)) return;
  HMODULE m = LoadLibraryA(path);
  if (!m) return;
  FARPROC f[7];
  const WORD ordinals[7] = {1, 2, 100, 101, 200, 201, 202};
  for (int i = 0; i < 7; ++i) f[i] = GetProcAddress(m, MAKEINTRESOURCEA(ordinals[i]));
  for (FARPROC p : f)
    if (!p) {
      FreeLibrary(m);
      return;
    }
  job->meterModule = m;
  job->PMInit = reinterpret_cast<PFN_PMInit>(f[0]);
  job->PMTerm = reinterpret_cast<PFN_PMTerm>(f[1]);
  job->PMOpen = reinterpret_cast<PFN_PMOpen>(f[2]);
  job->PMClose = reinterpret_cast<PFN_PMClose>(f[3]);
  job->PMSetItem = reinterpret_cast<PFN_PMSetItem>(f[4]);
  job->PMUpdateItem = reinterpret_cast<PFN_PMUpdateItem>(f[5]);
  job->PMGetItem = reinterpret_cast<PFN_PMGetItem>(f[6]);
  job->meterSession = job->PMInit(job->drvData.printerName, job->drvData.portName, 1, 0);
  if (job->meterSession) job->meter = job->PMOpen(job->meterSession, 1, &job->jobId);
}

int PopCount(uint32_t v) { return __builtin_popcount(v); }

// The replay thread's state.
struct ReplayState {
  SplPageHeader header;
  JnlDocHeader docHeader;
  uint8_t* privatePart;
  uint32_t privateCapacity;
  char devmodeName[32];
  uint32_t outputCount;
  bool secondPass;
  bool confirmed;
  bool resentInPass;
  bool boundaryWaiting;
  bool resendCancelled;
  uint32_t idleBytes;
  uint32_t readOffset, sheetStart, jobStart;
  std::string endOfDoc;  // closing bytes of a collated driver-copies job
  std::string lastCapture;
  std::string failure;  // what failed, for the job's status
};

bool GrowPrivate(ReplayState* st, uint32_t size) {
  if (size <= st->privateCapacity) return true;
  auto* bigger = static_cast<uint8_t*>(GlobalAlloc(GPTR, size));
  if (!bigger) return false;
  if (st->privatePart) GlobalFree(st->privatePart);
  st->privatePart = bigger;
  st->privateCapacity = size;
  return true;
}

// Ends the open document; a job control that cannot print what it still
// holds (the last sheet of N-up pages) fails the job, unless the job was
// cancelled.
void EndDocument(SplJob* job) {
  if (job->jobHandle) {
    const BOOL ended = job->JCEndDoc(job->jobHandle);
    job->jobHandle = nullptr;
    if (!ended && !AskCancelJob(job)) SplFailJob(job, "the job control could not finish the document (its last sheet)");
  }
}

// The failures the job control has met in a document (the error bits of its
// context, which it also shows through its message program).
DWORD JobControlErrors(const void* context) {
  return static_cast<const JobContext*>(context)->errorBits & (JCE_MEMORY | JCE_TEMPFILE | JCE_OUTPUT | JCE_DATA);
}

// Why the job control refused a page, from the error bits of its context.
std::string JobControlWords(const void* context) {
  const DWORD bits = JobControlErrors(context);
  if (bits & JCE_DATA) return "its drawing records are damaged, or a file or module the job control needs is missing";
  if (bits & JCE_OUTPUT) return "the page module or the printer's output failed";
  if (bits & JCE_MEMORY) return "out of memory";
  if (bits & JCE_TEMPFILE) return "a temporary file of the job control cannot be written";
  return "the job control stopped it";
}

bool ReadHeaderOf(const char* path, SplPageHeader* header, HANDLE* keep) {
  HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD got = 0;
  bool ok = ReadFile(f, header, sizeof(*header), &got, nullptr) && got == sizeof(*header) &&
            std::memcmp(header->magic, kSplMagic, kSplMagicSize) == 0;
  if (ok && keep) {
    *keep = f;
    return true;
  }
  CloseHandle(f);
  return ok;
}

DWORD FileSizeOf(const char* path) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  DWORD size = GetFileSize(f, nullptr);
  CloseHandle(f);
  return size;
}

// Loads the devmode file a page names, ending the open document when the
// settings change; starts a document when none is open. False on failure.
bool TakeSettings(SplJob* job, ReplayState* st, int repetitions) {
  size_t n = strnlen(st->header.devmodeFile, sizeof(st->header.devmodeFile));
  char path[MAX_PATH];
  if (n == sizeof(st->header.devmodeFile) || (n && !SplTempPath(job, path, st->header.devmodeFile, n))) {
    st->failure = "a page file names a settings file that is not the job's";
    return false;
  }
  if (n && std::strncmp(st->header.devmodeFile, st->devmodeName, sizeof(st->devmodeName)) != 0) {
    st->failure = std::string("the settings file ") + path + " cannot be read";
    HANDLE f = MyOpenFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    uint32_t size = st->header.privateSize;
    DWORD got = 0;
    // The private part grows with a later, larger devmode.
    bool ok = size <= 65536 && GrowPrivate(st, size + 4) &&
              ReadFile(f, &st->docHeader, sizeof st->docHeader, &got, nullptr) && got == sizeof st->docHeader &&
              (size == 0 || (ReadFile(f, st->privatePart, size, &got, nullptr) && got == size));
    CloseHandle(f);
    if (!ok) return false;
    std::memcpy(st->devmodeName, st->header.devmodeFile, n);
    st->devmodeName[n] = '\0';
    bool keep = (!HasFlag(job, SPLJOB_DRVCOPIES) && HasFlag(job, SPLJOB_COLLATE) && repetitions > 0) ||
                (IsTwoPass(job) && !st->secondPass);
    if (!keep) MyDeleteFile(job, path);
    EndDocument(job);
  }
  if (!job->jobHandle) {
    st->failure = "out of memory";
    if (!st->privatePart && !GrowPrivate(st, 4)) return false;
    job->jobHandle = job->JCStartDoc(&st->docHeader, st->privatePart, job->channel, job->preview,
                                     st->secondPass ? 1 : 0);
    st->failure = "the job control refused the document's settings (its start-of-document record)";
    if (!job->jobHandle) return false;
  }
  st->failure.clear();
  return true;
}

// Confirmation before the first replayed page; 2 when cancelled.
int ConfirmWait(SplJob* job, ReplayState* st) {
  if (st->confirmed) return 1;
  st->confirmed = true;
  const bool two = HasFlag(job, SPLJOB_WAITCONFIRM2), one = HasFlag(job, SPLJOB_WAITCONFIRM1);
  if (!two && !one) return 1;
  DWORD value = two ? 2 : 1;
  MeterSet(job, PMI_CONFIRM, &value);
  for (;;) {
    DWORD c = MeterGet(job, PMI_CONFIRM);
    bool wait = two ? ((c & 2) || (one && (c & 1))) : (c & 1);
    if (!wait) break;
    if (AskCancelJob(job) || Pause(job, 100)) return 2;
  }
  ClearFlag(job, SPLJOB_WAITCONFIRM1 | SPLJOB_WAITCONFIRM2);
  return 1;
}

// Skips items up to a marker of third byte 0 to 3 and sends the packet
// after it.
DWORD SeekPacketEndPage(SplJob* job, const uint8_t** cursor, uint32_t* left) {
  const uint8_t* p = *cursor;
  uint32_t n = *left;
  while (n >= 2) {
    if (p[0] == 0 && p[1] == 0) {
      if (n < 4) break;
      uint8_t bits = p[2];
      p += 4;
      n -= 4;
      if (bits <= 3) {
        if (n < 2) break;
        uint32_t length = kv::LoadLE16(p) & 0x7FFF;
        if (2 + length > n) break;
        KVOUTCHNL* c = Channel(job);
        DWORD ok = c->KVOUTWriteBYTE(c, p + 2, length);
        *cursor = p + 2 + length;
        *left = n - 2 - length;
        return ok ? 1 : 0;
      }
      continue;
    }
    uint32_t length = kv::LoadLE16(p) & 0x7FFF;
    if (2 + length > n) break;
    p += 2 + length;
    n -= 2 + length;
  }
  return 0;
}

// Resends a captured sheet: 0 error, 1 done, 2 cancelled, 3 cancelled by the meter.
int ReplayJob_HDDPage(SplJob* job, const char* path, ReplayState* st) {
  KVOUTCHNL* c = Channel(job);
  st->failure = "the printer's output failed before a copy was sent";
  if (!c || !(c->state & KVOUT_HEALTHY)) return 0;
  st->failure = std::string("the copy of a sheet in ") + path + " cannot be read";
  c->KVOUTFlushPrinter(c);
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  DWORD size = GetFileSize(f, nullptr);
  SplCapturedHeader head;
  DWORD got = 0;
  if (size == INVALID_FILE_SIZE || size < sizeof(head) || size > 512u * 1024 * 1024 ||
      !ReadFile(f, &head, sizeof(head), &got, nullptr) || got != sizeof(head) ||
      std::memcmp(head.magic, kSplMagic, kSplMagicSize) != 0) {
    CloseHandle(f);
    return 0;
  }
  uint32_t bodySize = size - sizeof(head);
  std::string body(bodySize, '\0');
  bool read = bodySize == 0 || (ReadFile(f, body.data(), bodySize, &got, nullptr) && got == bodySize);
  CloseHandle(f);
  if (!read) return 0;
  if (bodySize == 0) return 1;
  const int code = job->layoutCode.load();
  st->outputCount = code < 0 ? static_cast<uint32_t>(PopCount(head.printMask)) : 1;
  const auto* p = reinterpret_cast<const uint8_t*>(body.data());
  uint32_t left = bodySize;
  int result = 1;
  bool stretchesDone = HasFlag(job, SPLJOB_COLLATE);
  int skipping = 0;  // 1: up to a marker 0/2; 2: up to a marker 0/2/8/10
  while (left >= 2 && result == 1) {
    if (p[0] == 0 && p[1] == 0) {
      if (left < 4) break;
      uint8_t bits = p[2];
      p += 4;
      left -= 4;
      if (skipping == 1 && (bits == 0 || bits == 2)) {
        skipping = 0;
        continue;
      }
      if (skipping == 2 && (bits == 0 || bits == 2 || bits == 8 || bits == 10)) {
        skipping = 0;
        continue;
      }
      if (skipping) continue;
      if (!stretchesDone && (bits == 0 || bits == 1)) {
        skipping = 1;
        stretchesDone = true;
        continue;
      }
      if (!stretchesDone && (bits == 8 || bits == 9)) {
        skipping = 2;
        stretchesDone = true;
        continue;
      }
      if (bits == 0 || bits == 4) {
        job->sheetsReplayed.fetch_add(1);
        SetPPSMProgress(job);
      }
      continue;
    }
    uint32_t length = kv::LoadLE16(p) & 0x7FFF;
    if (2 + length > left) break;
    if (!skipping) {
      if (c->KVOUTWriteBYTE(c, p + 2, length) == 0) {
        SplMessage(job, SPLMSG_OUTPUT);
        c->state &= ~KVOUT_HEALTHY;
        return 2;
      }
      POINT band{static_cast<LONG>(bodySize - left), static_cast<LONG>(bodySize)};
      if (job->preview) job->preview->PPSMSetBandProgress(&band);
    }
    p += 2 + length;
    left -= 2 + length;
    LONG ui = job->preview ? job->preview->PPSMGetPMUIStatus() : 0;
    if (ui == PMUI_PAUSE) {
      c->KVOUTFlushPrinter(c);
      while (ui == PMUI_PAUSE && !Stopping(job)) {
        Pause(job, 1000);
        ui = job->preview->PPSMGetPMUIStatus();
      }
    }
    if (ui == PMUI_CANCEL) {
      SeekPacketEndPage(job, &p, &left);
      result = 3;
    }
  }
  if (result == 3 && st->endOfDoc.size() > 6) {
    const auto* e = reinterpret_cast<const uint8_t*>(st->endOfDoc.data());
    if (!(e[0] == 0 && e[1] == 0 && e[2] != 0 && e[2] != 1)) {
      uint32_t length = kv::LoadLE16(e + 4) & 0x7FFF;
      if (6 + length <= st->endOfDoc.size()) c->KVOUTWriteBYTE(c, e + 6, length);
    }
  }
  return result;
}

// The words of a page that failed, entry `last` of a sheet. Where several
// pages share a sheet, the page that completes it has the job control play
// all of them, so the failure names the sheet's pages given so far ("the
// sheet of page 1 and page 2"; "page 3" when a blank entry completed it).
std::string SheetWords(SplJob* job, const char (*paths)[MAX_PATH], uint32_t last) {
  std::vector<std::string> named;
  for (uint32_t i = job->layoutCode.load() > 1 ? 0 : last; i <= last; ++i)
    if (paths[i][0]) named.push_back(SplPageWords(job, paths[i]));
  if (named.empty()) return SplPageWords(job, nullptr);
  if (named.size() == 1) return named[0];
  std::string words = "the sheet of " + named[0];
  for (size_t i = 1; i < named.size(); ++i) words += (i + 1 == named.size() ? " and " : ", ") + named[i];
  return words;
}

// Plays one sheet: 0 error, 1 done, 2 cancelled, 3 resend cancelled, 4 the
// job control refused a page (it reported the fault itself). The words of
// a failure are left in the state.
constexpr int kRefused = 4;
int ReplayJob_1Page(SplJob* job, ReplayState* st, const uint8_t* s, const TagGroup& g, bool load, int repetitions) {
  if (ConfirmWait(job, st) == 2) return 2;
  KVOUTCHNL* c = Channel(job);
  static const char kNotOurs[] = "the job's tag stream names a file that is not the job's";
  if (g.kind == TagGroupKind::kCaptured) {
    char path[MAX_PATH];
    if (!SplTempPath(job, path, reinterpret_cast<const char*>(s + g.entries[0].nameOffset),
                     g.entries[0].nameLength)) {
      st->failure = kNotOurs;
      return 0;
    }
    int r = ReplayJob_HDDPage(job, path, st);
    if (r != 1) return r;
    if (job->copies == 2 || repetitions == 0) MyDeleteFile(job, path);
    SetPPSMProgress(job);
    return 1;
  }
  char paths[kMaxSheetEntries][MAX_PATH];
  for (uint32_t i = 0; i < g.entryCount; ++i) {
    paths[i][0] = '\0';
    const TagEntry& e = g.entries[i];
    if (e.nameLength && !SplTempPath(job, paths[i], reinterpret_cast<const char*>(s + e.nameOffset), e.nameLength)) {
      st->failure = kNotOurs;
      return 0;
    }
  }
  bool firstLoaded = false;
  uint32_t outputCount = 0;
  // A captured sheet's file begins with its header, written once the print
  // mask of the sheet's first named page is known.
  bool headerWritten = false;
  for (uint32_t i = 0; i < g.entryCount; ++i) {
    // A blank page takes its settings from the next named page.
    uint32_t named = i;
    while (named < g.entryCount && !paths[named][0]) ++named;
    if (load && named < g.entryCount && (named == i || !firstLoaded)) {
      HANDLE f = nullptr;
      SplPageHeader header;
      if (!ReadHeaderOf(paths[named], &header, &f)) {
        st->failure = SplPageWords(job, paths[named]) + ": its page file " + paths[named] + " cannot be read";
        return 0;
      }
      if (!(HasFlag(job, SPLJOB_STAMPFIRST) && header.stampFlag == 0)) {
        header.stampFlag = job->savedStampFlag;
        header.stamp = job->savedStamp;
        DWORD w = 0;
        SetFilePointer(f, 0, nullptr, FILE_BEGIN);
        WriteFile(f, &header, sizeof(header), &w, nullptr);
      }
      CloseHandle(f);
      st->header = header;
      if (!firstLoaded) {
        firstLoaded = true;
        if (!TakeSettings(job, st, repetitions)) return 0;
        const int code = job->layoutCode.load();
        outputCount = code < 0 ? static_cast<uint32_t>(PopCount(st->header.printMask & ((1u << -code) - 1)))
                               : (st->header.printMask ? 1 : 0);
      }
    } else if (!load && !firstLoaded) {
      firstLoaded = true;
      if (!job->jobHandle && !TakeSettings(job, st, repetitions)) return 0;
      const int code = job->layoutCode.load();
      outputCount = code < 0 ? static_cast<uint32_t>(PopCount(st->header.printMask & ((1u << -code) - 1)))
                             : (st->header.printMask ? 1 : 0);
    }
    if (g.capture && c && c->hCapture && !headerWritten) {
      SplCapturedHeader head;
      std::memcpy(head.magic, kSplMagic, kSplMagicSize);
      head.printMask = st->header.printMask;
      DWORD w = 0;
      if (!WriteFile(c->hCapture, &head, sizeof(head), &w, nullptr) || w != sizeof(head)) {
        st->failure = std::string("the copy of a sheet cannot be written in ") + job->tempDir;
        return 0;
      }
      headerWritten = true;
    }
    const char* page = paths[i][0] ? paths[i] : nullptr;
    if (page && IsTwoPass(job) && FileSizeOf(page) == sizeof(SplPageHeader)) page = nullptr;
    if (st->header.printMask != 0 && job->jobHandle) {
      // The job control answers 0 when it was cancelled, and when it could
      // not print the page; a fault it met and went on after (a page it
      // played in part) is in its error bits. Only a cancel is no failure.
      const BOOL sent = job->JCSendPage(job->jobHandle, page, 0, st->header.printMask);
      if (!sent || JobControlErrors(job->jobHandle)) {
        if (AskCancelJob(job)) return 2;
        st->failure = SheetWords(job, paths, i) + " could not be printed: " + JobControlWords(job->jobHandle);
        return kRefused;
      }
    }
  }
  if (c && c->hCapture) {
    c->KVOUTEndPhyPage(c);
    CloseHandle(c->hCapture);
    c->hCapture = nullptr;
  }
  st->outputCount = outputCount;
  job->sheetsReplayed.fetch_add(outputCount);
  SetPPSMProgress(job);
  if (job->copies == 1 || HasFlag(job, SPLJOB_DRVCOPIES) || repetitions == 0)
    for (uint32_t i = 0; i < g.entryCount; ++i)
      if (paths[i][0]) MyDeleteFile(job, paths[i]);
  return 1;
}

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

DWORD WINAPI SetLumenProgress(LPVOID parameter);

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
    channel->KVOUTEndPrinter(channel);
    job->channel = nullptr;
  }
  if (st->privatePart) GlobalFree(st->privatePart);
  delete st;
  job->replayRunning.store(0);
  SplWake(job);
  return 0;
}

DWORD WINAPI SetLumenProgress(LPVOID parameter) {
  auto* job = static_cast<SplJob*>(parameter);
  DWORD start = GetTickCount();
  uint64_t pausedFor = 0;
  if (job->meter) {
    MeterSet(job, PMI_DOCUMENT, job->drvData.documentName);
    MeterUpdate(job, PMI_DOCUMENT);
    MeterSet(job, PMI_SUBMITTED, &job->submitted);
    MeterUpdate(job, PMI_SUBMITTED);
    DWORD state = 1;
    MeterSet(job, PMI_STATE, &state);
    MeterUpdate(job, PMI_STATE);
    uint32_t options = job->meterOptions.load();
    uint16_t option[2] = {static_cast<uint16_t>(options), static_cast<uint16_t>(options >> 16)};
    MeterSet(job, PMI_OPTION, option);
    MeterUpdate(job, PMI_OPTION);
  }
  if (job->preview) job->preview->PPSMSetPMUIStatus(PMUI_RUN);
  bool shownRemaining = false, shownPages = false, shownFraction = false;
  int64_t best = -1, lastFraction = -1;
  bool ending = false;
  while (!ending) {
    if (PauseProgress(job, 1000)) break;
    if (HasFlag(job, SPLJOB_CANCELLED | SPLJOB_DUPLEXCLOSED) || !job->replayRunning.load()) break;
    // A cancel in the spooler ends the thread at once, whose end posts the
    // meter's cancel status: the job control obeys it at its next band, not
    // only when the page it plays has ended.
    if (AskCancelJob(job)) break;
    POINT page{}, band{};
    if (job->preview) {
      job->preview->PPSMGetPageProgress(&page);
      job->preview->PPSMGetBandProgress(&band);
    }
    int64_t bx = band.x, by = band.y;
    while (by > 4096 && by != -1) {
      bx /= 2;
      by /= 2;
    }
    DWORD status = 0, total = 0, printed = 0;
    LONG s = GetJobInfo(job->printer, job->jobId, &status, &total, &printed) ? TransStatusJobToPM(status) : -1;
    DWORD command = MeterGet(job, PMI_COMMAND);
    if (s == 1 || command == 1) {
      SetJobW(job->printer, job->jobId, 0, nullptr, JOB_CONTROL_PAUSE);
      DWORD state = 0x11;
      MeterSet(job, PMI_STATE, &state);
      if (job->preview) job->preview->PPSMSetPMUIStatus(PMUI_PAUSE);
      DWORD pausedAt = GetTickCount();
      for (;;) {
        if (PauseProgress(job, 1000) || HasFlag(job, SPLJOB_CANCELLED | SPLJOB_DUPLEXCLOSED) || !job->replayRunning.load()) {
          ending = true;
          break;
        }
        s = GetJobInfo(job->printer, job->jobId, &status, &total, &printed) ? TransStatusJobToPM(status) : -1;
        command = MeterGet(job, PMI_COMMAND);
        if (command == 3) {
          SplCancelByUser(job);
          ending = true;
          break;
        }
        if (s == 0 || command == 2) {
          SetJobW(job->printer, job->jobId, 0, nullptr, JOB_CONTROL_RESUME);
          state = 1;
          MeterSet(job, PMI_STATE, &state);
          if (job->preview) job->preview->PPSMSetPMUIStatus(PMUI_RUN);
          pausedFor += GetTickCount() - pausedAt;
          break;
        }
        if (s != 1 && command != 1) {
          if (job->preview) job->preview->PPSMSetPMUIStatus(PMUI_RUN);
          break;
        }
      }
      continue;
    }
    if (command == 3) {
      // The user's cancel: the spooler's job is cancelled with it.
      SplCancelByUser(job);
      break;
    }
    if (!job->meter) continue;
    int64_t elapsed = static_cast<int64_t>(GetTickCount() - start) - static_cast<int64_t>(pausedFor);
    int64_t done = by * page.x + bx, all = by * page.y;
    if (!HasFlag(job, SPLJOB_RAW | SPLJOB_NOESTIMATE) && elapsed > 120000 && done > all / 3 && done > 0) {
      int64_t remaining = (all - done) * (elapsed / 1000) / done;
      if (best < 0 || remaining < best) best = remaining;
      LONG value = static_cast<LONG>(best < 30 ? 30 : best > INT32_MAX ? INT32_MAX : best);
      MeterSet(job, PMI_REMAINING, &value);
      if (!shownRemaining) shownRemaining = MeterUpdate(job, PMI_REMAINING) != 0;
    }
    if (page.y != 0) {
      LONG pages[2] = {page.x, page.y};
      MeterSet(job, PMI_PAGES, pages);
      if (!shownPages) shownPages = MeterUpdate(job, PMI_PAGES) != 0;
    }
    if (HasFlag(job, SPLJOB_RAW) && !(job->preview && job->preview->PPSMGetIsLastPage())) all = by * (page.y + 1);
    if (all != 0) {
      int64_t fraction = done * 4096 / all;
      if (fraction > lastFraction) {
        lastFraction = fraction;
        LONG values[2] = {static_cast<LONG>(done > INT32_MAX ? INT32_MAX : done),
                          static_cast<LONG>(all > INT32_MAX ? INT32_MAX : all)};
        MeterSet(job, PMI_FRACTION, values);
        if (!shownFraction) shownFraction = MeterUpdate(job, PMI_FRACTION) != 0;
      }
    }
  }
  SetJobW(job->printer, job->jobId, 0, nullptr, JOB_CONTROL_RESUME);
  if (job->preview) job->preview->PPSMSetPMUIStatus(PMUI_CANCEL);
  DWORD state = 8;
  MeterSet(job, PMI_STATE, &state);
  return 0;
}

}  // namespace

BOOL GetJobInfo(HANDLE printer, DWORD jobId, DWORD* status, DWORD* totalPages, DWORD* pagesPrinted) {
  DWORD needed = 0;
  GetJobW(printer, jobId, 1, nullptr, 0, &needed);
  if (needed < sizeof(JOB_INFO_1W)) return FALSE;
  auto* buffer = static_cast<BYTE*>(GlobalAlloc(GPTR, needed));
  if (!buffer) return FALSE;
  BOOL ok = GetJobW(printer, jobId, 1, buffer, needed, &needed);
  if (ok) {
    auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer);
    *status = info->Status;
    *totalPages = info->TotalPages;
    *pagesPrinted = info->PagesPrinted;
  }
  GlobalFree(buffer);
  return ok;
}

LONG TransStatusJobToPM(DWORD status) {
  if (status & (JOB_STATUS_ERROR | JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT | JOB_STATUS_BLOCKED_DEVQ)) return 4;
  if (status & (JOB_STATUS_USER_INTERVENTION | JOB_STATUS_DELETING)) return 3;
  if (status & (JOB_STATUS_PRINTED | JOB_STATUS_DELETED)) return 2;
  if (status & JOB_STATUS_PAUSED) return 1;
  if (status & (JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING)) return 0;
  return -1;
}

DWORD AskCancelJob(SplJob* job) {
  if (HasFlag(job, SPLJOB_CANCELLED)) return 1;
  DWORD status = 0, total = 0, printed = 0;
  LONG s = GetJobInfo(job->printer, job->jobId, &status, &total, &printed) ? TransStatusJobToPM(status) : -1;
  LONG ui = job->preview && job->replayRunning.load() ? job->preview->PPSMGetPMUIStatus() : PMUI_RUN;
  if (s == 2 || s == 3 || s == 4 || ui == PMUI_CANCEL) {
    SetFlag(job, SPLJOB_CANCELLED);
    if (job->preview) job->preview->PPSMSetPreviewDrvStatus(PPSM_DRV_CLOSED);
    SplWake(job);
    return 1;
  }
  return 0;
}

namespace {

// Why a module of the job cannot be loaded, from the loader's error.
std::string CannotLoad(const char* what, const char* path, DWORD error) {
  std::string words = std::string(what) + " " + path;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_MOD_NOT_FOUND: return words + " is missing: install the printer again";
    case ERROR_BAD_EXE_FORMAT: return words + " is damaged (not a module that can be loaded): install the printer again";
    default: return words + " cannot be loaded (error " + std::to_string(error) + ")";
  }
}

}  // namespace

BOOL LoadKVLibrary(SplJob* job, std::string* why) {
  if (job->jobControlModule && job->outputModule) return TRUE;
  std::string ignored;
  if (!why) why = &ignored;
  const char* jcPath = job->drvData.jobControlPath;
  HMODULE jc = jcPath[0] ? LoadLibraryA(jcPath) : nullptr;
  if (!jc) {
    *why = jcPath[0] ? CannotLoad("the job control", jcPath, GetLastError()) : "the printer data file names no job control";
    return FALSE;
  }
  FARPROC f[4];
  for (int i = 0; i < 4; ++i) f[i] = GetProcAddress(jc, MAKEINTRESOURCEA(i + 1));
  char path[KV_MODULE_PATH_MAX] = {};
  HMODULE out = nullptr;
  FARPROC start = nullptr;
  if (!(f[0] && f[1] && f[2] && f[3]))
    *why = std::string("the job control ") + jcPath + " lacks its entry points";
  else if (!KVGetModuleName(0, kKeyOutputModule, path, job->dataFile))
    *why = "the printer data file names no output channel";
  else if (!(out = LoadLibraryA(path)))
    *why = CannotLoad("the output channel", path, GetLastError());
  else if (!(start = GetProcAddress(out, MAKEINTRESOURCEA(1))))
    *why = std::string("the output channel ") + path + " lacks its entry point";
  if (!start) {
    if (out) FreeLibrary(out);
    FreeLibrary(jc);
    return FALSE;
  }
  job->jobControlModule = jc;
  job->JCStartDoc = reinterpret_cast<PFN_JCStartDoc>(f[0]);
  job->JCEndDoc = reinterpret_cast<PFN_JCEndDoc>(f[1]);
  job->JCAbortDoc = reinterpret_cast<PFN_JCAbortDoc>(f[2]);
  job->JCSendPage = reinterpret_cast<PFN_JCSendPage>(f[3]);
  job->outputModule = out;
  job->startPrinter = reinterpret_cast<void*>(start);
  return TRUE;
}

DWORD CheckPageHeader(SplJob* job) {
  int64_t count = 0;
  for (SplTagFile* tag : {&job->mainTag, &job->deferredTag}) {
    if (tag->handle == INVALID_HANDLE_VALUE || tag->committed.load() == 0) continue;
    uint8_t* s = nullptr;
    uint32_t length = 0;
    if (!SplReadTagStream(tag, &s, &length)) return 0;
    bool ok = true;
    for (uint32_t p = 0; p < length && ok;) {
      TagGroup g;
      if (ParseTagGroup(s, length, p, &g) != TagParse::kGroup) {
        ok = false;
        break;
      }
      if (g.kind == TagGroupKind::kSheet) {
        bool printable = false;
        for (uint32_t i = 0; i < g.entryCount && ok; ++i) {
          const TagEntry& e = g.entries[i];
          if (!e.nameLength) continue;
          char path[MAX_PATH];
          SplPageHeader header;
          if (!SplTempPath(job, path, reinterpret_cast<const char*>(s + e.nameOffset), e.nameLength) ||
              !ReadHeaderOf(path, &header, nullptr)) {
            ok = false;
            break;
          }
          if (!HasFlag(job, SPLJOB_STAMPTAKEN)) {
            SetFlag(job, SPLJOB_STAMPTAKEN);
            job->savedStampFlag = header.stampFlag;
            job->savedStamp = header.stamp;
            const char* stamp = job->savedStamp.path;
            char root[4] = {stamp[0], ':', '\\', 0};
            bool remote = (stamp[0] && stamp[1] == ':' && GetDriveTypeA(root) == DRIVE_REMOTE) ||
                          (stamp[0] == '\\' && stamp[1] == '\\');
            if (job->savedStampFlag && remote) {
              char local[MAX_PATH];
              HANDLE f = MyCreateTempFile(job, local, kSplPrefix, GENERIC_WRITE, FALSE);
              bool copied = false;
              if (f != INVALID_HANDLE_VALUE) {
                CloseHandle(f);
                copied = CopyFileA(stamp, local, FALSE) != 0;
              }
              if (copied) {
                SplCopyString(job->savedStamp.path, sizeof(job->savedStamp.path), local);
                SetFlag(job, SPLJOB_LOCALSTAMP);
              } else {
                job->savedStampFlag = 0;
              }
            }
          }
          if (header.printMask) printable = true;
        }
        // One sheet (or its marked tiles) per printable sheet.
        if (printable) count += job->layoutCode.load() < 0 ? job->tilesPerPage.load() : 1u;
      }
      p = g.end;
    }
    GlobalFree(s);
    if (!ok) return 0;
  }
  int64_t sheets = SplCompletedSheets(job);
  if (job->layoutCode.load() < 0) sheets = job->sheetsBefore.load() + job->segmentPages.load() * job->tilesPerPage;
  job->sheetCorrection.store(static_cast<int32_t>(count - sheets));
  return 1;
}

DWORD AskPreviewer(SplJob* job, BOOL force) {
  LONG s = job->preview ? job->preview->PPSMGetPreviewUIStatus() : PPSM_PROCEED;
  if ((job->pmFlag & 0x2) && !force && s != PPSM_UI_PRINT && s != PPSM_PROCEED) {
    if (s == PPSM_UI_CANCEL) {
      // The user cancelled the job at the preview.
      SplCancelByUser(job);
      if (job->preview) job->preview->PPSMSetPreviewDrvStatus(PPSM_DRV_CLOSED);
      return 1;
    }
    return 0;
  }
  if (job->replayThread) return 1;
  std::string why;
  bool checked = CheckPageHeader(job) != 0;
  if (!checked) why = std::string("a page file of the job in ") + job->tempDir + " cannot be read";
  if (job->preview) {
    job->preview->PPSMSetJobStart(1);
    job->preview->PPSMSetPreviewDrvStatus(PPSM_DRV_PRINTING);
  }
  bool bound = checked && LoadKVLibrary(job, &why);
  if (bound) {
    BindMeter(job);
    job->replayRunning.store(1);
    job->replayThread = CreateThread(nullptr, 0, ReplayJob, job, 0, nullptr);
    if (!job->replayThread) {
      job->replayRunning.store(0);
      why = "the replay thread cannot be started";
    }
  }
  if (!job->replayThread) {
    SplMessage(job, SPLMSG_MODULE);
    // Nothing will print this job: it must not wait for a replay, and the
    // spooler learns why.
    SplFailJob(job, why);
  }
  return 1;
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
