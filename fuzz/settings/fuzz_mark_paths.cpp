// The watermark file's records through the dialogs' use of their paths: the
// file is writable by every user, so a record's source and thumbnail may
// name any file. The dialogs read them, make thumbnails and delete the ones
// they replace; no file that is not a thumbnail of the thumbnail folder may
// ever go.
//
// Input: u8 flags (bit 0 the add and delete dialog instead of the settings
// dialog, bit 1 OK instead of Cancel, bits 2-3 the mark chosen), u8 number
// of records (1 to 4), then for each record a u8 whose low and high nibbles
// choose its source and thumbnail paths from a table (15 keeps the bytes
// given) and the record's 810 bytes (cut inputs are zero-filled).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include "contracts/watermark.h"
#include "fuzz/ui/fuzz_printer.h"
#include "platform/base/kvmsgbox_control.h"
#include "platform/files/kvpath.h"
#include "platform/user/kvuiscript.h"

namespace {

PFN_WatermarkDialog settings = nullptr;
PFN_WaterAddDeleteDlg addDelete = nullptr;
HMODULE resources = nullptr;

// Files no dialog may delete, and the fixture files.
const char* const kKept[] = {"C:\\victim.txt", "C:\\victim.SWB", "C:\\wm\\sub\\keep.SWB", "C:\\protect.bmp",
                             "C:\\wm\\logo.bmp"};
const char* const kPaths[15] = {
    "",
    "C:\\wm\\logo.bmp",
    "C:\\wm\\stale.SWB",
    "C:\\victim.txt",
    "C:\\wm\\..\\victim.SWB",
    "C:\\wm\\sub\\keep.SWB",
    "C:\\protect.bmp",
    "C:\\victim.SWB",
    "\\\\server\\share\\x.SWB",
    "C:\\wm",
    "C:\\wm\\",
    "C:\\wm\\Confidential.SWB",
    "relative.SWB",
    "C:\\wm\\sub\\..\\..\\victim.txt",
    "C:\\wm\\logo.SWB",
};

std::string Native(const char* winPath) { return kv::MapPath(winPath); }

void WriteFile(const char* winPath, const std::vector<uint8_t>& bytes) {
  const std::string native = Native(winPath);
  std::filesystem::create_directories(std::filesystem::path(native).parent_path());
  std::ofstream out(native, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 16 x 8 one-bit bitmap file.
std::vector<uint8_t> Bitmap() {
  std::vector<uint8_t> f(62 + 4 * 8, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, static_cast<uint32_t>(f.size()));
  put32(10, 62);
  put32(14, 40);
  put32(18, 16);
  put32(22, 8);
  f[26] = 1;
  f[28] = 1;
  put32(58, 0x00FFFFFF);
  for (size_t i = 62; i < f.size(); i += 4) f[i] = 0x5A;
  return f;
}

void MakeFixture() {
  for (const char* k : kKept) WriteFile(k, std::string(k).find(".bmp") != std::string::npos ? Bitmap() : std::vector<uint8_t>{1});
  WriteFile("C:\\wm\\stale.SWB", {1});
}

// Removes what an input made, so that the folders stay small.
void RemoveMade() {
  const std::string c = Native("C:\\");
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(c, ec); it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    const std::string ext = it->path().extension().string();
    if (it->is_regular_file(ec) && (ext == ".SWB" || ext == ".WBF" || ext == ".tmp" || ext == ".TMP")) {
      bool kept = false;
      for (const char* k : kKept) kept = kept || it->path() == std::filesystem::path(Native(k));
      if (!kept) std::filesystem::remove(it->path(), ec);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvfuzz::MakeRoot("kvfuzz-markpaths");
  const std::string drv = Native("C:\\drv");
  std::filesystem::create_directories(drv);
  for (const char* m : {"kvmark.so", "kvmark1.so"})
    std::filesystem::copy_file(std::string(KV_FUZZ_MODULE_DIR) + "/" + m, drv + "/" + m,
                               std::filesystem::copy_options::overwrite_existing);
  // Loaded once for the whole run: the coverage counters of an instrumented
  // module must stay mapped, and a load per input is slow.
  HMODULE mark = LoadLibraryA("C:\\drv\\kvmark.so");
  resources = LoadLibraryA("C:\\drv\\kvmark1.so");
  if (!mark || !resources) std::abort();
  settings = reinterpret_cast<PFN_WatermarkDialog>(GetProcAddress(mark, "WatermarkDialog"));
  addDelete = reinterpret_cast<PFN_WaterAddDeleteDlg>(GetProcAddress(mark, "WaterAddDeleteDlg"));
  if (!settings || !addDelete) std::abort();
  std::filesystem::create_directories(Native("C:\\wm\\sub"));
  MakeFixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const int count = 1 + data[1] % 4;
  data += 2;
  size -= 2;
  std::vector<tagWATERSET> records(static_cast<size_t>(count));
  for (tagWATERSET& r : records) {
    std::memset(&r, 0, sizeof r);
    const uint8_t choice = size ? data[0] : 0xFF;
    if (size) {
      ++data;
      --size;
    }
    const size_t n = size < sizeof r ? size : sizeof r;
    std::memcpy(&r, data, n);
    data += n;
    size -= n;
    auto set = [](char* field, size_t fieldSize, int pick) {
      if (pick == 15) return;
      std::memset(field, 0, fieldSize);
      std::strncpy(field, kPaths[pick], fieldSize - 1);
    };
    set(r.Source, sizeof r.Source, choice & 15);
    set(r.Thumb, sizeof r.Thumb, choice >> 4);
  }
  const int chosen = ((flags >> 2) & 3) % count;
  const bool add = flags & 1, ok = flags & 2;
  std::vector<kv::ui::Step> steps;
  if (add) steps = {kv::ui::Select(2901, chosen), kv::ui::Click(2909)};
  else steps = {kv::ui::Select(2808, chosen), kv::ui::Click(ok ? IDOK : IDCANCEL)};
  kv::ui::PushScript({add ? 2900 : 2800, std::move(steps)});
  tagWMDLGINFO info{};
  std::strcpy(info.HelpFile, "C:\\drv\\mark.hlp");
  SHORT n = static_cast<SHORT>(count), selected = static_cast<SHORT>(chosen);
  PFN_WatermarkDialog entry = add ? addDelete : settings;
  tagWATERSET* out = entry(nullptr, reinterpret_cast<HINSTANCE>(resources), records.data(), &n, &selected, 10, 2100,
                           2970, 100, 100, 100, 100, 0, &info);
  kv::ui::ClearScripts();
  if (out) {
    HGLOBAL h = GlobalHandle(out);
    GlobalUnlock(h);
    GlobalFree(h);
  }
  for (const char* k : kKept)
    if (!std::filesystem::exists(Native(k))) { std::fprintf(stderr, "gone: %s\n", k); std::abort(); }
  kv::msgbox::Clear();
  RemoveMade();
  WriteFile("C:\\wm\\stale.SWB", {1});
  return 0;
}
