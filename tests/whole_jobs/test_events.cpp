// A whole job and the printer-interface library's document events: kvprint's
// device context and document go through them in the order of the original
// system, and what they leave (the printer's status keys, the job's
// hand-shake value, the temporary folder) is there before the spooler side
// reads it.
#include <fstream>
#include <iterator>

#include <windows.h>
#include <winspool.h>

#include "platform/files/kvpath.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest_modules.h"
#include "tests/whole_jobs/wholejob.h"

namespace wholejob {
namespace {

std::string RootText(const std::string& name) {
  std::ifstream in(kv::RootPath() + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool HasValue(const std::string& key, const std::string& name) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  bool found = RegQueryValueExA(h, name.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
  RegCloseKey(h);
  return found;
}

TEST_F(WholeJob, TheJobGoesThroughTheDocumentEventsInOrder) {
  std::string error;
  ASSERT_TRUE(kv::print::EnsurePrinter(options_, &error, false)) << error;
  // The printer's library is watched by a recording one that hands every
  // call on to it; registering the driver with it upgrades the printer.
  const std::string folder = kv::spl::DriverFolder();
  kv::test::InstallModule("kvuirec.so", folder);
  std::ofstream(kv::RootPath() + "/kvuirec.cfg") << "forward=" << folder << "\\kvui.so\n";
  kv::spl::DriverRecord d;
  d.name = "KV InkJet 100";
  d.driverFile = "kvdrv.so";
  d.dataFile = "kvprn.dat";
  d.configFile = "kvuirec.so";
  d.helpFile = "kvhelp.hlp";
  ASSERT_TRUE(kv::spl::AddDriver(d));
  // The printer answers its status through the bidirectional library.
  kv::test::InstallModule("kvbidi.so", "C:\\Windows\\System32");
  std::ofstream(kv::RootPath() + "/kvbidi.cfg") << "status=@BDC ST2;IQ:4040;CW:xx20212223242526;RC:00;\n";

  Printed p;
  ASSERT_TRUE(Print(CountingPages(2), QuickSettings(), &p, false));
  const DWORD job = p.report.jobId;
  ASSERT_NE(job, 0u);
  const std::string log = RootText("kvuirec.log");
  EXPECT_EQ(log, "DrvUpgradePrinter 1 " + options_.printer + " " + folder +
                     "\n"
                     "DrvDocumentEvent 1 nodc " + options_.printer +
                     " dm 1\n"
                     "DrvDocumentEvent 2 dc\n"
                     "DrvDocumentEvent 5 dc\n"
                     "DrvDocumentEvent 13 dc job " + std::to_string(job) +
                     "\n"
                     "DrvDocumentEvent 8 dc\n"
                     "DrvDocumentEvent 12 dc\n"
                     "DrvDocumentEvent 10 dc\n");

  // Before the spooler side starts: the head-ID values of the printer's
  // key and the job's hand-shake value; no temporary folder is stored, so
  // the spooler side takes the spooler's own folder of the job.
  const std::string driverKey = "SOFTWARE\\KAVRO\\PRINTER\\KV InkJet 100";
  const std::string base = "KAVROPPEXESMNAME" + std::to_string(job);
  EXPECT_TRUE(HasValue(driverKey + "\\" + options_.printer, "KB_HEADID"));
  EXPECT_TRUE(HasValue(driverKey + "\\" + options_.printer, "KBPaperFlag"));
  EXPECT_TRUE(HasValue(driverKey, base));
  EXPECT_FALSE(HasValue(driverKey, "TempFilePath"));
  ASSERT_TRUE(PrintQueued(job, kv::spl::BufferCut::kAsWritten, 1, &p));
  EXPECT_EQ(SheetPages(p.doc), (std::vector<int>{1, 2}));
  // The spooler side took the job's hand-shake value.
  EXPECT_FALSE(HasValue(driverKey, base));

  // The next context's devmode carries the cartridge chip's answer: the
  // driver writes it into the spool stream's start-of-document record.
  ASSERT_TRUE(Print(CountingPages(1), QuickSettings(), &p, false));
  kv::spl::JobData spooled;
  ASSERT_TRUE(kv::spl::ReadJob(options_.printer, p.report.jobId, &spooled));
  std::ifstream in(spooled.spoolFile, std::ios::binary);
  const std::string stream((std::istreambuf_iterator<char>(in)), {});
  const size_t statusFlags = 4 + 1200 + 552;
  ASSERT_GT(stream.size(), statusFlags + 2);
  EXPECT_EQ(static_cast<unsigned char>(stream[statusFlags]) & 0x80, 0x80);
}

}  // namespace
}  // namespace wholejob
