// kvprops as a person runs it: a step that does nothing stops the session
// at its line, the controls on screen can be listed, and every message box
// is told with its answer.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "tests/programs/programs.h"

namespace programs {
namespace {

class KvProps : public Programs {
 protected:
  Ran Props(const std::string& script) {
    return Run({KVPROPS, "--root", root_.path(), File("session-" + std::to_string(++scripts_) + ".txt", script)});
  }
  std::string ScriptName() const { return root_.path() + "/session-" + std::to_string(scripts_) + ".txt"; }

  // The session stopped at `line`: exit status 2, the script and line named
  // with `why`, the sheet cancelled and nothing stored.
  void ExpectStoppedAt(const Ran& r, int line, const std::string& why) {
    EXPECT_EQ(r.status, 2) << r.said;
    EXPECT_NE(r.said.find(ScriptName() + ": line " + std::to_string(line) + ": "), std::string::npos) << r.said;
    EXPECT_NE(r.said.find(why), std::string::npos) << r.said;
    EXPECT_NE(r.said.find("nothing is stored"), std::string::npos) << r.said;
    EXPECT_EQ(r.said.find("the settings are stored"), std::string::npos) << r.said;
  }

  int scripts_ = 0;
};

TEST_F(KvProps, AnUnknownControlStopsTheSessionAtItsLine) {
  ExpectStoppedAt(Props("page 1\n# a control no page has\nclick 4242\nok\n"), 3, "no control 4242");
}

TEST_F(KvProps, APageTheSheetLacksStopsTheSession) {
  ExpectStoppedAt(Props("page 1\npage 9\nok\n"), 2, "did not show page 9");
}

TEST_F(KvProps, ADialogThatNeverOpensStopsTheSession) {
  ExpectStoppedAt(Props("page 1\ndialog 2600\n  enter\nend\nok\n"), 2, "dialog 2600 did not open");
}

// A step that never ran is not passed over: one after the sheet closed, or
// every step of a sheet that showed no page (here the ink-level module the
// sheet needs is gone).
TEST_F(KvProps, StepsThatNeverRanStopTheSession) {
  ExpectStoppedAt(Props("page 1\nok\nclick 2001\n"), 3, "the sheet had closed before this step ran");
  std::remove((root_.path() + "/c/Windows/System32/spool/drivers/x64/3/kvink.so").c_str());
  ExpectStoppedAt(Props("# nothing yet\npage 1\nok\n"), 2, "the sheet did not open");
}

// A script that is a folder, a pipe or a device is refused in words with
// exit status 2; nothing aborts and nothing waits.
TEST_F(KvProps, AScriptThatIsNoFileIsRefusedInWords) {
  const std::string folder = root_.path() + "/a-folder";
  std::filesystem::create_directory(folder);
  const std::string fifo = root_.path() + "/a-pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string script;
    const char* words;
  };
  for (const Case& c : {Case{folder, "is a folder"}, Case{fifo, "is not a plain file"},
                        Case{"/dev/zero", "is not a plain file"}}) {
    SCOPED_TRACE(c.script);
    Ran r = Run({KVPROPS, "--root", root_.path(), c.script}, 60000);
    EXPECT_EQ(r.status, 2) << r.said;
    EXPECT_NE(r.said.find("kvprops: " + c.script + ": " + c.words), std::string::npos) << r.said;
  }
}

// The rows of the control lists on standard output: id, kind, shown, enabled.
struct Row {
  int id;
  std::string kind;
  bool shown, enabled;
  int page;
};

std::vector<Row> ListedRows(const std::string& out) {
  std::vector<Row> rows;
  const std::regex header(R"(kvprops: line \d+: the controls of page (\d+) .*)");
  const std::regex row(R"( +(-?\d+)  (\S+( \([^)]*\))?) +(yes|no) +(yes|no) +".*")");
  int page = -1;
  for (const std::string& line : Lines(out)) {
    std::smatch m;
    if (std::regex_match(line, m, header)) page = std::stoi(m[1]);
    else if (std::regex_match(line, m, row)) rows.push_back({std::stoi(m[1]), m[2], m[4] == "yes", m[5] == "yes", page});
  }
  return rows;
}

TEST_F(KvProps, TheControlsOnScreenAreListed) {
  Ran r = Props("controls\npage 1\ncontrols\ncancel\n");
  ASSERT_EQ(r.status, 0) << r.said;
  EXPECT_NE(r.out.find("kvprops: line 1: the controls of page 0 \""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kvprops: line 3: the controls of page 1 \""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ID  KIND"), std::string::npos) << r.out;
  const std::vector<Row> rows = ListedRows(r.out);
  ASSERT_GT(rows.size(), 10u) << r.out;
  bool paperArea = false;
  for (const Row& row : rows) paperArea |= row.page == 1 && row.id == 2207 && row.kind.rfind("radio", 0) == 0;
  EXPECT_TRUE(paperArea) << r.out;
}

// A control that is shown but disabled, or there but hidden, cannot be
// used: the session stops at the step.
TEST_F(KvProps, ADisabledOrHiddenControlStopsTheSession) {
  std::string all = "controls\n";
  for (int page = 1; page < 4; ++page) all += "page " + std::to_string(page) + "\ncontrols\n";
  Ran listed = Props(all + "cancel\n");
  ASSERT_EQ(listed.status, 0) << listed.said;
  const Row* disabled = nullptr;
  const Row* hidden = nullptr;
  const std::vector<Row> rows = ListedRows(listed.out);
  for (const Row& row : rows) {
    if (row.id <= 0 || row.kind == "static" || row.kind == "group") continue;
    if (!disabled && row.shown && !row.enabled) disabled = &row;
    if (!hidden && !row.shown) hidden = &row;
  }
  // The sample model hides some (the Details button outside the custom
  // mode, the roll paper group) and disables others.
  ASSERT_NE(disabled, nullptr) << listed.out;
  ASSERT_NE(hidden, nullptr) << listed.out;
  ExpectStoppedAt(Props("page " + std::to_string(disabled->page) + "\nclick " + std::to_string(disabled->id) + "\nok\n"), 2,
                  "control " + std::to_string(disabled->id) + " is disabled");
  ExpectStoppedAt(Props("page " + std::to_string(hidden->page) + "\nclick " + std::to_string(hidden->id) + "\nok\n"), 2,
                  "control " + std::to_string(hidden->id) + " is hidden");
}

// The maximum printable area asks once, in a message box: the box is told
// with its caption, its text and the answer.
TEST_F(KvProps, MessageBoxesAreToldWithTheirAnswer) {
  Ran r = Props("page 1\nclick 2207\nok\n");
  ASSERT_EQ(r.status, 0) << r.said;
  const std::regex box(R"(kvprops: line 2: message box "[^"]+": "[^"]+(\n[^"]*)*", answered OK)");
  EXPECT_TRUE(std::regex_search(r.said, box)) << r.said;
  EXPECT_NE(r.said.find("the settings are stored"), std::string::npos) << r.said;
}

}  // namespace
}  // namespace programs
