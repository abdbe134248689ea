/*
 * Builds a spooler job without the driver's start-of-document record, feeds it pages, and reads
 * back the two tag streams that result. The constructor fills the job by hand, AddPage runs one
 * begin, write and finish cycle and numbers the page's file, and EndDocument must come after the
 * last page. The free functions build expected stream bytes and list the folder, so a test can
 * compare both with what the job left.
 */
#include "spool/tests/spool_fixture.h"

#include <cstring>
#include <stdexcept>

#include <windows.h>

namespace spltest {

TestJob::TestJob(const JobSetup& s) {
  CreateDirectoryA(kTempDir, nullptr);
  job_ = SplNewJob();
  std::strcpy(job_->tempDir, kTempDir);
  std::strcpy(job_->dataFile, "C:\\DRV\\kvprn.dat");
  job_->copies = s.copies;
  job_->pagesPerSheet = s.pagesPerSheet;
  job_->tilesPerPage = 1;
  job_->flags = s.flags;
  job_->bookletOption = s.bookletOption;
  job_->drvData.secondSideParity = s.parity;
  // A booklet gets 2 whatever its pages per sheet: with 4 pages and the booklet flag the code is
  // 2, without the flag it is 4.
  job_->drvData.layoutCode = (s.flags & SPLJOB_BOOKLET) ? 2 : static_cast<int32_t>(s.pagesPerSheet);
  job_->layoutCode.store(job_->drvData.layoutCode);
  job_->bindingMargin = 40;
  job_->pageHeader.sheetNumber = 1;
  job_->pageHeader.printMask = 1;
}

TestJob::~TestJob() {
  DeleteFiles();
  SplFreeJob(job_);
}

// Can run twice, as when a test calls it before the destructor does: a closed stream is marked
// invalid and the devmode name emptied. The files a stream names go first, while its handle is
// still open.
void TestJob::DeleteFiles() {
  for (SplTagFile* t : {&job_->deferredTag, &job_->mainTag}) {
    if (t->handle != INVALID_HANDLE_VALUE) {
      DeleteAllTempFiles(job_, t);
      CloseHandle(t->handle);
      t->handle = INVALID_HANDLE_VALUE;
      MyDeleteFile(job_, t->path);
    }
  }
  if (job_->devmodeFile[0]) MyDeleteFile(job_, job_->devmodeFile);
  job_->devmodeFile[0] = '\0';
}

std::string TestJob::AddPage() {
  if (!SplBeginPage(job_)) throw std::runtime_error("SplBeginPage");
  static const char drawing[8] = {97, 0, 0, 0, 1, 2, 3, 4};
  if (!SplWritePage(job_, drawing, sizeof(drawing))) throw std::runtime_error("write");
  // The name is taken before SplFinishPage, while the job's path is still this page's.
  char bare[MAX_PATH];
  RemovePath(bare, sizeof(bare), job_->pageFilePath, nullptr);
  if (!SplFinishPage(job_)) throw std::runtime_error("SplFinishPage");
  int number = static_cast<int>(pages_.size()) + 1;
  pages_[bare] = number;
  return bare;
}

bool TestJob::EndDocument() { return SplPadDocument(job_) && SplCloseTagStreams(job_); }

namespace {
std::string Read(SplTagFile* tag) {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  // A failed read looks the same as an empty stream.
  if (!SplReadTagStream(tag, &bytes, &length)) return "";
  std::string s(reinterpret_cast<char*>(bytes), length);
  GlobalFree(bytes);
  return s;
}
}  // namespace

std::string TestJob::MainStream() { return Read(&job_->mainTag); }
std::string TestJob::DeferredStream() { return Read(&job_->deferredTag); }

int TestJob::PageNumber(const std::string& name) const {
  auto it = pages_.find(name);
  return it == pages_.end() ? 0 : it->second;
}

std::vector<std::string> TempFiles() {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((std::string(kTempDir) + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return names;
}

std::string Tag(int byte) { return std::string(1, static_cast<char>(byte)); }
std::string Name(const std::string& name) { return name + std::string(1, '\0'); }
// Low byte first: 258 gives the bytes 2, 1, 0, 0.
std::string Count(uint32_t count) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((count >> (8 * i)) & 0xFF);
  return s;
}
std::string Bytes(std::initializer_list<std::string> parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return s;
}

}  // namespace spltest
