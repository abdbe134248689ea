// kvprint as a person runs it: the progress of a job in a log and at a
// terminal, Ctrl-C in the middle of a job, the question of a manual-duplex
// job, and the media the job prints on.
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>

#include "host/kvdecode/kvdecode_lib.h"
#include "platform/testing/kvtest_process.h"
#include "tests/programs/programs.h"
#include "tests/programs/terminal.h"

namespace programs {
namespace {

std::string Printable(const std::string& screen) {
  std::string out;
  for (char c : screen) {
    if (c == '\r') out += "<CR>";
    else if (c == '\033') out += "<ESC>";
    else out += c;
  }
  return out;
}

// The sheets of the port that have ink on them.
size_t InkedSheets(const std::vector<uint8_t>& bytes) {
  kvdecode::Document doc;
  std::string error;
  if (bytes.empty() || !kvdecode::Decode(bytes.data(), bytes.size(), doc, error)) return 0;
  size_t inked = 0;
  for (const auto& page : doc.pages) {
    const auto& v = page.View();
    bool ink = false;
    for (int y = 0; y < v.height && !ink; ++y)
      for (int x = 0; x < v.width * 3 && !ink; ++x) ink = v.Row(y)[x] < 200;
    inked += ink;
  }
  return inked;
}

// The sheets of the port, decoded.
size_t PortSheets(const std::vector<uint8_t>& bytes, bool* complete = nullptr) {
  kvdecode::Document doc;
  std::string error;
  if (bytes.empty() || !kvdecode::Decode(bytes.data(), bytes.size(), doc, error)) return 0;
  if (complete) *complete = doc.complete;
  return doc.pages.size();
}

// In a log (standard error not a terminal): a line for each sheet once it
// is out, in order, with the bytes sent so far; then the final figures,
// whose bytes are the port's.
TEST_F(Programs, AThreeSheetJobTellsEachSheetAndTheFinalBytes) {
  // The sheets are those that leave the printer: copies count, and pages
  // merged onto one sheet do not.
  struct Case {
    std::vector<std::string> args;
    int sheets;
  } cases[] = {{{"--pages", "3"}, 3}, {{"--pages", "2", "--copies", "2"}, 4}, {{"--pages", "3", "--nup", "2"}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " pages, " + c.args.back());
    std::remove(PortPath().c_str());  // the port file holds this job alone
    Ran r = Run(KvPrint(c.args));
    ASSERT_EQ(r.status, 0) << r.said;
    const long long portSize = static_cast<long long>(PortBytes().size());
    ASSERT_GT(portSize, 0);
    const std::string n = std::to_string(c.sheets);
    const std::regex sheetLine(R"(kvprint: job \d+: sheet (\d+) of )" + n +
                               R"( printed, ([0-9.]+) (KiB|MiB) sent to the printer's port)");
    // Where each sheet ends in the port's bytes.
    kvdecode::Document doc;
    std::string error;
    const std::vector<uint8_t> port = PortBytes();
    ASSERT_TRUE(kvdecode::Decode(port.data(), port.size(), doc, error)) << error;
    ASSERT_EQ(doc.pageEnds.size(), static_cast<size_t>(c.sheets));
    std::vector<int> told, expected;
    for (int i = 1; i <= c.sheets; ++i) expected.push_back(i);
    std::string finalLine;
    for (const std::string& line : Lines(r.said)) {
      std::smatch m;
      if (std::regex_match(line, m, sheetLine)) {
        told.push_back(std::stoi(m[1]));
        // Told once all of the sheet is on the port: at least its bytes
        // and those before it (to the rounding of the figure).
        const double unit = m[3] == "MiB" ? 1024.0 * 1024 : 1024.0;
        const double most = (std::atof(m[2].str().c_str()) + (m[3] == "MiB" ? 0.05 : 1)) * unit;
        const size_t k = static_cast<size_t>(told.back() - 1);
        if (k < doc.pageEnds.size()) {
          EXPECT_GE(most, static_cast<double>(doc.pageEnds[k])) << line;
        }
      }
      EXPECT_EQ(line.find("printing page"), std::string::npos) << line;
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
      if (line.find(" printed to ") != std::string::npos) finalLine = line;
    }
    EXPECT_EQ(told, expected) << r.said;
    ASSERT_FALSE(finalLine.empty()) << r.said;
    EXPECT_NE(finalLine.find(": " + n + " sheets, "), std::string::npos) << finalLine;
    EXPECT_EQ(NumberAfter(finalLine, " MiB ("), portSize) << finalLine;
    // The final line comes last but for the hint how to see the sheets.
    EXPECT_LT(r.said.find("sheet " + n + " of " + n + " printed"), r.said.find(finalLine));
    EXPECT_EQ(PortSheets(PortBytes()), static_cast<size_t>(c.sheets));
  }
}

// Several kvprint at once on one printer: each tells its own job's sheets,
// whichever queue runner printed it.
TEST_F(Programs, SeveralAtOnceEachTellsItsOwnJob) {
  const int pages[3] = {1, 2, 3};
  // The first installs the printer alone; then three start together.
  ASSERT_EQ(Run(KvPrint({"--spool-only"})).status, 0);
  std::vector<std::unique_ptr<kv::test::Process>> runs;
  for (int i = 0; i < 3; ++i)
    runs.push_back(std::make_unique<kv::test::Process>(KvPrint({"--pages", std::to_string(pages[i])}),
                                                       root_.path() + "/at-once-" + std::to_string(i) + ".err"));
  for (int i = 0; i < 3; ++i) {
    runs[size_t(i)]->ReadAll(240000);
    EXPECT_EQ(runs[size_t(i)]->Wait(240000), 0);
  }
  for (int i = 0; i < 3; ++i) {
    std::ifstream in(root_.path() + "/at-once-" + std::to_string(i) + ".err");
    const std::string said(std::istreambuf_iterator<char>(in), {});
    const size_t at = said.find(" printed to ");
    ASSERT_NE(at, std::string::npos) << said;
    const std::string line = said.substr(at, said.find('\n', at) - at);
    // The job's own sheets, all out; a job that another runner printed
    // before this one read its count has none.
    const std::regex count(R"(.*: (\d+) sheets?(, .*)?)");
    std::smatch m;
    if (std::regex_match(line, m, count)) {
      EXPECT_EQ(std::stoi(m[1]), pages[i]) << line;
    }
    EXPECT_EQ(line.find(" of "), std::string::npos) << line;
  }
}

// The built-in sample is laid out on the paper's printable area: on the
// smaller papers nothing of it runs into the right or bottom margin (where
// a drawing cut at the printable area's edge would leave ink).
TEST_F(Programs, TheSampleFitsEveryPaper) {
  for (const char* paper : {"a5", "b5", "a4", "letter"}) {
    SCOPED_TRACE(paper);
    std::remove(PortPath().c_str());
    Ran r = Run({KVPRINT, "--root", root_.path(), "--paper", paper, "--quality", "0"});
    ASSERT_EQ(r.status, 0) << r.said;
    kvdecode::Document doc;
    std::string error;
    const std::vector<uint8_t> bytes = PortBytes();
    ASSERT_TRUE(kvdecode::Decode(bytes.data(), bytes.size(), doc, error)) << error;
    ASSERT_EQ(doc.pages.size(), 1u);
    const auto& v = doc.pages[0].View();
    // Three quarters of the sample's half-inch margin stay white.
    const int marginX = doc.resolutions[0].x * 3 / 8, marginY = doc.resolutions[0].y * 3 / 8;
    int inkRight = 0, inkBottom = 0;
    for (int y = 0; y < v.height; ++y)
      for (int x = 0; x < v.width; ++x)
        if (v.Row(y)[3 * x] < 200 || v.Row(y)[3 * x + 1] < 200 || v.Row(y)[3 * x + 2] < 200) {
          inkRight = std::max(inkRight, x);
          inkBottom = std::max(inkBottom, y);
        }
    EXPECT_LT(inkRight, v.width - marginX) << v.width;
    EXPECT_LT(inkBottom, v.height - marginY) << v.height;
  }
}

// The port file gathers the jobs of the root: kvprint names the bytes of
// its own job, and kvdecode takes only those.
TEST_F(Programs, KvdecodeTakesTheOneJobKvprintNames) {
  ASSERT_EQ(Run(KvPrint({})).status, 0);
  Ran r = Run(KvPrint({"--pages", "2"}));
  ASSERT_EQ(r.status, 0) << r.said;
  const std::regex hint(R"(kvprint: to see the sheets of this job: kvdecode --bytes (\d+)-(\d+) (\S+) PREFIX .*)");
  std::string from, to, port;
  for (const std::string& line : Lines(r.said)) {
    std::smatch m;
    if (!std::regex_match(line, m, hint)) continue;
    from = m[1].str();
    to = m[2].str();
    port = m[3].str();
  }
  ASSERT_FALSE(to.empty()) << r.said;
  EXPECT_EQ(port, PortPath());
  EXPECT_EQ(std::stoull(to), PortBytes().size());
  Ran job = Run({KVDECODE, "--bytes", from + "-" + to, PortPath(), root_.path() + "/job"});
  EXPECT_EQ(job.status, 0) << job.said;
  EXPECT_EQ(Lines(job.out).size(), 2u) << job.out;
  Ran all = Run({KVDECODE, PortPath(), root_.path() + "/all"});
  EXPECT_EQ(Lines(all.out).size(), 3u) << all.out;
  // Offsets the file does not have, or out of order, are refused.
  EXPECT_EQ(Run({KVDECODE, "--bytes", "0-999999999", PortPath(), root_.path() + "/x"}).status, 1);
  EXPECT_EQ(Run({KVDECODE, "--bytes", "9-3", PortPath(), root_.path() + "/x"}).status, 2);
}

// kvinstall and kvprint name the same printer.
TEST_F(Programs, KvprintPrintsToWhatKvinstallInstalled) {
  Ran installed = Run({KVINSTALL, "--root", root_.path()});
  ASSERT_EQ(installed.status, 0) << installed.said;
  EXPECT_NE(installed.out.find("installed \"KV InkJet\""), std::string::npos) << installed.out;
  Ran r = Run(KvPrint({"--no-install"}));
  EXPECT_EQ(r.status, 0) << r.said;
  EXPECT_NE(r.said.find(" printed to "), std::string::npos) << r.said;
}

// At a terminal: one line that changes in place, then the final figures.
TEST_F(Programs, AtATerminalTheProgressIsOneChangingLine) {
  Terminal t(KvPrint({"--pages", "3"}));
  ASSERT_TRUE(t.started());
  ASSERT_EQ(t.Wait(), 0) << Printable(t.screen());
  const std::string& screen = t.screen();
  EXPECT_NE(screen.find("\r\033[Kkvprint: job "), std::string::npos) << Printable(screen);
  // No sheet has a line of its own.
  for (const std::string& line : Lines(screen)) {
    const size_t lastReturn = line.rfind('\r', line.size() >= 2 ? line.size() - 2 : 0);
    const std::string shown = lastReturn == std::string::npos ? line : line.substr(lastReturn + 1);
    EXPECT_EQ(shown.find(" of 3 printed"), std::string::npos) << Printable(line);
  }
  const size_t finalAt = screen.find(" printed to ");
  ASSERT_NE(finalAt, std::string::npos) << Printable(screen);
  const std::string finalLine = screen.substr(finalAt, screen.find('\n', finalAt) - finalAt);
  EXPECT_NE(finalLine.find(": 3 sheets, "), std::string::npos) << Printable(finalLine);
  EXPECT_EQ(NumberAfter(finalLine, " MiB ("), static_cast<long long>(PortBytes().size())) << Printable(finalLine);
}

// Ctrl-C while the sheets go out: the job stops, and what kvprint reports
// is what the port holds.
TEST_F(Programs, CtrlCReportsTheSheetsThatReachedThePort) {
  Terminal t(KvPrint({"--pages", "60"}));
  ASSERT_TRUE(t.started());
  // Once some sheets are out (a sheet is about 2.2 MiB).
  ASSERT_TRUE(t.WaitUntil(
      [](const std::string& screen) {
        const size_t sent = screen.rfind(" MiB sent");
        const size_t from = sent == std::string::npos ? sent : screen.rfind(", ", sent);
        return from != std::string::npos && std::atof(screen.c_str() + from + 2) >= 6.0;
      },
      180000))
      << Printable(t.screen());
  t.Type("\x03");
  EXPECT_EQ(t.Wait(60000), 128 + 2) << Printable(t.screen());
  const std::string& screen = t.screen();
  const size_t at = screen.find(" cancelled: ");
  ASSERT_NE(at, std::string::npos) << Printable(screen);
  const std::string line = screen.substr(at, screen.find('\n', at) - at);
  const long long printed = NumberAfter(line, "cancelled: ");
  ASSERT_GE(printed, 2) << line;
  ASSERT_LT(printed, 60) << line;
  EXPECT_NE(line.find(" of 60 sheets printed"), std::string::npos) << line;
  EXPECT_NE(line.find(", " + std::to_string(60 - printed) + " cancelled"), std::string::npos) << line;
  // The sheets that went out whole; the one that was cut short ends with
  // the printer's cancel mark, so it is no sheet.
  bool complete = false;
  EXPECT_EQ(PortSheets(PortBytes(), &complete), static_cast<size_t>(printed)) << line;
  EXPECT_TRUE(complete);
  EXPECT_EQ(screen.find(" printed to "), std::string::npos) << Printable(screen);
}

// A manual-duplex job at a terminal waits for the person to turn the paper,
// and goes on when they press Enter.
TEST_F(Programs, ManualDuplexWaitsForThePersonToTurnThePaper) {
  Terminal t(KvPrint({"--pages", "4", "--manual-duplex"}));
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.WaitFor("press Enter to go on", 180000)) << Printable(t.screen());
  EXPECT_NE(t.screen().find("turn them over"), std::string::npos) << Printable(t.screen());
  // Nothing goes on while nobody answers: the fronts only are out.
  ::poll(nullptr, 0, 1500);
  EXPECT_EQ(t.screen().find(" printed to "), std::string::npos);
  EXPECT_EQ(PortSheets(PortBytes()), 2u);
  EXPECT_LT(t.screen().find("2 of 4 sheets printed"), t.screen().find("turn them over")) << Printable(t.screen());
  t.Type("\n");
  ASSERT_EQ(t.Wait(), 0) << Printable(t.screen());
  EXPECT_NE(t.screen().find("going on"), std::string::npos) << Printable(t.screen());
  EXPECT_NE(t.screen().find(" printed to "), std::string::npos) << Printable(t.screen());
  // Fronts and backs: as many sheets as kvprint counted, no blank one after.
  EXPECT_EQ(PortSheets(PortBytes()), 4u);
}

TEST_F(Programs, ManualDuplexCancelledAtTheQuestionIsReportedCancelled) {
  Terminal t(KvPrint({"--pages", "4", "--manual-duplex"}));
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.WaitFor("press Enter to go on", 180000)) << Printable(t.screen());
  t.Type("c\n");
  EXPECT_EQ(t.Wait(), 3) << Printable(t.screen());
  EXPECT_NE(t.screen().find("cancelled at the printer's question"), std::string::npos) << Printable(t.screen());
  EXPECT_EQ(t.screen().find(" printed to "), std::string::npos) << Printable(t.screen());
  EXPECT_NE(t.screen().find(": 2 of 4 sheets printed"), std::string::npos) << Printable(t.screen());
  // The fronts only.
  EXPECT_EQ(InkedSheets(PortBytes()), 2u);
}

// Without a terminal the command line answers; by default the job goes on.
TEST_F(Programs, ScriptsAnswerTheQuestionOnTheCommandLine) {
  Ran cancelled = Run(KvPrint({"--pages", "4", "--manual-duplex", "--answer", "cancel"}));
  EXPECT_EQ(cancelled.status, 3) << cancelled.said;
  EXPECT_NE(cancelled.said.find("turn them over"), std::string::npos) << cancelled.said;
  EXPECT_NE(cancelled.said.find("cancelled at the printer's question"), std::string::npos) << cancelled.said;
  EXPECT_EQ(cancelled.said.find(" printed to "), std::string::npos) << cancelled.said;
  Ran goneOn = Run(KvPrint({"--pages", "4", "--manual-duplex"}));
  EXPECT_EQ(goneOn.status, 0) << goneOn.said;
  EXPECT_NE(goneOn.said.find("going on (no one at a terminal to ask"), std::string::npos) << goneOn.said;
  EXPECT_NE(goneOn.said.find(" printed to "), std::string::npos) << goneOn.said;
}

// Photo paper reaches the printer: other bytes than plain paper's, and
// kvprint says what the job prints on.
TEST_F(Programs, PhotoPaperChangesTheSheet) {
  Ran plain = Run(KvPrint({"--media", "0"}));
  ASSERT_EQ(plain.status, 0) << plain.said;
  const std::vector<uint8_t> plainBytes = PortBytes();
  Ran photo = Run(KvPrint({"--media", "1"}));
  ASSERT_EQ(photo.status, 0) << photo.said;
  std::vector<uint8_t> photoBytes = PortBytes();
  ASSERT_GT(photoBytes.size(), plainBytes.size());
  photoBytes.erase(photoBytes.begin(), photoBytes.begin() + static_cast<long>(plainBytes.size()));
  EXPECT_NE(photoBytes, plainBytes);
  EXPECT_NE(plain.said.find("printing on Plain"), std::string::npos) << plain.said;
  EXPECT_NE(photo.said.find("printing on Photo"), std::string::npos) << photo.said;
  // Plain paper prints with four inks at 360 dpi, photo paper with six at
  // 1440 x 720.
  kvdecode::Document a, b;
  std::string error;
  ASSERT_TRUE(kvdecode::Decode(plainBytes.data(), plainBytes.size(), a, error)) << error;
  ASSERT_TRUE(kvdecode::Decode(photoBytes.data(), photoBytes.size(), b, error)) << error;
  EXPECT_EQ(a.forms, std::vector<uint16_t>{kvdecode::kFormFourInk});
  EXPECT_EQ(b.forms, std::vector<uint16_t>{kvdecode::kFormPhoto});
  EXPECT_EQ(b.xres, 1440);
  EXPECT_EQ(b.yres, 720);
  EXPECT_NE(photo.said.find("1440 x 720 dpi"), std::string::npos) << photo.said;
}

// A poster prints at 360 dpi whatever the quality: kvprint says so, and the
// printer gets that resolution.
TEST_F(Programs, PosterTellsTheResolutionItPrintsAt) {
  Ran poster = Run(KvPrint({"--poster", "4", "--quality", "Photo"}));
  ASSERT_EQ(poster.status, 0) << poster.said;
  EXPECT_NE(poster.said.find("printing on Photo paper at 360 x 360 dpi"), std::string::npos) << poster.said;
  EXPECT_EQ(poster.said.find("printing on Photo paper at 1440 x 720 dpi"), std::string::npos) << poster.said;
  kvdecode::Document d;
  std::string error;
  const std::vector<uint8_t> bytes = PortBytes();
  ASSERT_TRUE(kvdecode::Decode(bytes.data(), bytes.size(), d, error)) << error;
  EXPECT_EQ(d.xres, 360);
  EXPECT_EQ(d.yres, 360);
}

}  // namespace
}  // namespace programs
