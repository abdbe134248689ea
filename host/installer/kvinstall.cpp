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

#include "host/common/lastwords.h"
#include "host/common/defaults.h"
#include "host/common/mistake.h"
#include "host/installer/installer.h"
#include "platform/files/kvpath.h"

namespace {

std::string Usage() {
  return std::string() +
    "usage: kvinstall [options]\n"
    "  installs the sample printer package into the root; run again, it renews the driver's files\n"
    "  --root DIR          the system's root folder (default $KV_ROOT)\n"
    "  --from DIR          a package folder (repeatable; default the package and modules of this build)\n"
    "  --data-file NAME    the printer data file of the package (default kvprn.dat)\n"
    "  --printer NAME      the printer's name (default \"" + kv::host::kDefaultPrinter + "\", the one kvprint and kvprops\n"
    "                      print to; the sample's driver is \"KV InkJet 100\")\n"
    "  --driver NAME       the driver's name (default the data file's DriverName)\n"
    "  --port PORT         the printer's port (default KVPORT1:, the root's file C:\\Ports\\KVPORT1.prn):\n"
    "                      a device name such as LPT1: or a file right in C:\\Ports\n"
    "  --server NAME       install as a printer of that print server\n"
    "  --help              this text\n"
    "Exit status: 0 installed, 1 the package or the root failed, 2 a bad command line.\n";
}

int Refuse(const std::string& what) {
  std::fputs(kv::host::MistakeWords("kvinstall", what, Usage()).c_str(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kv::host::EndInWordsOnUncaughtException("kvinstall");
  kv::install::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    }
    if (arg != "--root" && arg != "--from" && arg != "--data-file" && arg != "--printer" && arg != "--driver" &&
        arg != "--port" && arg != "--server")
      return Refuse(arg.rfind("-", 0) == 0 ? "unknown option " + arg : "unexpected argument \"" + arg + "\"");
    if (i + 1 >= argc) return Refuse("option " + arg + " needs a value");
    std::string value = argv[++i];
    if (value.empty() && arg == "--port") return Refuse("bad value for --port: " + kv::install::PortProblem(value));
    if (value.empty())
      return Refuse("bad value for " + arg + ": \"\" (" + (arg == "--root" || arg == "--from" ? "a folder" : "a name") +
                    ")");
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
    } else {
      options.serverName = value;
    }
  }
  // The names given, checked before anything is copied (the printer's own
  // name, when not given, is the driver's).
  for (const std::string& problem :
       {options.printerName.empty() ? "" : kv::install::NameProblem("printer", options.printerName),
        options.driverName.empty() ? "" : kv::install::NameProblem("driver", options.driverName),
        kv::install::PortProblem(options.port)})
    if (!problem.empty()) return Refuse(problem);
  if (options.packageDirs.empty()) options.packageDirs = {KV_PACKAGE_DIR, KV_MODULE_DIR};
  // The printer the other programs use unless told otherwise.
  if (options.printerName.empty()) options.printerName = kv::host::kDefaultPrinter;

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
