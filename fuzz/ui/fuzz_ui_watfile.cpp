// The watermark file over arbitrary bytes: every user may write it, so its
// readers, the thumbnail of the current mark (read and made again) and the
// file's renewal use only what the file and the thumbnail hold.
//
// Input: u8 flags, u16 length of the watermark file, u16 length of the
// thumbnail, then the watermark file's bytes, the thumbnail's bytes and the
// rest as a source bitmap. Flag bit 0 points the first four records at the
// input's source and thumbnail (so that they are reached at all), bit 1
// makes the header's language the user's, bits 2-3 choose an edge of the
// record array to look up besides the mark, bits 4-7 choose the devmode's
// watermark index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/ui/fuzz_printer.h"
#include "platform/base/kvmsgbox_control.h"
#include "platform/files/kvpath.h"
#include "platform/spooler/kvspooler.h"
#include "platform/user/kvuiscript.h"
#include "ui/pages/kvpages.h"

namespace {

std::string driverFolder;
std::string watPath;  // the printer's watermark file
HANDLE printer = nullptr;
HWND window = nullptr;

void Write(const std::string& winPath, const uint8_t* data, size_t size) {
  const std::string native = kv::MapPath(winPath.c_str());
  std::filesystem::create_directories(std::filesystem::path(native).parent_path());
  std::ofstream out(native, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Writes `text` over a text field of record `i` of the file's bytes (when
// the bytes hold that field whole).
void Patch(std::string& file, int i, size_t offset, const std::string& text) {
  const size_t at = KV_WATERMARK_HEADER_SIZE + static_cast<size_t>(i) * KV_WATERMARK_RECORD_SIZE + offset;
  if (at + 260 > file.size()) return;
  std::memset(&file[at], 0, 260);
  std::memcpy(&file[at], text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvfuzz::MakeRoot("kvfuzz-watfile");
  printer = kvfuzz::InstallPrinter(KV_FUZZ_PRN_DAT, KV_FUZZ_PACKAGE_DIR,
                                   {std::string(KV_FUZZ_MODULE_DIR) + "/kvmark.so"});
  driverFolder = kv::spl::DriverFolder();
  char path[KV_PATH_MAX];
  if (!Get_WATName2(printer, path)) std::abort();
  watPath = path;
  // The watermark code loads and frees kvmark.so within every input. The
  // module is held here for the whole run, so that it is never unloaded:
  // the coverage counters of an instrumented module must stay mapped.
  if (!LoadLibraryA((driverFolder + "\\kvmark.so").c_str())) std::abort();
  window = kv::ui::CreateDialogFromText("dialog 0 0 10 10\n", nullptr,
                                        [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; }, 0);
  if (!window) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t flags = data[0];
  size_t watSize = data[1] | (data[2] << 8), thumbSize = data[3] | (data[4] << 8);
  data += 5;
  size -= 5;
  watSize = watSize < size ? watSize : size;
  thumbSize = thumbSize < size - watSize ? thumbSize : size - watSize;
  std::string wat(reinterpret_cast<const char*>(data), watSize);
  const std::string source = driverFolder + "\\fz.bmp", thumb = driverFolder + "\\fz.swb";
  if (flags & 1)
    for (int i = 0; i < 4; ++i) {
      Patch(wat, i, offsetof(tagWATERSET, Source), source);
      Patch(wat, i, offsetof(tagWATERSET, Thumb), thumb);
    }
  if ((flags & 2) && wat.size() >= 2) {
    const WORD lang = GetUserDefaultLangID();
    std::memcpy(&wat[0], &lang, 2);
  }
  Write(watPath, reinterpret_cast<const uint8_t*>(wat.data()), wat.size());
  Write(thumb, data + watSize, thumbSize);
  Write(source, data + watSize + thumbSize, size - watSize - thumbSize);

  alignas(8) static tagKVDEVMODE dm;
  std::memset(&dm, 0, sizeof dm);
  const char16_t driver[] = u"KV InkJet 100";
  std::memcpy(reinterpret_cast<BYTE*>(&dm) + offsetof(tagKVDEVMODE, driverName), driver, sizeof driver);
  dm.outputPrintWidth = 2800;
  dm.outputPrintLength = 4000;
  dm.wmIndex = static_cast<WORD>(flags >> 4);
  dm.wmFlags = 1;
  dm.wmDensity = 20;
  static tagUIInstanceInfo info;
  std::memset(static_cast<void*>(&info), 0, sizeof info);
  info.printer = printer;
  tagWATERSET model{};
  KVSetWatName(model, "Model");
  std::memcpy(model.Source, source.data(), source.size());
  info.watModelMarks = &model;
  info.watModelMarkCount = 1;

  // The devmode's mark and one of the edges of the record array: every
  // look-up reads the file and the registry again, so one pair an input.
  static const INT kEdges[4] = {-1, 1, KV_WATERMARK_RECORDS - 1, KV_WATERMARK_RECORDS};
  char name[72], bitmap[KV_PATH_MAX];
  for (INT i : {static_cast<INT>(dm.wmIndex), kEdges[(flags >> 2) & 3]}) {
    LoadWatMark(i, name, bitmap, &dm, &info, printer);
    LoadExData(i, &dm, &info, printer);
  }
  LoadWatMarkWithDib(window, dm.wmIndex, name, bitmap, &dm, &info);
  ModifyWaterMark(&dm, printer);
  InitWatData(window, &dm, &info);
  LoadWatMarkWithDib(window, dm.wmIndex, name, bitmap, &dm, &info);
  KVFreeWatThumbnail(&info);
  kv::msgbox::Clear();
  return 0;
}
