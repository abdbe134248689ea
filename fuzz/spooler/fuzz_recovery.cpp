// The values of a job's key come from the registry database, which is a file
// of the root: the queue runner's recovery of a job (a cut-off job taken
// back out of its port, a restart, a damaged or finished record) must cope
// with any of them, and no value may make it touch a file that is not the
// printer's own port file: a file beside the root and one inside it keep
// their bytes whatever the records say.
//
// Input: records of [u8 what][u8 size][size bytes]. `what` picks a value of
// the job's key (or of the printer's), stored as a string, a DWORD (four
// bytes) or binary; what 0xF0..0xF2 stores a "PortStart" whose device and
// inode are those of the outside file, the inside file or the port file,
// with the start offset from the bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>
#include <winspool.h>

#include "platform/files/kvpath.h"
#include "platform/spooler/kvqueue.h"
#include "platform/spooler/kvspooler_control.h"

namespace {

const char kPrinter[] = "Fuzz Recovery";
const char kKeep[] = "bytes that must stay";

std::string g_base, g_outside, g_inside, g_port;

struct Value {
  const char* name;
  DWORD type;  // REG_SZ, REG_DWORD or REG_BINARY
  bool printer;
};

const Value kValues[] = {
    {"Status", REG_DWORD, false},     {"PortFile", REG_SZ, false},     {"PortStart", REG_BINARY, false},
    {"OutputFile", REG_SZ, false},    {"Recovered", REG_DWORD, false}, {"Datatype", REG_SZ, false},
    {"Document", REG_SZ, false},      {"Priority", REG_DWORD, false},  {"JobId", REG_DWORD, false},
    {"TotalPages", REG_DWORD, false}, {"Submitted", REG_BINARY, false}, {"Error", REG_DWORD, false},
    {"StatusText", REG_SZ, false},    {"Port", REG_SZ, true},          {"TransmissionRetryTimeout", REG_DWORD, true},
};

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Keep(const std::string& path) { std::ofstream(path, std::ios::binary) << kKeep; }

void RemoveBase() {
  std::error_code ec;
  std::filesystem::remove_all(g_base, ec);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::string JobKeyPath(DWORD job) {
  char id[16];
  std::snprintf(id, sizeof id, "%08u", job);
  return std::string("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\") + kPrinter + "\\Jobs\\" + id;
}

void Set(const std::string& key, const char* name, DWORD type, const uint8_t* data, size_t size) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
  std::vector<uint8_t> bytes(data, data + size);
  if (type == REG_SZ) bytes.push_back(0);
  if (type == REG_DWORD && size != 4) type = REG_BINARY;  // the wrong size under the right name
  RegSetValueExA(h, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
  RegCloseKey(h);
}

void AimPortStart(const std::string& key, const std::string& target, const uint8_t* data, size_t size) {
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0) return;
  uint8_t start[24] = {};
  std::memcpy(start, data, size < 8 ? size : 8);
  for (int i = 0; i < 8; ++i) {
    start[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(st.st_dev) >> (8 * i));
    start[16 + i] = static_cast<uint8_t>(static_cast<uint64_t>(st.st_ino) >> (8 * i));
  }
  Set(key, "PortStart", REG_BINARY, start, sizeof start);
}

DWORD SpoolJob() {
  HANDLE h = nullptr;
  char name[sizeof kPrinter];
  std::memcpy(name, kPrinter, sizeof kPrinter);
  if (!OpenPrinterA(name, &h, nullptr)) Fail("cannot open the printer");
  DOC_INFO_1A di{const_cast<char*>("fuzz"), nullptr, const_cast<char*>("RAW")};
  DWORD job = StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&di));
  DWORD written = 0;
  char data[] = "the job's bytes";
  if (!job || !WritePrinter(h, data, sizeof data - 1, &written) || !EndDocPrinter(h)) Fail("cannot spool a job");
  ClosePrinter(h);
  return job;
}

// A fresh root with the printer: the spooler's records of finished jobs grow
// with every input, and so would the time each input takes.
void FreshRoot() {
  static int serial = 0;
  const std::string root = g_base + "/root" + std::to_string(serial++);
  std::error_code ec;
  if (serial > 1) std::filesystem::remove_all(g_base + "/root" + std::to_string(serial - 2), ec);
  kv::SetRoot(root);
  g_inside = kv::MapPath("C:\\Windows\\System32\\inside.so");
  kv::spl::DriverRecord d;
  d.name = "Fuzz Driver";
  d.driverFile = "none.so";
  d.dataFile = "none.dat";
  d.configFile = "none.so";
  kv::spl::PrinterRecord p;
  p.name = kPrinter;
  p.driver = d.name;
  p.port = "FUZZ:";
  if (!kv::spl::AddDriver(d) || !kv::spl::AddPrinter(p)) Fail("cannot install the printer");
  g_port = kv::spl::PortFilePath(p.port);
  std::filesystem::create_directories(std::filesystem::path(g_port).parent_path());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // On a memory file system when there is one: each input writes the
  // registry database several times.
  char shm[] = "/dev/shm/kvfuzz-recovery-XXXXXX", tmp[] = "/tmp/kvfuzz-recovery-XXXXXX";
  char* pattern = ::access("/dev/shm", W_OK) == 0 ? shm : tmp;
  if (!::mkdtemp(pattern)) std::abort();
  g_base = pattern;
  std::atexit(RemoveBase);
  g_outside = g_base + "/outside.bin";
  FreshRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int inputs = 0;
  if (++inputs % 100 == 0) FreshRoot();
  Keep(g_outside);
  Keep(g_inside);
  Keep(g_port);
  const std::string printerKey = std::string("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\") + kPrinter;
  Set(printerKey, "TransmissionRetryTimeout", REG_DWORD, reinterpret_cast<const uint8_t*>("\1\0\0\0"), 4);
  const DWORD job = SpoolJob();
  const std::string jobKey = JobKeyPath(job);
  for (size_t at = 0; at + 2 <= size;) {
    const uint8_t what = data[at], n = data[at + 1];
    at += 2;
    const size_t take = n < size - at ? n : size - at;
    const uint8_t* bytes = data + at;
    at += take;
    if (what >= 0xF0 && what <= 0xF5) {
      const int t = (what - 0xF0) % 3;
      const std::string& target = t == 0 ? g_outside : t == 1 ? g_inside : g_port;
      if (what <= 0xF2) AimPortStart(jobKey, target, bytes, take);
      else Set(jobKey, "PortFile", REG_SZ, reinterpret_cast<const uint8_t*>(target.data()), target.size());
      continue;
    }
    const Value& v = kValues[what % (sizeof kValues / sizeof kValues[0])];
    Set(v.printer ? printerKey : jobKey, v.name, v.type, bytes, take);
  }
  kv::spl::PrintOptions options;
  std::string error;
  kv::spl::PrintReadyJobs(kPrinter, options, &error);
  // Whatever became of the job, the files that are not the port keep their
  // bytes (a job may print to an output file in the root after them).
  if (Bytes(g_outside) != kKeep) Fail("a record changed a file outside the root");
  if (Bytes(g_inside).compare(0, sizeof kKeep - 1, kKeep) != 0) Fail("a record cut a file in the root");
  for (DWORD id : kv::spl::JobIds(kPrinter)) kv::spl::DeleteJob(kPrinter, id);
  Set(printerKey, "Port", REG_SZ, reinterpret_cast<const uint8_t*>("FUZZ:"), 5);
  return 0;
}
