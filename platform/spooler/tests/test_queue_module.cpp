/*
 * Spools small journal jobs through the printer API, has the queue runner print them through a
 * recorder module, and compares what that module wrote down with what was spooled. A test first
 * stores the module name and its settings as printer data, then spools a job, then prints it
 * in-process, since the settings must be in place when the job is printed. The job number ties the
 * steps together: it selects the job to print and names the recorder's output files. Failures are
 * judged by the print result and its error text.
 */
#include <filesystem>
#include <random>
#include <vector>

#include "platform/files/kvpath.h"
#include "platform/spooler/kvqueue.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/spooler/tests/spooler_fixture.h"

namespace {

namespace fs = std::filesystem;
using kv::test::FileBytes;
using kv::test::W;

class QueueModule : public kv::test::PrinterTest {
 protected:
  // Installs a recorder module into the driver folder and names it as the
  // printer's spooler-side driver.
  void UseModule(const char* built, const char* as) {
    fs::path folder = kv::MapPath(kv::spl::DriverFolder().c_str());
    fs::create_directories(folder);
    fs::copy_file(built, folder / as, fs::copy_options::overwrite_existing);
    // Storing printer data needs administer access, which a handle opened for printing alone does
    // not give.
    HANDLE h = Open(PRINTER_ALL_ACCESS);
    std::u16string value = W(as);
    char16_t name[] = u"SPLUserModePrinterDriver";
    // The size is in bytes and counts the terminating null: "kvsplrec.so" has 11 characters, so
    // (11 + 1) * 2 = 24.
    ASSERT_EQ(SetPrinterDataW(h, name, REG_SZ, reinterpret_cast<BYTE*>(value.data()),
                              static_cast<DWORD>((value.size() + 1) * 2)),
              DWORD(ERROR_SUCCESS));
    ClosePrinter(h);
  }

  // Stores a value that stays with the printer until it is set again, so a test that varies it
  // must write it before each job, zero included.
  void SetLimit(DWORD limit) {
    HANDLE h = Open(PRINTER_ALL_ACCESS);
    char16_t name[] = u"RecorderLimit";
    SetPrinterDataW(h, name, REG_DWORD, reinterpret_cast<BYTE*>(&limit), 4);
    ClosePrinter(h);
  }

  // A journal job: a leading record outside the pages and three pages of
  // writes of varied lengths.
  DWORD SpoolJob(const std::string& head, const std::vector<std::string>& pages) {
    HANDLE h = Open();
    DOC_INFO_1W di{const_cast<char16_t*>(u"recorded"), nullptr, const_cast<char16_t*>(u"KVJOURNAL")};
    DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&di));
    EXPECT_NE(job, 0u);
    EXPECT_TRUE(WriteAll(h, head));
    size_t cut = 1;
    for (const std::string& p : pages) {
      EXPECT_TRUE(StartPagePrinter(h));
      // The comma keeps the order: the offset moves by the size just written, and only then does
      // the size change. Sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, 4838 and so on; the + 1
      // keeps them above zero, so the loop ends. The size carries over from one page to the next,
      // and substr shortens the last piece of a page.
      for (size_t at = 0; at < p.size(); at += cut, cut = cut * 3 % 5003 + 1) EXPECT_TRUE(WriteAll(h, p.substr(at, cut)));
      EXPECT_TRUE(EndPagePrinter(h));
    }
    EXPECT_TRUE(EndDocPrinter(h));
    ClosePrinter(h);
    return job;
  }

  std::string Recorded(DWORD job, const char* ext) {
    return FileBytes(kv::MapPath(("C:\\splrec-" + std::to_string(job) + ext).c_str()));
  }
};

// The generator's output is fixed by the C++ standard, so a seed gives the same bytes on each run;
// any byte value may occur, null included.
std::string Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST_F(QueueModule, RecorderSeesTheSameStreamInEveryCut) {
  UseModule(KV_SPLREC_MODULE, "kvsplrec.so");
  const std::string head = Bytes(1204 + 580, 11);
  // The first page is longer than the queue runner's read-ahead of the
  // spool file (a megabyte) twice over.
  const std::vector<std::string> pages = {Bytes(2600000, 12), Bytes(4096, 13), Bytes(777, 14)};
  const std::string stream = head + pages[0] + pages[1] + pages[2];
  // Offsets count from the start of the stream, head included. The head is 1784 bytes, so the
  // pages start at 1784, 2601784 and 2605880, and the stream ends at 2606657. Each page starts
  // where the one before it ended.
  const std::string expectedLog = "StartDoc recorded on " + port_ + "\nStartPage " + std::to_string(head.size()) +
                                  "\nEndPage " + std::to_string(head.size() + pages[0].size()) + "\nStartPage " +
                                  std::to_string(head.size() + pages[0].size()) + "\nEndPage " +
                                  std::to_string(head.size() + pages[0].size() + pages[1].size()) +
                                  "\nStartPage " + std::to_string(head.size() + pages[0].size() + pages[1].size()) +
                                  "\nEndPage " + std::to_string(stream.size()) + "\nEndDoc\nClose\n";
  struct Mode {
    kv::spl::BufferCut cut;
    DWORD limit;
  } modes[] = {{kv::spl::BufferCut::kAsWritten, 0}, {kv::spl::BufferCut::kWhole, 0}, {kv::spl::BufferCut::k4K, 0},
               {kv::spl::BufferCut::kRandom, 0}, {kv::spl::BufferCut::kWhole, 1000}};
  std::string port;
  for (const Mode& m : modes) {
    SetLimit(m.limit);
    DWORD job = SpoolJob(head, pages);
    kv::spl::PrintOptions options;
    options.cut = m.cut;
    options.seed = 1234;
    std::string error;
    ASSERT_EQ(kv::spl::PrintJob(name_, job, options, &error), kv::spl::PrintResult::kPrinted) << error;
    // Compared inside EXPECT_TRUE so that a mismatch reports the cut and limit and does not dump
    // megabytes of binary data.
    EXPECT_TRUE(Recorded(job, ".bin") == stream) << "cut " << int(m.cut) << " limit " << m.limit;
    EXPECT_EQ(Recorded(job, ".log"), expectedLog) << "cut " << int(m.cut);
    port += "recorded " + std::to_string(stream.size()) + " bytes\n";
  }
  // The port file gathers output across jobs, so it is checked once, after the loop, against one
  // line for each of the five jobs in order.
  EXPECT_EQ(FileBytes(kv::spl::PortFilePath(port_)), port);
}

// A failure the spooler-side driver tells while the store takes no writes
// (its status cannot be stored) is the job's failure all the same: the job
// is never taken for one that printed.
TEST_F(QueueModule, AFailureWhoseStatusCannotBeStoredFailsTheJob) {
  UseModule(KV_SPLREC_MODULE, "kvsplrec.so");
  HANDLE h = Open(PRINTER_ALL_ACCESS);
  DWORD page = 2;
  char16_t name[] = u"RecorderFailsAtPage";
  ASSERT_EQ(SetPrinterDataW(h, name, REG_DWORD, reinterpret_cast<BYTE*>(&page), 4), DWORD(ERROR_SUCCESS));
  ClosePrinter(h);
  DWORD job = SpoolJob("head", {"one", "two", "three"});
  std::string error;
  const kv::spl::PrintResult result = kv::spl::PrintJob(name_, job, {}, &error);
  // Reset before the checks, because the rest of the test stores a printer value and spools
  // another job, which need a store that takes writes.
  kv::spl::SetWriteFault(0);
  EXPECT_EQ(result, kv::spl::PrintResult::kFailed);
  EXPECT_NE(error.find("page 2 could not be printed"), std::string::npos) << error;
  EXPECT_NE(Recorded(job, ".log").find("Failed, not stored\n"), std::string::npos) << Recorded(job, ".log");
  // The words were taken once: a later job of the printer is not failed by them.
  h = Open(PRINTER_ALL_ACCESS);
  page = 0;
  SetPrinterDataW(h, name, REG_DWORD, reinterpret_cast<BYTE*>(&page), 4);
  ClosePrinter(h);
  DWORD next = SpoolJob("head", {"one"});
  EXPECT_EQ(kv::spl::PrintJob(name_, next, {}, &error), kv::spl::PrintResult::kPrinted) << error;
}

TEST_F(QueueModule, EntriesAreFoundByOrdinalToo) {
  UseModule(KV_SPLREC_ORDINAL_MODULE, "kvsplord.so");
  DWORD job = SpoolJob("head", {"one page"});
  std::string error;
  // No job number is passed here: the runner finds the finished job itself and returns how many it
  // printed.
  ASSERT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 1) << error;
  EXPECT_EQ(Recorded(job, ".bin"), "headone page");
}

TEST_F(QueueModule, MissingModuleFailsTheJobClearly) {
  // UseModule is not called, so the test names no module and the error is expected to mention
  // kvspool.so.
  DWORD job = SpoolJob("head", {"page"});
  std::string error;
  EXPECT_EQ(kv::spl::PrintJob(name_, job, {}, &error), kv::spl::PrintResult::kFailed);
  EXPECT_NE(error.find("kvspool.so"), std::string::npos) << error;

  // A module name that would leave the driver folder is not followed.
  HANDLE h = Open(PRINTER_ALL_ACCESS);
  std::u16string value = u"..\\..\\evil.so";
  char16_t name[] = u"SPLUserModePrinterDriver";
  SetPrinterDataW(h, name, REG_SZ, reinterpret_cast<BYTE*>(value.data()), static_cast<DWORD>((value.size() + 1) * 2));
  ClosePrinter(h);
  // Only the path is resolved, nothing is printed; the refused name gives way to kvspool.so inside
  // the driver folder.
  EXPECT_EQ(kv::spl::SpoolerDriverModulePath(name_), kv::spl::DriverFolder() + "\\kvspool.so");
}

}  // namespace
