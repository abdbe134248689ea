// Whole jobs through the queue runner: the spooler side stores the pages, orders
// the sheets and replays them into a recording job control.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <winspool.h>

#include "common/ppsm/ppsm.h"
#include "platform/files/kvpath.h"
#include "platform/spooler/kvqueue.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest_modules.h"
#include "platform/testing/kvtest_printer.h"
#include "spool/splentry.h"

namespace fs = std::filesystem;

namespace {

std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string ReadAll(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr char kTemp[] = "C:\\SPLTEMP";
constexpr char kDriver[] = "KV InkJet 100";

struct Doc {
  int copies = 1;
  bool collate = false;
  uint16_t layoutFlags = 0;  // bit 2 duplex, 3 layout, 11 reverse, 14 driver copies
  uint16_t layoutKind = 0;
  uint16_t bookletOption = 0;
};

std::string DocRecord(const Doc& d, uint8_t kind = 17) {
  const uint16_t privateSize = 578;
  std::string r(4 + 1200 + 580, '\0');
  r[0] = static_cast<char>(kind);
  r[2] = static_cast<char>(privateSize & 0xFF);
  r[3] = static_cast<char>(privateSize >> 8);
  char* h = r.data() + 4;
  auto put16 = [&](int o, uint16_t v) {
    h[o] = static_cast<char>(v);
    h[o + 1] = static_cast<char>(v >> 8);
  };
  put16(40, static_cast<uint16_t>(d.copies));
  put16(46, d.collate ? 1 : 0);
  put16(652, 360);
  put16(654, 360);
  put16(658, d.layoutFlags);
  put16(682, d.layoutKind);
  put16(686, d.bookletOption);
  // A stream that names a data file of its own choosing.
  std::strcpy(h + 56, "C:\\EVIL\\evil.dat");
  return r;
}

std::string Page(int n) {
  std::string p = "PAGE" + std::to_string(n) + ";";
  p.resize(64 + n * 700, 'x');  // varied lengths, several 4K buffers for some
  return p;
}

class SpoolJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::spl::DriverRecord d;
    d.name = kDriver;
    d.driverFile = "kvdrv.so";
    d.dataFile = "kvprn.dat";
    d.configFile = "kvui.so";
    installed_ = std::make_unique<kv::test::TestPrinter>(d, "KVSPL", "KVPORT");
    ASSERT_TRUE(installed_->ok());
    printer_ = installed_->name();
    port_ = installed_->port();
    folder_ = kv::spl::DriverFolder();
    fs::create_directories(kv::MapPath(folder_.c_str()));
    fs::copy_file(KV_SOURCE_DIR "/models/printer/kvprn.dat", kv::MapPath((folder_ + "\\kvprn.dat").c_str()),
                  fs::copy_options::overwrite_existing);
    for (const char* m : {"kvspool.so", "kvoutu.so", "kvmsg.exe"}) kv::test::InstallModule(m, folder_);
    kv::test::InstallModule("kvjcrec.so", folder_);
    MoveFileExA((folder_ + "\\kvjcrec.so").c_str(), (folder_ + "\\kvjob.so").c_str(), MOVEFILE_REPLACE_EXISTING);
    CreateDirectoryA(kTemp, nullptr);
    for (const auto& e : fs::directory_iterator(kv::MapPath(kTemp))) fs::remove(e.path());
    SetValue("TempFilePath", kTemp);
    SetClue(0);
    SetDword("PMFlag", 0);
    std::remove((kv::RootPath() + "/jcrec.cfg").c_str());
    std::remove((kv::RootPath() + "/kvprog.cfg").c_str());
    std::remove((kv::RootPath() + "/kvprog.log").c_str());
    std::remove((kv::RootPath() + "/calls.log").c_str());
    DeleteFileA((folder_ + "\\kvprog.so").c_str());
  }
  void TearDown() override { installed_.reset(); }

  void SetValue(const char* name, const char* text) {
    HKEY key = nullptr;
    std::string path = std::string("SOFTWARE\\KAVRO\\PRINTER\\") + kDriver;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
    RegCloseKey(key);
  }
  void SetDword(const char* name, DWORD value) {
    HKEY key = nullptr;
    std::string path = std::string("SOFTWARE\\KAVRO\\PRINTER\\") + kDriver;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
  }

  static void SetClue(DWORD mode) {
    HKEY clue = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KAVRO\\PRINTER\\KVCLUE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &clue, nullptr);
    RegSetValueExA(clue, "KVCLUE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode), 4);
    RegCloseKey(clue);
  }

  void UseMeter(const std::string& script) {
    kv::test::InstallModule("kvprog.so", folder_);
    std::ofstream(kv::RootPath() + "/kvprog.cfg") << script;
  }

  DWORD Spool(const std::string& head, int pages) {
    HANDLE h = nullptr;
    std::u16string name = W(printer_);
    EXPECT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
    DOC_INFO_1W di{const_cast<char16_t*>(u"a test document"), nullptr, const_cast<char16_t*>(u"KVJOURNAL")};
    DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&di));
    EXPECT_NE(job, 0u);
    DWORD w = 0;
    EXPECT_TRUE(WritePrinter(h, const_cast<char*>(head.data()), static_cast<DWORD>(head.size()), &w));
    for (int n = 1; n <= pages; ++n) {
      std::string p = Page(n);
      EXPECT_TRUE(StartPagePrinter(h));
      // Written in two pieces, as a journal module flushes its buffer.
      EXPECT_TRUE(WritePrinter(h, p.data(), 10, &w));
      EXPECT_TRUE(WritePrinter(h, p.data() + 10, static_cast<DWORD>(p.size() - 10), &w));
      EXPECT_TRUE(EndPagePrinter(h));
    }
    EXPECT_TRUE(EndDocPrinter(h));
    ClosePrinter(h);
    return job;
  }

  // A job of raw writes: each string is one WritePrinter call; "<page>" and
  // "</page>" start and end pages.
  DWORD SpoolWrites(const std::vector<std::string>& writes) {
    HANDLE h = nullptr;
    std::u16string name = W(printer_);
    EXPECT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
    DOC_INFO_1W di{const_cast<char16_t*>(u"writes"), nullptr, const_cast<char16_t*>(u"KVJOURNAL")};
    DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&di));
    for (const std::string& w : writes) {
      DWORD n = 0;
      if (w == "<page>")
        EXPECT_TRUE(StartPagePrinter(h));
      else if (w == "</page>")
        EXPECT_TRUE(EndPagePrinter(h));
      else
        EXPECT_TRUE(WritePrinter(h, const_cast<char*>(w.data()), static_cast<DWORD>(w.size()), &n));
    }
    EXPECT_TRUE(EndDocPrinter(h));
    ClosePrinter(h);
    return job;
  }

  kv::spl::PrintResult Print(DWORD job, kv::spl::BufferCut cut, std::string* error) {
    kv::spl::PrintOptions options;
    options.cut = cut;
    options.seed = 77;
    return kv::spl::PrintJob(printer_, job, options, error);
  }

  // The job control's log, with the data file checked and left out.
  std::string Calls() {
    std::string path = kv::RootPath() + "/jcrec.log";
    std::istringstream in(ReadAll(path));
    std::remove(path.c_str());
    std::string line, out;
    std::string installed = folder_ + "\\kvprn.dat";
    while (std::getline(in, line)) {
      if (line.rfind("StartDoc ", 0) == 0) {
        size_t blank = line.find(' ', 9);
        EXPECT_EQ(lstrcmpiA(line.substr(blank + 1).c_str(), installed.c_str()), 0) << line;
        line = line.substr(0, blank);
      }
      out += line + "\n";
    }
    return out;
  }

  std::vector<std::string> TempFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(kv::MapPath(kTemp))) names.push_back(e.path().filename().string());
    return names;
  }

  std::string Port() { return ReadAll(kv::spl::PortFilePath(port_)); }

  std::unique_ptr<kv::test::TestPrinter> installed_;
  std::string printer_, port_, folder_;
};

std::string Seq(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) s += std::string(l) + "\n";
  return s;
}

const kv::spl::BufferCut kCuts[] = {kv::spl::BufferCut::kAsWritten, kv::spl::BufferCut::kWhole,
                                    kv::spl::BufferCut::k4K, kv::spl::BufferCut::kRandom};

TEST_F(SpoolJobs, SheetOrdersReachTheJobControlInEveryBufferCut) {
  struct Case {
    const char* what;
    Doc doc;
    int pages;
    std::string calls;
  } cases[] = {
      // "Kept n" after a page: earlier pages whose files are still there,
      // because their sheet or a copy of it is still to come.
      {"plain", {}, 3, Seq({"StartDoc 0", "SendPage 1 1", "SendPage 2 1", "SendPage 3 1", "EndDoc"})},
      {"uncollated copies", {.copies = 2}, 2,
       Seq({"StartDoc 0", "SendPage 1 1", "SendPage 1 1", "SendPage 2 1", "SendPage 2 1", "EndDoc"})},
      {"collated copies", {.copies = 2, .collate = true}, 2,
       Seq({"StartDoc 0", "SendPage 1 1", "SendPage 2 1", "Kept 1", "SendPage 1 1", "Kept 1", "SendPage 2 1",
            "EndDoc"})},
      {"reverse", {.layoutFlags = 0x800}, 3,
       Seq({"StartDoc 0", "SendPage 3 1", "SendPage 2 1", "SendPage 1 1", "EndDoc"})},
      {"two-up", {.layoutFlags = 0x8, .layoutKind = 1}, 3,
       Seq({"StartDoc 0", "SendPage 1 1", "SendPage 2 1", "Kept 1", "SendPage 3 1", "SendPage - 1", "Kept 1",
            "EndDoc"})},
      {"booklet", {.layoutFlags = 0x8, .layoutKind = 2, .bookletOption = 2}, 4,
       Seq({"StartDoc 0", "SendPage 1 1", "SendPage 4 1", "Kept 1", "EndDoc", "StartDoc 1", "SendPage 3 1",
            "SendPage 2 1", "Kept 1", "EndDoc"})},
      {"manual duplex", {.layoutFlags = 0x4}, 3,
       Seq({"StartDoc 0", "SendPage 1 1", "SendPage 3 1", "EndDoc", "StartDoc 1", "SendPage 2 1", "SendPage - 1",
            "EndDoc", "StartDoc 12", "SendPage - 1", "EndDoc"})},
  };
  for (const Case& c : cases) {
    for (kv::spl::BufferCut cut : kCuts) {
      DWORD job = Spool(DocRecord(c.doc), c.pages);
      std::string error;
      ASSERT_EQ(Print(job, cut, &error), kv::spl::PrintResult::kPrinted) << c.what << ": " << error;
      EXPECT_EQ(Calls(), c.calls) << c.what << " cut " << int(cut);
      EXPECT_EQ(TempFiles(), std::vector<std::string>{}) << c.what << " cut " << int(cut);
    }
  }
}

TEST_F(SpoolJobs, DriverCopiesResendTheCapturedSheet) {
  for (kv::spl::BufferCut cut : kCuts) {
    std::string before = Port();
    DWORD job = Spool(DocRecord({.copies = 3, .layoutFlags = 0x4000}), 2);
    std::string error;
    ASSERT_EQ(Print(job, cut, &error), kv::spl::PrintResult::kPrinted) << error;
    // Rendered once, on the port three times; markers and packet words are
    // not printer bytes.
    EXPECT_EQ(Calls(), Seq({"StartDoc 0", "SendPage 1 1", "SendPage 2 1", "EndDoc"}));
    EXPECT_EQ(Port().substr(before.size()), "[p1][p1][p1][p2][p2][p2][end]");
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
}

// Driver copies whose output the channel cannot pass on whole (a job
// control whose bytes are not framed) are not printed: the job fails in
// words and the port gets nothing of it.
TEST_F(SpoolJobs, DriverCopiesWhoseOutputIsNotFramedDoNotPrint) {
  std::ofstream(kv::RootPath() + "/jcrec.cfg") << "unframed=1\n";
  const std::string before = Port();
  DWORD job = Spool(DocRecord({.copies = 2, .layoutFlags = 0x4000}), 2);
  std::string error;
  EXPECT_EQ(Print(job, kv::spl::BufferCut::kAsWritten, &error), kv::spl::PrintResult::kFailed);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Calls(), "StartDoc 0\nSendPage 1 1\nEndDoc\n") << "the first sheet was rendered once";
  EXPECT_EQ(Port(), before);
  kv::spl::JobData d;
  ASSERT_TRUE(kv::spl::ReadJob(printer_, job, &d)) << "the job is kept";
  EXPECT_TRUE(d.status & JOB_STATUS_ERROR);
  kv::spl::DeleteJob(printer_, job);
}

// A booklet with driver copies renders each side once and resends it: the
// uncollated copies reach the port byte for byte as rendered copies would,
// the collated ones end each copy's document as collated driver copies do.
TEST_F(SpoolJobs, BookletCopiesAreRenderedOnceAndResent) {
  const uint16_t booklet = 0x8 | 0x4;  // pages per sheet and the two passes
  struct Case {
    const char* what;
    Doc doc;
    int pages;
    int rendered;  // pages sent to the job control, the closing document's two blanks included
    std::string port;
  } cases[] = {
      {"5 pages, 3 collated copies",
       {.copies = 3, .collate = true, .layoutFlags = 0x4000 | booklet, .layoutKind = 2, .bookletOption = 2}, 5, 10,
       "[p1][p4][p5][p-][end][p1][p4][p5][p-][end][p1][p4][p5][p-][end]"
       "[p3][p2][p-][p-][end][p3][p2][p-][p-][end][p3][p2][p-][p-][end][p-][p-][end]"},
      {"4 pages, 3 uncollated copies",
       {.copies = 3, .layoutFlags = 0x4000 | booklet, .layoutKind = 2, .bookletOption = 2}, 4, 6, ""},
      {"4 pages, 3 uncollated copies rendered again",
       {.copies = 3, .layoutFlags = booklet, .layoutKind = 2, .bookletOption = 2}, 4, 14, ""},
  };
  const std::string uncollated = "[p1][p4][p1][p4][p1][p4][end][p3][p2][p3][p2][p3][p2][end][p-][p-][end]";
  for (const Case& c : cases) {
    std::string before = Port();
    DWORD job = Spool(DocRecord(c.doc), c.pages);
    std::string error;
    ASSERT_EQ(Print(job, kv::spl::BufferCut::kAsWritten, &error), kv::spl::PrintResult::kPrinted)
        << c.what << ": " << error;
    std::istringstream calls(Calls());
    int sent = 0;
    for (std::string line; std::getline(calls, line);) sent += line.rfind("SendPage ", 0) == 0;
    EXPECT_EQ(sent, c.rendered) << c.what;
    EXPECT_EQ(Port().substr(before.size()), c.port.empty() ? uncollated : c.port) << c.what;
    EXPECT_EQ(TempFiles(), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(SpoolJobs, KeepFilesKeepsTheTemporaryFiles) {
  SetClue(2);
  DWORD job = Spool(DocRecord({}), 2);
  std::string error;
  ASSERT_EQ(Print(job, kv::spl::BufferCut::kAsWritten, &error), kv::spl::PrintResult::kPrinted) << error;
  Calls();
  // Two pages, a devmode file and the main tag file.
  EXPECT_EQ(TempFiles().size(), 4u);
}

TEST_F(SpoolJobs, ManualDuplexWaitsForTheConfirmation) {
  UseMeter("confirm_polls=3\n");
  DWORD job = Spool(DocRecord({.layoutFlags = 0x4}), 2);
  std::string error;
  ASSERT_EQ(Print(job, kv::spl::BufferCut::kAsWritten, &error), kv::spl::PrintResult::kPrinted) << error;
  EXPECT_EQ(Calls(), Seq({"StartDoc 0", "SendPage 1 1", "EndDoc", "StartDoc 1", "SendPage 2 1", "EndDoc",
                          "StartDoc 12", "SendPage - 1", "EndDoc"}));
  std::string log = ReadAll(kv::RootPath() + "/kvprog.log");
  // The turn-over is asked for, confirmed, and only then the second pass runs.
  std::string all = ReadAll(kv::RootPath() + "/calls.log");
  size_t asked = all.find("PMSetItem 203 4"), confirmed = all.find("PMConfirmed"), second = all.find("StartDoc 1");
  ASSERT_NE(asked, std::string::npos) << all;
  EXPECT_LT(asked, confirmed) << all;
  EXPECT_LT(confirmed, second) << all;
  // The progress thread ends (meter state 8) only after the closing
  // document went out: it posts the cancel status when it ends, which a page
  // still being played would obey.
  size_t closing = all.find("StartDoc 12"), ended = all.find("PMSetItem 101 8");
  ASSERT_NE(closing, std::string::npos) << all;
  EXPECT_LT(all.find("EndDoc", closing), ended) << all;
  EXPECT_NE(log.find("PMInit " + printer_ + " " + port_ + " 1 0"), std::string::npos) << log;
  EXPECT_NE(log.find("PMClose"), std::string::npos);
}

TEST_F(SpoolJobs, CancelFromTheMeterCancelsTheJob) {
  // The user has not turned the paper over yet when the meter cancels; the
  // printer still gets the closing document of the manual duplex.
  UseMeter("commands=3\nconfirm_polls=100000\n");
  DWORD job = Spool(DocRecord({.layoutFlags = 0x4}), 2);
  std::string error;
  // The spooler learns of the user's cancel: the job is not printed.
  EXPECT_EQ(Print(job, kv::spl::BufferCut::kAsWritten, &error), kv::spl::PrintResult::kCancelled) << error;
  EXPECT_EQ(Calls(), Seq({"StartDoc 0", "SendPage 1 1", "EndDoc", "StartDoc 12", "SendPage - 1", "EndDoc"}));
  std::string log = ReadAll(kv::RootPath() + "/kvprog.log");
  EXPECT_NE(log.find("PMGetItem 201 3"), std::string::npos) << log;
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  DWORD finished = 0;
  EXPECT_TRUE(kv::spl::GetFinishedJob(printer_, job, &finished));
  EXPECT_EQ(finished, static_cast<DWORD>(JOB_STATUS_DELETED));
}

// What the spooler side cannot print is the job's failure in the spooler's
// job status, naming the page: the queue runner reports it and keeps the
// job with its error. A page the job control refuses, or one it played in
// part after a fault (its error bits say so), and a job control that
// cannot be loaded.
TEST_F(SpoolJobs, WhatCannotPrintIsTheJobsFailure) {
  struct Case {
    const char* what;
    const char* config;  // jcrec.cfg
    bool damagedModule;
    const char* calls;
    const char* words;
  } cases[] = {
      {"a page refused", "damaged_at=2\n", false, "StartDoc 0\nSendPage 1 1\nSendPage 2 1\nEndDoc\n",
       "page 2 could not be printed: its drawing records are damaged"},
      {"a page played in part", "damaged_at=3\ndamaged_goes_on=1\n", false,
       "StartDoc 0\nSendPage 1 1\nSendPage 2 1\nSendPage 3 1\nEndDoc\n",
       "page 3 could not be printed: its drawing records are damaged"},
      {"a page stopped", "cancel_at=1\n", false, "StartDoc 0\nSendPage 1 1\nEndDoc\n",
       "page 1 could not be printed: the job control stopped it"},
      {"a job control that cannot be loaded", "", true, "", "kvjob.so is damaged"},
  };
  // The module file is replaced whole (never written over in place: a copy
  // may still be mapped).
  const std::string module = kv::MapPath((folder_ + "\\kvjob.so").c_str());
  const std::string good = ReadAll(module);
  auto replace = [&](const std::string& bytes) {
    std::ofstream(module + ".new", std::ios::binary) << bytes;
    fs::rename(module + ".new", module);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(kv::RootPath() + "/jcrec.cfg") << c.config;
    if (c.damagedModule) replace("not a module");
    DWORD job = Spool(DocRecord({}), 4);
    std::string error;
    EXPECT_EQ(Print(job, kv::spl::BufferCut::kAsWritten, &error), kv::spl::PrintResult::kFailed);
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    EXPECT_EQ(Calls(), c.calls);
    kv::spl::JobData d;
    ASSERT_TRUE(kv::spl::ReadJob(printer_, job, &d)) << "the job is kept";
    EXPECT_TRUE(d.status & JOB_STATUS_ERROR);
    EXPECT_NE(d.statusText.find(c.words), std::string::npos) << d.statusText;
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
    kv::spl::DeleteJob(printer_, job);
    if (c.damagedModule) replace(good);
  }
}

TEST_F(SpoolJobs, TheTemporaryFolderOfTheDriverKeyIsChecked) {
  CreateDirectoryA("C:\\OTHER", nullptr);
  SetClue(2);  // keep the files, to see where they went
  struct Case {
    const char* value;
    bool used;
  } cases[] = {{"C:\\SPLTEMP\\..\\OTHER", false}, {"OTHER", false}, {"C:\\NOWHERE", false}, {"C:\\OTHER\\", true}};
  for (const Case& c : cases) {
    SetValue("TempFilePath", c.value);
    DWORD job = Spool(DocRecord({}), 1);
    std::string error;
    ASSERT_EQ(Print(job, kv::spl::BufferCut::kAsWritten, &error), kv::spl::PrintResult::kPrinted) << error;
    Calls();
    bool used = !fs::is_empty(kv::MapPath("C:\\OTHER"));
    EXPECT_EQ(used, c.used) << c.value;
    for (const auto& e : fs::directory_iterator(kv::MapPath("C:\\OTHER"))) fs::remove(e.path());
  }
  SetClue(0);
}

// A watermark without a stamp path takes the bitmap of its record in the
// watermark file of "KVFilesPath"; every user may write that value, so the
// file is read only from the driver's own files folder.
TEST_F(SpoolJobs, TheWatermarkFileIsReadOnlyFromTheDriversFilesFolder) {
  auto plant = [](const std::string& folder, const char* bitmap) {
    fs::create_directories(kv::MapPath(folder.c_str()));
    std::string file(18 + 30 * 810, '\0');
    std::memcpy(file.data() + 18 + 282, bitmap, std::strlen(bitmap));
    std::ofstream(kv::MapPath((folder + "\\kvwater.wat").c_str()), std::ios::binary) << file;
  };
  const std::string own = std::string("C:\\Program Files\\KAVRO\\") + kDriver;
  plant(own, "C:\\Marks\\own.bmp");
  plant(kTemp, "C:\\Marks\\planted.bmp");
  struct Case {
    std::string value;
    const char* stamp;
  } cases[] = {
      {own + "\\", " stamp C:\\Marks\\own.bmp"},
      {std::string(kTemp) + "\\", ""},
      {own + "\\..\\..\\..\\SPLTEMP\\", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SetValue("KVFilesPath", c.value.c_str());
    Doc d;
    d.layoutFlags = 0x100;
    DWORD job = Spool(DocRecord(d), 1);
    std::string error;
    ASSERT_EQ(Print(job, kv::spl::BufferCut::kAsWritten, &error), kv::spl::PrintResult::kPrinted) << error;
    EXPECT_EQ(Calls(), Seq({"StartDoc 0", ("SendPage 1 1" + std::string(c.stamp)).c_str(), "EndDoc"}));
  }
}

TEST_F(SpoolJobs, JobControlCancelStopsTheReplay) {
  std::ofstream(kv::RootPath() + "/jcrec.cfg") << "cancel_at=2\n";
  DWORD job = Spool(DocRecord({}), 4);
  std::string error;
  Print(job, kv::spl::BufferCut::kAsWritten, &error);
  EXPECT_EQ(Calls(), Seq({"StartDoc 0", "SendPage 1 1", "SendPage 2 1", "EndDoc"}));
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// A cancel in the spooler reaches the job control while it plays a page,
// when every byte of the job has been handed to the spooler side (nothing
// more of the queue runner's calls looks at the job): the progress thread
// turns it into the meter's cancel status, which the job control reads at
// every band, and the rest of the page is not played.
TEST_F(SpoolJobs, ASpoolerCancelReachesThePageBeingPlayed) {
  std::ofstream(kv::RootPath() + "/jcrec.cfg") << "wait_cancel=3\n";
  DWORD job = Spool(DocRecord({}), 3);
  std::thread canceller([&] {
    const std::string log = kv::RootPath() + "/jcrec.log";
    for (int i = 0; i < 12000 && ReadAll(log).find("SendPage 3") == std::string::npos; ++i) Sleep(10);
    HANDLE h = nullptr;
    std::u16string name = W(printer_);
    ASSERT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
    EXPECT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_CANCEL));
    ClosePrinter(h);
  });
  // The job's progress as a program that shows it reads it, last when the
  // spooler side has ended the job: the sheets that went out whole before
  // the cancel reached the third.
  POINT last{-1, -1};
  kv::spl::PrintOptions options;
  options.progress = [&](const kv::spl::PrintProgress& p) {
    PPSMSharedMemory shown(("KAVROPPEXESMNAME" + std::to_string(p.jobId)).c_str());
    if (shown.PPSMIsOpen()) shown.PPSMGetPageProgress(&last);
  };
  std::string error;
  EXPECT_EQ(kv::spl::PrintJob(printer_, job, options, &error), kv::spl::PrintResult::kCancelled) << error;
  canceller.join();
  EXPECT_EQ(Calls(), Seq({"StartDoc 0", "SendPage 1 1", "SendPage 2 1", "SendPage 3 1", "Played until the cancel",
                          "EndDoc"}));
  // Two of the three sheets went out whole.
  EXPECT_EQ(last.x, 2);
  EXPECT_EQ(last.y, 3);
}

// A preview program: answers through the shared memory of the job.
class Preview {
 public:
  Preview(DWORD job, LONG answer, bool dieFirst) {
    thread_ = std::thread([=, this] {
      std::string base = "KAVROPPEXESMNAME" + std::to_string(job);
      // Looks for the job's shared memory until the job has been printed
      // (however slow a loaded machine makes the spooler side) or, as a
      // last bound, for longer than the spooler side waits for a preview.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!done_ && std::chrono::steady_clock::now() < deadline) {
        PPSMSharedMemory p(base.c_str());
        if (p.PPSMIsOpen()) {
          if (dieFirst) {
            // Runs until the document is complete and goes without an
            // answer (the spooler side sees it gone even if it never saw
            // it alive).
            p.PPSMHoldPreviewAlive();
            while (!done_ && !p.PPSMGetIsLastPage()) Sleep(5);
            Sleep(1500);
            p.PPSMReleasePreviewAlive();
          } else {
            p.PPSMSetPreviewUIStatus(answer);
          }
          return;
        }
        Sleep(5);
      }
    });
  }
  ~Preview() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(SpoolJobs, APreviewAnswersPrintOrCancel) {
  SetDword("PMFlag", 2);
  struct Case {
    LONG answer;
    bool die;
    bool printed;
  } cases[] = {{PPSM_UI_CANCEL, false, false}, {PPSM_UI_PRINT, false, true}, {0, true, true}};
  for (const Case& c : cases) {
    DWORD job = Spool(DocRecord({}), 2);
    std::string error;
    {
      Preview preview(job, c.answer, c.die);
      Print(job, kv::spl::BufferCut::kAsWritten, &error);
    }
    std::string calls = Calls();
    if (c.printed)
      EXPECT_EQ(calls, Seq({"StartDoc 0", "SendPage 1 1", "SendPage 2 1", "EndDoc"})) << c.answer << c.die;
    else
      EXPECT_EQ(calls, "") << c.answer;
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
}

TEST_F(SpoolJobs, AChangedDevmodeStartsANewDocumentWithItsLargerPrivatePart) {
  std::string first = DocRecord({});
  // Landscape, and a private part of 900 bytes instead of 578.
  std::string second(4 + 1200 + 900, '\0');
  std::memcpy(second.data(), first.data(), 4 + 1200);
  second[0] = 18;
  second[2] = static_cast<char>(900 & 0xFF);
  second[3] = static_cast<char>(900 >> 8);
  second[4 + 36] = 2;
  for (kv::spl::BufferCut cut : kCuts) {
    DWORD job = SpoolWrites({first, "<page>", Page(1), "</page>", "<page>", Page(2), "</page>", second, "<page>",
                             Page(3), "</page>"});
    std::string error;
    ASSERT_EQ(Print(job, cut, &error), kv::spl::PrintResult::kPrinted) << error;
    EXPECT_EQ(Calls(), Seq({"StartDoc 0", "SendPage 1 1", "SendPage 2 1", "EndDoc", "StartDoc 0", "SendPage 3 1",
                            "EndDoc"}))
        << int(cut);
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
}

TEST_F(SpoolJobs, PassThroughAfterTheReplayStartedFinishesTheReplayFirst) {
  // Pass-through header: kind 23, length 4, "KAVRO"; the buffer after it
  // holds more than the record's four bytes.
  std::string header(16, '\0');
  header[0] = 23;
  header[4] = 4;
  std::memcpy(header.data() + 8, "KAVRO", 5);
  std::string before = Port();
  DWORD job = SpoolWrites({DocRecord({}), "<page>", Page(1), "</page>", "<page>", header, "RAWDxyz", "</page>"});
  std::string error;
  ASSERT_EQ(Print(job, kv::spl::BufferCut::kAsWritten, &error), kv::spl::PrintResult::kPrinted) << error;
  EXPECT_EQ(Calls(), Seq({"StartDoc 0", "SendPage 1 1", "EndDoc"}));
  EXPECT_EQ(Port().substr(before.size()), "[p1][end]RAWD");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

TEST_F(SpoolJobs, CaptureModeWritesTheStreamIntoTheTemporaryFolderOnly) {
  struct Case {
    const char* file;
    bool prepare;  // a file of that name exists already
    bool accepted;
  } cases[] = {
      {"C:\\SPLTEMP\\capture.bin", false, true},
      {"capture2.bin", false, true},
      {"C:\\victim.bin", false, false},
      {"C:\\SPLTEMP\\..\\victim.bin", false, false},
      {"C:\\SPLTEMP\\taken.bin", true, false},
  };
  for (const Case& c : cases) {
    if (c.prepare) std::ofstream(kv::MapPath(c.file)) << "keep";
    SetClue(1);
    HKEY clue = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KAVRO\\PRINTER\\KVCLUE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &clue, nullptr);
    RegSetValueExA(clue, "KVCLUEFILE", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.file),
                   static_cast<DWORD>(strlen(c.file) + 1));
    std::string head = DocRecord({});
    DWORD job = Spool(head, 2);
    std::string error;
    kv::spl::PrintResult r = Print(job, kv::spl::BufferCut::k4K, &error);
    DWORD mode = 9, size = 4;
    RegQueryValueExA(clue, "KVCLUE", nullptr, nullptr, reinterpret_cast<BYTE*>(&mode), &size);
    RegCloseKey(clue);
    EXPECT_EQ(mode, 0u) << c.file;
    EXPECT_EQ(Calls(), "") << c.file;  // nothing printed
    if (c.accepted) {
      EXPECT_EQ(r, kv::spl::PrintResult::kPrinted) << c.file;
      std::string path = std::string(kTemp) + "\\" + (std::strrchr(c.file, '\\') ? std::strrchr(c.file, '\\') + 1 : c.file);
      EXPECT_EQ(ReadAll(kv::MapPath(path.c_str())), head + Page(1) + Page(2)) << c.file;
    } else {
      EXPECT_EQ(r, kv::spl::PrintResult::kFailed) << c.file;
      EXPECT_FALSE(fs::exists(kv::MapPath("C:\\victim.bin")));
    }
    if (c.prepare) {
      EXPECT_EQ(ReadAll(kv::MapPath(c.file)), "keep");
    }
    for (const auto& e : fs::directory_iterator(kv::MapPath(kTemp))) fs::remove(e.path());
    kv::spl::DeleteJob(printer_, job);
  }
  SetClue(0);
}

TEST_F(SpoolJobs, TheDailyCleanUpAndTheHandShake) {
  std::string key = std::string("SOFTWARE\\KAVRO\\PRINTER\\") + kDriver;
  auto setErase = [&](WORD year) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = 1;
    t.wDay = 1;
    HKEY k = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegSetValueExA(k, "LastEraseTime", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&t), sizeof(t));
    RegCloseKey(k);
  };
  auto readValue = [&](const char* name, BYTE* data, DWORD size) {
    HKEY k = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k);
    DWORD type = 0;
    LSTATUS r = RegQueryValueExA(k, name, nullptr, &type, data, &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? size : 0u;
  };
  // A stale file of an earlier job, two days old, with the magic.
  std::string stale = kv::MapPath((std::string(kTemp) + "\\DSP1234.TMP").c_str());
  std::ofstream(stale) << "KAVROPrintDriver" << "old page";
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(stale, old);
  SetDword("PMFlag", 1);
  struct Case {
    WORD year;
    bool erased;
  } cases[] = {{2099, false}, {2000, true}};
  for (const Case& c : cases) {
    setErase(c.year);
    DWORD job = Spool(DocRecord({}), 1);
    std::string error;
    ASSERT_EQ(Print(job, kv::spl::BufferCut::kAsWritten, &error), kv::spl::PrintResult::kPrinted) << error;
    Calls();
    EXPECT_EQ(fs::exists(stale), !c.erased) << c.year;
    SYSTEMTIME last{};
    ASSERT_EQ(readValue("LastEraseTime", reinterpret_cast<BYTE*>(&last), sizeof(last)), sizeof(last));
    EXPECT_NE(last.wYear, c.year);  // set to the job's day
    // The hand-shake value for the printer-interface library: the flag word
    // and the job's submission time.
    BYTE shake[18] = {};
    std::string name = "KAVROPPEXESMNAME" + std::to_string(job);
    ASSERT_EQ(readValue(name.c_str(), shake, sizeof(shake)), 18u);
    EXPECT_EQ(shake[0], 1);
    SYSTEMTIME when;
    std::memcpy(&when, shake + 2, sizeof(when));
    EXPECT_EQ(when.wYear, last.wYear);
  }
}

TEST_F(SpoolJobs, ClosingWithoutTheEndOfTheDocumentStopsTheReplay) {
  DWORD job = Spool(DocRecord({}), 0);
  HANDLE printer = kv::spl::OpenPrintHandle(printer_, job);
  ASSERT_NE(printer, nullptr);
  HANDLE h = DrvSplStartDoc(printer, job);
  ASSERT_NE(h, nullptr);
  std::string head = DocRecord({});
  DWORD taken = 0;
  ASSERT_TRUE(DrvSplWritePrinter(h, head.data(), static_cast<DWORD>(head.size()), &taken));
  for (int n = 1; n <= 2; ++n) {
    std::string p = Page(n);
    ASSERT_TRUE(DrvSplStartPage(h));
    ASSERT_TRUE(DrvSplWritePrinter(h, p.data(), static_cast<DWORD>(p.size()), &taken));
    ASSERT_TRUE(DrvSplEndPage(h));  // the first one starts the replay
  }
  // The replay waits for more of the stream; closing ends it and cleans up.
  DrvSplClose(h);
  ClosePrinter(printer);
  std::string calls = Calls();
  EXPECT_EQ(calls.substr(0, 11), "StartDoc 0\n");
  EXPECT_EQ(calls.substr(calls.size() - 7), "EndDoc\n");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// A spooler that stops a job inside a page (its cancel, or spool data it
// cannot read) aborts and ends the document without ending the page. The
// unfinished page is not printed, and its file goes with the job's others,
// also when the document's end would pad the job to whole sheets.
TEST_F(SpoolJobs, ADocumentEndedInsideAPageDropsThatPage) {
  for (bool cancelled : {true, false}) {
    DWORD job = Spool(DocRecord({.layoutFlags = 0x4}), 0);
    HANDLE printer = kv::spl::OpenPrintHandle(printer_, job);
    ASSERT_NE(printer, nullptr);
    HANDLE h = DrvSplStartDoc(printer, job);
    ASSERT_NE(h, nullptr);
    std::string head = DocRecord({.layoutFlags = 0x4});
    DWORD taken = 0;
    ASSERT_TRUE(DrvSplWritePrinter(h, head.data(), static_cast<DWORD>(head.size()), &taken));
    std::string p = Page(1);
    ASSERT_TRUE(DrvSplStartPage(h));
    ASSERT_TRUE(DrvSplWritePrinter(h, p.data(), static_cast<DWORD>(p.size()), &taken));
    ASSERT_TRUE(DrvSplEndPage(h));
    p = Page(2);
    ASSERT_TRUE(DrvSplStartPage(h));
    ASSERT_TRUE(DrvSplWritePrinter(h, p.data(), 10, &taken));
    if (cancelled) {
      ASSERT_TRUE(SetJobW(printer, job, 0, nullptr, JOB_CONTROL_CANCEL));
    }
    DrvSplAbort(h);
    DrvSplEndDoc(h);
    DrvSplClose(h);
    ClosePrinter(printer);
    std::string calls = Calls();
    EXPECT_NE(calls.find("SendPage 1 1"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("SendPage 2"), std::string::npos) << calls;
    EXPECT_EQ(TempFiles(), std::vector<std::string>{}) << (cancelled ? "cancelled" : "not cancelled");
  }
}

// The spooler thread (a page's temporary file) and the replay thread (a
// capture file) note the files they make in the same list at the same time.
TEST(SplJobFiles, FilesNotedFromSeveralThreadsAtOnceAreAllKept) {
  SplJob* job = SplNewJob();
  ASSERT_NE(job, nullptr);
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([job, t] {
      for (int i = 0; i < kEach; ++i) SplRemember(job, ("file-" + std::to_string(t) + "-" + std::to_string(i)).c_str());
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(job->created->size(), static_cast<size_t>(kThreads * kEach));
  SplFreeJob(job);
}

}  // namespace
