// The status client against the status program and the scripted
// bidirectional library: the parsers of the status text, the age of a
// stored status on the platform clock, the size-query protocol, the head-ID
// refresh and the cartridge-chip flag.
#include "platform/base/kvtime.h"
#include "platform/base/kvtime_control.h"
#include "ui/services/kvstatus.h"
#include "ui/services/tests/install_fixture.h"

using namespace uitest;

namespace {

// ---------------------------------------------------------------------------
// Parsers.

TEST(StatusText, InkLevelsAndWarnings) {
  // After "IQ:" each pair of characters is one ink level in hexadecimal, so 40 is 64; FF comes out
  // as 100. The first pair is black and goes to slot 1, the later ones are colors. A level of 0
  // raises an end flag only together with "ER:05": "3000" then gives 48, 0 and the color end flag.
  struct Case {
    const char* text;
    DWORD flags;
    std::vector<LONG> levels;  // slots 1.. as far as given
  } cases[] = {
      {"IQ:NA40;", KV_INK_BLACK_NA | KV_INK_COLOR_READ, {0, 64}},
      {"@BDC ST2;IQ:00404040;ER:05;", KV_INK_BLACK_READ | KV_INK_COLOR_READ | KV_INK_END_ERROR | KV_INK_BLACK_END,
       {0, 64, 64, 64}},
      {"IQ:40FF;", KV_INK_BLACK_READ | KV_INK_COLOR_READ, {64, 100}},
      {"IQ:3000;ER:05;", KV_INK_BLACK_READ | KV_INK_COLOR_READ | KV_INK_END_ERROR | KV_INK_COLOR_END, {48, 0}},
      {"WR:10,13;", KV_INK_BLACK_LOW | KV_INK_COLOR_LOW, {}},
      {"WR:99,17,11;", KV_INK_COLOR_LOW, {}},
      {"WR:103;", KV_INK_BLACK_LOW, {}},
      {"IQ:4", 0, {}},                                // a pair cut short
      {"IQ:40;IQ:00;", KV_INK_BLACK_READ, {64}},      // the first occurrence counts
      {"ST:00;", 0, {}},
      {"", 0, {}},
      // More than 15 pairs: the rest are skipped.
      {"IQ:0102030405060708090A0B0C0D0E0F10;", KV_INK_BLACK_READ | KV_INK_COLOR_READ,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CBid bid("KV InkJet 100", "P", "C:\\D\\");
    bid.SetStatusText(c.text);
    IInfoOption info{};
    // A marker in slot 0, which the parser must leave alone since levels start at slot 1.
    info.level[0] = 77;
    bid.fAnalysysInk(&info);
    EXPECT_EQ(info.flags, c.flags);
    EXPECT_EQ(info.level[0], 77);
    for (size_t k = 0; k < c.levels.size(); ++k) EXPECT_EQ(info.level[k + 1], c.levels[k]) << "slot " << k + 1;
    // GetInkLowEnd answers 1 as soon as one low or end flag is set, for whichever ink.
    EXPECT_EQ(bid.GetInkLowEnd(&info), (c.flags & (KV_INK_END_MASK | KV_INK_LOW_MASK)) ? 1 : 0);
  }
  CBid bid("m", "p", "f");
  // A null record must be tolerated; reaching the next line is the check.
  bid.fAnalysysInk(nullptr);
  EXPECT_EQ(CBid::atoi_hex32("fF"), 255);
  // Each character shifts the value by four bits and a character that is no digit adds 0, so "1g"
  // is 1 * 16 + 0 = 16 and not 1.
  EXPECT_EQ(CBid::atoi_hex32("1g"), 16);
  EXPECT_EQ(CBid::atoi_hex32("NA"), 10);  // only the A is a digit
}

// GetPrintID32 reads the "CW:" pairs and the "MI:" value into the head-ID record, and
// GetVORCStatus derives the chip flag from "RC:". Both work on the same status text.
TEST(StatusText, HeadIdValuesAndTheCartridgeChip) {
  struct Case {
    const char* text;
    DWORD valid;
    INT count;
    // The two characters after "CW:" are skipped, then each pair is a hexadecimal value. NA
    // repeats the value before it, so 0A NA 0C gives 10, 10, 12; as the first pair it gives 0.
    std::vector<LONG> values;
    DWORD miPresent;
    // "MI:20;" is 0x20 = 32. NA, or a value without its closing semicolon, leaves the field marked
    // absent with -1.
    LONG mi;
    DWORD chip;
  } cases[] = {
      {"CW:xx0A0B0C;MI:20;RC:00;", 1, 3, {10, 11, 12, 50}, 1, 32, 1},
      {"CW:xx0ANA0C;MI:NA;", 1, 3, {10, 10, 12}, 0, -1, 0},
      {"CW:xxNA0B;", 1, 2, {0, 11}, 0, -1, 0},
      {"CW:xx0A0B0C;", 0, 3, {50, 50, 50}, 0, -1, 0},  // not valid: values kept
      {"CW:xx0A0B", 1, 4, {10, 11, 50, 50}, 0, -1, 0},  // cut short
      {"MI:7", 1, 1, {50}, 0, -1, 0},
      {"CW:xx0102030405060708090A0B0C;", 1, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CBid bid("m", "p", "f");
    bid.SetStatusText(c.text);
    printinf00_ex record{};
    record.valid = c.valid;
    // 50 marks the values that the parser did not touch. The record has ten of them, so a count of
    // 12 must stop at the tenth.
    for (int i = 0; i < 10; ++i) record.values[i] = 50;
    EXPECT_EQ(bid.GetPrintID32(&record, c.count), 0);
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(record.values[i], c.values[i]) << i;
    EXPECT_EQ(record.weavePresent, c.miPresent);
    EXPECT_EQ(record.weaveId, c.mi);
    _INKJET_PRINTER_STATUS status;
    // A nonzero fill, so that the zeros expected in the reserved bytes can only come from the
    // call.
    std::memset(&status, 0x55, sizeof status);
    EXPECT_EQ(bid.GetVORCStatus(&status), 0);
    EXPECT_EQ(status.chipAnswered, c.chip);
    for (BYTE b : status.reserved) EXPECT_EQ(b, 0);
  }
}

// The model is the text between "MDL:" and the next semicolon. Without that semicolon the search
// fails, although an empty model between the two is a success.
TEST(StatusText, TheModelOfADeviceId) {
  struct Case {
    const char* id;
    INT result;
    const char* model;
  } cases[] = {
      {"MFG:KAVRO;MDL:KVIJ100;CLS:PRINTER;", 1, "KVIJ100"},
      {"MDL:;", 1, ""},
      {"MFG:KAVRO;MDL:KVIJ100", 0, ""},
      {"MFG:KAVRO;", 0, ""},
      {"MDL", 0, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    // The buffer starts with text, so the empty string expected on failure shows that the function
    // clears it.
    char model[256] = "x";
    EXPECT_EQ(fGetIdMDL(c.id, model), c.result) << c.id;
    EXPECT_STREQ(model, c.model) << c.id;
  }
  char model[256];
  EXPECT_EQ(fGetIdMDL(nullptr, model), 0);
}

// ---------------------------------------------------------------------------
// The stored status and the status program.

class StatusClient : public InstalledPrinter {
 protected:
  void SetUp() override {
    // The base class comes first: it provides the printer that both names below are read from.
    InstalledPrinter::SetUp();
    GetFriendlyName(printer_, name_ansi_);
    Get_KVPDrvDir(printer_, folder_);
  }
  void TearDown() override {
    // The clock and the time zone are put back, so that a faked time does not reach later tests.
    kv::clock::Real();
    kv::clock::UseHostTimeZone();
    InstalledPrinter::TearDown();
  }
  // Writes the registry values that the client reads. A negative flag or a null pointer leaves
  // that value unwritten, which lets a case store only part of the set; the time is stored as a
  // raw SYSTEMTIME.
  void Store(LONG flag, const char* status, const SYSTEMTIME* when) {
    const std::string key = PrinterKey(FullName());
    if (flag >= 0) SetBinary(key, "KB_FLAG", &flag, sizeof flag, REG_DWORD);
    if (status) SetBinary(key, "KB_STATUS", status, static_cast<DWORD>(std::strlen(status) + 1), REG_SZ);
    if (when) SetBinary(key, "KB_TIME", when, sizeof *when);
  }
  static SYSTEMTIME At(WORD y, WORD mo, WORD d, WORD h, WORD mi) {
    SYSTEMTIME t{};
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    return t;
  }
  static void Now(const SYSTEMTIME& t) {
    // With no offset from UTC, local time and UTC agree, so the client sees the given time
    // whichever one it reads.
    kv::clock::SetUtcOffset(0);
    kv::clock::Fake(t);
  }
  char name_ansi_[256] = {};
  char folder_[KV_PATH_MAX] = {};
};

// The age is taken from the clock fields, not from elapsed time. The date must match and the hour
// may differ by at most one, with 60 minutes added across the hour. From 10:58 to 11:01 is 1 - 58
// + 60 = 3, which is no longer below the limit. From 9:59 to 11:00 the same sum gives 1, but the
// hours are two apart.
TEST_F(StatusClient, AStoredStatusIsFreshForThreeMinutesOfTheClock) {
  struct Case {
    SYSTEMTIME stored, now;
    INT fresh;
  } cases[] = {
      {At(2024, 5, 6, 10, 59), At(2024, 5, 6, 11, 1), 1},   // 1 - 59 + 60 = 2
      {At(2024, 5, 6, 23, 59), At(2024, 5, 7, 0, 1), 0},    // another day
      {At(2024, 5, 6, 10, 0), At(2024, 5, 6, 10, 2), 1},
      {At(2024, 5, 6, 10, 0), At(2024, 5, 6, 10, 3), 0},    // three minutes
      {At(2024, 5, 6, 10, 5), At(2024, 5, 6, 10, 4), 0},    // a later minute than now
      {At(2024, 5, 6, 10, 58), At(2024, 5, 6, 11, 1), 0},
      {At(2024, 5, 6, 9, 59), At(2024, 5, 6, 11, 0), 0},    // two hours apart
  };
  CBid bid(kSampleDriver, name_ansi_, folder_);
  EXPECT_EQ(bid.CheckKBTime(3), 0);  // nothing stored
  for (const Case& c : cases) {
    // Only the time is stored, so the answer cannot depend on a flag or a status text.
    Store(-1, nullptr, &c.stored);
    Now(c.now);
    EXPECT_EQ(bid.CheckKBTime(3), c.fresh) << c.stored.wHour << ":" << c.stored.wMinute << " " << c.now.wHour << ":"
                                           << c.now.wMinute;
  }
}

// InitCBid answers 0 when a stored status can be used, 1 when one has yet to arrive, and 2 when
// the program cannot be started. Result 1 covers both a program just started and one still at
// work, hence the separate started field.
TEST_F(StatusClient, TheFlagAndAgeDecideWhetherTheStatusProgramStarts) {
  const SYSTEMTIME now = At(2024, 5, 6, 12, 0), old = At(2024, 5, 6, 11, 50);
  struct Case {
    LONG flag;
    const SYSTEMTIME* when;
    INT mode;
    INT result;
    bool started;
  } cases[] = {
      {2, &now, 0, 0, false},    // a fresh status
      {1, &now, 0, 1, true},     // the program ended without a status
      {3, &now, 0, 1, false},    // the program is still at work
      {2, &old, 0, 1, true},     // an old status
      {-1, nullptr, 0, 1, true},  // nothing stored
      {2, &now, 1, 1, true},     // mode 1 always asks anew
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flag) + " mode " + std::to_string(c.mode));
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, PrinterKey(FullName()).c_str(), 0, KV_SHARED_KEY_ACCESS, &key);
    // Values left by the previous case would count as stored here, above all in the case that
    // stores nothing.
    for (const char* v : {"KB_FLAG", "KB_TIME", "KB_STATUS"}) RegDeleteValueA(key, v);
    RegCloseKey(key);
    Store(c.flag, "IQ:40;", c.when);
    Now(now);
    kv::SetLaunchRecording(true);
    kv::ClearRecordedLaunches();
    CBid bid(kSampleDriver, name_ansi_, folder_);
    EXPECT_EQ(bid.InitCBid(c.mode), c.result);
    kv::SetLaunchRecording(false);
    std::vector<kv::LaunchRecord> l = kv::RecordedLaunches();
    // An assertion, since the checks below index the first launch.
    ASSERT_EQ(l.size(), c.started ? 1u : 0u);
    // The flag of an earlier run goes when the program starts: until the new
    // run answers, the client reads "no answer yet", never the old answer.
    EXPECT_EQ(bid.GetRegKBFlag(), c.started ? -1 : c.flag);
    if (c.result == 0) {
      EXPECT_STREQ(bid.StatusText(), "IQ:40;");
    }
    if (!c.started) continue;
    EXPECT_EQ(l[0].function, "WinExec");
    EXPECT_EQ(l[0].showWindow, WORD(SW_HIDE));
    ASSERT_EQ(l[0].argv.size(), 3u);
    EXPECT_EQ(l[0].argv[0], std::string(folder_) + "kvstatus.EXE");
    EXPECT_EQ(l[0].argv[2], "*T@");
    // The second argument is "*F" followed by the name of a file in the temporary folder. The file
    // carries the registry key of the printer, in quotes, to the program.
    ASSERT_EQ(l[0].argv[1].rfind("*Fzik", 0), 0u);
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // Dropping the two characters of "*F" leaves the bare file name.
    const std::string file = std::string(temp) + l[0].argv[1].substr(2);
    std::ifstream in(kv::MapPath(file.c_str()), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}),
              "\"SOFTWARE\\KAVRO\\PRINTER\\KV InkJet 100\\@" + name_ + "\"");
    // The stream is closed before the deletion, because Windows can refuse to delete an open file.
    in.close();
    DeleteFileA(file.c_str());
  }
  // A program that cannot be started leaves the flag as it was.
  kv::clock::Real();
  Store(KB_FLAG_STATUS_READY, "IQ:40;", &now);
  CBid missing(kSampleDriver, name_ansi_, "C:\\Nowhere\\");
  // Mode 1 ignores the stored status, so the start is attempted although the flag says ready.
  EXPECT_EQ(missing.InitCBid(1), 2);
  EXPECT_EQ(missing.GetRegKBFlag(), KB_FLAG_STATUS_READY);
}

TEST_F(StatusClient, TheStatusProgramLeavesTheStatusForTheNextQuery) {
  // This time the program really runs; the configuration file dictates the status text and the
  // time stamp it leaves in the registry.
  kv::test::InstallModule("kvstatus.EXE", kv::spl::DriverFolder());
  WriteRootFile("kvstatus.cfg", "status=@BDC ST2;IQ:4030;WR:10;\ntime=2024-05-06 12:00\n");
  CBid bid(kSampleDriver, name_ansi_, folder_);
  ASSERT_EQ(bid.InitCBid(0), 1);
  // The ink meter polls "KB_FLAG" until the program is done.
  bool done = false;
  // At most 3000 rounds of 10 ms, about 30 seconds, so a program that never answers fails the test
  // instead of hanging it.
  for (int i = 0; i < 3000 && !done; ++i) {
    done = bid.GetRegKBFlag() == KB_FLAG_STATUS_READY;
    if (!done) Sleep(10);
  }
  ASSERT_TRUE(done) << RootFile("kvstatus.log");
  // A minute later the status is still fresh.
  Now(At(2024, 5, 6, 12, 1));
  // A second client, so the status can only come from what the program stored, not from the memory
  // of the first.
  CBid next(kSampleDriver, name_ansi_, folder_);
  ASSERT_EQ(next.InitCBid(0), 0);
  IInfoOption info{};
  next.fAnalysysInk(&info);
  // The pairs of "IQ:4030" are 0x40 = 64 and 0x30 = 48; "WR:10" adds the black low flag.
  EXPECT_EQ(info.level[1], 64);
  EXPECT_EQ(info.level[2], 48);
  EXPECT_EQ(info.flags, KV_INK_BLACK_READ | KV_INK_COLOR_READ | KV_INK_BLACK_LOW);
  // The program logs what it wrote after writing the flag: waited for.
  const std::string wrote = "kvstatus wrote SOFTWARE\\KAVRO\\PRINTER\\KV InkJet 100\\" + name_ + " flag 2";
  bool logged = false;
  for (int i = 0; i < 3000 && !logged; ++i) {
    logged = RootFile("kvstatus.log").find(wrote) != std::string::npos;
    if (!logged) Sleep(10);
  }
  EXPECT_TRUE(logged) << RootFile("kvstatus.log");
}

// ---------------------------------------------------------------------------
// The bidirectional library and the head-ID refresh.

class HeadId : public StatusClient {
 protected:
  void SetUp() override {
    StatusClient::SetUp();
    // The library goes where the refresh looks for it; each test then scripts its answers through
    // kvbidi.cfg.
    kv::test::InstallModule("kvbidi.so", "C:\\Windows\\System32");
  }
  // A value of another size counts as not found and gives a zeroed record. The bytes are copied,
  // because string data need not be aligned for the record.
  printinf00 Stored(bool* found) {
    DWORD type = 0;
    std::string bytes;
    printinf00 r{};
    *found = Value(PrinterKey(FullName()), "KB_HEADID", &type, &bytes) && bytes.size() == sizeof r;
    if (*found) std::memcpy(&r, bytes.data(), sizeof r);
    return r;
  }
  void Refresh() {
    // SetHeadID gets a devmode filled with the printer's defaults, not a zeroed one.
    alignas(8) tagKVDEVMODE dm{};
    KVGetDefDevmode(&dm, printer_);
    SetHeadID(name_ansi_, "KVIJ100", &dm, printer_);
  }
  void Clear() {
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, PrinterKey(FullName()).c_str(), 0, KV_SHARED_KEY_ACCESS, &key);
    // The three values that a successful refresh writes. Deleting one that is missing does no
    // harm.
    for (const char* v : {"KB_HEADID", "KB_PRNSTATUS", "KBPaperFlag"}) RegDeleteValueA(key, v);
    RegCloseKey(key);
  }
};

// Each script drives one whole refresh: device ID, channel list, opening the channel, reading the
// status, closing it. A failure at any of these steps, the close included, must leave nothing
// written. The size query and the status read are each tried a second time, so one failure there
// is survived and two are not.
TEST_F(HeadId, ATableOfDeviceIdsAndStatusTexts) {
  struct Case {
    const char* what;
    const char* script;
    bool written;
    // Values the status text does not give stay at the default of 50.
    std::vector<LONG> values;
    // The chip flag needs both "RC:00" and the chip channel: the same text read through channel 4
    // gives 0.
    DWORD chip;
  } cases[] = {
      {"the defaults of the stand-in", "", true, {50, 50, 50, 50, 50, 50}, 1},
      {"head-ID values and the chip", "status=CW:xx0A0BNA0D;RC:00;MI:11;\n", true, {10, 11, 11, 13, 50, 50}, 1},
      {"a status channel: no chip record", "channels=4:1\nstatus=CW:xx01;RC:00;\n", true, {1, 50, 50, 50, 50, 50}, 0},
      {"the first usable channel", "channels=0x10000005:0,7:1\nstatus=CW:xx02;\n", true, {2, 50, 50, 50, 50, 50}, 0},
      {"no usable channel", "channels=0x10000005:0,4:0\n", false, {}, 0},
      {"another model", "deviceid=MFG:KAVRO;MDL:KVIJ200;\n", false, {}, 0},
      {"no MDL field", "deviceid=MFG:KAVRO;CMD:X;\n", false, {}, 0},
      {"no ; after MDL", "deviceid=MFG:KAVRO;MDL:KVIJ100\n", false, {}, 0},
      {"the library is not ready", "init=5\n", false, {}, 0},
      {"the device ID fails", "answers.KBGetDeviceID=-9\n", false, {}, 0},
      {"the channel list fails", "answers.KBGetAvailableChannel=-9\n", false, {}, 0},
      {"the channel does not open", "channel=-3\n", false, {}, 0},
      {"the status size asked again", "answers.KBGetStatus=0\nstatus=CW:xx03;RC:00;\n", true, {3, 50, 50, 50, 50, 50}, 1},
      {"the status size never given", "answers.KBGetStatus=0,0\n", false, {}, 0},
      {"the status read again", "answers.KBGetStatus=ok,-9\nstatus=CW:xx04;\n", true, {4, 50, 50, 50, 50, 50}, 0},
      {"the status read fails twice", "answers.KBGetStatus=ok,-9,-9\n", false, {}, 0},
      {"the channel does not close", "close=-1\n", false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the values of the previous case would pass for a new write.
    Clear();
    WriteRootFile("kvbidi.cfg", c.script);
    Refresh();
    bool found = false;
    printinf00 r = Stored(&found);
    ASSERT_EQ(found, c.written);
    if (!c.written) {
      DWORD type = 0;
      std::string bytes;
      // The paper flag is missing too, so a failed query leaves no partial result behind.
      EXPECT_FALSE(Value(PrinterKey(FullName()), "KBPaperFlag", &type, &bytes));
      continue;
    }
    EXPECT_EQ(r.valid, 1u);
    EXPECT_EQ(r.count, 6u);
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(r.values[i], c.values[i]) << i;
    DWORD type = 0;
    std::string bytes;
    ASSERT_TRUE(Value(PrinterKey(FullName()), "KB_PRNSTATUS", &type, &bytes));
    ASSERT_EQ(bytes.size(), 20u);
    DWORD chip = 0;
    // The chip flag is the last DWORD of the 20-byte record, at bytes 16 to 19.
    std::memcpy(&chip, bytes.data() + 16, 4);
    EXPECT_EQ(chip, c.chip);
    ASSERT_TRUE(Value(PrinterKey(FullName()), "KBPaperFlag", &type, &bytes));
    EXPECT_EQ(type, DWORD(REG_DWORD));
  }
}

// Good values stay when a later query fails: a failed status is never
// parsed into the defaults.
TEST_F(HeadId, AFailedQueryLeavesTheStoredValues) {
  WriteRootFile("kvbidi.cfg", "status=CW:xx0A0B0C0D0E0F;\n");
  Refresh();
  bool found = false;
  printinf00 before = Stored(&found);
  ASSERT_TRUE(found);
  // 0F, the sixth pair, is 15, which proves that the good values were stored before the failures
  // begin.
  EXPECT_EQ(before.values[5], 15);
  for (const char* failure : {"answers.KBGetAvailableChannel=-5\n", "answers.KBGetStatus=ok,-5,-5\n", "channel=-1\n"}) {
    SCOPED_TRACE(failure);
    // The failing script also offers a status with the value 1, so a refresh that parsed it after
    // all would change the record.
    WriteRootFile("kvbidi.cfg", std::string(failure) + "status=CW:xx01;\n");
    Refresh();
    printinf00 after = Stored(&found);
    ASSERT_TRUE(found);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  }
}

TEST_F(HeadId, TheSizeQueryProtocolAndTheWrappersWithoutALibrary) {
  // The log is compared as a whole below, so lines from earlier sessions must go.
  RemoveRootFile("kvbidi.log");
  WriteRootFile("kvbidi.cfg", "deviceid=MFG:KAVRO;MDL:KVIJ100;\n");
  HMODULE library = KBInitialize("C:\\Windows\\System32\\kvbidi.so");
  ASSERT_NE(library, nullptr);
  char id[256];
  // The text has 22 characters, so the size asked for and logged is 23 with the terminator.
  EXPECT_EQ(iBaseGetDeviceID(library, KB_PRINTER_QUERY, "P", id), 0);
  EXPECT_STREQ(id, "MFG:KAVRO;MDL:KVIJ100;");
  char text[KB_STATUS_TEXT_SIZE];
  DWORD type = 0;
  EXPECT_EQ(fGetStatusCommon(library, "P", text, &type), 1);
  EXPECT_EQ(type, KB_CHANNEL_CHIP);
  EXPECT_EQ(KBRelease(library), 0);
  // Each answer asked for its size with a null buffer, then read in a
  // buffer of that size.
  EXPECT_EQ(RootFile("kvbidi.log"),
            "KBInitialize -> 0\n"
            "KBGetDeviceID 1 P null -> -4\n"
            "KBGetDeviceID 1 P 23 -> 0\n"
            "KBGetAvailableChannel 1 P null -> -4\n"
            "KBGetAvailableChannel 1 P 8 -> 1\n"
            "KBOpenChannel 1 P 0x10000005 -> 3\n"
            "KBGetStatus 3 null -> -4\n"
            "KBGetStatus 3 38 -> 0\n"
            "KBCloseChannel 3 -> 0\n"
            "KBRelease -> 0\n");
  // Without a library every wrapper answers -13, and a device ID longer
  // than the buffer is cut.
  DWORD size = 0;
  EXPECT_EQ(KBGetAvailableChannel(nullptr, 1, "P", nullptr, &size), KB_ERROR_NO_ENTRY);
  EXPECT_EQ(KBOpenChannel(nullptr, 1, "P", 4), KB_ERROR_NO_ENTRY);
  EXPECT_EQ(KBCloseChannel(nullptr, 3), KB_ERROR_NO_ENTRY);
  EXPECT_EQ(KBGetStatus(nullptr, 3, nullptr, &size), KB_ERROR_NO_ENTRY);
  EXPECT_EQ(KBGetDeviceID(nullptr, 1, "P", nullptr, &size), KB_ERROR_NO_ENTRY);
  // Releasing a null library answers -1, unlike the other wrappers.
  EXPECT_EQ(KBRelease(nullptr), -1);
  EXPECT_EQ(KBInitialize("C:\\Windows\\System32\\missing.so"), nullptr);
  // "MDL:", 400 letters and the semicolon make 405 characters; the 256-byte buffer keeps 255 of
  // them and the terminator.
  WriteRootFile("kvbidi.cfg", "deviceid=MDL:" + std::string(400, 'x') + ";\n");
  library = KBInitialize("C:\\Windows\\System32\\kvbidi.so");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(iBaseGetDeviceID(library, KB_PRINTER_QUERY, "P", id), 0);
  EXPECT_EQ(std::strlen(id), 255u);
  KBRelease(library);
}

// KV_VorcCheck_DEV sets bit 0x80 of statusFlags only when the stored paper flag is 1 and the chip
// flag is nonzero. In the other cases, a missing paper flag included, it clears the bit.
TEST_F(HeadId, TheCartridgeFlagOfTheContextsDevmode) {
  struct Case {
    LONG paperFlag;  // -1 missing
    DWORD chip;
    WORD bit;
  } cases[] = {{1, 1, 0x80}, {1, 0, 0}, {0, 1, 0}, {-1, 1, 0}};
  for (const Case& c : cases) {
    Clear();
    const std::string key = PrinterKey(FullName());
    if (c.paperFlag >= 0) SetBinary(key, "KBPaperFlag", &c.paperFlag, sizeof c.paperFlag, REG_DWORD);
    BYTE status[20] = {};
    // The same place that the refresh writes the chip flag to.
    std::memcpy(status + 16, &c.chip, 4);
    SetBinary(key, "KB_PRNSTATUS", status, sizeof status);
    alignas(8) tagKVDEVMODE dm{};
    KVGetDefDevmode(&dm, printer_);
    // The bit starts as the opposite of what is expected, so a call that did nothing would fail in
    // each case.
    dm.statusFlags = static_cast<WORD>(0x80 ^ c.bit);
    KV_VorcCheck_DEV(&dm, printer_);
    EXPECT_EQ(dm.statusFlags & 0x80, c.bit) << c.paperFlag << " " << c.chip;
  }
}

}  // namespace
