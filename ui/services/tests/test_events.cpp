// The printer events of an install, a connection and an upgrade, the
// registry layout they leave, the document events, the per-job hand-shake
// with the spooler side and the programs the library starts.
#include <algorithm>

#include "platform/registry/kvregistry.h"
#include "ui/services/kvuievents.h"
#include "ui/services/tests/install_fixture.h"

using namespace uitest;

namespace {

// Launches and ParameterFile both use up what they read, so a test can look at each launch or
// parameter file just once and has to keep the result if it needs it again.
class Events : public InstalledPrinter {
 protected:
  // The launches recorded since the last call.
  static std::vector<kv::LaunchRecord> Launches() {
    // The copy is taken before the record is cleared; a second call with no launch in between
    // returns an empty list.
    std::vector<kv::LaunchRecord> l = kv::RecordedLaunches();
    kv::ClearRecordedLaunches();
    return l;
  }
  // The parameter file a command names after "/F " (its content, and the
  // file is removed).
  static std::string ParameterFile(const std::string& command) {
    // The path has to be quoted and be the last thing in the command. For p /F "C:\a" the match is
    // at 1 and the length is 11, so the path starts at 6 and is 11 - 1 - 6 = 4 characters long,
    // which drops the closing quote.
    size_t at = command.find(" /F \"");
    if (at == std::string::npos) return "<none>";
    std::string path = command.substr(at + 5, command.size() - at - 6);
    std::ifstream in(kv::MapPath(path.c_str()), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    DeleteFileA(path.c_str());
    return content;
  }
  // GetTempPathA ends the folder with a backslash, so callers append a file name directly.
  std::string TempFolder() const {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    return temp;
  }
};

TEST_F(Events, InstallingThePrinterGoesThroughItsPrinterEvent) {
  // The spooler-side driver's name, from the printer event.
  EXPECT_EQ(PrinterData(u"SPLUserModePrinterDriver"), "kvspool.so");
  // The registry layout with its defaults; the temporary folder is the
  // spooler's own for each job until the user chooses one.
  EXPECT_EQ(Text(kDriverKey, "TempFilePath"), "<missing>");
  EXPECT_EQ(Text(kDriverKey, "KVFilesPath"), "C:\\Program Files\\KAVRO\\KV InkJet 100\\");
  DWORD type = 0;
  std::string bytes;
  ASSERT_TRUE(Value(kDriverKey, "PMFlag", &type, &bytes));
  EXPECT_EQ(type, DWORD(REG_BINARY));
  // The explicit length is needed because the value holds a zero byte, at which a plain literal
  // would end. The two bytes are a little-endian WORD of 1.
  EXPECT_EQ(bytes, std::string("\x01\x00", 2));
  EXPECT_NE(GetFileAttributesA("C:\\Program Files\\KAVRO\\KV InkJet 100"), INVALID_FILE_ATTRIBUTES);
  // Both keys let every user read and write them, not delete them or
  // change their list.
  for (const std::string& key : {std::string(kDriverKey), PrinterKey(FullName())}) {
    SCOPED_TRACE(key);
    bool hasList = false;
    std::vector<kv::RegistryAccessEntry> list;
    ASSERT_EQ(kv::RegistryGetAccessList(HKEY_LOCAL_MACHINE, key.c_str(), &hasList, &list), ERROR_SUCCESS);
    ASSERT_TRUE(hasList);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, DWORD(KV_ACCESS_ALLOWED));
    EXPECT_EQ(list[0].rights, DWORD(KV_SHARED_KEY_RIGHTS));
    EXPECT_EQ(list[0].trustee, "Everyone");
    HKEY h = nullptr;
    // KEY_ALL_ACCESS also asks for deleting the key and changing its list, which the single entry
    // does not grant, so the whole open is refused. The shared access on the next line has to
    // succeed on the same key.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &h), ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KV_SHARED_KEY_ACCESS, &h), ERROR_SUCCESS);
    RegCloseKey(h);
  }
  // The stamp and set-up programs of the data file, and the information
  // module asked for the event program (which this package does not have).
  EXPECT_TRUE(WaitForText("programs.log", "kvstamp.exe [C:\\Windows\\System32]\n"));
  EXPECT_TRUE(WaitForText("programs.log", "kvsetup.exe [" + name_ + "] [/s]\n"));
  EXPECT_NE(RootFile("kvstmi.log").find("KSM_GetInfo " + name_ + " KV InkJet 100 2 "), std::string::npos);
}

TEST_F(Events, AConnectionAndAnInstallStartTheMonitorsEventProgram) {
  // The program has to be in the driver folder before Install runs, since the launches checked
  // below are started by the install itself.
  kv::test::InstallModule("kvstmon.exe", kv::spl::DriverFolder());
  const std::string local = name_;
  // Install works on name_, so changing it is how one test makes several printers. local keeps the
  // fixture's own name for building the others and for putting it back at the end.
  name_ = local + " again";
  Install();
  EXPECT_TRUE(WaitForText("programs.log", "kvstmon.exe [/I:KVIJ100]\n"));
  // A connection: the key of its full name, the event program told so, no
  // set-up program (the programs run on their own: each is looked for by
  // what it was given).
  name_ = local + " shared";
  Install("printhost");
  const std::string full = "\\\\printhost\\" + name_;
  EXPECT_TRUE(WaitForText("programs.log", "kvstmon.exe [/I:KVIJ100] [/NP]\n"));
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, PrinterKey(full).c_str(), 0, KEY_QUERY_VALUE, &h), ERROR_SUCCESS);
  RegCloseKey(h);
  EXPECT_TRUE(WaitForText("programs.log", "kvsetup.exe [" + local + " again] [/s]\n"));
  // full starts with \\printhost\, so this search cannot be satisfied by the set-up line of a
  // local printer, which has the bare name after the bracket.
  EXPECT_EQ(RootFile("programs.log").find("kvsetup.exe [" + full), std::string::npos);
  kv::spl::DeletePrinter(local + " again");
  kv::spl::DeletePrinter(name_);
  // Restored last, because the deletion just above still needs the name of the shared printer.
  name_ = local;
}

TEST_F(Events, AnInstallStartsFromTheDefaultsOfTheRegistryLayout) {
  // Both values are set to something other than their defaults first (3 instead of 1, a folder
  // instead of none), so the checks after the install can tell a reset from a value that was left
  // alone.
  SetPMFlag(3);
  const char elsewhere[] = "C:\\Elsewhere\\";
  // The size of the array includes the terminating zero, which a REG_SZ value is stored with.
  SetBinary(kDriverKey, "TempFilePath", elsewhere, sizeof elsewhere, REG_SZ);
  // Without the deletion Install would find the printer there already and take the upgrade path,
  // which is a different case. The old handle belongs to the deleted printer, so it is closed and
  // cleared before anything can use it.
  ASSERT_TRUE(kv::spl::DeletePrinter(name_));
  ClosePrinter(printer_);
  printer_ = nullptr;
  Install();
  DWORD type = 0;
  std::string bytes;
  ASSERT_TRUE(Value(kDriverKey, "PMFlag", &type, &bytes));
  EXPECT_EQ(bytes, std::string("\x01\x00", 2));
  EXPECT_EQ(Text(kDriverKey, "TempFilePath"), "<missing>");
  // SetTempPath alone keeps what is there.
  SetPMFlag(2);
  SetBinary(kDriverKey, "TempFilePath", elsewhere, sizeof elsewhere, REG_SZ);
  EXPECT_EQ(SetTempPath(kSampleDriver, name_.c_str()), 1);
  ASSERT_TRUE(Value(kDriverKey, "PMFlag", &type, &bytes));
  EXPECT_EQ(bytes, std::string("\x02\x00", 2));
  EXPECT_EQ(Text(kDriverKey, "TempFilePath"), elsewhere);
  // RefreshRegData takes the three values away.
  std::u16string wide(name_.begin(), name_.end());
  // The handle from before the deletion was closed above, so printer_ is opened again on the new
  // printer for the calls that take a handle.
  ASSERT_TRUE(OpenPrinterW(wide.data(), &printer_, nullptr));
  EXPECT_EQ(RefreshRegData(printer_), 1);
  for (const char* name : {"TempFilePath", "KVFilesPath", "PMFlag"}) EXPECT_EQ(Text(kDriverKey, name), "<missing>");
  EXPECT_EQ(RefreshRegData(nullptr), 0);
}

TEST_F(Events, UpgradingToANewDriverKeepsTheUsersSettings) {
  // The user's settings, stored in the NT 3.51 form of an older driver.
  alignas(8) tagKVDEVMODE dm{};
  ASSERT_EQ(KVGetDefDevmode(&dm, printer_), 1);
  // Orientation and copies are the two settings followed through the conversion to the old form,
  // the upgrade and the read back at the end.
  dm.dm.dmOrientation = DMORIENT_LANDSCAPE;
  dm.dm.dmCopies = 4;
  std::vector<BYTE> old(KVDM351_TOTALSIZE);
  LONG needed = KVDM351_TOTALSIZE;
  ASSERT_EQ(CommonDrvConvertDevmode(nullptr, KVPublic(&dm), reinterpret_cast<DEVMODEW*>(old.data()), &needed, 2,
                                    nullptr, printer_),
            1);
  // The structure only points at the devmode in old, so that buffer has to live until SetPrinterW
  // has returned. The members not set here stay null or zero.
  PRINTER_INFO_2W info{};
  info.pDevMode = reinterpret_cast<DEVMODEW*>(old.data());
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  ASSERT_TRUE(SetPrinterW(printer_, 2, reinterpret_cast<BYTE*>(&info), 0));
  WCHAR valueName[] = u"SPLUserModePrinterDriver";
  // A wrong name is stored on purpose: the check for kvspool.so after the second install can then
  // pass only if the upgrade wrote the value again. The sizes passed are in bytes and include the
  // terminating zero.
  WCHAR stale[] = u"old.so";
  ASSERT_EQ(SetPrinterDataW(printer_, valueName, REG_SZ, reinterpret_cast<BYTE*>(stale), sizeof stale), DWORD(ERROR_SUCCESS));

  // The second install registers the driver again.
  kv::install::Result r = Install();
  EXPECT_TRUE(r.printerExisted);
  EXPECT_EQ(PrinterData(u"SPLUserModePrinterDriver"), "kvspool.so");
  DWORD size = 0;
  // The first call has no buffer and is expected to fail; it is made for the size it reports. The
  // devmode pointer read afterwards points into buffer, which therefore has to outlive stored.
  GetPrinterW(printer_, 2, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  ASSERT_TRUE(GetPrinterW(printer_, 2, buffer.data(), size, &size));
  const DEVMODEW* stored = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->pDevMode;
  ASSERT_NE(stored, nullptr);
  // Version and total size show that the stored devmode was converted to the current form, and the
  // two settings show that the conversion did not fall back to defaults.
  EXPECT_EQ(stored->dmDriverVersion, KVDM_DRIVERVERSION);
  EXPECT_EQ(stored->dmSize + stored->dmDriverExtra, KVDM_TOTALSIZE);
  EXPECT_EQ(stored->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(stored->dmCopies, 4);
}

TEST_F(Events, AnUpgradeOnlyOfLevelOneAndAPrinterThatOpens) {
  std::string name = name_;
  DRIVER_UPGRADE_INFO_1 info{name.data(), nullptr};
  // The last error is cleared first, so the code checked below must come from the refused call.
  SetLastError(0);
  EXPECT_FALSE(DrvUpgradePrinter(2, reinterpret_cast<LPBYTE>(&info)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(DrvUpgradePrinter(1, nullptr));
  char missing[] = "No Such Printer";
  DRIVER_UPGRADE_INFO_1 other{missing, nullptr};
  EXPECT_FALSE(DrvUpgradePrinter(1, reinterpret_cast<LPBYTE>(&other)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // The same structure that was refused at level 2 is accepted at level 1, so the level alone made
  // the difference.
  EXPECT_TRUE(DrvUpgradePrinter(1, reinterpret_cast<LPBYTE>(&info)));
  // Printer events other than these two do nothing and answer TRUE.
  std::u16string wide(name_.begin(), name_.end());
  // The log left by earlier requests is removed first; an empty one afterwards shows that neither
  // event asked the information module.
  RemoveRootFile("kvstmi.log");
  EXPECT_TRUE(DrvPrinterEvent(reinterpret_cast<LPWSTR>(wide.data()), PRINTER_EVENT_DELETE, 0, 0));
  EXPECT_TRUE(DrvPrinterEvent(nullptr, PRINTER_EVENT_INITIALIZE, 0, 0));
  EXPECT_EQ(RootFile("kvstmi.log"), "");
}

TEST_F(Events, CreateAndResetTheContextWithTheMergedDevmode) {
  alignas(8) tagKVDEVMODE app{};
  ASSERT_EQ(KVGetDefDevmode(&app, printer_), 1);
  app.dm.dmCopies = 3;
  // DM_COPIES marks the copies as set by the application, which is what lets the 3 count when the
  // devmodes are merged.
  app.dm.dmFields |= DM_COPIES;
  std::u16string device(name_.begin(), name_.end()), driver = u"WINSPOOL";
  // The structure holds bare pointers to driver, device and app, so all three have to stay in
  // place while the events below use it.
  DOCEVENT_CREATEDCPRE pre{reinterpret_cast<LPWSTR>(driver.data()), reinterpret_cast<LPWSTR>(device.data()),
                           KVPublic(&app), FALSE};
  // The cartridge chip answered at the last head-ID refresh.
  const DWORD one = 1;
  SetBinary(PrinterKey(FullName()), "KBPaperFlag", &one, sizeof one, REG_DWORD);
  BYTE status[20] = {};
  // Byte 16 is what the test varies: with 1 the merged devmode must have bit 0x80 in statusFlags,
  // and with 0 further down it must not, while KBPaperFlag stays at 1 in both.
  status[16] = 1;
  SetBinary(PrinterKey(FullName()), "KB_PRNSTATUS", status, sizeof status);
  for (int event : {DOCUMENTEVENT_CREATEDCPRE, DOCUMENTEVENT_RESETDCPRE}) {
    SCOPED_TRACE(event);
    DEVMODEW* given = nullptr;
    DEVMODEW* appPointer = KVPublic(&app);
    // The two events take different input: creating a context passes the whole structure,
    // resetting one passes the address of a devmode pointer. The size has to match the form used.
    PVOID in = event == DOCUMENTEVENT_CREATEDCPRE ? static_cast<PVOID>(&pre) : static_cast<PVOID>(&appPointer);
    ULONG cbIn = event == DOCUMENTEVENT_CREATEDCPRE ? sizeof pre : sizeof appPointer;
    ASSERT_EQ(DrvDocumentEvent(printer_, nullptr, event, cbIn, in, sizeof given, &given), DOCUMENTEVENT_SUCCESS);
    ASSERT_NE(given, nullptr);
    const auto* dm = reinterpret_cast<const tagKVDEVMODE*>(given);
    EXPECT_EQ(dm->dm.dmCopies, 3);
    EXPECT_EQ(dm->dm.dmDriverVersion, KVDM_DRIVERVERSION);
    EXPECT_EQ(dm->statusFlags & 0x80, 0x80);
    // event + 1 is the POST event that belongs to the PRE event. It gets the devmode pointer back
    // so that the library can release it, which is why all checks on dm come before this call.
    EXPECT_EQ(DrvDocumentEvent(printer_, nullptr, event + 1, sizeof given, &given, 0, nullptr), DOCUMENTEVENT_SUCCESS);
  }
  // Without the chip's answer the flag is cleared.
  status[16] = 0;
  SetBinary(PrinterKey(FullName()), "KB_PRNSTATUS", status, sizeof status);
  DEVMODEW* given = nullptr;
  ASSERT_EQ(DrvDocumentEvent(printer_, nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, sizeof given, &given), 1);
  EXPECT_EQ(reinterpret_cast<const tagKVDEVMODE*>(given)->statusFlags & 0x80, 0);
  DrvDocumentEvent(printer_, nullptr, DOCUMENTEVENT_CREATEDCPOST, sizeof given, &given, 0, nullptr);
  // Input that cannot be read and events the library does not handle.
  EXPECT_EQ(DrvDocumentEvent(printer_, nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, 0, nullptr), -1);
  EXPECT_EQ(DrvDocumentEvent(printer_, nullptr, DOCUMENTEVENT_CREATEDCPRE, 4, &pre, sizeof given, &given), -1);
  EXPECT_EQ(DrvDocumentEvent(printer_, nullptr, DOCUMENTEVENT_STARTDOCPOST, 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(DrvDocumentEvent(printer_, nullptr, DOCUMENTEVENT_CREATEDCPOST, 0, nullptr, 0, nullptr), 1);
  // The create and reset pairs are 1 to 4 and STARTDOCPOST is 13, so those numbers are not in this
  // list.
  for (int event : {0, 6, 7, 8, 9, 10, 11, 12, 14, 99})
    EXPECT_EQ(DrvDocumentEvent(printer_, nullptr, event, 0, nullptr, 0, nullptr), 0) << event;
  // A printer without a stored or default devmode.
  EXPECT_EQ(DrvDocumentEvent(nullptr, nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, sizeof given, &given), -1);
}

// The first of the two sides of a job writes the hand-shake value with
// "PMFlag"; the other takes its flags and deletes it.
TEST_F(Events, TheJobsHandShakeWithTheSpoolerSide) {
  HANDLE job = nullptr;
  DWORD id = StartJob(&job);
  ASSERT_NE(id, 0u);
  SYSTEMTIME submitted{};
  {
    DWORD need = 0;
    GetJobW(printer_, id, 1, nullptr, 0, &need);
    std::vector<BYTE> buffer(need);
    ASSERT_TRUE(GetJobW(printer_, id, 1, buffer.data(), need, &need));
    // The time is copied out because the job information lives in buffer, which ends with this
    // block. It is the time the hand-shake values are compared with.
    submitted = reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Submitted;
  }
  // The value name ends in the job number, for example KAVROPPEXESMNAME12 for job 12, so jobs do
  // not share a hand-shake value.
  const std::string name = "KAVROPPEXESMNAME" + std::to_string(id);
  // The value is 18 bytes: 2 of flags, then the 16 of a SYSTEMTIME. Extra bytes stay 0x7f, so a
  // reader that went past the 18 would pick up something recognisable.
  auto handshake = [&](WORD flags, SYSTEMTIME when, size_t extra = 0) {
    std::string v(18 + extra, '\x7f');
    std::memcpy(v.data(), &flags, 2);
    std::memcpy(v.data() + 2, &when, sizeof when);
    return v;
  };
  SYSTEMTIME earlier = submitted;
  // The remainder keeps the second in range: 59 becomes 0, which is still different from the
  // submission time.
  earlier.wSecond = static_cast<WORD>((earlier.wSecond + 1) % 60);
  SYSTEMTIME otherDay = submitted;
  otherDay.wDayOfWeek = static_cast<WORD>((otherDay.wDayOfWeek + 1) % 7);  // not compared
  // In the first case PMFlag is 3 and there is no value, so the flags are 3 and a value with 3 is
  // left for the other side. In the second the waiting value matches the job, so its 2 wins over
  // the PMFlag of 1 and it is deleted. In the third the time is one second off, so the value
  // counts as absent and is replaced by one with the 1 of PMFlag.
  struct Case {
    const char* what;
    std::string pmFlag;  // "" missing
    std::string value;   // "" missing
    INT result;
    WORD flags;
    std::string after;   // the value afterwards ("" missing)
  } cases[] = {
      {"this side first", std::string("\x03\x00", 2), "", 1, 3, handshake(3, submitted)},
      {"the spooler side first", std::string("\x01\x00", 2), handshake(2, otherDay), 1, 2, ""},
      {"a stale value of an earlier job", std::string("\x01\x00", 2), handshake(2, earlier), 1, 1, handshake(1, submitted)},
      {"no PMFlag", "", "", 0, 0, ""},
      {"a longer value is read as far as it goes", std::string("\x01\x00", 2), handshake(6, submitted, 4), 1, 6, ""},
      {"a longer PMFlag gives its first bytes", std::string("\x05\x00\x09\x09", 4), "", 1, 5, handshake(5, submitted)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverKey, 0, KV_SHARED_KEY_ACCESS, &key), ERROR_SUCCESS);
    // Both values are removed before each case, since the case before may have left either of them
    // and an empty string in the table means that the value must be absent.
    RegDeleteValueA(key, "PMFlag");
    RegDeleteValueA(key, name.c_str());
    if (!c.pmFlag.empty())
      RegSetValueExA(key, "PMFlag", 0, REG_BINARY, reinterpret_cast<const BYTE*>(c.pmFlag.data()),
                     static_cast<DWORD>(c.pmFlag.size()));
    if (!c.value.empty())
      RegSetValueExA(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(c.value.data()),
                     static_cast<DWORD>(c.value.size()));
    RegCloseKey(key);
    WORD flags = 0;
    EXPECT_EQ(CheckStatusBit(kSampleDriver, &flags, &id, printer_), c.result);
    EXPECT_EQ(flags, c.flags);
    DWORD type = 0;
    std::string after;
    if (c.after.empty()) EXPECT_FALSE(Value(kDriverKey, name.c_str(), &type, &after));
    else {
      ASSERT_TRUE(Value(kDriverKey, name.c_str(), &type, &after));
      EXPECT_EQ(after, c.after);
      EXPECT_EQ(type, DWORD(REG_BINARY));
    }
  }
  WORD flags = 0;
  EXPECT_EQ(CheckStatusBit("No Such Driver", &flags, &id, printer_), 0);
  // The job is kept open to the end because its submission time is part of each comparison above.
  EndDocPrinter(job);
  ClosePrinter(job);
}

// What STARTDOCPOST starts by the job's PM flags and the monitor's answer.
TEST_F(Events, TheJobsStartStartsThePreviewAndTheJobProgram) {
  kv::test::InstallModule("kvstmon.exe", kv::spl::DriverFolder());
  const std::string folder = DriverFolder();
  const std::string preview = "\"" + folder + "kvpview.exe\" KAVROPPEXESMNAME";
  // The preview starts for the flags with bit 2 set, 2 and 3, unless the answer is result=0 and
  // the flag lacks that bit. The /KVM number follows bit 1: flag 1 gives "1", flags 0 and 2 give
  // "0". With mode=1 the /KVM line goes away and flag 0 starts nothing; with result=2 flag 0
  // starts nothing either; with result=0 no job program starts.
  struct Case {
    WORD pmFlag;
    const char* script;
    bool previewStarted;
    const char* jobFile;  // the job program's parameter file (no /J part), or null: not started
  } cases[] = {
      {1, "", false, "/P \"%s\"\r\n%s\r\n/KVM \"1\""},
      {0, "", false, "/P \"%s\"\r\n%s\r\n/KVM \"0\""},
      {0, "mode=1\n", false, nullptr},
      {1, "mode=1\n", false, "/P \"%s\"\r\n%s"},
      {1, "result=2\n", false, "/P \"%s\"\r\n%s\r\n/KVM \"1\""},
      {0, "result=2\n", false, nullptr},
      {1, "result=0\n", false, nullptr},
      {3, "result=0\n", true, nullptr},
      {2, "", true, "/P \"%s\"\r\n%s\r\n/KVM \"0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pmFlag) + " " + c.script);
    // The flag and the module's script have to be in place before the event, which acts on both.
    // Each case also starts a new job, so no hand-shake value of an earlier case carries its
    // number.
    SetPMFlag(c.pmFlag);
    WriteRootFile("kvstmi.cfg", c.script);
    HANDLE job = nullptr;
    LONG id = static_cast<LONG>(StartJob(&job));
    ASSERT_NE(id, 0);
    kv::SetLaunchRecording(true);
    kv::ClearRecordedLaunches();
    EXPECT_EQ(DrvDocumentEvent(printer_, nullptr, DOCUMENTEVENT_STARTDOCPOST, sizeof id, &id, 0, nullptr), 1);
    kv::SetLaunchRecording(false);
    std::vector<kv::LaunchRecord> l = Launches();
    // at counts the launches accounted for so far. It fixes the order, preview before job program,
    // and the size check at the end catches any launch the case does not expect.
    size_t at = 0;
    if (c.previewStarted) {
      ASSERT_GT(l.size(), at);
      EXPECT_EQ(l[at].function, "CreateProcessA");
      EXPECT_EQ(l[at].commandLine, preview + std::to_string(id) + "," + folder + "kvprn.dat," + name_ + ",2,1");
      EXPECT_EQ(l[at].startupFlags, DWORD(STARTF_USESHOWWINDOW));
      EXPECT_EQ(l[at].showWindow, WORD(SW_HIDE));
      ++at;
    }
    if (c.jobFile) {
      ASSERT_GT(l.size(), at);
      EXPECT_EQ(l[at].function, "WinExec");
      EXPECT_EQ(l[at].showWindow, WORD(SW_SHOW));
      // Searching backwards from position 0 is a test for the beginning of the string. Only the
      // beginning can be compared, because the rest of the temporary file's name is not known
      // here.
      EXPECT_EQ(l[at].commandLine.rfind("\"" + folder + "kvstmon.exe\" /F \"" + TempFolder() + "kvi", 0), 0u);
      char expected[512];
      // The first %s takes the printer name and the second the job part. For printer P and job 12
      // the first case becomes /P "P", /J "12" and /KVM "1" on three lines, with no line end after
      // the last.
      std::snprintf(expected, sizeof expected, c.jobFile, name_.c_str(),
                    ("/J \"" + std::to_string(id) + "\"").c_str());
      EXPECT_EQ(ParameterFile(l[at].commandLine), expected);
      ++at;
    }
    EXPECT_EQ(l.size(), at);
    EndDocPrinter(job);
    ClosePrinter(job);
  }
}

TEST_F(Events, MonitorRequestsFromTheInformationModule) {
  kv::test::InstallModule("kvstmon.exe", kv::spl::DriverFolder());
  const std::string folder = DriverFolder(), program = "\"" + folder + "kvstmon.exe\"";
  char out[KV_PATH_MAX];
  DWORD job = 17;
  // Without a script the result is 4, mode=1 makes it 3, and result=2 gives 2 even together with
  // mode=1; result=0 gives 1 and result=-1 gives -1. A 3 or 4 does not promise a command: the
  // environment request still has one with mode=1, only without /E, while the job request has an
  // empty text.
  struct Case {
    const char* script;
    INT type;
    INT result;
    // The quoted text shows the escaping: inner quotes get a backslash, the backslash before arg
    // stays single, and the one at the end is doubled so that it cannot escape the closing quote.
    std::string text;  // the text without the parameter file's path
    std::string file;  // "<none>" without one
  } cases[] = {
      {"", KV_STM_INITIALIZE, 4, program + " /I:\"KVIJ100\"", "<none>"},
      {"install=a \"quoted\" \\arg\\\n", KV_STM_CONNECTION, 4, program + " /I:\"a \\\"quoted\\\" \\arg\\\\\" /NP",
       "<none>"},
      {"", KV_STM_UTILITY, 4, program + " /F ", "/P \"" + name_ + "\""},
      {"", KV_STM_ENVIRONMENT, 4, program + " /F ", "/P \"" + name_ + "\"\r\n/E"},
      {"mode=1\n", KV_STM_ENVIRONMENT, 3, program + " /F ", "/P \"" + name_ + "\""},
      {"", KV_STM_PROBE, 4, "", "<none>"},
      {"", KV_STM_BIDI, 4, "C:\\Windows\\System32\\kvbidi.so", "<none>"},
      {"", KV_STM_JOB_MONITOR, 4, program + " /F ", "/P \"" + name_ + "\"\r\n/J \"17\"\r\n/KVM \"1\""},
      {"", KV_STM_JOB, 4, program + " /F ", "/P \"" + name_ + "\"\r\n/J \"17\"\r\n/KVM \"0\""},
      {"mode=1\n", KV_STM_JOB, 3, "", "<none>"},
      {"result=2\nmode=1\n", KV_STM_JOB, 2, "", "<none>"},
      {"result=2\n", KV_STM_PROBE, 2, "", "<none>"},
      {"result=0\n", KV_STM_UTILITY, 1, "", "<none>"},
      {"result=-1\n", KV_STM_UTILITY, -1, "", "<none>"},
      {"job=a\"b.exe\n", KV_STM_JOB, -1, "", "<none>"},
      // A program that is not there: nothing to start, no file left.
      {"job=missing.exe\n", KV_STM_JOB, -1, "", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " type " + std::to_string(c.type));
    WriteRootFile("kvstmi.cfg", c.script);
    // out is not cleared between the cases, so an empty text after a case that filled it shows
    // that the call empties the buffer itself.
    EXPECT_EQ(MakeSTMParameter(out, printer_, c.type, &job), c.result);
    std::string text = out;
    const std::string file = ParameterFile(text);
    // The cut keeps the four characters of " /F " with their last blank, which is why the expected
    // texts end in a blank.
    if (file != "<none>") text = text.substr(0, text.find(" /F ") + 4);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(file, c.file);
  }
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  WIN32_FIND_DATAA found;
  // ParameterFile has removed every file that a command named, so a file found here would have
  // been left by a request that returned no command for it.
  HANDLE search = FindFirstFileA((std::string(temp) + "kvi*").c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << found.cFileName;
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  // Without the information module: no answer.
  DeleteFileA((kv::spl::DriverFolder() + "\\kvstmi.so").c_str());
  EXPECT_EQ(MakeSTMParameter(out, printer_, KV_STM_PROBE, nullptr), -1);
  EXPECT_EQ(MakeSTMParameter(out, nullptr, KV_STM_PROBE, nullptr), -1);
}

TEST_F(Events, StampAndSetUpProgramsAndThePreviewsNames) {
  const std::string folder = DriverFolder();
  char text[KV_PATH_MAX];
  // The text is the driver folder followed by labelled names separated by a comma. It is passed on
  // unchanged to KVExtractFile and KVVenderSetup, which each pick their own label.
  ASSERT_EQ(GetExeName(printer_, text), 1);
  EXPECT_EQ(std::string(text), folder + "Stamp:kvstamp.exe,Setup:kvsetup.exe");
  kv::SetLaunchRecording(true);
  kv::ClearRecordedLaunches();
  EXPECT_EQ(KVExtractFile(text, printer_), 1);
  EXPECT_EQ(KVVenderSetup(text, printer_), 1);
  // A missing label, a quote inside the name and an empty name are all refused. The count of two
  // launches below shows that none of the three started anything.
  EXPECT_EQ(KVVenderSetup("Stamp:kvstamp.exe", printer_), 0);
  EXPECT_EQ(KVExtractFile("Stamp:a\"b.exe", printer_), 0);
  EXPECT_EQ(KVExtractFile("Stamp:,Setup:x.exe", printer_), 0);
  std::vector<kv::LaunchRecord> l = Launches();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].commandLine, "\"" + folder + "kvstamp.exe\" \"C:\\Windows\\System32\"");
  EXPECT_EQ(l[1].commandLine, "\"" + folder + "kvsetup.exe\" \"" + name_ + "\" /s");
  for (const kv::LaunchRecord& r : l) {
    EXPECT_EQ(r.function, "CreateProcessA");
    EXPECT_EQ(r.showWindow, WORD(SW_HIDE));
  }
  // Splitting the command line has to give the printer name back as one argument, whatever blanks
  // it contains.
  EXPECT_EQ(l[1].argv, (std::vector<std::string>{folder + "kvsetup.exe", name_, "/s"}));

  char path[KV_PATH_MAX], data[KV_PATH_MAX];
  ASSERT_EQ(GetPathName(printer_, path), 1);
  EXPECT_EQ(std::string(path), folder);
  ASSERT_EQ(GetPrePrintModName(printer_, path, data), 1);
  EXPECT_STREQ(path, "kvpview.exe");
  EXPECT_EQ(std::string(data), folder + "kvprn.dat");
  EXPECT_EQ(GetWMSupport(printer_), 1);
  EXPECT_EQ(GetWMSupport(nullptr), 0);
}

// The write-access probes: a second printer of the driver finds the
// driver's key made already and gets its own key all the same.
TEST_F(Events, TheProbesMakeTheKeyOfEveryPrinter) {
  EXPECT_EQ(ChkRegAtt(), 1);
  // No printer of this name is installed; the probe works from the two names alone and makes the
  // key from them.
  const std::string second = name_ + " second";
  EXPECT_EQ(ChkRegKey_Att(kSampleDriver, second.c_str()), 1);
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, PrinterKey(second).c_str(), 0, KV_SHARED_KEY_ACCESS, &h), ERROR_SUCCESS);
  RegCloseKey(h);
  // A driver without a key: made with the printer's.
  EXPECT_EQ(ChkRegKey_Att("KV Other Driver", "Other Printer"), 1);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KAVRO\\PRINTER\\KV Other Driver\\Other Printer", 0,
                          KV_SHARED_KEY_ACCESS, &h),
            ERROR_SUCCESS);
  RegCloseKey(h);
  alignas(8) tagKVDEVMODE dm{};
  ASSERT_EQ(KVGetDefDevmode(&dm, printer_), 1);
  EXPECT_EQ(ChkSysDirAtt(&dm), 1);
  EXPECT_EQ(ChkSysDirAtt(nullptr), 0);
}

TEST(CommandLines, QuotedArgumentsSplitBackIntoThemselves) {
  const char* texts[] = {"plain", "with blanks", "a\"quote", "trailing\\", "back\\\"quote", "\\\\server\\share",
                         "", "two\\\\\"quotes\"\""};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    char line[KV_PATH_MAX] = "prog ";
    ASSERT_EQ(KVAppendQuoted(line, sizeof line, t), 1);
    EXPECT_EQ(kv::SplitCommandLine(line), (std::vector<std::string>{"prog", t}));
  }
  // "prog " and its zero take 6 of the 8 bytes, and the quoted word needs 9 more. The call has to
  // refuse as a whole and leave the line as it was, not cut the argument short.
  char small[8] = "prog ";
  EXPECT_EQ(KVAppendQuoted(small, sizeof small, "toolong"), 0);
  EXPECT_STREQ(small, "prog ");
}

// A driver name of 32 characters or more: the registry keys carry the whole
// name, as the spooler side names them, while the devmode keeps 31.
TEST_F(Events, LongDriverNamesNameTheirKeysWhole) {
  const std::string longName = "KV InkJet 100 with a name of forty chars";
  ASSERT_EQ(longName.size(), 40u);
  // The options are filled in here because this test needs a driver name of its own. The printer
  // gets its own handle too, so the fixture's printer_ is not disturbed.
  kv::install::Options o;
  o.packageDirs = {KV_TEST_PACKAGE_DIR, KV_TEST_MODULE_DIR};
  o.printerName = name_ + " long";
  o.driverName = longName;
  ASSERT_TRUE(kv::install::InstallPrinter(o).ok);
  std::u16string wide(o.printerName.begin(), o.printerName.end());
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(wide.data(), &printer, nullptr));
  char model[256];
  ASSERT_EQ(GetModelName(printer, model), 1);
  EXPECT_EQ(std::string(model), longName);
  const std::string key = std::string(KV_PRINTER_KEY) + longName;
  EXPECT_EQ(Text(key, "KVFilesPath"), "C:\\Program Files\\KAVRO\\" + longName + "\\");
  HANDLE job = nullptr;
  std::u16string jobPrinter = wide;
  ASSERT_TRUE(OpenPrinterW(jobPrinter.data(), &job, nullptr));
  DOC_INFO_1W di{const_cast<char16_t*>(u"long"), nullptr, nullptr};
  LONG id = static_cast<LONG>(StartDocPrinterW(job, 1, reinterpret_cast<BYTE*>(&di)));
  ASSERT_NE(id, 0);
  EXPECT_EQ(DrvDocumentEvent(printer, nullptr, DOCUMENTEVENT_STARTDOCPOST, sizeof id, &id, 0, nullptr), 1);
  DWORD type = 0;
  std::string value;
  // The value is looked for under the key with all 40 characters. Had the event taken the name
  // from the devmode, with its 31, the value would be under another key and not be found.
  EXPECT_TRUE(Value(key, ("KAVROPPEXESMNAME" + std::to_string(id)).c_str(), &type, &value));
  EndDocPrinter(job);
  ClosePrinter(job);
  ClosePrinter(printer);
  // This printer is not the one in name_, so the test removes it itself, after closing both
  // handles.
  kv::spl::DeletePrinter(o.printerName);
}

}  // namespace
