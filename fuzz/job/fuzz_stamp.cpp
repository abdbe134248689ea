// Stamp bitmaps, as a watermark's BMP file reaches the job control: the
// file a page's stamp names is read, checked, decoded (run-length forms),
// turned grey for monochrome output, lightened and coloured, and played as
// an image record into the recording page module. The first input byte
// chooses the stamp's settings, the rest is the file. Nothing may read
// outside the file, overflow, crash, hang or leak; the page always prints.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "common/splfiles/splfiles.h"
#include "job/control/kvjob.h"
#include "job/control/tests/jobtest.h"
#include "platform/files/kvpath.h"
#include "platform/process/kvprocess_control.h"

namespace {

std::vector<uint8_t>* g_header = nullptr;
std::string* g_root = nullptr;
std::string* g_page = nullptr;

void RemoveRoot() {
  std::error_code ec;
  std::filesystem::remove_all(*g_root, ec);
}

bool Setup() {
  namespace fs = std::filesystem;
  char folder[] = "/tmp/kvstampfuzzXXXXXX";
  if (!mkdtemp(folder)) return false;
  g_root = new std::string(folder);
  std::atexit(RemoveRoot);
  kv::SetRoot(folder);
  // The message program the job control starts for a stamp left off is
  // recorded, not started.
  kv::SetLaunchRecording(true);
  jobtest::WritePrinterDataFile();
  std::error_code ec;
  fs::copy_file(fs::path(KV_FUZZ_MODULE_DIR) / "kvdata.so", kv::MapPath("C:\\DRV") + "/kvdata.so",
                fs::copy_options::overwrite_existing, ec);
  // Held for the whole run, so that the job control's loads never unload it.
  if (ec || !LoadLibraryA("C:\\DRV\\kvdata.so")) return false;
  g_header = new std::vector<uint8_t>(jobtest::MakeHeader());
  g_page = new std::string(jobtest::WritePage("stamp.dsp", jobtest::PageBuilder().Finish(), 1));
  return true;
}

// Writes the stamp block of the page: a bitmap stamp of the file, with the
// settings of `options`.
bool WriteStamp(uint8_t options) {
  SplStampBlock block{};
  block.kind = 0;
  block.flags = static_cast<uint16_t>(options & 0x6);  // colouring
  std::strcpy(block.path, "C:\\stamp.bmp");
  block.density = static_cast<int16_t>((options >> 4) * 7);
  block.position = static_cast<int16_t>(options >> 5);
  block.size = static_cast<int16_t>(10 + (options & 0x30));
  block.color = 0x3366CC;
  HANDLE f = CreateFileA(g_page->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  bool ok = SetFilePointer(f, offsetof(SplPageHeader, stamp), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
            WriteFile(f, &block, sizeof(block), &n, nullptr) && n == sizeof(block);
  CloseHandle(f);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  if (!ready) std::abort();
  if (size < 1 || size > (1u << 20)) return 0;
  HANDLE f = CreateFileA("C:\\stamp.bmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) std::abort();
  DWORD written = 0;
  if (size > 1 && !WriteFile(f, data + 1, static_cast<DWORD>(size - 1), &written, nullptr)) std::abort();
  CloseHandle(f);
  if (!WriteStamp(data[0])) std::abort();
  jobtest::ResetRecorder();
  jobtest::Rec().quiet = true;
  JobContext* c = JCStartDoc(g_header->data(), nullptr, nullptr, nullptr, 0);
  if (!c) std::abort();
  jobtest::InstallRecorder(c);
  if (data[0] & 0x1) c->renderFlags |= JCR_MONO_OUTPUT;
  // The page prints whatever the stamp's file holds.
  if (!JCSendPage(c, g_page->c_str(), 0, 1) || (c->errorBits & (JCE_DATA | JCE_OUTPUT))) std::abort();
  JCEndDoc(c);
  kv::ClearRecordedLaunches();
  return 0;
}
