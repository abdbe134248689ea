// Fixtures of the Utility page's tests: the utility module and the status
// monitor present or absent, the DAT header's capability bits, the
// environment values and head-ID record of the printer, its port's bytes.
#pragma once

#include <string>
#include <vector>

#include "ui/pages/kvutility.h"
#include "ui/pages/tests/sheet_fixture.h"

namespace utilitytest {

using pagetest::Enabled;
using pagetest::TextOf;
using pagetest::Visible;

class UtilityTest : public pagetest::SheetTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The utility module (kvutil.so) in the driver folder, or not.
  void UseUtilityModule(bool present);
  // The status-monitor information module answering in mode 2 (the
  // monitor's settings can be opened) with the monitor's program beside it
  // (or without the program), or no module.
  void UseStatusMonitor(bool present, bool program = true);
  // Bytes 4 (capability word), 6 (head-ID count) and 7 of the model's DAT
  // header.
  void SetHeader(WORD capabilities, BYTE headIds, BYTE capabilities2);
  // What the utility module was asked, a line per call.
  std::vector<std::string> UtilityCalls();

  // The driver's environment values (a value of nullptr is deleted).
  void SetTempFilePath(const char* folder);
  std::string TempFilePath();
  std::vector<BYTE> PmFlag();
  // The printer's stored head-ID record (empty when there is none).
  std::vector<BYTE> HeadIdRecord();
  // The printer's port and what its queued jobs sent there.
  std::string Port();
  std::string PrintQueuedJobs();

  // Runs the document sheet on the Utility page with the steps, then OK.
  pagetest::SheetRun OnUtilityPage(std::vector<kv::ui::Step> steps, bool ok = true);
};

}  // namespace utilitytest
