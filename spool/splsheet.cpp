// Playing one sheet of the replay: the settings its pages name (a new
// document when they change), the user's confirmation before the first
// page, the sheet's pages sent to the job control (and captured for the
// copies to come), a captured sheet sent again, and the words that name
// the pages of a sheet that could not be printed.
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "common/journal/jnldoccheck.h"
#include "contracts/jobcontext.h"
#include "contracts/kvout.h"
#include "spool/spljob.h"
#include "spool/splreplay.h"
#include "spool/spltagparse.h"

bool GrowPrivate(ReplayState* st, uint32_t size) {
  if (size <= st->privateCapacity) return true;
  auto* bigger = static_cast<uint8_t*>(GlobalAlloc(GPTR, size));
  if (!bigger) return false;
  if (st->privatePart) GlobalFree(st->privatePart);
  st->privatePart = bigger;
  st->privateCapacity = size;
  return true;
}

void EndDocument(SplJob* job) {
  if (job->jobHandle) {
    const BOOL ended = job->JCEndDoc(job->jobHandle);
    job->jobHandle = nullptr;
    if (!ended && !AskCancelJob(job)) SplFailJob(job, "the job control could not finish the document (its last sheet)");
  }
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

namespace {

int PopCount(uint32_t v) { return __builtin_popcount(v); }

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
    if (!job->jobHandle) {
      const std::string problem = kv::jnl::DocHeaderProblem(st->docHeader);
      st->failure = problem.empty()
                        ? "the job control refused the document's settings (its start-of-document record)"
                        : "the document's settings (its start-of-document record) are out of range: " + problem;
      return false;
    }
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

}  // namespace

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
