// The start of the replay once the preview lets the job print: every page
// file's header checked (the job's stamp taken, and copied here when it
// lies on another machine) and the count of sheets corrected, the job
// control and the output channel bound, the progress meter bound and the
// replay thread started; a job that cannot start fails with the reason.
#include <string>

#include <windows.h>

#include "common/modname/kvmodname.h"
#include "spool/spljob.h"
#include "spool/splreplay.h"
#include "spool/spltagparse.h"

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

// Binds the job control and the output channel as a pair. The job's fields are set only after both
// modules and their five entry points are found, so a failed call leaves them untouched and the
// test at the top can take two set modules as proof of a finished binding.
BOOL LoadKVLibrary(SplJob* job, std::string* why) {
  if (job->jobControlModule && job->outputModule) return TRUE;
  std::string ignored;
  // A caller may pass null for the reason; a local string takes its place so that the failure
  // paths can write without a test.
  if (!why) why = &ignored;
  const char* jcPath = job->drvData.jobControlPath;
  HMODULE jc = jcPath[0] ? LoadLibraryA(jcPath) : nullptr;
  if (!jc) {
    *why = jcPath[0] ? CannotLoad("the job control", jcPath, GetLastError()) : "the printer data file names no job control";
    return FALSE;
  }
  FARPROC f[4];
  // The entry points are found by ordinal, 1 to 4, and the order counts: start, end, abort and
  // send page, as they are stored below.
  for (int i = 0; i < 4; ++i) f[i] = GetProcAddress(jc, MAKEINTRESOURCEA(i + 1));
  char path[KV_MODULE_PATH_MAX] = {};
  HMODULE out = nullptr;
  FARPROC start = nullptr;
  // Each branch runs only when the steps before it succeeded, so the start entry is set only if
  // the whole chain held, and the one test after it covers these failures.
  if (!(f[0] && f[1] && f[2] && f[3]))
    *why = std::string("the job control ") + jcPath + " lacks its entry points";
  else if (!KVGetModuleName(0, kKeyOutputModule, path, job->dataFile))
    *why = "the printer data file names no output channel";
  else if (!(out = LoadLibraryA(path)))
    *why = CannotLoad("the output channel", path, GetLastError());
  else if (!(start = GetProcAddress(out, MAKEINTRESOURCEA(1))))
    *why = std::string("the output channel ") + path + " lacks its entry point";
  if (!start) {
    // The output module may be loaded and still lack its entry point, so it is released here as
    // well as the job control.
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

// Walks the groups of both tag streams, counts the sheets that will print and stores how far that
// count differs from the one kept while pages arrived. Returns 0 when a stream or a page header
// cannot be read. AskPreviewer calls it before the replay thread exists.
DWORD CheckPageHeader(SplJob* job) {
  int64_t count = 0;
  for (SplTagFile* tag : {&job->mainTag, &job->deferredTag}) {
    // A deferred stream that SplCloseTagStreams has finished with has an invalid handle, so groups
    // already copied to the main stream are not counted twice.
    if (tag->handle == INVALID_HANDLE_VALUE || tag->committed.load() == 0) continue;
    uint8_t* s = nullptr;
    uint32_t length = 0;
    if (!SplReadTagStream(tag, &s, &length)) return 0;
    bool ok = true;
    for (uint32_t p = 0; p < length && ok;) {
      TagGroup g;
      // The committed length ends at a group's end, so an incomplete group is as much an error
      // here as a bad byte.
      if (ParseTagGroup(s, length, p, &g) != TagParse::kGroup) {
        ok = false;
        break;
      }
      // Repeats and captured copies are passed over, because SetPPSMProgress multiplies the total
      // by the number of copies itself.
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
          // The first named page met gives the stamp for the whole job; the flag stays on the job,
          // so later pages leave it alone. ReplayJob_1Page writes this saved stamp into the page
          // headers.
          if (!HasFlag(job, SPLJOB_STAMPTAKEN)) {
            SetFlag(job, SPLJOB_STAMPTAKEN);
            job->savedStampFlag = header.stampFlag;
            job->savedStamp = header.stamp;
            const char* stamp = job->savedStamp.path;
            // GetDriveTypeA wants a root with its backslash, such as "X:\". A path that starts
            // with two backslashes counts as remote without asking.
            char root[4] = {stamp[0], ':', '\\', 0};
            bool remote = (stamp[0] && stamp[1] == ':' && GetDriveTypeA(root) == DRIVE_REMOTE) ||
                          (stamp[0] == '\\' && stamp[1] == '\\');
            if (job->savedStampFlag && remote) {
              char local[MAX_PATH];
              HANDLE f = MyCreateTempFile(job, local, kSplPrefix, GENERIC_WRITE, FALSE);
              bool copied = false;
              if (f != INVALID_HANDLE_VALUE) {
                // The temporary file is closed first because CopyFileA opens the target itself;
                // its FALSE lets it overwrite the file just made.
                CloseHandle(f);
                copied = CopyFileA(stamp, local, FALSE) != 0;
              }
              if (copied) {
                SplCopyString(job->savedStamp.path, sizeof(job->savedStamp.path), local);
                SetFlag(job, SPLJOB_LOCALSTAMP);
              } else {
                // Without a local copy the job goes on with its stamp switched off.
                job->savedStampFlag = 0;
              }
            }
          }
          // One page with a print mask is enough to make its sheet count.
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
  // Takes the arrived count to compare with. If 6 sheets were completed and 5 of them print, the
  // correction is -1, which SetPPSMProgress adds to its total.
  int64_t sheets = SplCompletedSheets(job);
  if (job->layoutCode.load() < 0) sheets = job->sheetsBefore.load() + job->segmentPages.load() * job->tilesPerPage;
  job->sheetCorrection.store(static_cast<int32_t>(count - sheets));
  return 1;
}

// Returns 0 while the preview still holds the job, and 1 once it is settled: started, cancelled,
// or failed with the reason handed to SplFailJob.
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
  // A second call must not start a second thread for the same job.
  if (job->replayThread) return 1;
  std::string why;
  bool checked = CheckPageHeader(job) != 0;
  if (!checked) why = std::string("a page file of the job in ") + job->tempDir + " cannot be read";
  if (job->preview) {
    job->preview->PPSMSetJobStart(1);
    job->preview->PPSMSetPreviewDrvStatus(PPSM_DRV_PRINTING);
  }
  // The modules are not loaded after a failed header check, so the reason set above is kept.
  bool bound = checked && LoadKVLibrary(job, &why);
  if (bound) {
    BindMeter(job);
    // Set before the thread is created, so that the job already counts as running when the
    // thread's first instruction executes; taken back if the creation fails.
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
