// The printer-ID dialog: the values shown (stored or the defaults), their
// ranges, how many fields a model has, storing and reading them back, and
// the check sheet's printer commands on the port.
#include <cstring>
#include <ctime>
#include <fstream>

#include "platform/base/kvtime_control.h"
#include "platform/files/kvpath.h"
#include "platform/testing/kvtest_modules.h"
#include "ui/pages/tests/utility_fixture.h"

namespace {

using namespace kv::ui;
using utilitytest::Enabled;
using utilitytest::TextOf;
using utilitytest::UtilityTest;
using utilitytest::Visible;

// Runs the printer-ID dialog from scripted steps and compares what it leaves in the registry, the
// message boxes and the port file. A test first sets the model header and the KB_HEADID record,
// then calls Run, which opens the dialog from the Utility page and plays the steps. Checks inside
// the steps see the live controls, and checks after Run see the outcome. The fields accept typing
// after the check sheet button 2366 has been clicked, so each script that types clicks it first.
class PrinterIdDialog : public UtilityTest {
 protected:
  // Opens the dialog from the Utility page with the steps.
  void Run(std::vector<Step> steps) {
    // The dialog's script has to be in place before the page script clicks 2314, because that
    // click opens the dialog and its steps run while the page is still open.
    OnDialog(KV_TEMPLATE_PRINTERID, std::move(steps));
    OnUtilityPage({Click(2314)}, false);
    ClearScripts();
  }
  // The printer's head-ID record, or none (with the rights the dialog has).
  void StoreRecord(const printinf00* record) {
    const std::string path = std::string("SOFTWARE\\KAVRO\\PRINTER\\") + uitest::kDriverName + "\\" + name_;
    HKEY key = nullptr;
    // A failed ASSERT leaves this helper only. The calling test runs on, without the record it
    // wanted.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_SET_VALUE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // With no record the value is deleted, so a record from an earlier case cannot stand in for
    // the defaults. The result of the delete is ignored, as the value may not exist.
    if (record)
      RegSetValueExA(key, "KB_HEADID", 0, REG_BINARY, reinterpret_cast<const BYTE*>(record), sizeof *record);
    else
      RegDeleteValueA(key, "KB_HEADID");
    RegCloseKey(key);
  }
  std::vector<LONG> StoredValues() {
    std::vector<BYTE> r = HeadIdRecord();
    // A missing record and one of another size both give an empty list, which also keeps the copy
    // below within the bytes read.
    if (r.size() != sizeof(printinf00)) return {};
    printinf00 record;
    std::memcpy(&record, r.data(), sizeof record);
    std::vector<LONG> values;
    // The count comes from the registry, so it is capped at ten before it is used as an index. The
    // twelve-head case expects exactly ten values for that reason.
    for (DWORD k = 0; k < record.count && k < 10; ++k) values.push_back(record.values[k]);
    return values;
  }
};

// Value k goes to field 2353 + k: {"31", "33"} types into 2353 and 2354. Fields beyond the list
// keep the text they show, so {"33"} on a two-head model would leave the second at its default.
std::vector<Step> TypeAll(const std::vector<std::string>& values) {
  std::vector<Step> steps;
  for (size_t k = 0; k < values.size(); ++k) steps.push_back(Type(2353 + static_cast<int>(k), values[k]));
  return steps;
}

TEST_F(PrinterIdDialog, Sessions) {
  struct Case {
    const char* what;
    BYTE headIds, caps2;
    std::vector<LONG> stored;         // empty: no record
    std::vector<std::string> typed;   // after the check sheet
    std::vector<LONG> expected;       // stored afterwards (empty: nothing)
    std::string message;              // the range message shown
  } cases[] = {
      {"the defaults, stored as they are", 6, 0x01, {}, {}, {50, 50, 50, 50, 50, 50}, ""},
      {"values typed after the check sheet", 6, 0x01, {}, {"30", "70", "44", "52", "48", "50"},
       {30, 70, 44, 52, 48, 50}, ""},
      {"a stored record is shown and kept", 4, 0x01, {40, 42, 44, 46}, {}, {40, 42, 44, 46}, ""},
      {"an odd value under the even rule", 6, 0x01, {}, {"31"}, {}, "Enter an even number from 30 to 70 in each field."},
      {"above the range", 6, 0x01, {}, {"50", "72"}, {}, "Enter an even number from 30 to 70 in each field."},
      {"any parity from 32 to 68", 6, 0x09, {}, {"31", "33"}, {}, "Enter a number from 32 to 68 in each field."},
      {"an odd value in the wide range", 2, 0x09, {}, {"33", "67"}, {33, 67}, ""},
      {"a three-digit entry is read as two digits", 2, 0x01, {}, {"523", "4x"}, {}, 
       "Enter an even number from 30 to 70 in each field."},
      {"two digits of three", 1, 0x01, {}, {"523"}, {52}, ""},
      {"more head IDs than the dialog shows", 12, 0x01, {}, {"32", "34", "36", "38", "40", "42", "44"},
       {32, 34, 36, 38, 40, 42, 44, 50, 50, 50}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases show how caps2 selects the rule: for six heads, 0x01 asks for even numbers from 30
    // to 70, while 0x09 takes either parity but narrows the range to 32 to 68.
    SetHeader(0x1200, c.headIds, c.caps2);
    // Emptied for each case, so that the box count checked after the run belongs to this case
    // alone.
    kv::msgbox::Clear();
    printinf00 r{};
    r.valid = 1;
    r.count = static_cast<DWORD>(c.stored.size());
    for (size_t k = 0; k < c.stored.size(); ++k) r.values[k] = c.stored[k];
    StoreRecord(c.stored.empty() ? nullptr : &r);
    // The dialog has seven fields. With twelve head IDs it shows seven, and the last three of the
    // ten stored values stay at the default 50.
    const int shown = c.headIds < 7 ? c.headIds : 7;
    // The step captures by reference, which holds because Run plays it before this loop body ends.
    std::vector<Step> steps{Call([&](HWND d) {
      for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(Visible(d, 2353 + k), k < shown) << k;
        // Controls 2360 to 2365 go with the second to seventh fields and must be shown or hidden
        // with them. The first field has no such partner.
        if (k > 0) {
          EXPECT_EQ(Visible(d, 2359 + k), k < shown) << k;
        }
        EXPECT_FALSE(Enabled(d, 2353 + k));
        if (k < shown) {
          // Fields without a stored value are expected to show 50. With {40, 42, 44, 46} and four
          // heads, each field takes its stored value.
          const LONG v = k < static_cast<int>(c.stored.size()) ? c.stored[static_cast<size_t>(k)] : 50;
          EXPECT_EQ(TextOf(d, 2353 + k), std::to_string(v));
        }
      }
      EXPECT_TRUE(Enabled(d, 2366));
      EXPECT_EQ(TextOf(d, 2369), "Print the check sheet, then type the values printed on it.");
    })};
    if (!c.typed.empty()) {
      steps.push_back(Click(2366));
      // Checks that the click has unlocked the fields before the typing steps depend on it.
      steps.push_back(Call([](HWND d) { EXPECT_TRUE(Enabled(d, 2353)); }));
      for (const Step& s : TypeAll(c.typed)) steps.push_back(s);
    }
    steps.push_back(Click(2370));
    if (!c.message.empty()) steps.push_back(Click(2371));  // the dialog stayed open
    Run(steps);
    std::vector<kv::msgbox::Record> boxes = kv::msgbox::Records();
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(StoredValues(), c.expected);
      std::vector<BYTE> r = HeadIdRecord();
      // ASSERT rather than EXPECT, since the copy below needs a full record.
      ASSERT_EQ(r.size(), 72u);
      printinf00 record;
      std::memcpy(&record, r.data(), sizeof record);
      EXPECT_EQ(record.valid, 1u);
      EXPECT_EQ(record.weavePresent, 0u);
      EXPECT_EQ(record.weaveId, 0);
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].caption, "Printer ID");
      EXPECT_EQ(boxes[0].text, c.message);
      // A refused entry must not create a record. This can be told only when none existed at the
      // start.
      if (c.stored.empty()) {
        EXPECT_TRUE(HeadIdRecord().empty());
      }
    }
    ClearScripts();
  }
}

TEST_F(PrinterIdDialog, CancelLeavesTheRegistryAlone) {
  printinf00 r{};
  r.valid = 1;
  r.count = 6;
  for (int k = 0; k < 6; ++k) r.values[k] = 40;
  StoreRecord(&r);
  // 60 is within the range and even, so Cancel alone keeps it out of the registry.
  Run({Click(2366), Type(2353, "60"), Click(2371)});
  EXPECT_EQ(StoredValues(), std::vector<LONG>(6, 40));
}

// A status program that never finishes: the dialog waits a bounded time
// with everything disabled, then shows the stored values, says why and
// offers the check sheet; OK and Cancel work again.
TEST_F(PrinterIdDialog, GivesUpWaitingForTheStatusProgram) {
  SetHeader(0x1200, 4, 0x01);
  UseStatusMonitor(true);
  kv::test::InstallModule("kvstatus.EXE", folder_);
  std::ofstream(kv::RootPath() + "/kvstatus.cfg") << "flag=0\n";
  printinf00 r{};
  r.valid = 1;
  r.count = 4;
  for (int k = 0; k < 4; ++k) r.values[k] = 44;
  StoreRecord(&r);
  Run({Call([](HWND d) {
         EXPECT_EQ(TextOf(d, 2369), "Reading the values from the printer. Please wait...");
         EXPECT_FALSE(Enabled(d, 2370));
         EXPECT_FALSE(Enabled(d, 2371));
         EXPECT_FALSE(Enabled(d, 2366));
         SYSTEMTIME now{};
         GetSystemTime(&now);
         // The clock starts at the present time and then moves only by Advance, so the limit is
         // reached without real waiting.
         kv::clock::Fake(now);
         // Just short of the limit the dialog still waits.
         for (ULONGLONG waited = 0; waited + 1000 < KV_PRINTERID_GIVE_UP_MS; waited += 1000) {
           // Pumping after each second lets the dialog act on the elapsed time. With a limit of
           // 5000 ms the loop would advance four times, to 4000, and the 2000 after it would pass
           // the limit by a second.
           kv::clock::Advance(1000);
           PumpPending();
         }
         EXPECT_FALSE(Enabled(d, 2370));
         kv::clock::Advance(2000);
         PumpPending();
         // The real clock returns before the remaining steps, which no longer depend on faked
         // time.
         kv::clock::Real();
         EXPECT_EQ(TextOf(d, 2369), "The printer did not answer. Print the check sheet, then type the values printed on it.");
         EXPECT_TRUE(Enabled(d, 2366));
         EXPECT_TRUE(Enabled(d, 2370));
         EXPECT_TRUE(Enabled(d, 2371));
         for (int k = 0; k < 4; ++k) EXPECT_EQ(TextOf(d, 2353 + k), "44") << k;
       }),
       Click(2366), Type(2353, "60"), Click(2370)});
  EXPECT_EQ(StoredValues(), (std::vector<LONG>{60, 44, 44, 44}));
}

// The check sheet goes to the port as one raw job, built from the model's
// DAT header: the packet-mode exit (byte 4 bit 7), the time and job-end
// commands (byte 7 bit 5).
TEST_F(PrinterIdDialog, TheCheckSheetReachesThePort) {
  // The lengths are given because these strings contain zero bytes. Without them this one would
  // end at its first byte and be empty.
  const std::string packet = std::string("\x00\x00\x00\x1B\x01@KJL 1284.4\n@KJL     \n", 27);
  const std::string init = "\x1B@\x1B@";
  const std::string title = std::string("Printer ID\r\n\0", 13);
  const std::string remote = std::string("\x1B(R\x08\x00\x00REMOTE1", 13);
  const std::string pattern = std::string("AI\x03\x00\x00\x00\x00", 7);
  const std::string leave = std::string("\x1B\x00\x00\x00", 4);
  const std::string defaults = std::string("LD\x00\x00", 4);
  const std::string jobEnd = std::string("JE\x01\x00\x00", 5);
  struct Case {
    WORD caps;
    BYTE caps2;
    // The shortest job adds up to 4 + 13 + 13 + 7 + 4 + 1 + 4 + 13 + 4 + 4 = 67 bytes. The
    // packet-mode exit adds 27, giving 94; the time (12) and job-end (5) commands add 17, giving
    // 84, or 111 with both.
    size_t length;
  } cases[] = {{0x1200, 0x01, 67}, {0x1280, 0x01, 94}, {0x1200, 0x21, 84}, {0x1280, 0x21, 111}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    SetHeader(c.caps, 6, c.caps2);
    // The port file and queued jobs of the previous case are removed, or their bytes would be
    // counted with this one's.
    std::remove(kv::spl::PortFilePath(Port()).c_str());
    for (DWORD id : kv::spl::JobIds(name_)) kv::spl::DeleteJob(name_, id);
    SYSTEMTIME before{};
    GetLocalTime(&before);
    Run({Click(2366), Click(2371)});
    const std::string bytes = PrintQueuedJobs();
    ASSERT_EQ(bytes.size(), c.length);
    const bool timed = c.caps2 & 0x20;
    std::string expected = (c.caps & 0x80) ? packet : "";
    expected += init + title + remote;
    // Marks where the time command starts. Its bytes vary with the clock, so both strings hold
    // twelve zeros there when they are compared, after its fields have been checked separately.
    const size_t timeAt = expected.size();
    if (timed) expected += std::string(12, '\0');
    expected += pattern + leave + "\x0C" + init + remote + defaults + (timed ? jobEnd : "") + leave;
    std::string got = bytes;
    if (timed) {
      const std::string ti = got.substr(timeAt, 12);
      EXPECT_EQ(ti.substr(0, 5), std::string("TI\x08\x00\x00", 5));
      // The year is stored high byte first: 2024 is 07 E8, or 7 * 256 + 232. The BYTE casts matter
      // where char is signed, as E8 would otherwise turn negative.
      const int year = static_cast<BYTE>(ti[5]) << 8 | static_cast<BYTE>(ti[6]);
      EXPECT_EQ(year, before.wYear);
      EXPECT_GE(static_cast<BYTE>(ti[7]), 1);
      EXPECT_LE(static_cast<BYTE>(ti[7]), 12);
      EXPECT_LE(static_cast<BYTE>(ti[9]), 23);
      EXPECT_LE(static_cast<BYTE>(ti[10]), 59);
      got.replace(timeAt, 12, std::string(12, '\0'));
    }
    EXPECT_TRUE(got == expected);
  }
}

TEST_F(PrinterIdDialog, Picture) {
  SetHeader(0x1200, 6, 0x01);
  Run({Golden("printerid-dialog")});
}

}  // namespace
