// What became of a job, told to the spooler through the job's status: a
// failure of the replay is the job's error (JOB_STATUS_ERROR and its words,
// which the queue runner reports), and a cancel of the user's at the
// progress meter or the preview cancels the spooler's job, so that neither
// is taken for a job that printed.
#include <cstring>
#include <string>

#include <windows.h>
#include <winspool.h>

#include "spool/spljob.h"

namespace {

// The bare name of a page file (its path without the folder).
std::string BareName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

}  // namespace

void SplNotePage(SplJob* job, LPCSTR path) {
  if (!job->pageNames || !path) return;
  std::lock_guard<std::mutex> lock(job->createdMu);
  job->pageNames->push_back(BareName(path));
}

std::string SplPageWords(SplJob* job, LPCSTR path) {
  if (!path || !path[0]) return "a blank page";
  const std::string name = BareName(path);
  if (job->pageNames) {
    std::lock_guard<std::mutex> lock(job->createdMu);
    for (size_t i = 0; i < job->pageNames->size(); ++i)
      if (lstrcmpiA((*job->pageNames)[i].c_str(), name.c_str()) == 0) return "page " + std::to_string(i + 1);
  }
  return "the page of file " + name;
}

void SplFailJob(SplJob* job, const std::string& words) {
  if (!job->failed.exchange(1)) {
    // The first failure is the one the user reads; one the job's status
    // holds already (the port's, say) is not written over. A status that
    // cannot be read is no reason to keep the failure back.
    DWORD status = 0, total = 0, printed = 0;
    if (!GetJobInfo(job->printer, job->jobId, &status, &total, &printed)) status = 0;
    if (!(status & JOB_STATUS_ERROR)) {
      const int n = MultiByteToWideChar(CP_ACP, 0, words.c_str(), -1, nullptr, 0);
      std::u16string wide(n > 0 ? static_cast<size_t>(n) : 1, u'\0');
      if (n > 0) MultiByteToWideChar(CP_ACP, 0, words.c_str(), -1, reinterpret_cast<LPWSTR>(wide.data()), n);
      JOB_INFO_1W info{};
      info.JobId = job->jobId;
      info.Status = status | JOB_STATUS_ERROR;
      info.pStatus = reinterpret_cast<LPWSTR>(wide.data());
      SetJobW(job->printer, job->jobId, 1, reinterpret_cast<LPBYTE>(&info), 0);
    }
  }
  SetFlag(job, SPLJOB_CANCELLED);
  SplWake(job);
}

void SplCancelByUser(SplJob* job) {
  SetJobW(job->printer, job->jobId, 0, nullptr, JOB_CONTROL_CANCEL);
  SetFlag(job, SPLJOB_CANCELLED);
  SplWake(job);
}
