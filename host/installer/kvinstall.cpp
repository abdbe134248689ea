// kvinstall: installs the sample printer package into a root; run again, it
// renews the driver's files (which repairs an install whose files went
// missing). A package that lacks a file the data file requires is refused.
//
//   kvinstall [--root DIR] [--from DIR]... [--data-file NAME] [--printer NAME]
//             [--driver NAME] [--port PORT] [--server NAME]
//
// Without --from the package of this build is used.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/installer/installer.h"
#include "platform/files/kvpath.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kvinstall [--root DIR] [--from DIR]... [--data-file NAME] [--printer NAME]\n"
               "                 [--driver NAME] [--port PORT] [--server NAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kv::install::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage(), 0;
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (arg == "--root") {
      ::setenv("KV_ROOT", value.c_str(), 1);
      kv::SetRoot(value);
    } else if (arg == "--from") {
      options.packageDirs.push_back(value);
    } else if (arg == "--data-file") {
      options.dataFile = value;
    } else if (arg == "--printer") {
      options.printerName = value;
    } else if (arg == "--driver") {
      options.driverName = value;
    } else if (arg == "--port") {
      options.port = value;
    } else if (arg == "--server") {
      options.serverName = value;
    } else {
      return Usage();
    }
  }
  if (options.packageDirs.empty()) options.packageDirs = {KV_PACKAGE_DIR, KV_MODULE_DIR};

  kv::install::Result r = kv::install::InstallPrinter(options);
  for (const std::string& f : r.copied) std::printf("copied   %s\n", f.c_str());
  for (const std::string& f : r.missing) std::printf("missing  %s (optional)\n", f.c_str());
  for (const std::string& f : r.missingRequired) std::fprintf(stderr, "kvinstall: the package lacks %s\n", f.c_str());
  for (const std::string& f : r.rejected) std::fprintf(stderr, "kvinstall: not a file name: \"%s\"\n", f.c_str());
  if (!r.ok) {
    std::fprintf(stderr, "kvinstall: %s\n", r.error.c_str());
    return 1;
  }
  std::printf("%s \"%s\" (driver \"%s\")\n", r.printerExisted ? "updated" : "installed", r.printerName.c_str(),
              r.driverName.c_str());
  return 0;
}
