// Allocation of the job object: fixed, zero-filled global memory.
#include <cstring>
#include <new>

#include <windows.h>

#include "spool/spljob.h"

SplJob* SplNewJob() {
  void* memory = GlobalAlloc(GPTR, sizeof(SplJob));
  if (!memory) return nullptr;
  SplJob* job = new (memory) SplJob();
  job->mainTag.handle = INVALID_HANDLE_VALUE;
  job->deferredTag.handle = INVALID_HANDLE_VALUE;
  job->pageFile = nullptr;
  job->captureFile = nullptr;
  std::memcpy(job->pageHeader.magic, kSplMagic, kSplMagicSize);
  return job;
}

void SplFreeJob(SplJob* job) {
  if (!job) return;
  if (job->privatePart) GlobalFree(job->privatePart);
  job->~SplJob();
  GlobalFree(job);
}
