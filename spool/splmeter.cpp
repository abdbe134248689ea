// The outside progress meter: its module bound and the job's meter opened,
// its items read and set, and the progress thread, which shows the job's
// document, state, pages and time left on it and obeys its pause, resume
// and cancel (and the spooler's pause and cancel of the job).
#include <cstdint>

#include <windows.h>
#include <winspool.h>

#include "common/modname/kvmodname.h"
#include "spool/spljob.h"
#include "spool/splreplay.h"

// Connects the job to an optional meter module and runs the thread that keeps meter, preview and
// spooler in step. BindMeter fills the pointers and handles that MeterGet, MeterSet and
// MeterUpdate test before calling out, so an unmetered job passes straight through them. MeterGet
// gives 0 for a failed read too, which the thread takes as no command. SetLumenProgress looks
// about once a second for a cancel, then a pause, and then reports time, pages and fraction.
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

// Needs all seven entry points, or it releases the module and leaves the job unmetered.
// meterModule is set only once they are found, so a failed call can be repeated and a later one
// does nothing.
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
    // The low word goes first: 0x00020001 is sent as {1, 2}.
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
    // Halving both numbers keeps their ratio and the products below small: band 5000 of 10000
    // becomes 1250 of 2500.
    while (by > 4096 && by != -1) {
      bx /= 2;
      by /= 2;
    }
    DWORD status = 0, total = 0, printed = 0;
    LONG s = GetJobInfo(job->printer, job->jobId, &status, &total, &printed) ? TransStatusJobToPM(status) : -1;
    DWORD command = MeterGet(job, PMI_COMMAND);
    if (s == 1 || command == 1) {
      // Done for the meter's pause as well, so that the spooler's status holds the wait below even
      // after the meter's command clears.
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
      // Page, band and status were read before the pause, so the loop takes fresh ones, or leaves
      // if ending is set.
      continue;
    }
    if (command == 3) {
      // The user's cancel: the spooler's job is cancelled with it.
      SplCancelByUser(job);
      break;
    }
    if (!job->meter) continue;
    // The unsigned subtraction comes before the widening, so a wrap of the tick count does not
    // disturb it.
    int64_t elapsed = static_cast<int64_t>(GetTickCount() - start) - static_cast<int64_t>(pausedFor);
    // Work is counted in bands: page.x 2 of 5 with band 50 of 100 gives 250 done of 500.
    int64_t done = by * page.x + bx, all = by * page.y;
    // The pace is extrapolated only after two minutes and a third of the work: 250 of 500 in 180 s
    // leaves 180 s. Only a lower estimate replaces best, so the time shown never climbs, and it
    // stops at 30 s.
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
    // A raw job counts one page more until the preview reports the last one, so the meter is not
    // full too early: 300 of 300 becomes 300 of 400, fraction 3072.
    if (HasFlag(job, SPLJOB_RAW) && !(job->preview && job->preview->PPSMGetIsLastPage())) all = by * (page.y + 1);
    if (all != 0) {
      int64_t fraction = done * 4096 / all;
      // Sent only when the fraction rises by 1/4096 or more; the starting -1 lets a first 0
      // through.
      if (fraction > lastFraction) {
        lastFraction = fraction;
        LONG values[2] = {static_cast<LONG>(done > INT32_MAX ? INT32_MAX : done),
                          static_cast<LONG>(all > INT32_MAX ? INT32_MAX : all)};
        MeterSet(job, PMI_FRACTION, values);
        if (!shownFraction) shownFraction = MeterUpdate(job, PMI_FRACTION) != 0;
      }
    }
  }
  // A cancel or stop can end the loop during a pause, and the spooler's job would then stay
  // paused.
  SetJobW(job->printer, job->jobId, 0, nullptr, JOB_CONTROL_RESUME);
  // AskCancelJob reads this as a cancel while the replay runs, so the loop must not end before the
  // last sheet that should print.
  if (job->preview) job->preview->PPSMSetPMUIStatus(PMUI_CANCEL);
  DWORD state = 8;
  MeterSet(job, PMI_STATE, &state);
  return 0;
}
