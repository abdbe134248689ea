// Printer installation: copies a printer package (the printer data file and
// the modules, programs and model data files it names) into the driver
// folder of the root, registers the driver and creates the printer, as a
// driver installer does.
#pragma once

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
// The installation's own section: "Files", a comma-separated list of
// further files of the package that no key names (the built-in watermarks'
// bitmaps, which the user-interface resources name).
inline constexpr char kInstallSection[] = "Installation";

// The files a printer data file names (its own name not included), each once,
// in file order. Values that are not plain file names are put in `rejected`.
std::vector<std::string> PackageFiles(const DataFile& ini, std::vector<std::string>* rejected);

struct Options {
  std::vector<std::string> packageDirs;  // native folders, searched in order
  std::string dataFile = "kvprn.dat";
  std::string driverFile = "kvdrv.so";   // the kernel-mode graphics driver
  std::string printerName;               // default: the driver name
  std::string driverName;                // default: [VersionInformation] DriverName
  std::string port = "KVPORT1:";
  std::string serverName;                // set for a network printer
};

struct Result {
  bool ok = false;
  std::string error;
  std::string printerName, driverName;
  bool printerExisted = false;           // only the driver and its files were renewed
  std::vector<std::string> copied;       // file names, in the driver folder
  std::vector<std::string> missing;      // named but not found in the package
  std::vector<std::string> rejected;     // values that are not plain file names
};

Result InstallPrinter(const Options& options);

}  // namespace kv::install
