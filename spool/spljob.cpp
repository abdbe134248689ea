// Allocation of the job object: fixed, zero-filled global memory.
#include <cstring>
#include <new>

#include <windows.h>

#include "spool/spljob.h"

// Builds a job with its wake events, name lists and page header magic, and takes it apart again.
// If an event or list cannot be made, SplFreeJob releases whatever exists, which works because it
// tests the handles and memory blocks first. SplRemember adds paths under the lock, and SplWake
// sets both events.
SplJob* SplNewJob() {
  void* memory = GlobalAlloc(GPTR, sizeof(SplJob));
  if (!memory) return nullptr;
  SplJob* job = new (memory) SplJob();
  job->mainTag.handle = INVALID_HANDLE_VALUE;
  job->deferredTag.handle = INVALID_HANDLE_VALUE;
  job->pageFile = nullptr;
  job->captureFile = nullptr;
  std::memcpy(job->pageHeader.magic, kSplMagic, kSplMagicSize);
  job->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  job->progressWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  job->created = new (std::nothrow) std::vector<std::string>();
  job->pageNames = new (std::nothrow) std::vector<std::string>();
  if (!job->wake || !job->progressWake || !job->created || !job->pageNames) {
    SplFreeJob(job);
    return nullptr;
  }
  return job;
}

void SplFreeJob(SplJob* job) {
  if (!job) return;
  if (job->privatePart) GlobalFree(job->privatePart);
  if (job->record) GlobalFree(job->record);
  if (job->wake) CloseHandle(job->wake);
  if (job->progressWake) CloseHandle(job->progressWake);
  delete job->created;
  delete job->pageNames;
  // The object was built in place in global memory, so its destructor is called by hand before
  // that memory goes. No thread may still use the job.
  job->~SplJob();
  GlobalFree(job);
}

void SplRemember(SplJob* job, LPCSTR path) {
  if (!job->created || !path || !path[0]) return;
  std::lock_guard<std::mutex> lock(job->createdMu);
  job->created->push_back(path);
}

void SplWake(SplJob* job) {
  if (job->wake) SetEvent(job->wake);
  if (job->progressWake) SetEvent(job->progressWake);
}
