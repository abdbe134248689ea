// Page files of arbitrary records through the job control's parse and play
// into a recording page module: banded (parsed into objects) when the first
// byte is odd, streamed otherwise. Nothing may read outside the page, crash
// or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "job/control/kvjob.h"
#include "job/control/tests/jobtest.h"
#include "platform/files/kvpath.h"

namespace {

std::vector<uint8_t>* g_header = nullptr;
std::string* g_root = nullptr;

void RemoveRoot() {
  std::error_code ec;
  std::filesystem::remove_all(*g_root, ec);
}

bool Setup() {
  namespace fs = std::filesystem;
  char folder[] = "/tmp/kvjobfuzzXXXXXX";
  if (!mkdtemp(folder)) return false;
  g_root = new std::string(folder);
  std::atexit(RemoveRoot);
  kv::SetRoot(folder);
  jobtest::WritePrinterDataFile();
  fs::path target = kv::MapPath("C:\\DRV");
  fs::copy_file(fs::path(KV_FUZZ_MODULE_DIR) / "kvdata.so", target / "kvdata.so", fs::copy_options::overwrite_existing);
  // The job control loads and frees its resource module with every job. The
  // module is held here for the whole run, so that it is never unloaded: the
  // coverage counters of an instrumented module must stay mapped.
  if (!LoadLibraryA("C:\\DRV\\kvdata.so")) return false;
  g_header = new std::vector<uint8_t>(jobtest::MakeHeader());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  if (!ready || size == 0) return 0;
  if (size > (1u << 20)) size = 1u << 20;
  bool banded = (data[0] & 1) != 0;
  jobtest::ResetRecorder();
  jobtest::Rec().bands = 1 + (data[0] >> 1) % 4;
  jobtest::Rec().bandHeight = 400;
  static BYTE devmode[578];
  std::vector<uint8_t> records(data + 1, data + size);
  std::string page = jobtest::WritePage("fuzz.dsp", records);
  JobContext* c = JCStartDoc(g_header->data(), banded ? devmode : nullptr, nullptr, nullptr, 0);
  if (!c) std::abort();
  c->pageModuleTable[JC_ROW_DRV_PAGE] = jobtest::RecordingTable();
  JCSendPage(c, page.c_str(), 0, 1);
  JCSendPage(c, page.c_str(), 0, 1);
  JCEndDoc(c);
  return 0;
}
