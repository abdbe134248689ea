// The spooler's status of the job, as the job handler reads it: the status
// and page counts of the job, the state they mean for the progress meter,
// and whether the job has been cancelled (in the spooler, by a failure or
// at the preview).
#include <windows.h>
#include <winspool.h>

#include "spool/spljob.h"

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
