#include "host/installer/installer.h"

#include <winspool.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/files/kvpath.h"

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

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

std::map<std::string, IniSection> ParseIni(const std::string& text) {
  std::map<std::string, IniSection> out;
  std::string section;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = Trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      section = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      out[Lower(section)];
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    out[Lower(section)].emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
  return out;
}

std::string IniValue(const std::map<std::string, IniSection>& ini, const std::string& section,
                     const std::string& key) {
  auto s = ini.find(Lower(section));
  if (s == ini.end()) return "";
  for (const auto& [k, v] : s->second)
    if (Lower(k) == Lower(key)) return v;
  return "";
}

std::vector<std::string> PackageFiles(const std::map<std::string, IniSection>& ini,
                                      std::vector<std::string>* rejected) {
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
  std::ifstream in(dataPath, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto ini = ParseIni(text);
  if (!ini.count(Lower(kKernelSection)) || !ini.count(Lower(kUserSection))) {
    r.error = options.dataFile + " lacks the kernel or the user-mode section";
    return r;
  }
  r.driverName = options.driverName.empty() ? IniValue(ini, "VersionInformation", "DriverName") : options.driverName;
  if (r.driverName.empty()) {
    r.error = "no driver name (VersionInformation DriverName)";
    return r;
  }
  r.printerName = options.printerName.empty() ? r.driverName : options.printerName;

  std::vector<std::string> files = {options.dataFile, options.driverFile};
  for (const std::string& f : PackageFiles(ini, &r.rejected))
    if (Lower(f) != Lower(options.dataFile) && Lower(f) != Lower(options.driverFile)) files.push_back(f);

  fs::path folder = kv::MapPath(kv::spl::DriverFolder().c_str());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    r.error = "cannot create the driver folder " + folder.string() + ": " + ec.message();
    return r;
  }
  for (const std::string& f : files) {
    std::string src = find(f);
    if (src.empty()) {
      r.missing.push_back(f);
      continue;
    }
    // Copy beside the target, then rename: a module in use keeps its file.
    fs::path tmp = folder / ("." + f + ".new");
    fs::copy_file(src, tmp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(tmp, folder / f, ec);
    if (ec) {
      fs::remove(tmp);
      r.error = "cannot copy " + f + ": " + ec.message();
      return r;
    }
    r.copied.push_back(f);
  }
  for (const std::string& m : r.missing) {
    if (Lower(m) == Lower(options.driverFile)) {
      // Without the graphics driver the printer cannot print at all; the
      // other modules may come later.
      r.error = "the graphics driver " + m + " is not in the package";
      return r;
    }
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
    if (!kv::spl::AddPrinter(p)) {
      r.error = "cannot create printer \"" + r.printerName + "\" (error " + std::to_string(GetLastError()) + ")";
      return r;
    }
  }

  // The spooler loads the spooler-side driver by this value.
  std::string umd = IniValue(ini, kUserSection, "UMDModule");
  if (!umd.empty()) {
    HANDLE h = nullptr;
    std::u16string name = Wide(r.printerName);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(name.data(), &h, &defaults)) {
      r.error = "cannot open the new printer";
      return r;
    }
    std::u16string value = Wide(umd);
    char16_t valueName[] = u"SPLUserModePrinterDriver";
    DWORD e = SetPrinterDataW(h, valueName, REG_SZ, reinterpret_cast<BYTE*>(value.data()),
                              static_cast<DWORD>((value.size() + 1) * 2));
    ClosePrinter(h);
    if (e != ERROR_SUCCESS) {
      r.error = "cannot store the spooler-side driver's name (error " + std::to_string(e) + ")";
      return r;
    }
  }
  r.ok = true;
  return r;
}

}  // namespace kv::install
