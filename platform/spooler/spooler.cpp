// Printers, drivers, printer data and forms, and the printer handles.
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/files/kvpath.h"
#include "platform/spooler/internal.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/spooler/store.h"
#include "platform/spooler/text.h"

namespace kv::spl {

// ---------------------------------------------------------------- places

std::string DriverDirectory() { return "C:\\Windows\\System32\\spool\\drivers\\x64"; }
// Driver records hold bare file names; InFolder puts this folder in front of them when a path is
// handed out.
std::string DriverFolder() { return DriverDirectory() + "\\3"; }
std::string SpoolFolder() { return "C:\\Windows\\System32\\spool\\PRINTERS"; }

// The name goes into the key path as it is, so a backslash in it would reach another key.
// FindPrinter and AddPrinter run ValidName before they come here.
std::string PrinterKey(const std::string& printer) { return std::string(kPrintKey) + "\\Printers\\" + printer; }
std::string PrinterDataKey(const std::string& printer) { return PrinterKey(printer) + "\\PrinterDriverData"; }
std::string DriverKey(const std::string& driver) {
  return std::string(kPrintKey) + "\\Environments\\" + kEnvironment + "\\Drivers\\Version-3\\" + driver;
}
std::string FormsKey() { return std::string(kPrintKey) + "\\Forms"; }
std::string JobsKey(const std::string& printer) { return PrinterKey(printer) + "\\Jobs"; }
// The id is padded with zeros to eight decimal digits, so job 42 of a printer is kept under
// "Jobs\00000042". The largest DWORD has ten digits and still fits the buffer with its NUL.
std::string JobKey(const std::string& printer, DWORD jobId) {
  char id[16];
  std::snprintf(id, sizeof id, "%08u", jobId);
  return JobsKey(printer) + "\\" + id;
}

namespace {

// Accepts 1 to 220 bytes. A backslash would split the registry path built from the name, and a
// comma would blur the "name,driver,location" text that GetPrinterImpl makes for level 1.
bool ValidName(const std::string& name) {
  return !name.empty() && name.size() < 221 && name.find_first_of("\\,") == std::string::npos;
}

constexpr const char* kPortsFolder = "C:\\Ports";

// The ranges are spelled out so that the answer does not depend on the locale, and bytes outside
// ASCII are refused.
bool PortNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// With no separators or colons let through and no leading dot, the name cannot be "." or ".." and
// cannot lead out of the ports folder.
bool PlainPortName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), PortNameChar);
}

// True for a drive letter, a colon and a slash of either kind. "LPT1:" has its colon at the end
// and so counts as a device name, and "C:x" goes the same way and is refused there for the colon
// in its middle.
bool FullPathForm(const std::string& port) {
  return port.size() > 2 && port[1] == ':' && (port[2] == '\\' || port[2] == '/');
}

// The file name in the ports folder that a port writes to, or empty when the
// port names anything else. A device name such as "LPT1:" (or a plain name)
// gets its file "LPT1.prn"; a full path is taken only when it names a file
// right in the ports folder.
std::string PortFileName(const std::string& port) {
  if (FullPathForm(port)) {
    // The folder test works on the full form of the path and not on the text as given, so that the
    // comparison and the file name taken from it speak of the same path.
    const std::string full = kv::FullWindowsPath(port.c_str());
    const std::string folder = std::string(kPortsFolder) + "\\";
    // The path must be longer than "C:\Ports\" itself, otherwise it names the folder and no file.
    // Case is ignored in the folder part.
    if (full.size() <= folder.size() || !kv::EqualsNoCase(full.substr(0, folder.size()), folder)) return "";
    const std::string name = full.substr(folder.size());
    // What follows the folder must be a plain name: "C:\Ports\out.prn" gives "out.prn", while
    // "C:\Ports\a\b.prn" leaves "a\b.prn" and is refused for its backslash.
    return PlainPortName(name) ? name : "";
  }
  // Trailing colons are dropped before the check, so "LPT1:" and "LPT1" share the file "LPT1.prn".
  // A port of nothing but colons ends up empty and is refused. A plain name gets the ending even
  // if it has one: "out.prn" becomes "out.prn.prn".
  std::string base = port;
  while (!base.empty() && base.back() == ':') base.pop_back();
  return PlainPortName(base) ? base + ".prn" : "";
}

}  // namespace

// An empty result means the port is refused; AddPrinter and SetPrinterW use it as their check
// before they store a port.
std::string PortFilePath(const std::string& port) {
  std::string name = PortFileName(port);
  if (name.empty()) return "";
  return kv::MapPath((std::string(kPortsFolder) + "\\" + name).c_str());
}

std::string PortsFolderPath() { return kv::MapPath(kPortsFolder); }

// Asks PortFileName, as PortFilePath does, so the words and the actual refusal cannot disagree.
// Empty when the port is accepted.
std::string PortRefusal(const std::string& port) {
  if (!PortFileName(port).empty()) return "";
  const std::string rule =
      "a port is a device name such as LPT1: (letters, digits, '-', '_' and '.') or a file right in the ports "
      "folder C:\\Ports";
  if (port.empty()) return "the printer has no port: " + rule;
  return "\"" + port + "\" is not a port: " + rule;
}

// Returns the printer's name as it was stored at installation, or an empty string when there is
// none. Callers build registry keys from this result and compare it with the name kept in a
// handle.
std::string FindPrinter(const std::string& name) {
  if (name.size() > 2 && name[0] == '\\' && name[1] == '\\') {
    // A network printer by its full name, \\server\printer.
    size_t sep = name.find('\\', 2);
    // The search for the separator starts after the two leading backslashes: for \\srv\Laser it is
    // found at index 5, which gives the server "srv" and the printer "Laser".
    if (sep == std::string::npos) return "";
    std::string stored = FindPrinter(name.substr(sep + 1));
    std::string server;
    if (stored.empty() || !ReadString(PrinterKey(stored), "Server", &server) || server.empty() ||
        !EqualNoCase(server, name.substr(2, sep - 2)))
      return "";
    return stored;
  }
  if (!ValidName(name)) return "";
  std::string stored;
  // The "Name" value is the mark of an installed printer. A key without it, such as one AddPrinter
  // is still filling, is treated as no printer.
  if (!ReadString(PrinterKey(name), "Name", &stored)) return "";
  return stored;
}

// ---------------------------------------------------------------- handles

namespace {

// Guards the table and the counter below, not the contents of a PrinterHandle, which has a mutex
// of its own (see ClosePrinter).
std::mutex g_handlesMu;
std::map<HANDLE, std::shared_ptr<PrinterHandle>> g_handles;
// Raised by 4 before each use, so the first handle is 0x5004. The counter is not turned back on a
// close, so a stale handle value does not come to mean a newer printer.
uintptr_t g_nextHandle = 0x5000;

}  // namespace

HANDLE NewHandle(std::shared_ptr<PrinterHandle> h) {
  std::lock_guard<std::mutex> lock(g_handlesMu);
  g_nextHandle += 4;
  HANDLE id = reinterpret_cast<HANDLE>(g_nextHandle);
  g_handles[id] = std::move(h);
  return id;
}

// Hands out shared ownership: a call that has looked up its handle keeps the object alive even if
// another thread closes the handle meanwhile. On failure the last error is already set, so callers
// just return.
std::shared_ptr<PrinterHandle> LookUp(HANDLE h) {
  std::lock_guard<std::mutex> lock(g_handlesMu);
  auto it = g_handles.find(h);
  if (it == g_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

// Finding and erasing happen under one lock, so when two threads close the same handle one gets
// the object and the other gets ERROR_INVALID_HANDLE.
std::shared_ptr<PrinterHandle> Release(HANDLE h) {
  std::lock_guard<std::mutex> lock(g_handlesMu);
  auto it = g_handles.find(h);
  if (it == g_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto p = it->second;
  g_handles.erase(it);
  return p;
}

namespace {

// Turns the requested access into the specific rights kept in the handle, which SetPrinterW,
// SetData and AddFormW test later. Asking for nothing gives the right to use a printer or to
// enumerate on a server.
ACCESS_MASK MapAccess(ACCESS_MASK wanted, bool server) {
  if (wanted == 0) return server ? SERVER_ACCESS_ENUMERATE : PRINTER_ACCESS_USE;
  // The generic bits are taken out and replaced by specific ones below; specific bits that the
  // caller named pass through as they are.
  ACCESS_MASK out = wanted & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (server) {
    if (wanted & (GENERIC_READ | GENERIC_EXECUTE)) out |= READ_CONTROL | SERVER_ACCESS_ENUMERATE;
    if (wanted & GENERIC_WRITE) out |= READ_CONTROL | SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE;
    if (wanted & GENERIC_ALL) out |= SERVER_ALL_ACCESS;
  } else {
    if (wanted & (GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE)) out |= PRINTER_READ;
    if (wanted & GENERIC_ALL) out |= PRINTER_ALL_ACCESS;
    // Administering a printer includes using it.
    if (out & PRINTER_ACCESS_ADMINISTER) out |= PRINTER_ACCESS_USE;
  }
  return out;
}

bool ValidDatatype(const std::u16string& type) {
  std::string t = Narrow(type);
  return EqualNoCase(t, "RAW") || EqualNoCase(t, Narrow(kJournalDatatype));
}

// The common body of both OpenPrinter forms. An empty name opens the server itself, which the
// handle shows by an empty printer name. The handle enters the table as the last step, so a failed
// open leaves nothing to release and a null *phPrinter.
BOOL Open(const std::string& name, LPHANDLE phPrinter, const std::u16string* datatype, ACCESS_MASK wanted) {
  if (!phPrinter) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phPrinter = nullptr;
  auto h = std::make_shared<PrinterHandle>();
  bool server = name.empty();
  if (!server) {
    h->printer = FindPrinter(name);
    if (h->printer.empty()) {
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return FALSE;
    }
  }
  // With no datatype given, the handle keeps the value PrinterHandle starts with.
  if (datatype && !datatype->empty()) {
    if (!ValidDatatype(*datatype)) {
      SetLastError(ERROR_INVALID_DATATYPE);
      return FALSE;
    }
    h->datatype = *datatype;
  }
  h->access = MapAccess(wanted, server);
  *phPrinter = NewHandle(std::move(h));
  return TRUE;
}

// The handle of an installed printer (not a server handle).
std::shared_ptr<PrinterHandle> PrinterOf(HANDLE hPrinter) {
  auto h = LookUp(hPrinter);
  // A server handle is in the table but has no printer name; without this test the callers would
  // build keys for a printer with an empty name.
  if (h && h->printer.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return h;
}

// Ends the measuring pass of a two-pass query. The needed size is reported on success and on
// failure alike, so a caller can ask with no buffer first and then call again with one of that
// size.
bool Fits(Packer& pass1, DWORD cbBuf, LPDWORD pcbNeeded, BYTE* buffer) {
  if (pcbNeeded) *pcbNeeded = static_cast<DWORD>(pass1.used());
  if (pass1.used() > cbBuf || !buffer) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- printers

bool AddDriver(const DriverRecord& d) {
  // The name, the driver file and the data file are required; the other fields may be empty.
  if (!ValidName(d.name) || d.driverFile.empty() || d.dataFile.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string key = DriverKey(d.name);
  std::string existing;
  // Must be asked before the writes below, because afterwards "Name" is there for a new driver
  // too.
  const bool again = ReadString(key, "Name", &existing);
  std::string deps;
  // Each dependent file is ended by a newline in one stored string; GetPrinterDriverW splits the
  // string at the same character.
  for (const std::string& f : d.dependentFiles) deps += f + '\n';
  bool ok = WriteString(key, "Name", d.name) && WriteString(key, "Driver", d.driverFile) &&
            WriteString(key, "Data File", d.dataFile) && WriteString(key, "Configuration File", d.configFile) &&
            WriteString(key, "Help File", d.helpFile) && WriteString(key, "Dependent Files", deps) &&
            WriteString(key, "Monitor", d.monitorName) && WriteString(key, "Datatype", d.defaultDatatype) &&
            WriteDword(key, "Version", kDriverVersion);
  if (!ok) SetLastError(StoreWriteError());
  // A driver registered again: its printers move to the new one.
  if (ok && again) UpgradePrinters(d.name);
  return ok;
}

// Checks the name, the driver, the datatype and the port before it writes anything. The port list
// and the event come after the record is complete, so whoever reacts to them can find the printer.
bool AddPrinter(const PrinterRecord& p) {
  if (!ValidName(p.name)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return false;
  }
  if (!FindPrinter(p.name).empty()) {
    SetLastError(ERROR_PRINTER_ALREADY_EXISTS);
    return false;
  }
  std::string driver;
  // Reads back the name under which the driver was registered, and that spelling goes into the
  // printer's record instead of the caller's.
  if (!ReadString(DriverKey(p.driver), "Name", &driver)) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return false;
  }
  if (!ValidDatatype(Widen(p.datatype)) || PortFilePath(p.port).empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string key = PrinterKey(p.name);
  // "Name" is written last: a printer counts as installed once it is there.
  bool ok = WriteString(key, "Port", p.port) && WriteString(key, "Printer Driver", driver) &&
            WriteString(key, "Server", p.serverName) && WriteString(key, "Share Name", p.shareName) &&
            WriteString(key, "Comment", p.comment) && WriteString(key, "Location", p.location) &&
            WriteString(key, "Datatype", p.datatype) && WriteDword(key, "Attributes", p.attributes) &&
            WriteDword(key, "Priority", p.priority) && WriteString(key, "Name", p.name);
  if (!ok) {
    // The reason is fetched before the half-written key is erased and set after it, so that the
    // erase cannot replace the error the caller sees.
    const DWORD error = StoreWriteError();
    TheStore().EraseKey(key);
    SetLastError(error);
    return false;
  }
  ListPrinterPort(FullPrinterName(p.name), p.port);
  SendPrinterEvent(p.name);
  return true;
}

bool DeletePrinter(const std::string& name) {
  std::string stored = FindPrinter(name);
  if (stored.empty()) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return false;
  }
  // The jobs go first, while the printer's key still exists: their records lie below it, and
  // DeleteJob is given the printer's name to find them.
  for (DWORD id : JobIds(stored)) DeleteJob(stored, id);
  ListPrinterPort(FullPrinterName(stored), "");
  return TheStore().EraseKey(PrinterKey(stored));
}

// Each subkey is checked through FindPrinter, so a key without a "Name" is left out and the names
// come back in their stored spelling.
std::vector<std::string> PrinterNames() {
  std::vector<std::string> out;
  for (const std::string& k : TheStore().SubKeys(std::string(kPrintKey) + "\\Printers")) {
    std::string stored = FindPrinter(k);
    if (!stored.empty()) out.push_back(stored);
  }
  return out;
}

// Empty for a server handle as well as for an unknown one; in the second case LookUp has set the
// last error.
std::string PrinterNameOf(HANDLE printer) {
  auto h = LookUp(printer);
  return h ? h->printer : std::string();
}

namespace {

struct DriverInfo {
  std::string name, driverFile, dataFile, configFile, helpFile, deps, monitor, datatype;
};

// Follows the printer's "Printer Driver" value to the driver's own key. It fails when either name
// is missing; the other values are optional and stay empty when they cannot be read.
bool ReadDriverOf(const std::string& printer, DriverInfo* d) {
  std::string driver;
  if (!ReadString(PrinterKey(printer), "Printer Driver", &driver)) return false;
  std::string key = DriverKey(driver);
  if (!ReadString(key, "Name", &d->name)) return false;
  ReadString(key, "Driver", &d->driverFile);
  ReadString(key, "Data File", &d->dataFile);
  ReadString(key, "Configuration File", &d->configFile);
  ReadString(key, "Help File", &d->helpFile);
  ReadString(key, "Dependent Files", &d->deps);
  ReadString(key, "Monitor", &d->monitor);
  ReadString(key, "Datatype", &d->datatype);
  return true;
}

// An empty name stays empty, so that an absent help file does not turn into the path of the bare
// folder.
std::string InFolder(const std::string& file) { return file.empty() ? "" : DriverFolder() + "\\" + file; }

}  // namespace

std::u16string PrinterDataFileName(HANDLE printer) {
  auto h = PrinterOf(printer);
  DriverInfo d;
  if (!h || !ReadDriverOf(h->printer, &d)) return u"";
  return Widen(InFolder(d.dataFile));
}

// ---------------------------------------------------------------- printer info

namespace {

// A snapshot of one printer's record. GetPrinterImpl reads it once and uses it for both the
// measuring and the writing pass, so a change of the store between them cannot make the sizes
// differ.
struct PrinterFields {
  std::string server, name, share, port, driver, comment, location, datatype;
  std::vector<uint8_t> devmode;
  DWORD attributes = 0, priority = 0, status = 0, jobs = 0;
};

// Only "Name" decides whether the printer exists; fields whose values are absent keep their
// defaults. The job count is taken afresh from the job records.
bool ReadPrinter(const std::string& printer, PrinterFields* f) {
  std::string key = PrinterKey(printer);
  if (!ReadString(key, "Name", &f->name)) return false;
  ReadString(key, "Server", &f->server);
  ReadString(key, "Share Name", &f->share);
  ReadString(key, "Port", &f->port);
  ReadString(key, "Printer Driver", &f->driver);
  ReadString(key, "Comment", &f->comment);
  ReadString(key, "Location", &f->location);
  ReadString(key, "Datatype", &f->datatype);
  ReadBinary(key, "Default DevMode", &f->devmode);
  ReadDword(key, "Attributes", &f->attributes);
  ReadDword(key, "Priority", &f->priority);
  ReadDword(key, "Status", &f->status);
  f->jobs = static_cast<DWORD>(JobIds(printer).size());
  return true;
}

// The size of a devmode as its header gives it, or 0 when the header is not
// sound. `limit` is the number of bytes known to be readable (0: unknown).
size_t DevmodeSize(const void* dm, size_t minHeader) {
  // The public size and the private size are the last two WORDs before dmFields, and `minHeader`
  // is the offset of dmFields. They are copied out because the bytes may not be aligned. The
  // caller must make sure that `minHeader` bytes can be read.
  WORD size, extra;
  std::memcpy(&size, static_cast<const BYTE*>(dm) + minHeader - 4, 2);
  std::memcpy(&extra, static_cast<const BYTE*>(dm) + minHeader - 2, 2);
  if (size < minHeader) return 0;
  // Added as size_t, since the sum of two WORDs can exceed 65535. A public part of 220 bytes and a
  // private part of 100 give 320.
  return size_t(size) + extra;
}

// Serves the wide and the ANSI structure: `str` and `devmodeOf` supply the character form. It runs
// once to measure and once to write and has to place the same items in both runs, or the measured
// size would not hold for the second.
template <typename Info, typename Str, typename Dm>
void FillInfo2(Packer& p, Info* info, const PrinterFields& f, Str str, Dm devmodeOf) {
  Info tmp{};
  // With the server "srv" and the printer "Laser" the fields become \\srv and \\srv\Laser, the
  // form FindPrinter accepts again. Without a server the first is null and the second is the bare
  // name.
  tmp.pServerName = str(p, f.server.empty() ? std::string() : "\\\\" + f.server, true);
  tmp.pPrinterName = str(p, f.server.empty() ? f.name : "\\\\" + f.server + "\\" + f.name, false);
  tmp.pShareName = str(p, f.share, true);
  tmp.pPortName = str(p, f.port, false);
  tmp.pDriverName = str(p, f.driver, false);
  tmp.pComment = str(p, f.comment, true);
  tmp.pLocation = str(p, f.location, true);
  tmp.pDevMode = devmodeOf(p, f.devmode);
  tmp.pSepFile = nullptr;
  tmp.pPrintProcessor = str(p, std::string("kvprint"), false);
  tmp.pDatatype = str(p, f.datatype, false);
  tmp.pParameters = nullptr;
  tmp.pSecurityDescriptor = nullptr;
  tmp.Attributes = f.attributes;
  tmp.Priority = f.priority;
  tmp.DefaultPriority = f.priority;
  tmp.StartTime = 0;
  tmp.UntilTime = 0;
  tmp.Status = f.status;
  tmp.cJobs = f.jobs;
  tmp.AveragePPM = 0;
  // During the measuring pass `info` may be null or too small, so the structure is copied only
  // when the packer is writing.
  if (p.writing()) std::memcpy(info, &tmp, sizeof tmp);
}

// Packs the wide devmode for PRINTER_INFO_2W. Stored bytes that do not
// match their own header are not handed out.
LPDEVMODEW WideDevmode(Packer& p, const std::vector<uint8_t>& dm) {
  // Emptiness is tested separately because StoredDevmodeProblem does not count missing settings as
  // a problem.
  if (dm.empty() || !StoredDevmodeProblem(dm).empty()) return nullptr;
  return static_cast<LPDEVMODEW>(p.Place(dm.data(), dm.size(), 8));
}

// The ANSI form of a stored wide devmode: the two name fields become
// multi-byte, the rest keeps its layout, the private part follows unchanged.
std::vector<uint8_t> AnsiDevmode(const std::vector<uint8_t>& dm) {
  if (dm.empty() || !StoredDevmodeProblem(dm).empty()) return {};
  DEVMODEW w{};
  // A shorter stored form leaves the rest of `w` zero, and a longer one is cut here; its private
  // bytes are copied from `dm` at the end.
  size_t publicSize = std::min<size_t>(dm.size(), sizeof(DEVMODEW));
  std::memcpy(&w, dm.data(), publicSize);
  size_t wSize = w.dmSize;
  size_t extra = w.dmDriverExtra;
  // A public part longer than the DEVMODEW known here has fields this conversion cannot place, so
  // no ANSI form is given.
  if (wSize > sizeof(DEVMODEW) || wSize + extra > dm.size()) return {};
  DEVMODEA a{};
  // The source need not end in a NUL, so the search stops after n characters. The result is cut to
  // n - 1 bytes, which keeps a NUL at the end of the field.
  auto nameA = [](const WCHAR* src, size_t n, char* dst) {
    std::u16string s(src, std::find(src, src + n, u'\0'));
    std::string t = WideToAnsi(s);
    std::memset(dst, 0, n);
    std::memcpy(dst, t.data(), std::min(t.size(), n - 1));
  };
  nameA(w.dmDeviceName, CCHDEVICENAME, a.dmDeviceName);
  // The fields between the two names are laid out alike in both forms and can be copied as one
  // block; the same holds for those from dmLogPixels on.
  std::memcpy(&a.dmSpecVersion, &w.dmSpecVersion, offsetof(DEVMODEW, dmFormName) - offsetof(DEVMODEW, dmSpecVersion));
  nameA(w.dmFormName, CCHFORMNAME, a.dmFormName);
  std::memcpy(&a.dmLogPixels, &w.dmLogPixels, sizeof(DEVMODEW) - offsetof(DEVMODEW, dmLogPixels));
  // Each name field of the wide form is twice as long as its ANSI form.
  size_t aSize = wSize - CCHDEVICENAME;
  // The form name takes off its 32 bytes only when the public part reaches past it. A full wide
  // structure of 220 bytes becomes 220 - 32 - 32 = 156, the size of DEVMODEA.
  if (wSize >= offsetof(DEVMODEW, dmLogPixels)) aSize -= CCHFORMNAME;
  a.dmSize = static_cast<WORD>(aSize);
  std::vector<uint8_t> out(aSize + extra);
  std::memcpy(out.data(), &a, std::min(aSize, sizeof a));
  // The private part starts right after the public part, whose length differs between the forms:
  // at wSize in the source and at aSize in the result.
  std::memcpy(out.data() + aSize, dm.data() + wSize, extra);
  return out;
}

}  // namespace

// Says in words what is wrong with stored settings; empty when they agree with their header or
// when none are stored. The length is tested before DevmodeSize, which reads the size fields
// without a check of its own.
std::string StoredDevmodeProblem(const std::vector<uint8_t>& dm) {
  constexpr size_t kHeader = offsetof(DEVMODEW, dmFields);
  if (dm.empty()) return "";
  if (dm.size() < kHeader)
    return "the stored settings are " + std::to_string(dm.size()) + " bytes, shorter than a settings header";
  size_t size = DevmodeSize(dm.data(), kHeader);
  if (size == 0) return "the stored settings' header gives a size shorter than the header itself";
  // The sizes must agree exactly: 300 stored bytes whose header says 220 + 100 are refused, and so
  // are bytes left over at the end.
  if (size != dm.size())
    return "the stored settings are " + std::to_string(dm.size()) + " bytes where their header says " +
           std::to_string(size);
  return "";
}

std::string StoredDevmodeWords(HANDLE printer) {
  auto h = PrinterOf(printer);
  PrinterFields f;
  if (!h || !ReadPrinter(h->printer, &f)) return "";
  std::string problem = StoredDevmodeProblem(f.devmode);
  if (problem.empty()) return "";
  return problem + ": they are damaged and not used, the printer's defaults are (storing settings again mends them)";
}

// Without pDefault, Open gets an empty datatype and an access of 0, which MapAccess turns into the
// basic right of use.
KVAPI BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
  std::u16string type = pDefault ? WideFrom(pDefault->pDatatype) : u"";
  return Open(NarrowFrom(pPrinterName), phPrinter, &type, pDefault ? pDefault->DesiredAccess : 0);
}

KVAPI BOOL WINAPI OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault) {
  std::u16string type = pDefault ? Widen(FromAnsi(pDefault->pDatatype)) : u"";
  return Open(FromAnsi(pPrinterName), phPrinter, &type, pDefault ? pDefault->DesiredAccess : 0);
}

// The handle leaves the table first, so no later call can find it; the object's mutex then holds
// the close back while another thread has it. The document is ended before its port is closed. The
// lock is declared after `h` and so is let go before the object that owns the mutex can vanish.
KVAPI BOOL WINAPI ClosePrinter(HANDLE hPrinter) {
  auto h = Release(hPrinter);
  if (!h) return FALSE;
  std::lock_guard<std::mutex> lock(h->mu);
  EndOpenDocument(*h);
  ClosePort(*h);
  return TRUE;
}

namespace {

template <bool Wide>
BOOL GetPrinterImpl(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  auto h = PrinterOf(hPrinter);
  if (!h) return FALSE;
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PrinterFields f;
  // An open handle keeps just the printer's name, so the printer may have been deleted since; that
  // is reported with an error of its own.
  if (!ReadPrinter(h->printer, &f)) {
    SetLastError(ERROR_PRINTER_DELETED);
    return FALSE;
  }
  using Str = std::conditional_t<Wide, LPWSTR, LPSTR>;
  auto str = [](Packer& p, const std::string& s, bool nullIfEmpty) -> Str {
    if constexpr (Wide) return p.Wide(s, nullIfEmpty);
    else return p.Ansi(ToAnsi(s), nullIfEmpty);
  };
  // Run twice, first with a packer that only counts. Any level but 1 is taken as 2 here, which
  // holds because the level is checked below before the first run.
  auto fill = [&](Packer& p) {
    if (Level == 1) {
      using Info = std::conditional_t<Wide, PRINTER_INFO_1W, PRINTER_INFO_1A>;
      Info tmp{};
      tmp.Flags = PRINTER_ENUM_ICON8;
      tmp.pDescription = str(p, f.name + "," + f.driver + "," + f.location, false);
      tmp.pName = str(p, f.name, false);
      tmp.pComment = str(p, f.comment, false);
      if (p.writing()) std::memcpy(pPrinter, &tmp, sizeof tmp);
    } else if constexpr (Wide) {
      FillInfo2(p, reinterpret_cast<PRINTER_INFO_2W*>(pPrinter), f, str, WideDevmode);
    } else {
      FillInfo2(p, reinterpret_cast<PRINTER_INFO_2A*>(pPrinter), f, str,
                [](Packer& pk, const std::vector<uint8_t>& dm) -> LPDEVMODEA {
                  std::vector<uint8_t> a = AnsiDevmode(dm);
                  if (a.empty()) return nullptr;
                  return static_cast<LPDEVMODEA>(pk.Place(a.data(), a.size(), 8));
                });
    }
  };
  size_t fixed;
  if (Level == 1) fixed = Wide ? sizeof(PRINTER_INFO_1W) : sizeof(PRINTER_INFO_1A);
  else if (Level == 2) fixed = Wide ? sizeof(PRINTER_INFO_2W) : sizeof(PRINTER_INFO_2A);
  else {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  Packer count(nullptr, fixed);
  fill(count);
  if (!Fits(count, cbBuf, pcbNeeded, pPrinter)) return FALSE;
  Packer write(pPrinter, fixed);
  fill(write);
  return TRUE;
}

}  // namespace

KVAPI BOOL WINAPI GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  return GetPrinterImpl<true>(hPrinter, Level, pPrinter, cbBuf, pcbNeeded);
}

KVAPI BOOL WINAPI GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  return GetPrinterImpl<false>(hPrinter, Level, pPrinter, cbBuf, pcbNeeded);
}

// Takes level 2 only. Pointers left null mean "keep the stored value", and the handle must have
// been opened with the right to administer.
KVAPI BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
  auto h = PrinterOf(hPrinter);
  if (!h) return FALSE;
  if (!(h->access & PRINTER_ACCESS_ADMINISTER)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!pPrinter || Command != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const PRINTER_INFO_2W* info = reinterpret_cast<const PRINTER_INFO_2W*>(pPrinter);
  std::string key = PrinterKey(h->printer);
  // Check everything before anything is written.
  std::vector<uint8_t> devmode;
  if (info->pDevMode) {
    size_t size = DevmodeSize(info->pDevMode, offsetof(DEVMODEW, dmFields));
    if (size == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const BYTE* dm = reinterpret_cast<const BYTE*>(info->pDevMode);
    devmode.assign(dm, dm + size);
  }
  std::string driver;
  // As in AddPrinter, the lookup also fetches the driver's registered spelling, which is what gets
  // stored.
  if (info->pDriverName && !ReadString(DriverKey(NarrowFrom(info->pDriverName)), "Name", &driver)) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return FALSE;
  }
  if ((info->pPortName && PortFilePath(NarrowFrom(info->pPortName)).empty()) ||
      (info->pDatatype && !ValidDatatype(WideFrom(info->pDatatype))) ||
      (info->pPrinterName && FindPrinter(NarrowFrom(info->pPrinterName)) != h->printer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool ok = true;
  // Through `ok && ...` the first failed write stops the ones after it, so StoreWriteError below
  // speaks of that failure.
  if (info->pDevMode) ok = ok && WriteBinary(key, "Default DevMode", devmode);
  if (info->pDriverName) ok = ok && WriteString(key, "Printer Driver", driver);
  if (info->pPortName) ok = ok && WriteString(key, "Port", NarrowFrom(info->pPortName));
  if (info->pDatatype) ok = ok && WriteString(key, "Datatype", NarrowFrom(info->pDatatype));
  if (info->pShareName) ok = ok && WriteString(key, "Share Name", NarrowFrom(info->pShareName));
  if (info->pComment) ok = ok && WriteString(key, "Comment", NarrowFrom(info->pComment));
  if (info->pLocation) ok = ok && WriteString(key, "Location", NarrowFrom(info->pLocation));
  // Attributes has no "not given" value and is always written, so a caller who wants to change
  // something else should pass on what GetPrinter returned.
  ok = ok && WriteDword(key, "Attributes", info->Attributes);
  // A priority outside 1 to 99 is ignored and not refused; a structure with 0 here leaves the
  // stored one as it is.
  if (info->Priority >= MIN_PRIORITY && info->Priority <= MAX_PRIORITY)
    ok = ok && WriteDword(key, "Priority", info->Priority);
  if (!ok) {
    SetLastError(StoreWriteError());
    return FALSE;
  }
  return TRUE;
}

// ---------------------------------------------------------------- printer data

namespace {

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Returns its error as the result, as the printer data calls do. Strings are stored wide, so the
// ANSI form converts them before it measures: two plain letters are 4 bytes in the store and 2 for
// the ANSI caller.
DWORD GetData(HANDLE hPrinter, const std::string& name, LPDWORD pType, LPBYTE pData, DWORD nSize,
              LPDWORD pcbNeeded, bool ansi) {
  auto h = PrinterOf(hPrinter);
  if (!h) return ERROR_INVALID_HANDLE;
  // A null buffer is allowed with a size of 0, which is how a caller asks for the needed size.
  if (!pcbNeeded || (!pData && nSize)) return ERROR_INVALID_PARAMETER;
  *pcbNeeded = 0;
  StoredValue v;
  if (name.empty() || !TheStore().Read(PrinterDataKey(h->printer), name, &v)) return ERROR_FILE_NOT_FOUND;
  if (ansi && IsStringType(v.type)) {
    std::u16string w(v.data.size() / 2, u'\0');
    std::memcpy(w.data(), v.data.data(), w.size() * 2);
    std::string a = WideToAnsi(w);
    v.data.assign(a.begin(), a.end());
  }
  if (pType) *pType = v.type;
  *pcbNeeded = static_cast<DWORD>(v.data.size());
  // The type and the full size have been handed out by now, so the caller can come back with a
  // larger buffer.
  if (v.data.size() > nSize) return ERROR_MORE_DATA;
  if (!v.data.empty()) std::memcpy(pData, v.data.data(), v.data.size());
  return ERROR_SUCCESS;
}

DWORD SetData(HANDLE hPrinter, const std::string& name, DWORD Type, const BYTE* pData, DWORD cbData, bool ansi) {
  auto h = PrinterOf(hPrinter);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!(h->access & PRINTER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
  if (name.empty() || (!pData && cbData)) return ERROR_INVALID_PARAMETER;
  StoredValue v;
  v.type = Type;
  if (cbData) v.data.assign(pData, pData + cbData);
  // ANSI strings are widened before they are stored, so a value set through one form reads
  // correctly through the other. Values of other types keep their bytes.
  if (ansi && IsStringType(Type)) {
    std::u16string w = AnsiToWide(std::string(v.data.begin(), v.data.end()));
    v.data.resize(w.size() * 2);
    std::memcpy(v.data.data(), w.data(), v.data.size());
  }
  if (!TheStore().Write(PrinterDataKey(h->printer), name, v)) return StoreWriteError();
  return ERROR_SUCCESS;
}

}  // namespace

KVAPI DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                                   LPDWORD pcbNeeded) {
  return GetData(hPrinter, NarrowFrom(pValueName), pType, pData, nSize, pcbNeeded, false);
}

KVAPI DWORD WINAPI GetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                                   LPDWORD pcbNeeded) {
  return GetData(hPrinter, FromAnsi(pValueName), pType, pData, nSize, pcbNeeded, true);
}

KVAPI DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
  return SetData(hPrinter, NarrowFrom(pValueName), Type, pData, cbData, false);
}

KVAPI DWORD WINAPI SetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
  return SetData(hPrinter, FromAnsi(pValueName), Type, pData, cbData, true);
}

// ---------------------------------------------------------------- drivers

namespace {

// An empty environment means the spooler's own.
bool KnownEnvironment(const std::string& env) { return env.empty() || EqualNoCase(env, kEnvironment); }

}  // namespace

KVAPI BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                    DWORD cbBuf, LPDWORD pcbNeeded) {
  auto h = PrinterOf(hPrinter);
  if (!h) return FALSE;
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!KnownEnvironment(NarrowFrom(pEnvironment))) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  if (Level != 2 && Level != 3) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  DriverInfo d;
  if (!ReadDriverOf(h->printer, &d)) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return FALSE;
  }
  // Dependent files: full paths, each ended by a NUL, the list by another.
  std::u16string deps;
  // Walks the newline-ended list and skips empty entries: in "a.dll\nb.dll\n" the newlines at 5
  // and 11 give two files, and `pos` reaches 12, the end. The last entry may lack its newline.
  for (size_t pos = 0; pos < d.deps.size();) {
    size_t nl = d.deps.find('\n', pos);
    if (nl == std::string::npos) nl = d.deps.size();
    if (nl > pos) deps += Widen(InFolder(d.deps.substr(pos, nl - pos))) + u'\0';
    pos = nl + 1;
  }
  auto fill = [&](Packer& p) {
    DRIVER_INFO_3W tmp{};
    tmp.cVersion = kDriverVersion;
    tmp.pName = p.Wide(d.name);
    tmp.pEnvironment = p.Wide(std::string(kEnvironment));
    tmp.pDriverPath = p.Wide(InFolder(d.driverFile));
    tmp.pDataFile = p.Wide(InFolder(d.dataFile));
    tmp.pConfigFile = p.Wide(InFolder(d.configFile));
    if (Level == 3) {
      tmp.pHelpFile = p.Wide(InFolder(d.helpFile), true);
      // The list has NULs inside it, so it is passed as a string with its length and not as a
      // character pointer.
      tmp.pDependentFiles = deps.empty() ? nullptr : p.Wide(deps);
      tmp.pMonitorName = p.Wide(d.monitor, true);
      tmp.pDefaultDataType = p.Wide(d.datatype, true);
    }
    // DRIVER_INFO_2W is the beginning of DRIVER_INFO_3W, so level 2 copies just that much. The
    // size must match `fixed` below, or the copy would run into the strings packed behind it.
    if (p.writing()) std::memcpy(pDriverInfo, &tmp, Level == 3 ? sizeof(DRIVER_INFO_3W) : sizeof(DRIVER_INFO_2W));
  };
  size_t fixed = Level == 3 ? sizeof(DRIVER_INFO_3W) : sizeof(DRIVER_INFO_2W);
  Packer count(nullptr, fixed);
  fill(count);
  if (!Fits(count, cbBuf, pcbNeeded, pDriverInfo)) return FALSE;
  Packer write(pDriverInfo, fixed);
  fill(write);
  return TRUE;
}

namespace {

BOOL DriverDirectoryImpl(const std::string& server, const std::string& env, DWORD Level, LPBYTE out, DWORD cbBuf,
                         LPDWORD pcbNeeded, bool wide) {
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Answers for this machine only; any server name is refused.
  if (!server.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (!KnownEnvironment(env)) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  std::string dir = ToAnsi(DriverDirectory());
  std::u16string w = Widen(DriverDirectory());
  // Both sizes include the closing NUL: the path has 37 characters, which makes 76 bytes wide and
  // 38 in ANSI.
  size_t need = wide ? (w.size() + 1) * 2 : dir.size() + 1;
  *pcbNeeded = static_cast<DWORD>(need);
  if (!out || need > cbBuf) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (wide) std::memcpy(out, w.c_str(), need);
  else std::memcpy(out, dir.c_str(), need);
  return TRUE;
}

}  // namespace

KVAPI BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level,
                                             LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded) {
  return DriverDirectoryImpl(NarrowFrom(pName), NarrowFrom(pEnvironment), Level, pDriverDirectory, cbBuf, pcbNeeded,
                             true);
}

KVAPI BOOL WINAPI GetPrinterDriverDirectoryA(LPSTR pName, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory,
                                             DWORD cbBuf, LPDWORD pcbNeeded) {
  return DriverDirectoryImpl(FromAnsi(pName), FromAnsi(pEnvironment), Level, pDriverDirectory, cbBuf, pcbNeeded,
                             false);
}

// ---------------------------------------------------------------- forms

namespace {

struct FormDef {
  const char* name;
  LONG cx, cy;  // micrometres
};

// The standard forms, in the order of the paper numbers 1 to 43.
const FormDef kBuiltinForms[] = {
    {"Letter", 215900, 279400},
    {"Letter Small", 215900, 279400},
    {"Tabloid", 279400, 431800},
    {"Ledger", 431800, 279400},
    {"Legal", 215900, 355600},
    {"Statement", 139700, 215900},
    {"Executive", 184150, 266700},
    {"A3", 297000, 420000},
    {"A4", 210000, 297000},
    {"A4 Small", 210000, 297000},
    {"A5", 148000, 210000},
    {"B4 (JIS)", 257000, 364000},
    {"B5 (JIS)", 182000, 257000},
    {"Folio", 215900, 330200},
    {"Quarto", 215000, 275000},
    {"10x14", 254000, 355600},
    {"11x17", 279400, 431800},
    {"Note", 215900, 279400},
    {"Envelope #9", 98425, 225425},
    {"Envelope #10", 104775, 241300},
    {"Envelope #11", 114300, 263525},
    {"Envelope #12", 120650, 279400},
    {"Envelope #14", 127000, 292100},
    {"C size sheet", 431800, 558800},
    {"D size sheet", 558800, 863600},
    {"E size sheet", 863600, 1117600},
    {"Envelope DL", 110000, 220000},
    {"Envelope C5", 162000, 229000},
    {"Envelope C3", 324000, 458000},
    {"Envelope C4", 229000, 324000},
    {"Envelope C6", 114000, 162000},
    {"Envelope C65", 114000, 229000},
    {"Envelope B4", 250000, 353000},
    {"Envelope B5", 176000, 250000},
    {"Envelope B6", 176000, 125000},
    {"Envelope", 110000, 230000},
    {"Envelope Monarch", 98425, 190500},
    {"6 3/4 Envelope", 92075, 165100},
    {"US Std Fanfold", 377825, 279400},
    {"German Std Fanfold", 215900, 304800},
    {"German Legal Fanfold", 215900, 330200},
    {"B4 (ISO)", 250000, 353000},
    {"Japanese Postcard", 100000, 148000},
};

// `order` is 0 for the built-in forms and counts from 1 for those added by AddFormW; it keeps user
// forms in the order they were added.
struct Form {
  std::string name;
  DWORD flags;
  SIZEL size;
  RECTL area;
  DWORD order;
};

// A user form is stored as eight little-endian 32-bit words: order, flags,
// width, height, imageable left, top, right, bottom.
std::vector<Form> AllForms() {
  std::vector<Form> out;
  for (const FormDef& f : kBuiltinForms)
    out.push_back({f.name, FORM_BUILTIN, {f.cx, f.cy}, {0, 0, f.cx, f.cy}, 0});
  std::vector<Form> user;
  // A form's name is the name of its registry value, so it is not repeated in the stored bytes.
  // The order in which the store lists the values does not matter, as they are sorted below.
  for (const std::string& name : TheStore().ValueNames(FormsKey())) {
    std::vector<uint8_t> b;
    // A value that is not exactly eight words long is passed over, which keeps the reads below
    // inside the data.
    if (!ReadBinary(FormsKey(), name, &b) || b.size() != 32) continue;
    auto w = [&](int i) { return static_cast<LONG>(kv::LoadLE32(b.data() + 4 * i)); };
    user.push_back({name, static_cast<DWORD>(w(1)), {w(2), w(3)}, {w(4), w(5), w(6), w(7)}, static_cast<DWORD>(w(0))});
  }
  std::stable_sort(user.begin(), user.end(), [](const Form& a, const Form& b) { return a.order < b.order; });
  out.insert(out.end(), user.begin(), user.end());
  return out;
}

}  // namespace

// Uses LookUp and not PrinterOf, so a server handle can list the forms too. *pcReturned stays 0
// until the forms have been written.
KVAPI BOOL WINAPI EnumFormsW(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                             LPDWORD pcReturned) {
  auto h = LookUp(hPrinter);
  if (!h) return FALSE;
  if (!pcbNeeded || !pcReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcReturned = 0;
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  std::vector<Form> forms = AllForms();
  // The structures stand together as an array at the front of the buffer; the names they point to
  // follow behind the last one.
  size_t fixed = forms.size() * sizeof(FORM_INFO_1W);
  auto fill = [&](Packer& p) {
    for (size_t i = 0; i < forms.size(); ++i) {
      FORM_INFO_1W tmp{};
      tmp.Flags = forms[i].flags;
      tmp.pName = p.Wide(forms[i].name);
      tmp.Size = forms[i].size;
      tmp.ImageableArea = forms[i].area;
      if (p.writing()) std::memcpy(pForm + i * sizeof tmp, &tmp, sizeof tmp);
    }
  };
  Packer count(nullptr, fixed);
  fill(count);
  if (!Fits(count, cbBuf, pcbNeeded, pForm)) return FALSE;
  Packer write(pForm, fixed);
  fill(write);
  *pcReturned = static_cast<DWORD>(forms.size());
  return TRUE;
}

KVAPI BOOL WINAPI AddFormW(HANDLE hPrinter, DWORD Level, LPBYTE pForm) {
  auto h = LookUp(hPrinter);
  if (!h) return FALSE;
  // The forms belong to the whole spooler, so either kind of handle will do, but the right to
  // administer is a different bit for a server and for a printer.
  bool admin = h->printer.empty() ? (h->access & SERVER_ACCESS_ADMINISTER) : (h->access & PRINTER_ACCESS_ADMINISTER);
  if (!admin) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!pForm) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const FORM_INFO_1W* f = reinterpret_cast<const FORM_INFO_1W*>(pForm);
  std::string name = NarrowFrom(f->pName);
  // CCHFORMNAME counts the closing NUL, so a name has at most 31 UTF-16 units and still fits the
  // dmFormName field of a devmode.
  if (name.empty() || WideFrom(f->pName).size() >= CCHFORMNAME) {
    SetLastError(ERROR_INVALID_FORM_NAME);
    return FALSE;
  }
  const RECTL& a = f->ImageableArea;
  // The sheet must have a size, and the imageable area must lie inside it and not be empty. An
  // area that reaches exactly to the edges passes, as those of the built-in forms do.
  if (f->Size.cx <= 0 || f->Size.cy <= 0 || a.left < 0 || a.top < 0 || a.right > f->Size.cx ||
      a.bottom > f->Size.cy || a.left >= a.right || a.top >= a.bottom) {
    SetLastError(ERROR_INVALID_FORM_SIZE);
    return FALSE;
  }
  std::vector<Form> forms = AllForms();
  DWORD order = 1;
  // One pass refuses a name already taken, by a built-in form too and in any case, and finds the
  // next order number. With user forms 1 and 4 present the new one gets 5; with built-in forms
  // alone it gets 1.
  for (const Form& existing : forms) {
    if (EqualNoCase(existing.name, name)) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    order = std::max(order, existing.order + 1);
  }
  std::vector<uint8_t> b(32);
  // The word order must stay the one AllForms reads. Of the caller's flags only FORM_PRINTER is
  // kept, so an added form cannot pass itself off as built-in.
  DWORD words[8] = {order, f->Flags & FORM_PRINTER, DWORD(f->Size.cx), DWORD(f->Size.cy),
                    DWORD(a.left), DWORD(a.top), DWORD(a.right), DWORD(a.bottom)};
  for (int i = 0; i < 8; ++i) kv::StoreLE32(b.data() + 4 * i, words[i]);
  if (!WriteBinary(FormsKey(), name, b)) {
    SetLastError(StoreWriteError());
    return FALSE;
  }
  return TRUE;
}

}  // namespace kv::spl
