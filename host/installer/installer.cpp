#include "host/installer/installer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <winspool.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "host/common/errorwords.h"
#include "host/common/printerinfo.h"
#include "platform/files/kvpath.h"
#include "platform/profile/kvprofile.h"
#include "platform/registry/kvregistry_control.h"
#include "platform/spooler/kvspooler_control.h"

namespace kv::install {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Why the registry refused a change: the database's own failure in words
// that name it and say what to do, or the error in words.
std::string RegistryWords(DWORD error) {
  if (kv::IsRegistryFailure(static_cast<LONG>(error))) return kv::RegistryFailureWords(static_cast<LONG>(error));
  if (error == ERROR_CANTWRITE)
    return kv::RegistryDatabasePath() + " cannot be written: make it and its folder writable, then run again (error " +
           std::to_string(error) + ")";
  return kv::host::ErrorWords(error);
}

// The names of a comma-separated list, trimmed; empty ones left out.
std::vector<std::string> CommaList(const std::string& list) {
  std::vector<std::string> names;
  for (size_t at = 0; at < list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string name = Trim(list.substr(at, comma - at));
    if (!name.empty()) names.push_back(std::move(name));
    at = comma + 1;
  }
  return names;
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
  // The installation's further files.
  for (const std::string& name : CommaList(IniValue(ini, kInstallSection, "Files"))) add(name);
  return files;
}

std::vector<std::string> RequiredFiles(const DataFile& ini) {
  std::vector<std::string> files;
  std::set<std::string> seen;
  for (const std::string& name : CommaList(IniValue(ini, kInstallSection, "RequiredFiles")))
    if (seen.insert(Lower(name)).second) files.push_back(name);
  return files;
}

namespace {

namespace fs = std::filesystem;

constexpr char kStagePrefix[] = ".stage-";

// What the file system said, in words; a full disk is said so.
std::string Reason(const std::error_code& ec) {
  if (ec.value() == ENOSPC || ec.value() == EDQUOT) return "the disk is full";
  return ec.message();
}

// Copies a file whole, with its permissions; false with the file system's
// own error (std::filesystem::copy_file reports a full disk as an
// input/output error).
bool CopyWhole(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  int out = -1;
  if (in >= 0 && ::fstat(in, &st) == 0)
    out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  char buffer[65536];
  while (out >= 0 && !ec) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno != EINTR) ec.assign(errno, std::generic_category());
      continue;
    }
    for (ssize_t done = 0; done < n && !ec;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w > 0) done += w;
      else if (w == 0) ec.assign(ENOSPC, std::generic_category());
      else if (errno != EINTR) ec.assign(errno, std::generic_category());
    }
  }
  if (!ec && (in < 0 || out < 0 || ::fchmod(out, st.st_mode & 0777) != 0)) ec.assign(errno, std::generic_category());
  if (out >= 0 && ::close(out) != 0 && !ec) ec.assign(errno, std::generic_category());
  if (in >= 0) ::close(in);
  if (ec) ::unlink(to.c_str());
  return !ec;
}

// One installer per root at a time: a lock on a file in the driver
// directory, held while the object lives.
class InstallLock {
 public:
  ~InstallLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Take(const Options& options, std::string* error) {
    const fs::path dir = kv::MapPath(kv::spl::DriverDirectory().c_str());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      *error = "the root cannot be written: cannot make " + dir.string() + ": " + Reason(ec);
      return false;
    }
    fd_ = ::open((dir / "kvinstall.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      *error = "the root cannot be written: cannot make the install lock in " + dir.string() + ": " +
               std::strerror(errno);
      return false;
    }
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        *error = "cannot take the install lock: " + std::string(std::strerror(errno));
        return false;
      }
      if (options.stop && options.stop()) {
        *error = "stopped while another installer worked";
        return false;
      }
      ::poll(nullptr, 0, 50);
    }
  }

 private:
  int fd_ = -1;
};

std::string UniqueStageName() {
  std::random_device rd;
  char name[64];
  std::snprintf(name, sizeof name, "%s%d-%08x", kStagePrefix, static_cast<int>(::getpid()), rd());
  return name;
}

// With the lock held no other install stages: what staging folders (or
// staged files of older installers, ".NAME.new") are left belong to
// installs that died.
void RemoveStaleStages(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool oldStyle = name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".new") == 0;
    if (name.rfind(kStagePrefix, 0) == 0 || oldStyle) stale.push_back(it->path());
  }
  for (const fs::path& p : stale) fs::remove_all(p, ec);
}

std::string WideToNarrow(const WCHAR* s) {
  std::string out;
  if (s)
    for (; *s; ++s) out.push_back(static_cast<char>(*s < 0x80 ? *s : '?'));
  return out;
}

// A printer installed again keeps its record, but a port or a datatype that
// the spooler cannot use is set to the install's own.
bool RepairPrinterRecord(const std::string& printer, const std::string& port, const std::string& datatype,
                         std::string* error) {
  std::string name = printer;
  PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  if (!OpenPrinterA(name.data(), &h, &defaults)) {
    *error = "cannot open printer \"" + printer + "\": " + RegistryWords(GetLastError());
    return false;
  }
  std::vector<BYTE> buf;
  const PRINTER_INFO_2W* cur = kv::host::ReadPrinterInfo2(h, &buf);
  bool ok = cur != nullptr;
  if (ok) {
    const std::string curPort = WideToNarrow(cur->pPortName), curType = Lower(WideToNarrow(cur->pDatatype));
    std::u16string journal(kv::spl::kJournalDatatype);
    const bool portOk = !kv::spl::PortFilePath(curPort).empty();
    const bool typeOk = curType == "raw" || curType == Lower(std::string(journal.begin(), journal.end()));
    std::u16string newPort(port.begin(), port.end()), newType(datatype.begin(), datatype.end());
    PRINTER_INFO_2W info{};
    info.Attributes = cur->Attributes;
    info.Priority = cur->Priority;
    if (!portOk) info.pPortName = reinterpret_cast<LPWSTR>(newPort.data());
    if (!typeOk) info.pDatatype = reinterpret_cast<LPWSTR>(newType.data());
    if (!portOk || !typeOk) ok = SetPrinterW(h, 2, reinterpret_cast<LPBYTE>(&info), 0);
  }
  if (!ok) *error = "cannot repair printer \"" + printer + "\": " + RegistryWords(GetLastError());
  ClosePrinter(h);
  return ok;
}

Result InstallLocked(const Options& options) {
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
  const std::string portRefused = kv::spl::PortRefusal(options.port);
  if (!portRefused.empty()) {
    r.error = portRefused;
    return r;
  }
  std::string dataPath = find(options.dataFile);
  if (dataPath.empty()) {
    r.error = "printer data file " + options.dataFile + " is not in the package";
    return r;
  }
  // Files are copied into a staging folder of this install's own, and the
  // data file is read there with the profile functions that the driver's
  // own lookups use; everything is renamed into place at the end.
  fs::path folder = kv::MapPath(kv::spl::DriverFolder().c_str());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    r.error = "cannot create the driver folder " + folder.string() + ": " + Reason(ec);
    return r;
  }
  RemoveStaleStages(folder);
  const std::string stageName = UniqueStageName();
  const fs::path stage = folder / stageName;
  fs::create_directory(stage, ec);
  if (ec) {
    r.error = "cannot create a staging folder in " + folder.string() + ": " + Reason(ec);
    return r;
  }
  struct StageGuard {
    fs::path path;
    ~StageGuard() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } guard{stage};
  auto copy = [&](const std::string& src, const std::string& name) { return CopyWhole(src, stage / name, ec); };
  if (!copy(dataPath, options.dataFile)) {
    r.error = "cannot copy " + options.dataFile + ": " + Reason(ec);
    return r;
  }
  DataFile ini = ReadDataFile(kv::spl::DriverFolder() + "\\" + stageName + "\\" + options.dataFile);
  if (!ini.count(Lower(kKernelSection)) || !ini.count(Lower(kUserSection))) {
    r.error = options.dataFile + " lacks the kernel or the user-mode section";
    return r;
  }
  r.driverName = options.driverName.empty() ? IniValue(ini, kVersionSection, "DriverName") : options.driverName;
  if (r.driverName.empty()) {
    r.error = "no driver name (VersionInformation DriverName)";
    return r;
  }
  r.printerName = options.printerName.empty() ? r.driverName : options.printerName;
  for (const std::string& problem :
       {NameProblem("printer", r.printerName), NameProblem("driver", r.driverName), PortProblem(options.port)})
    if (!problem.empty()) {
      r.error = problem;
      return r;
    }

  std::vector<std::string> files = {options.driverFile};
  for (const std::string& f : PackageFiles(ini, &r.rejected))
    if (Lower(f) != Lower(options.dataFile) && Lower(f) != Lower(options.driverFile)) files.push_back(f);
  // A package without the files the printer cannot print without is
  // refused before anything is changed.
  std::set<std::string> required;
  required.insert(Lower(options.driverFile));
  for (const std::string& f : RequiredFiles(ini)) required.insert(Lower(f));
  for (const std::string& f : RequiredFiles(ini))
    if (std::find_if(files.begin(), files.end(), [&](const std::string& g) { return Lower(g) == Lower(f); }) ==
        files.end())
      files.push_back(f);
  for (const std::string& f : files)
    if (required.count(Lower(f)) && find(f).empty()) r.missingRequired.push_back(f);
  if (!r.missingRequired.empty()) {
    std::string list;
    for (const std::string& f : r.missingRequired) list += (list.empty() ? "" : ", ") + f;
    r.error = "the package lacks " + std::to_string(r.missingRequired.size()) + " file(s) the printer needs: " + list;
    return r;
  }

  std::vector<std::string> staged = {options.dataFile};
  for (const std::string& f : files) {
    std::string src = find(f);
    if (src.empty()) {
      r.missing.push_back(f);
      continue;
    }
    if (!copy(src, f)) {
      r.error = "cannot copy " + f + ": " + Reason(ec);
      return r;
    }
    staged.push_back(f);
  }
  // Renamed into place: a module in use keeps its old file. The data file
  // goes last, so that a folder with the new data file has its files.
  std::rotate(staged.begin(), staged.begin() + 1, staged.end());
  for (const std::string& name : staged) {
    fs::rename(stage / name, folder / name, ec);
    if (ec) {
      r.error = "cannot install " + name + ": " + Reason(ec);
      return r;
    }
    r.copied.push_back(name);
  }
  r.installed = true;
  // The emptied staging folder goes now: registering the driver and adding
  // the printer run the printer-interface library's events, and an install
  // that dies there leaves no folder behind for a later run to find.
  fs::remove_all(stage, ec);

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
    r.error = "cannot register the driver: " + RegistryWords(GetLastError());
    return r;
  }

  std::vector<std::string> names = kv::spl::PrinterNames();
  for (const std::string& n : names)
    if (Lower(n) == Lower(r.printerName)) r.printerExisted = true;
  // A package with a spooler-side driver prints journal jobs: the
  // application side's spool data is printed through that driver.
  std::string datatype = "RAW";
  if (!IniValue(ini, kUserSection, "UMDModule").empty()) {
    std::u16string journal(kv::spl::kJournalDatatype);
    datatype = std::string(journal.begin(), journal.end());
  }
  if (!r.printerExisted) {
    kv::spl::PrinterRecord p;
    p.name = r.printerName;
    p.driver = r.driverName;
    p.port = options.port;
    p.serverName = options.serverName;
    if (!options.serverName.empty()) p.attributes = PRINTER_ATTRIBUTE_NETWORK;
    p.datatype = datatype;
    if (!kv::spl::AddPrinter(p)) {
      r.error = "cannot create printer \"" + r.printerName + "\": " + RegistryWords(GetLastError());
      return r;
    }
  } else if (!RepairPrinterRecord(r.printerName, options.port, datatype, &r.error)) {
    return r;
  }

  // What the printer needs beyond its record (the spooler-side driver's
  // name, the printer-interface library's registry keys and defaults) is
  // written by the library's printer events, which adding the printer and
  // registering its driver again call.
  r.ok = true;
  return r;
}

}  // namespace

std::string NameProblem(const char* what, const std::string& name) {
  if (!name.empty() && name.size() <= 220 && name.find_first_of("\\,") == std::string::npos) return "";
  return "\"" + name + "\" is not a " + what + " name: a " + what +
         " name has 1 to 220 characters and no backslash or comma";
}

std::string PortProblem(const std::string& port) { return kv::spl::PortRefusal(port); }

Result InstallPrinter(const Options& options) {
  Result r;
  InstallLock lock;
  if (!lock.Take(options, &r.error)) return r;
  return InstallLocked(options);
}

std::string BrokenInstall(const std::string& printerName) {
  HANDLE h = nullptr;
  std::string name = printerName;
  if (!OpenPrinterA(name.data(), &h, nullptr)) return "there is no printer \"" + printerName + "\"";
  DWORD needed = 0;
  GetPrinterDriverW(h, nullptr, 3, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed ? needed : 1);
  const bool got = GetPrinterDriverW(h, nullptr, 3, buf.data(), needed, &needed);
  ClosePrinter(h);
  if (!got) return "the driver of printer \"" + printerName + "\" is not registered";
  const auto* d = reinterpret_cast<const DRIVER_INFO_3W*>(buf.data());
  auto present = [](const std::string& winPath) {
    std::error_code ec;
    return !winPath.empty() && fs::is_regular_file(kv::MapPath(winPath.c_str()), ec);
  };
  for (const WCHAR* file : {d->pDriverPath, d->pDataFile, d->pConfigFile}) {
    std::string path = WideToNarrow(file);
    if (!path.empty() && !present(path)) return "the driver's file " + path + " is missing";
  }
  for (const std::string& f : RequiredFiles(ReadDataFile(WideToNarrow(d->pDataFile)))) {
    std::string path = kv::spl::DriverFolder() + "\\" + f;
    if (!present(path)) return "the driver's file " + path + " is missing";
  }
  return "";
}

Result EnsurePrinter(const Options& options) {
  Result r;
  InstallLock lock;
  if (!lock.Take(options, &r.error)) return r;
  if (!options.printerName.empty() && BrokenInstall(options.printerName).empty()) {
    r.ok = true;
    r.printerName = options.printerName;
    r.printerExisted = true;
    return r;
  }
  return InstallLocked(options);
}

}  // namespace kv::install
