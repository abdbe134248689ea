// kvdecode: turns the printer bytes of the band-output module into PNG
// pictures of the printed pages, so that a person can see what would print.
//
//   kvdecode INPUT.prn OUTPUT-PREFIX
//
// Writes OUTPUT-PREFIX-1.png, OUTPUT-PREFIX-2.png ... one per page.
#include <cstdio>
#include <string>
#include <vector>

#include "host/common/readfile.h"
#include "host/kvdecode/kvdecode_lib.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kvdecode INPUT OUTPUT-PREFIX\n");
    return 2;
  }
  std::string bytes, readError;
  if (!kv::host::ReadWholeFile(argv[1], "a file of printer bytes", &bytes, &readError)) {
    std::fprintf(stderr, "kvdecode: %s\n", readError.c_str());
    return 1;
  }
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  kvdecode::Document doc;
  std::string error;
  bool ok = kvdecode::Decode(data.data(), data.size(), doc, error);
  if (!ok) std::fprintf(stderr, "kvdecode: %s\n", error.c_str());
  for (size_t i = 0; i < doc.pages.size(); ++i) {
    std::string name = std::string(argv[2]) + "-" + std::to_string(i + 1) + ".png";
    if (!kv::raster::WritePng(doc.pages[i].View(), name)) {
      std::fprintf(stderr, "kvdecode: cannot write %s\n", name.c_str());
      return 1;
    }
    std::printf("%s\n", name.c_str());
  }
  return ok ? 0 : 1;
}
