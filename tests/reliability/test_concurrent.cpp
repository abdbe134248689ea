// Several kvprint runs at once into one root.
#include <algorithm>
#include <set>

#include "tests/reliability/runs.h"

namespace runs {
namespace {

// Eight runs at once, five times over; the first round starts from an empty
// root, so that the eight also install the printer at once. Each run reports
// its own job, and the port holds every job once, whole, in the order of
// submission.
TEST_F(KvPrintRuns, EightJobsAtOnceEachWholeInOrder) {
  std::vector<std::pair<DWORD, int>> printed;  // job id, squares on its page
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<kv::test::Process>> runs;
    std::vector<std::string> errors(8);
    for (int i = 0; i < 8; ++i) runs.push_back(Start({DrawingFile(i + 1)}, &errors[i]));
    std::set<DWORD> ids;
    for (int i = 0; i < 8; ++i) {
      Outcome r = Finish(*runs[i], errors[i]);
      EXPECT_EQ(r.status, 0) << r.said;
      ASSERT_NE(r.job, 0u) << r.said;
      EXPECT_NE(r.said.find("job " + std::to_string(r.job) + " printed"), std::string::npos) << r.said;
      ids.insert(r.job);
      printed.emplace_back(r.job, i + 1);
    }
    EXPECT_EQ(ids.size(), 8u) << "every run its own job";
    kvdecode::Document doc;
    std::string error;
    ASSERT_TRUE(DecodePort(&doc, &error)) << error;
    EXPECT_TRUE(doc.complete);
    std::sort(printed.begin(), printed.end());
    std::vector<int> expected;
    for (const auto& [id, squares] : printed) expected.push_back(squares);
    EXPECT_EQ(SquaresPerPage(doc), expected);
  }
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(LeftoverFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace runs
