// Printer installation: copies a printer package (the printer data file and
// the modules, programs and model data files it names) into the driver
// folder of the root, registers the driver and creates the printer, as a
// driver installer does.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kv::install {

// Sections of a printer data file, each a list of key and value in file
// order, read with the profile functions as the driver reads them. Sections
// are found by their lower-case name.
using IniSection = std::vector<std::pair<std::string, std::string>>;
using DataFile = std::map<std::string, IniSection>;
inline constexpr char kVersionSection[] = "VersionInformation";
// Reads the sections named above from a data file (a Windows path).
DataFile ReadDataFile(const std::string& winPath);
// The value of a key (compared without regard to case), or "" when missing.
std::string IniValue(const DataFile& ini, const std::string& section, const std::string& key);

inline constexpr char kKernelSection[] = "Kernel Mode Printer Driver Information";
inline constexpr char kUserSection[] = "User Mode Printer Driver Information";
// The installation's own section: "RequiredFiles", a comma-separated list
// of the files without which the printer cannot print, and "Files", further
// files of the package that no key names (the built-in watermarks' bitmaps,
// which the user-interface resources name).
inline constexpr char kInstallSection[] = "Installation";

// The files a printer data file names (its own name not included), each once,
// in file order. Values that are not plain file names are put in `rejected`.
std::vector<std::string> PackageFiles(const DataFile& ini, std::vector<std::string>* rejected);
// The files the data file names as required, each once, in its order.
std::vector<std::string> RequiredFiles(const DataFile& ini);

struct Options {
  std::vector<std::string> packageDirs;  // native folders, searched in order
  std::string dataFile = "kvprn.dat";
  std::string driverFile = "kvdrv.so";   // the kernel-mode graphics driver
  std::string printerName;               // default: the driver name
  std::string driverName;                // default: [VersionInformation] DriverName
  std::string port = "KVPORT1:";
  std::string serverName;                // set for a network printer
  // Asked now and then while another installer holds the root: true gives
  // up (the result's error says so).
  std::function<bool()> stop;
};

struct Result {
  bool ok = false;
  std::string error;
  std::string printerName, driverName;
  bool installed = false;                // files were copied (EnsurePrinter: false when it was complete)
  bool printerExisted = false;           // only the driver and its files were renewed
  std::vector<std::string> copied;       // file names, in the driver folder
  std::vector<std::string> missing;      // optional files named but not in the package
  std::vector<std::string> missingRequired;  // required files not in the package (the install is refused)
  std::vector<std::string> rejected;     // values that are not plain file names
};

// What is wrong with a printer or driver name (`what` says which) or a
// port, in words that say what each takes; empty when nothing is. They are
// checked before anything is installed, as the spooler would refuse them.
std::string NameProblem(const char* what, const std::string& name);
std::string PortProblem(const std::string& port);

// Installs (or renews) the driver and creates the printer. One installer at
// a time per root (a lock in the driver directory); files are staged in a
// folder of this install's own and renamed into place. A package that lacks
// a required file is refused before anything is changed.
Result InstallPrinter(const Options& options);

// What a printer still needs: empty when the printer exists and every file
// of its driver is in the driver folder (the driver, data and interface
// files and the data file's required files), else the first thing missing.
std::string BrokenInstall(const std::string& printerName);

// Installs the printer unless it is there and whole: with the install lock
// held, a printer that exists and is whole is left alone (installed is
// false); a missing or broken one is installed from the package.
Result EnsurePrinter(const Options& options);

}  // namespace kv::install
