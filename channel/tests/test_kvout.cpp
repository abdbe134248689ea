// The output channel, in the build this program was compiled for: buffering,
// bypass, the framed walk, formatted output and the health bit.
#include <gtest/gtest.h>

#include <windows.h>
#include <winspool.h>

#include "platform/spooler/kvqueue.h"
#ifdef KVOUT_KERNEL
#include <winddi.h>
#endif

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "channel/kvout_api.h"
#include "platform/engine/kvengine_control.h"
#include "platform/files/kvpath.h"
#include "platform/memory/kvmemory_control.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_printer.h"

namespace {

#ifdef KVOUT_KERNEL
// Runs the output channel against a spool job whose port is a file, so the tests compare the bytes
// that arrive as well as return codes. SetUp starts a job, Open() binds a channel to its printer
// handle, and Output() ends the job, prints it and starts another. Buffered bytes reach a job only
// through a flush or KVOUTEndPrinter, so the order of those calls and Output() decides which job
// holds them. KVOUT_KERNEL selects the buffer size, the allocation counter and the closing group
// of tests.
constexpr DWORD kBuffer = KVOUT_KERNEL_BUFFER;
#else
constexpr DWORD kBuffer = KVOUT_USER_BUFFER;
#endif

// A RAW job on a printer whose port is a file: every byte the sink takes
// reaches the port.
class Port : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::spl::DriverRecord driver;
    driver.name = "Channel Test Driver";
    driver.driverFile = "none.so";
    driver.dataFile = "none.dat";
    driver.configFile = "none.so";
    installed_ = std::make_unique<kv::test::TestPrinter>(driver, "Channel Test", "CHANNEL");
    ASSERT_TRUE(installed_->ok());
    printer_ = installed_->Open();
    ASSERT_NE(printer_, nullptr);
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"channel"), nullptr, const_cast<LPWSTR>(u"RAW")};
    ASSERT_NE(StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  }
  void TearDown() override {
    // The knob is set without naming a printer, so a limit left on here would carry over to the
    // next test.
    kv::spl::SetWriteKnob(kv::spl::WriteKnob{});
    // gtest runs TearDown even when an ASSERT in SetUp stopped early, and the handle may then
    // still be null.
    if (printer_) {
      EndDocPrinter(printer_);
      ClosePrinter(printer_);
    }
  }

  // The caller owns the channel and gives it up through KVOUTEndPrinter. The check is an EXPECT
  // because gtest's ASSERT macros need a function that returns void.
  KVOUTCHNL* Open(DWORD flags = KVOUTREQ_PRINTER) {
    KVOUTREQ req{};
    req.flags = flags;
    req.hPrinter = printer_;
    KVOUTCHNL* c = nullptr;
    EXPECT_EQ(KVOUTStartPrinter(&req, &c), KVOUT_OK);
    return c;
  }

  // Ends the job, prints it to the port and returns (and clears) what the
  // port received; then starts the next job.
  std::string Output() {
    kv::spl::SetWriteKnob(kv::spl::WriteKnob{});
    EndDocPrinter(printer_);
    std::string error;
    kv::spl::PrintReadyJobs(installed_->name(), kv::spl::PrintOptions{}, &error);
    std::string path = kv::spl::PortFilePath(installed_->port());
    std::string s;
    {
      std::ifstream in(path, std::ios::binary);
      s.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc);
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"channel"), nullptr, const_cast<LPWSTR>(u"RAW")};
    StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc));
    return s;
  }

  // Declared first, so it is built before installed_ and destroyed after it.
  kv::test::FreshRoot root_;
  std::unique_ptr<kv::test::TestPrinter> installed_;
  HANDLE printer_ = nullptr;
};

// The pattern repeats every 23 bytes, which divides neither 700 nor 2048: a shift by 700 bytes is
// 10 out of step (30 * 23 + 10), so lost or swapped blocks change the text.
std::string Bytes(size_t n, char seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

TEST_F(Port, StartChecksItsRequest) {
  KVOUTREQ req{};
  KVOUTCHNL* c = nullptr;
  EXPECT_EQ(KVOUTStartPrinter(&req, &c), KVOUT_NO_PRINTER);
  EXPECT_EQ(c, nullptr);
  c = Open();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->bufferSize, kBuffer);
  EXPECT_TRUE(c->state & KVOUT_HEALTHY);
  EXPECT_EQ(c->KVOUTWriteBYTE, &KVOUTWriteBYTE);
  EXPECT_EQ(KVOUTEndPrinter(c), KVOUT_OK);
  EXPECT_EQ(KVOUTEndPrinter(nullptr), KVOUT_END_FAILED);
}

TEST_F(Port, NoMemoryLeavesNothing) {
#ifdef KVOUT_KERNEL
  size_t before = kv::engine::PoolBlocksAll();
#else
  size_t before = kv::LiveGlobalBlocks();
#endif
  // Failing the first allocation, then the second, stops the start at two depths. In the second
  // round one allocation has already succeeded, and the block count must still return to its
  // earlier value.
  for (unsigned n : {1u, 2u}) {
    kv::FailNthAllocation(n);
    KVOUTREQ req{};
    req.hPrinter = printer_;
    KVOUTCHNL* c = nullptr;
    EXPECT_EQ(KVOUTStartPrinter(&req, &c), KVOUT_NO_MEMORY) << n;
    kv::FailNthAllocation(0);
  }
#ifdef KVOUT_KERNEL
  EXPECT_EQ(kv::engine::PoolBlocksAll(), before);
#else
  EXPECT_EQ(kv::LiveGlobalBlocks(), before);
#endif
}

TEST_F(Port, BuffersUntilTheBufferWouldFill) {
  KVOUTCHNL* c = Open();
  std::string a = Bytes(kBuffer - 96, 'a');
  ASSERT_EQ(KVOUTWriteBYTE(c, a.data(), static_cast<DWORD>(a.size())), 1u);
  EXPECT_EQ(c->buffered, kBuffer - 96);
  // buffered + 96 is not below the buffer size: flush first, then buffer.
  std::string b = Bytes(96, 'b');
  ASSERT_EQ(KVOUTWriteBYTE(c, b.data(), 96), 1u);
  EXPECT_EQ(c->buffered, 96u);
  // The channel is still open here: this job holds only the flushed first block, and the 96
  // buffered bytes go into the next job when KVOUTEndPrinter sends them.
  EXPECT_EQ(Output(), a);
  EXPECT_EQ(KVOUTEndPrinter(c), KVOUT_OK);
  EXPECT_EQ(Output(), b);
}

TEST_F(Port, LargeWritesBypassTheBuffer) {
  kv::spl::SetWriteKnob(kv::spl::WriteKnob{700, -1});  // partial writes
  KVOUTCHNL* c = Open();
  std::string big = Bytes(5000, 'x');
  ASSERT_EQ(KVOUTWriteBYTE(c, big.data(), 5000), 1u);
  EXPECT_EQ(c->buffered, 0u);
  EXPECT_EQ(Output(), big);
  KVOUTEndPrinter(c);
}

TEST_F(Port, AFailedSinkMakesTheChannelUnhealthy) {
  KVOUTCHNL* c = Open();
  kv::spl::SetWriteKnob(kv::spl::WriteKnob{0, 10});
  // Twice the buffer size forces data out to the sink at once; a short string would only be
  // buffered, and the failure would not show until a flush.
  std::string big = Bytes(kBuffer * 2, 'f');
  EXPECT_EQ(KVOUTWriteBYTE(c, big.data(), static_cast<DWORD>(big.size())), 0u);
  EXPECT_FALSE(c->state & KVOUT_HEALTHY);
  EXPECT_EQ(KVOUTWriteStr(c, "more"), 0u);
  EXPECT_EQ(KVOUTWriteChar(c, 'x'), 0u);
  EXPECT_EQ(KVOUTPrintf(c, "%d", 1), 0u);
  EXPECT_EQ(KVOUTFlushPrinter(c), 0u);
  EXPECT_EQ(KVOUTEndPrinter(c), KVOUT_END_FAILED);  // and the record is freed
}

TEST_F(Port, StringsAndCharacters) {
  KVOUTCHNL* c = Open();
  EXPECT_EQ(KVOUTWriteStr(c, nullptr), 0u);
  EXPECT_EQ(KVOUTWriteStr(c, ""), 1u);
  EXPECT_EQ(KVOUTWriteStr(c, "abc"), 1u);
  // With the three bytes of "abc" this makes kBuffer + 8, so single characters must cross the end
  // of the buffer; KVOUTEndPrinter sends the remainder.
  for (DWORD i = 0; i < kBuffer + 5; ++i) ASSERT_EQ(KVOUTWriteChar(c, 'z'), 1u);
  EXPECT_EQ(KVOUTEndPrinter(c), KVOUT_OK);
  EXPECT_EQ(Output(), "abc" + std::string(kBuffer + 5, 'z'));
}

TEST_F(Port, FormattedOutput) {
  struct Case {
    std::string (*run)(KVOUTCHNL*);
    const char* expected;
  };
  // Plain %d and %u take 16 bits: 0x12345 leaves 0x2345, which is 9029, and 70000 leaves 70000 -
  // 65536 = 4464. The forms with l keep 32 bits. A null string, the unknown letter q and a lone %
  // at the end print nothing.
  const Case cases[] = {
      {[](KVOUTCHNL* c) { KVOUTPrintf(c, "%d,%d", 1, 2); return std::string(); }, "1,2"},
      {[](KVOUTCHNL* c) { KVOUTPrintf(c, "%d", 0x12345); return std::string(); }, "9029"},  // low 16 bits
      {[](KVOUTCHNL* c) { KVOUTPrintf(c, "%d", -7); return std::string(); }, "-7"},
      {[](KVOUTCHNL* c) { KVOUTPrintf(c, "%u!", 70000); return std::string(); }, "4464!"},
      {[](KVOUTCHNL* c) { KVOUTPrintf(c, "%ul", 70000u); return std::string(); }, "70000"},
      {[](KVOUTCHNL* c) { KVOUTPrintf(c, "%l", -70000); return std::string(); }, "-70000"},
      {[](KVOUTCHNL* c) { KVOUTPrintf(c, "[%s][%s]", "x", static_cast<const char*>(nullptr)); return std::string(); }, "[x][]"},
      {[](KVOUTCHNL* c) { KVOUTPrintf(c, "%c%%%q", 'A'); return std::string(); }, "A%"},
      {[](KVOUTCHNL* c) { KVOUTPrintf(c, "end%"); return std::string(); }, "end"},
      {[](KVOUTCHNL* c) {
         // %T takes thousandths and prints at most two decimals, without trailing zeros or a zero
         // before the point: 12345 rounds up to 12.35, 5 to .01 and 1999 to 2, while 500 gives .5.
         KVOUTPrintf(c, "%T %T %T %T %T %T %T %T %T", 12345, 12300, 12000, 500, 5, 1999, -1500, 999, 0);
         return std::string();
       },
       "12.35 12.3 12 .5 .01 2 -1.5 1 0"},
  };
  for (const Case& k : cases) {
    KVOUTCHNL* c = Open();
    k.run(c);
    KVOUTEndPrinter(c);
    EXPECT_EQ(Output(), k.expected);
  }
}

#ifndef KVOUT_KERNEL
TEST_F(Port, FramedPagesSendOnlyThePayloads) {
  // 03 00 X Y Z | 00 00 00 00 | 02 80 U V
  const std::string stream("\x03\x00XYZ\x00\x00\x00\x00\x02\x80UV", 13);
  // Each split from 0 to 13 is tried, so the flush also falls inside a length word, a payload and
  // the zero marker, and the walk must keep its place between calls. In 02 80 the high bit is not
  // part of the length, since just U and V are sent.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    KVOUTCHNL* c = Open(KVOUTREQ_PRINTER | KVOUTREQ_FRAMED);
    ASSERT_TRUE(c->state & KVOUT_FRAMED);
    ASSERT_EQ(KVOUTWriteBYTE(c, stream.data(), static_cast<DWORD>(cut)), 1u);
    ASSERT_EQ(KVOUTFlushPrinter(c), 1u);  // a flush between any two bytes
    ASSERT_EQ(KVOUTWriteBYTE(c, stream.data() + cut, static_cast<DWORD>(stream.size() - cut)), 1u);
    ASSERT_EQ(KVOUTEndPrinter(c), KVOUT_OK);
    EXPECT_EQ(Output(), "XYZUV") << "cut " << cut;
  }
}

// Framed bytes that stop inside a packet, its word or a marker were not
// framed packets: the channel could not pass them on whole, and ending the
// physical page or the channel says so (and the channel stays failed).
TEST_F(Port, AFramedStreamCutShortIsAFailure) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"payload owed", std::string("\x05\x00XY", 4)},
      {"half a packet word", std::string("\x02\x00PQ\x07", 5)},
      {"part of a marker", std::string("\x00\x00\x04", 3)},
      {"a plain stream taken for packets", "KVRJ and more"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    KVOUTCHNL* c = Open();
    ASSERT_EQ(KVOUTStartPhyPage(c), 1u);
    // The write still succeeds, because the missing bytes could come in a later call; only the end
    // of the page settles it. In the last case "KV" read as a little-endian length is 0x564B, or
    // 22091 bytes, and 11 follow.
    ASSERT_EQ(KVOUTWriteBYTE(c, k.bytes.data(), static_cast<DWORD>(k.bytes.size())), 1u);
    EXPECT_EQ(KVOUTEndPhyPage(c), 0u);
    EXPECT_FALSE(c->state & KVOUT_HEALTHY);
    EXPECT_EQ(KVOUTEndPrinter(c), KVOUT_END_FAILED);
    Output();
    c = Open(KVOUTREQ_PRINTER | KVOUTREQ_FRAMED);
    ASSERT_EQ(KVOUTWriteBYTE(c, k.bytes.data(), static_cast<DWORD>(k.bytes.size())), 1u);
    EXPECT_EQ(KVOUTEndPrinter(c), KVOUT_END_FAILED);
    Output();
  }
  // A whole item ends well.
  KVOUTCHNL* c = Open();
  ASSERT_EQ(KVOUTStartPhyPage(c), 1u);
  // The zero word and the word after it form a marker that sends nothing; the packet 02 00 P Q
  // then ends exactly at byte 8.
  KVOUTWriteBYTE(c, "\x00\x00\x04\x00\x02\x00PQ", 8);
  EXPECT_EQ(KVOUTEndPhyPage(c), 1u);
  EXPECT_EQ(KVOUTEndPrinter(c), KVOUT_OK);
  EXPECT_EQ(Output(), "PQ");
}

TEST_F(Port, PhysicalPagesSwitchFramingAndCaptureTheStream) {
  KVOUTCHNL* c = Open();
  HANDLE capture = CreateFileA("C:\\capture.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(capture, INVALID_HANDLE_VALUE);
  // The capture receives only what is written between the page calls, length words included, while
  // the port gets the bare payload. The handle remains the test's to close.
  c->hCapture = capture;
  KVOUTWriteStr(c, "plain");
  ASSERT_EQ(KVOUTStartPhyPage(c), 1u);
  EXPECT_TRUE(c->state & KVOUT_FRAMED);
  KVOUTWriteBYTE(c, "\x02\x00PQ", 4);
  ASSERT_EQ(KVOUTEndPhyPage(c), 1u);
  EXPECT_FALSE(c->state & KVOUT_FRAMED);
  KVOUTWriteStr(c, "tail");
  KVOUTEndPrinter(c);
  CloseHandle(capture);
  EXPECT_EQ(Output(), "plainPQtail");
  std::ifstream in(kv::MapPath("C:\\capture.bin"), std::ios::binary);
  std::string captured((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(captured, std::string("\x02\x00PQ", 4));
}

TEST_F(Port, WithoutPrinterOutputNothingIsSent) {
  KVOUTCHNL* c = Open(0);
  // Without KVOUTREQ_PRINTER the calls still report success, though nothing reaches the port.
  EXPECT_EQ(KVOUTWriteStr(c, "quiet"), 1u);
  EXPECT_EQ(KVOUTEndPrinter(c), KVOUT_OK);
  EXPECT_EQ(Output(), "");
}

TEST_F(Port, AWriteHookTakesOverTheSink) {
  struct Taken {
    std::string bytes;
    bool zero = false;
  } taken;
  KVOUTCHNL* c = Open();
  c->writeHook = [](void* ctx, const void* data, DWORD n, DWORD* written) -> BOOL {
    auto* t = static_cast<Taken*>(ctx);
    if (t->zero) {
      *written = 0;
      return TRUE;  // success that takes nothing: the channel must not spin
    }
    t->bytes.append(static_cast<const char*>(data), n);
    *written = n;
    return TRUE;
  };
  // The hook is a lambda without captures, so its state travels through this pointer, and taken
  // has to live as long as the channel can call the hook.
  c->writeHookContext = &taken;
  KVOUTWriteStr(c, "hooked");
  ASSERT_EQ(KVOUTFlushPrinter(c), 1u);
  EXPECT_EQ(taken.bytes, "hooked");
  taken.zero = true;
  KVOUTWriteStr(c, "stuck");
  EXPECT_EQ(KVOUTFlushPrinter(c), 0u);
  EXPECT_EQ(KVOUTEndPrinter(c), KVOUT_END_FAILED);
  EXPECT_EQ(Output(), "");
}
#else
TEST_F(Port, KernelBypassWritesABufferAtATime) {
  // The kernel build writes to the job even without KVOUTREQ_PRINTER.
  KVOUTCHNL* c = Open(0);
  std::string big = Bytes(5000, 'k');
  ASSERT_EQ(KVOUTWriteBYTE(c, big.data(), 5000), 1u);
  ASSERT_EQ(KVOUTEndPrinter(c), KVOUT_OK);
  // The job is ended directly, not through Output(), and its recorded events are read before any
  // printing.
  EndDocPrinter(printer_);
  std::vector<DWORD> ids = kv::spl::JobIds(installed_->name());
  ASSERT_FALSE(ids.empty());
  kv::spl::JobData job;
  ASSERT_TRUE(kv::spl::ReadJob(installed_->name(), ids.back(), &job));
  std::vector<uint64_t> writes;
  for (const kv::spl::JobEvent& e : job.events) {
    if (e.kind == kv::spl::JobEvent::kWrite) writes.push_back(e.offset);
  }
  // The offsets are the end positions of the writes, which were therefore 2048, 2048 and 904 bytes
  // long.
  EXPECT_EQ(writes, (std::vector<uint64_t>{2048, 4096, 5000}));
  // Leaves a started job for TearDown to end.
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"channel"), nullptr, const_cast<LPWSTR>(u"RAW")};
  StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc));
}

TEST_F(Port, SpoolTypeWord) {
  EXPECT_EQ(KVOUTSetSpoolType(0xF0000002), 1u);
  EXPECT_EQ(KvOutSpoolType(), 0xF0000002u);
  // A value that is not accepted does not leave the old word in place: 7 turns 0xF0000002 into
  // 0xF0000001.
  KVOUTSetSpoolType(7);
  EXPECT_EQ(KvOutSpoolType(), 0xF0000001u);
}
#endif

}  // namespace
