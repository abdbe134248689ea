// The programs the printer-interface library starts and the system does not
// contain: the stamp program and the set-up program of the printer data
// file, and the programs of the status monitor. One stand-in, built under
// each name: it shows nothing and logs how it was started (see README.md).
#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "outside/common/rootlog.h"

int main(int argc, char** argv) {
  const char* name = argv[0];
  for (const char* p = argv[0]; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  std::string line = name;
  for (int i = 1; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
  // A status-monitor program reads its parameter file ("/F <path>").
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "/F") != 0) continue;
    std::ifstream in(kv::MapPath(argv[i + 1]), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    in.close();
    for (char& c : content)
      if (c == '\r') c = '|';
      else if (c == '\n') c = ' ';
    line += " file{" + content + "}";
    DeleteFileA(argv[i + 1]);
  }
  kv::outside::LogCall("programs.log", line);
  return 0;
}
