// Every program of host/ answers --help on standard output with exit status
// 0, and a wrong value on the command line is named as the person typed it.
#include "tests/programs/programs.h"

namespace programs {
namespace {

struct Program {
  const char* name;
  const char* path;
};

const Program kPrograms[] = {{"kvprint", KVPRINT},     {"kvprops", KVPROPS},   {"kvdecode", KVDECODE},
                             {"kvdlgshot", KVDLGSHOT}, {"kvqueue", KVQUEUE}, {"kvinstall", KVINSTALL}};

TEST_F(Programs, EveryProgramAnswersHelp) {
  for (const Program& p : kPrograms) {
    for (const char* help : {"--help", "-h"}) {
      Ran r = Run({p.path, help}, 60000);
      EXPECT_EQ(r.status, 0) << p.name << " " << help << ": " << r.said;
      EXPECT_EQ(r.out.rfind(std::string("usage: ") + p.name, 0), 0u) << p.name << " " << help << ":\n" << r.out;
      EXPECT_NE(r.out.find("--help"), std::string::npos) << p.name << ":\n" << r.out;
      EXPECT_EQ(r.said, "") << p.name << " " << help;
    }
  }
}

// A mistake: exit status 2, the wrong word as typed on standard error, the
// usage after it, nothing on standard output.
void ExpectRefused(const Ran& r, const std::string& name, const std::vector<std::string>& words) {
  EXPECT_EQ(r.status, 2) << name << ": " << r.said;
  EXPECT_EQ(r.out, "") << name;
  EXPECT_EQ(r.said.rfind(name + ": ", 0), 0u) << r.said;
  for (const std::string& w : words) EXPECT_NE(r.said.find(w), std::string::npos) << name << " should name " << w << ":\n" << r.said;
  EXPECT_NE(r.said.find("usage: " + name), std::string::npos) << r.said;
}

TEST_F(Programs, MistakesNameWhatWasTyped) {
  ExpectRefused(Run({KVDECODE, "--colour", "in", "out"}), "kvdecode", {"--colour"});
  ExpectRefused(Run({KVDECODE, "only-one"}), "kvdecode", {"OUTPUT-PREFIX"});
  ExpectRefused(Run({KVDLGSHOT, "--id", "twelve", "--out", "x.png"}), "kvdlgshot", {"\"twelve\""});
  ExpectRefused(Run({KVDLGSHOT, "--tempalte", "t.txt"}), "kvdlgshot", {"--tempalte"});
  ExpectRefused(Run({KVQUEUE, "--root", root_.path(), "--cut", "halves", "KV InkJet"}), "kvqueue", {"\"halves\""});
  ExpectRefused(Run({KVQUEUE, "--job", "-3", "KV InkJet"}), "kvqueue", {"\"-3\""});
  ExpectRefused(Run({KVINSTALL, "--root", root_.path(), "--prot", "LPT1:"}), "kvinstall", {"--prot"});
  ExpectRefused(Run({KVPROPS, "--root", root_.path(), "--pitcures", "x"}), "kvprops", {"--pitcures"});
  ExpectRefused(Run(KvPrint({"--copies", "many"})), "kvprint", {"\"many\""});
  ExpectRefused(Run(KvPrint({"--orientation", "sideways"})), "kvprint", {"\"sideways\""});
  ExpectRefused(Run(KvPrint({"--answer", "maybe"})), "kvprint", {"\"maybe\""});
}

// A value that only the printer can judge: the paper named as typed, with
// the papers the printer has.
TEST_F(Programs, APaperThePrinterLacksIsNamedAsTyped) {
  Ran r = Run(KvPrint({"--paper", "a3"}));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.said.find("no paper \"a3\""), std::string::npos) << r.said;
  EXPECT_EQ(r.said.find("paper 8"), std::string::npos) << r.said;
  EXPECT_NE(r.said.find("a4"), std::string::npos) << r.said;
  Ran m = Run(KvPrint({"--media", "7"}));
  EXPECT_NE(m.status, 0);
  EXPECT_NE(m.said.find("7"), std::string::npos) << m.said;
  EXPECT_TRUE(PortBytes().empty());
}

}  // namespace
}  // namespace programs
