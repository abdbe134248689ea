// Whole page files (the spooler side's 372-byte page header and the page's
// journal records) through the job control, the page module, the raster
// engine and the band output, as the spooler side prints a page: banded,
// as the ink-jet family prints it (two pages, so that glyphs cached by the
// first serve the second), and streamed record by record. Nothing may read
// outside the page, overflow, crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "contracts/kvout.h"
#include "job/control/kvjob.h"
#include "job/control/tests/jobtest.h"
#include "platform/files/kvpath.h"
#include "platform/process/kvprocess_control.h"

namespace {

std::vector<uint8_t>* g_header = nullptr;
std::string* g_root = nullptr;
const char* const kModules[] = {"kvdata.so", "kvdespl.so", "kvrast.so", "kvptn.so", "kvband.so", "kvdspl_ui.so"};

void RemoveRoot() {
  std::error_code ec;
  std::filesystem::remove_all(*g_root, ec);
}

// The printer bytes go nowhere; the channel takes them.
DWORD Discard(KVOUTCHNL*, const void*, DWORD) { return 1; }

bool Setup() {
  namespace fs = std::filesystem;
  char folder[] = "/tmp/kvjobfuzzXXXXXX";
  if (!mkdtemp(folder)) return false;
  g_root = new std::string(folder);
  std::atexit(RemoveRoot);
  kv::SetRoot(folder);
  // The message program the job control starts for a data error is
  // recorded, not started.
  kv::SetLaunchRecording(true);
  jobtest::WriteRoadDataFile();
  const fs::path target = kv::MapPath("C:\\DRV");
  for (const char* m : kModules) {
    std::error_code ec;
    fs::copy_file(fs::path(KV_FUZZ_MODULE_DIR) / m, target / m, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    // The job control and the page module load and free these with every
    // job. Each is held here for the whole run, so that it is never
    // unloaded: the coverage counters of an instrumented module must stay
    // mapped.
    if (!LoadLibraryA((std::string("C:\\DRV\\") + m).c_str())) return false;
  }
  jobtest::HeaderSetup hs;
  hs.printerId = 0x0100;
  hs.width = hs.sheetWidth = 256;
  hs.height = hs.sheetHeight = 160;
  g_header = new std::vector<uint8_t>(jobtest::MakeHeader(hs));
  return true;
}

void PrintPage(const std::string& page, bool banded, int copies) {
  static BYTE devmode[578];
  KVOUTCHNL channel{};
  channel.KVOUTWriteBYTE = Discard;
  JobContext* c = JCStartDoc(g_header->data(), banded ? devmode : nullptr, &channel, nullptr, 0);
  if (!c) std::abort();
  for (int i = 0; i < copies; ++i) JCSendPage(c, page.c_str(), 0, 1);
  JCEndDoc(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  if (!ready) std::abort();
  if (size > (1u << 20)) return 0;
  HANDLE f = CreateFileA("C:\\fuzz.dsp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) std::abort();
  DWORD written = 0;
  if (size && !WriteFile(f, data, static_cast<DWORD>(size), &written, nullptr)) std::abort();
  CloseHandle(f);
  PrintPage("C:\\fuzz.dsp", true, 2);
  PrintPage("C:\\fuzz.dsp", false, 1);
  kv::ClearRecordedLaunches();
  return 0;
}
