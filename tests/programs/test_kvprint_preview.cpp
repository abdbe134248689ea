// kvprint with "Preview before printing" set in the document properties:
// the job waits for the preview's answer, kvprint says so and how to
// answer, the preview keeps a picture of each sheet it showed, and the
// answer prints the job at once or cancels it with nothing printed.
#include <fstream>
#include <iterator>

#include "tests/programs/programs.h"
#include "tests/programs/terminal.h"

namespace programs {
namespace {

class PreviewRuns : public Programs {
 protected:
  void SetUp() override {
    // The person ticks the Basic page's "Preview before printing" and presses OK.
    Ran props = Run({KVPROPS, "--root", root_.path(), File("preview.txt", "click 2015\nok\n")});
    ASSERT_EQ(props.status, 0) << props.said;
  }
  std::string WindowLog() const {
    std::ifstream in(root_.path() + "/kvpvwin.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Picture(int job, int sheet) const {
    return root_.path() + "/preview/job" + std::to_string(job) + "-" + std::to_string(sheet) + ".png";
  }
  bool PictureIsPng(int job, int sheet) const {
    std::ifstream in(Picture(job, sheet), std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return in && magic[1] == 'P' && magic[2] == 'N' && magic[3] == 'G';
  }
};

// Without a terminal the command line answers, and by default the job prints.
TEST_F(PreviewRuns, TheCommandLineAnswersThePreview) {
  struct Case {
    std::vector<std::string> answer;
    int status;
    const char* said;
    const char* window;
  } cases[] = {
      {{}, 0, "printing it (no one at a terminal to ask", "answer print 0 (the watching program)"},
      {{"--answer", "continue"}, 0, "printing it (--answer continue)", "answer print 0 (the watching program)"},
      {{"--answer", "cancel"}, 3, "was cancelled at the preview: nothing was printed",
       "answer cancel 0 (the watching program)"},
  };
  int job = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.empty() ? "no --answer" : c.answer[1]);
    std::remove(PortPath().c_str());
    std::vector<std::string> args = {"--pages", "2"};
    args.insert(args.end(), c.answer.begin(), c.answer.end());
    Ran r = Run(KvPrint(args));
    ++job;
    EXPECT_EQ(r.status, c.status) << r.said;
    const std::string job_ = "job " + std::to_string(job);
    EXPECT_NE(r.said.find(job_ + ": waits for the preview's answer before it prints (the preview shows 2 sheets"),
              std::string::npos)
        << r.said;
    EXPECT_NE(r.said.find(Picture(job, 1)), std::string::npos) << r.said;
    EXPECT_NE(r.said.find(c.said), std::string::npos) << r.said;
    // The window answered (the spooler side did not give up waiting).
    EXPECT_NE(WindowLog().find(c.window), std::string::npos) << WindowLog();
    EXPECT_TRUE(PictureIsPng(job, 1));
    EXPECT_TRUE(PictureIsPng(job, 2));
    if (c.status == 0) {
      EXPECT_NE(r.said.find(" printed to "), std::string::npos) << r.said;
      EXPECT_FALSE(PortBytes().empty());
    } else {
      EXPECT_EQ(r.said.find(" printed to "), std::string::npos) << r.said;
      EXPECT_TRUE(PortBytes().empty());
    }
  }
}

// At a terminal kvprint asks the person; Enter prints.
TEST_F(PreviewRuns, AtATerminalThePersonAnswersThePreview) {
  Terminal t(KvPrint({}));
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.WaitFor("press Enter to print it, or type c and Enter to cancel the job", 120000)) << t.screen();
  EXPECT_NE(t.screen().find("waits for the preview's answer"), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find(" printed to "), std::string::npos) << t.screen();
  t.Type("\n");
  ASSERT_EQ(t.Wait(), 0) << t.screen();
  EXPECT_NE(t.screen().find("printing it"), std::string::npos) << t.screen();
  EXPECT_NE(t.screen().find(" printed to "), std::string::npos) << t.screen();
  EXPECT_TRUE(PictureIsPng(1, 1));
}

}  // namespace
}  // namespace programs
