#include "host/installer/installer.h"

#include <winspool.h>

#include <filesystem>
#include <set>

#include "platform/files/kvpath.h"
#include "platform/profile/kvprofile.h"
#include "platform/spooler/kvspooler_control.h"

namespace kv::install {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A file name that stays inside the driver folder.
bool PlainFileName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find_first_of("\\/:*?\"<>|") == std::string::npos &&
         name.size() < 200;
}

// Keys whose values are not file names.
const std::set<std::string> kValueKeys = {"langidi", "modelnamei", "outputresoucenum"};


}  // namespace

namespace {

// A profile list or value, asking again with a larger buffer while it is cut.
std::string Profile(const std::string& path, const char* section, const char* key) {
  for (DWORD size = 1024;; size *= 4) {
    std::string buf(size, '\0');
    DWORD n = GetPrivateProfileStringA(section, key, "", buf.data(), size, path.c_str());
    DWORD cut = key ? size - 1 : size - 2;
    if (n < cut || size >= (1u << 24)) return key || n == 0 ? buf.substr(0, n) : buf.substr(0, n + 1);
  }
}

}  // namespace

DataFile ReadDataFile(const std::string& winPath) {
  DataFile out;
  for (const char* section : {kVersionSection, kKernelSection, kUserSection, kInstallSection}) {
    // A missing section (or one without keys) gives an empty list.
    std::string keys = Profile(winPath, section, nullptr);
    if (keys.empty()) continue;
    IniSection& list = out[Lower(section)];
    for (size_t at = 0; at < keys.size() && keys[at];) {
      std::string key = keys.c_str() + at;
      at += key.size() + 1;
      list.emplace_back(key, Profile(winPath, section, key.c_str()));
    }
  }
  return out;
}

std::string IniValue(const DataFile& ini, const std::string& section, const std::string& key) {
  auto s = ini.find(Lower(section));
  if (s == ini.end()) return "";
  for (const auto& [k, v] : s->second)
    if (Lower(k) == Lower(key)) return v;
  return "";
}

std::vector<std::string> PackageFiles(const DataFile& ini, std::vector<std::string>* rejected) {
  std::vector<std::string> files;
  std::set<std::string> seen;
  auto add = [&](const std::string& name) {
    if (!PlainFileName(name)) {
      if (rejected) rejected->push_back(name);
      return;
    }
    if (seen.insert(Lower(name)).second) files.push_back(name);
  };
  for (const char* section : {kKernelSection, kUserSection}) {
    auto s = ini.find(Lower(section));
    if (s == ini.end()) continue;
    for (const auto& [key, value] : s->second) {
      std::string k = Lower(key);
      if (kValueKeys.count(k) || value.empty()) continue;
      if (k == "exenamei") {
        // "Stamp:x.exe,Setup:y.exe": each entry names a program.
        size_t at = 0;
        while (at <= value.size()) {
          size_t comma = value.find(',', at);
          std::string entry = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
          size_t colon = entry.find(':');
          if (colon != std::string::npos) add(Trim(entry.substr(colon + 1)));
          if (comma == std::string::npos) break;
          at = comma + 1;
        }
        continue;
      }
      add(value);
      if (k == "outputresource") {
        // Output resources 1 .. n-1 have the sixth character of the first
        // one's name raised by their number.
        int n = std::atoi(IniValue(ini, kUserSection, "OutPutResouceNum").c_str());
        for (int i = 1; i < n && value.size() > 5; ++i) {
          std::string next = value;
          next[5] = static_cast<char>(next[5] + i);
          add(next);
        }
      }
    }
  }
  // The installation's list, one name between commas.
  const std::string more = IniValue(ini, kInstallSection, "Files");
  for (size_t at = 0; at < more.size();) {
    size_t comma = more.find(',', at);
    if (comma == std::string::npos) comma = more.size();
    const std::string name = Trim(more.substr(at, comma - at));
    if (!name.empty()) add(name);
    at = comma + 1;
  }
  return files;
}

Result InstallPrinter(const Options& options) {
  namespace fs = std::filesystem;
  Result r;
  auto find = [&](const std::string& name) -> std::string {
    for (const std::string& dir : options.packageDirs) {
      fs::path p = fs::path(dir) / name;
      std::error_code ec;
      if (fs::is_regular_file(p, ec)) return p.string();
    }
    return "";
  };
  if (!PlainFileName(options.dataFile) || !PlainFileName(options.driverFile)) {
    r.error = "the data file and the driver file must be plain file names";
    return r;
  }
  std::string dataPath = find(options.dataFile);
  if (dataPath.empty()) {
    r.error = "printer data file " + options.dataFile + " is not in the package";
    return r;
  }
  // The data file is read where it is installed, with the profile functions
  // that the driver's own lookups use; it keeps a temporary name until every
  // file has been copied.
  fs::path folder = kv::MapPath(kv::spl::DriverFolder().c_str());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    r.error = "cannot create the driver folder " + folder.string() + ": " + ec.message();
    return r;
  }
  auto stage = [&](const std::string& src, const std::string& name) {
    fs::path tmp = folder / ("." + name + ".new");
    fs::copy_file(src, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) fs::remove(tmp);
    return tmp;
  };
  fs::path stagedData = stage(dataPath, options.dataFile);
  if (ec) {
    r.error = "cannot copy " + options.dataFile + ": " + ec.message();
    return r;
  }
  DataFile ini = ReadDataFile(kv::spl::DriverFolder() + "\\." + options.dataFile + ".new");
  if (!ini.count(Lower(kKernelSection)) || !ini.count(Lower(kUserSection))) {
    fs::remove(stagedData);
    r.error = options.dataFile + " lacks the kernel or the user-mode section";
    return r;
  }
  r.driverName = options.driverName.empty() ? IniValue(ini, kVersionSection, "DriverName") : options.driverName;
  if (r.driverName.empty()) {
    fs::remove(stagedData);
    r.error = "no driver name (VersionInformation DriverName)";
    return r;
  }
  r.printerName = options.printerName.empty() ? r.driverName : options.printerName;

  std::vector<std::string> files = {options.driverFile};
  for (const std::string& f : PackageFiles(ini, &r.rejected))
    if (Lower(f) != Lower(options.dataFile) && Lower(f) != Lower(options.driverFile)) files.push_back(f);

  std::vector<std::pair<fs::path, std::string>> staged = {{stagedData, options.dataFile}};
  auto unstage = [&] {
    for (const auto& [tmp, name] : staged) fs::remove(tmp);
  };
  for (const std::string& f : files) {
    std::string src = find(f);
    if (src.empty()) {
      r.missing.push_back(f);
      continue;
    }
    fs::path tmp = stage(src, f);
    if (ec) {
      unstage();
      r.error = "cannot copy " + f + ": " + ec.message();
      return r;
    }
    staged.emplace_back(tmp, f);
  }
  // Renamed into place: a module in use keeps its old file.
  for (const auto& [tmp, name] : staged) {
    fs::rename(tmp, folder / name, ec);
    if (ec) {
      unstage();
      r.error = "cannot install " + name + ": " + ec.message();
      return r;
    }
    r.copied.push_back(name);
  }

  kv::spl::DriverRecord d;
  d.name = r.driverName;
  d.driverFile = options.driverFile;
  d.dataFile = options.dataFile;
  d.configFile = IniValue(ini, kUserSection, "UIModuleI");
  d.helpFile = IniValue(ini, kUserSection, "HelpFile");
  for (const std::string& f : r.copied)
    if (Lower(f) != Lower(d.driverFile) && Lower(f) != Lower(d.dataFile) && Lower(f) != Lower(d.configFile) &&
        Lower(f) != Lower(d.helpFile))
      d.dependentFiles.push_back(f);
  if (!kv::spl::AddDriver(d)) {
    r.error = "cannot register the driver (error " + std::to_string(GetLastError()) + ")";
    return r;
  }

  std::vector<std::string> names = kv::spl::PrinterNames();
  for (const std::string& n : names)
    if (Lower(n) == Lower(r.printerName)) r.printerExisted = true;
  if (!r.printerExisted) {
    kv::spl::PrinterRecord p;
    p.name = r.printerName;
    p.driver = r.driverName;
    p.port = options.port;
    p.serverName = options.serverName;
    if (!options.serverName.empty()) p.attributes = PRINTER_ATTRIBUTE_NETWORK;
    // A package with a spooler-side driver prints journal jobs: the
    // application side's spool data is queuePrinted through that driver.
    if (!IniValue(ini, kUserSection, "UMDModule").empty()) {
      std::u16string journal(kv::spl::kJournalDatatype);
      p.datatype = std::string(journal.begin(), journal.end());
    }
    if (!kv::spl::AddPrinter(p)) {
      r.error = "cannot create printer \"" + r.printerName + "\" (error " + std::to_string(GetLastError()) + ")";
      return r;
    }
  }

  // What the printer needs beyond its record (the spooler-side driver's
  // name, the printer-interface library's registry keys and defaults) is
  // written by the library's printer events, which adding the printer and
  // registering its driver again call.
  r.ok = true;
  return r;
}

}  // namespace kv::install
