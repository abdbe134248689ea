// Temporary files of the spooler side: names, mapping, clean-up, and the
// message program's command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <windows.h>

#include "platform/files/kvpath.h"
#include "platform/process/kvprocess.h"
#include "platform/process/kvprocess_control.h"
#include "platform/testing/kvtest_modules.h"
#include "spool/tests/spool_fixture.h"

using namespace spltest;

namespace {

std::string InTemp(const std::string& name) { return std::string(kTempDir) + "\\" + name; }

// The length comes from bytes.size(), so zero bytes are written too, and CREATE_ALWAYS replaces an
// earlier file of that name. A failed ASSERT leaves this helper only; the calling test goes on.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
  DWORD n = 0;
  WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(f);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Sets the last-write time of an existing file to the given number of seconds before now. FILETIME
// counts units of 100 ns, so 86401 seconds are 864,010,000,000 units.
void Age(const std::string& path, uint64_t seconds) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // The two halves are joined before the subtraction so that a borrow from the low half reaches
  // the high one.
  uint64_t t = ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - seconds * 10000000ull;
  FILETIME old{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  SetFileTime(f, nullptr, nullptr, &old);
  CloseHandle(f);
}

// Built with an explicit size, so the string is exactly kSplMagicSize bytes whether or not the
// array ends in a zero.
const std::string kMagic(kSplMagic, kSplMagicSize);

// The form is DSP in either case, at least one hex digit, at most one trailing h, then .TMP with
// nothing after it. DSP1A2h.TMP passes, while DSP.TMP has no digit, DSP1G.TMP a wrong one and
// DSP1hh.TMP one h too many. A folder part before or after the name is refused as well.
TEST(SpoolFiles, OnlyBareNamesOfOurFormAreAccepted) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"DSP1A2.TMP", true},     {"DSP1A2h.TMP", true},   {"dsp0.tmp", true},       {"DSPFFFF.tmp", true},
      {"DSP.TMP", false},       {"JCP12.TMP", false},    {"..\\DSP1.TMP", false},  {"C:\\DSP1.TMP", false},
      {"DSP1.TMP\\x", false},   {"DSP1/../x.TMP", false}, {"DSP1G.TMP", false},    {"DSP1.TMPX", false},
      {"DSP1hh.TMP", false},    {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSpoolTempName(c.name, std::strlen(c.name)), c.ok ? TRUE : FALSE) << c.name;
}

TEST(SpoolFiles, PathsAreBoundedAndTerminated) {
  char out[16];
  // The folder goes and the suffix is put before the extension. The result is 11 characters and a
  // terminator, which fits 16 bytes but not the 8 of the next call; that call must leave an empty
  // string, not a cut name.
  EXPECT_TRUE(RemovePath(out, sizeof(out), "C:\\TEMP\\DSP1A2.TMP", "h"));
  EXPECT_STREQ(out, "DSP1A2h.TMP");
  EXPECT_FALSE(RemovePath(out, 8, "C:\\TEMP\\DSP1A2.TMP", "h"));
  EXPECT_STREQ(out, "");
  // The folder's 13 characters, a backslash, the name's 8 and the terminator need 23 bytes, and
  // there are 16.
  EXPECT_FALSE(AddPath(out, sizeof(out), "C:\\TEMPFOLDER", "DSP1.TMP"));
  char name[8];
  // Plain text may be cut: 7 characters and the terminator fill the 8 bytes. A path may not, since
  // a shortened one would name something else, so SplCopyPath fails and empties the buffer.
  SplCopyString(name, sizeof(name), "a long document name");
  EXPECT_STREQ(name, "a long ");
  EXPECT_FALSE(SplCopyPath(name, sizeof(name), "C:\\TOOLONG"));
  EXPECT_STREQ(name, "");
}

TEST(SpoolFiles, MappingNeedsMoreThanTheMagic) {
  CreateDirectoryA(kTempDir, nullptr);
  for (bool body : {false, true}) {
    std::string path = InTemp(body ? "DSP7.TMP" : "DSP8.TMP");
    WriteFileBytes(path, kMagic + (body ? "x" : ""));
    HANDLE f = MyOpenFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    HANDLE m = MyCreateFileMapping(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
    // With the magic alone there is nothing left to map, and no mapping is made; one byte more is
    // enough.
    EXPECT_EQ(m != nullptr, body);
    if (m) {
      auto* view = static_cast<const char*>(MyMapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
      ASSERT_NE(view, nullptr);
      // The view begins behind the magic, so callers see the body's first byte at index 0.
      EXPECT_EQ(view[0], 'x');
      MyUnmapViewOfFile(const_cast<char*>(view));
      CloseHandle(m);
    }
    CloseHandle(f);
    DeleteFileA(path.c_str());
  }
  // A file too short for the magic does not open.
  WriteFileBytes(InTemp("DSP9.TMP"), "KAVRO");
  EXPECT_EQ(MyOpenFile(InTemp("DSP9.TMP").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  DeleteFileA(InTemp("DSP9.TMP").c_str());
}

TEST(SpoolFiles, NamesInATagStreamNeverReachOutsideTheTemporaryFolder) {
  CreateDirectoryA("D:\\", nullptr);
  CreateDirectoryA("D:\\DRV", nullptr);
  WriteFileBytes("D:\\DRV\\MODEL.DAT", "[User Mode Printer Driver Information]\r\nDispMsgModule=kvmsg.exe\r\n");
  kv::SetLaunchRecording(true);
  kv::ClearRecordedLaunches();
  TestJob job({});
  // The report of a bad name looks up the message program through the job's data file, so the job
  // is pointed at the one written above.
  std::strcpy(job->dataFile, "D:\\DRV\\MODEL.DAT");
  std::string page = job.AddPage();
  ASSERT_TRUE(job.EndDocument());
  // Files outside the folder that a crafted stream names.
  CreateDirectoryA("C:\\KEEP", nullptr);
  WriteFileBytes("C:\\KEEP\\DSP1.TMP", kMagic);
  WriteFileBytes("C:\\victim.txt", "keep me");
  // Each record is a tag, a name and Tag(0xFF), and Tag(0xFE) closes the stream. The job's real
  // page stands last, so its removal shows that the walk goes on past the two refused names.
  std::string crafted = Bytes({Tag(3), Name("..\\victim.txt"), Tag(0xFF), Tag(1), Name("C:\\KEEP\\DSP1.TMP"),
                               Tag(0xFF), Tag(1), Name(page), Tag(0xFF), Tag(0xFE)});
  SplTagFile* tag = &job->mainTag;
  // The crafted records overwrite the job's own from offset 16 on; the first 16 bytes of the tag
  // file stay as they were.
  SetFilePointer(tag->handle, 16, nullptr, FILE_BEGIN);
  ASSERT_TRUE(SplWrite(tag->handle, crafted.data(), static_cast<DWORD>(crafted.size())));
  EXPECT_FALSE(DeleteAllTempFiles(job.get(), tag));
  EXPECT_TRUE(Exists("C:\\victim.txt"));
  EXPECT_TRUE(Exists("C:\\KEEP\\DSP1.TMP"));
  EXPECT_FALSE(Exists(InTemp(page)));  // our own page went
  // The bad names were reported once, as a tag-stream failure.
  auto launches = kv::RecordedLaunches();
  // Two names were bad but only one launch is expected. The blanks around the number make it match
  // as a whole argument, not as digits inside another.
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_NE(launches[0].commandLine.find(" 21004 "), std::string::npos);
  kv::SetLaunchRecording(false);
}

// The limit is a day, 86400 seconds: the first file is a second past it and the second a second
// short. The third is three days old but lacks the magic, and the last has both age and magic but
// not the prefix that is swept.
TEST(SpoolFiles, AStaleFileIsErasedOnlyWhenItCarriesTheMagic) {
  TestJob job({});
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t age;
    bool erased;
  } cases[] = {
      {"JCP11.TMP", kMagic + "index", 86401, true},
      {"JCP12.TMP", kMagic + "index", 86399, false},
      {"JCP13.TMP", "not ours at all!" + std::string("x"), 86401 * 3, false},
      {"DSP14.TMP", kMagic, 86401, false},  // another prefix
  };
  for (const Case& c : cases) {
    // Writing sets the last-write time to now, so the file has to be aged after it is written.
    WriteFileBytes(InTemp(c.name), c.bytes);
    Age(InTemp(c.name), c.age);
  }
  EraseOldFiles(job.get(), kPreviewPrefix);
  for (const Case& c : cases) EXPECT_EQ(Exists(InTemp(c.name)), !c.erased) << c.name;
  for (const Case& c : cases) DeleteFileA(InTemp(c.name).c_str());
}

// The page file gathers the pieces the queue runner hands over (as small as
// the application wrote them) in a buffer: the file holds the page's header
// and every piece whole and in order, pieces larger than the buffer and ones
// that fill it exactly among them; a page given up leaves nothing buffered
// for the next.
TEST(SpoolFiles, APageWrittenInPiecesOfEverySizeIsWholeInItsFile) {
  TestJob job({});
  ASSERT_TRUE(SplBeginPage(job.get()));
  ASSERT_TRUE(SplWritePage(job.get(), "stale", 5));
  // The five bytes are still buffered here. They are dropped before the handle is closed, and must
  // not turn up at the front of the next page.
  SplDropPageBuffer(job.get());
  CloseHandle(job->pageFile);
  job->pageFile = nullptr;
  MyDeleteFile(job.get(), job->pageFilePath);
  ASSERT_TRUE(SplBeginPage(job.get()));
  // The header is copied as it stands after SplBeginPage, the state in which it heads the file.
  std::string want(reinterpret_cast<const char*>(&job->pageHeader), sizeof(SplPageHeader));
  uint32_t h = 1;
  // The header's size is added once and taken off once, so the whole file comes to 5,251,077 bytes
  // whatever that size is.
  for (size_t size : {size_t(1), size_t(2048), size_t(4093), size_t(1) << 20, size_t(3) << 20, size_t(7), size_t(1) << 19,
                      (size_t(1) << 19) - 1 - sizeof(SplPageHeader), size_t(1), size_t(2048)}) {
    std::string piece(size, '\0');
    // The generator runs on from piece to piece, so a block lost, repeated or swapped changes the
    // comparison. The top byte is used because the low bits of such a generator repeat after short
    // periods.
    for (char& c : piece) c = static_cast<char>((h = h * 1103515245u + 12345u) >> 24);
    ASSERT_TRUE(SplWritePage(job.get(), piece.data(), static_cast<DWORD>(piece.size()))) << size;
    want += piece;
  }
  const std::string path = job->pageFilePath;
  ASSERT_TRUE(SplFinishPage(job.get()));
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // The 16 spare bytes let a file that is too long show up as a larger n, rather than being cut to
  // the expected length.
  std::string got(want.size() + 16, '\0');
  DWORD n = 0;
  ReadFile(f, got.data(), static_cast<DWORD>(got.size()), &n, nullptr);
  CloseHandle(f);
  got.resize(n);
  EXPECT_EQ(got.size(), want.size());
  // Compared as a truth value so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(got == want);
}

// A write of the page file that fails is told, by a later piece or at the
// latest at the page's end, whether the megabyte it was in filled early or
// late in the page, and it does not reach the next page. The page's writes
// go to a handle that only reads (of a file of its own), so that they fail.
TEST(SpoolFiles, AFailedWriteOfThePageFileIsToldAndGoesNoFurther) {
  // At 2048 bytes each, one piece stays far below a megabyte, so the flush may be the first to
  // tell; 600 pieces make 1,228,800 bytes and pass one megabyte, and 1500 make 3,072,000 and pass
  // two.
  for (size_t pieces : {size_t(1), size_t(600), size_t(1500)}) {
    SCOPED_TRACE(std::to_string(pieces) + " pieces of 2 KB");
    TestJob job({});
    ASSERT_TRUE(SplBeginPage(job.get()));
    const std::string path = job->pageFilePath;
    // The page's real handle is set aside and put back later, so that it can be closed and its
    // file deleted.
    HANDLE writable = job->pageFile;
    const std::string other = std::string(job->tempDir) + "\\reads.dat";
    CloseHandle(CreateFileA(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    job->pageFile = CreateFileA(other.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(job->pageFile, INVALID_HANDLE_VALUE);
    const std::string piece(2048, 'p');
    bool told = false;
    for (size_t i = 0; i < pieces && !told; ++i)
      told = !SplWritePage(job.get(), piece.data(), static_cast<DWORD>(piece.size()));
    // Flushed only when no piece has told of the failure; either way of telling is accepted.
    if (!told) told = !SplFlushPage(job.get());
    EXPECT_TRUE(told);
    // Buffered bytes are given up before the handle they were meant for is closed.
    SplDropPageBuffer(job.get());
    CloseHandle(job->pageFile);
    DeleteFileA(other.c_str());
    job->pageFile = writable;
    SplDropPageBuffer(job.get());
    CloseHandle(job->pageFile);
    job->pageFile = nullptr;
    MyDeleteFile(job.get(), path.c_str());
    // The next page writes whole.
    ASSERT_TRUE(SplBeginPage(job.get()));
    for (size_t i = 0; i < 1000; ++i) ASSERT_TRUE(SplWritePage(job.get(), piece.data(), static_cast<DWORD>(piece.size())));
    const std::string next = job->pageFilePath;
    ASSERT_TRUE(SplFinishPage(job.get()));
    HANDLE f = CreateFileA(next.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // The pieces are all the same letter, so it is the exact length that shows nothing of the
    // failed page was carried over: the header and 2,048,000 bytes.
    EXPECT_EQ(GetFileSize(f, nullptr), sizeof(SplPageHeader) + 1000 * piece.size());
    CloseHandle(f);
  }
}

// The page's bytes reach the file whole and in order when its writes are
// slow (a pipe read a little at a time stands for the file): the pieces
// wait for the writes.
TEST(SpoolFiles, APageWrittenSlowlyReachesItsFileInOrder) {
  TestJob job({});
  // The page is begun before the handle is swapped; its header is still buffered then and so goes
  // through the pipe with the pieces.
  ASSERT_TRUE(SplBeginPage(job.get()));
  const std::string path = job->pageFilePath;
  HANDLE file = job->pageFile;
  const std::string pipeName = std::string(job->tempDir) + "\\slow.pipe";
  const std::string native = kv::MapPath(pipeName.c_str());
  ASSERT_EQ(::mkfifo(native.c_str(), 0600), 0);
  // A non-blocking open for reading returns without a writer, while opening the write end first
  // would wait for a reader. The flag is cleared once both ends are open, so that the reads wait
  // for data.
  const int reader = ::open(native.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  job->pageFile = CreateFileA(pipeName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(job->pageFile, INVALID_HANDLE_VALUE);
  ::fcntl(reader, F_SETFL, 0);
  std::string want, got;
  // Only this thread touches got until the join. It ends when read returns 0, once the write end
  // is closed and the pipe is empty.
  std::thread slow([&] {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(reader, chunk, sizeof chunk);
      if (n <= 0) return;
      got.append(chunk, size_t(n));
      std::this_thread::yield();
    }
  });
  uint32_t h = 7;
  // 2500 pieces make 5,120,000 bytes, far more than a pipe usually holds, so the writes have to
  // wait for the reader.
  for (int i = 0; i < 2500; ++i) {
    std::string piece(2048, '\0');
    for (char& c : piece) c = static_cast<char>((h = h * 1103515245u + 12345u) >> 24);
    ASSERT_TRUE(SplWritePage(job.get(), piece.data(), static_cast<DWORD>(piece.size())));
    want += piece;
  }
  EXPECT_TRUE(SplFlushPage(job.get()));
  // The reader sees the end of the data only when the write end is closed; joining before that
  // would wait forever.
  CloseHandle(job->pageFile);
  slow.join();
  ::close(reader);
  ::unlink(native.c_str());
  // What the pipe got: the header (the page's first piece) and every piece.
  ASSERT_EQ(got.size(), sizeof(SplPageHeader) + want.size());
  EXPECT_TRUE(got.compare(sizeof(SplPageHeader), std::string::npos, want) == 0);
  // The real file comes back only to be closed and deleted, as this page is never finished.
  job->pageFile = file;
  SplDropPageBuffer(job.get());
  CloseHandle(job->pageFile);
  job->pageFile = nullptr;
  MyDeleteFile(job.get(), path.c_str());
}

TEST(SpoolFiles, PagesAndDevmodesGoAtClose) {
  // Three pages at two to a sheet leave the last sheet half filled, so the clean-up also covers a
  // document that ends inside a sheet.
  TestJob job({.pagesPerSheet = 2});
  JnlDocHeader header{};
  header.printerId = 17;
  uint8_t privatePart[10] = {1, 2, 3};
  ASSERT_TRUE(SplWriteDevmodeFile(job.get(), header, privatePart, sizeof(privatePart)));
  EXPECT_EQ(std::string(job->pageHeader.devmodeFile).substr(0, 3), "DSP");
  job.AddPage();
  job.AddPage();
  job.AddPage();
  ASSERT_TRUE(job.EndDocument());
  job.DeleteFiles();
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

class MessageProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDirectoryA("D:\\", nullptr);
    CreateDirectoryA("D:\\DRV", nullptr);
    program_ = kv::test::InstallModule("kvmsg.exe", "D:\\DRV");
    WriteFileBytes("D:\\DRV\\MODEL.DAT", "[User Mode Printer Driver Information]\r\nDispMsgModule=kvmsg.exe\r\n");
  }
  std::string program_;
};

TEST_F(MessageProgram, CommandLineOfAMessage) {
  kv::SetLaunchRecording(true);
  kv::ClearRecordedLaunches();
  // Only this call starts a program. A null data file and one that does not exist both give 0 and
  // no launch, hence the single record below.
  EXPECT_NE(DispMessage("D:\\DRV\\MODEL.DAT", SPLMSG_TEMPFILE), 0u);
  EXPECT_EQ(DispMessage(nullptr, SPLMSG_TEMPFILE), 0u);
  EXPECT_EQ(DispMessage("D:\\DRV\\NONE.DAT", SPLMSG_TEMPFILE), 0u);
  auto launches = kv::RecordedLaunches();
  // Switched off before the assertions, since a failed ASSERT returns at once and would leave
  // recording on for later tests.
  kv::SetLaunchRecording(false);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].function, "WinExec");
  // The program is taken from the data file's own folder, and the data file is passed by its bare
  // name.
  EXPECT_EQ(launches[0].commandLine, "D:\\DRV\\kvmsg.exe BRIMOLA KAVRO/PrinterDriver 21003 0 MODEL.DAT");
  EXPECT_EQ(launches[0].showWindow, SW_SHOWNORMAL);
}

TEST_F(MessageProgram, TheProgramReceivesTheCommandLineAsItsArguments) {
  std::string line = "D:\\DRV\\kvmsg.exe BRIMOLA KAVRO/PrinterDriver 21004 0 MODEL.DAT";
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // CreateProcessA may write into the command line, so it gets the string's own buffer. With no
  // application name given, the first word of the line selects the program.
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  // Starts as 1 so that a failed query cannot pass for a clean exit.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(code, 0u);
  std::ifstream log(kv::RootPath() + "/kvmsg.log");
  std::stringstream text;
  text << log.rdbuf();
  // The whole log is compared: one line, arguments parted by tabs, without the program's own path.
  EXPECT_EQ(text.str(), "BRIMOLA\tKAVRO/PrinterDriver\t21004\t0\tMODEL.DAT\n");
}

}  // namespace
