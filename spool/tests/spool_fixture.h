// A job object in a fresh temporary folder, fed with pages the way the
// spooler entry points feed it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "spool/spljob.h"

namespace spltest {

// The temporary folder of the test jobs.
inline constexpr char kTempDir[] = "C:\\TEMP";

struct JobSetup {
  int copies = 1;
  unsigned pagesPerSheet = 1;
  uint32_t flags = 0;
  uint16_t bookletOption = 0;
  uint32_t parity = 0;
};

class TestJob {
 public:
  explicit TestJob(const JobSetup& setup);
  ~TestJob();
  SplJob* get() { return job_; }
  SplJob* operator->() { return job_; }

  // One page with a few bytes of drawing; its bare file name.
  std::string AddPage();
  // End of the document: padding and the final streams.
  bool EndDocument();
  // The main stream as committed.
  std::string MainStream();
  std::string DeferredStream();
  // Page number of a page file name (0: a page the job made up).
  int PageNumber(const std::string& name) const;
  // Deletes what the tag streams name and the streams, as at close.
  void DeleteFiles();

 private:
  SplJob* job_;
  std::map<std::string, int> pages_;
};

// The files now in the temporary folder.
std::vector<std::string> TempFiles();
// Bytes of a tag stream built by hand: names become their bytes and a NUL.
std::string Bytes(std::initializer_list<std::string> parts);
std::string Tag(int byte);
std::string Name(const std::string& name);
std::string Count(uint32_t count);

}  // namespace spltest
