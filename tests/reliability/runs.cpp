/*
 * Runs the kvprint and kvqueue programs as child processes on one temporary root and reads back
 * what they left: exit status, words, spooler jobs, stray files and the decoded port. Start and
 * StartQueue give each child its own numbered error file, which Finish turns into an Outcome once
 * the child has ended. Squares draws what SquaresPerPage later counts, so their coordinates must
 * agree. The mount helpers stack mounts on the root and count them in rootMounts_, from which
 * TearDown takes them off.
 */
#include "tests/reliability/runs.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files/kvpath.h"
#include "platform/registry/kvregistry.h"

namespace runs {

namespace fs = std::filesystem;

std::string Squares(int squares) {
  std::string d = "kvdraw 1\nnopen\nbrush black\n";
  for (int i = 0; i < squares; ++i) {
    // Squares are 24 wide with gaps of 16, so two of them span 20 to 44 and 60 to 84. The gap is
    // what lets SquaresPerPage tell neighbours apart.
    const int x = 20 + 40 * i;
    d += "rect " + std::to_string(x) + " 20 " + std::to_string(x + 24) + " 44\n";
  }
  return d;
}

void KvPrintRuns::SetUp() {}

void KvPrintRuns::TearDown() {
  if (!rootMounts_) return;
  // The mounts go with what is on them; the folder under them stays for the
  // root to remove.
  kv::test::WaitForChildren(10000);
  while (rootMounts_ > 0 && ::umount2(root_.path().c_str(), MNT_DETACH) == 0) --rootMounts_;
}

// The static result makes the process leave its mount namespace once; later calls get the same
// answer, a failure included. Marking the tree private comes after that and keeps the mounts made
// here from spreading to the namespace it left.
bool KvPrintRuns::OwnMounts() {
  // The mounts are this process's own (and its children's).
  static const bool own = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return own;
}

bool KvPrintRuns::RootOnOwnDisk() {
  if (!OwnMounts() || ::mount("tmpfs", root_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1g,mode=0755") != 0)
    return false;
  ++rootMounts_;
  return true;
}

bool KvPrintRuns::SetRootDiskRoom(uint64_t room) {
  struct statvfs fs{};
  if (::statvfs(root_.path().c_str(), &fs) != 0) return false;
  // Blocks count in units of f_frsize: 1000 blocks with 600 free at 4096 bytes are 1638400 bytes
  // used, and a room of 8192 asks for size=1646592.
  const uint64_t used = static_cast<uint64_t>(fs.f_blocks - fs.f_bfree) * fs.f_frsize;
  const std::string options = "size=" + std::to_string(used + room);
  return ::mount(nullptr, root_.path().c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

bool KvPrintRuns::RootReadOnly(bool readOnly) {
  const char* root = root_.path().c_str();
  if (!readOnly) {
    if (::umount2(root, 0) != 0) return false;
    --rootMounts_;
    return true;
  }
  // A bind mount ignores the read-only flag when it is first made, so the root is bound onto
  // itself and then remounted read-only. The count goes up between the two steps, so that TearDown
  // still removes the bind if the remount fails.
  if (!OwnMounts() || ::mount(root, root, nullptr, MS_BIND, nullptr) != 0) return false;
  ++rootMounts_;
  return ::mount(nullptr, root, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

void KvPrintRuns::ExpectNothingLeftAndSheets(const std::vector<int>& squares) {
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(LeftoverFiles(), std::vector<std::string>{});
  kvdecode::Document doc;
  std::string error;
  ASSERT_TRUE(DecodePort(&doc, &error)) << error;
  EXPECT_EQ(SquaresPerPage(doc), squares);
}

std::string KvPrintRuns::SpoolFile(DWORD id, const char* type) const {
  char name[24];
  // Job 7 with type SPL gives \00007.SPL; ids above five digits are written in full and still fit
  // the buffer.
  std::snprintf(name, sizeof name, "\\%05u.%s", static_cast<unsigned>(id), type);
  return kv::MapPath((kv::spl::SpoolFolder() + name).c_str());
}

std::unique_ptr<kv::test::Process> KvPrintRuns::StartQueue(const std::vector<std::string>& args,
                                                           std::string* errorFile) {
  *errorFile = root_.path() + "/kvqueue-" + std::to_string(++serial_) + ".err";
  std::vector<std::string> all = {KVQUEUE, "--root", root_.path()};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(printer_);
  return std::make_unique<kv::test::Process>(all, *errorFile);
}

Outcome KvPrintRuns::Queue(const std::vector<std::string>& args, int timeoutMs) {
  std::string err;
  auto p = StartQueue(args, &err);
  // Standard output is read before the wait and put ahead of the error text. The timeout is given
  // to each of the two steps, not to their sum.
  const std::string out = p->ReadAll(timeoutMs);
  Outcome r = Finish(*p, err, timeoutMs);
  r.said = out + r.said;
  return r;
}

std::unique_ptr<kv::test::Process> KvPrintRuns::Start(const std::vector<std::string>& args, std::string* errorFile) {
  *errorFile = root_.path() + "/kvprint-" + std::to_string(++serial_) + ".err";
  std::vector<std::string> all = {KVPRINT, "--root", root_.path(), "--paper", "a5", "--quality", "0"};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<kv::test::Process>(all, *errorFile);
}

Outcome KvPrintRuns::Finish(kv::test::Process& p, const std::string& errorFile, int timeoutMs) {
  Outcome r;
  r.status = p.Wait(timeoutMs);
  std::ifstream in(errorFile);
  r.said.assign(std::istreambuf_iterator<char>(in), {});
  // The number starts 8 characters on, the length of the searched text, and ends at the first
  // non-digit. Without a match the job stays 0, which callers can test for.
  size_t at = r.said.find(" as job ");
  if (at != std::string::npos) r.job = static_cast<DWORD>(std::strtoul(r.said.c_str() + at + 8, nullptr, 10));
  return r;
}

Outcome KvPrintRuns::Print(const std::vector<std::string>& args) {
  std::string err;
  auto p = Start(args, &err);
  return Finish(*p, err);
}

std::string KvPrintRuns::DrawingFile(int squares) {
  std::string path = root_.path() + "/squares-" + std::to_string(squares) + ".kvd";
  std::ofstream(path) << Squares(squares);
  return path;
}

void KvPrintRuns::ShortPortTimeout() {
  HKEY key = nullptr;
  std::string path = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + printer_;
  // The key is opened, not created, so the printer must already be installed in this root.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  DWORD seconds = 1;
  RegSetValueExA(key, "TransmissionRetryTimeout", 0, REG_DWORD, reinterpret_cast<BYTE*>(&seconds), sizeof seconds);
  RegCloseKey(key);
}

bool KvPrintRuns::WaitUntilSaid(const std::string& errorFile, const std::string& text, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    // The whole file is read anew each time, so text that arrives in several writes is still
    // found.
    std::ifstream in(errorFile);
    std::string said(std::istreambuf_iterator<char>(in), {});
    if (said.find(text) != std::string::npos) return true;
    ::usleep(20000);
  }
  return false;
}

bool KvPrintRuns::RunInNamespace(const std::string& script, const std::vector<std::string>& args, Outcome* out) {
  // Tries a real private namespace and tmpfs mount once per process; when refused, the function
  // returns before touching the outcome.
  static const bool allowed = [] {
    kv::test::Process probe({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                             "mount -t tmpfs tmpfs /mnt && echo yes"});
    return probe.ReadLine(20000) == "yes" && probe.Wait() == 0;
  }();
  if (!allowed) return false;
  std::string err = root_.path() + "/kvprint-" + std::to_string(++serial_) + ".err";
  // The word sh after the script becomes its $0, so that "$@" expands to exactly the kvprint
  // command and its arguments.
  std::vector<std::string> all = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                  script, "sh", KVPRINT, "--root", root_.path(), "--paper", "a5", "--quality", "0"};
  all.insert(all.end(), args.begin(), args.end());
  kv::test::Process p(all, err);
  out->said.clear();
  std::string line;
  while (!(line = p.ReadLine()).empty()) out->said += "stdout: " + line + "\n";
  Outcome r = Finish(p, err);
  r.said = out->said + r.said;
  *out = r;
  return true;
}

std::string KvPrintRuns::PortPath() const { return root_.path() + "/c/Ports/KVPORT1.prn"; }

std::vector<uint8_t> KvPrintRuns::PortBytes() const {
  std::ifstream in(PortPath(), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool KvPrintRuns::DecodePort(kvdecode::Document* doc, std::string* error) const {
  std::vector<uint8_t> bytes = PortBytes();
  *doc = kvdecode::Document{};
  // A missing or empty port file counts as a document without pages, so a test can expect no
  // sheets at all.
  if (bytes.empty()) return true;
  return kvdecode::Decode(bytes.data(), bytes.size(), *doc, *error);
}

std::vector<kv::spl::JobData> KvPrintRuns::Jobs() const {
  std::vector<kv::spl::JobData> out;
  for (DWORD id : kv::spl::JobIds(printer_)) {
    kv::spl::JobData d;
    // A listed job that cannot be read is left out, so an empty result does not prove that JobIds
    // is empty too.
    if (kv::spl::ReadJob(printer_, id, &d)) out.push_back(d);
  }
  return out;
}

std::vector<std::string> KvPrintRuns::LeftoverFiles() const {
  std::vector<std::string> out;
  std::error_code ec;
  auto list = [&](const std::string& winFolder, bool (*keep)(const std::string&)) {
    // With the error code passed, a folder that cannot be opened yields no entries instead of
    // throwing.
    for (const auto& e : fs::directory_iterator(kv::MapPath(winFolder.c_str()), ec)) {
      std::string n = e.path().filename().string();
      if (keep(n)) out.push_back(winFolder + "\\" + n);
    }
  };
  // The length test comes first because substr would throw on a name shorter than the suffix.
  list(kv::spl::SpoolFolder(), [](const std::string& n) { return n.size() < 4 || n.substr(n.size() - 4) != ".LCK"; });
  list("C:\\Windows\\Temp", [](const std::string&) { return true; });
  list(kv::spl::DriverFolder(), [](const std::string& n) { return !n.empty() && n[0] == '.'; });
  return out;
}

std::vector<int> SquaresPerPage(const kvdecode::Document& doc) {
  std::vector<int> out;
  for (const auto& page : doc.pages) {
    // Columns of dark pixels along the middle of the squares' row.
    const auto& v = page.View();
    int count = 0;
    bool inside = false;
    // At 360 dots per inch this is row 160, inside squares that reach from row 100 to row 220. A
    // page too short for the row counts as 0, keeping one entry per page.
    const int y = 32 * doc.yres / 72;  // the middle of the squares, 32 pt from the top
    if (y >= v.height) {
      out.push_back(0);
      continue;
    }
    for (int x = 0; x < v.width; ++x) {
      const uint8_t* px = v.Row(y) + static_cast<size_t>(x) * 3;
      // Dark means the three channels average below 96: 90, 90, 90 adds up to 270 and passes, 96,
      // 96, 96 reaches 288 and does not. Counting only the step from light to dark makes each
      // square count once, whatever its width.
      const bool dark = px[0] + px[1] + px[2] < 3 * 96;
      if (dark && !inside) ++count;
      inside = dark;
    }
    out.push_back(count);
  }
  return out;
}

}  // namespace runs
