// What kvprint and kvdecode refuse, in words and with a non-zero exit,
// leaving no job behind; installs that are partial, broken or parallel.
#include <filesystem>
#include <fstream>

#include "tests/reliability/runs.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

TEST_F(KvPrintRuns, FoldersAreNotDocuments) {
  const std::string folder = root_.path() + "/a-folder";
  fs::create_directory(folder);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {folder}, {"--text", folder}, {"--drawing", folder}, {"--image", folder}}) {
    Outcome r = Print(args);
    EXPECT_EQ(r.status, 1) << r.said;
    EXPECT_NE(r.said.find("is a folder, not a document"), std::string::npos) << r.said;
  }
  EXPECT_TRUE(Jobs().empty());
  kv::test::Process decode({KVDECODE, folder, root_.path() + "/sheet"}, root_.path() + "/kvdecode.err");
  EXPECT_EQ(decode.Wait(), 1);
  std::ifstream in(root_.path() + "/kvdecode.err");
  std::string said(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(said.find("is a folder"), std::string::npos) << said;
}

TEST_F(KvPrintRuns, HelpListsWhatThePrinterHasAndRefusalsToo) {
  Outcome before = Print({"--help"});
  EXPECT_EQ(before.status, 0);
  ASSERT_EQ(Print({DrawingFile(1)}).status, 0);
  std::string err;
  auto help = Start({"--help"}, &err);
  std::string out = help->ReadAll();
  EXPECT_EQ(help->Wait(), 0);
  EXPECT_NE(out.find("papers:    a4, letter, legal, a5, b5"), std::string::npos) << out;
  EXPECT_NE(out.find("qualities: 0 Text, 1 Photo, 2 Fine, 3 Black, 4 Vivid"), std::string::npos) << out;
  EXPECT_NE(out.find("media:     0 "), std::string::npos) << out;
  EXPECT_EQ(out.find("a3"), std::string::npos) << "the printer has no A3 paper";
  Outcome refused = Print({"--paper", "a3", DrawingFile(1)});
  EXPECT_EQ(refused.status, 2) << refused.said;  // a bad command line, as the printer judges it
  EXPECT_NE(refused.said.find("has no paper \"a3\" (it has a4, letter, legal, a5, b5)"), std::string::npos) << refused.said;
  Outcome reverse = Print({"--reverse", "--booklet", DrawingFile(1)});
  EXPECT_EQ(reverse.status, 2) << reverse.said;
  EXPECT_NE(reverse.said.find("--reverse cannot be combined with --booklet"), std::string::npos) << reverse.said;
  EXPECT_TRUE(Jobs().empty());
}

// A package that lacks required files is refused; a later run with the whole
// package installs, and one after a driver file went missing repairs it.
TEST_F(KvPrintRuns, PartialPackageIsRefusedAndABrokenInstallRepaired) {
  const std::string partial = root_.path() + "/partial";
  fs::create_directory(partial);
  fs::copy_file(std::string(KV_PACKAGE_DIR) + "/kvprn.dat", partial + "/kvprn.dat");
  Outcome r = Print({"--from", partial, DrawingFile(1)});
  EXPECT_EQ(r.status, 1) << r.said;
  EXPECT_NE(r.said.find("the package lacks"), std::string::npos) << r.said;
  EXPECT_NE(r.said.find("kvdrv.so"), std::string::npos) << r.said;
  EXPECT_TRUE(kv::spl::PrinterNames().empty());

  r = Print({DrawingFile(1)});
  ASSERT_EQ(r.status, 0) << r.said;
  EXPECT_NE(r.said.find("installed printer"), std::string::npos) << r.said;
  EXPECT_NE(r.said.find("optional files"), std::string::npos) << r.said;
  fs::remove(root_.path() + "/c/Windows/System32/spool/drivers/x64/3/kvjob.so");
  r = Print({DrawingFile(2)});
  EXPECT_EQ(r.status, 0) << r.said;
  EXPECT_NE(r.said.find("repaired printer"), std::string::npos) << r.said;
  kvdecode::Document doc;
  std::string error;
  ASSERT_TRUE(DecodePort(&doc, &error)) << error;
  EXPECT_EQ(SquaresPerPage(doc), (std::vector<int>{1, 2}));
}

// A root that cannot be written, and a spool folder on a full disk: the run
// says so and fails, and nothing is left.
TEST_F(KvPrintRuns, ReadOnlyRootAndFullSpoolDisk) {
  const std::string readOnly = "mount --bind '" + root_.path() + "' '" + root_.path() + "' && mount -o remount,ro,bind '" +
                               root_.path() + "' && \"$@\"";
  Outcome r;
  if (!RunInNamespace(readOnly, {DrawingFile(1)}, &r)) GTEST_SKIP() << "no mount namespaces here";
  EXPECT_EQ(r.status, 1) << r.said;
  EXPECT_NE(r.said.find("ead-only file system"), std::string::npos) << r.said;
  ASSERT_EQ(Print({DrawingFile(1)}).status, 0);
  ASSERT_TRUE(RunInNamespace(readOnly, {DrawingFile(1)}, &r));
  EXPECT_EQ(r.status, 1) << r.said;
  EXPECT_NE(r.said.find("ead-only file system"), std::string::npos) << r.said;

  const std::string spool = root_.path() + "/c/Windows/System32/spool/PRINTERS";
  const std::string full = "mount -t tmpfs -o size=16k tmpfs '" + spool + "' && \"$@\"";
  ASSERT_TRUE(RunInNamespace(full, {"--sample"}, &r));
  EXPECT_EQ(r.status, 1) << r.said;
  EXPECT_NE(r.said.find("the disk is full"), std::string::npos) << r.said;
  EXPECT_TRUE(Jobs().empty());
  // Room for the spool file (about 240 KB) but not for the spooler side's
  // page files as well: the job spools and fails to print.
  const std::string roomForTheJob = "mount -t tmpfs -o size=320k tmpfs '" + spool + "' && \"$@\"";
  ASSERT_TRUE(RunInNamespace(roomForTheJob, {"--sample"}, &r));
  EXPECT_EQ(r.status, 3) << r.said;
  EXPECT_NE(r.said.find("the disk of the spool folder is full"), std::string::npos) << r.said;
  // Its files went with the disk; the next queue runner removes the record.
  EXPECT_EQ(Print({DrawingFile(1)}).status, 0);
  EXPECT_TRUE(Jobs().empty());
}

}  // namespace
}  // namespace runs
