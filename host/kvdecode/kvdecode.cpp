// kvdecode: turns the printer bytes of the band-output module into PNG
// pictures of the printed pages, so that a person can see what would print.
//
//   kvdecode [--dots] INPUT.prn OUTPUT-PREFIX
//
// Writes OUTPUT-PREFIX-1.png, OUTPUT-PREFIX-2.png ... one per page (see
// README.md).
#include <cstdio>
#include <string>
#include <vector>

#include "host/common/lastwords.h"
#include "host/common/readfile.h"
#include "host/kvdecode/kvdecode_lib.h"
#include "host/kvdecode/sheetpng.h"

namespace {

constexpr char kUsage[] =
    "usage: kvdecode [--dots] INPUT OUTPUT-PREFIX\n"
    "  turns the printer's bytes INPUT (a port file) into one PNG picture a sheet:\n"
    "  OUTPUT-PREFIX-1.png, OUTPUT-PREFIX-2.png ...\n"
    "  The pictures have square pixels at the sheet's smaller resolution (a 1440 x 720 dpi sheet\n"
    "  becomes a 720 x 720 dpi picture), so that they look like the sheet in any viewer, and\n"
    "  carry their dots per inch.\n"
    "  --dots     one picture pixel a printer dot instead (a 1440 x 720 dpi sheet is twice as\n"
    "             wide as it looks, unless the viewer honours the picture's dots per inch)\n"
    "  --help     this text\n"
    "Exit status: 0 every sheet written, 1 the bytes are damaged (the sheets before the damage\n"
    "are written) or a picture cannot be written, 2 a bad command line.\n";

int Refuse(const std::string& what) {
  std::fprintf(stderr, "kvdecode: %s\n%s", what.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kv::host::EndInWordsOnUncaughtException("kvdecode");
  bool dots = false;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--dots") dots = true;
    else if (a.size() > 1 && a[0] == '-') return Refuse("unknown option " + a);
    else names.push_back(a);
  }
  if (names.size() != 2) return Refuse(names.size() < 2 ? "name the input and the output prefix" : "too many names");
  std::string bytes, readError;
  if (!kv::host::ReadWholeFile(names[0], "a file of printer bytes", &bytes, &readError)) {
    std::fprintf(stderr, "kvdecode: %s\n", readError.c_str());
    return 1;
  }
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  bytes.clear();
  bytes.shrink_to_fit();
  kvdecode::Document doc;
  std::string error;
  bool ok = kvdecode::Decode(data.data(), data.size(), doc, error);
  if (!ok) std::fprintf(stderr, "kvdecode: %s\n", error.c_str());
  for (size_t i = 0; i < doc.pages.size(); ++i) {
    const std::string name = names[1] + "-" + std::to_string(i + 1) + ".png";
    const kvdecode::Resolution res = doc.resolutions[i];
    std::string writeError;
    bool written;
    if (dots) {
      written = kvdecode::WriteSheetPng(doc.pages[i].View(), res.x, res.y, name, &writeError);
    } else {
      kv::raster::Bitmap square;
      uint16_t dpi = 0;
      if (!kvdecode::SquarePixels(doc.pages[i].View(), res.x, res.y, &square, &dpi)) {
        std::fprintf(stderr, "kvdecode: no memory for the picture of sheet %zu\n", i + 1);
        return 1;
      }
      doc.pages[i].Reset();  // the sheet's dots are no longer needed
      written = kvdecode::WriteSheetPng(square.View(), dpi, dpi, name, &writeError);
    }
    if (!written) {
      std::fprintf(stderr, "kvdecode: %s\n", writeError.c_str());
      return 1;
    }
    std::printf("%s\n", name.c_str());
  }
  return ok ? 0 : 1;
}
