// Whole jobs as a person runs them: the kvprint program (and kvdecode) in
// processes of their own, several at once, with faults and kills, in a fresh
// root of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/kvdecode/kvdecode_lib.h"
#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_process.h"

namespace runs {

// One kvprint run: its exit status, what it said on standard error, and the
// job id it reported ("... as job N").
struct Outcome {
  int status = -1;
  std::string said;
  DWORD job = 0;
};

// A drawing whose one page shows `squares` black squares in a row.
std::string Squares(int squares);

class KvPrintRuns : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts kvprint with the quick settings (A5, draft), the test's root and
  // `args`; its standard error goes to a file of its own.
  std::unique_ptr<kv::test::Process> Start(const std::vector<std::string>& args, std::string* errorFile);
  // Reads what a run said and which job it reported, once it has ended.
  Outcome Finish(kv::test::Process& p, const std::string& errorFile, int timeoutMs = 120000);
  Outcome Print(const std::vector<std::string>& args);
  // A drawing file in the root.
  std::string DrawingFile(int squares);
  // Makes port writes give up after a second without progress.
  void ShortPortTimeout();
  // Waits (bounded) until a run has said `text`.
  bool WaitUntilSaid(const std::string& errorFile, const std::string& text, int timeoutMs = 60000);
  // Runs kvprint in a mount namespace of its own where `script` (a shell
  // script that ends with `"$@"`, the kvprint command) has mounted what it
  // wants; false when this machine does not allow it.
  bool RunInNamespace(const std::string& script, const std::vector<std::string>& args, Outcome* out);
  // Runs kvqueue on the test's root and printer with `args` before the
  // printer's name; what it said on both outputs.
  Outcome Queue(const std::vector<std::string>& args = {}, int timeoutMs = 120000);
  // Starts kvqueue the same way, its standard error in `errorFile`.
  std::unique_ptr<kv::test::Process> StartQueue(const std::vector<std::string>& args, std::string* errorFile);
  // Puts the test's (still empty) root on a disk of its own (a tmpfs), seen
  // by this process and the programs it starts; false when this machine
  // does not allow it.
  bool RootOnOwnDisk();
  // Sizes that disk to what it holds and `room` bytes more.
  bool SetRootDiskRoom(uint64_t room);
  // Makes the root read-only for this process and the programs it starts,
  // or writable again.
  bool RootReadOnly(bool readOnly);
  // Nothing is left in the spooler or behind it, and the port holds sheets
  // with these numbers of black squares.
  void ExpectNothingLeftAndSheets(const std::vector<int>& squares);
  // The native path of a job's spool file ("SPL" or "EVT").
  std::string SpoolFile(DWORD id, const char* type) const;

  std::string PortPath() const;
  std::vector<uint8_t> PortBytes() const;
  // The port decoded; false (with the error) when it does not decode.
  bool DecodePort(kvdecode::Document* doc, std::string* error) const;
  // Jobs of the printer in the spooler, and their status bits.
  std::vector<kv::spl::JobData> Jobs() const;
  // Files in the spool folder (queue locks aside), the root's temporary
  // folder and the driver folder's staging leftovers.
  std::vector<std::string> LeftoverFiles() const;

  kv::test::FreshRoot root_;
  const std::string printer_ = "KV InkJet";
  int serial_ = 0;
  int rootMounts_ = 0;

 private:
  static bool OwnMounts();
};

// The black squares of each page of a decoded document.
std::vector<int> SquaresPerPage(const kvdecode::Document& doc);

}  // namespace runs
