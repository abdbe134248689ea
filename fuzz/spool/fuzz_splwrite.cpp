// The spooler's writes into a job over arbitrary bytes: start-of-document
// records in pieces of any size, then one page of data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <windows.h>

#include "platform/files/kvpath.h"
#include "spool/splentry.h"

namespace {

// A root of its own, so that runs side by side do not meet.
void OwnRoot() {
  static bool done = false;
  if (done) return;
  done = true;
  char folder[] = "/tmp/kvfuzz-spl-XXXXXX";
  if (!mkdtemp(folder)) return;
  static std::string root = folder;
  kv::SetRoot(root);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OwnRoot();
  if (size < 2) return 0;
  static DWORD jobId = 900000;
  // The first byte is the buffer size, the second where the page begins.
  DWORD piece = data[0] ? data[0] : 1;
  size_t pageAt = 2 + (size - 2) * data[1] / 256;
  std::string head(reinterpret_cast<const char*>(data) + 2, pageAt - 2);
  std::string page(reinterpret_cast<const char*>(data) + pageAt, size - pageAt);
  HANDLE job = DrvSplStartDoc(nullptr, ++jobId);
  if (!job) return 0;
  size_t done = 0;
  while (done < head.size()) {
    DWORD n = static_cast<DWORD>(head.size() - done < piece ? head.size() - done : piece), taken = 0;
    std::string buffer = head.substr(done, n);
    if (!DrvSplWritePrinter(job, buffer.data(), n, &taken)) break;
    if (taken == 0 || taken > n) std::abort();
    done += taken;
  }
  if (DrvSplStartPage(job)) {
    DWORD taken = 0;
    if (!page.empty()) DrvSplWritePrinter(job, page.data(), static_cast<DWORD>(page.size()), &taken);
    DrvSplEndPage(job);
  }
  DrvSplEndDoc(job);
  DrvSplClose(job);
  return 0;
}
