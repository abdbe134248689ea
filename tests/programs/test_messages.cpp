// What the programs of host/ say when something is wrong: a mistake on the
// command line in a line or two, and every failure in words that say what is
// wrong and what to do, never a bare error number.
#include <filesystem>
#include <fstream>
#include <cstring>
#include <regex>

#include "tests/programs/programs.h"

namespace programs {
namespace {

constexpr char kPrinter[] = "KV InkJet";
constexpr char kPrintKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print";

// No "error N" without words before it: a number alone is no message.
void ExpectNoBareNumber(const std::string& said) {
  static const std::regex bare(R"((^\S+: |: )error \d+)");
  for (const std::string& line : Lines(said)) EXPECT_FALSE(std::regex_search(line, bare)) << line;
}

struct Said {
  std::vector<std::string> args;
  int status;
  std::vector<std::string> words;  // each on standard output or error
};

class Messages : public Programs {
 protected:
  void Expect(const Said& c) {
    std::string line;
    for (const std::string& a : c.args) line += " '" + a + "'";
    SCOPED_TRACE(line);
    Ran r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.said;
    // A command line refused does nothing: an empty root made no folders.
    if (c.status == 2) {
      EXPECT_EQ(r.out, "");
    }
    const std::string all = r.out + r.said;
    for (const std::string& w : c.words) EXPECT_NE(all.find(w), std::string::npos) << "should say " << w << ":\n" << all;
    ExpectNoBareNumber(r.said);
  }
  // Installs the printer and prints one sheet: the root is whole.
  void PrintOnce() {
    Ran r = Run(KvPrint({}));
    ASSERT_EQ(r.status, 0) << r.said;
  }
  void SetPrintValue(const std::string& subKey, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    const std::string path = kPrintKey + subKey;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS) << path;
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  std::string DriverFolder() const { return root_.path() + "/c/Windows/System32/spool/drivers/x64/3"; }
};

// One wrong thing on the command line: what it was, the usage's first line
// and where the rest is; never the whole usage.
TEST_F(Messages, AMistakeIsToldInALineWithWhereTheHelpIs) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"kvprint", KvPrint({"--colour"})},
      {"kvprops", {KVPROPS, "--root", root_.path(), "--colour"}},
      {"kvqueue", {KVQUEUE, "--colour", "x"}},
      {"kvdecode", {KVDECODE, "--colour", "a", "b"}},
      {"kvdlgshot", {KVDLGSHOT, "--colour"}},
      {"kvinstall", {KVINSTALL, "--root", root_.path(), "--colour"}},
  };
  for (const auto& [name, args] : cases) {
    Ran r = Run(args);
    EXPECT_EQ(r.status, 2) << name << ": " << r.said;
    EXPECT_EQ(r.out, "") << name;
    const std::vector<std::string> lines = Lines(r.said);
    ASSERT_EQ(lines.size(), 3u) << name << ":\n" << r.said;
    EXPECT_EQ(lines[0], std::string(name) + ": unknown option --colour");
    EXPECT_EQ(lines[1].rfind(std::string("usage: ") + name, 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], std::string("see ") + name + " --help for every option");
  }
}

// Bad values: the range or the choices, and the same exit status (2)
// whether the program or the printer finds them bad.
TEST_F(Messages, BadValuesSayWhatTheyTake) {
  const std::string doc = File("doc.txt", "a line of text\n");
  const Said cases[] = {
      {KvPrint({"--copies", "0"}), 2, {"\"0\"", "1 to 9999"}},
      {KvPrint({"--nup", "3"}), 2, {"\"3\"", "1, 2 or 4"}},
      {KvPrint({"--pages", "100"}), 2, {"1 to 99"}},
      {KvPrint({"--pages", "3", doc}), 2, {"--pages", "--sample"}},
      {KvPrint({"--pages", "3", "--text", doc}), 2, {"--pages", "--sample"}},
      {KvPrint({"--paper", "a3"}), 2, {"no paper \"a3\"", "a4"}},
      {KvPrint({"--quality", "nosuch"}), 2, {"no quality preset \"nosuch\"", "Photo"}},
      {KvPrint({"--media", "7"}), 2, {"no media 7"}},
      {{KVINSTALL, "--root", ""}, 2, {"--root", "a folder"}},
      {{KVPROPS, "--root", ""}, 2, {"--root", "a folder"}},
      {{KVINSTALL, "--root", root_.path(), "--port", ""}, 2, {"--port", "a port"}},
      {{KVINSTALL, "--root", root_.path(), "--port", "a/b"}, 2, {"\"a/b\" is not a port", "a port is a device name such as LPT1:"}},
      {{KVINSTALL, "--root", root_.path(), "--printer", "a\\b"}, 2, {"\"a\\b\" is not a printer name", "backslash"}},
      {KvPrint({"--printer", "a\\b"}), 2, {"\"a\\b\" is not a printer name", "backslash"}},
      {{KVPROPS, "--root", root_.path(), "--printer", "a,b"}, 1, {"\"a,b\" is not a printer name", "comma"}},
      {{KVDLGSHOT, "--module", "C:\\nosuch.so", "--id", "1", "--out", root_.path() + "/d.png"}, 1,
       {"cannot load C:\\nosuch.so: a module is missing", "--module takes the Windows path"}},
  };
  for (const Said& c : cases) Expect(c);
  EXPECT_TRUE(PortBytes().empty()) << "nothing printed";
  // The sample with --pages and documents together prints both.
  Ran both = Run(KvPrint({"--pages", "2", "--sample", doc}));
  EXPECT_EQ(both.status, 0) << both.said;
}

// A file taken as text for its name that is not text is refused before
// anything is spooled, unless --text says to print it anyway.
TEST_F(Messages, AFileThatIsNotTextIsRefusedUnlessGivenAsText) {
  std::string nul = "PK\x03\x04";
  nul += std::string("\0\0\x14\0", 4) + "binary";
  std::string controls;
  for (int i = 0; i < 300; ++i) controls += static_cast<char>(1 + i % 8);
  controls += "some words";
  const struct {
    const char* name;
    std::string bytes;
    const char* why;  // empty: text
  } cases[] = {
      {"archive.dat", nul, "NUL bytes"},
      {"controls.log", controls, "control bytes"},
      {"notes.txt", "tabs\tand \xC3\xA9 accents\r\n\x1B[1mbold\x1B[0m\fnext page\n", ""},
      {"latin.txt", "caf\xE9 \xA0\xFF\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(PortPath());
    const std::string path = File(c.name, c.bytes);
    Ran r = Run(KvPrint({path}));
    if (*c.why) {
      EXPECT_EQ(r.status, 1) << r.said;
      EXPECT_NE(r.said.find(path + ": not a text file"), std::string::npos) << r.said;
      EXPECT_NE(r.said.find(c.why), std::string::npos) << r.said;
      EXPECT_NE(r.said.find("--text " + path), std::string::npos) << r.said;
      EXPECT_TRUE(PortBytes().empty());
      Ran forced = Run(KvPrint({"--text", path}));
      EXPECT_EQ(forced.status, 0) << forced.said;
    } else {
      EXPECT_EQ(r.status, 0) << r.said;
    }
    EXPECT_FALSE(PortBytes().empty());
  }
}

// kvdecode's damage names the file, the sheet it is in and what was written.
TEST_F(Messages, DamagedPrinterBytesNameTheFileAndTheSheet) {
  const std::string garbage = File("garbage.prn", "not printer bytes at all\n");
  Expect({{KVDECODE, garbage, root_.path() + "/g"}, 1, {garbage + ": not a printer byte stream"}});
  Ran printed = Run(KvPrint({"--pages", "2"}));
  ASSERT_EQ(printed.status, 0) << printed.said;
  std::vector<uint8_t> bytes = PortBytes();
  ASSERT_GT(bytes.size(), 1000u);
  // Cut in the middle of the second sheet's bands.
  const std::string cut = root_.path() + "/cut.prn";
  std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size() * 3 / 4));
  Ran r = Run({KVDECODE, cut, root_.path() + "/s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.said.find("kvdecode: " + cut + ": sheet 2, byte "), std::string::npos) << r.said;
  EXPECT_NE(r.said.find("the sheet before the damage is written"), std::string::npos) << r.said;
  EXPECT_TRUE(std::filesystem::exists(root_.path() + "/s-1.png"));
}

// A job that failed stays in the spooler; a later kvqueue names it and says
// how to print or remove it. A registry that cannot be read is not "no
// printer".
TEST_F(Messages, KvQueueTellsOfKeptJobsAndWhyAPrinterCannotBeOpened) {
  PrintOnce();
  std::filesystem::remove(PortPath());
  std::filesystem::create_directory(PortPath());  // the port cannot take bytes
  Ran failed = Run(KvPrint({}));
  ASSERT_EQ(failed.status, 3) << failed.said;
  const long long job = NumberAfter(failed.said, "kvprint: job ");
  ASSERT_GT(job, 0) << failed.said;
  const std::string id = std::to_string(job);
  Expect({{KVQUEUE, "--root", root_.path(), kPrinter}, 0,
          {"job " + id + " did not print earlier: ", "is a folder", "--job " + id, "--cancel " + id}});
  Expect({{KVQUEUE, "--root", root_.path(), "--cancel", id, "nosuch"}, 1,
          {"no printer \"nosuch\" in this root", "\"KV InkJet\""}});
  Expect({{KVQUEUE, "--root", root_.path(), "--cancel", "99", kPrinter}, 1, {"has no job 99"}});
  // A damaged registry database.
  for (const char* tail : {"-wal", "-shm"}) std::filesystem::remove(root_.path() + "/registry.db" + tail);
  std::ofstream(root_.path() + "/registry.db", std::ios::binary) << std::string(4096, 'x');
  Ran r = Run({KVQUEUE, "--root", root_.path(), "--cancel", id, kPrinter});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.said.find("is damaged"), std::string::npos) << r.said;
  EXPECT_EQ(r.said.find("no printer"), std::string::npos) << r.said;
}

// A model data file that is damaged is named, with the way to repair it,
// and that way works.
TEST_F(Messages, ADamagedModelFileIsNamedWithItsRepair) {
  PrintOnce();
  const std::string script = File("nothing.txt", "");
  for (const char* name : {"kvmodel.dat", "kvmodel.cfg"}) {
    SCOPED_TRACE(name);
    const std::string path = DriverFolder() + "/" + name;
    ASSERT_TRUE(std::filesystem::exists(path));
    std::filesystem::resize_file(path, 40);
    Expect({KvPrint({}), 1, {std::string("\\") + name + " is damaged", "kvinstall --printer \"KV InkJet\""}});
    Expect({{KVPROPS, "--root", root_.path(), script}, 0,
            {std::string("\\") + name + " is damaged", "kvinstall --printer \"KV InkJet\""}});
    Expect({{KVINSTALL, "--root", root_.path(), "--printer", kPrinter}, 0, {"updated \"KV InkJet\""}});
    Expect({KvPrint({}), 0, {"printed"}});
  }
}

// Values of the registry that stop printing are told in words that say what
// to do, and doing it mends them; a job id at the end of its range starts
// again at 1.
TEST_F(Messages, RegistryValuesThatStopPrintingAreToldWithTheirRepair) {
  PrintOnce();
  const DWORD last = 0xFFFFFFFF;
  SetPrintValue("", "NextJobId", REG_DWORD, &last, sizeof last);
  Ran r = Run(KvPrint({}));
  EXPECT_EQ(r.status, 0) << r.said;
  EXPECT_EQ(NumberAfter(r.said, "as job "), 1) << r.said;
  ExpectNoBareNumber(r.said);

  const std::string printer = "\\Printers\\KV InkJet";
  const std::string driver = "\\Environments\\Linux x86-64\\Drivers\\Version-3\\KV InkJet 100";
  const struct {
    const char* what;
    std::string key;
    const char* name;
    const char* value;  // null: the value is removed
    const char* says;
  } cases[] = {
      {"an unknown datatype", printer, "Datatype", "XYZ", "datatype is one the spooler does not know"},
      {"an empty port", printer, "Port", "", "the printer has no port"},
      {"no driver file", driver, "Driver", nullptr, "kvinstall --printer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.value) {
      SetPrintValue(c.key, c.name, REG_SZ, c.value, static_cast<DWORD>(std::strlen(c.value) + 1));
    } else {
      HKEY key = nullptr;
      ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kPrintKey + c.key).c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
      EXPECT_EQ(RegDeleteValueA(key, c.name), ERROR_SUCCESS);
      RegCloseKey(key);
    }
    Ran broken = Run(KvPrint({}));
    EXPECT_NE(broken.status, 0) << broken.said;
    EXPECT_NE(broken.said.find(c.says), std::string::npos) << broken.said;
    ExpectNoBareNumber(broken.said);
    Expect({{KVINSTALL, "--root", root_.path(), "--printer", kPrinter}, 0, {"updated \"KV InkJet\""}});
    Expect({KvPrint({}), 0, {"printed"}});
  }
}

}  // namespace
}  // namespace programs
